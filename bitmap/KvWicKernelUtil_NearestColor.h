// The pixel value that an opaque colour has in a format of at most 8 bits.
#pragma once

#include "bitmap/KviImageInfo.h"

namespace KVWICKERNEL_UTILITY {

// The format is the palette record's pixelFormat. Indexed formats with colours: the
// nearest entry (squared distance in red, green, blue and 255 - alpha, so opaque
// entries are nearer; the lowest index wins a tie). Otherwise the gray level
// (77 R + 150 G + 29 B) >> 8, without rounding, scaled to BlackWhite, 4bppGray or
// 8bppGray (an indexed format without colours counts as its gray equivalent).
// 2-bit formats, 8bppAlpha and everything else: E_NOTIMPL. *index is 0 on failure.
HRESULT GetNearestColor(const KviPaletteInfo* palette, BYTE red, BYTE green, BYTE blue, BYTE* index);

}  // namespace KVWICKERNEL_UTILITY
