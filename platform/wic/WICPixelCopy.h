// The source contract shared by this layer's bitmap sources, and the bit-exact row
// copies behind it.
//
// CopyPixels(rect or null for all, stride, size, buffer): rows top first, pixels packed
// most significant bit first, the rectangle's first pixel at bit 0 of the buffer; the
// bits and bytes after a row's last pixel are left as they were. A null buffer or a
// rectangle that is not inside the image gives E_INVALIDARG; a stride shorter than a
// row or a buffer shorter than (rows - 1) x stride + row bytes gives
// WINCODEC_ERR_INSUFFICIENTBUFFER. A rectangle of zero width or height copies nothing.
// All sizes are computed in 64 bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/wic/wincodec.h"

namespace kvwic {

// Checks a CopyPixels call against an image of width x height and bitsPerPixel; on
// success *out is the rectangle (the whole image for a null rect).
HRESULT ValidateCopy(const WICRect* rect, UINT width, UINT height, UINT bitsPerPixel, UINT stride,
                     UINT bufferSize, const BYTE* buffer, WICRect* out);

// Whether rect lies inside width x height (zero sizes allowed, negatives not).
bool RectInside(const WICRect& rect, UINT width, UINT height);

// Bytes of a row of `width` pixels (64-bit, never overflows for 32-bit inputs).
inline uint64_t RowBytes64(UINT bitsPerPixel, UINT width) { return (uint64_t(bitsPerPixel) * width + 7) / 8; }

// Copies nbits bits from bit srcBit of src to bit dstBit of dst (bit 0 = most
// significant bit of byte 0); dst bits outside the range keep their values.
void CopyBits(const BYTE* src, uint64_t srcBit, BYTE* dst, uint64_t dstBit, uint64_t nbits);

// Reverses the order of `count` pixels of `bitsPerPixel` (1, 2, 4 or a multiple of 8)
// from src (starting at bit 0) into dst (starting at bit 0). Whole bytes of dst up to
// the row's last byte are written; src and dst must not overlap.
void ReversePixels(const BYTE* src, BYTE* dst, UINT count, UINT bitsPerPixel);

}  // namespace kvwic
