// Brightness and contrast, threshold and border: each makes a new bitmap from a
// source and leaves the source unchanged. Results hold one reference, owned by the
// caller, and are written only on success; a null source or result gives
// E_INVALIDARG without a log line.
#pragma once

#include "platform/wic/wincodec.h"

namespace KVWICIMAGE_UTILITY {
namespace IMAGE_MISC {

// A gamma (brightness) and S-curve (contrast) adjustment, both clamped to [-3, 3].
// The result is 8bppGray for a gray source (a fixed gray format, or an indexed one
// with an all-gray palette) and 24bppBGR for every other, alpha dropped.
HRESULT AdjustBrightnessContrast(IWICBitmapSource* source, double brightness, double contrast, IWICBitmap** out);

// BlackWhite: a pixel is white when its gray value (0..255) is >= threshold, so 0
// or less gives all white and 256 or more all black. A BlackWhite source is copied
// as it is, whatever the threshold.
HRESULT Threshold(IWICBitmapSource* source, int threshold, IWICBitmap** out);

// Adds margins of colour (0x00BBGGRR, red in the low byte) around the image;
// a negative margin removes that many columns or rows instead. Same format,
// resolution and palette. An empty result gives E_INVALIDARG (not logged); a side of
// 2^24 pixels or more WINCODEC_ERR_IMAGESIZEOUTOFRANGE (logged).
HRESULT ImageBorder(IWICBitmapSource* source, int left, int top, int right, int bottom, UINT colour,
                    IWICBitmap** out);

}  // namespace IMAGE_MISC
}  // namespace KVWICIMAGE_UTILITY
