// Conversion of any bitmap source into a packed DIB: a 40-byte BITMAPINFOHEADER, a
// colour table (or bit-field masks), then the rows bottom-up, each padded to 4 bytes.
//
// What is written:
//   - biBitCount = the source's bits per pixel; rows hold the source's own bytes,
//     except 24bppRGB, 32bppRGBA and 32bppPRGBA, whose red and blue are exchanged
//     so that colour pixels are stored blue first.
//   - Up to 8 bits: 2^bits table entries. An indexed source's palette (its alpha
//     in the fourth byte), the entries after it zero, biClrUsed = 2^bits (so every
//     reader finds the rows after the full table) and biClrImportant = the
//     palette's own count. A gray or alpha format's implied gray palette with
//     fourth bytes 0, biClrUsed 0.
//   - 16bppBGR565: BI_BITFIELDS with its masks as three entries, biClrUsed 3, as
//     the engine's BMP and DIB writer does. Every other format: BI_RGB, no table.
//   - Pixels per metre = floor(dpi x 39.37 + 0.5).
// Total size = 40 + 4 x entries + rowBytes x height, below 4 GiB; a larger image,
// a side above INT_MAX, or a bit depth that is not 1, 2, 4 or a multiple of 8, is
// refused before anything is allocated or written.
#pragma once

#include "platform/com/types.h"
#include "platform/wic/wincodec.h"

namespace KVWICIMAGE_UTILITY {
namespace DIB_CONVERT {

// Writes the DIB into buffer. E_INVALIDARG for a null source or buffer or a size of
// 0; WINCODEC_ERR_INSUFFICIENTBUFFER, with nothing written, when bufferSize is
// below the total size. *written (optional) = the total size once it fits. A
// failing first row returns its own error, a later one E_UNEXPECTED (the rows
// before it stay written).
HRESULT CopyToDIB(IWICBitmapSource* source, BYTE* buffer, UINT bufferSize, UINT* written);

// A movable, zero-initialised global-memory block of exactly the DIB's size,
// unlocked; the caller owns it and frees it with GlobalFree. *result is written
// only on success (null otherwise).
HRESULT CreateHDIBFromImage(IWICBitmapSource* source, HGLOBAL* result);

}  // namespace DIB_CONVERT
}  // namespace KVWICIMAGE_UTILITY
