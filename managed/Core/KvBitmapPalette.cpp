/*
 * Gives a palette one of two forms when it is made, a bare kind or a size-checked copy of a colour
 * list, and m_hasColors records which one Colors() must report.
 */
#include "managed/Core/KvBitmapPalette.h"

#include "platform/dotnet/Exception.h"

namespace Kestrava::Imaging::Core {

KvBitmapPalette::KvBitmapPalette(KvBitmapPaletteType type) : m_type(type) {}

KvBitmapPalette::KvBitmapPalette(std::span<const System::Windows::Media::Color> colors)
    : m_type(KvBitmapPaletteType::Custom) {
    if (colors.empty() || colors.size() > 256) {
        throw System::ArgumentException("Palettes must have between 1 and 256 entries, inclusive.", "colors");
    }
    m_colors.assign(colors.begin(), colors.end());
    m_hasColors = true;
}

}  // namespace Kestrava::Imaging::Core
