#include "bitmap/AlphaExtractor32bpp.h"

#include "kernel/Result.h"
#include "platform/win32/error.h"

using FORMATCONVERTER_UTILITY::AlignedBuffer;
using FORMATCONVERTER_UTILITY::TimerRun;

HRESULT AlphaExtractor32bpp::CreateObject(IWICFormatConverter** out) {
    KV_FUNCTION_NAME("AlphaExtractor32bpp::CreateObject");
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    KV_RETURN_IF_FAILED(FORMATCONVERTER_UTILITY::CreateConverterObject<AlphaExtractor32bpp>(out));
    return S_OK;
}

HRESULT AlphaExtractor32bpp::CopyPalette(IWICPalette* palette) {
    return CopyHeldPaletteUnchecked(palette, m_palette.get());
}

void AlphaExtractor32bpp::ExtractRow(BYTE* destination, const BYTE* source, UINT width) {
    for (UINT x = 0; x < width; ++x) {
        destination[x] = source[4 * static_cast<size_t>(x) + 3];
    }
}

HRESULT AlphaExtractor32bpp::CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) {
    KV_FUNCTION_NAME("AlphaExtractor32bpp::CopyPixels");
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
    const uint64_t tempStride = 4 * static_cast<uint64_t>(width);
    const uint64_t size = tempStride * height;
    if (size > UINT32_MAX) {
        return E_OUTOFMEMORY;
    }
    AlignedBuffer temp(size);
    if (!temp) {
        return E_OUTOFMEMORY;
    }
    KV_RETURN_IF_FAILED(
        m_source->CopyPixels(&r, static_cast<UINT>(tempStride), static_cast<UINT>(size), temp.get()));
    {
        TimerRun run(m_timer.get());
        for (UINT y = 0; y < height; ++y) {
            ExtractRow(buffer + static_cast<size_t>(y) * stride, temp.get() + y * tempStride, width);
        }
    }
    m_timer->AddWorkDone(static_cast<int64_t>(width) * height);
    return S_OK;
}

HRESULT AlphaExtractor32bpp::Initialize(IWICBitmapSource* source, REFWICPixelFormatGUID targetFormat,
                                        WICBitmapDitherType, IWICPalette* palette, double, WICBitmapPaletteType) {
    KV_TRACE_SCOPE("AlphaExtractor32bpp::Initialize", 255);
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

HRESULT AlphaExtractor32bpp::InitializeCore() {
    KV_FUNCTION_NAME("AlphaExtractor32bpp::InitializeCore");
    KV_RETURN_IF_FAILED(m_source->GetPixelFormat(&m_sourceFormat));
    KV_RETURN_IF_FAILED(m_source->GetSize(&m_width, &m_height));
    BOOL can = FALSE;
    KV_RETURN_IF_FAILED(CanConvert(m_sourceFormat, m_targetFormat, &can));
    KV_RETURN_HR_IF(E_INVALIDARG, !can);
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(m_targetFormat, &m_targetBits));
    m_timer = FORMATCONVERTER_UTILITY::MakeConverterTimer("AlphaExtractor32bpp::SelfTime", nullptr, m_width,
                                                          m_height, "msecs per megapixel");
    return S_OK;
}

HRESULT AlphaExtractor32bpp::CanConvert(REFWICPixelFormatGUID source, REFWICPixelFormatGUID target,
                                        BOOL* canConvert) {
    KV_FUNCTION_NAME("AlphaExtractor32bpp::CanConvert");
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
    *canConvert = sourceBits == 32 && targetBits == 8 ? TRUE : FALSE;
    return S_OK;
}

void AlphaExtractor32bpp::Reset() {
    m_width = 0;
    m_height = 0;
    m_palette = nullptr;
    m_sourceFormat = GUID_NULL;
    m_targetFormat = GUID_NULL;
    m_targetBits = 0;
    m_source = nullptr;
    m_timer.reset();
}
