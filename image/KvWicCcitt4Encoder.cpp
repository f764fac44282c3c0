/*
 * Extends the TIFF encoder by reducing the source to one bit per pixel before the frame is
 * created.
 */
#include "bitmap/KvWicKernelUtil_Base.h"
#include "image/KvWicFormatEncoders.h"
#include "imageutil/KvWicImageUtil_ChangeColor.h"
#include "kernel/Result.h"

KvWicCcitt4Encoder::KvWicCcitt4Encoder() : KvWicTiffEncoder(KvWicFileFormat_TIFF_CCITT4) {}

// Group 4 holds one bit per pixel: any other depth is made black and white first.
HRESULT KvWicCcitt4Encoder::PrepareFrameImage() {
    KV_FUNCTION_NAME("KvWicCcitt4Encoder::PrepareFrameImage");
    GUID format{};
    KV_RETURN_IF_FAILED(m_source->GetPixelFormat(&format));
    UINT bits = 0;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(format, &bits));
    // The test is on depth, not on format, so a 1bppIndexed source passes as well as BlackWhite.
    if (bits == 1) {
        return S_OK;
    }
    KvComPtr<IWICBitmap> converted;
    KV_RETURN_IF_FAILED(KVWICIMAGE_UTILITY::COLOR_CHANGE::ChangeToBlackWhite(m_source, 1, converted.put()));
    // Replacing m_source makes the thumbnail, palette and pixel steps use the converted bitmap.
    m_source = static_cast<IWICBitmapSource*>(converted.get());
    return S_OK;
}
