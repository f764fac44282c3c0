// LogLuvToRgba: SGILog pixels as 8-bit R, G, B, 255, byte for byte what libtiff's
// RGBA interface makes of them. libtiff turns each pixel into 8-bit RGB with an exp()
// for its luminance, a search for its chroma bin and three divisions before the XYZ
// to RGB matrix and the square-root gamma. Here luminance and chroma come from tables
// built once (thread-safe, on first use of each kind), computed with libtiff's
// formulas; every later step is libtiff's double arithmetic in libtiff's order (the
// build contracts nothing to FMA, as libtiff's does not), so each intermediate value
// is the one libtiff computes.
#pragma once

#include <cstddef>

#include "platform/com/types.h"

namespace LogLuvToRgba {

// count 16-bit LogL values (native int16, the codec's SGILOGDATAFMT_16BIT) as
// Y, Y, Y, 255 each.
void FromLogL(const BYTE* values, size_t count, BYTE* rgba);

// count native 32-bit words of COMPRESSION_SGILOG colour pages (the codec's
// SGILOGDATAFMT_RAW: sign, 15-bit log luminance, 8-bit u, 8-bit v).
void FromLogLuv32(const BYTE* words, size_t count, BYTE* rgba);

// count native 32-bit words of COMPRESSION_SGILOG24 pages (the codec's
// SGILOGDATAFMT_RAW: 10-bit log luminance, 14-bit chroma bin, in the low 24 bits).
void FromLogLuv24(const BYTE* words, size_t count, BYTE* rgba);

}  // namespace LogLuvToRgba
