// Option records that the public layer fills for the image operations. Their layout
// is part of the C interface: sizes and offsets are fixed.
#pragma once

#include <cstddef>

#include "platform/com/types.h"

// Resize: a null record means no interpolation.
struct KviResizeOption {
    UINT cbSize;              // 8; not read
    BYTE allowInterpolation;  // non-zero: resample with interpolation, else nearest neighbour
    BYTE reserved[3];
};

// Rotate: a null record counts as all zero.
struct KviRotateOption {
    UINT cbSize;              // 12; not checked
    BYTE allowResize;         // non-zero: output is the turned image's bounding box, else the source size
    BYTE reserved1;           // 0, not read
    BYTE allowInterpolation;  // non-zero: bilinear, else nearest neighbour
    BYTE reserved2;
    UINT fillColor;           // 0x00RRGGBB: its bytes blue, green, red become the border of channels 0, 1, 2
};

// Alpha mask and alpha image.
struct KviAlphaMaskOption {
    UINT cbSize;            // 20; not read
    INT mode;               // 0: the image's alpha channel; any other value: the distance ramp
    UINT transparentColor;  // 0x00RRGGBB, read as bytes: blue, green, red; the fourth not read
    INT distance;           // the absolute value of the caller's distance
    BYTE negative;          // non-zero when the caller's distance was negative: the mask is inverted
    BYTE reserved[3];
};

// Alpha blending; a null record negates nothing.
struct KviBlendOption {
    UINT cbSize;                  // 8; not read
    BYTE negateMask;              // non-zero: the mask is used inverted
    BYTE disableDoubleRendering;  // not read by the engine
    BYTE reserved[2];
};

static_assert(sizeof(KviResizeOption) == 8 && offsetof(KviResizeOption, allowInterpolation) == 4);
static_assert(sizeof(KviRotateOption) == 12 && offsetof(KviRotateOption, allowResize) == 4 &&
              offsetof(KviRotateOption, allowInterpolation) == 6 && offsetof(KviRotateOption, fillColor) == 8);
static_assert(sizeof(KviAlphaMaskOption) == 20 && offsetof(KviAlphaMaskOption, mode) == 4 &&
              offsetof(KviAlphaMaskOption, transparentColor) == 8 && offsetof(KviAlphaMaskOption, distance) == 12 &&
              offsetof(KviAlphaMaskOption, negative) == 16);
static_assert(sizeof(KviBlendOption) == 8 && offsetof(KviBlendOption, negateMask) == 4 &&
              offsetof(KviBlendOption, disableDoubleRendering) == 5);
