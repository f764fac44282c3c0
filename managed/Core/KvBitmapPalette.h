// The core palette: either a custom list of 1 to 256 colours (kind Custom) or a
// predefined kind without a colour list. A reference type, held by std::shared_ptr,
// and immutable. The colours of a predefined kind are those of the BitmapPalettes
// singleton of that kind; the palette itself carries none.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/dotnet/Color.h"
#include "platform/dotnet/KestravaApi.h"

namespace Kestrava::Imaging::Core {

// The imaging platform's palette types, value for value.
enum class KvBitmapPaletteType : int32_t {
    Custom = 0,
    MedianCut = 1,
    FixedBW = 2,
    FixedHalftone8 = 3,
    FixedHalftone27 = 4,
    FixedHalftone64 = 5,
    FixedHalftone125 = 6,
    FixedHalftone216 = 7,
    FixedWebPalette = 7,
    FixedHalftone252 = 8,
    FixedHalftone256 = 9,
    FixedGray4 = 10,
    FixedGray16 = 11,
    FixedGray256 = 12,
};

class KESTRAVA_API KvBitmapPalette final {
public:
    // A palette of that kind, without colours; the value is not checked.
    explicit KvBitmapPalette(KvBitmapPaletteType type);
    // A copy of the colours, kind Custom. 0 or more than 256 colours raise
    // ArgumentException "Palettes must have between 1 and 256 entries, inclusive." for
    // "colors".
    explicit KvBitmapPalette(std::span<const System::Windows::Media::Color> colors);

    // The stored list; null for a palette made from a kind (even Custom).
    const std::vector<System::Windows::Media::Color>* Colors() const noexcept {
        return m_hasColors ? &m_colors : nullptr;
    }
    KvBitmapPaletteType PaletteType() const noexcept { return m_type; }

private:
    std::vector<System::Windows::Media::Color> m_colors;
    bool m_hasColors = false;
    KvBitmapPaletteType m_type;
};

}  // namespace Kestrava::Imaging::Core
