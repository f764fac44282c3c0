#include "bitmap/BlackWhiteToGrayConverter.h"

#include <algorithm>
#include <cstring>

#include "kernel/Result.h"
#include "platform/win32/error.h"

using FORMATCONVERTER_UTILITY::AlignedBuffer;
using FORMATCONVERTER_UTILITY::TimerRun;

namespace {

constexpr UINT kStripRows = 256;
constexpr uint64_t kTableBytes = 256 * 8;

}  // namespace

HRESULT BlackWhiteToGrayConverter::CreateObject(IWICFormatConverter** out) {
    KV_FUNCTION_NAME("BlackWhiteToGrayConverter::CreateObject");
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    KV_RETURN_IF_FAILED(FORMATCONVERTER_UTILITY::CreateConverterObject<BlackWhiteToGrayConverter>(out));
    return S_OK;
}

void BlackWhiteToGrayConverter::ExpandRow(BYTE* destination, const BYTE* source, UINT width, const BYTE* table) {
    const UINT whole = width / 8;
    for (UINT i = 0; i < whole; ++i) {
        std::memcpy(destination + 8 * static_cast<size_t>(i), table + 8 * static_cast<size_t>(source[i]), 8);
    }
    const UINT rest = width % 8;
    if (rest != 0) {
        const BYTE last = source[whole];
        BYTE* out = destination + 8 * static_cast<size_t>(whole);
        for (UINT i = 0; i < rest; ++i) {
            out[i] = (last >> (7 - i)) & 1 ? 0xFF : 0x00;
        }
    }
}

HRESULT BlackWhiteToGrayConverter::GetSize(UINT* width, UINT* height) {
    if (!IsInitialized()) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    if (width == nullptr || height == nullptr) {
        return E_INVALIDARG;
    }
    *width = m_width;
    *height = m_height;
    return S_OK;
}

HRESULT BlackWhiteToGrayConverter::CopyPalette(IWICPalette* palette) {
    return CopyHeldPalette(palette, m_targetPalette.get());
}

HRESULT BlackWhiteToGrayConverter::CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) {
    KV_FUNCTION_NAME("BlackWhiteToGrayConverter::CopyPixels");
    if (!IsInitialized()) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    WICRect r;
    if (!FORMATCONVERTER_UTILITY::ResolveRect(rect, m_width, m_height, &r)) {
        return E_INVALIDARG;
    }
    const UINT width = static_cast<UINT>(r.Width);
    const UINT height = static_cast<UINT>(r.Height);
    // Callers rely on E_INVALIDARG here, not the insufficient-buffer code.
    if (buffer == nullptr || !KVWICKERNEL_UTILITY::ValidateBufferSize(m_targetBits, width, height, stride,
                                                                       bufferSize)) {
        return E_INVALIDARG;
    }
    TimerRun run(m_timer.get());
    const UINT stripRows = std::min(height, kStripRows);
    const UINT tempStride = static_cast<UINT>((static_cast<uint64_t>(width) + 7) / 8);
    const uint64_t size = static_cast<uint64_t>(tempStride) * stripRows;
    AlignedBuffer temp(size);
    KV_RETURN_HR_IF(E_OUTOFMEMORY, !temp);
    const BYTE* table = m_table->get();
    BYTE* out = buffer;
    for (UINT y0 = 0; y0 < height; y0 += stripRows) {
        const UINT rows = std::min(stripRows, height - y0);
        const WICRect strip{r.X, r.Y + static_cast<INT>(y0), r.Width, static_cast<INT>(rows)};
        KV_RETURN_IF_FAILED(m_source->CopyPixels(&strip, tempStride, static_cast<UINT>(size), temp.get()));
        for (UINT i = 0; i < rows; ++i) {
            ExpandRow(out, temp.get() + static_cast<size_t>(i) * tempStride, width, table);
            out += stride;
        }
    }
    m_timer->AddWorkDone(static_cast<int64_t>(width) * height);
    return S_OK;
}

HRESULT BlackWhiteToGrayConverter::Initialize(IWICBitmapSource* source, REFWICPixelFormatGUID targetFormat,
                                              WICBitmapDitherType, IWICPalette* palette, double,
                                              WICBitmapPaletteType) {
    KV_TRACE_SCOPE("BlackWhiteToGrayConverter::Initialize", 255);
    if (IsInitialized()) {
        return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
    }
    if (source == nullptr) {
        return E_INVALIDARG;
    }
    m_source = source;
    m_targetFormat = targetFormat;
    m_targetPalette = palette;
    const HRESULT hr = InitializeCore();
    if (FAILED(hr)) {
        Reset();
    }
    return hr;
}

HRESULT BlackWhiteToGrayConverter::InitializeCore() {
    KV_FUNCTION_NAME("BlackWhiteToGrayConverter::InitializeCore");
    KvComPtr<IWICImagingFactory> factory;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImagingFactory(factory.put()));
    KV_RETURN_IF_FAILED(m_source->GetPixelFormat(&m_sourceFormat));
    KV_RETURN_IF_FAILED(m_source->GetSize(&m_width, &m_height));
    if (KVWICKERNEL_UTILITY::IsIndexedFormat(m_sourceFormat)) {
        KV_RETURN_IF_FAILED(factory->CreatePalette(m_sourcePalette.put()));
        KV_RETURN_IF_FAILED(m_source->CopyPalette(m_sourcePalette.get()));
    }
    BOOL can = FALSE;
    KV_RETURN_IF_FAILED(CanConvert(m_sourceFormat, m_targetFormat, &can));
    KV_RETURN_HR_IF(E_INVALIDARG, !can);
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(m_targetFormat, &m_targetBits));
    // The kernel reads packed 1-bit rows and writes one byte per pixel; an equivalent
    // format of another depth (an 8-bit index with two colours) would be misread.
    UINT sourceBits = 0;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(m_sourceFormat, &sourceBits));
    KV_RETURN_HR_IF(E_INVALIDARG, sourceBits != 1 || m_targetBits != 8);
    if (!m_table) {
        KV_RETURN_IF_FAILED(BuildExpansionTable());
    }
    m_timer = FORMATCONVERTER_UTILITY::MakeConverterTimer("BlackWhiteToGrayConverter::TotalTime", nullptr, m_width,
                                                          m_height, "msecs per megapixels");
    return S_OK;
}

HRESULT BlackWhiteToGrayConverter::BuildExpansionTable() {
    auto table = std::make_unique<AlignedBuffer>(kTableBytes);
    if (!*table) {
        return E_OUTOFMEMORY;
    }
    BYTE* entry = table->get();
    for (UINT v = 0; v < 256; ++v, entry += 8) {
        for (UINT i = 0; i < 8; ++i) {
            entry[i] = (v >> (7 - i)) & 1 ? 0xFF : 0x00;
        }
    }
    m_table = std::move(table);
    return S_OK;
}

HRESULT BlackWhiteToGrayConverter::CanConvert(REFWICPixelFormatGUID source, REFWICPixelFormatGUID target,
                                              BOOL* canConvert) {
    if (!IsInitialized()) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    if (canConvert == nullptr) {
        return E_INVALIDARG;
    }
    const bool ok = FORMATCONVERTER_UTILITY::IsBlackWhiteEquivalent(source, m_sourcePalette.get()) &&
                    FORMATCONVERTER_UTILITY::IsGray8Equivalent(target, m_targetPalette.get());
    *canConvert = ok ? TRUE : FALSE;
    return ok ? S_OK : S_FALSE;
}

void BlackWhiteToGrayConverter::Reset() {
    m_width = 0;
    m_height = 0;
    m_sourceFormat = GUID_NULL;
    m_targetFormat = GUID_NULL;
    m_targetBits = 0;
    m_source = nullptr;
    m_sourcePalette = nullptr;
    m_targetPalette = nullptr;
    m_timer.reset();
}
