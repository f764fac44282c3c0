/*
 * Supplies the JPEG-specific steps for the base encoder: the quality goes into the frame's
 * property bag, gray and indexed sources are converted to a depth JPEG can hold, and the frame is
 * told the resulting pixel format. The steps meet in m_source, which preparation replaces with the
 * converted bitmap and the palette step reads for its format. Preparation therefore has to come
 * first.
 */
#include <algorithm>

#include "bitmap/KvWicKernelUtil_Base.h"
#include "image/KvWicFormatEncoders.h"
#include "imageutil/KvWicImageUtil_ChangeColor.h"
#include "kernel/Result.h"
#include "platform/com/com.h"
#include "platform/wic/wicguids.h"

float KvJpegImageQuality(INT quality) {
    // A setting of 0 or below counts as 1 and gives 0.01; 85 gives 0.85, and 250 counts as 100 and
    // gives 1.0.
    const INT q = std::clamp<INT>(quality, 1, 100);
    return static_cast<float>(q * 0.01);
}

KvWicJpegEncoder::KvWicJpegEncoder() : KvWicBaseEncoder(KvWicFileFormat_JPEG) {
    m_containerFormat = GUID_ContainerFormatJpeg;
    m_encoderClass = CLSID_WICJpegEncoder;
}

HRESULT KvWicJpegEncoder::SetFrameSetting(IPropertyBag2* options) {
    if (options == nullptr) {
        return S_OK;
    }
    char name[] = "ImageQuality";
    PROPBAG2 option{};
    option.dwType = PROPBAG2_TYPE_DATA;
    option.vt = VT_R4;
    option.pstrName = name;
    VARIANT value;
    VariantInit(&value);
    // The variant's type has to agree with option.vt, as the value travels in the float member.
    value.vt = VT_R4;
    value.fltVal = KvJpegImageQuality(m_saveOption.quality);
    const HRESULT hr = options->Write(1, &option, &value);
    VariantClear(&value);
    return hr;
}

// JPEG holds 8-bit gray or 24-bit colour: gray sources of other depths and indexed
// ones go to whichever their palette is.
HRESULT KvWicJpegEncoder::PrepareFrameImage() {
    KV_FUNCTION_NAME("KvWicJpegEncoder::PrepareFrameImage");
    GUID format{};
    KV_RETURN_IF_FAILED(m_source->GetPixelFormat(&format));
    KvComPtr<IWICBitmap> converted;
    if (KVWICKERNEL_UTILITY::IsFixedGrayFormat(format)) {
        UINT bits = 0;
        KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(format, &bits));
        if (bits == 8) {
            return S_OK;
        }
        // Gray of any other depth, such as 1 or 16 bits, ends up here.
        KV_RETURN_IF_FAILED(KVWICIMAGE_UTILITY::COLOR_CHANGE::ChangeToGray(m_source, 8, converted.put()));
    } else if (KVWICKERNEL_UTILITY::IsIndexedFormat(format)) {
        KviPaletteInfo palette;
        KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImagePalette(m_source, &palette));
        if (palette.IsGrayPalette()) {
            KV_RETURN_IF_FAILED(KVWICIMAGE_UTILITY::COLOR_CHANGE::ChangeToGray(m_source, 8, converted.put()));
        } else {
            KV_RETURN_IF_FAILED(KVWICIMAGE_UTILITY::COLOR_CHANGE::ChangeToColor(m_source, 24, converted.put()));
        }
    } else {
        // Formats that are neither fixed gray nor indexed keep their pixels as they are.
        return S_OK;
    }
    // Reached only after a successful conversion, so a failure leaves the earlier source in place.
    m_source = static_cast<IWICBitmapSource*>(converted.get());
    return S_OK;
}

HRESULT KvWicJpegEncoder::WriteFramePalette() {
    KV_FUNCTION_NAME("KvWicJpegEncoder::WriteFramePalette");
    GUID format{};
    KV_RETURN_IF_FAILED(m_source->GetPixelFormat(&format));
    return m_frame->SetPixelFormat(&format);
}
