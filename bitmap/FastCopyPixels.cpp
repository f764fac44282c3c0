#include "bitmap/FastCopyPixels.h"

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace {

// Bytes a row must hold for pixels [0, right) at the given depth; the depth is
// already validated, so neither product can overflow 64 bits.
inline int64_t RowBytesFor(int64_t right, int bitsPerPixel) {
    if (bitsPerPixel >= 8) {
        return right * (bitsPerPixel / 8);
    }
    return (right * bitsPerPixel + 7) / 8;
}

bool IsValidCopyRequest(const BYTE* dst, const BYTE* src, const WICRect& rect, int dstX, int dstY, int srcStride,
                        int dstStride, int bitsPerPixel) {
    if (dst == nullptr || src == nullptr) {
        return false;
    }
    if (bitsPerPixel < 1) {
        return false;
    }
    if (bitsPerPixel < 8 ? (8 % bitsPerPixel) != 0 : (bitsPerPixel % 8) != 0) {
        return false;
    }
    if (rect.X < 0 || rect.Y < 0 || rect.Width < 1 || rect.Height < 1 || dstX < 0 || dstY < 0) {
        return false;
    }
    if (int64_t(srcStride) < RowBytesFor(int64_t(rect.X) + rect.Width, bitsPerPixel)) {
        return false;
    }
    if (int64_t(dstStride) < RowBytesFor(int64_t(dstX) + rect.Width, bitsPerPixel)) {
        return false;
    }
    return true;
}

inline void MergeByte(BYTE* d, BYTE value, BYTE mask) { *d = BYTE((value & mask) | (*d & ~mask)); }

inline uint64_t LoadBigEndian64(const BYTE* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

inline void StoreBigEndian64(BYTE* p, uint64_t v) {
    v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

// dst[i] = (src[i] << shift) | (src[i + 1] >> (8 - shift)) for i in [0, count);
// reads src[0 .. count], writes exactly dst[0 .. count - 1].
template <bool UseSse2>
void ShiftBytesLeft(BYTE* dst, const BYTE* src, int shift, int64_t count) {
    if (shift < 1 || shift > 7 || count < 1) {
        return;
    }
    int64_t i = 0;
    if constexpr (UseSse2) {
        if (count >= 16) {
            // Two overlapping loads give each byte and its successor, so every step
            // yields 16 finished bytes; the bytes are shifted in 16-bit lanes and the
            // bits that crossed a byte boundary are masked away.
            const __m128i left = _mm_cvtsi32_si128(shift);
            const __m128i right = _mm_cvtsi32_si128(8 - shift);
            const __m128i highMask = _mm_set1_epi8(char((0xFF << shift) & 0xFF));
            const __m128i lowMask = _mm_set1_epi8(char(0xFF >> (8 - shift)));
            for (; i + 16 <= count; i += 16) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 1));
                const __m128i hi = _mm_and_si128(_mm_sll_epi16(a, left), highMask);
                const __m128i lo = _mm_and_si128(_mm_srl_epi16(b, right), lowMask);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_or_si128(hi, lo));
            }
        }
    }
    // Eight bytes at a time as one big-endian word, the ninth byte supplying the
    // incoming bits.
    for (; i + 8 <= count; i += 8) {
        const uint64_t v = LoadBigEndian64(src + i);
        StoreBigEndian64(dst + i, (v << shift) | (uint64_t(src[i + 8]) >> (8 - shift)));
    }
    for (; i < count; ++i) {
        dst[i] = BYTE(((src[i] << shift) & 0xFF) | (src[i + 1] >> (8 - shift)));
    }
}

void CopyRowBitByBit(BYTE* dst, int64_t dstBit, const BYTE* src, int64_t srcBit, int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
        const int64_t s = srcBit + i;
        const int64_t d = dstBit + i;
        const BYTE mask = BYTE(0x80 >> (d & 7));
        if (src[s >> 3] & (0x80 >> (s & 7))) {
            dst[d >> 3] |= mask;
        } else {
            dst[d >> 3] &= BYTE(~mask);
        }
    }
}

// A run of `count` bits (count >= 16) from source bit srcBit to destination bit
// dstBit. The partly covered destination bytes at either end are merged under a
// mask from source bytes fetched only inside the run; the whole destination bytes
// between them are a memcpy (equal alignment) or a byte shift.
template <bool UseSse2>
void CopyRowShifted(BYTE* dst, int64_t dstBit, const BYTE* src, int64_t srcBit, int64_t count) {
    const int d = int(dstBit & 7);
    const int s = int(srcBit & 7);
    const int k = s - d;  // source bits lead the destination's by k (may be negative)
    const int64_t d0 = dstBit >> 3;
    const int64_t dLast = (dstBit + count - 1) >> 3;
    const int64_t s0 = srcBit >> 3;
    const int64_t sLast = (srcBit + count - 1) >> 3;
    const int e = int((dstBit + count) & 7);

    auto fetch = [&](int64_t index) -> unsigned { return (index >= s0 && index <= sLast) ? src[index] : 0u; };
    // The value of destination byte j, all eight bits, with bits outside the run
    // coming from outside-run source bytes read as zero (and masked away later).
    auto valueAt = [&](int64_t j) -> BYTE {
        const int64_t rel = j - d0;
        if (k == 0) {
            return BYTE(fetch(s0 + rel));
        }
        if (k > 0) {
            return BYTE((fetch(s0 + rel) << k) | (fetch(s0 + rel + 1) >> (8 - k)));
        }
        return BYTE((fetch(s0 + rel - 1) << (8 + k)) | (fetch(s0 + rel) >> -k));
    };

    const BYTE headMask = BYTE(0xFF >> d);
    const BYTE tailMask = e == 0 ? BYTE(0xFF) : BYTE(~(0xFF >> e));
    if (d0 == dLast) {
        MergeByte(dst + d0, valueAt(d0), BYTE(headMask & tailMask));
        return;
    }
    int64_t firstWhole = d0;
    if (d != 0) {
        MergeByte(dst + d0, valueAt(d0), headMask);
        firstWhole = d0 + 1;
    }
    int64_t lastWhole = dLast;
    if (e != 0) {
        MergeByte(dst + dLast, valueAt(dLast), tailMask);
        lastWhole = dLast - 1;
    }
    const int64_t n = lastWhole - firstWhole + 1;
    if (n <= 0) {
        return;
    }
    const BYTE* from = src + s0 + (firstWhole - d0);
    if (k == 0) {
        std::memcpy(dst + firstWhole, from, size_t(n));
    } else if (k > 0) {
        ShiftBytesLeft<UseSse2>(dst + firstWhole, from, k, n);
    } else {
        ShiftBytesLeft<UseSse2>(dst + firstWhole, from - 1, 8 + k, n);
    }
}

template <bool UseSse2>
void CopyPixels(BYTE* dst, const BYTE* src, const WICRect& rect, int dstX, int dstY, int srcStride, int dstStride,
                int bitsPerPixel) {
    if (!IsValidCopyRequest(dst, src, rect, dstX, dstY, srcStride, dstStride, bitsPerPixel)) {
        return;
    }
    const ptrdiff_t srcPitch = srcStride;
    const ptrdiff_t dstPitch = dstStride;
    const BYTE* srcRow = src + ptrdiff_t(rect.Y) * srcPitch;
    BYTE* dstRow = dst + ptrdiff_t(dstY) * dstPitch;
    const int64_t rows = rect.Height;

    if (bitsPerPixel > 8) {
        const int64_t bytesPerPixel = bitsPerPixel / 8;
        const int64_t rowBytes = int64_t(rect.Width) * bytesPerPixel;
        srcRow += int64_t(rect.X) * bytesPerPixel;
        dstRow += int64_t(dstX) * bytesPerPixel;
        if (srcPitch == rowBytes && dstPitch == rowBytes) {
            // Both buffers hold exactly the rectangle's rows back to back.
            std::memcpy(dstRow, srcRow, size_t(rowBytes * rows));
            return;
        }
        for (int64_t i = 0; i < rows; ++i) {
            std::memcpy(dstRow, srcRow, size_t(rowBytes));
            srcRow += srcPitch;
            dstRow += dstPitch;
        }
        return;
    }

    const int64_t srcBit = int64_t(rect.X) * bitsPerPixel;
    const int64_t dstBit = int64_t(dstX) * bitsPerPixel;
    const int64_t count = int64_t(rect.Width) * bitsPerPixel;
    if (count < 16) {
        for (int64_t i = 0; i < rows; ++i) {
            CopyRowBitByBit(dstRow, dstBit, srcRow, srcBit, count);
            srcRow += srcPitch;
            dstRow += dstPitch;
        }
        return;
    }
    for (int64_t i = 0; i < rows; ++i) {
        CopyRowShifted<UseSse2>(dstRow, dstBit, srcRow, srcBit, count);
        srcRow += srcPitch;
        dstRow += dstPitch;
    }
}

}  // namespace

void KvFastCopyDetail::FastCopyPixelsScalar(BYTE* dst, const BYTE* src, const WICRect& srcRect, int dstX, int dstY,
                                            int srcStride, int dstStride, int bitsPerPixel) {
    CopyPixels<false>(dst, src, srcRect, dstX, dstY, srcStride, dstStride, bitsPerPixel);
}

void FastCopyPixels(BYTE* dst, const BYTE* src, const WICRect& srcRect, int dstX, int dstY, int srcStride,
                    int dstStride, int bitsPerPixel) {
    CopyPixels<true>(dst, src, srcRect, dstX, dstY, srcStride, dstStride, bitsPerPixel);
}
