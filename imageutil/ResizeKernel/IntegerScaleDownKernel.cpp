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

// Factor 2 on one channel: 16 output pixels per SSE2 step from 32 bytes of each row.
void ScaleDown2x1(UINT width, UINT height, const BYTE* const* sourceRows, BYTE* const* outputRows) {
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    const __m128i two = _mm_set1_epi16(2);
    for (UINT y = 0; y < height; ++y) {
        const BYTE* r0 = sourceRows[2 * y];
        const BYTE* r1 = sourceRows[2 * y + 1];
        BYTE* out = outputRows[y];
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
        for (; x < width; ++x) {
            out[x] = static_cast<BYTE>((r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1] + 2) >> 2);
        }
    }
}

// Factor 2 on three channels, one pixel at a time, from byte offset 6 x first on.
void ScaleDown2x3Scalar(UINT first, UINT width, const BYTE* r0, const BYTE* r1, BYTE* out) {
    for (UINT x = first; x < width; ++x) {
        const BYTE* p = r0 + 6 * x;
        const BYTE* q = r1 + 6 * x;
        BYTE* o = out + 3 * x;
        for (UINT c = 0; c < 3; ++c) {
            o[c] = static_cast<BYTE>((p[c] + p[c + 3] + q[c] + q[c + 3] + 2) >> 2);
        }
    }
}

// Shuffle masks of the SSSE3 factor-2, three-channel step. Of 48 source bytes (16
// pixels, registers 0 to 2) output value v = 3k + c (k the output pixel, c the
// channel) adds byte 6k + c ("even" pixel) and byte 6k + 3 + c ("odd" pixel). Group
// g holds values 8g to 8g + 7 as zero-extended 16-bit lanes; for each source
// register the mask picks the bytes that lie in it and zeroes the rest.
struct Shuffle2x3Masks {
    alignas(16) BYTE even[3][3][16];
    alignas(16) BYTE odd[3][3][16];
};

constexpr Shuffle2x3Masks MakeShuffle2x3Masks() {
    Shuffle2x3Masks m{};
    for (int g = 0; g < 3; ++g) {
        for (int r = 0; r < 3; ++r) {
            for (int lane = 0; lane < 8; ++lane) {
                const int v = 8 * g + lane;
                const int k = v / 3;
                const int c = v % 3;
                const int evenPos = 6 * k + c - 16 * r;
                const int oddPos = 6 * k + 3 + c - 16 * r;
                m.even[g][r][2 * lane] = static_cast<BYTE>(evenPos >= 0 && evenPos < 16 ? evenPos : 0x80);
                m.odd[g][r][2 * lane] = static_cast<BYTE>(oddPos >= 0 && oddPos < 16 ? oddPos : 0x80);
                m.even[g][r][2 * lane + 1] = 0x80;
                m.odd[g][r][2 * lane + 1] = 0x80;
            }
        }
    }
    return m;
}

constexpr Shuffle2x3Masks kShuffle2x3 = MakeShuffle2x3Masks();

// The sums of the horizontal pairs of one row for group g.
__attribute__((target("ssse3"))) inline __m128i PairSums2x3(const __m128i (&src)[3], int g) {
    __m128i even = _mm_setzero_si128();
    __m128i odd = _mm_setzero_si128();
    for (int r = 0; r < 3; ++r) {
        const __m128i me = _mm_load_si128(reinterpret_cast<const __m128i*>(kShuffle2x3.even[g][r]));
        const __m128i mo = _mm_load_si128(reinterpret_cast<const __m128i*>(kShuffle2x3.odd[g][r]));
        even = _mm_or_si128(even, _mm_shuffle_epi8(src[r], me));
        odd = _mm_or_si128(odd, _mm_shuffle_epi8(src[r], mo));
    }
    return _mm_add_epi16(even, odd);
}

// Factor 2 on three channels: 8 output pixels (48 bytes of each row) per step.
__attribute__((target("ssse3"))) void ScaleDown2x3Ssse3(UINT width, UINT height, const BYTE* const* sourceRows,
                                                         BYTE* const* outputRows) {
    const __m128i two = _mm_set1_epi16(2);
    for (UINT y = 0; y < height; ++y) {
        const BYTE* r0 = sourceRows[2 * y];
        const BYTE* r1 = sourceRows[2 * y + 1];
        BYTE* out = outputRows[y];
        UINT x = 0;
        for (; x + 8 <= width; x += 8) {
            __m128i a[3];
            __m128i b[3];
            for (int r = 0; r < 3; ++r) {
                a[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 6 * x + 16 * r));
                b[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + 6 * x + 16 * r));
            }
            __m128i sums[3];
            for (int g = 0; g < 3; ++g) {
                const __m128i s = _mm_add_epi16(PairSums2x3(a, g), PairSums2x3(b, g));
                sums[g] = _mm_srli_epi16(_mm_add_epi16(s, two), 2);
            }
            BYTE* o = out + 3 * x;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(sums[0], sums[1]));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16), _mm_packus_epi16(sums[2], sums[2]));
        }
        ScaleDown2x3Scalar(x, width, r0, r1, out);
    }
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
    if (factor == 2 && channels == 1) {
        ScaleDown2x1(width, height, sourceRows, outputRows);
    } else if (factor == 2 && channels == 3) {
        if (allowSsse3 && KVWICKERNEL_SIMD::HasSSSE3()) {
            ScaleDown2x3Ssse3(width, height, sourceRows, outputRows);
        } else {
            for (UINT y = 0; y < height; ++y) {
                ScaleDown2x3Scalar(0, width, sourceRows[2 * y], sourceRows[2 * y + 1], outputRows[y]);
            }
        }
    } else if (factor == 4 && channels == 3) {
        ScaleDown4x3(width, height, sourceRows, outputRows);
    } else {
        ScaleDownGeneral(factor, channels, width, height, sourceRows, outputRows);
    }
    return S_OK;
}

}  // namespace ResizeKernel
