// System::Windows::Media::PixelFormat and PixelFormats: the platform's names of pixel
// layouts. A PixelFormat is a value: equal when it names the same layout. ToString()
// gives its name ("Bgr24"); a default-constructed one is PixelFormats::Default (0 bits,
// "Default").
#pragma once

#include <string>

#include "platform/dotnet/KestravaApi.h"

namespace System::Windows::Media {

// Pairs an id with a bit count and a name. The full constructor is private, so outside code copies
// a PixelFormats constant or default-constructs, and cannot make up an id.
class KESTRAVA_API PixelFormat {
public:
    constexpr PixelFormat() = default;

    // May be less than 8, so a row's size needs rounding up after multiplying: 10 pixels of
    // Indexed1 take 10 bits, (10 * 1 + 7) / 8 = 2 bytes.
    constexpr int BitsPerPixel() const { return m_bits; }
    std::string ToString() const { return m_name; }

    // Looks at the id alone, since bit counts repeat: BlackWhite and Indexed1 are both 1 bit but
    // have ids 1 and 18 and differ.
    friend constexpr bool operator==(const PixelFormat& a, const PixelFormat& b) { return a.m_id == b.m_id; }

private:
    friend struct PixelFormats;
    // Keeps the pointer without copying the text, so name must outlive every copy; the string
    // literals passed below do.
    constexpr PixelFormat(int id, int bits, const char* name) : m_id(id), m_bits(bits), m_name(name) {}

    int m_id = 0;
    int m_bits = 0;
    const char* m_name = "Default";
};

// Friend of PixelFormat, so that the definitions of these members below can call its private
// constructor. A new layout needs a declaration here and a definition below.
struct KESTRAVA_API PixelFormats {
    static const PixelFormat Default;
    static const PixelFormat BlackWhite;
    static const PixelFormat Bgr24;
    static const PixelFormat Bgra32;
    static const PixelFormat Gray8;
    static const PixelFormat Bgr32;
    static const PixelFormat Rgb24;
    static const PixelFormat Indexed8;
    static const PixelFormat Indexed4;
    static const PixelFormat Pbgra32;
    static const PixelFormat Bgr101010;
    static const PixelFormat Bgr555;
    static const PixelFormat Bgr565;
    static const PixelFormat Cmyk32;
    static const PixelFormat Gray16;
    static const PixelFormat Gray2;
    static const PixelFormat Gray32Float;
    static const PixelFormat Gray4;
    static const PixelFormat Indexed1;
    static const PixelFormat Indexed2;
    static const PixelFormat Prgba128Float;
    static const PixelFormat Prgba64;
    static const PixelFormat Rgb128Float;
    static const PixelFormat Rgb48;
    static const PixelFormat Rgba128Float;
    static const PixelFormat Rgba64;
};

// Uses the default constructor and so has id 0, which the constants below must not reuse. inline
// lets the source files that include this header share one definition, and constexpr makes the
// values ready before any run-time initialisation of globals.
inline constexpr PixelFormat PixelFormats::Default{};
// Ids run from 1 to 25 without repeats. A duplicate would make two layouts compare equal, whatever
// their names.
inline constexpr PixelFormat PixelFormats::BlackWhite{1, 1, "BlackWhite"};
inline constexpr PixelFormat PixelFormats::Bgr24{2, 24, "Bgr24"};
inline constexpr PixelFormat PixelFormats::Bgra32{3, 32, "Bgra32"};
inline constexpr PixelFormat PixelFormats::Gray8{4, 8, "Gray8"};
inline constexpr PixelFormat PixelFormats::Bgr32{5, 32, "Bgr32"};
inline constexpr PixelFormat PixelFormats::Rgb24{6, 24, "Rgb24"};
inline constexpr PixelFormat PixelFormats::Indexed8{7, 8, "Indexed8"};
inline constexpr PixelFormat PixelFormats::Indexed4{8, 4, "Indexed4"};
inline constexpr PixelFormat PixelFormats::Pbgra32{9, 32, "Pbgra32"};
inline constexpr PixelFormat PixelFormats::Bgr101010{10, 32, "Bgr101010"};
inline constexpr PixelFormat PixelFormats::Bgr555{11, 16, "Bgr555"};
inline constexpr PixelFormat PixelFormats::Bgr565{12, 16, "Bgr565"};
inline constexpr PixelFormat PixelFormats::Cmyk32{13, 32, "Cmyk32"};
inline constexpr PixelFormat PixelFormats::Gray16{14, 16, "Gray16"};
inline constexpr PixelFormat PixelFormats::Gray2{15, 2, "Gray2"};
inline constexpr PixelFormat PixelFormats::Gray32Float{16, 32, "Gray32Float"};
inline constexpr PixelFormat PixelFormats::Gray4{17, 4, "Gray4"};
inline constexpr PixelFormat PixelFormats::Indexed1{18, 1, "Indexed1"};
inline constexpr PixelFormat PixelFormats::Indexed2{19, 2, "Indexed2"};
inline constexpr PixelFormat PixelFormats::Prgba128Float{20, 128, "Prgba128Float"};
inline constexpr PixelFormat PixelFormats::Prgba64{21, 64, "Prgba64"};
inline constexpr PixelFormat PixelFormats::Rgb128Float{22, 128, "Rgb128Float"};
inline constexpr PixelFormat PixelFormats::Rgb48{23, 48, "Rgb48"};
inline constexpr PixelFormat PixelFormats::Rgba128Float{24, 128, "Rgba128Float"};
inline constexpr PixelFormat PixelFormats::Rgba64{25, 64, "Rgba64"};

}  // namespace System::Windows::Media
