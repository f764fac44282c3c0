// System::Windows::Media::Imaging::BitmapPalette and BitmapPalettes.
//
// A BitmapPalette is a reference type (held by std::shared_ptr): an immutable copy of
// 1 to 256 colours. The predefined palettes of BitmapPalettes are process-wide
// singletons, recognised by identity; each is built once, on first use, from the
// imaging platform's predefined palette of its kind (IWICPalette::InitializePredefined
// without a transparent entry), as WPF builds them on WIC. A failure to build one
// raises COMException with the platform's HRESULT; the next call tries again.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "platform/dotnet/Color.h"
#include "platform/dotnet/KestravaApi.h"

namespace System::Windows::Media::Imaging {

class KESTRAVA_API BitmapPalette {
public:
    // 0 or more than 256 colours: ArgumentException "Palettes must have between 1 and
    // 256 entries, inclusive." for "colors".
    explicit BitmapPalette(std::span<const Color> colors);

    const std::vector<Color>& Colors() const noexcept { return m_colors; }

private:
    std::vector<Color> m_colors;
};

struct KESTRAVA_API BitmapPalettes {
    static std::shared_ptr<BitmapPalette> BlackAndWhite();
    static std::shared_ptr<BitmapPalette> Halftone8();
    static std::shared_ptr<BitmapPalette> Halftone27();
    static std::shared_ptr<BitmapPalette> Halftone64();
    static std::shared_ptr<BitmapPalette> Halftone125();
    static std::shared_ptr<BitmapPalette> Halftone216();
    static std::shared_ptr<BitmapPalette> Halftone252();
    static std::shared_ptr<BitmapPalette> Halftone256();
    static std::shared_ptr<BitmapPalette> Gray4();
    static std::shared_ptr<BitmapPalette> Gray16();
    static std::shared_ptr<BitmapPalette> Gray256();
};

}  // namespace System::Windows::Media::Imaging
