/*
 * Merges separate 8-bit planes into pixel-interleaved samples. Initialize picks a routine by plane
 * count, from one to five, and for three planes also by CPU support. GetData pulls one band per
 * plane from the source into a single contiguous block, and Process runs the chosen routine over
 * it. The vector routines take 16 pixels a step and leave the remainder to the scalar loop, so the
 * bytes are the same whichever routine runs.
 */
#include <emmintrin.h>
#include <tmmintrin.h>

#include <cstdio>

#include "kernel/CpuFeatures.h"
#include "kernel/Result.h"
#include "tiff/Converter/TiffConverters.h"

#undef KV_SOURCE_FILE
#define KV_SOURCE_FILE "Converter\\PlanarToChunkyConverter"

namespace {

// Output byte p x planes + k is byte p of plane k, from pixel first on.
template <UINT Planes>
void InterleaveFrom(const BYTE* planes, UINT64 planeBytes, UINT64 first, UINT64 pixels, BYTE* out) {
    // Starting at first lets the vector routines use this loop for their tail. With three planes,
    // pixel 2 of plane 1 is read at planeBytes + 2 and lands in byte 7.
    for (UINT64 p = first; p < pixels; ++p) {
        for (UINT k = 0; k < Planes; ++k) {
            out[p * Planes + k] = planes[k * planeBytes + p];
        }
    }
}

// Gives the scalar loop the signature that m_routine expects, starting at pixel 0.
template <UINT Planes>
void Interleave(const BYTE* planes, UINT64 planeBytes, UINT64 pixels, BYTE* out) {
    InterleaveFrom<Planes>(planes, planeBytes, 0, pixels, out);
}

// Three planes, 16 pixels a step: each 16 output bytes gathered from the three
// planes' 16 bytes by one shuffle each.
[[gnu::target("ssse3")]] void Interleave3Ssse3(const BYTE* planes, UINT64 planeBytes, UINT64 pixels, BYTE* out) {
    // Indexed by output block, then plane, then byte. A negative entry makes the shuffle write
    // zero, and each output byte has a source index in exactly one of the three planes, so ORing
    // the three results loses nothing.
    alignas(16) static constexpr signed char kMasks[3][3][16] = {
        // output bytes 0-15: pixels 0-5 (byte 15 is pixel 5's first sample)
        {{0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, 5},
         {-1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1},
         {-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1}},
        // output bytes 16-31: pixels 5-10
        {{-1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10, -1},
         {5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10},
         {-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1}},
        // output bytes 32-47: pixels 10-15
        {{-1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1, -1},
         {-1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1},
         {10, -1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15}},
    };
    __m128i masks[3][3];
    for (int o = 0; o < 3; ++o) {
        for (int k = 0; k < 3; ++k) {
            masks[o][k] = _mm_load_si128(reinterpret_cast<const __m128i*>(kMasks[o][k]));
        }
    }
    UINT64 p = 0;
    // A step runs only when 16 whole pixels remain, which keeps the loads inside each plane and
    // the stores inside the output. For 35 pixels the steps start at 0 and 16, and the scalar tail
    // does 32 to 34.
    for (; p + 16 <= pixels; p += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes + p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes + planeBytes + p));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes + 2 * planeBytes + p));
        for (int o = 0; o < 3; ++o) {
            const __m128i ab = _mm_or_si128(_mm_shuffle_epi8(a, masks[o][0]), _mm_shuffle_epi8(b, masks[o][1]));
            const __m128i v = _mm_or_si128(ab, _mm_shuffle_epi8(c, masks[o][2]));
            // Three stores of 16 bytes make up the 48 bytes of this step's 16 pixels.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * p + 16 * o), v);
        }
    }
    InterleaveFrom<3>(planes, planeBytes, p, pixels, out);
}

// Four planes, 16 pixels a step: byte then word unpacks.
void Interleave4Sse2(const BYTE* planes, UINT64 planeBytes, UINT64 pixels, BYTE* out) {
    UINT64 p = 0;
    for (; p + 16 <= pixels; p += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes + p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes + planeBytes + p));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes + 2 * planeBytes + p));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes + 3 * planeBytes + p));
        // The byte unpacks pair samples as a0 b0 a1 b1 and c0 d0 c1 d1; the word unpacks below
        // then join those pairs into a0 b0 c0 d0, a1 b1 c1 d1.
        const __m128i abLo = _mm_unpacklo_epi8(a, b), abHi = _mm_unpackhi_epi8(a, b);
        const __m128i cdLo = _mm_unpacklo_epi8(c, d), cdHi = _mm_unpackhi_epi8(c, d);
        BYTE* o = out + 4 * p;
        // The four stores must stay in this order: they hold pixels 0-3, 4-7, 8-11 and 12-15 of
        // the step.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi16(abLo, cdLo));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm_unpackhi_epi16(abLo, cdLo));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32), _mm_unpacklo_epi16(abHi, cdHi));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 48), _mm_unpackhi_epi16(abHi, cdHi));
    }
    InterleaveFrom<4>(planes, planeBytes, p, pixels, out);
}

}  // namespace

HRESULT PlanarToChunkyConverter::Initialize(ITiffSource* source) {
    KV_FUNCTION_NAME("PlanarToChunkyConverter::Initialize");
    KV_RETURN_IF_FAILED(SetSource(source));
    const TiffHeader& in = m_inputHeader;
    KV_RETURN_HR_IF_MSG(E_UNEXPECTED,
                        in.planarConfig != PLANARCONFIG_SEPARATE || in.bitsPerSample != 8 || in.samplesPerPixel == 0,
                        "Wrong planar configuration, or bitsPerSample");
    m_planes = in.samplesPerPixel;
    switch (m_planes) {
        case 1: m_routine = &Interleave<1>; break;
        case 2: m_routine = &Interleave<2>; break;
        // SSSE3 is not part of the x64 baseline, so it is tested at run time; the four-plane
        // routine needs only SSE2, which is.
        case 3: m_routine = KVWICKERNEL_SIMD::HasSSSE3() ? &Interleave3Ssse3 : &Interleave<3>; break;
        case 4: m_routine = &Interleave4Sse2; break;
        case 5: m_routine = &Interleave<5>; break;
        default: return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    m_width = BandWidth();
    m_rows = BandRows();
    m_pixels = static_cast<UINT64>(m_width) * m_rows;
    m_outputHeader.planarConfig = PLANARCONFIG_CONTIG;
    CreateTimer("PlanarToChunkyConverter::SelfTime");
    return S_OK;
}

std::string PlanarToChunkyConverter::GetName() const {
    char name[64];
    snprintf(name, sizeof name, "PlanarToChunkyConverter(numPlanes=%d)", static_cast<int>(m_planes));
    return name;
}

HRESULT PlanarToChunkyConverter::GetData(BYTE* band) {
    KV_FUNCTION_NAME("PlanarToChunkyConverter::GetData");
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_source == nullptr || m_routine == nullptr);
    // The input header's buffer size is used as the size of one plane, and also as the distance
    // between planes in the block.
    const UINT64 planeBytes = m_inputHeader.BufferSize();
    const UINT64 total = planeBytes * m_planes;
    // The block size must fit 32 bits. Three planes of 1,500,000,000 bytes total 4,500,000,000,
    // above the 4,294,967,295 limit, and are refused.
    KV_RETURN_HR_IF(E_OUTOFMEMORY, total == 0 || total > UINT32_MAX);
    BYTE* planes = InputBlock(total);
    KV_RETURN_HR_IF(E_OUTOFMEMORY, planes == nullptr);
    for (UINT k = 0; k < m_planes; ++k) {
        // Successive calls to the source fill planes 0, 1, 2 and so on, so it has to deliver a
        // band's planes in that order. A failure returns before anything is written to band.
        KV_RETURN_IF_FAILED(m_source->GetData(planes + k * planeBytes));
    }
    return Process(planes, band);
}

HRESULT PlanarToChunkyConverter::Process(const BYTE* input, BYTE* output) {
    KV_FUNCTION_NAME("PlanarToChunkyConverter::Process");
    // Process is public and can be called without GetData, so it makes its own check.
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_routine == nullptr);
    TiffTimerScope timing(m_timer.get());
    m_routine(input, m_inputHeader.BufferSize(), m_pixels, output);
    return S_OK;
}
