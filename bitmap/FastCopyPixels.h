// The engine's one inner pixel copy: a rectangle of packed pixels from one buffer
// into another, at any pixel position in either, for 1, 2, 4 bits per pixel or any
// multiple of 8. Rows begin at byte boundaries; within a byte the first pixel is in
// the most significant bits.
//
// A request that fails its checks copies nothing and reports nothing:
//   - a null buffer;
//   - bitsPerPixel not 1, 2, 4 or a positive multiple of 8;
//   - a negative X, Y, dstX or dstY, a Width or Height below 1;
//   - a stride (of either buffer) shorter than its rectangle's right edge needs:
//     ((x + Width) * bitsPerPixel + 7) / 8 bytes (so bottom-up strides are refused).
// The checks and all address arithmetic are done in 64 bits, so no combination of
// 32-bit arguments can wrap. Row counts and overlap are not checked: the caller
// guarantees both buffers hold every row the rectangle touches and do not overlap.
// Destination bits outside the rectangle are never changed; source bytes outside
// the rectangle's bits are never read.
#pragma once

#include "platform/com/exports.h"
#include "platform/com/types.h"
#include "platform/wic/wincodec.h"

KV_INTERNAL_API void FastCopyPixels(BYTE* dst, const BYTE* src, const WICRect& srcRect, int dstX, int dstY,
                                    int srcStride, int dstStride, int bitsPerPixel);

namespace KvFastCopyDetail {
// The same copy without vector kernels (64-bit scalar shifts only); the results are
// identical. Exposed so that tests and benchmarks can compare the two paths.
void FastCopyPixelsScalar(BYTE* dst, const BYTE* src, const WICRect& srcRect, int dstX, int dstY, int srcStride,
                          int dstStride, int bitsPerPixel);
}  // namespace KvFastCopyDetail
