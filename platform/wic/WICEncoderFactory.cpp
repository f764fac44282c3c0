// Encoders by container format. The engine writes TIFF and BMP itself, so only PNG,
// GIF and JPEG have encoders here.
#include "platform/wic/WICCodecs.h"

#include "platform/com/hresult.h"

HRESULT KvWicCreateEncoder(REFGUID container, IWICBitmapEncoder** out) {
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    if (container == GUID_ContainerFormatPng) {
        return KvWicCreatePngEncoder(out);
    }
    if (container == GUID_ContainerFormatGif) {
        return KvWicCreateGifEncoder(out);
    }
    if (container == GUID_ContainerFormatJpeg) {
        return KvWicCreateJpegEncoder(out);
    }
    return WINCODEC_ERR_COMPONENTNOTFOUND;
}
