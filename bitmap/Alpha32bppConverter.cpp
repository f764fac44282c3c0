#include "bitmap/Alpha32bppConverter.h"

#include "kernel/Result.h"
#include "platform/win32/error.h"

namespace {

bool IsPremultiplied(const GUID& format) {
    return format == GUID_WICPixelFormat32bppPBGRA || format == GUID_WICPixelFormat32bppPRGBA;
}

bool IsBGROrdered(const GUID& format) {
    return format == GUID_WICPixelFormat32bppBGRA || format == GUID_WICPixelFormat32bppPBGRA;
}

}  // namespace

HRESULT Alpha32bppConverter::CreateObject(IWICFormatConverter** out) {
    KV_FUNCTION_NAME("Alpha32bppConverter::CreateObject");
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    KV_RETURN_IF_FAILED(FORMATCONVERTER_UTILITY::CreateConverterObject<Alpha32bppConverter>(out));
    return S_OK;
}

bool Alpha32bppConverter::IsSupportedFormat(const GUID& format) {
    return format == GUID_WICPixelFormat32bppBGRA || format == GUID_WICPixelFormat32bppRGBA ||
           format == GUID_WICPixelFormat32bppPBGRA || format == GUID_WICPixelFormat32bppPRGBA;
}

UINT Alpha32bppConverter::SetFlags(const GUID& source, const GUID& target) {
    UINT flags = 0;
    if (!IsPremultiplied(source) && IsPremultiplied(target)) {
        flags |= Premultiply;
    } else if (IsPremultiplied(source) && !IsPremultiplied(target)) {
        flags |= Unmultiply;
    }
    if (IsBGROrdered(source) != IsBGROrdered(target)) {
        flags |= ByteOrderSwap;
    }
    return flags;
}

void Alpha32bppConverter::ConvertRow(BYTE* row, UINT width, UINT flags) {
    for (UINT x = 0; x < width; ++x, row += 4) {
        if (flags & ByteOrderSwap) {
            const BYTE t = row[0];
            row[0] = row[2];
            row[2] = t;
        }
        const UINT a = row[3];
        if (a == 0) {
            continue;
        }
        if (flags & Premultiply) {
            for (int i = 0; i < 3; ++i) {
                row[i] = static_cast<BYTE>((row[i] * a + 128) / 255);
            }
        } else if (flags & Unmultiply) {
            for (int i = 0; i < 3; ++i) {
                const UINT c = row[i];
                row[i] = c > a ? 255 : static_cast<BYTE>((c * 255 + a / 2) / a);
            }
        }
    }
}

Alpha32bppConverter::~Alpha32bppConverter() {
    if (m_timer) {
        m_timer->AppendNameFormat(", dimensions: (%d, %d)", static_cast<int>(m_width), static_cast<int>(m_height));
        // 4-byte pixels: the normalised figure is milliseconds per 2^20 bytes.
        m_timer->normalizationFactor = 262144000.0;
        m_timer->description = "msecs per megabyte";
        if (m_flags & ByteOrderSwap) {
            m_timer->AppendName(", ByteOrderSwap");
        }
        if (m_flags & Premultiply) {
            m_timer->AppendName(", Premultiply");
        }
        if (m_flags & Unmultiply) {
            m_timer->AppendName(", Unmultiply");
        }
        m_timer.reset();
    }
}

HRESULT Alpha32bppConverter::GetSize(UINT* width, UINT* height) {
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

HRESULT Alpha32bppConverter::CopyPalette(IWICPalette* palette) { return CopyNoPalette(palette); }

HRESULT Alpha32bppConverter::CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) {
    KV_FUNCTION_NAME("Alpha32bppConverter::CopyPixels");
    if (!IsInitialized()) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    KV_RETURN_IF_FAILED(m_source->CopyPixels(rect, stride, bufferSize, buffer));
    const UINT width = rect ? static_cast<UINT>(rect->Width) : m_width;
    const UINT height = rect ? static_cast<UINT>(rect->Height) : m_height;
    if (m_flags == 0) {
        return S_OK;
    }
    // The source has checked the rectangle and buffer; check again before rewriting in
    // place, so a source that answers loosely cannot make us write past the buffer.
    if (buffer == nullptr || !KVWICKERNEL_UTILITY::ValidateBufferSize(32, width, height, stride, bufferSize)) {
        KV_RETURN_HR(WINCODEC_ERR_INSUFFICIENTBUFFER);
    }
    {
        FORMATCONVERTER_UTILITY::TimerRun run(m_timer.get());
        for (UINT y = 0; y < height; ++y) {
            ConvertRow(buffer + static_cast<size_t>(y) * stride, width, m_flags);
        }
    }
    m_timer->AddWorkDone(static_cast<int64_t>(width) * height);
    return S_OK;
}

HRESULT Alpha32bppConverter::Initialize(IWICBitmapSource* source, REFWICPixelFormatGUID targetFormat,
                                        WICBitmapDitherType, IWICPalette*, double, WICBitmapPaletteType) {
    KV_TRACE_SCOPE("Alpha32bppConverter::Initialize", 255);
    if (IsInitialized()) {
        return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
    }
    if (source == nullptr) {
        return E_INVALIDARG;
    }
    m_source = source;
    m_targetFormat = targetFormat;
    const HRESULT hr = InitializeCore();
    if (FAILED(hr)) {
        Reset();
        return hr;
    }
    m_timer = std::make_unique<KVWICKERNEL_TRACE::PerformanceTimer>("Alpha32bppConverter::SelfTime", false,
                                                                    KVWICKERNEL_TRACE::TimersReport());
    return S_OK;
}

HRESULT Alpha32bppConverter::InitializeCore() {
    KV_FUNCTION_NAME("Alpha32bppConverter::InitializeCore");
    KV_RETURN_IF_FAILED(m_source->GetPixelFormat(&m_sourceFormat));
    KV_RETURN_IF_FAILED(m_source->GetSize(&m_width, &m_height));
    BOOL can = FALSE;
    KV_RETURN_IF_FAILED(CanConvert(m_sourceFormat, m_targetFormat, &can));
    KV_RETURN_HR_IF(E_INVALIDARG, !can);
    m_flags = SetFlags(m_sourceFormat, m_targetFormat);
    return S_OK;
}

HRESULT Alpha32bppConverter::CanConvert(REFWICPixelFormatGUID source, REFWICPixelFormatGUID target,
                                        BOOL* canConvert) {
    if (!IsInitialized()) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    if (canConvert == nullptr) {
        return E_INVALIDARG;
    }
    *canConvert = IsSupportedFormat(source) && IsSupportedFormat(target) ? TRUE : FALSE;
    return S_OK;
}

void Alpha32bppConverter::Reset() {
    m_width = 0;
    m_height = 0;
    m_sourceFormat = GUID_NULL;
    m_targetFormat = GUID_NULL;
    m_source = nullptr;
    m_timer.reset();
}
