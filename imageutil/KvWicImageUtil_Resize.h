// Resize: a new bitmap of a requested size from any bitmap source, by one of three
// engines. With interpolation: the integer reduction when both axes shrink by the
// same whole factor, else the streaming area resize within its limits, else
// OpenCV's area resize. Without interpolation: OpenCV's nearest neighbour, always.
// Every result holds one reference, owned by the caller, written only on success.
#pragma once

#include "kernel/KviOptions.h"
#include "platform/wic/wincodec.h"

namespace KVWICIMAGE_UTILITY {
namespace IMAGE_RESIZE {

// A null options pointer means no interpolation. Equal sizes give a deep copy in the
// source's format (with a performance warning in the log). The integer and
// streaming paths give the result in the source's nearest byte-channel format; the
// OpenCV path converts back as described at OpenCVResize.
HRESULT Resize(IWICBitmapSource* source, UINT newWidth, UINT newHeight, const KviResizeOption* options,
               IWICBitmap** result);

// OpenCV's resize (INTER_AREA with interpolation, else INTER_NEAREST) in the
// nearest byte-channel format. Without interpolation the result is converted back
// to the source's format (an indexed source keeps its palette, with error
// diffusion); with interpolation only a narrowed source (16bppGray, 48bppRGB...)
// is converted back.
HRESULT OpenCVResize(IWICBitmapSource* source, UINT newWidth, UINT newHeight, const KviResizeOption* options,
                     IWICBitmap** result);

// A lazy source reduced by factor (>= 2): stages of factor 2 while the factor is
// even, then one stage of the odd rest.
HRESULT IntegerReduceAsBitmapSource(IWICBitmapSource* source, UINT factor, IWICBitmapSource** result);
// The same, materialised.
HRESULT IntegerReduceAsBitmap(IWICBitmapSource* source, UINT factor, IWICBitmap** result);

// The streaming area resize; a source not in a byte-channel format needs
// interpolation (else E_INVALIDARG).
HRESULT StreamingResize(IWICBitmapSource* source, UINT newWidth, UINT newHeight, const KviResizeOption* options,
                        IWICBitmap** result);

// f when both axes shrink by the same whole factor f to at least 2 pixels, else 0.
UINT GetIntegerReduceFactor(UINT sourceWidth, UINT sourceHeight, UINT newWidth, UINT newHeight);

// S_OK when all four sizes are below 65000 and no axis changes by more than 240
// times; else E_INVALIDARG.
HRESULT CheckStreamingLimits(UINT sourceWidth, UINT sourceHeight, UINT newWidth, UINT newHeight);

// For tests: the engine the calling thread's last Resize chose.
enum class KviResizeEngine : int {
    None = 0,
    SameSizeCopy = 1,
    OpenCV = 2,
    IntegerReduce = 3,
    Streaming = 4,
};
KviResizeEngine KvTestHook_GetLastResizeEngine();

}  // namespace IMAGE_RESIZE
}  // namespace KVWICIMAGE_UTILITY
