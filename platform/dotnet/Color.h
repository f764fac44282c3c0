// System::Windows::Media::Color: an sRGB colour of four bytes, compared by value.
#pragma once

#include <cstdint>

namespace System::Windows::Media {

struct Color {
    uint8_t A = 0;
    uint8_t R = 0;
    uint8_t G = 0;
    uint8_t B = 0;

    static constexpr Color FromArgb(uint8_t a, uint8_t r, uint8_t g, uint8_t b) { return Color{a, r, g, b}; }
    static constexpr Color FromRgb(uint8_t r, uint8_t g, uint8_t b) { return Color{0xFF, r, g, b}; }

    friend constexpr bool operator==(const Color&, const Color&) = default;
};

}  // namespace System::Windows::Media
