// The managed enumerations: container formats and codecs reported by frames, the
// alpha-mask modes, and the flip, resize and rotation flags. 32-bit values; the
// flag enumerations combine with | and &.
#pragma once

#include <cstdint>

#include "platform/dotnet/Flags.h"

namespace Kestrava::Imaging {

enum class KviContainerFormat : int32_t {
    Unknown = 0,
    Tiff = 1,
    Jpeg = 2,
    Bmp = 3,
    Png = 4,
    Gif = 5,
    Ico = 6,
    Jpx = 7,
    JpegXR = 8,
    Pcx = 9,
};

enum class KviBitmapCodec : int32_t {
    Unknown = 0,
    FaxGroup3 = 1,
    FaxGroup4 = 2,
    TiffLzw = 3,
    TiffFlate = 4,
    TiffRaw = 5,
    PackBits = 6,
    Jpeg = 7,
    Bmp = 8,
    Png = 9,
    Gif = 10,
    Ico = 11,
    Jpeg2000 = 12,
    JpegXR = 13,
    Pcx = 14,
};

// The engine's third mode, colour key (2), is reached only through the chroma-key
// form of the format-converted bitmap.
enum class AlphaMaskMode : int32_t {
    ExtractChannel = 0,
    LinearDistance = 1,
};

enum class KviFlipOptions : int32_t {
    None = 0,
    FlipHorizontal = 1,
    FlipVertical = 2,
};
KV_DOTNET_FLAGS(KviFlipOptions)

enum class KviResizeOptions : int32_t {
    None = 0,
    AllowInterpolation = 1,
};
KV_DOTNET_FLAGS(KviResizeOptions)

enum class KviRotationOptions : int32_t {
    None = 0,
    AllowResize = 1,
    AllowInterpolation = 2,
};
KV_DOTNET_FLAGS(KviRotationOptions)

}  // namespace Kestrava::Imaging
