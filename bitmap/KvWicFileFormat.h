// The file-format code: a signed 32-bit number naming a container and, for TIFF, its
// compression. The same number is used in image and file records, as a save target
// and by the managed layer's maps.
#pragma once

#include <cstdint>

using KvWicFileFormat = int32_t;

inline constexpr KvWicFileFormat KvWicFileFormat_Unknown = 0;
inline constexpr KvWicFileFormat KvWicFileFormat_BMP = 1;
inline constexpr KvWicFileFormat KvWicFileFormat_DIB = 2;
inline constexpr KvWicFileFormat KvWicFileFormat_GIF = 3;
inline constexpr KvWicFileFormat KvWicFileFormat_ICO = 4;
inline constexpr KvWicFileFormat KvWicFileFormat_PCX = 5;
inline constexpr KvWicFileFormat KvWicFileFormat_TIFF = 10;  // uncompressed
inline constexpr KvWicFileFormat KvWicFileFormat_TIFF_LZW = 11;
inline constexpr KvWicFileFormat KvWicFileFormat_TIFF_CCITT3 = 12;
inline constexpr KvWicFileFormat KvWicFileFormat_TIFF_CCITT4 = 13;
inline constexpr KvWicFileFormat KvWicFileFormat_TIFF_OJPEG = 14;
inline constexpr KvWicFileFormat KvWicFileFormat_TIFF_JPEG = 15;
inline constexpr KvWicFileFormat KvWicFileFormat_TIFF_PackBits = 16;
inline constexpr KvWicFileFormat KvWicFileFormat_TIFF_Deflate = 17;
inline constexpr KvWicFileFormat KvWicFileFormat_PNG = 20;
inline constexpr KvWicFileFormat KvWicFileFormat_JPEG = 30;
inline constexpr KvWicFileFormat KvWicFileFormat_JPEG2000 = 31;  // the managed layer's maps only
inline constexpr KvWicFileFormat KvWicFileFormat_JPEGXR = 32;
inline constexpr KvWicFileFormat KvWicFileFormat_TIFF_Multi = 256;  // counted as TIFF; never produced
inline constexpr KvWicFileFormat KvWicFileFormat_TIFF_Other = 511;  // TIFF of another compression
// Image records only.
inline constexpr KvWicFileFormat KvWicFileFormat_InMemory = -1;
inline constexpr KvWicFileFormat KvWicFileFormat_DibBacked = -2;
