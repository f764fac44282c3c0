#include "platform/wic/WICCodecs.h"

#include "platform/com/hresult.h"

HRESULT KvWicCreateGifEncoder(IWICBitmapEncoder** out) {
    if (out != nullptr) {
        *out = nullptr;
    }
    return WINCODEC_ERR_COMPONENTNOTFOUND;
}
