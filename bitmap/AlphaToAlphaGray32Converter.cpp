#include "bitmap/AlphaToAlphaGray32Converter.h"

#include "kernel/Result.h"
#include "platform/win32/error.h"

using FORMATCONVERTER_UTILITY::AlignedBuffer;
using FORMATCONVERTER_UTILITY::TimerRun;

HRESULT AlphaToAlphaGray32Converter::CreateObject(IWICFormatConverter** out) {
    KV_FUNCTION_NAME("AlphaToAlphaGray32Converter::CreateObject");
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    KV_RETURN_IF_FAILED(FORMATCONVERTER_UTILITY::CreateConverterObject<AlphaToAlphaGray32Converter>(out));
    return S_OK;
}

HRESULT AlphaToAlphaGray32Converter::CopyPalette(IWICPalette* palette) {
    return CopyHeldPaletteUnchecked(palette, m_palette.get());
}

void AlphaToAlphaGray32Converter::ConvertRow(BYTE* destination, const BYTE* source, UINT width,
                                             bool premultiplied) {
    for (UINT x = 0; x < width; ++x) {
        const BYTE a = source[x];
        const BYTE c = premultiplied ? a : 0xFF;
        destination[0] = c;
        destination[1] = c;
        destination[2] = c;
        destination[3] = a;
        destination += 4;
    }
}

HRESULT AlphaToAlphaGray32Converter::CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) {
    KV_FUNCTION_NAME("AlphaToAlphaGray32Converter::CopyPixels");
    if (!IsInitialized()) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    WICRect r;
    if (!FORMATCONVERTER_UTILITY::ResolveRect(rect, m_width, m_height, &r)) {
        return E_INVALIDARG;
    }
    const UINT width = static_cast<UINT>(r.Width);
    const UINT height = static_cast<UINT>(r.Height);
    if (!KVWICKERNEL_UTILITY::ValidateBufferSize(m_targetBits, width, height, stride, bufferSize)) {
        return WINCODEC_ERR_INSUFFICIENTBUFFER;
    }
    if (buffer == nullptr) {
        return E_INVALIDARG;
    }
    const uint64_t size = static_cast<uint64_t>(width) * height;
    if (size > UINT32_MAX) {
        return E_OUTOFMEMORY;
    }
    AlignedBuffer temp(size);
    if (!temp) {
        return E_OUTOFMEMORY;
    }
    KV_RETURN_IF_FAILED(m_source->CopyPixels(&r, width, static_cast<UINT>(size), temp.get()));
    {
        TimerRun run(m_timer.get());
        for (UINT y = 0; y < height; ++y) {
            ConvertRow(buffer + static_cast<size_t>(y) * stride, temp.get() + static_cast<size_t>(y) * width, width,
                       m_premultiplied);
        }
    }
    m_timer->AddWorkDone(static_cast<int64_t>(width) * height);
    return S_OK;
}

HRESULT AlphaToAlphaGray32Converter::Initialize(IWICBitmapSource* source, REFWICPixelFormatGUID targetFormat,
                                                WICBitmapDitherType, IWICPalette* palette, double,
                                                WICBitmapPaletteType) {
    KV_TRACE_SCOPE("AlphaToAlphaGray32Converter::Initialize", 255);
    if (IsInitialized()) {
        return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
    }
    if (source == nullptr) {
        return E_INVALIDARG;
    }
    m_source = source;
    m_palette = palette;
    m_targetFormat = targetFormat;
    const HRESULT hr = InitializeCore();
    if (FAILED(hr)) {
        Reset();
    }
    return hr;
}

HRESULT AlphaToAlphaGray32Converter::InitializeCore() {
    KV_FUNCTION_NAME("AlphaToAlphaGray32Converter::InitializeCore");
    KV_RETURN_IF_FAILED(m_source->GetPixelFormat(&m_sourceFormat));
    KV_RETURN_IF_FAILED(m_source->GetSize(&m_width, &m_height));
    BOOL can = FALSE;
    KV_RETURN_IF_FAILED(CanConvert(m_sourceFormat, m_targetFormat, &can));
    KV_RETURN_HR_IF(E_INVALIDARG, !can);
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(m_targetFormat, &m_targetBits));
    m_premultiplied =
        m_targetFormat == GUID_WICPixelFormat32bppPBGRA || m_targetFormat == GUID_WICPixelFormat32bppPRGBA;
    m_timer = FORMATCONVERTER_UTILITY::MakeConverterTimer(
        "AlphaToAlphaGray32Converter::SelfTime", m_premultiplied ? ", Premultiplied" : ", Non-premultiplied",
        m_width, m_height, "msecs per megapixel");
    return S_OK;
}

HRESULT AlphaToAlphaGray32Converter::CanConvert(REFWICPixelFormatGUID source, REFWICPixelFormatGUID target,
                                                BOOL* canConvert) {
    KV_FUNCTION_NAME("AlphaToAlphaGray32Converter::CanConvert");
    if (!IsInitialized()) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    if (canConvert == nullptr) {
        return E_INVALIDARG;
    }
    *canConvert = FALSE;
    const bool plane = source == GUID_WICPixelFormat8bppGray || source == GUID_WICPixelFormat8bppAlpha;
    if (!plane || !KVWICKERNEL_UTILITY::IsAlphaFormat(target)) {
        return S_FALSE;
    }
    UINT bits = 0;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(target, &bits));
    *canConvert = bits == 32 ? TRUE : FALSE;
    return S_OK;
}

void AlphaToAlphaGray32Converter::Reset() {
    m_width = 0;
    m_height = 0;
    m_palette = nullptr;
    m_sourceFormat = GUID_NULL;
    m_targetFormat = GUID_NULL;
    m_targetBits = 0;
    m_source = nullptr;
    m_premultiplied = false;
    m_timer.reset();
}
