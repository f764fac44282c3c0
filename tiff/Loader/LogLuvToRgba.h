// LogLuvToRgba: SGILog pixels as 8-bit R, G, B, 255, byte for byte what libtiff's
// RGBA interface makes of them. libtiff turns each pixel into 8-bit RGB with an exp()
// for its luminance, three divisions for its chroma and a square root per channel.
// Here luminance and chroma come from tables built once (thread-safe, on first use of
// each kind): by the encodings' formulas, and for the 24-bit encoding's chroma bins
// read back from libtiff's own decoder (else its pages arrive as libtiff's XYZ); every
// later step is libtiff's double arithmetic
// in libtiff's order (the build contracts nothing to FMA, as libtiff's does not), so
// each intermediate value is the one libtiff computes, and the square-root gamma is
// a table of its steps.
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

// True when the 24-bit encoding's chroma bins could be read back from libtiff and
// FromLogLuv24 gives libtiff's bytes (read once, thread-safe).
bool Luv24Usable();

// count native 32-bit words of COMPRESSION_SGILOG24 pages (the codec's
// SGILOGDATAFMT_RAW: 10-bit log luminance, 14-bit chroma bin, in the low 24 bits);
// only when Luv24Usable().
void FromLogLuv24(const BYTE* words, size_t count, BYTE* rgba);

// count pixels of three native floats X, Y, Z (the codec's SGILOGDATAFMT_FLOAT, which
// COMPRESSION_SGILOG24 pages are read in: libtiff decodes their chroma bins itself).
void FromXyz(const BYTE* xyz, size_t count, BYTE* rgba);

}  // namespace LogLuvToRgba
