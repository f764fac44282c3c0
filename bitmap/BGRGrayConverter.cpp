#include "bitmap/BGRGrayConverter.h"

#include "kernel/Result.h"
#include "platform/win32/error.h"

using FORMATCONVERTER_UTILITY::AlignedBuffer;
using FORMATCONVERTER_UTILITY::TimerRun;

namespace {

// One riffle of 48 interleaved bytes held in a, b, c. Applied four times it separates
// three interleaved channels: a, b, c then hold channel 0, 1, 2 of 16 pixels in order.
inline void Riffle(__m128i& a, __m128i& b, __m128i& c) {
    const __m128i t0 = _mm_unpacklo_epi8(a, _mm_unpackhi_epi64(b, b));
    const __m128i t1 = _mm_unpacklo_epi8(_mm_unpackhi_epi64(a, a), c);
    const __m128i t2 = _mm_unpacklo_epi8(b, _mm_unpackhi_epi64(c, c));
    a = t0;
    b = t1;
    c = t2;
}

inline __m128i Load(const BYTE* p) {
    return (reinterpret_cast<uintptr_t>(p) & 15) == 0 ? _mm_load_si128(reinterpret_cast<const __m128i*>(p))
                                                      : _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

}  // namespace

HRESULT BGRGrayConverter::CreateObject(IWICFormatConverter** out) {
    KV_FUNCTION_NAME("BGRGrayConverter::CreateObject");
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    KV_RETURN_IF_FAILED(FORMATCONVERTER_UTILITY::CreateConverterObject<BGRGrayConverter>(out));
    return S_OK;
}

void BGRGrayConverter::SetWeights(const GUID& sourceFormat, Weights* weights) {
    const bool rgb = sourceFormat == GUID_WICPixelFormat24bppRGB;
    weights->s0 = rgb ? 77 : 29;
    weights->s1 = 150;
    weights->s2 = rgb ? 29 : 77;
    weights->round = _mm_set1_epi16(128);
    weights->w0 = _mm_set1_epi16(static_cast<short>(weights->s0));
    weights->w1 = _mm_set1_epi16(static_cast<short>(weights->s1));
    weights->w2 = _mm_set1_epi16(static_cast<short>(weights->s2));
}

void BGRGrayConverter::ConvertRow16(BYTE* destination, const BYTE* source, const Weights& weights) {
    __m128i c0 = Load(source);
    __m128i c1 = Load(source + 16);
    __m128i c2 = Load(source + 32);
    Riffle(c0, c1, c2);
    Riffle(c0, c1, c2);
    Riffle(c0, c1, c2);
    Riffle(c0, c1, c2);
    const __m128i zero = _mm_setzero_si128();
    // At most 255 x 256 + 128 per lane: the sums fit 16 unsigned bits exactly.
    __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(c0, zero), weights.w0), weights.round);
    __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(c0, zero), weights.w0), weights.round);
    lo = _mm_add_epi16(lo, _mm_mullo_epi16(_mm_unpacklo_epi8(c1, zero), weights.w1));
    hi = _mm_add_epi16(hi, _mm_mullo_epi16(_mm_unpackhi_epi8(c1, zero), weights.w1));
    lo = _mm_add_epi16(lo, _mm_mullo_epi16(_mm_unpacklo_epi8(c2, zero), weights.w2));
    hi = _mm_add_epi16(hi, _mm_mullo_epi16(_mm_unpackhi_epi8(c2, zero), weights.w2));
    const __m128i gray = _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8));
    if ((reinterpret_cast<uintptr_t>(destination) & 15) == 0) {
        _mm_store_si128(reinterpret_cast<__m128i*>(destination), gray);
    } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination), gray);
    }
}

void BGRGrayConverter::ConvertRow(BYTE* destination, const BYTE* source, UINT count, const Weights& weights) {
    UINT x = 0;
    for (; count - x >= 16; x += 16) {
        ConvertRow16(destination + x, source + 3 * static_cast<size_t>(x), weights);
    }
    for (; x < count; ++x) {
        const BYTE* p = source + 3 * static_cast<size_t>(x);
        destination[x] = static_cast<BYTE>((p[0] * weights.s0 + p[1] * weights.s1 + p[2] * weights.s2 + 128) >> 8);
    }
}

HRESULT BGRGrayConverter::CopyPalette(IWICPalette* palette) { return CopyHeldPalette(palette, m_targetPalette.get()); }

HRESULT BGRGrayConverter::CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) {
    KV_FUNCTION_NAME("BGRGrayConverter::CopyPixels");
    if (!IsInitialized()) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    WICRect r;
    if (!FORMATCONVERTER_UTILITY::ResolveRect(rect, m_width, m_height, &r)) {
        return E_INVALIDARG;
    }
    const UINT width = static_cast<UINT>(r.Width);
    const UINT height = static_cast<UINT>(r.Height);
    KV_RETURN_HR_IF(WINCODEC_ERR_INSUFFICIENTBUFFER,
                    !KVWICKERNEL_UTILITY::ValidateBufferSize(8, width, height, stride, bufferSize));
    if (buffer == nullptr) {
        return E_INVALIDARG;
    }
    TimerRun run(m_timer.get());
    Weights weights;
    SetWeights(m_sourceFormat, &weights);
    // Rows padded to 16 bytes in a 16-byte-aligned buffer: every vector load is aligned.
    const uint64_t tempStride = (3 * static_cast<uint64_t>(width) + 15) & ~uint64_t{15};
    const uint64_t size = tempStride * height;
    KV_RETURN_HR_IF(E_OUTOFMEMORY, size > UINT32_MAX);
    AlignedBuffer temp(size);
    KV_RETURN_HR_IF(E_OUTOFMEMORY, !temp);
    KV_RETURN_IF_FAILED(
        m_source->CopyPixels(&r, static_cast<UINT>(tempStride), static_cast<UINT>(size), temp.get()));
    for (UINT y = 0; y < height; ++y) {
        ConvertRow(buffer + static_cast<size_t>(y) * stride, temp.get() + y * tempStride, width, weights);
    }
    m_timer->AddWorkDone(static_cast<int64_t>(width) * height);
    return S_OK;
}

HRESULT BGRGrayConverter::Initialize(IWICBitmapSource* source, REFWICPixelFormatGUID targetFormat,
                                     WICBitmapDitherType, IWICPalette* palette, double, WICBitmapPaletteType) {
    KV_TRACE_SCOPE("BGRGrayConverter::Initialize", 255);
    if (IsInitialized()) {
        return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
    }
    if (source == nullptr || (KVWICKERNEL_UTILITY::IsIndexedFormat(targetFormat) && palette == nullptr)) {
        return E_INVALIDARG;
    }
    m_source = source;
    m_targetPalette = palette;
    m_targetFormat = targetFormat;
    const HRESULT hr = InitializeCore();
    if (FAILED(hr)) {
        Reset();
    }
    return hr;
}

HRESULT BGRGrayConverter::InitializeCore() {
    KV_FUNCTION_NAME("BGRGrayConverter::InitializeCore");
    KV_RETURN_IF_FAILED(m_source->GetPixelFormat(&m_sourceFormat));
    if (m_sourceFormat != GUID_WICPixelFormat24bppBGR && m_sourceFormat != GUID_WICPixelFormat24bppRGB) {
        return E_INVALIDARG;
    }
    UINT bits = 0;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(m_targetFormat, &bits));
    if (bits != 8 || !FORMATCONVERTER_UTILITY::IsGray8Equivalent(m_targetFormat, m_targetPalette.get())) {
        return E_INVALIDARG;
    }
    KV_RETURN_IF_FAILED(m_source->GetSize(&m_width, &m_height));
    m_targetBits = 8;
    m_timer = FORMATCONVERTER_UTILITY::MakeConverterTimer("BGRGrayConverter::TotalTime", nullptr, m_width, m_height,
                                                          "msecs per megapixel");
    return S_OK;
}

HRESULT BGRGrayConverter::CanConvert(REFWICPixelFormatGUID source, REFWICPixelFormatGUID target,
                                     BOOL* canConvert) {
    if (!IsInitialized()) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    if (canConvert == nullptr) {
        return E_INVALIDARG;
    }
    const bool colour = source == GUID_WICPixelFormat24bppBGR || source == GUID_WICPixelFormat24bppRGB;
    const bool gray = target == GUID_WICPixelFormat8bppGray || target == GUID_WICPixelFormat8bppIndexed;
    *canConvert = colour && gray ? TRUE : FALSE;
    return S_OK;
}

void BGRGrayConverter::Reset() {
    m_width = 0;
    m_height = 0;
    m_targetPalette = nullptr;
    m_sourceFormat = GUID_NULL;
    m_targetFormat = GUID_NULL;
    m_targetBits = 0;
    m_source = nullptr;
    m_timer.reset();
}
