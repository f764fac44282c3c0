// System::Windows::Rect: a rectangle in device-independent units (doubles).
// Empty has X and Y at +infinity and Width and Height at -infinity; IsEmpty holds for
// it alone (a negative Width cannot be built otherwise).
#pragma once

#include <limits>

#include "platform/dotnet/Exception.h"

namespace System::Windows {

struct Rect {
    double X = 0;
    double Y = 0;
    double Width = 0;
    double Height = 0;

    constexpr Rect() = default;
    // Negative sizes raise ArgumentException, as they do in WPF.
    Rect(double x, double y, double width, double height) : X(x), Y(y), Width(width), Height(height) {
        if (width < 0 || height < 0) {
            throw ArgumentException("Width and Height must be non-negative.");
        }
    }

    static constexpr Rect Empty() {
        Rect r;
        r.X = std::numeric_limits<double>::infinity();
        r.Y = std::numeric_limits<double>::infinity();
        r.Width = -std::numeric_limits<double>::infinity();
        r.Height = -std::numeric_limits<double>::infinity();
        return r;
    }

    constexpr bool IsEmpty() const { return Width < 0; }

    friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace System::Windows
