// Block means of the integer scale-down. Every path gives exactly
// (sum of the f x f samples + floor(f x f / 2)) / (f x f).
#include "imageutil/ResizeKernel/IntegerScaleDownKernel.h"

#include <emmintrin.h>
#include <tmmintrin.h>

#include <cstring>

#include "kernel/CpuFeatures.h"
#include "platform/com/hresult.h"

namespace ResizeKernel {

namespace {

// 2 x 2 block means on C channels for one output row, one pixel at a time, from
// output pixel `first` on; r0 and r1 are the row pair it is made of.
template <UINT C>
void ScaleDown2RowScalar(UINT first, UINT width, const BYTE* r0, const BYTE* r1, BYTE* out) {
    for (UINT x = first; x < width; ++x) {
        const BYTE* p = r0 + 2 * C * static_cast<size_t>(x);
        const BYTE* q = r1 + 2 * C * static_cast<size_t>(x);
        BYTE* o = out + C * static_cast<size_t>(x);
        for (UINT c = 0; c < C; ++c) {
            o[c] = static_cast<BYTE>((p[c] + p[c + C] + q[c] + q[c + C] + 2) >> 2);
        }
    }
}

// The vector part of one output row: writes the first output pixels and says how many.
using RowPart = UINT (*)(UINT width, const BYTE* r0, const BYTE* r1, BYTE* out);

UINT NoVectorPart(UINT, const BYTE*, const BYTE*, BYTE*) { return 0; }

// Factor 2 on C channels: each output row from its row pair, by the vector part and
// then the scalar code for the pixels it leaves.
template <UINT C, RowPart kVectorPart>
void ScaleDown2(UINT width, UINT height, const BYTE* const* sourceRows, BYTE* const* outputRows) {
    for (UINT y = 0; y < height; ++y) {
        const BYTE* r0 = sourceRows[2 * y];
        const BYTE* r1 = sourceRows[2 * y + 1];
        BYTE* out = outputRows[y];
        ScaleDown2RowScalar<C>(kVectorPart(width, r0, r1, out), width, r0, r1, out);
    }
}

// Factor 2 on one channel: 16 output pixels per SSE2 step from 32 bytes of each row.
UINT Row2x1Sse2(UINT width, const BYTE* r0, const BYTE* r1, BYTE* out) {
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    const __m128i two = _mm_set1_epi16(2);
    UINT x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 2 * x));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 2 * x + 16));
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + 2 * x));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + 2 * x + 16));
        // Even and odd samples of each row in 16-bit lanes.
        __m128i s0 = _mm_add_epi16(_mm_and_si128(a0, lowBytes), _mm_srli_epi16(a0, 8));
        __m128i s1 = _mm_add_epi16(_mm_and_si128(a1, lowBytes), _mm_srli_epi16(a1, 8));
        s0 = _mm_add_epi16(s0, _mm_add_epi16(_mm_and_si128(b0, lowBytes), _mm_srli_epi16(b0, 8)));
        s1 = _mm_add_epi16(s1, _mm_add_epi16(_mm_and_si128(b1, lowBytes), _mm_srli_epi16(b1, 8)));
        s0 = _mm_srli_epi16(_mm_add_epi16(s0, two), 2);
        s1 = _mm_srli_epi16(_mm_add_epi16(s1, two), 2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(s0, s1));
    }
    return x;
}

// The same with SSSE3: a multiply-add against ones sums each byte pair of a row into
// 16 bits, and pmulhrsw by 2^13 rounds as (s + 2) >> 2 does.
__attribute__((target("ssse3"))) UINT Row2x1Ssse3(UINT width, const BYTE* r0, const BYTE* r1, BYTE* out) {
    const __m128i ones = _mm_set1_epi8(1);
    const __m128i quarter = _mm_set1_epi16(1 << 13);
    UINT x = 0;
    for (; x + 16 <= width; x += 16) {
        const BYTE* p = r0 + 2 * static_cast<size_t>(x);
        const BYTE* q = r1 + 2 * static_cast<size_t>(x);
        __m128i means[2];
        for (int h = 0; h < 2; ++h) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * h));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16 * h));
            const __m128i s = _mm_add_epi16(_mm_maddubs_epi16(a, ones), _mm_maddubs_epi16(b, ones));
            means[h] = _mm_mulhrs_epi16(s, quarter);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(means[0], means[1]));
    }
    return x;
}

// Byte shuffles that put the two horizontal neighbours of every sample side by side,
// so that one multiply-add against ones gives their 16-bit sums. Unused lanes take
// 0x80, which zeroes them.
struct PairMask {
    alignas(16) BYTE bytes[16];
};

// Three channels: a 16-byte window starting at a pixel pair holds both pixels of two
// output pixels (12 bytes); lane l = 3k + c (k < 2) adds bytes 6k + c and 6k + 3 + c.
constexpr PairMask MakePairMask2x3() {
    PairMask m{};
    for (int lane = 0; lane < 8; ++lane) {
        const int k = lane / 3;
        const int c = lane % 3;
        m.bytes[2 * lane] = static_cast<BYTE>(lane < 6 ? 6 * k + c : 0x80);
        m.bytes[2 * lane + 1] = static_cast<BYTE>(lane < 6 ? 6 * k + 3 + c : 0x80);
    }
    return m;
}

// Four channels: 16 bytes are two output pixels; lane l = 4k + c adds bytes 8k + c and
// 8k + 4 + c.
constexpr PairMask MakePairMask2x4() {
    PairMask m{};
    for (int lane = 0; lane < 8; ++lane) {
        const int k = lane / 4;
        const int c = lane % 4;
        m.bytes[2 * lane] = static_cast<BYTE>(8 * k + c);
        m.bytes[2 * lane + 1] = static_cast<BYTE>(8 * k + 4 + c);
    }
    return m;
}

constexpr PairMask kPairMask2x3 = MakePairMask2x3();
constexpr PairMask kPairMask2x4 = MakePairMask2x4();

// The 2 x 2 block means of 16 bytes at p of one row and at q of the next under a pair
// mask, as 16-bit lanes. pmulhrsw by 2^13 is ((s >> 1) + 1) >> 1, which equals
// (s + 2) >> 2 for every sum s >= 0.
__attribute__((target("ssse3"))) inline __m128i BlockMeans2(const BYTE* p, const BYTE* q, __m128i mask,
                                                            __m128i ones, __m128i quarter) {
    const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), mask);
    const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), mask);
    const __m128i s = _mm_add_epi16(_mm_maddubs_epi16(a, ones), _mm_maddubs_epi16(b, ones));
    return _mm_mulhrs_epi16(s, quarter);
}

// Factor 2 on three channels: 8 output pixels per step from four overlapping 16-byte
// windows of each row (pixel pairs 0-1, 2-3, 4-5, 6-7 of the step), each giving 6
// output bytes. The results are written with overlapping 8-byte stores whose last 2
// bytes are the next step's; so a step reads 52 source bytes and writes 26 output
// bytes, and runs only while one more output pixel follows it. The rest goes to the
// scalar code.
__attribute__((target("ssse3"))) UINT Row2x3Ssse3(UINT width, const BYTE* r0, const BYTE* r1, BYTE* out) {
    const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(kPairMask2x3.bytes));
    const __m128i ones = _mm_set1_epi8(1);
    const __m128i quarter = _mm_set1_epi16(1 << 13);
    UINT x = 0;
    for (; x + 9 <= width; x += 8) {
        const BYTE* p = r0 + 6 * static_cast<size_t>(x);
        const BYTE* q = r1 + 6 * static_cast<size_t>(x);
        BYTE* o = out + 3 * static_cast<size_t>(x);
        const __m128i w0 = BlockMeans2(p, q, mask, ones, quarter);
        const __m128i w1 = BlockMeans2(p + 12, q + 12, mask, ones, quarter);
        const __m128i w2 = BlockMeans2(p + 24, q + 24, mask, ones, quarter);
        const __m128i w3 = BlockMeans2(p + 36, q + 36, mask, ones, quarter);
        const __m128i lo = _mm_packus_epi16(w0, w1);
        const __m128i hi = _mm_packus_epi16(w2, w3);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o), lo);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 6), _mm_unpackhi_epi64(lo, lo));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 12), hi);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 18), _mm_unpackhi_epi64(hi, hi));
    }
    return x;
}

// Factor 2 on four channels: 4 output pixels (32 bytes of each row) per step.
__attribute__((target("ssse3"))) UINT Row2x4Ssse3(UINT width, const BYTE* r0, const BYTE* r1, BYTE* out) {
    const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(kPairMask2x4.bytes));
    const __m128i ones = _mm_set1_epi8(1);
    const __m128i quarter = _mm_set1_epi16(1 << 13);
    UINT x = 0;
    for (; x + 4 <= width; x += 4) {
        const BYTE* p = r0 + 8 * static_cast<size_t>(x);
        const BYTE* q = r1 + 8 * static_cast<size_t>(x);
        const __m128i m0 = BlockMeans2(p, q, mask, ones, quarter);
        const __m128i m1 = BlockMeans2(p + 16, q + 16, mask, ones, quarter);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * static_cast<size_t>(x)), _mm_packus_epi16(m0, m1));
    }
    return x;
}

// The same with SSE2 alone: samples widened to 16 bits, rows added, then each pixel's
// lanes added to its right neighbour's (the other half of the register).
UINT Row2x4Sse2(UINT width, const BYTE* r0, const BYTE* r1, BYTE* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i two = _mm_set1_epi16(2);
    UINT x = 0;
    for (; x + 4 <= width; x += 4) {
        const BYTE* p = r0 + 8 * static_cast<size_t>(x);
        const BYTE* q = r1 + 8 * static_cast<size_t>(x);
        __m128i means[2];
        for (int h = 0; h < 2; ++h) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * h));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16 * h));
            // Source pixels 0 and 1, and 2 and 3, of this half.
            const __m128i v01 = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
            const __m128i v23 = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
            const __m128i s = _mm_add_epi16(_mm_unpacklo_epi64(v01, v23), _mm_unpackhi_epi64(v01, v23));
            means[h] = _mm_srli_epi16(_mm_add_epi16(s, two), 2);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * static_cast<size_t>(x)),
                         _mm_packus_epi16(means[0], means[1]));
    }
    return x;
}

// Factor 4 on three channels, one pixel at a time.
void ScaleDown4x3(UINT width, UINT height, const BYTE* const* sourceRows, BYTE* const* outputRows) {
    for (UINT y = 0; y < height; ++y) {
        const BYTE* rows[4] = {sourceRows[4 * y], sourceRows[4 * y + 1], sourceRows[4 * y + 2],
                               sourceRows[4 * y + 3]};
        BYTE* out = outputRows[y];
        for (UINT x = 0; x < width; ++x) {
            UINT s0 = 8, s1 = 8, s2 = 8;
            for (int i = 0; i < 4; ++i) {
                const BYTE* p = rows[i] + 12 * x;
                s0 += p[0] + p[3] + p[6] + p[9];
                s1 += p[1] + p[4] + p[7] + p[10];
                s2 += p[2] + p[5] + p[8] + p[11];
            }
            out[3 * x] = static_cast<BYTE>(s0 >> 4);
            out[3 * x + 1] = static_cast<BYTE>(s1 >> 4);
            out[3 * x + 2] = static_cast<BYTE>(s2 >> 4);
        }
    }
}

// Any factor and channel count, one sample at a time.
void ScaleDownGeneral(UINT factor, UINT channels, UINT width, UINT height, const BYTE* const* sourceRows,
                      BYTE* const* outputRows) {
    const UINT64 area = static_cast<UINT64>(factor) * factor;
    const UINT64 half = area / 2;
    for (UINT y = 0; y < height; ++y) {
        BYTE* out = outputRows[y];
        for (UINT x = 0; x < width; ++x) {
            for (UINT c = 0; c < channels; ++c) {
                UINT64 sum = 0;
                for (UINT i = 0; i < factor; ++i) {
                    const BYTE* row = sourceRows[static_cast<size_t>(factor) * y + i];
                    const size_t base = static_cast<size_t>(factor) * x * channels + c;
                    for (UINT j = 0; j < factor; ++j) {
                        sum += row[base + static_cast<size_t>(j) * channels];
                    }
                }
                out[static_cast<size_t>(x) * channels + c] = static_cast<BYTE>((sum + half) / area);
            }
        }
    }
}

}  // namespace

IntegerScaleDownKernel::~IntegerScaleDownKernel() = default;

HRESULT IntegerScaleDownKernel::ScaleDown(UINT sourceWidth, UINT sourceHeight, UINT outputWidth, UINT outputHeight,
                                          const BYTE* const* sourceRows, BYTE* const* outputRows) const {
    return ScaleDown(sourceWidth, sourceHeight, outputWidth, outputHeight, sourceRows, outputRows,
                     KVWICKERNEL_SIMD::HasSSSE3());
}

HRESULT IntegerScaleDownKernel::ScaleDown(UINT sourceWidth, UINT sourceHeight, UINT outputWidth, UINT outputHeight,
                                          const BYTE* const* sourceRows, BYTE* const* outputRows,
                                          bool allowSsse3) const {
    if (factor == 0 || channels == 0) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    if (sourceRows == nullptr || outputRows == nullptr) {
        return E_INVALIDARG;
    }
    const UINT height = outputHeight < sourceHeight / factor ? outputHeight : sourceHeight / factor;
    const UINT width = outputWidth < sourceWidth / factor ? outputWidth : sourceWidth / factor;
    const bool ssse3 = allowSsse3 && KVWICKERNEL_SIMD::HasSSSE3();
    if (factor == 2 && channels == 1) {
        (ssse3 ? ScaleDown2<1, Row2x1Ssse3> : ScaleDown2<1, Row2x1Sse2>)(width, height, sourceRows, outputRows);
    } else if (factor == 2 && channels == 3) {
        (ssse3 ? ScaleDown2<3, Row2x3Ssse3> : ScaleDown2<3, NoVectorPart>)(width, height, sourceRows, outputRows);
    } else if (factor == 2 && channels == 4) {
        (ssse3 ? ScaleDown2<4, Row2x4Ssse3> : ScaleDown2<4, Row2x4Sse2>)(width, height, sourceRows, outputRows);
    } else if (factor == 4 && channels == 3) {
        ScaleDown4x3(width, height, sourceRows, outputRows);
    } else {
        ScaleDownGeneral(factor, channels, width, height, sourceRows, outputRows);
    }
    return S_OK;
}

}  // namespace ResizeKernel
