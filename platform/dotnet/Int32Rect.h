// System::Windows::Int32Rect: an integer rectangle (X, Y, Width, Height).
// Empty is all zeros; IsEmpty holds when both Width and Height are 0, whatever X and
// Y are, which callers read as "the whole image".
#pragma once

namespace System::Windows {

struct Int32Rect {
    int X = 0;
    int Y = 0;
    int Width = 0;
    int Height = 0;

    constexpr Int32Rect() = default;
    constexpr Int32Rect(int x, int y, int width, int height) : X(x), Y(y), Width(width), Height(height) {}

    static const Int32Rect Empty;

    constexpr bool IsEmpty() const { return Width == 0 && Height == 0; }
    constexpr bool HasArea() const { return Width > 0 && Height > 0; }

    friend constexpr bool operator==(const Int32Rect&, const Int32Rect&) = default;
};

inline constexpr Int32Rect Int32Rect::Empty{};

}  // namespace System::Windows
