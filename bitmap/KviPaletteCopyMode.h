// The palette mode of the rectangle copy, passed by value through the C interface:
// a 32-bit number. Its own header, so that the interface's header does not pull in
// the rectangle copy.
#pragma once

#include "platform/com/types.h"

// How an indexed destination is treated (the values have no names):
//   0  copy pixel values unchanged whenever a palette format is involved (the bit
//      depths must be equal);
//   1  like 2 where the destination's palette is only mapped into; refused with
//      E_NOTIMPL where the destination would be rebuilt;
//   2  the destination keeps its palette: pasted colours are mapped into it;
//   3  the destination gets a new palette of 2^bits colours made from the merged image.
// Not read when neither format is indexed.
enum KviPaletteCopyMode : INT {};

// Names for the C interface's callers; the engine compares values.
inline constexpr KviPaletteCopyMode KviPaletteCopyMode_Unchanged = KviPaletteCopyMode(0);
inline constexpr KviPaletteCopyMode KviPaletteCopyMode_MapOnly = KviPaletteCopyMode(1);
inline constexpr KviPaletteCopyMode KviPaletteCopyMode_KeepPalette = KviPaletteCopyMode(2);
inline constexpr KviPaletteCopyMode KviPaletteCopyMode_NewPalette = KviPaletteCopyMode(3);
