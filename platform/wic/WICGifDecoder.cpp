#include "platform/wic/WICCodecs.h"

#include "platform/com/hresult.h"

HRESULT KvWicCreateGifDecoder(IStream*, WICDecodeOptions, IWICBitmapDecoder** out) {
    if (out != nullptr) {
        *out = nullptr;
    }
    return WINCODEC_ERR_COMPONENTNOTFOUND;
}
