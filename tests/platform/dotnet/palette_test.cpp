/*
 * Checks palettes built from a caller's colours and the predefined ones. PlatformColors asks the
 * WIC factory for a predefined palette and converts its entries; the table test expects the
 * matching BitmapPalettes function to give the same colours in the same order. It also checks that
 * repeated calls return one object and that different functions return different objects.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/comptr.h"
#include "platform/dotnet/BitmapPalette.h"
#include "platform/dotnet/Exception.h"
#include "platform/wic/wincodec.h"

namespace {

using System::Windows::Media::Color;
using namespace System::Windows::Media::Imaging;

// The platform's own colours of a predefined palette, read directly.
std::vector<Color> PlatformColors(WICBitmapPaletteType type) {
    // The checks in this function are EXPECT and not ASSERT, because ASSERT can only be used in a
    // function that returns void.
    KvComPtr<IWICImagingFactory> factory;
    EXPECT_EQ(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                               KV_IID_OF(IWICImagingFactory), factory.put_void()),
              S_OK);
    KvComPtr<IWICPalette> palette;
    EXPECT_EQ(factory->CreatePalette(palette.put()), S_OK);
    EXPECT_EQ(palette->InitializePredefined(type, FALSE), S_OK);
    WICColor colors[256];
    // Receives the number of entries written. Only the first n are read below, since the rest of
    // the array is not initialised.
    UINT n = 0;
    EXPECT_EQ(palette->GetColors(256, colors, &n), S_OK);
    std::vector<Color> out;
    for (UINT i = 0; i < n; ++i) {
        // A WICColor is 0xAARRGGBB. Each shift moves one channel into the low byte and leaves
        // higher bits above it, so only the low byte of each argument counts: 0xFF112233 >> 16 is
        // 0xFF11, which stands for red 0x11.
        out.push_back(Color::FromArgb(colors[i] >> 24, colors[i] >> 16, colors[i] >> 8, colors[i]));
    }
    return out;
}

TEST(DotNetBitmapPalette, HoldsACopyOfOneTo256Colours) {
    std::vector<Color> colors(256, Color::FromRgb(1, 2, 3));
    BitmapPalette palette(colors);
    // Changing the caller's vector afterwards must not reach the palette.
    colors[0] = Color::FromRgb(9, 9, 9);
    ASSERT_EQ(palette.Colors().size(), 256u);
    EXPECT_EQ(palette.Colors()[0], Color::FromRgb(1, 2, 3));

    // The nearest sizes on either side of the accepted range of 1 to 256. The colours themselves
    // do not matter, only their number.
    for (size_t n : {size_t(0), size_t(257)}) {
        SCOPED_TRACE(n);
        const std::vector<Color> wrong(n);
        try {
            BitmapPalette refused(wrong);
            ADD_FAILURE() << "accepted";
        } catch (const System::ArgumentException& e) {
            EXPECT_EQ(e.ParamName(), "colors");
        }
    }
}

TEST(DotNetBitmapPalettes, SingletonsWithThePlatformsColours) {
    const struct {
        const char* name;
        // Held as a function and not as a result, so that the loop can call it twice and compare
        // the two pointers.
        std::function<std::shared_ptr<BitmapPalette>()> get;
        WICBitmapPaletteType type;
    } cases[] = {
        {"BlackAndWhite", BitmapPalettes::BlackAndWhite, WICBitmapPaletteTypeFixedBW},
        {"Halftone8", BitmapPalettes::Halftone8, WICBitmapPaletteTypeFixedHalftone8},
        {"Halftone27", BitmapPalettes::Halftone27, WICBitmapPaletteTypeFixedHalftone27},
        {"Halftone64", BitmapPalettes::Halftone64, WICBitmapPaletteTypeFixedHalftone64},
        {"Halftone125", BitmapPalettes::Halftone125, WICBitmapPaletteTypeFixedHalftone125},
        {"Halftone216", BitmapPalettes::Halftone216, WICBitmapPaletteTypeFixedHalftone216},
        {"Halftone252", BitmapPalettes::Halftone252, WICBitmapPaletteTypeFixedHalftone252},
        {"Halftone256", BitmapPalettes::Halftone256, WICBitmapPaletteTypeFixedHalftone256},
        {"Gray4", BitmapPalettes::Gray4, WICBitmapPaletteTypeFixedGray4},
        {"Gray16", BitmapPalettes::Gray16, WICBitmapPaletteTypeFixedGray16},
        {"Gray256", BitmapPalettes::Gray256, WICBitmapPaletteTypeFixedGray256},
    };
    // Keeps the earlier palettes alive, so their addresses cannot be reused and a match below
    // would mean a truly shared object.
    std::vector<std::shared_ptr<BitmapPalette>> seen;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto palette = c.get();
        ASSERT_NE(palette, nullptr);
        EXPECT_EQ(palette, c.get());  // the same object each time
        EXPECT_EQ(palette->Colors(), PlatformColors(c.type));
        for (const auto& other : seen) {
            EXPECT_NE(palette, other);
        }
        seen.push_back(palette);
    }

    const auto& bw = BitmapPalettes::BlackAndWhite()->Colors();
    ASSERT_EQ(bw.size(), 2u);
    EXPECT_EQ(bw[0], Color::FromRgb(0, 0, 0));
    EXPECT_EQ(bw[1], Color::FromRgb(0xFF, 0xFF, 0xFF));

    const auto& gray16 = BitmapPalettes::Gray16()->Colors();
    ASSERT_EQ(gray16.size(), 16u);
    // Sixteen greys in even steps of 0x11, or 17: entry 0 is black, entry 1 is 17 and entry 15 is
    // 15 * 17 = 255, white.
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(gray16[i], Color::FromRgb(0x11 * i, 0x11 * i, 0x11 * i)) << i;
    }
    EXPECT_EQ(BitmapPalettes::Gray256()->Colors().size(), 256u);
}

}  // namespace
