// The device-independent bitmap records and GDI handle types, with their published
// layouts: DIBs and BMP files are read and written through them.
#pragma once

#include "platform/com/types.h"

using HBITMAP = void*;
using HPALETTE = void*;
using HICON = void*;

inline constexpr DWORD BI_RGB = 0;
inline constexpr DWORD BI_RLE8 = 1;
inline constexpr DWORD BI_RLE4 = 2;
inline constexpr DWORD BI_BITFIELDS = 3;
inline constexpr DWORD BI_JPEG = 4;
inline constexpr DWORD BI_PNG = 5;
inline constexpr DWORD BI_ALPHABITFIELDS = 6;

inline constexpr DWORD LCS_CALIBRATED_RGB = 0;
// These tags are four ASCII letters with the first one in the high byte. Stored little-endian,
// 0x73524742 therefore shows up in a file as the bytes 42 47 52 73, which read "BGRs" in a hex
// dump.
inline constexpr DWORD LCS_sRGB = 0x73524742;               // 'sRGB'
inline constexpr DWORD LCS_WINDOWS_COLOR_SPACE = 0x57696e20;  // 'Win '
inline constexpr DWORD PROFILE_LINKED = 0x4c494e4b;          // 'LINK'
inline constexpr DWORD PROFILE_EMBEDDED = 0x4d424544;        // 'MBED'

inline constexpr WORD KV_BMP_SIGNATURE = 0x4d42;  // "BM", little-endian

// Single bytes need no alignment, so an array of these advances by exactly 3 bytes per pixel, blue
// first.
struct RGBTRIPLE {
    BYTE rgbtBlue;
    BYTE rgbtGreen;
    BYTE rgbtRed;
};

struct BITMAPCOREHEADER {
    DWORD bcSize;
    WORD bcWidth;
    WORD bcHeight;
    WORD bcPlanes;
    WORD bcBitCount;
};

// The fields already fall on their natural alignment, so no packing is needed: 16 bytes up to
// biBitCount, then six 4-byte fields make 40.
struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;  // positive: rows bottom to top; negative: top to bottom
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};

struct CIEXYZ {
    LONG ciexyzX;  // 2.30 fixed point
    LONG ciexyzY;
    LONG ciexyzZ;
};

struct CIEXYZTRIPLE {
    CIEXYZ ciexyzRed;
    CIEXYZ ciexyzGreen;
    CIEXYZ ciexyzBlue;
};

// The first 40 bytes repeat BITMAPINFOHEADER field for field, so the two must stay in step. Four
// masks (16), the colour space tag (4), the endpoints (36) and the gammas (12) bring it to 108.
struct BITMAPV4HEADER {
    DWORD bV4Size;
    LONG bV4Width;
    LONG bV4Height;
    WORD bV4Planes;
    WORD bV4BitCount;
    DWORD bV4V4Compression;
    DWORD bV4SizeImage;
    LONG bV4XPelsPerMeter;
    LONG bV4YPelsPerMeter;
    DWORD bV4ClrUsed;
    DWORD bV4ClrImportant;
    DWORD bV4RedMask;
    DWORD bV4GreenMask;
    DWORD bV4BlueMask;
    DWORD bV4AlphaMask;
    DWORD bV4CSType;
    CIEXYZTRIPLE bV4Endpoints;
    DWORD bV4GammaRed;
    DWORD bV4GammaGreen;
    DWORD bV4GammaBlue;
};

struct BITMAPV5HEADER {
    DWORD bV5Size;
    LONG bV5Width;
    LONG bV5Height;
    WORD bV5Planes;
    WORD bV5BitCount;
    DWORD bV5Compression;
    DWORD bV5SizeImage;
    LONG bV5XPelsPerMeter;
    LONG bV5YPelsPerMeter;
    DWORD bV5ClrUsed;
    DWORD bV5ClrImportant;
    DWORD bV5RedMask;
    DWORD bV5GreenMask;
    DWORD bV5BlueMask;
    DWORD bV5AlphaMask;
    DWORD bV5CSType;
    CIEXYZTRIPLE bV5Endpoints;
    DWORD bV5GammaRed;
    DWORD bV5GammaGreen;
    DWORD bV5GammaBlue;
    // Everything before this point matches BITMAPV4HEADER; these last four fields add 16 bytes to
    // its 108.
    DWORD bV5Intent;
    DWORD bV5ProfileData;
    DWORD bV5ProfileSize;
    DWORD bV5Reserved;
};

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    // One element stands for a table of variable length, so sizeof covers a single colour. A
    // header with 256 entries takes 40 + 256 * 4 = 1064 bytes.
    RGBQUAD bmiColors[1];
};

// The file header sits unaligned before the DIB: packed to its published 14 bytes.
#pragma pack(push, 2)
struct BITMAPFILEHEADER {
    WORD bfType;
    // Packing puts this at offset 2. With natural alignment it would move to offset 4 and the
    // record would grow to 16 bytes.
    DWORD bfSize;
    WORD bfReserved1;
    WORD bfReserved2;
    DWORD bfOffBits;
};
#pragma pack(pop)

// A base type of the wrong width, such as a LONG of 8 bytes, stops the build here instead of
// shifting fields at run time.
static_assert(sizeof(RGBTRIPLE) == 3 && sizeof(BITMAPCOREHEADER) == 12);
static_assert(sizeof(BITMAPINFOHEADER) == 40 && sizeof(BITMAPFILEHEADER) == 14);
static_assert(sizeof(BITMAPV4HEADER) == 108 && sizeof(BITMAPV5HEADER) == 124);
static_assert(sizeof(BITMAPINFO) == 44);
