/*
 * Reverses the byte order of 3-byte pixels, five at a time with 16-byte vectors and then one at a
 * time. VectorSteps fixes how many vector steps fit, SwapSse2 or SwapSsse3 runs them from low to
 * high addresses, and SwapTail finishes from byte 15 * steps. The helper classes hold the aligned
 * constants for the two variants, and ByteOrderSwap3 picks one by the CPU check made in its
 * constructor.
 */
#include "kernel/ByteOrderSwap3.h"

#include <emmintrin.h>
#include <tmmintrin.h>

#include <cstring>

#include "kernel/CpuFeatures.h"

namespace KVWICKERNEL_SIMD {

namespace {

// Bytes after the vector steps: whole pixels one by one (temporaries make the same
// code serve in place), the incomplete last pixel untouched.
inline void SwapTail(UINT byteCount, UINT done, const BYTE* src, BYTE* dst) {
    // For 20 bytes one vector step covers 15, so (20 - 15) / 3 = 1 pixel is swapped at bytes 15 to
    // 17, and bytes 18 and 19 are left.
    const UINT pixels = (byteCount - done) / 3;
    for (UINT p = 0, i = done; p < pixels; ++p, i += 3) {
        const BYTE first = src[i];
        const BYTE middle = src[i + 1];
        const BYTE last = src[i + 2];
        dst[i] = last;
        dst[i + 1] = middle;
        dst[i + 2] = first;
    }
}

// With s steps the last load ends at byte 15 * s, which must be at most n - 1. So 31 bytes allow
// two steps, while 30 allow one, as a second would touch byte 30. The guard also keeps 0 - 1 from
// wrapping to a huge step count.
inline UINT VectorSteps(UINT byteCount) { return byteCount >= 16 ? (byteCount - 1) / 15 : 0; }

inline void SwapSse2(UINT byteCount, const BYTE* src, BYTE* dst, const BYTE* a, const BYTE* b, const BYTE* c) {
    const UINT steps = VectorSteps(byteCount);
    const __m128i maskA = _mm_load_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i maskB = _mm_load_si128(reinterpret_cast<const __m128i*>(b));
    const __m128i maskC = _mm_load_si128(reinterpret_cast<const __m128i*>(c));
    // The next block is loaded before this one is stored: in place, its first byte is
    // this block's sixteenth, which the store leaves as it is, so the result is the
    // same, and the load does not wait on the overlapping store.
    __m128i in = steps != 0 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(src)) : _mm_setzero_si128();
    for (UINT j = 0; j < steps; ++j) {
        const __m128i next =
            j + 1 < steps ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 15 * (j + 1))) : in;
        // The shift by 2 towards higher addresses moves first bytes to third place, the opposite
        // shift moves third bytes to first, and middle bytes stay: 10 20 30 becomes 30 20 10. The
        // sixteenth byte goes out unswapped, and the following step or the tail overwrites it if
        // it starts a pixel.
        const __m128i out = _mm_or_si128(_mm_or_si128(_mm_slli_si128(_mm_and_si128(in, maskA), 2),
                                                      _mm_and_si128(in, maskB)),
                                         _mm_srli_si128(_mm_and_si128(in, maskC), 2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 15 * j), out);
        in = next;
    }
    SwapTail(byteCount, 15 * steps, src, dst);
}

// The target attribute enables SSSE3 for this function alone, so the rest of the file can still
// run on a CPU without it.
__attribute__((target("ssse3"))) void SwapSsse3(UINT byteCount, const BYTE* src, BYTE* dst, const BYTE* table) {
    const UINT steps = VectorSteps(byteCount);
    const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(table));
    __m128i in = steps != 0 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(src)) : _mm_setzero_si128();
    for (UINT j = 0; j < steps; ++j) {
        const __m128i next =
            j + 1 < steps ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 15 * (j + 1))) : in;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 15 * j), _mm_shuffle_epi8(in, shuffle));
        in = next;
    }
    SwapTail(byteCount, 15 * steps, src, dst);
}

}  // namespace

ByteOrderSwap3_SSE2_Helper::ByteOrderSwap3_SSE2_Helper() {
    std::memset(m_maskA, 0, sizeof m_maskA);
    std::memset(m_maskB, 0, sizeof m_maskB);
    std::memset(m_maskC, 0, sizeof m_maskC);
    for (int pixel = 0; pixel < 5; ++pixel) {
        m_maskA[3 * pixel] = 0xFF;
        m_maskB[3 * pixel + 1] = 0xFF;
        m_maskC[3 * pixel + 2] = 0xFF;
    }
    // Without this, byte 15 would be stored as zero, and a 16-byte swap in place would lose its
    // last byte.
    m_maskB[15] = 0xFF;
}

void ByteOrderSwap3_SSE2_Helper::SwapInPlace(UINT byteCount, BYTE* data) const {
    SwapSse2(byteCount, data, data, m_maskA, m_maskB, m_maskC);
}

void ByteOrderSwap3_SSE2_Helper::SwapCopy(UINT byteCount, const BYTE* src, BYTE* dst) const {
    SwapSse2(byteCount, src, dst, m_maskA, m_maskB, m_maskC);
}

ByteOrderSwap3_SSSE3_Helper::ByteOrderSwap3_SSSE3_Helper() {
    static constexpr BYTE kTable[16] = {2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15};
    std::memcpy(m_shuffle, kTable, sizeof m_shuffle);
}

void ByteOrderSwap3_SSSE3_Helper::SwapInPlace(UINT byteCount, BYTE* data) const {
    SwapSsse3(byteCount, data, data, m_shuffle);
}

void ByteOrderSwap3_SSSE3_Helper::SwapCopy(UINT byteCount, const BYTE* src, BYTE* dst) const {
    SwapSsse3(byteCount, src, dst, m_shuffle);
}

// Both helpers are created whichever is used, since the accessors dereference either. They need
// 16-byte alignment because _mm_load_si128 faults on unaligned addresses.
ByteOrderSwap3::ByteOrderSwap3()
    : m_sse2(KVWICKERNEL_UTILITY::MakeAligned<ByteOrderSwap3_SSE2_Helper, 16>::Create()),
      m_ssse3(KVWICKERNEL_UTILITY::MakeAligned<ByteOrderSwap3_SSSE3_Helper, 16>::Create()),
      m_useSSSE3(HasSSSE3()) {}

// Buffers must be identical or disjoint: with dst slightly past src, a store would change input
// not yet read.
void ByteOrderSwap3::Swap(UINT byteCount, const BYTE* src, BYTE* dst) const {
    if (m_useSSSE3) {
        src == dst ? m_ssse3->SwapInPlace(byteCount, dst) : m_ssse3->SwapCopy(byteCount, src, dst);
    } else {
        src == dst ? m_sse2->SwapInPlace(byteCount, dst) : m_sse2->SwapCopy(byteCount, src, dst);
    }
}

}  // namespace KVWICKERNEL_SIMD
