// Highlight: colour and weight set-up, the vector and scalar formulas and where each
// applies in a row, direct and copy mode, and the all-or-nothing rectangle checks.
#include <gtest/gtest.h>

#include <cmath>

#include "bitmap/FormatConverterResolver.h"
#include "imageop_test_support.h"
#include "imageutil/KvWicImageUtil_Highlight.h"
#include "imageutil/NewHighlight/NewHighlight.h"
#include "log_capture.h"

namespace {

using namespace optest;
namespace HL = KVWICIMAGE_UTILITY::HIGHLIGHT;

// A stored colour with the weights of the colour, the source byte and their product. The cases
// below fill it by position, so the order of the members matters.
struct Tint {
    USHORT red, green, blue, wc, ws, wp;
};

// Returns what the highlighter really stored. The pixel tests feed these values to their formulas,
// so they check the blending only and rely on the colour tests for the weights.
Tint SetUpColour(BYTE r, BYTE g, BYTE b) {
    NewHighlightSSE2 h;
    h.SetColor(r, g, b, true, true);
    Tint s{};
    h.GetColor(&s.red, &s.green, &s.blue);
    h.GetWeights(&s.wc, &s.ws, &s.wp);
    return s;
}

TEST(HighlightColour, StoredColoursAndWeights) {
    // Black shows both steps: each channel is lifted to 32, then 32 + 96 * (32 / 255)^2 is 33.51,
    // rounded to 34. The source weight stays 32 and the product gets the rest, 256 - 34 - 32 =
    // 190, so the three weights add up to 256.
    const struct {
        BYTE r, g, b;
        Tint want;
    } cases[] = {
        {0, 0, 0, {32, 32, 32, 34, 32, 190}},
        {255, 255, 0, {255, 255, 0, 32, 32, 192}},
        {255, 255, 255, {255, 255, 255, 128, 32, 96}},
        {10, 20, 5, {22, 32, 17, 32, 32, 192}},  // lifted so that the largest is 32
        {31, 0, 31, {32, 1, 32, 32, 32, 192}},
        {32, 0, 0, {32, 0, 0, 32, 32, 192}},     // 32 is bright enough
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.r) << "," << int(c.g) << "," << int(c.b));
        const Tint s = SetUpColour(c.r, c.g, c.b);
        EXPECT_EQ(s.red, c.want.red);
        EXPECT_EQ(s.green, c.want.green);
        EXPECT_EQ(s.blue, c.want.blue);
        EXPECT_EQ(s.wc, c.want.wc);
        EXPECT_EQ(s.ws, c.want.ws);
        EXPECT_EQ(s.wp, c.want.wp);
    }
}

TEST(HighlightColour, SinglePrecisionStepsMatchTheEightBitRule) {
    // Colours unchanged from a maximum of 32 up, else lifted by 32 - maximum;
    // Wc = round-half-up(32 + 96 (v / 255)^2) with v the smallest stored value.
    for (int r = 0; r < 256; r += 3) {
        // The steps of 3, 5 and 7 cut the test to 165464 colours. Blue stops at 252, so pure white
        // is covered only by the table above.
        for (int g = 0; g < 256; g += 5) {
            for (int b = 0; b < 256; b += 7) {
                const Tint s = SetUpColour(BYTE(r), BYTE(g), BYTE(b));
                const int top = std::max({r, g, b});
                // The same lift goes to all three channels, which keeps their differences: (10,
                // 20, 5) gets 12 and becomes (22, 32, 17). The smallest stored value, 17 here,
                // then decides the weight.
                const int lift = top >= 32 ? 0 : 32 - top;
                ASSERT_EQ(s.red, r + lift);
                ASSERT_EQ(s.green, g + lift);
                ASSERT_EQ(s.blue, b + lift);
                const double v = std::min({s.red, s.green, s.blue}) / 255.0;
                const int wc = static_cast<int>(std::floor(32.0 + 96.0 * v * v + 0.5));
                ASSERT_EQ(s.wc, wc) << r << "," << g << "," << b;
                ASSERT_EQ(s.ws, 32);
                ASSERT_EQ(s.wp, 224 - wc);
            }
        }
    }
}

// The two formulas, per channel byte.
BYTE ScalarFormula(int s, int c, const Tint& w) {
    // The product is rounded to nearest, but the final division cuts the fraction off. With
    // weights that add up to 256 the sum is at most 255 * 256, so the cast loses nothing.
    const int m = (s * c + 127) / 255;
    return static_cast<BYTE>((w.wc * c + w.ws * s + w.wp * m) / 256);
}
// Divides by 255 with shifts, which can differ from the exact quotient: for 152 * 229 = 34808 it
// gives 136 where the scalar formula gives 137. The last step rounds by adding 128. With weights
// that add up to 256 the limit of 255 is not exceeded, as (255 * 256 + 128) >> 8 is 255.
BYTE VectorFormula(int s, int c, const Tint& w) {
    const int t = s * c;
    const int m = (t + 128 + (t >> 8)) >> 8;
    return static_cast<BYTE>(std::min(255, (w.wp * m + w.ws * s + w.wc * c + 128) >> 8));
}

// Every source byte against every colour channel, in rows of many widths.
TEST(HighlightPixels, VectorBlocksThenScalarTail) {
    const BYTE colours[][3] = {{229, 229, 229}, {255, 255, 255}, {0, 0, 0}, {200, 40, 90}};
    // Widths just below, at and just above multiples of 16 give rows with no block, with blocks
    // only, and with a tail of 1 to 15 pixels.
    for (const UINT w : {1u, 15u, 16u, 17u, 31u, 32u, 33u, 50u}) {
        const UINT h = 24;
        std::vector<BYTE> rows(static_cast<size_t>(w) * h * 3);
        for (size_t i = 0; i < rows.size(); ++i) {
            rows[i] = static_cast<BYTE>(i * 53 + i / 7);
        }
        for (const auto& col : colours) {
            SCOPED_TRACE(testing::Message() << "width " << w << " colour " << int(col[0]) << "," << int(col[1])
                                            << "," << int(col[2]));
            // Highlight changes the bitmap in place, so each colour starts from a new one while
            // rows keeps the original bytes for the formulas.
            KvComPtr<IWICBitmap> bitmap = MakeBitmap(w, h, GUID_WICPixelFormat24bppBGR, rows);
            ASSERT_EQ(HL::Highlight(bitmap, nullptr, col[0], col[1], col[2]), S_OK);
            const std::vector<BYTE> got = ReadPixels(bitmap);
            const Tint s = SetUpColour(col[0], col[1], col[2]);
            // Stored in the byte order of a 24bppBGR pixel, so that the channel number picks the
            // matching colour, although Highlight takes red first.
            const int stored[3] = {s.blue, s.green, s.red};
            // Rounds the width down to whole blocks: 33 pixels give 32 by the vector formula and
            // one by the scalar formula, 15 give none by the vector formula.
            const UINT vectorPixels = 16 * (w / 16);
            for (UINT y = 0; y < h; ++y) {
                for (UINT x = 0; x < w; ++x) {
                    for (UINT ch = 0; ch < 3; ++ch) {
                        const size_t i = (static_cast<size_t>(y) * w + x) * 3 + ch;
                        const BYTE want = x < vectorPixels ? VectorFormula(rows[i], stored[ch], s)
                                                           : ScalarFormula(rows[i], stored[ch], s);
                        ASSERT_EQ(got[i], want) << "x " << x << " y " << y << " channel " << ch;
                    }
                }
            }
        }
    }
}

TEST(HighlightPixels, FormulasDisagreeWhereTheRowDecides) {
    // s = 152 and c = 229 is one of the pairs whose products round apart; with
    // colour (229, 229, 229) the sums round apart too for some s. Rows of 15, 16
    // and 17 identical pixels show which formula each position takes.
    const Tint s = SetUpColour(229, 229, 229);
    int source = -1;
    // Looks for the first source byte whose final results differ, since a product that differs can
    // still be lost in the sum: for 152 both formulas end at 178. With weights 109, 32 and 115 the
    // search stops at 0, where 109 * 229 = 24961 gives 98 when rounded and 97 when cut off.
    for (int v = 0; v < 256 && source < 0; ++v) {
        if (VectorFormula(v, 229, s) != ScalarFormula(v, 229, s)) source = v;
    }
    ASSERT_GE(source, 0);
    const BYTE vec = VectorFormula(source, 229, s), sca = ScalarFormula(source, 229, s);
    for (const UINT w : {15u, 16u, 17u}) {
        KvComPtr<IWICBitmap> bitmap =
            MakeBitmap(w, 1, GUID_WICPixelFormat24bppBGR, std::vector<BYTE>(w * 3, BYTE(source)));
        ASSERT_EQ(HL::Highlight(bitmap, nullptr, 229, 229, 229), S_OK);
        const std::vector<BYTE> got = ReadPixels(bitmap);
        for (UINT x = 0; x < w; ++x) {
            // One channel is enough, because source and colour are both gray and the three bytes
            // of a pixel get the same result.
            EXPECT_EQ(got[x * 3], x < 16 * (w / 16) ? vec : sca) << "width " << w << " pixel " << x;
        }
    }
}

TEST(HighlightPixels, OnlyTheRectangleChanges) {
    const UINT w = 40, h = 12;
    const std::vector<BYTE> rows = PhotoBGR(w, h);
    KvComPtr<IWICBitmap> bitmap = MakeBitmap(w, h, GUID_WICPixelFormat24bppBGR, rows);
    const WICRect rect{3, 2, 33, 7};  // 33 wide: two blocks and a tail of 1
    ASSERT_EQ(HL::Highlight(bitmap, &rect, 255, 255, 255), S_OK);
    const std::vector<BYTE> got = ReadPixels(bitmap);
    const Tint s = SetUpColour(255, 255, 255);
    for (UINT y = 0; y < h; ++y) {
        for (UINT x = 0; x < w; ++x) {
            // Columns 3 to 35 and rows 2 to 8 are inside. Blocks are counted from the rectangle's
            // left edge and not from column 0, so columns 3 to 34 take the vector formula and
            // column 35 the scalar one. A black byte under white shows the difference: 128 in a
            // block, 127 in the tail.
            const bool inside = x >= 3 && x < 36 && y >= 2 && y < 9;
            for (UINT ch = 0; ch < 3; ++ch) {
                const size_t i = (static_cast<size_t>(y) * w + x) * 3 + ch;
                BYTE want = rows[i];
                if (inside) {
                    // (128 x 255 + 32 s + 96 s) / 256 in the tail; rounded in the blocks.
                    want = (x - 3) < 32 ? VectorFormula(rows[i], 255, s) : ScalarFormula(rows[i], 255, s);
                }
                ASSERT_EQ(got[i], want) << x << "," << y;
            }
        }
    }
    // The whole-image rectangle is the same as none.
    KvComPtr<IWICBitmap> a = MakeBitmap(w, h, GUID_WICPixelFormat24bppBGR, rows);
    KvComPtr<IWICBitmap> b = MakeBitmap(w, h, GUID_WICPixelFormat24bppBGR, rows);
    const WICRect whole{0, 0, INT(w), INT(h)};
    ASSERT_EQ(HL::Highlight(a, &whole, 90, 10, 200), S_OK);
    ASSERT_EQ(HL::Highlight(b, nullptr, 90, 10, 200), S_OK);
    EXPECT_EQ(ReadPixels(a), ReadPixels(b));
    // Without this check, two calls that did nothing would also agree with each other.
    EXPECT_NE(ReadPixels(a), rows);
}

// Copy mode: the rectangle in 24bppBGR, highlighted, and converted back.
TEST(HighlightCopyMode, GrayBitmapMatchesTheColourPathConvertedBack) {
    const UINT w = 20, h = 6;
    std::vector<BYTE> gray(w * h);
    for (UINT i = 0; i < gray.size(); ++i) gray[i] = static_cast<BYTE>(i * 13);
    KvComPtr<IWICBitmap> bitmap = MakeBitmap(w, h, GUID_WICPixelFormat8bppGray, gray);
    // Seventeen columns are one block and a tail of one. The copy must keep the same division into
    // blocks as the reference, or the last column would be rounded differently.
    const WICRect rect{2, 1, 17, 4};
    ASSERT_EQ(HL::Highlight(bitmap, &rect, 250, 220, 40), S_OK);

    // Reference: the same rectangle as BGR pixels, highlighted directly, to gray.
    std::vector<BYTE> bgr;
    for (INT y = 0; y < rect.Height; ++y) {
        for (INT x = 0; x < rect.Width; ++x) {
            const BYTE g = gray[(rect.Y + y) * w + rect.X + x];
            // Gray becomes a colour pixel by repeating the byte three times.
            bgr.insert(bgr.end(), {g, g, g});
        }
    }
    KvComPtr<IWICBitmap> colour = MakeBitmap(rect.Width, rect.Height, GUID_WICPixelFormat24bppBGR, bgr);
    ASSERT_EQ(HL::Highlight(colour, nullptr, 250, 220, 40), S_OK);
    KvComPtr<IWICFormatConverter> back;
    ASSERT_EQ(FormatConverterResolver::CreateObject(back.put()), S_OK);
    // The reference goes back to gray through the library's own converter. What is tested is the
    // sequence of steps, so the expected values follow if the converter's rounding changes.
    ASSERT_EQ(back->Initialize(colour, GUID_WICPixelFormat8bppGray, WICBitmapDitherTypeNone, nullptr, 0.0,
                               WICBitmapPaletteTypeCustom),
              S_OK);
    const std::vector<BYTE> reference = ReadPixels(back);

    const std::vector<BYTE> got = ReadPixels(bitmap);
    EXPECT_EQ(FormatOf(bitmap), GUID_WICPixelFormat8bppGray);
    for (UINT y = 0; y < h; ++y) {
        for (UINT x = 0; x < w; ++x) {
            const bool inside = INT(x) >= rect.X && INT(x) < rect.X + rect.Width && INT(y) >= rect.Y &&
                                INT(y) < rect.Y + rect.Height;
            // The reference is packed at the rectangle's width and not the bitmap's. The unsigned
            // subtractions stay above zero because that branch runs only for pixels inside.
            const BYTE want = inside ? reference[(y - rect.Y) * rect.Width + (x - rect.X)] : gray[y * w + x];
            ASSERT_EQ(got[y * w + x], want) << x << "," << y;
        }
    }
}

TEST(HighlightCopyMode, IndexedBitmapKeepsItsPalette) {
    const std::vector<WICColor> colours = {0xFF000000, 0xFFFFFFFF, 0xFFFFFF00, 0xFF808000, 0xFF202020};
    const UINT w = 8, h = 4;
    std::vector<BYTE> indices(w * h);
    for (UINT i = 0; i < indices.size(); ++i) indices[i] = static_cast<BYTE>(i % 5);
    KvComPtr<IWICBitmap> bitmap = MakeBitmap(w, h, GUID_WICPixelFormat8bppIndexed, indices);
    ASSERT_EQ(bitmap->SetPalette(MakePalette(colours)), S_OK);
    const WICRect rect{0, 0, 4, 4};
    // White under yellow keeps red and green at 255, and blue falls to 32 * 255 / 256 = 31. The
    // nearest of the five colours is the yellow of entry 2. The 4-pixel rows are shorter than a
    // block, so the scalar formula applies.
    ASSERT_EQ(HL::Highlight(bitmap, &rect, 255, 255, 0), S_OK);
    EXPECT_EQ(FormatOf(bitmap), GUID_WICPixelFormat8bppIndexed);
    EXPECT_EQ(PaletteColors(bitmap), colours);
    const std::vector<BYTE> got = ReadPixels(bitmap);
    for (UINT y = 0; y < h; ++y) {
        for (UINT x = 0; x < w; ++x) {
            // Each index must lie inside the palette, on the untouched right half as well as in
            // the rectangle.
            ASSERT_LT(got[y * w + x], colours.size());
            if (x >= 4) {
                ASSERT_EQ(got[y * w + x], indices[y * w + x]) << x << "," << y;
            }
        }
    }
    // White under yellow is mapped to the yellow entry.
    EXPECT_EQ(got[1], 2);  // pixel 1 was white
}

TEST(HighlightCopyMode, WorkingBitmapIsReusedAndGrown) {
    KvComPtr<IWICBitmap> bitmap = MakeBitmap(64, 32, GUID_WICPixelFormat8bppGray, std::vector<BYTE>(64 * 32, 100));
    NewHighlightSSE2 h;
    ASSERT_EQ(h.Initialize(bitmap), S_OK);
    EXPECT_EQ(h.GetMode(), NewHighlight::ModeCopy);
    // Initialize only settles the mode; the working bitmap is made by the first Process call.
    EXPECT_EQ(h.GetWorkingBitmap(), nullptr);
    auto size = [&] {
        UINT w = 0, ht = 0;
        EXPECT_EQ(h.GetWorkingBitmap()->GetSize(&w, &ht), S_OK);
        return std::pair{w, ht};
    };
    const WICRect first{0, 0, 10, 10};
    ASSERT_EQ(h.Process(&first), S_OK);
    // A borrowed pointer, kept to recognise the same object later. After the wider rectangle
    // replaces the bitmap it must not be used any more.
    IWICBitmap* working = h.GetWorkingBitmap();
    ASSERT_NE(working, nullptr);
    EXPECT_EQ(size(), (std::pair{10u, 10u}));
    EXPECT_EQ(FormatOf(working), GUID_WICPixelFormat24bppBGR);

    const WICRect smaller{5, 5, 6, 3};
    // 6 x 3 fits into the 10 x 10 bitmap, so the same object serves again.
    ASSERT_EQ(h.Process(&smaller), S_OK);
    EXPECT_EQ(h.GetWorkingBitmap(), working);

    // Wider but lower: re-created at exactly the rectangle's size.
    const WICRect wider{0, 20, 30, 4};
    ASSERT_EQ(h.Process(&wider), S_OK);
    // The new bitmap does not keep the old height: it is 4 rows high and not 10, so a later 10-row
    // rectangle would no longer fit.
    EXPECT_EQ(size(), (std::pair{30u, 4u}));
    h.Clear();
    EXPECT_EQ(h.GetWorkingBitmap(), nullptr);
    EXPECT_EQ(h.GetMode(), NewHighlight::ModeNone);

    // Direct mode never makes one.
    KvComPtr<IWICBitmap> colour = MakeBitmap(8, 8, GUID_WICPixelFormat24bppBGR);
    // After Clear the same object can be set up for another bitmap, and the mode follows the new
    // bitmap's format.
    ASSERT_EQ(h.Initialize(colour), S_OK);
    EXPECT_EQ(h.GetMode(), NewHighlight::ModeDirect);
    const WICRect inside{1, 1, 6, 3};
    ASSERT_EQ(h.Process(&inside), S_OK);
    EXPECT_EQ(h.GetWorkingBitmap(), nullptr);
}

// ---------------------------------------------------------------------------------
// Several rectangles

TEST(HighlightMany, InOrderSkippingAllZeroRectangles) {
    const UINT w = 30, h = 10;
    const std::vector<BYTE> rows = PhotoBGR(w, h);
    // The first and last rectangles overlap in columns 10 to 19 and rows 3 to 5, where the second
    // highlight works on the result of the first, so the order shows in the pixels.
    const WICRect rects[] = {{0, 0, 20, 6}, {0, 0, 0, 0}, {10, 3, 20, 7}};
    const BYTE red[] = {255, 1, 0}, green[] = {255, 2, 128}, blue[] = {0, 3, 255};
    for (const GUID* format : {&GUID_WICPixelFormat24bppBGR, &GUID_WICPixelFormat8bppGray}) {
        // Reference: one call per rectangle, in order.
        KvComPtr<IWICBitmap> colour = MakeBitmap(w, h, GUID_WICPixelFormat24bppBGR, rows);
        KvComPtr<IWICBitmap> many, single;
        if (*format == GUID_WICPixelFormat24bppBGR) {
            many = MakeBitmap(w, h, *format, rows);
            single = MakeBitmap(w, h, *format, rows);
        } else {
            std::vector<BYTE> gray(w * h);
            // Takes the green byte of each BGR pixel as its gray value.
            for (UINT i = 0; i < gray.size(); ++i) gray[i] = rows[i * 3 + 1];
            many = MakeBitmap(w, h, *format, gray);
            single = MakeBitmap(w, h, *format, gray);
        }
        ASSERT_EQ(HL::Highlight(many, 3, rects, red, green, blue), S_OK);
        ASSERT_EQ(HL::Highlight(single, &rects[0], red[0], green[0], blue[0]), S_OK);
        // The skipped rectangle uses up its colour too: rectangle 2 goes with colour 2, not with
        // the next unused one.
        ASSERT_EQ(HL::Highlight(single, &rects[2], red[2], green[2], blue[2]), S_OK);
        EXPECT_EQ(ReadPixels(many), ReadPixels(single));
    }
}

TEST(HighlightMany, NothingChangesOrFailsQuietly) {
    const UINT w = 16, h = 8;
    const std::vector<BYTE> rows = PhotoBGR(w, h);
    KvComPtr<IWICBitmap> bitmap = MakeBitmap(w, h, GUID_WICPixelFormat24bppBGR, rows);
    const BYTE c[] = {10, 20, 30};
    const WICRect zeros[] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
    {
        LogCapture log;
        // With every rectangle all zero, or a count of 0, there is nothing to do and that counts
        // as success.
        EXPECT_EQ(HL::Highlight(bitmap, 2, zeros, c, c, c), S_OK);
        EXPECT_EQ(HL::Highlight(bitmap, 0, zeros, c, c, c), S_OK);
        // Null arrays, even with a count of 0, and a null bitmap: no log line.
        EXPECT_EQ(HL::Highlight(nullptr, 1, zeros, c, c, c), E_INVALIDARG);
        EXPECT_EQ(HL::Highlight(bitmap, 0, nullptr, c, c, c), E_INVALIDARG);
        EXPECT_EQ(HL::Highlight(bitmap, 1, zeros, nullptr, c, c), E_INVALIDARG);
        EXPECT_EQ(HL::Highlight(bitmap, 1, zeros, c, nullptr, c), E_INVALIDARG);
        EXPECT_EQ(HL::Highlight(bitmap, 1, zeros, c, c, nullptr), E_INVALIDARG);
        EXPECT_EQ(HL::Highlight(nullptr, nullptr, 1, 2, 3), E_INVALIDARG);
        EXPECT_EQ(log.Lines(), std::vector<std::string>{});
    }
    EXPECT_EQ(ReadPixels(bitmap), rows);

    // An invalid rectangle anywhere in the list: nothing is highlighted, logged.
    const WICRect bad[] = {{0, 0, 4, 4}, {0, 0, 0, 0}, {12, 0, 5, 8}};
    LogCapture log;
    // The third rectangle ends at column 12 + 5 = 17 of 16. The valid first one must stay undrawn
    // as well, so the whole list has to be checked before any pixel is written.
    EXPECT_EQ(HL::Highlight(bitmap, 3, bad, c, c, c), E_INVALIDARG);
    EXPECT_EQ(ReadPixels(bitmap), rows);
    // The error may be logged by name or by number; either form is accepted.
    EXPECT_TRUE(log.Has({"E_INVALIDARG", "KVWICIMAGE_UTILITY::HIGHLIGHT::Highlight", "KvWicImageUtil_Highlight"}) ||
                log.Has({"0x80070057", "KVWICIMAGE_UTILITY::HIGHLIGHT::Highlight", "KvWicImageUtil_Highlight"}));
}

TEST(HighlightErrors, BadRectanglesAndHeldLocks) {
    const UINT w = 16, h = 8;
    const std::vector<BYTE> rows = PhotoBGR(w, h);
    KvComPtr<IWICBitmap> bitmap = MakeBitmap(w, h, GUID_WICPixelFormat24bppBGR, rows);
    const WICRect bad[] = {{0, 0, 0, 4}, {0, 0, 17, 8}, {0, 1, 16, 8}, {-1, 0, 4, 4}, {15, 0, INT_MAX, 1}};
    // A rectangle with only its width zero is an error and is not skipped like an all-zero one.
    // {0, 1, 16, 8} ends at row 9 of 8. In the last case 15 + INT_MAX wraps to a negative number
    // in 32 bits, so comparing that sum with the width would let it through.
    for (const WICRect& r : bad) {
        LogCapture log;
        EXPECT_EQ(HL::Highlight(bitmap, &r, 1, 2, 3), E_INVALIDARG);
        EXPECT_TRUE(log.Has({"0x80070057", "KVWICIMAGE_UTILITY::HIGHLIGHT::Highlight", "KvWicImageUtil_Highlight"}));
    }
    EXPECT_EQ(ReadPixels(bitmap), rows);

    // Another write lock on the bitmap: the kernel cannot lock it, the bitmap stays.
    for (const GUID* format : {&GUID_WICPixelFormat24bppBGR, &GUID_WICPixelFormat8bppGray}) {
        KvComPtr<IWICBitmap> target = MakeBitmap(w, h, *format);
        // Read before the lock is taken, as the held write lock would get in the way of reading
        // the pixels.
        const std::vector<BYTE> before = ReadPixels(target);
        KvComPtr<IWICBitmapLock> held;
        const WICRect all{0, 0, INT(w), INT(h)};
        ASSERT_EQ(target->Lock(&all, WICBitmapLockWrite, held.put()), S_OK);
        LogCapture log;
        const HRESULT hr = HL::Highlight(target, nullptr, 255, 0, 0);
        // Only the failure itself is required, not a particular code. The log must name both the
        // public function and the highlighter beneath it.
        EXPECT_TRUE(FAILED(hr));
        EXPECT_TRUE(log.Has({"KVWICIMAGE_UTILITY::HIGHLIGHT::Highlight", "KvWicImageUtil_Highlight"}));
        EXPECT_TRUE(log.Has({"NewHighlight::", "NewHighlight\\NewHighlight"}));
        // The lock has to be given up before the pixels can be read again for the comparison.
        held = nullptr;
        EXPECT_EQ(ReadPixels(target), before);
    }
}

}  // namespace
