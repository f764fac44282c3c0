// Red/blue swap of 24-bit pixels (RGB to BGR and back) with SSE2 masks and shifts or
// the SSSE3 byte shuffle, chosen at run time.
//
// Each vector step loads 16 bytes at offset 15 j (no alignment needed), converts
// five pixels and stores the 16 bytes back, the sixteenth unchanged; the
// (n - 1) / 15 steps keep every load and store inside the n bytes, and the rest is
// swapped pixel by pixel. The last n mod 3 bytes are not pixels and are left alone,
// with one exception in the copying form: when the last vector step's sixteenth byte
// is the first of them (n = 16, 17, 31, 32, 46, 47, ...), that byte is copied unchanged.
#pragma once

#include "kernel/MakeAligned.h"
#include "platform/com/types.h"

namespace KVWICKERNEL_SIMD {

class ByteOrderSwap3_SSE2_Helper {
public:
    ByteOrderSwap3_SSE2_Helper();
    void SwapInPlace(UINT byteCount, BYTE* data) const;
    void SwapCopy(UINT byteCount, const BYTE* src, BYTE* dst) const;

private:
    alignas(16) BYTE m_maskA[16];  // first byte of each of five pixels
    alignas(16) BYTE m_maskB[16];  // middle bytes, and byte 15 kept as it is
    alignas(16) BYTE m_maskC[16];  // third byte of each of five pixels
};

// Call only when HasSSSE3() is true.
class ByteOrderSwap3_SSSE3_Helper {
public:
    ByteOrderSwap3_SSSE3_Helper();
    void SwapInPlace(UINT byteCount, BYTE* data) const;
    void SwapCopy(UINT byteCount, const BYTE* src, BYTE* dst) const;

private:
    alignas(16) BYTE m_shuffle[16];
};

class ByteOrderSwap3 {
public:
    // Throws MakeAligned<Helper, 16>::BadAllocException (a std::bad_alloc) when a
    // helper cannot be allocated.
    ByteOrderSwap3();

    // In place when src == dst, else copying.
    void Swap(UINT byteCount, const BYTE* src, BYTE* dst) const;

    bool UseSSSE3() const { return m_useSSSE3; }
    const ByteOrderSwap3_SSE2_Helper& Sse2Helper() const { return *m_sse2; }
    const ByteOrderSwap3_SSSE3_Helper& Ssse3Helper() const { return *m_ssse3; }

private:
    KVWICKERNEL_UTILITY::AlignedPtr<ByteOrderSwap3_SSE2_Helper> m_sse2;
    KVWICKERNEL_UTILITY::AlignedPtr<ByteOrderSwap3_SSSE3_Helper> m_ssse3;
    bool m_useSSSE3 = false;
};

}  // namespace KVWICKERNEL_SIMD
