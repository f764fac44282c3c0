// The colour-lookup converter: the brightness-and-contrast curve, its tables and the
// working format it picks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "bitmap/ColorLookupConverter.h"
#include "bitmap/FormatConverterResolver.h"
#include "tests/bitmap/converter_test_support.h"

using convtest::GrayRamp;
using convtest::MakePalette;
using convtest::MakeSource;
using convtest::MemorySource;
using convtest::ReadAll;

namespace {

// The builder fills a caller-owned buffer that must hold 256 bytes; wrapping it in a vector lets
// whole tables be compared with a single EXPECT_EQ.
std::vector<BYTE> Table(double brightness, double contrast) {
    std::vector<BYTE> table(256);
    ColorLookupConverter::BuildBrightnessContrastTable(brightness, contrast, table.data());
    return table;
}

TEST(BrightnessContrastCurve, KnownEntries) {
    struct Case {
        double brightness;
        double contrast;
        std::vector<std::pair<int, int>> entries;
    };
    // Positive contrast pushes values away from the middle (64 to 50, 192 to 206), negative
    // contrast pulls them towards it (64 to 77, 192 to 179), and 128 stays put in both.
    const Case cases[] = {
        {1, 0, {{1, 11}, {128, 192}, {192, 227}}},
        {-1, 0, {{128, 39}, {192, 118}}},
        {0, 1, {{64, 50}, {128, 128}, {192, 206}}},
        {0, -1, {{64, 77}, {128, 128}, {192, 179}}},
    };
    for (const Case& c : cases) {
        const std::vector<BYTE> table = Table(c.brightness, c.contrast);
        EXPECT_EQ(table[0], 0);
        EXPECT_EQ(table[255], 255);
        for (const auto& [index, value] : c.entries) {
            EXPECT_EQ(table[index], value) << "brightness " << c.brightness << " contrast " << c.contrast
                                           << " entry " << index;
        }
    }
}

// Settings beyond the limits, and not-a-number, still yield a table: they share the one found at
// the limit. Not-a-number counts as the upper end for brightness and for contrast alike.
TEST(BrightnessContrastCurve, IdentityClampsAndNotANumber) {
    std::vector<BYTE> identity(256);
    for (int i = 0; i < 256; ++i) {
        identity[i] = static_cast<BYTE>(i);
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(Table(0, 0), identity);
    EXPECT_EQ(Table(0, 0.005), identity) << "|c| <= 0.01 leaves the curve alone";
    // The dead zone includes its boundary, so exactly -0.01 is still the identity.
    EXPECT_EQ(Table(0, -0.01), identity);
    // exp(-5) and exp(-3) both lie under the gamma floor of 0.1, so the two tables coincide.
    EXPECT_EQ(Table(5, 0), Table(3, 0));
    EXPECT_EQ(Table(2.31, 0), Table(3, 0)) << "from ln 10 up the gamma is 0.1";
    EXPECT_EQ(Table(-2.31, 0), Table(-3, 0)) << "from -ln 10 down the gamma is 10";
    // exp(-2.2) is about 0.111, still above the floor, so this table has to differ; a limit that
    // set in too early would make the two equal.
    EXPECT_NE(Table(2.2, 0), Table(3, 0));
    EXPECT_EQ(Table(nan, 0), Table(3, 0));
    EXPECT_EQ(Table(0, nan), Table(0, 3));
    EXPECT_EQ(Table(0, 7), Table(0, 3));
}

// ApplyContrast rewrites 256 doubles between 0 and 1 in place, which is why the test works on a
// copy and keeps y as the reference for the way back.
TEST(BrightnessContrastCurve, ContrastCurvesKeepEndsAndMiddleAndInvertEachOther) {
    double y[256];
    double back[256];
    for (int i = 0; i < 256; ++i) {
        y[i] = i / 255.0;
    }
    std::copy(y, y + 256, back);
    ColorLookupConverter::ApplyContrast(back, 1.5);
    EXPECT_DOUBLE_EQ(back[0], 0.0);
    EXPECT_DOUBLE_EQ(back[255], 1.0);
    // The same strength with the opposite sign undoes the first pass; the 1e-12 tolerance below
    // absorbs the rounding of the two passes.
    ColorLookupConverter::ApplyContrast(back, -1.5);
    for (int i = 0; i < 256; ++i) {
        EXPECT_NEAR(back[i], y[i], 1e-12) << i;
    }
    double mid[256] = {};
    // No i / 255 equals 0.5, since that would need i = 127.5, so the midpoint is planted by hand.
    // Slot 10 also shows that the result follows the value and not the index.
    mid[10] = 0.5;
    ColorLookupConverter::ApplyContrast(mid, 2.0);
    EXPECT_NEAR(mid[10], 0.5, 1e-15);
}

// For gamma 0.5 the first step is 0.0626 and the second 0.0259, so the base is 0.0626 - 0.0259 =
// 0.0367. Entry 1 then becomes 0.0259 * 255 / 0.9633 + 0.5, floored to 7; scaling from zero would
// make it 16 and leave a visible jump after black.
TEST(BrightnessContrastCurve, NormalizeStartsAtTheSmallerFirstStep) {
    double y[256];
    for (int i = 0; i < 256; ++i) {
        y[i] = std::pow(i / 255.0, 0.5);
    }
    // Computed before the call, because NormalizeToBytes stores the new base back into y[0].
    const double lo = y[1] - std::min(y[1] - y[0], y[2] - y[1]);
    BYTE table[256];
    ColorLookupConverter::NormalizeToBytes(y, table);
    EXPECT_DOUBLE_EQ(y[0], lo);
    EXPECT_GT(lo, 0.0);
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[255], 255);
    EXPECT_EQ(table[1], static_cast<BYTE>(std::floor((y[1] - lo) * 255.0 / (1.0 - lo) + 0.5)));
}

// Without an hr argument a failed creation is reported as a test failure here; with one, the
// result is handed to the caller, which lets a test expect an error. The failure is not fatal, so
// the returned pointer can be empty and callers that use it further should check it.
KvComPtr<IWICFormatConverter> BrightnessContrast(IWICBitmapSource* source, const GUID& target, double b, double c,
                                                 HRESULT* hr = nullptr) {
    KvComPtr<IWICFormatConverter> converter;
    const HRESULT result = ColorLookupConverter::CreateBrightnessContrastConverter(source, target, b, c,
                                                                                   converter.put());
    if (hr != nullptr) {
        *hr = result;
    } else {
        EXPECT_EQ(result, S_OK);
    }
    return converter;
}

// The expected bytes are entries of the tables in KnownEntries: brightness 1 sends 1, 128 and 192
// to 11, 192 and 227.
TEST(ColorLookupConverter, MapsEveryChannelThroughTheTable) {
    KvComPtr<MemorySource> gray = MakeSource(4, 1, GUID_WICPixelFormat8bppGray, {0, 1, 128, 255});
    KvComPtr<IWICFormatConverter> brighter = BrightnessContrast(gray.get(), GUID_WICPixelFormat8bppGray, 1, 0);
    EXPECT_EQ(ReadAll(brighter.get(), 8), (std::vector<BYTE>{0, 11, 192, 255}));

    // 32bppBGR in, 32bppBGR out: no format converter, the fourth byte kept.
    KvComPtr<MemorySource> bgrx = MakeSource(2, 1, GUID_WICPixelFormat32bppBGR, {1, 128, 192, 77, 0, 0, 0, 99});
    KvComPtr<IWICFormatConverter> lifted = BrightnessContrast(bgrx.get(), GUID_WICPixelFormat32bppBGR, 1, 0);
    EXPECT_EQ(ReadAll(lifted.get(), 32), (std::vector<BYTE>{11, 192, 227, 77, 0, 0, 0, 99}));
    EXPECT_EQ(bgrx->reads.size(), 1u) << "read straight from the source";

    // One source feeds both converters below. Zero settings must return its bytes unchanged, and
    // contrast 1 then gives 50, 128 and 206, so the first converter has left the source as it was.
    KvComPtr<MemorySource> colour = MakeSource(1, 1, GUID_WICPixelFormat24bppRGB, {64, 128, 192});
    KvComPtr<IWICFormatConverter> same = BrightnessContrast(colour.get(), GUID_WICPixelFormat24bppRGB, 0, 0);
    EXPECT_EQ(ReadAll(same.get(), 24), (std::vector<BYTE>{64, 128, 192}));
    KvComPtr<IWICFormatConverter> contrast = BrightnessContrast(colour.get(), GUID_WICPixelFormat24bppRGB, 0, 1);
    EXPECT_EQ(ReadAll(contrast.get(), 24), (std::vector<BYTE>{50, 128, 206}));
}

TEST(ColorLookupConverter, TablesFromAColourPalette) {
    // Entry i of a colour palette: red i, green 255 - i, blue 7. The channels take their
    // own table; the gray table weighs them 306/601/117 of 1024.
    std::vector<WICColor> colors(256);
    for (UINT i = 0; i < 256; ++i) {
        colors[i] = 0xFF000000u | (i << 16) | ((255 - i) << 8) | 7u;
    }
    KvComPtr<IWICPalette> palette = MakePalette(colors);
    // The bytes are blue, green, red: blue 10 finds 7, green 20 finds 255 - 20 = 235 and red 30
    // finds 30. Swapping the red and blue tables would give 10, 235, 7 instead.
    KvComPtr<MemorySource> bgr = MakeSource(1, 1, GUID_WICPixelFormat24bppBGR, {10, 20, 30});
    KvComPtr<IWICFormatConverter> converter(new ColorLookupConverter());
    ASSERT_EQ(converter->Initialize(bgr.get(), GUID_WICPixelFormat24bppBGR, WICBitmapDitherTypeNone, palette.get(),
                                    0.0, WICBitmapPaletteTypeCustom),
              S_OK);
    EXPECT_EQ(ReadAll(converter.get(), 24), (std::vector<BYTE>{7, 235, 30}));

    KvComPtr<MemorySource> gray = MakeSource(2, 1, GUID_WICPixelFormat8bppGray, {0, 200});
    KvComPtr<IWICFormatConverter> grayConverter(new ColorLookupConverter());
    ASSERT_EQ(grayConverter->Initialize(gray.get(), GUID_WICPixelFormat8bppGray, WICBitmapDitherTypeNone,
                                        palette.get(), 0.0, WICBitmapPaletteTypeCustom),
              S_OK);
    // The weights add up to 1024, so the shift by 10 brings white back to exactly 255. The shift
    // truncates: entry 0 is 154074 >> 10 = 150 and entry 200 is 95074 >> 10 = 92.
    const auto weigh = [](UINT r, UINT g, UINT b) { return static_cast<BYTE>((306 * r + 601 * g + 117 * b) >> 10); };
    EXPECT_EQ(ReadAll(grayConverter.get(), 8), (std::vector<BYTE>{weigh(0, 255, 7), weigh(200, 55, 7)}));
}

// With a don't-care target the source decides: gray content, including an index with a gray
// palette, works in 8bppGray, and colour works in 24bppBGR, where BGRA loses its alpha. An
// explicit gray target wins over a colour source.
TEST(ColorLookupConverter, WorkingFormat) {
    struct Case {
        const char* name;
        const GUID& source;
        std::vector<WICColor> palette;
        const GUID& target;
        const GUID& working;
    };
    const Case cases[] = {
        {"gray index, don't care", GUID_WICPixelFormat8bppIndexed, GrayRamp(16), GUID_WICPixelFormatDontCare,
         GUID_WICPixelFormat8bppGray},
        {"colour index, don't care", GUID_WICPixelFormat8bppIndexed, {0xFFFF0000, 0xFF00FF00},
         GUID_WICPixelFormatDontCare, GUID_WICPixelFormat24bppBGR},
        {"BGRA, don't care", GUID_WICPixelFormat32bppBGRA, {}, GUID_WICPixelFormatDontCare,
         GUID_WICPixelFormat24bppBGR},
        {"BlackWhite, don't care", GUID_WICPixelFormatBlackWhite, {}, GUID_WICPixelFormatDontCare,
         GUID_WICPixelFormat8bppGray},
        {"BGR to gray", GUID_WICPixelFormat24bppBGR, {}, GUID_WICPixelFormat8bppGray, GUID_WICPixelFormat8bppGray},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvComPtr<MemorySource> source(new MemorySource(3, 2, c.source, c.palette));
        KvComPtr<IWICFormatConverter> converter = BrightnessContrast(source.get(), c.target, 0.5, 0.5);
        // Stops before the null pointer would be used, since the helper reports a failed creation
        // without ending the test.
        ASSERT_TRUE(converter);
        WICPixelFormatGUID format{};
        ASSERT_EQ(converter->GetPixelFormat(&format), S_OK);
        EXPECT_EQ(format, c.working);
        UINT bits = 0;
        ASSERT_EQ(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(c.working, &bits), S_OK);
        // The bytes are not compared; the call runs the pixel path once for this source, using the
        // depth of the working format.
        ReadAll(converter.get(), bits);
        // Starts as TRUE so that the refusal below has to be written by CanConvert, which reports
        // it through the flag while still returning S_OK.
        BOOL can = TRUE;
        EXPECT_EQ(converter->CanConvert(GUID_WICPixelFormat48bppRGB, GUID_WICPixelFormat8bppGray, &can), S_OK);
        EXPECT_FALSE(can) << "another source format";
        EXPECT_EQ(converter->CanConvert(c.source, GUID_WICPixelFormat24bppRGB, &can), S_OK);
        EXPECT_TRUE(can);
    }
}

// The 8bppGray call with a full palette is the control case: the refusals before it differ from it
// in one argument, so the error can be pinned on that argument.
TEST(ColorLookupConverter, RefusesBadArguments) {
    KvComPtr<MemorySource> source = MakeSource(1, 1, GUID_WICPixelFormat8bppGray, {5});
    auto init = [&](const GUID& target, IWICPalette* palette) {
        // A fresh object per call is needed, because a converter that has been initialized refuses
        // a second Initialize.
        KvComPtr<IWICFormatConverter> converter(new ColorLookupConverter());
        return converter->Initialize(source.get(), target, WICBitmapDitherTypeNone, palette, 0.0,
                                     WICBitmapPaletteTypeCustom);
    };
    // The palette serves as the lookup table, so it needs an entry for each of the 256 byte
    // values; one short is already refused.
    KvComPtr<IWICPalette> short255 = MakePalette(std::vector<WICColor>(255, 0));
    KvComPtr<IWICPalette> full = MakePalette(GrayRamp(256));
    EXPECT_EQ(init(GUID_WICPixelFormat8bppGray, short255.get()), E_INVALIDARG);
    EXPECT_EQ(init(GUID_WICPixelFormat8bppGray, nullptr), E_INVALIDARG);
    EXPECT_EQ(init(GUID_WICPixelFormat32bppBGRA, full.get()), E_INVALIDARG);
    EXPECT_EQ(init(GUID_WICPixelFormat8bppGray, full.get()), S_OK);

    KvComPtr<IWICFormatConverter> once(new ColorLookupConverter());
    ASSERT_EQ(once->Initialize(source.get(), GUID_WICPixelFormat8bppGray, WICBitmapDitherTypeNone, full.get(), 0.0,
                               WICBitmapPaletteTypeCustom),
              S_OK);
    // The arguments are the ones that have just succeeded, so the error comes from the object's
    // state alone.
    EXPECT_EQ(once->Initialize(source.get(), GUID_WICPixelFormat8bppGray, WICBitmapDitherTypeNone, full.get(), 0.0,
                               WICBitmapPaletteTypeCustom),
              static_cast<HRESULT>(0x800704DF));
    KvComPtr<IWICPalette> palette = MakePalette({});
    // The palette given to Initialize is a table for the lookup and not a palette of the 8bppGray
    // output, so there is none to copy.
    EXPECT_EQ(once->CopyPalette(palette.get()), WINCODEC_ERR_PALETTEUNAVAILABLE);

    HRESULT hr = S_OK;
    BrightnessContrast(nullptr, GUID_WICPixelFormat8bppGray, 0, 0, &hr);
    EXPECT_EQ(hr, E_INVALIDARG);
}

}  // namespace
