// Turning images: quarter turns and mirrorings that keep the pixel format and
// palette, and rotation by any angle through the OpenCV bridge. Results hold one
// reference, owned by the caller, and are written only on success.
#pragma once

#include "imageutil/KvWicOpenCVBridge_Utility.h"
#include "kernel/KviOptions.h"
#include "platform/wic/wincodec.h"

namespace KVWICIMAGE_UTILITY {
namespace IMAGE_ROTATE {

// Any combination of a quarter turn with FlipHorizontal and FlipVertical.
HRESULT FlipRotate(IWICBitmapSource* source, WICBitmapTransformOptions options, IWICBitmap** result);

// Turns the source clockwise by angle degrees. Angles within 0.001 degree of a
// multiple of 90 become exact quarter turns (format and palette kept); any other
// angle gives the source's nearest byte-channel format (8bppGray, 24bppBGR or
// 32bppBGRA for sources not already in one). A null option: nearest neighbour, the
// source size and black corners. Non-finite angles give E_INVALIDARG.
HRESULT Rotate(IWICBitmapSource* source, double angle, const KviRotateOption* option, IWICBitmap** result);

// The general path with prepared parameters; sizes below 1 become 1. The result
// stays in the working format.
HRESULT Rotate_Internal(IWICBitmapSource* source, IWICBitmap** result, RotateParams params);

}  // namespace IMAGE_ROTATE
}  // namespace KVWICIMAGE_UTILITY
