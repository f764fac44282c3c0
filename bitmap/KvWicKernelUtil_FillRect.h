// Rectangle fill: one colour painted into a rectangle of a bitmap, in place, in any
// pixel format. The colour word is 0xAABBGGRR (red in the low byte); alpha is used
// only by formats with alpha and as the 4th byte of 32bppBGR.
//
// The fast way computes the colour's one pixel value in the bitmap's format and
// stores it into every pixel of a write lock. The precise way converts a source of
// the colour into the bitmap's format (dithering where the format needs it) and
// copies the result into a write lock; CMYK bitmaps, and every format the fast way
// has no pixel value for, go that way.
#pragma once

#include "bitmap/KvWicKernelUtil_NearestColor.h"
#include "bitmap/KviImageInfo.h"
#include "platform/com/types.h"
#include "platform/wic/wincodec.h"

namespace KVWICKERNEL_UTILITY {

// rect is {left, top, right, bottom}, right and bottom exclusive, null for the whole
// image; it is put in order and clipped to the image. A rectangle that clips to
// nothing along one edge (zero width or height) changes nothing and gives S_OK; one
// lying wholly outside the image the other way (negative clipped size) E_INVALIDARG.
HRESULT FillRect(IWICBitmap* bitmap, const RECT* rect, UINT colour);

// The two ways. info is the bitmap's image-information record, rect the clipped
// rectangle. Both: an empty rectangle gives S_OK, a negative size E_INVALIDARG,
// before anything is made or locked. The fast way gives
// WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT for a format it has no pixel value for.
HRESULT FillRect_Fast(const KviImageInfo* info, IWICBitmap* bitmap, const WICRect* rect, UINT colour);
HRESULT FillRect_Precise(const KviImageInfo* info, IWICBitmap* bitmap, const WICRect* rect, UINT colour);

}  // namespace KVWICKERNEL_UTILITY
