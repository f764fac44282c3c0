// Colour changes: each makes a new, fully materialised bitmap of the source in
// another colour depth through the engine's format converters. Results hold one
// reference, owned by the caller, and are written only on success.
#pragma once

#include "platform/wic/wincodec.h"

namespace KVWICIMAGE_UTILITY {
namespace COLOR_CHANGE {

// 8 gives 8bppGray (error diffusion); 4 and 24 E_NOTIMPL; others E_INVALIDARG.
HRESULT ChangeToGray(IWICBitmapSource* source, UINT bitsPerPixel, IWICBitmap** result);
HRESULT ChangeToGray_8(IWICBitmapSource* source, IWICBitmap** result);

// 24 and 32 as ChangeBitDepth; 16 E_NOTIMPL; others E_INVALIDARG.
HRESULT ChangeToColor(IWICBitmapSource* source, UINT bitsPerPixel, IWICBitmap** result);

// 24: a copy of a 24-bit source in its own format, else 24bppBGR. 32: 32bppPBGRA.
HRESULT ChangeBitDepth(IWICBitmapSource* source, UINT bitsPerPixel, IWICBitmap** result);

// Black and white (a black-then-white source as it is, any other with error
// diffusion) stored as BlackWhite (1), 8bppGray (8) or 24bppBGR (24).
HRESULT ChangeToBlackWhite(IWICBitmapSource* source, UINT bitsPerPixel, IWICBitmap** result);

// An indexed image of 1, 4 or 8 bits with a palette of at most colorCount colours
// built from the image (0 or more than the depth allows means 2^bitsPerPixel); gray
// sources get a gray palette, and black and white when two colours are asked for.
// An image of fewer colours than asked for keeps a palette of just its colours.
HRESULT ChangeToOptimizedPalette(IWICBitmapSource* source, UINT bitsPerPixel, UINT colorCount,
                                 IWICBitmap** result);

}  // namespace COLOR_CHANGE
}  // namespace KVWICIMAGE_UTILITY
