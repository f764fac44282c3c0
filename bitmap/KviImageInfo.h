// The image-information and palette records. They cross to the managed layer as raw
// memory, so sizes, field order, widths and padding are a binary format (checked
// below). Each begins with its size, set by whoever allocates it and never checked.
#pragma once

#include <cstddef>
#include <cstring>

#include "bitmap/KvWicFileFormat.h"
#include "platform/com/guid.h"
#include "platform/com/types.h"
#include "platform/wic/wincodec.h"

struct KviImageInfo {
    UINT cbSize;
    KvWicFileFormat fileFormat;  // -1 an in-memory bitmap, -2 a DIB-backed one
    UINT width;
    UINT height;
    UINT bitsPerPixel;
    GUID pixelFormat;
    BYTE reserved[4];  // zero; aligns the doubles
    double dpiX;
    double dpiY;

    KviImageInfo() {
        std::memset(static_cast<void*>(this), 0, sizeof(*this));
        cbSize = sizeof(KviImageInfo);
    }
};

struct KviPaletteInfo {
    UINT cbSize;
    WICColor colors[256];  // 0xAARRGGBB; entries from count on are unused
    UINT count;            // 0 to 256
    GUID pixelFormat;      // of the image the palette belongs to
    INT paletteType;       // a WICBitmapPaletteType value
    BYTE isBlackWhite;          // two entries, black then white
    BYTE isInvertedBlackWhite;  // two entries, white then black
    BYTE isGrayRamp;            // 4, 16 or 256 grays rising in equal steps
    BYTE hasAlpha;              // the entries' alpha values are not all equal
    BYTE isOtherGray;           // all gray, none of the patterns
    BYTE isInvertedGrayRamp;    // 4, 16 or 256 grays falling in equal steps
    BYTE reserved[2];

    KviPaletteInfo() {
        std::memset(static_cast<void*>(this), 0, sizeof(*this));
        cbSize = sizeof(KviPaletteInfo);
    }

    // Everything but the size field.
    void Clear() {
        const UINT size = cbSize;
        std::memset(static_cast<void*>(this), 0, offsetof(KviPaletteInfo, reserved));
        cbSize = size;
    }

    bool IsGrayPalette() const {
        return isBlackWhite || isInvertedBlackWhite || isGrayRamp || isInvertedGrayRamp || isOtherGray;
    }
};

static_assert(sizeof(KviImageInfo) == 56);
static_assert(offsetof(KviImageInfo, cbSize) == 0);
static_assert(offsetof(KviImageInfo, fileFormat) == 4);
static_assert(offsetof(KviImageInfo, width) == 8);
static_assert(offsetof(KviImageInfo, height) == 12);
static_assert(offsetof(KviImageInfo, bitsPerPixel) == 16);
static_assert(offsetof(KviImageInfo, pixelFormat) == 20);
static_assert(offsetof(KviImageInfo, reserved) == 36);
static_assert(offsetof(KviImageInfo, dpiX) == 40);
static_assert(offsetof(KviImageInfo, dpiY) == 48);

static_assert(sizeof(WICColor) == 4);
static_assert(sizeof(KviPaletteInfo) == 1060);
static_assert(offsetof(KviPaletteInfo, colors) == 4);
static_assert(offsetof(KviPaletteInfo, count) == 1028);
static_assert(offsetof(KviPaletteInfo, pixelFormat) == 1032);
static_assert(offsetof(KviPaletteInfo, paletteType) == 1048);
static_assert(offsetof(KviPaletteInfo, isBlackWhite) == 1052);
static_assert(offsetof(KviPaletteInfo, isInvertedBlackWhite) == 1053);
static_assert(offsetof(KviPaletteInfo, isGrayRamp) == 1054);
static_assert(offsetof(KviPaletteInfo, hasAlpha) == 1055);
static_assert(offsetof(KviPaletteInfo, isOtherGray) == 1056);
static_assert(offsetof(KviPaletteInfo, isInvertedGrayRamp) == 1057);
static_assert(offsetof(KviPaletteInfo, reserved) == 1058);
