// Thumbnail: a copy of an image no larger than 160 x 160 pixels that keeps its
// proportions, made by the interpolating resize.
#pragma once

#include "platform/wic/wincodec.h"

namespace KVWICIMAGE_UTILITY {
namespace IMAGE_MISC {

// Sources within 160 x 160 keep their size (a deep copy). Larger ones are scaled so
// that the longer side is 160; the other side is rounded to nearest, halves away
// from zero, and never below 1. One reference in result, written only on success.
HRESULT GetThumbnail(IWICBitmapSource* source, IWICBitmap** result);

}  // namespace IMAGE_MISC
}  // namespace KVWICIMAGE_UTILITY
