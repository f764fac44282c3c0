#include "platform/wic/WICCodecs.h"

#include "platform/com/hresult.h"

HRESULT KvWicCreateJxrDecoder(IStream*, WICDecodeOptions, IWICBitmapDecoder** out) {
    if (out != nullptr) {
        *out = nullptr;
    }
    return WINCODEC_ERR_COMPONENTNOTFOUND;
}
