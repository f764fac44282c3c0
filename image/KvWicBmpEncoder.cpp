/*
 * Adapts the base encoder to BMP files in two hooks. PrepareFrameImage runs first and may replace
 * m_source with an indexed converter; SetFrameSetting then asks the new frame for a file header.
 */
#include "bitmap/FormatConverterResolver.h"
#include "bitmap/KestravaImagingFactory.h"
#include "image/KvWicFormatEncoders.h"
#include "kernel/Result.h"
#include "platform/com/com.h"
#include "platform/wic/wicguids.h"

KvWicBmpEncoder::KvWicBmpEncoder() : KvWicBaseEncoder(KvWicFileFormat_BMP) {
    m_containerFormat = GUID_ContainerFormatBmp;
    m_encoderClass = CLSID_WICBmpEncoder;
}

HRESULT KvWicBmpEncoder::SetFrameSetting(IPropertyBag2* options) {
    KV_FUNCTION_NAME("KvWicBmpEncoder::SetFrameSetting");
    // Without a bag there is nowhere to put the option, and the frame keeps its own setting.
    if (options == nullptr) {
        return S_OK;
    }
    char name[] = "WriteBmpFileHeader";
    PROPBAG2 option{};
    option.dwType = PROPBAG2_TYPE_DATA;
    option.vt = VT_BOOL;
    option.pstrName = name;
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BOOL;
    // The DIB frame's bag starts with this option false, so without this write the output would be
    // a packed DIB with no file header.
    value.boolVal = VARIANT_TRUE;
    KV_RETURN_IF_FAILED(options->Write(1, &option, &value));
    return S_OK;
}

// Gray and black-and-white sources are written as their indexed twins with the gray
// palette, which every BMP reader understands.
HRESULT KvWicBmpEncoder::PrepareFrameImage() {
    KV_FUNCTION_NAME("KvWicBmpEncoder::PrepareFrameImage");
    GUID format{};
    KV_RETURN_IF_FAILED(m_source->GetPixelFormat(&format));
    WICBitmapPaletteType type;
    GUID indexed;
    if (format == GUID_WICPixelFormat8bppGray) {
        type = WICBitmapPaletteTypeFixedGray256;
        indexed = GUID_WICPixelFormat8bppIndexed;
    } else if (format == GUID_WICPixelFormatBlackWhite) {
        type = WICBitmapPaletteTypeFixedBW;
        indexed = GUID_WICPixelFormat1bppIndexed;
    } else {
        // Other formats pass unchanged, 2-bit and 4-bit gray included.
        return S_OK;
    }
    KvComPtr<IWICImagingFactory> factory;
    KV_RETURN_IF_FAILED(GetImagingFactory(factory.put()));
    KvComPtr<IWICPalette> palette;
    KV_RETURN_IF_FAILED(factory->CreatePalette(palette.put()));
    KV_RETURN_IF_FAILED(palette->InitializePredefined(type, FALSE));
    KvComPtr<IWICFormatConverter> converter;
    KV_RETURN_IF_FAILED(FormatConverterResolver::CreateObject(converter.put()));
    // The palette must be initialized before this call, as it defines the indices the converter
    // produces. No dithering is needed, because each source gray has its own entry.
    KV_RETURN_IF_FAILED(converter->Initialize(m_source, indexed, WICBitmapDitherTypeNone, palette, 0.0, type));
    // From here the base class sees an indexed source, so WriteFramePalette copies the converter's
    // palette. m_source also keeps the converter alive after this method returns.
    m_source = static_cast<IWICBitmapSource*>(converter.get());
    return S_OK;
}
