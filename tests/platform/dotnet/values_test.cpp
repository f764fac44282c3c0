/*
 * Checks the small value types used with bitmaps: rectangles, colours, pixel formats and option
 * flags. The tests need no shared setup; they build values directly and compare them, with one
 * table covering the pixel formats.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/dotnet/BitmapSource.h"
#include "platform/dotnet/Color.h"
#include "platform/dotnet/Int32Rect.h"
#include "platform/dotnet/PixelFormat.h"
#include "platform/dotnet/Rect.h"

namespace {

using namespace System::Windows;
using namespace System::Windows::Media;

// Empty means that width and height are both zero, while HasArea needs both to be non-zero. A
// rectangle of 1 by 0 is therefore neither empty nor has an area.
TEST(DotNetValues, Int32RectIsEmptyOnlyWithoutWidthAndHeight) {
    EXPECT_TRUE(Int32Rect::Empty.IsEmpty());
    EXPECT_TRUE(Int32Rect(5, 7, 0, 0).IsEmpty());  // the position does not matter
    EXPECT_FALSE(Int32Rect(0, 0, 1, 0).IsEmpty());
    EXPECT_FALSE(Int32Rect(0, 0, 0, 1).IsEmpty());
    EXPECT_FALSE(Int32Rect(0, 0, 1, 0).HasArea());
    EXPECT_TRUE(Int32Rect(0, 0, 1, 1).HasArea());
}

// The rule differs from Int32Rect: a Rect of size zero is not empty, and Rect::Empty() is a value
// of its own. A negative size is refused by the constructor.
TEST(DotNetValues, RectEmptyAndNegativeSizes) {
    EXPECT_TRUE(Rect::Empty().IsEmpty());
    EXPECT_FALSE(Rect(0, 0, 0, 0).IsEmpty());
    EXPECT_THROW(Rect(0, 0, -1, 2), System::ArgumentException);
}

TEST(DotNetValues, ColorFromRgbIsOpaque) {
    EXPECT_EQ(Color::FromRgb(1, 2, 3), Color::FromArgb(0xFF, 1, 2, 3));
    // Four different values, so that two swapped channels would be noticed.
    const Color c = Color::FromArgb(4, 3, 2, 1);
    EXPECT_EQ(c.A, 4);
    EXPECT_EQ(c.R, 3);
    EXPECT_EQ(c.G, 2);
    EXPECT_EQ(c.B, 1);
}

TEST(DotNetValues, PixelFormatsHaveTheirBitsAndNames) {
    // Each row pairs a format with its bits per pixel and its name. Several formats share a depth,
    // such as Bgr32 and Bgra32 with 32 bits, so the depth alone does not identify a format.
    const struct {
        PixelFormat format;
        int bits;
        const char* name;
    } cases[] = {
        {PixelFormats::BlackWhite, 1, "BlackWhite"},   {PixelFormats::Bgr24, 24, "Bgr24"},
        {PixelFormats::Bgra32, 32, "Bgra32"},          {PixelFormats::Gray8, 8, "Gray8"},
        {PixelFormats::Bgr32, 32, "Bgr32"},            {PixelFormats::Rgb24, 24, "Rgb24"},
        {PixelFormats::Indexed8, 8, "Indexed8"},       {PixelFormats::Indexed4, 4, "Indexed4"},
        {PixelFormats::Pbgra32, 32, "Pbgra32"},        {PixelFormats::Bgr101010, 32, "Bgr101010"},
        {PixelFormats::Bgr555, 16, "Bgr555"},          {PixelFormats::Bgr565, 16, "Bgr565"},
        {PixelFormats::Cmyk32, 32, "Cmyk32"},          {PixelFormats::Gray16, 16, "Gray16"},
        {PixelFormats::Gray2, 2, "Gray2"},             {PixelFormats::Gray32Float, 32, "Gray32Float"},
        {PixelFormats::Gray4, 4, "Gray4"},             {PixelFormats::Indexed1, 1, "Indexed1"},
        {PixelFormats::Indexed2, 2, "Indexed2"},       {PixelFormats::Prgba128Float, 128, "Prgba128Float"},
        {PixelFormats::Prgba64, 64, "Prgba64"},        {PixelFormats::Rgb128Float, 128, "Rgb128Float"},
        {PixelFormats::Rgb48, 48, "Rgb48"},            {PixelFormats::Rgba128Float, 128, "Rgba128Float"},
        {PixelFormats::Rgba64, 64, "Rgba64"},          {PixelFormats::Default, 0, "Default"},
    };
    std::set<std::string> names;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.format.BitsPerPixel(), c.bits);
        EXPECT_EQ(c.format.ToString(), c.name);
        names.insert(c.format.ToString());
    }
    // A set drops duplicates, so equal sizes mean that no two rows gave the same name.
    EXPECT_EQ(names.size(), std::size(cases));

    // Value equality: equal layouts compare equal, different ones of the same depth do not.
    const PixelFormat copy = PixelFormats::Bgr32;
    EXPECT_EQ(copy, PixelFormats::Bgr32);
    EXPECT_FALSE(PixelFormats::Bgr32 == PixelFormats::Bgra32);
    // A default-constructed format is the Default one, which the table lists with 0 bits.
    EXPECT_EQ(PixelFormat(), PixelFormats::Default);
}

TEST(DotNetValues, BitmapCreateOptionsCombine) {
    using Imaging::BitmapCreateOptions;
    const auto both = BitmapCreateOptions::IgnoreColorProfile | BitmapCreateOptions::IgnoreImageCache;
    // The two options are separate bits, 4 and 8, so combining them gives 12 and each can still be
    // tested alone.
    EXPECT_EQ(static_cast<int>(both), 12);
    EXPECT_TRUE(HasFlag(both, BitmapCreateOptions::IgnoreImageCache));
    EXPECT_FALSE(HasFlag(both, BitmapCreateOptions::DelayCreation));
}

}  // namespace
