/*
 * Presents a bitmap source under another pixel format of equal bit depth without touching its
 * bytes. Initialize keeps the caller's palette, asks the source for its own format and lets
 * CanConvert compare the two depths. After that CopyPixels hands each request straight to the
 * source, and CopyPalette answers from the palette kept at initialization.
 */
#include "bitmap/UnmodifiedSameBppConverter.h"

#include "kernel/Result.h"

HRESULT UnmodifiedSameBppConverter::CreateObject(IWICFormatConverter** out) {
    KV_FUNCTION_NAME("UnmodifiedSameBppConverter::CreateObject");
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    KV_RETURN_IF_FAILED(FORMATCONVERTER_UTILITY::CreateConverterObject<UnmodifiedSameBppConverter>(out));
    return S_OK;
}

HRESULT UnmodifiedSameBppConverter::CopyPalette(IWICPalette* palette) {
    return CopyHeldPalette(palette, m_palette.get());
}

HRESULT UnmodifiedSameBppConverter::CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) {
    if (!IsInitialized()) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    return m_source->CopyPixels(rect, stride, bufferSize, buffer);
}

HRESULT UnmodifiedSameBppConverter::Initialize(IWICBitmapSource* source, REFWICPixelFormatGUID targetFormat,
                                               WICBitmapDitherType, IWICPalette* palette, double,
                                               WICBitmapPaletteType) {
    KV_TRACE_SCOPE("UnmodifiedSameBppConverter::Initialize", 255);
    // The lambda reads m_source and m_targetFormat, so it relies on InitializeWith having set both
    // before calling it. The dither, threshold and translation arguments stay unnamed because no
    // pixel value is computed.
    return InitializeWith(source, targetFormat, palette, true, [&]() -> HRESULT {
        m_palette = palette;
        KV_RETURN_IF_FAILED(m_source->GetPixelFormat(&m_sourceFormat));
        // CanConvert has logged its own failures; only the refusal is logged here.
        BOOL can = FALSE;
        KV_RETURN_IF_FAILED_EXPECTED(CanConvert(m_sourceFormat, m_targetFormat, &can));
        KV_RETURN_HR_IF(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT, !can);
        return S_OK;
    });
}

HRESULT UnmodifiedSameBppConverter::CanConvert(REFWICPixelFormatGUID source, REFWICPixelFormatGUID target,
                                               BOOL* canConvert) {
    KV_FUNCTION_NAME("UnmodifiedSameBppConverter::CanConvert");
    const HRESULT opening = BeginCanConvert(canConvert);
    if (FAILED(opening)) {
        return opening;
    }
    UINT sourceBits = 0;
    UINT targetBits = 0;
    // Depth alone decides: channel order and colour meaning are not compared, so the caller must
    // want a pure relabelling.
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(source, &sourceBits));
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(target, &targetBits));
    *canConvert = sourceBits == targetBits ? TRUE : FALSE;
    return S_OK;
}

void UnmodifiedSameBppConverter::Reset() {
    // The palette goes together with the common state, so a later initialization cannot see the
    // old one.
    ResetCommon();
    m_palette = nullptr;
}
