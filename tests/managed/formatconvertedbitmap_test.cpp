/*
 * Converts small bitmaps of known pixels and checks the format, the bytes and the palette that
 * come out. The tests also fix how a result relates to its source: whether it shares the native
 * bitmap, reads through to it or holds a copy, and that it stays usable after the source is
 * disposed. The last test covers the colour key, which is accepted for Pbgra32 or the source's own
 * format.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core_bitmap_support.h"
#include "managed/Core/KvFormatConvertedBitmap.h"

namespace {

using namespace coretest;
using Kestrava::Imaging::Core::KvFormatConvertedBitmap;
using System::ArgumentException;
using System::Windows::Media::Color;
using System::Windows::Media::PixelFormat;
using System::Windows::Media::PixelFormats;

using Bytes = std::vector<uint8_t>;

// Four grays that every gray depth holds exactly: 0, 85, 170, 255.
uint32_t Grays(int x, int) { return 0x010101u * uint32_t(85 * x); }

// Converts without a colour key; the keyed tests call the three-argument constructor themselves.
std::shared_ptr<KvFormatConvertedBitmap> Convert(const std::shared_ptr<KvBitmapSource>& source,
                                                 const PixelFormat& format) {
    return std::make_shared<KvFormatConvertedBitmap>(source, format);
}

TEST(KvFormatConvertedBitmap, EveryTargetAnswersInItsFormatWithExpectedPixels) {
    // The four levels pack without loss. In Gray4 they are 0, 5, A and F, giving 05 AF; in Gray2
    // they are 00, 01, 10 and 11, giving 0x1B.
    const auto grays = Wrap(MakeBgr24(4, 1, Grays));
    // Red, green, blue, white.
    const auto colours = Wrap(MakeBgr24(4, 1, [](int x, int) {
        const uint32_t c[] = {0xFF0000u, 0x00FF00u, 0x0000FFu, 0xFFFFFFu};
        return c[x];
    }));
    // All six bytes differ, so a swapped channel or pixel would show: 10 20 30 must become 30 20
    // 10 in Bgr24.
    KvComPtr<IWICBitmap> rgb = MakeBitmap(2, 1, GUID_WICPixelFormat24bppRGB);
    FillRows(rgb.get(), [](uint8_t* row, int) {
        const uint8_t bytes[] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
        std::copy(std::begin(bytes), std::end(bytes), row);
    });
    const auto rgbSource = Wrap(rgb);

    struct Case {
        const char* what;
        std::shared_ptr<KvBitmapSource> source;
        PixelFormat format;
        // Empty means that only format and width are checked for this row.
        Bytes pixels;
    };
    // Gray16 repeats the byte, so 85 becomes 0x5555. Cmyk32 puts gray into black alone, inverted:
    // 85 gives 255 - 85 = 170, or 0xAA. Bgr555 red is 31 << 10 = 0x7C00, stored as 00 7C.
    const Case cases[] = {
        {"Gray8", grays, PixelFormats::Gray8, {0, 85, 170, 255}},
        {"Gray16", grays, PixelFormats::Gray16, {0, 0, 0x55, 0x55, 0xAA, 0xAA, 0xFF, 0xFF}},
        {"Gray4", grays, PixelFormats::Gray4, {0x05, 0xAF}},
        {"Gray2", grays, PixelFormats::Gray2, {0x1B}},
        {"Bgr32", colours, PixelFormats::Bgr32,
         {0, 0, 0xFF, 0xFF, 0, 0xFF, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        // BGR555: blue in bits 0-4, green 5-9, red 10-14, little-endian.
        {"Bgr555", colours, PixelFormats::Bgr555, {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0xFF, 0x7F}},
        {"Bgr24 from Rgb24", rgbSource, PixelFormats::Bgr24, {0x30, 0x20, 0x10, 0x60, 0x50, 0x40}},
        {"Bgr32 from Rgb24", rgbSource, PixelFormats::Bgr32, {0x30, 0x20, 0x10, 0xFF, 0x60, 0x50, 0x40, 0xFF}},
        {"Rgb24", colours, PixelFormats::Rgb24, {0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"BlackWhite", grays, PixelFormats::BlackWhite, {}},
        {"Indexed8", colours, PixelFormats::Indexed8, {}},
        {"Indexed4", colours, PixelFormats::Indexed4, {}},
        {"Indexed1", grays, PixelFormats::Indexed1, {}},
        {"Pbgra32", colours, PixelFormats::Pbgra32,
         {0, 0, 0xFF, 0xFF, 0, 0xFF, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"Cmyk32", grays, PixelFormats::Cmyk32, {0, 0, 0, 0xFF, 0, 0, 0, 0xAA, 0, 0, 0, 0x55, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto converted = Convert(c.source, c.format);
        EXPECT_EQ(converted->Format(), c.format) << converted->Format().ToString();
        EXPECT_EQ(converted->PixelWidth(), c.source->PixelWidth());
        if (!c.pixels.empty()) {
            EXPECT_EQ(Pixels(*converted), c.pixels);
        }
    }
    // The optimised palettes hold the colours they were made from.
    const auto indexed = Convert(colours, PixelFormats::Indexed8);
    // These two checks must stop the test, as the pointers are dereferenced below.
    ASSERT_NE(indexed->Palette(), nullptr);
    ASSERT_NE(indexed->Palette()->Colors(), nullptr);
    const auto bytes = Pixels(*indexed);
    // The order of palette entries is not assumed: the pixel's byte is used as an index, and the
    // colour found there is compared. With one byte per pixel, bytes[3] is the fourth pixel,
    // white.
    EXPECT_EQ((*indexed->Palette()->Colors())[bytes[0]], Color::FromRgb(0xFF, 0, 0));
    EXPECT_EQ((*indexed->Palette()->Colors())[bytes[3]], Color::FromRgb(0xFF, 0xFF, 0xFF));
}

// The conversions must be made before the source is refilled. Bgr24 and Rgb24 then show the new
// bytes, while Gray16 still shows the black it was made from.
TEST(KvFormatConvertedBitmap, SameFormatAndConverterFollowTheSource) {
    KvComPtr<IWICBitmap> bitmap = MakeBgr24(2, 1, [](int, int) { return 0u; });
    const auto source = Wrap(bitmap);
    const auto same = Convert(source, PixelFormats::Bgr24);
    const auto rgb = Convert(source, PixelFormats::Rgb24);
    const auto copied = Convert(source, PixelFormats::Gray16);
    FillRows(bitmap.get(), [](uint8_t* row, int) {
        const uint8_t bytes[] = {1, 2, 3, 4, 5, 6};
        std::copy(std::begin(bytes), std::end(bytes), row);
    });
    EXPECT_EQ(Pixels(*same), (Bytes{1, 2, 3, 4, 5, 6}));
    // Read through the converter after the change: each pixel's outer bytes swap, so 1, 2, 3 gives
    // 3, 2, 1.
    EXPECT_EQ(Pixels(*rgb), (Bytes{3, 2, 1, 6, 5, 4}));
    EXPECT_EQ(Pixels(*copied), (Bytes{0, 0, 0, 0}));  // an independent copy

    // Same native bitmap: one IUnknown.
    IUnknown* a = source->GetUnknown();
    IUnknown* b = same->GetUnknown();
    EXPECT_EQ(a, b);
    // GetUnknown hands out a counted reference, so each one has to be given back.
    a->Release();
    b->Release();
}

// Covers a shared bitmap, a converter, copies and a keyed result, all made before the source is
// disposed and read only afterwards.
TEST(KvFormatConvertedBitmap, ResultsOutliveTheirDisposedSource) {
    const auto source = Wrap(MakeBgr24(4, 1, Grays));
    const auto same = Convert(source, PixelFormats::Bgr24);
    const auto rgb = Convert(source, PixelFormats::Rgb24);
    const auto gray = Convert(source, PixelFormats::Gray8);
    const auto gray2 = Convert(source, PixelFormats::Gray2);
    const auto keyed = std::make_shared<KvFormatConvertedBitmap>(source, PixelFormats::Pbgra32, Color::FromRgb(0, 0, 0));
    source->Dispose();
    // With three bytes per pixel, index 3 is the first byte of the second pixel, whose gray is 85.
    EXPECT_EQ(Pixels(*same)[3], 85);
    EXPECT_EQ(Pixels(*rgb)[3], 85);
    EXPECT_EQ(Pixels(*gray), (Bytes{0, 85, 170, 255}));
    EXPECT_EQ(Pixels(*gray2), (Bytes{0x1B}));
    // Four pixels of four bytes make 16; only the size is checked here.
    EXPECT_EQ(Pixels(*keyed).size(), 16u);
}

TEST(KvFormatConvertedBitmap, ChromaKeyOnlyToPbgra32OrTheOwnFormat) {
    // Only the middle pixel has the key's colour; its neighbours differ from it by 0x33 in each
    // channel, well beyond the mask's distance of 1.
    const auto bgr = Wrap(MakeBgr24(3, 1, [](int x, int) { return x == 1 ? 0x112233u : 0x445566u; }));
    const Color key = Color::FromRgb(0x11, 0x22, 0x33);
    // The source's own format is shared, whatever the key.
    const KvFormatConvertedBitmap same(bgr, PixelFormats::Bgr24, key);
    EXPECT_EQ(same.Format(), PixelFormats::Bgr24);
    const auto gray = Wrap(MakeBitmap(3, 1, GUID_WICPixelFormat8bppGray));
    // Bgr24 is neither Pbgra32 nor the gray source's own format, so the keyed constructor must
    // refuse it and name the argument.
    ExpectArgument<ArgumentException>([&] { KvFormatConvertedBitmap b(gray, PixelFormats::Bgr24, key); }, "newFormat",
                                      "Unsupported pixel format.");

    const KvFormatConvertedBitmap keyed(bgr, PixelFormats::Pbgra32, key);
    ASSERT_EQ(keyed.Format(), PixelFormats::Pbgra32);
    const auto pixels = Pixels(keyed);
    // The engine's colour-key mask is 255 at the key and 0 at a distance of 1 and
    // more; it becomes the alpha channel, premultiplied.
    EXPECT_EQ(Bytes(pixels.begin(), pixels.begin() + 4), (Bytes{0, 0, 0, 0}));
    // The pixel that matches the key is the opaque one, in the order blue, green, red, alpha. The
    // others get alpha 0, and premultiplying makes their colour bytes zero too.
    EXPECT_EQ(Bytes(pixels.begin() + 4, pixels.begin() + 8), (Bytes{0x33, 0x22, 0x11, 0xFF}));
}

}  // namespace
