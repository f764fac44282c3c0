// The negative of an image: indexed images through their palette (indices kept, the
// colours' low 24 bits flipped, alpha kept); BlackWhite, 2, 4 and 8bppGray, 24bppBGR,
// 24bppRGB and 32bppBGR bit by bit; any other format (copying form only) after a
// conversion to 24bppBGR.
#pragma once

#include "platform/wic/wincodec.h"

namespace KVWICIMAGE_UTILITY {
namespace IMAGE_MISC {

// A new inverted bitmap, one reference in result, written only on success.
HRESULT InvertPixelValues(IWICBitmapSource* source, IWICBitmap** result);

// Inverts in place; formats outside the indexed and bit-invertible ones give
// WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT and leave the bitmap untouched.
HRESULT InvertPixelValues(IWICBitmap* bitmap);

// A new palette with the complementary colours (XOR 0x00FFFFFF).
HRESULT InvertPalette_Internal(IWICPalette* palette, IWICPalette** inverted);

}  // namespace IMAGE_MISC
}  // namespace KVWICIMAGE_UTILITY
