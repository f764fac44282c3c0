/*
 * Turns the encoder's file format into a WIC TIFF compression method and writes it to the frame's
 * property bag as a one-byte option. With no bag, nothing is written and the step still succeeds.
 */
#include "image/KvWicFormatEncoders.h"
#include "platform/com/com.h"
#include "platform/wic/wicguids.h"

KvWicTiffEncoder::KvWicTiffEncoder(KvWicFileFormat format) : KvWicBaseEncoder(format) {
    m_containerFormat = GUID_ContainerFormatTiff;
    m_encoderClass = CLSID_WICTiffEncoder;
}

HRESULT KvWicTiffEncoder::SetFrameSetting(IPropertyBag2* options) {
    if (options == nullptr) {
        return S_OK;
    }
    BYTE method = WICTiffCompressionDontCare;
    switch (m_fileFormat) {
    case KvWicFileFormat_TIFF: method = WICTiffCompressionNone; break;
    case KvWicFileFormat_TIFF_LZW: method = WICTiffCompressionLZW; break;
    case KvWicFileFormat_TIFF_CCITT4: method = WICTiffCompressionCCITT4; break;
    // Any other format keeps WICTiffCompressionDontCare, which leaves the choice to the codec.
    default: break;
    }
    char name[] = "TiffCompressionMethod";
    PROPBAG2 option{};
    option.dwType = PROPBAG2_TYPE_DATA;
    option.vt = VT_UI1;
    option.pstrName = name;
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_UI1;
    value.bVal = method;
    const HRESULT hr = options->Write(1, &option, &value);
    VariantClear(&value);
    return hr;
}
