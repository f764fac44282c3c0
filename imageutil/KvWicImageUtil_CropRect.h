// Cropping: a new bitmap from a rectangle of a source, with the source's pixel
// format, resolution and palette.
#pragma once

#include "platform/wic/wincodec.h"

namespace KVWICIMAGE_UTILITY {
namespace IMAGE_CROP {

// rect is {left, top, right, bottom}, right and bottom exclusive, and must lie
// inside the source and be non-empty (else E_INVALIDARG, logged; null arguments
// give E_INVALIDARG without a log line). An indexed source whose palette cannot be
// read or set on the crop fails with that error rather than give wrong colours.
// One reference in out, written only on success.
HRESULT CropRect(IWICBitmapSource* source, const RECT* rect, IWICBitmap** out);

}  // namespace IMAGE_CROP
}  // namespace KVWICIMAGE_UTILITY
