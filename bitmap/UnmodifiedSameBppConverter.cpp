#include "bitmap/UnmodifiedSameBppConverter.h"

#include "kernel/Result.h"
#include "platform/win32/error.h"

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
    if (IsInitialized()) {
        return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
    }
    if (source == nullptr || (KVWICKERNEL_UTILITY::IsIndexedFormat(targetFormat) && palette == nullptr)) {
        return E_INVALIDARG;
    }
    m_source = source;
    m_palette = palette;
    m_targetFormat = targetFormat;

    HRESULT hr = m_source->GetPixelFormat(&m_sourceFormat);
    if (FAILED(hr)) {
        KV_LOG_ERROR(hr);
        Reset();
        return hr;
    }
    BOOL can = FALSE;
    hr = CanConvert(m_sourceFormat, m_targetFormat, &can);
    if (FAILED(hr)) {
        Reset();
        return hr;
    }
    if (!can) {
        Reset();
        KV_RETURN_HR(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
    }
    return S_OK;
}

HRESULT UnmodifiedSameBppConverter::CanConvert(REFWICPixelFormatGUID source, REFWICPixelFormatGUID target,
                                               BOOL* canConvert) {
    KV_FUNCTION_NAME("UnmodifiedSameBppConverter::CanConvert");
    if (!IsInitialized()) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    if (canConvert == nullptr) {
        return E_INVALIDARG;
    }
    UINT sourceBits = 0;
    UINT targetBits = 0;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(source, &sourceBits));
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(target, &targetBits));
    *canConvert = sourceBits == targetBits ? TRUE : FALSE;
    return S_OK;
}

void UnmodifiedSameBppConverter::Reset() {
    m_source = nullptr;
    m_palette = nullptr;
    m_sourceFormat = GUID_NULL;
    m_targetFormat = GUID_NULL;
}
