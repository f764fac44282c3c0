// The 25 pixel formats the object layer knows, as index-parallel tables: the engine's
// pixel-format GUIDs and the platform's pixel formats. The same index names the same
// layout in both; formats outside the tables (8bppAlpha, the n-channel ones) have no
// platform counterpart. Constant data, complete before any code runs.
#pragma once

#include <array>
#include <cstddef>

#include "platform/com/guid.h"
#include "platform/dotnet/PixelFormat.h"
#include "platform/wic/wicguids.h"

namespace Kestrava::Imaging::Core {

inline constexpr std::array<GUID, 25> WICPixelFormats = {
    GUID_WICPixelFormatBlackWhite,       GUID_WICPixelFormat24bppBGR,        GUID_WICPixelFormat32bppBGRA,
    GUID_WICPixelFormat8bppGray,         GUID_WICPixelFormat32bppBGR,        GUID_WICPixelFormat24bppRGB,
    GUID_WICPixelFormat8bppIndexed,      GUID_WICPixelFormat4bppIndexed,     GUID_WICPixelFormat32bppPBGRA,
    GUID_WICPixelFormat32bppBGR101010,   GUID_WICPixelFormat16bppBGR555,     GUID_WICPixelFormat16bppBGR565,
    GUID_WICPixelFormat32bppCMYK,        GUID_WICPixelFormat16bppGray,       GUID_WICPixelFormat2bppGray,
    GUID_WICPixelFormat32bppGrayFloat,   GUID_WICPixelFormat4bppGray,        GUID_WICPixelFormat1bppIndexed,
    GUID_WICPixelFormat2bppIndexed,      GUID_WICPixelFormat128bppPRGBAFloat, GUID_WICPixelFormat64bppPRGBA,
    GUID_WICPixelFormat128bppRGBFloat,   GUID_WICPixelFormat48bppRGB,        GUID_WICPixelFormat128bppRGBAFloat,
    GUID_WICPixelFormat64bppRGBA,
};

namespace detail {
using System::Windows::Media::PixelFormats;
}  // namespace detail

inline constexpr std::array<System::Windows::Media::PixelFormat, 25> PixelFormatTable = {
    detail::PixelFormats::BlackWhite,    detail::PixelFormats::Bgr24,     detail::PixelFormats::Bgra32,
    detail::PixelFormats::Gray8,         detail::PixelFormats::Bgr32,     detail::PixelFormats::Rgb24,
    detail::PixelFormats::Indexed8,      detail::PixelFormats::Indexed4,  detail::PixelFormats::Pbgra32,
    detail::PixelFormats::Bgr101010,     detail::PixelFormats::Bgr555,    detail::PixelFormats::Bgr565,
    detail::PixelFormats::Cmyk32,        detail::PixelFormats::Gray16,    detail::PixelFormats::Gray2,
    detail::PixelFormats::Gray32Float,   detail::PixelFormats::Gray4,     detail::PixelFormats::Indexed1,
    detail::PixelFormats::Indexed2,      detail::PixelFormats::Prgba128Float, detail::PixelFormats::Prgba64,
    detail::PixelFormats::Rgb128Float,   detail::PixelFormats::Rgb48,     detail::PixelFormats::Rgba128Float,
    detail::PixelFormats::Rgba64,
};

// The four palette-indexed formats.
constexpr bool IsIndexedFormat(const System::Windows::Media::PixelFormat& format) {
    using detail::PixelFormats;
    return format == PixelFormats::Indexed1 || format == PixelFormats::Indexed2 ||
           format == PixelFormats::Indexed4 || format == PixelFormats::Indexed8;
}

// The platform format of an engine GUID (first match from index 0); false, and out
// unchanged, for a GUID outside the table.
constexpr bool PixelFormatFromGuid(const GUID& guid, System::Windows::Media::PixelFormat* out) {
    for (size_t i = 0; i < WICPixelFormats.size(); ++i) {
        if (WICPixelFormats[i] == guid) {
            *out = PixelFormatTable[i];
            return true;
        }
    }
    return false;
}

// The engine GUID of a platform format; false, and out unchanged, for one outside it.
constexpr bool GuidFromPixelFormat(const System::Windows::Media::PixelFormat& format, GUID* out) {
    for (size_t i = 0; i < PixelFormatTable.size(); ++i) {
        if (PixelFormatTable[i] == format) {
            *out = WICPixelFormats[i];
            return true;
        }
    }
    return false;
}

}  // namespace Kestrava::Imaging::Core
