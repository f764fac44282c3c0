/*
 * Flips bits by XOR with all ones, in place or into a second buffer. Both functions carry one
 * index through 64-byte steps, 16-byte steps and single bytes; 100 bytes take one, two and four of
 * these.
 */
#include "kernel/ComplementBytes.h"

#include <emmintrin.h>

namespace KVWICKERNEL_SIMD {

void ComplementBytes(BYTE* p, size_t n) {
    const __m128i ones = _mm_set1_epi32(-1);
    size_t i = 0;
    // Written as a sum because n - 64 would wrap for n below 64. Unaligned loads and stores let p
    // start anywhere.
    for (; i + 64 <= n; i += 64) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 32));
        __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 48));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), _mm_xor_si128(a, ones));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i + 16), _mm_xor_si128(b, ones));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i + 32), _mm_xor_si128(c, ones));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i + 48), _mm_xor_si128(d, ones));
    }
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), _mm_xor_si128(a, ones));
    }
    for (; i < n; ++i) {
        // The operand is promoted to int, so ~0x0F is 0xFFFFFFF0 and the cast keeps 0xF0.
        p[i] = static_cast<BYTE>(~p[i]);
    }
}

void ComplementCopy(BYTE* dst, const BYTE* src, size_t n) {
    const __m128i ones = _mm_set1_epi32(-1);
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        for (size_t k = 0; k < 64; k += 16) {
            // Each 16 bytes are read before being written, so dst may equal src, but must not
            // start a few bytes after it.
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + k));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + k), _mm_xor_si128(a, ones));
        }
    }
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_xor_si128(a, ones));
    }
    for (; i < n; ++i) {
        dst[i] = static_cast<BYTE>(~src[i]);
    }
}

}  // namespace KVWICKERNEL_SIMD
