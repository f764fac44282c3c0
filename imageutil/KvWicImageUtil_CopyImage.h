// Copies of bitmap sources into engine bitmaps: the deep copy that materialises
// nearly every operation's result, and the copy into an existing bitmap of the same
// size with a format conversion and a choice of where an indexed target's palette
// comes from.
#pragma once

#include "platform/wic/wincodec.h"

namespace KVWICIMAGE_UTILITY {
namespace IMAGE_COPY {

// Where an indexed target's palette comes from in CopyImage(source, target, mode).
enum KviCopyPaletteMode : int {
    // The source's palette as it is when the formats are equal; otherwise derived.
    CopyPaletteMode_Source = 1,
    // The target's own palette is kept and the pixels are mapped into it.
    CopyPaletteMode_KeepTarget = 2,
    // An optimal palette computed from the source's pixels.
    CopyPaletteMode_Optimal = 3,
};

// A new bitmap of the source's size, format, resolution and palette with all its
// pixels; one reference in result, written only on success.
HRESULT CopyImage(IWICBitmapSource* source, IWICBitmap** result);

// Copies source into target, converting to the target's format. Sizes must match
// (else WINCODEC_ERR_SOURCERECTDOESNOTMATCHDIMENSIONS, target untouched). Any mode
// other than 1, 2 and 3 derives the palette from the source, also for equal formats.
HRESULT CopyImage(IWICBitmapSource* source, IWICBitmap* target, int paletteMode);

// Raw transfer between equal sizes and formats (not checked), strip by strip for
// images in block storage.
HRESULT CopyImage_Internal(IWICBitmapSource* source, IWICBitmap* target);

}  // namespace IMAGE_COPY
}  // namespace KVWICIMAGE_UTILITY
