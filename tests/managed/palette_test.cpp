/*
 * Checks the bitmap palette's two ways of construction, the numeric values and bit operations of
 * the managed enumerations, and the defaults of the alpha blend options. Each test builds its own
 * objects and shares no state with the others, so their order does not matter. Enumerators are
 * compared as plain integers, so renumbering one fails here even where callers would still
 * compile.
 */
#include <gtest/gtest.h>

#include <vector>

#include "managed/AlphaBlendOptions.h"
#include "managed/Core/KvBitmapPalette.h"
#include "managed/Enumerations.h"
#include "platform/dotnet/Exception.h"

namespace {

using namespace Kestrava::Imaging;
using Core::KvBitmapPalette;
using Core::KvBitmapPaletteType;
using System::Windows::Media::Color;

TEST(KvBitmapPalette, CustomPalettesCopyOneTo256Colours) {
    std::vector<Color> colors(256, Color::FromRgb(10, 20, 30));
    const KvBitmapPalette palette(colors);
    colors[5] = Color::FromRgb(0, 0, 0);
    ASSERT_NE(palette.Colors(), nullptr);
    EXPECT_EQ(palette.Colors()->size(), 256u);
    EXPECT_EQ((*palette.Colors())[5], Color::FromRgb(10, 20, 30));  // its own copy
    EXPECT_EQ(palette.PaletteType(), KvBitmapPaletteType::Custom);

    // The nearest sizes outside the accepted range, one on each side. The exception is caught by
    // hand because its message and its parameter name are both compared.
    for (size_t n : {size_t(0), size_t(257)}) {
        SCOPED_TRACE(n);
        const std::vector<Color> wrong(n);
        try {
            KvBitmapPalette refused(wrong);
            // Reached only when the constructor returns normally.
            ADD_FAILURE() << "accepted";
        } catch (const System::ArgumentException& e) {
            EXPECT_EQ(e.Message(), "Palettes must have between 1 and 256 entries, inclusive.");
            EXPECT_EQ(e.ParamName(), "colors");
        }
    }
}

TEST(KvBitmapPalette, PredefinedKindsHaveNoColourList) {
    const KvBitmapPalette gray(KvBitmapPaletteType::FixedGray256);
    EXPECT_EQ(gray.Colors(), nullptr);
    EXPECT_EQ(gray.PaletteType(), KvBitmapPaletteType::FixedGray256);
    // Two names for one value, so a switch cannot have a case for each of them.
    EXPECT_EQ(KvBitmapPaletteType::FixedWebPalette, KvBitmapPaletteType::FixedHalftone216);
    EXPECT_EQ(static_cast<int>(KvBitmapPaletteType::FixedWebPalette), 7);
    EXPECT_EQ(static_cast<int>(KvBitmapPaletteType::FixedGray256), 12);
    // The value is not checked.
    EXPECT_EQ(static_cast<int>(KvBitmapPalette(static_cast<KvBitmapPaletteType>(99)).PaletteType()), 99);
}

TEST(ManagedEnumerations, FlagsCombine) {
    const auto rotation = KviRotationOptions::AllowResize | KviRotationOptions::AllowInterpolation;
    // Both flags together fill the two lowest bits, 1 + 2 = 3; sharing a bit would give a smaller
    // number.
    EXPECT_EQ(static_cast<int>(rotation), 3);
    EXPECT_TRUE(HasFlag(rotation, KviRotationOptions::AllowResize));
    EXPECT_TRUE(HasFlag(rotation, KviRotationOptions::AllowInterpolation));
    EXPECT_EQ(rotation & KviRotationOptions::AllowResize, KviRotationOptions::AllowResize);
    EXPECT_EQ(static_cast<int>(KviFlipOptions::FlipHorizontal | KviFlipOptions::FlipVertical), 3);
    EXPECT_EQ(KviResizeOptions::None & KviResizeOptions::AllowInterpolation, KviResizeOptions::None);
    EXPECT_EQ(static_cast<int>(KviContainerFormat::Pcx), 9);
    EXPECT_EQ(static_cast<int>(KviBitmapCodec::Pcx), 14);
    EXPECT_EQ(static_cast<int>(AlphaMaskMode::LinearDistance), 1);
}

TEST(AlphaBlendOptions, BothSwitchesOffByDefault) {
    AlphaBlendOptions options;
    EXPECT_FALSE(options.NegateMask());
    EXPECT_FALSE(options.DisableDoubleRendering());
    // Turning one switch on must leave the other as it was.
    options.NegateMask(true);
    EXPECT_TRUE(options.NegateMask());
    EXPECT_FALSE(options.DisableDoubleRendering());
}

}  // namespace
