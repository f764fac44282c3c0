// Rectangle fill: pixel values of the fast way in every format it fills, the precise
// way for the formats it refuses, clipping, refusals, and the constant-colour source.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "bitmap/ConstantRGBBitmapSource.h"
#include "bitmap/KvWicKernelUtil_FillRect.h"
#include "rects_test_support.h"

using namespace KVWICKERNEL_UTILITY;
using namespace rectstest;

namespace {

// An odd width makes rows of the sub-byte formats end inside a byte: 13 bits at 1 bpp take 2 bytes
// with 3 bits unused, 52 bits at 4 bpp take 7 bytes with 4 unused.
constexpr UINT kW = 13;
constexpr UINT kH = 5;

// Fills rect of a kW x kH bitmap whose bytes are all `background` and checks that
// every pixel inside became `expected` and every other pixel kept its bits.
void CheckFill(const GUID& format, const std::vector<WICColor>& palette, UINT colour, const RECT& rect,
               uint64_t expected, BYTE background = 0xA5) {
    const UINT bits = BitsOf(format);
    // These starting bytes are also the reference for the pixels outside the rectangle, so a fill
    // that runs over an edge shows up there.
    const std::vector<BYTE> before(size_t(PackedStride(kW, bits)) * kH, background);
    KvComPtr<IWICBitmap> bitmap = MakeBitmap(kW, kH, format, palette, before);
    ASSERT_EQ(FillRect(bitmap, &rect, colour), S_OK);
    const std::vector<BYTE> after = ReadPixels(bitmap);
    for (UINT y = 0; y < kH; ++y) {
        for (UINT x = 0; x < kW; ++x) {
            // The rectangle is half-open: {3, 1, 10, 4} covers x 3 to 9 and y 1 to 3. The casts
            // keep the comparison signed, since x and y are unsigned.
            const bool inside = LONG(x) >= rect.left && LONG(x) < rect.right && LONG(y) >= rect.top &&
                                LONG(y) < rect.bottom;
            const uint64_t want = inside ? expected : PixelAt(before, kW, bits, x, y);
            ASSERT_EQ(PixelAt(after, kW, bits, x, y), want) << "pixel " << x << "," << y << " inside " << inside;
        }
    }
}

}  // namespace

// Expected values are the pixel's bytes in memory order, read big-endian.
TEST(FillRect, FastWayPixelValues) {
    // Palette entries are 0xAARRGGBB, while the fill colour is packed as 0xAABBGGRR. Blue is
    // therefore 0xFF0000FF here and 0x00FF0000 as a fill colour, which the 4bppIndexed case finds
    // at index 2.
    const std::vector<WICColor> blackWhite = {0xFF000000, 0xFFFFFFFF};
    const std::vector<WICColor> rgb = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
    struct Case {
        const char* name;
        GUID format;
        std::vector<WICColor> palette;
        // The lowest byte is red, then green, then blue; the 32bpp formats store the top byte as
        // their fourth. 0x80112233 becomes 11 22 33 80 in BGRA and 33 22 11 80 in RGBA.
        UINT colour;
        // 565 red is the value 0xF800, stored low byte first as 00 F8, hence 0x00F8; 565 green,
        // 0x07E0, becomes 0xE007. For 4bppGray, gray 76 keeps its high four bits: 76 >> 4 = 4.
        uint64_t expected;
    } cases[] = {
        {"BlackWhite white", GUID_WICPixelFormatBlackWhite, {}, 0x00FFFFFF, 1},
        {"BlackWhite gray 128", GUID_WICPixelFormatBlackWhite, {}, 0x00808080, 1},
        {"BlackWhite gray 127", GUID_WICPixelFormatBlackWhite, {}, 0x007F7F7F, 0},
        {"4bppGray white", GUID_WICPixelFormat4bppGray, {}, 0x00FFFFFF, 0xF},
        {"4bppGray red", GUID_WICPixelFormat4bppGray, {}, 0x000000FF, 76 >> 4},
        {"8bppGray red, truncated", GUID_WICPixelFormat8bppGray, {}, 0x000000FF, 76},
        {"1bppIndexed black", GUID_WICPixelFormat1bppIndexed, blackWhite, 0x00000000, 0},
        {"8bppIndexed dark gray", GUID_WICPixelFormat8bppIndexed, blackWhite, 0x00404040, 0},
        {"8bppIndexed light gray", GUID_WICPixelFormat8bppIndexed, blackWhite, 0x00C0C0C0, 1},
        {"4bppIndexed blue", GUID_WICPixelFormat4bppIndexed, rgb, 0x00FF0000, 2},
        {"565 red", GUID_WICPixelFormat16bppBGR565, {}, 0x000000FF, 0x00F8},
        {"565 green", GUID_WICPixelFormat16bppBGR565, {}, 0x0000FF00, 0xE007},
        {"555 red", GUID_WICPixelFormat16bppBGR555, {}, 0x000000FF, 0x007C},
        {"5551 red, alpha bit 0", GUID_WICPixelFormat16bppBGRA5551, {}, 0xFF0000FF, 0x007C},
        {"24bppBGR", GUID_WICPixelFormat24bppBGR, {}, 0x00112233, 0x112233},
        {"24bppRGB", GUID_WICPixelFormat24bppRGB, {}, 0x00112233, 0x332211},
        {"32bppBGRA", GUID_WICPixelFormat32bppBGRA, {}, 0x80112233, 0x11223380},
        {"32bppBGRA alpha 0", GUID_WICPixelFormat32bppBGRA, {}, 0x00112233, 0x11223300},
        {"32bppPBGRA not premultiplied", GUID_WICPixelFormat32bppPBGRA, {}, 0x80112233, 0x11223380},
        {"32bppBGR 4th byte", GUID_WICPixelFormat32bppBGR, {}, 0x80112233, 0x11223380},
        {"32bppRGBA", GUID_WICPixelFormat32bppRGBA, {}, 0x80112233, 0x33221180},
        {"32bppPRGBA", GUID_WICPixelFormat32bppPRGBA, {}, 0x80112233, 0x33221180},
    };
    // An unaligned rectangle (the lock's own buffer for sub-byte formats) and one at
    // x = 0 whose last byte is partial (straight into the bitmap's rows).
    const RECT rects[] = {{3, 1, 10, 4}, {0, 0, 7, 2}};
    for (const Case& c : cases) {
        // CheckFill makes a new bitmap each time, so the rectangles do not affect each other. With
        // width 7 at x = 0 the filled run is 7 bits at 1 bpp and 28 bits at 4 bpp, both ending
        // inside a byte.
        for (const RECT& r : rects) {
            SCOPED_TRACE(std::string(c.name) + " at x " + std::to_string(r.left));
            CheckFill(c.format, c.palette, c.colour, r, c.expected);
        }
    }
}

TEST(FillRect, PartialByteKeepsTheBitsAfterTheRectangle) {
    // 7 black pixels over white: the row's first byte keeps its lowest bit.
    KvComPtr<IWICBitmap> bitmap = MakeBitmap(16, 2, GUID_WICPixelFormatBlackWhite, {}, std::vector<BYTE>(4, 0xFF));
    const RECT rect{0, 0, 7, 2};
    ASSERT_EQ(FillRect(bitmap, &rect, 0), S_OK);
    // Each row is 2 bytes. Clearing the leftmost 7 bits of 0xFF leaves 0000 0001; the second byte
    // lies wholly outside the rectangle and stays 0xFF. Writing the whole first byte would give
    // 0x00 instead.
    EXPECT_EQ(ReadPixels(bitmap), (std::vector<BYTE>{0x01, 0xFF, 0x01, 0xFF}));
}

TEST(FillRect, PreciseWayForFormatsTheFastWayRefuses) {
    struct Case {
        const char* name;
        GUID format;
        UINT colour;
        // The pixel's bytes in memory. Widening to 16 bits repeats the byte: 0x33 * 257 = 0x3333.
        // The 64bppRGBA pixel ends in FF FF although the colour's top byte is 0, so alpha comes
        // out opaque here, unlike 32bppBGRA on the fast way, which stores that byte.
        std::vector<BYTE> pixel;
    } cases[] = {
        {"16bppGray", GUID_WICPixelFormat16bppGray, 0x00FFFFFF, {0xFF, 0xFF}},
        {"48bppRGB", GUID_WICPixelFormat48bppRGB, 0x00112233, {0x33, 0x33, 0x22, 0x22, 0x11, 0x11}},
        {"64bppRGBA opaque", GUID_WICPixelFormat64bppRGBA, 0x00112233,
         {0x33, 0x33, 0x22, 0x22, 0x11, 0x11, 0xFF, 0xFF}},
        {"32bppCMYK red", GUID_WICPixelFormat32bppCMYK, 0x000000FF, {0x00, 0xFF, 0xFF, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UINT bits = BitsOf(c.format);
        const size_t bytes = bits / 8;
        KvComPtr<IWICBitmap> bitmap = MakeBitmap(6, 3, c.format);
        const RECT rect{1, 1, 5, 3};
        ASSERT_EQ(FillRect(bitmap, &rect, c.colour), S_OK);
        const std::vector<BYTE> after = ReadPixels(bitmap);
        for (UINT y = 0; y < 3; ++y) {
            for (UINT x = 0; x < 6; ++x) {
                const bool inside = x >= 1 && x < 5 && y >= 1;
                const BYTE* p = after.data() + (size_t(y) * 6 + x) * bytes;
                const std::vector<BYTE> got(p, p + bytes);
                EXPECT_EQ(got, inside ? c.pixel : std::vector<BYTE>(bytes, 0)) << x << "," << y;
            }
        }
    }
}

// The precise way taken directly on formats the fast way also fills: an exact
// palette colour maps to its entry, pure white stays white through the ordered dither.
TEST(FillRect, PreciseWayOnIndexedAndBlackWhite) {
    struct Case {
        GUID format;
        std::vector<WICColor> palette;
        UINT colour;
        uint64_t expected;
    } cases[] = {
        {GUID_WICPixelFormat8bppIndexed, {0xFF000000, 0xFFFFFFFF, 0xFFFF0000}, 0x000000FF, 2},
        {GUID_WICPixelFormat4bppIndexed, {0xFF000000, 0xFF00FF00, 0xFFFFFFFF}, 0x0000FF00, 1},
        {GUID_WICPixelFormatBlackWhite, {}, 0x00FFFFFF, 1},
    };
    for (const Case& c : cases) {
        const UINT bits = BitsOf(c.format);
        KvComPtr<IWICBitmap> bitmap = MakeBitmap(kW, kH, c.format, c.palette);
        // FillRect_Precise takes the image's description from the caller, so GetImageInfo has to
        // succeed first. Calling it directly skips the choice FillRect makes between the two ways.
        KviImageInfo info;
        ASSERT_EQ(GetImageInfo(bitmap, &info), S_OK);
        // A WICRect holds x, y, width and height, not edges as RECT does: {3, 1, 7, 3} covers x 3
        // to 9 and y 1 to 3, the bounds tested below.
        const WICRect rect{3, 1, 7, 3};
        ASSERT_EQ(FillRect_Precise(&info, bitmap, &rect, c.colour), S_OK);
        const std::vector<BYTE> after = ReadPixels(bitmap);
        for (UINT y = 0; y < kH; ++y) {
            for (UINT x = 0; x < kW; ++x) {
                const bool inside = x >= 3 && x < 10 && y >= 1 && y < 4;
                EXPECT_EQ(PixelAt(after, kW, bits, x, y), inside ? c.expected : 0) << bits << ": " << x << "," << y;
            }
        }
    }
}

TEST(FillRect, FormatsWithoutANearestColourRuleFailUnchanged) {
    const GUID formats[] = {GUID_WICPixelFormat2bppGray, GUID_WICPixelFormat2bppIndexed,
                            GUID_WICPixelFormat8bppAlpha};
    // At 16 pixels a 2 bpp row is exactly 4 bytes; at 13 it would have 26 bits of pixels and 6 of
    // padding, which the whole-byte comparison below would trip over.
    for (const GUID& format : formats) {
        // 16 pixels wide: no padding bits, which the bitmap does not keep.
        const std::vector<BYTE> before(size_t(PackedStride(16, BitsOf(format))) * kH, 0x5A);
        KvComPtr<IWICBitmap> bitmap = MakeBitmap(16, kH, format, {}, before);
        EXPECT_EQ(FillRect(bitmap, nullptr, 0x00FFFFFF), E_NOTIMPL);
        EXPECT_EQ(ReadPixels(bitmap), before);
    }
}

// The same clipping on both ways: 8bppGray goes the fast way, 16bppGray the precise.
TEST(FillRect, ClippingOnBothWays) {
    struct Case {
        // Reversed edges count as the same rectangle: {10, 10, 0, 0} fills what {0, 0, 10, 10}
        // would. From INT_MIN to INT_MAX the width does not fit in 32 bits, so a size taken before
        // clipping would overflow.
        RECT rect;
        bool useRect;
        // The sign of the clipped size decides. {0, 100, 5, 120} is cut to bottom 100, height 100
        // - 100 = 0, and succeeds; {150, 0, 160, 5} is cut to right 100, width 100 - 150 = -50,
        // and is refused.
        HRESULT hr;
        // Four zeros make an empty range, so not one pixel may change; this covers the refused
        // rectangles as well as the empty ones.
        LONG x0, y0, x1, y1;  // the pixels that change
    } cases[] = {
        {{-5, -5, 10, 10}, true, S_OK, 0, 0, 10, 10},
        {{10, 10, 0, 0}, true, S_OK, 0, 0, 10, 10},
        {{95, -3, 200, 2}, true, S_OK, 95, 0, 100, 2},
        {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, true, S_OK, 0, 0, 100, 100},
        {{}, false, S_OK, 0, 0, 100, 100},
        {{20, 0, 20, 5}, true, S_OK, 0, 0, 0, 0},          // empty: nothing to do
        {{0, 100, 5, 120}, true, S_OK, 0, 0, 0, 0},        // clipped height 0
        {{150, 0, 160, 5}, true, E_INVALIDARG, 0, 0, 0, 0},  // clipped width -50
        {{0, 150, 5, 160}, true, E_INVALIDARG, 0, 0, 0, 0},
        {{INT_MAX - 1, 0, INT_MAX, 5}, true, E_INVALIDARG, 0, 0, 0, 0},
    };
    struct Way {
        GUID format;
        BYTE filled;  // every byte of a filled pixel (white)
    } ways[] = {{GUID_WICPixelFormat8bppGray, 0xFF}, {GUID_WICPixelFormat16bppGray, 0xFF}};
    for (const Way& way : ways) {
        const UINT bytes = BitsOf(way.format) / 8;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << bytes * 8 << " bits, rect " << c.rect.left << "," << c.rect.top
                                            << "," << c.rect.right << "," << c.rect.bottom);
            KvComPtr<IWICBitmap> bitmap = MakeBitmap(100, 100, way.format);
            EXPECT_EQ(FillRect(bitmap, c.useRect ? &c.rect : nullptr, 0x00FFFFFF), c.hr);
            const std::vector<BYTE> after = ReadPixels(bitmap);
            size_t wrong = 0;
            for (LONG y = 0; y < 100; ++y) {
                for (LONG x = 0; x < 100; ++x) {
                    const bool inside = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
                    for (UINT b = 0; b < bytes; ++b) {
                        wrong += after[(size_t(y) * 100 + x) * bytes + b] != (inside ? way.filled : 0);
                    }
                }
            }
            EXPECT_EQ(wrong, 0u);
        }
    }
}

TEST(FillRect, EmptyAndNegativeRectanglesOnEitherWayMakeNothing) {
    KvComPtr<IWICBitmap> bitmap = MakeBitmap(10, 10, GUID_WICPixelFormat8bppIndexed);
    KviImageInfo info;
    ASSERT_EQ(GetImageInfo(bitmap, &info), S_OK);
    // A bitmap held by a writer tells whether anything tried to lock it.
    KvComPtr<IWICBitmapLock> held;
    ASSERT_EQ(bitmap->Lock(nullptr, WICBitmapLockWrite, held.put()), S_OK);
    // Both ways share one signature, so the same rules are checked on each. These calls bypass
    // FillRect and its clipping, and each way has to judge the size itself.
    for (auto way : {&FillRect_Fast, &FillRect_Precise}) {
        const WICRect empty[] = {{2, 2, 0, 5}, {2, 2, 5, 0}, {2, 2, 0, -5}};
        for (const WICRect& r : empty) {
            // S_OK while the bitmap is held means the call returned without needing the lock. {2,
            // 2, 0, -5} has a zero and a negative side and still succeeds, so a zero side wins
            // over a negative one.
            EXPECT_EQ(way(&info, bitmap, &r, 0), S_OK);
        }
        const WICRect negative[] = {{2, 2, -50, 5}, {2, 2, 5, -1}};
        for (const WICRect& r : negative) {
            EXPECT_EQ(way(&info, bitmap, &r, 0), E_INVALIDARG);
        }
        const WICRect whole{0, 0, 10, 10};
        EXPECT_EQ(way(&info, nullptr, &whole, 0), E_INVALIDARG);
        EXPECT_EQ(way(nullptr, bitmap, &whole, 0), E_INVALIDARG);
        EXPECT_EQ(way(&info, bitmap, nullptr, 0), E_INVALIDARG);
        // The control for the results above: with valid arguments the held lock does make the call
        // fail.
        EXPECT_EQ(way(&info, bitmap, &whole, 0), E_FAIL);  // reaches the lock
    }
}

TEST(FillRect, RefusalsOfTheBitmap) {
    EXPECT_EQ(FillRect(nullptr, nullptr, 0), E_INVALIDARG);
    // Another writer holds the bitmap: the lock's E_FAIL comes back on both ways.
    for (const GUID& format : {GUID_WICPixelFormat24bppBGR, GUID_WICPixelFormat32bppCMYK}) {
        KvComPtr<IWICBitmap> bitmap = MakeBitmap(4, 4, format);
        KvComPtr<IWICBitmapLock> held;
        ASSERT_EQ(bitmap->Lock(nullptr, WICBitmapLockWrite, held.put()), S_OK);
        EXPECT_EQ(FillRect(bitmap, nullptr, 0x00FFFFFF), E_FAIL);
    }
}

TEST(GetNearestColor, PaletteAndGrayRules) {
    // Builds a palette record by hand, so no bitmap is needed; count tells how many entries of
    // colors are valid.
    auto record = [](const GUID& format, std::vector<WICColor> colors) {
        KviPaletteInfo p;
        p.pixelFormat = format;
        p.count = UINT(colors.size());
        std::copy(colors.begin(), colors.end(), p.colors);
        return p;
    };
    struct Case {
        const char* name;
        // Alpha takes part in the distance: for opaque black the entry 0x00000000 matches in
        // colour but is 255 away in alpha, so 0xFF202020, 32 away in three channels, is nearer. An
        // indexed format with count 0 falls back to the gray rule.
        KviPaletteInfo palette;
        // In "channels by name" F0, 00, 10 is close to red, 0xFFFF0000, at index 1; with red and
        // blue swapped index 0 would win.
        BYTE r, g, b;
        HRESULT hr;
        BYTE index;
    } cases[] = {
        {"nearest entry", record(GUID_WICPixelFormat8bppIndexed, {0xFF000000, 0xFFFFFFFF}), 0x40, 0x40, 0x40, S_OK, 0},
        {"lowest index wins a tie",
         record(GUID_WICPixelFormat8bppIndexed, {0xFFFFFFFF, 0xFF000000, 0xFF000000}), 0, 0, 0, S_OK, 1},
        {"opaque entries are nearer", record(GUID_WICPixelFormat4bppIndexed, {0x00000000, 0xFF202020}), 0, 0, 0,
         S_OK, 1},
        {"channels by name", record(GUID_WICPixelFormat1bppIndexed, {0xFF0000FF, 0xFFFF0000}), 0xF0, 0, 0x10, S_OK,
         1},
        {"indexed without colours: gray", record(GUID_WICPixelFormat8bppIndexed, {}), 0xFF, 0, 0, S_OK, 76},
        {"gray truncates", record(GUID_WICPixelFormat8bppGray, {}), 0xFF, 0, 0, S_OK, 76},
        {"gray 128 is white", record(GUID_WICPixelFormatBlackWhite, {}), 0x80, 0x80, 0x80, S_OK, 1},
        {"gray 127 is black", record(GUID_WICPixelFormat1bppIndexed, {}), 0x7F, 0x7F, 0x7F, S_OK, 0},
        {"4bppGray", record(GUID_WICPixelFormat4bppGray, {}), 0xFF, 0xFF, 0xFF, S_OK, 15},
        {"2bppIndexed has no rule", record(GUID_WICPixelFormat2bppIndexed, {0xFF000000, 0xFFFFFFFF}), 0, 0, 0,
         E_NOTIMPL, 0},
        {"8bppAlpha has no rule", record(GUID_WICPixelFormat8bppAlpha, {}), 0, 0, 0, E_NOTIMPL, 0},
        {"24bppBGR has no rule", record(GUID_WICPixelFormat24bppBGR, {}), 0, 0, 0, E_NOTIMPL, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Differs from all the expected indexes, so the call must have written its output; on
        // E_NOTIMPL that output is 0.
        BYTE index = 0xEE;
        EXPECT_EQ(GetNearestColor(&c.palette, c.r, c.g, c.b, &index), c.hr);
        EXPECT_EQ(index, c.index);
    }
    BYTE index = 0;
    EXPECT_EQ(GetNearestColor(nullptr, 0, 0, 0, &index), E_INVALIDARG);
    EXPECT_EQ(GetNearestColor(&cases[0].palette, 0, 0, 0, nullptr), E_INVALIDARG);
}

TEST(ConstantRGBBitmapSource, PixelsOfBothLayouts) {
    for (bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "32bppBGRA" : "24bppBGR");
        KvComPtr<IWICBitmapSource> source;
        // The two resolutions differ so that exchanging them would show. The colour is packed as
        // for FillRect; its top byte, 0x80, becomes alpha in the 32bpp layout and is dropped in
        // the 24bpp one.
        ASSERT_EQ(ConstantRGBBitmapSource::CreateObject(5, 4, alpha, 0x80112233, 300.0, 150.0, source.put()), S_OK);
        GUID format{};
        ASSERT_EQ(source->GetPixelFormat(&format), S_OK);
        EXPECT_EQ(format, alpha ? GUID_WICPixelFormat32bppBGRA : GUID_WICPixelFormat24bppBGR);
        double dx = 0, dy = 0;
        ASSERT_EQ(source->GetResolution(&dx, &dy), S_OK);
        EXPECT_EQ(dx, 300.0);
        EXPECT_EQ(dy, 150.0);

        // A sub-rectangle at a padded stride: padding bytes stay as they were.
        const std::vector<BYTE> pixel = alpha ? std::vector<BYTE>{0x11, 0x22, 0x33, 0x80}
                                              : std::vector<BYTE>{0x11, 0x22, 0x33};
        const UINT bytes = UINT(pixel.size());
        const UINT stride = 3 * bytes + 2;
        std::vector<BYTE> buffer(stride * 2, 0xEE);
        // Covers x 1 to 3 and y 2 to 3, ending on the last row of the 5 x 4 source.
        const WICRect rect{1, 2, 3, 2};
        ASSERT_EQ(source->CopyPixels(&rect, stride, UINT(buffer.size()), buffer.data()), S_OK);
        for (UINT y = 0; y < 2; ++y) {
            for (UINT i = 0; i < stride; ++i) {
                const BYTE want = i < 3 * bytes ? pixel[i % bytes] : 0xEE;
                EXPECT_EQ(buffer[y * stride + i], want) << y << "," << i;
            }
        }
    }
}

TEST(ConstantRGBBitmapSource, Refusals) {
    KvComPtr<IWICBitmapSource> source;
    ASSERT_EQ(ConstantRGBBitmapSource::CreateObject(5, 4, false, 0, 96.0, 96.0, source.put()), S_OK);
    // 5 pixels of 3 bytes make a 15-byte row, and 4 rows make 60 bytes. The size refusals below
    // each miss one limit: 3 + 3 = 6 exceeds width 5, stride 14 is one short, and so is size 59.
    std::vector<BYTE> buffer(15 * 4);
    const WICRect outside{3, 0, 3, 1};
    EXPECT_EQ(source->CopyPixels(&outside, 15, UINT(buffer.size()), buffer.data()), E_INVALIDARG);
    EXPECT_EQ(source->CopyPixels(nullptr, 14, UINT(buffer.size()), buffer.data()), E_INVALIDARG);  // short stride
    EXPECT_EQ(source->CopyPixels(nullptr, 15, UINT(buffer.size()) - 1, buffer.data()), E_INVALIDARG);
    EXPECT_EQ(source->CopyPixels(nullptr, 15, UINT(buffer.size()), nullptr), E_INVALIDARG);
    EXPECT_EQ(source->CopyPixels(nullptr, 15, UINT(buffer.size()), buffer.data()), S_OK);

    KvComPtr<IWICPalette> palette = MakeWicPalette({0xFF000000});
    EXPECT_EQ(source->CopyPalette(palette), WINCODEC_ERR_PALETTEUNAVAILABLE);
    EXPECT_EQ(source->CopyPalette(nullptr), E_INVALIDARG);
    EXPECT_EQ(source->GetSize(nullptr, nullptr), E_INVALIDARG);

    KvComPtr<IUnknown> unknown;
    EXPECT_EQ(source->QueryInterface(KV_IID_OF(IUnknown), unknown.put_void()), S_OK);
    // Starts non-null so that the failed query has to clear it.
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(source->QueryInterface(KV_IID_OF(IWICBitmap), &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(source->QueryInterface(KV_IID_OF(IWICBitmapSource), nullptr), E_POINTER);
}
