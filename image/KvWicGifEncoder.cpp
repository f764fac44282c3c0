#include "bitmap/KvWicKernelUtil_Base.h"
#include "image/KvWicFormatEncoders.h"
#include "imageutil/KvWicImageUtil_ChangeColor.h"
#include "kernel/Result.h"
#include "platform/wic/wicguids.h"

KvWicGifEncoder::KvWicGifEncoder() : KvWicBaseEncoder(KvWicFileFormat_GIF) {
    m_containerFormat = GUID_ContainerFormatGif;
    m_encoderClass = CLSID_WICGifEncoder;
}

// GIF holds at most 256 colours: deeper sources get an optimised palette.
HRESULT KvWicGifEncoder::PrepareFrameImage() {
    KV_FUNCTION_NAME("KvWicGifEncoder::PrepareFrameImage");
    GUID format{};
    KV_RETURN_IF_FAILED(m_source->GetPixelFormat(&format));
    UINT bits = 0;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(format, &bits));
    if (bits <= 8) {
        return S_OK;
    }
    KvComPtr<IWICBitmap> converted;
    KV_RETURN_IF_FAILED(
        KVWICIMAGE_UTILITY::COLOR_CHANGE::ChangeToOptimizedPalette(m_source, 8, 256, converted.put()));
    m_source = static_cast<IWICBitmapSource*>(converted.get());
    return S_OK;
}

// Every source of at most 8 bits gets a palette, so gray ones become indexed.
HRESULT KvWicGifEncoder::WriteFramePalette() {
    return WriteOpaqueFramePalette(false, "KvWicGifEncoder::WriteFramePalette");
}
