#include "bitmap/BGRGrayConverter.h"

#include <tmmintrin.h>

#include <optional>

#include "kernel/CpuFeatures.h"
#include "kernel/Result.h"
#include "platform/wic/WICPixelRows.h"
#include "platform/win32/parallel.h"

using FORMATCONVERTER_UTILITY::TimerRun;

namespace {

// One riffle of 48 interleaved bytes held in a, b, c: each output interleaves the low
// half of one input with the high half of another. Applied four times it separates
// three interleaved channels into a, b, c in pixel order.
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

// The 16-pixel step with the constants in registers (stores through BYTE* could alias
// a Weights object, so the row loop keeps its own copies).
[[gnu::always_inline]] inline void Convert16(BYTE* destination, const BYTE* source, __m128i round, __m128i w0,
                                             __m128i w1, __m128i w2) {
    __m128i a = Load(source);
    __m128i b = Load(source + 16);
    __m128i c = Load(source + 32);
    // Three riffles leave each 8-byte half holding one channel of the even or the odd
    // pixels: a = (c0, c1) of pixels 0, 2, .., 14, b = (c2 even, c0 odd), c = (c1, c2) odd.
    Riffle(a, b, c);
    Riffle(a, b, c);
    Riffle(a, b, c);
    const __m128i zero = _mm_setzero_si128();
    // At most 255 x 256 + 128 per lane: the sums fit 16 unsigned bits exactly.
    __m128i even = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), w0), round);
    even = _mm_add_epi16(even, _mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), w1));
    even = _mm_add_epi16(even, _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), w2));
    __m128i odd = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), w0), round);
    odd = _mm_add_epi16(odd, _mm_mullo_epi16(_mm_unpacklo_epi8(c, zero), w1));
    odd = _mm_add_epi16(odd, _mm_mullo_epi16(_mm_unpackhi_epi8(c, zero), w2));
    // Each result is at most 255: the even pixel takes the low byte of its lane, the odd
    // one the high byte, which puts all 16 in pixel order.
    const __m128i gray =
        _mm_or_si128(_mm_srli_epi16(even, 8), _mm_and_si128(odd, _mm_set1_epi16(static_cast<short>(0xFF00))));
    if ((reinterpret_cast<uintptr_t>(destination) & 15) == 0) {
        _mm_store_si128(reinterpret_cast<__m128i*>(destination), gray);
    } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination), gray);
    }
}

// The same 16-pixel step where the processor has SSSE3. Byte shuffles place each
// pixel's bytes 0 and 1 side by side in a 16-bit lane, and byte 2 beside a zero; one
// multiply-add of unsigned weights with signed bytes then sums each lane. The bytes
// are shifted to signed (c - 128) first; as the weights add up to 256, the sum is
// exactly w0 c0 + 150 c1 + w2 c2 - 32768, which adding 32768 + 128 before the shift
// undoes. Every result is the scalar formula's.
alignas(16) constexpr signed char kPairMasks[8][16] = {
    // bytes (3p, 3p + 1) of pixels 0 to 7, from the first and second vector
    {0, 1, 3, 4, 6, 7, 9, 10, 12, 13, 15, -1, -1, -1, -1, -1},
    {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 2, 3, 5, 6},
    // ... of pixels 8 to 15, from the second and third vector
    {8, 9, 11, 12, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {-1, -1, -1, -1, -1, -1, 1, 2, 4, 5, 7, 8, 10, 11, 13, 14},
    // byte 3p + 2 of pixels 0 to 7 beside a zero
    {2, -1, 5, -1, 8, -1, 11, -1, 14, -1, -1, -1, -1, -1, -1, -1},
    {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, -1, 4, -1, 7, -1},
    // ... of pixels 8 to 15
    {10, -1, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {-1, -1, -1, -1, 0, -1, 3, -1, 6, -1, 9, -1, 12, -1, 15, -1},
};

[[gnu::target("ssse3")]] inline __m128i Gather(__m128i x, __m128i y, int k) {
    const __m128i* masks = reinterpret_cast<const __m128i*>(kPairMasks);
    return _mm_or_si128(_mm_shuffle_epi8(x, _mm_load_si128(masks + k)),
                        _mm_shuffle_epi8(y, _mm_load_si128(masks + k + 1)));
}

[[gnu::target("ssse3")]] void ConvertRowSsse3(BYTE* destination, const BYTE* source, UINT count, int s0, int s1,
                                              int s2) {
    const __m128i pairWeights = _mm_set1_epi16(static_cast<short>(s0 | (s1 << 8)));
    const __m128i lastWeights = _mm_set1_epi16(static_cast<short>(s2));
    const __m128i toSigned = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8080));  // 32768 + 128
    const bool streaming = kvwic::KvStreamingStores::Active();
    for (UINT x = 0; count - x >= 16; x += 16) {
        const BYTE* p = source + 3 * static_cast<size_t>(x);
        const __m128i a = _mm_xor_si128(Load(p), toSigned);
        const __m128i b = _mm_xor_si128(Load(p + 16), toSigned);
        const __m128i c = _mm_xor_si128(Load(p + 32), toSigned);
        const __m128i low = _mm_add_epi16(_mm_maddubs_epi16(pairWeights, Gather(a, b, 0)),
                                          _mm_maddubs_epi16(lastWeights, Gather(a, b, 4)));
        const __m128i high = _mm_add_epi16(_mm_maddubs_epi16(pairWeights, Gather(b, c, 2)),
                                           _mm_maddubs_epi16(lastWeights, Gather(b, c, 6)));
        const __m128i gray = _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(low, bias), 8),
                                              _mm_srli_epi16(_mm_add_epi16(high, bias), 8));
        BYTE* out = destination + x;
        if ((reinterpret_cast<uintptr_t>(out) & 15) == 0) {
            if (streaming) {
                _mm_stream_si128(reinterpret_cast<__m128i*>(out), gray);
            } else {
                _mm_store_si128(reinterpret_cast<__m128i*>(out), gray);
            }
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), gray);
        }
    }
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
    KVWICKERNEL_SIMD::InitializeCpuFeatures();
    weights->ssse3 = KVWICKERNEL_SIMD::HasSSSE3();
}

void BGRGrayConverter::ConvertRow16(BYTE* destination, const BYTE* source, const Weights& weights) {
    Convert16(destination, source, weights.round, weights.w0, weights.w1, weights.w2);
}

void BGRGrayConverter::ConvertRow(BYTE* destination, const BYTE* source, UINT count, const Weights& weights) {
    const __m128i round = weights.round;
    const __m128i w0 = weights.w0;
    const __m128i w1 = weights.w1;
    const __m128i w2 = weights.w2;
    UINT x = 0;
    if (weights.ssse3) {
        ConvertRowSsse3(destination, source, count, weights.s0, weights.s1, weights.s2);
        x = count & ~15u;
    }
    for (; count - x >= 16; x += 16) {
        Convert16(destination + x, source + 3 * static_cast<size_t>(x), round, w0, w1, w2);
    }
    for (; x < count; ++x) {
        const BYTE* p = source + 3 * static_cast<size_t>(x);
        destination[x] = static_cast<BYTE>((p[0] * weights.s0 + p[1] * weights.s1 + p[2] * weights.s2 + 128) >> 8);
    }
}

HRESULT BGRGrayConverter::CopyPalette(IWICPalette* palette) { return CopyHeldPalette(palette, m_targetPalette.get()); }

HRESULT BGRGrayConverter::CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) {
    KV_FUNCTION_NAME("BGRGrayConverter::CopyPixels");
    WICRect r;
    const HRESULT hr = BeginCopyPixels(rect, 8, stride, bufferSize, buffer, WINCODEC_ERR_INSUFFICIENTBUFFER, &r);
    // Of the opening's refusals only the short buffer is logged.
    KV_RETURN_HR_IF(hr, hr == WINCODEC_ERR_INSUFFICIENTBUFFER);
    if (FAILED(hr)) {
        return hr;
    }
    const UINT width = static_cast<UINT>(r.Width);
    const UINT height = static_cast<UINT>(r.Height);
    TimerRun run(m_timer.get());
    Weights weights;
    SetWeights(m_sourceFormat, &weights);
    // Rows padded to 16 bytes in a 16-byte-aligned buffer, where they are copied.
    const uint64_t tempStride = (3 * static_cast<uint64_t>(width) + 15) & ~uint64_t{15};
    // A large result written on several threads is bound by memory bandwidth.
    const bool streaming =
        KvParallel::ThreadCount() > 1 && uint64_t{width} * height >= kvwic::KvStreamingStores::kFromBytes;
    KV_RETURN_IF_FAILED(FORMATCONVERTER_UTILITY::ConvertRowBands(
        m_source, r, tempStride, width, [&](const BYTE* rows, size_t rowStride, UINT firstRow, UINT count) {
            std::optional<kvwic::KvStreamingStores> stores;
            if (streaming) {
                stores.emplace();
            }
            for (UINT i = 0; i < count; ++i) {
                ConvertRow(buffer + static_cast<size_t>(firstRow + i) * stride, rows + i * rowStride, width,
                           weights);
            }
        }));
    m_timer->AddWorkDone(static_cast<int64_t>(width) * height);
    return S_OK;
}

HRESULT BGRGrayConverter::Initialize(IWICBitmapSource* source, REFWICPixelFormatGUID targetFormat,
                                     WICBitmapDitherType, IWICPalette* palette, double, WICBitmapPaletteType) {
    KV_TRACE_SCOPE("BGRGrayConverter::Initialize", 255);
    return InitializeWith(source, targetFormat, palette, true, [&] {
        m_targetPalette = palette;
        return InitializeCore();
    });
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
    const HRESULT opening = BeginCanConvert(canConvert);
    if (FAILED(opening)) {
        return opening;
    }
    const bool colour = source == GUID_WICPixelFormat24bppBGR || source == GUID_WICPixelFormat24bppRGB;
    const bool gray = target == GUID_WICPixelFormat8bppGray || target == GUID_WICPixelFormat8bppIndexed;
    *canConvert = colour && gray ? TRUE : FALSE;
    return S_OK;
}

void BGRGrayConverter::Reset() {
    ResetCommon();
    m_targetPalette = nullptr;
    m_targetBits = 0;
}
