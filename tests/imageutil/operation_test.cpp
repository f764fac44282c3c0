// Threshold, brightness and contrast, and borders: pixels against hand-made
// fixtures or a per-pixel reference, refusals with and without their log lines.
#include <gtest/gtest.h>

#include <climits>

#include "bitmap/ColorLookupConverter.h"
#include "bitmap/FormatConverterResolver.h"
#include "imageop_test_support.h"
#include "imageutil/KvWicImageUtil_Operation.h"
#include "log_capture.h"

namespace {

using namespace optest;
namespace MISC = KVWICIMAGE_UTILITY::IMAGE_MISC;

// A gray row pattern that holds every value and both sides of 127/128 in each
// 8-pixel group.
std::vector<BYTE> GrayPattern(UINT w, UINT h) {
    std::vector<BYTE> rows(static_cast<size_t>(w) * h);
    for (UINT y = 0; y < h; ++y) {
        for (UINT x = 0; x < w; ++x) {
            // Adding 128 in odd columns flips the top bit, so neighbouring pixels tend to land on
            // opposite sides of a middle threshold. Row 0 begins 0, 165, 74, 239, 148, 57; the
            // last is 185 + 128 = 313, cut to 57 by the mask.
            rows[static_cast<size_t>(y) * w + x] = static_cast<BYTE>((x * 37 + y * 11 + (x & 1) * 128) & 0xFF);
        }
    }
    return rows;
}

// Pixels are packed from the high bit down, so pixel 0 is bit 7 of its byte. For x = 10 this reads
// byte 1 and shifts it right by 5. The stride is in bytes and must be that of the packed buffer.
bool BitOf(const std::vector<BYTE>& packed, UINT stride, UINT x, UINT y) {
    return (packed[static_cast<size_t>(y) * stride + x / 8] >> (7 - x % 8)) & 1;
}

TEST(Threshold, EightBitGrayAgainstEveryThreshold) {
    // 37 = two vector blocks of 16, then 5 pixels in a partial byte.
    const UINT w = 37, h = 9;
    const std::vector<BYTE> gray = GrayPattern(w, h);
    KvComPtr<IWICBitmap> source = MakeBitmap(w, h, GUID_WICPixelFormat8bppGray, gray);
    // The two resolutions differ so that a result with its axes swapped, or with a default
    // resolution, fails below.
    ASSERT_EQ(source->SetResolution(150.0, 75.0), S_OK);

    // 1 and 255 each leave a single gray value on the far side. At 0 and below every pixel is
    // white, and from 256 up every pixel is black. The values outside 0 to 255 also catch a
    // threshold cut to a byte: 256 would turn into 0 and make the image white instead of black.
    for (int threshold : {128, 1, 255, 0, -7, INT_MIN, 256, 1000, INT_MAX}) {
        SCOPED_TRACE(threshold);
        KvComPtr<IWICBitmap> result;
        ASSERT_EQ(MISC::Threshold(source, threshold, result.put()), S_OK);
        EXPECT_EQ(FormatOf(result), GUID_WICPixelFormatBlackWhite);
        UINT rw = 0, rh = 0;
        double dx = 0, dy = 0;
        ASSERT_EQ(result->GetSize(&rw, &rh), S_OK);
        ASSERT_EQ(result->GetResolution(&dx, &dy), S_OK);
        EXPECT_EQ(rw, w);
        EXPECT_EQ(rh, h);
        EXPECT_EQ(dx, 150.0);
        EXPECT_EQ(dy, 75.0);
        const std::vector<BYTE> bits = ReadPixels(result);
        // 37 one-bit pixels need 5 bytes a row, the last of them holding 5 pixels and 3 unused
        // bits.
        const UINT stride = TightStride(w, 1);
        for (UINT y = 0; y < h; ++y) {
            for (UINT x = 0; x < w; ++x) {
                const int g = gray[static_cast<size_t>(y) * w + x];
                // Both sides are compared as int, so negative and huge thresholds keep their
                // meaning. A gray equal to the threshold counts as white, which is a set bit.
                ASSERT_EQ(BitOf(bits, stride, x, y), g >= threshold) << "x " << x << " y " << y << " gray " << g;
            }
        }
    }
}

TEST(Threshold, BoundaryAndUnwrittenPaddingBits) {
    // 127 black, 128 white; 5 pixels leave 3 bits of the byte that nothing writes.
    KvComPtr<IWICBitmap> source = MakeBitmap(5, 1, GUID_WICPixelFormat8bppGray, {127, 128, 0, 255, 128});
    KvComPtr<IWICBitmap> result;
    ASSERT_EQ(MISC::Threshold(source, 128, result.put()), S_OK);
    EXPECT_EQ(ReadPixels(result), std::vector<BYTE>{0x58});  // 0 1 0 1 1 then 000
    // With threshold 0 even the gray value 0 turns white, so the five pixel bits are all set. A
    // fill that ran on to the end of the byte would give 0xFF instead of 0xF8.
    ASSERT_EQ(MISC::Threshold(source, 0, result.put()), S_OK);
    EXPECT_EQ(ReadPixels(result), std::vector<BYTE>{0xF8});  // all white, padding untouched
}

TEST(Threshold, ReadsInStripsOfSixtyFourRows) {
    const UINT w = 21, h = 130;
    // The value depends on the row as well as the column, so a strip written at the wrong height
    // shows up in the bits. It wraps at 256: row 127, column 5 gives 259, stored as 3.
    auto maker = [](UINT y, BYTE* row, UINT bytes) {
        for (UINT x = 0; x < bytes; ++x) row[x] = static_cast<BYTE>(y * 2 + x);
    };
    // The holder keeps the concrete type because the test reads the recorded requests from it and,
    // further down, sets its failure point.
    KvComPtr<SyntheticSource> source(new SyntheticSource(w, h, GUID_WICPixelFormat8bppGray, maker));
    KvComPtr<IWICBitmap> result;
    ASSERT_EQ(MISC::Threshold(source, 100, result.put()), S_OK);
    ASSERT_EQ(source->requests.size(), 3u);
    // 130 rows split into 64, 64 and a remainder of 2. The last request must be cut to the rows
    // that exist, not asked for as a full strip.
    const INT ys[] = {0, 64, 128}, ns[] = {64, 64, 2};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(source->requests[i].X, 0);
        EXPECT_EQ(source->requests[i].Y, ys[i]);
        EXPECT_EQ(source->requests[i].Width, INT(w));
        EXPECT_EQ(source->requests[i].Height, ns[i]);
    }
    const std::vector<BYTE> bits = ReadPixels(result);
    for (UINT y = 0; y < h; ++y) {
        for (UINT x = 0; x < w; ++x) {
            // The BYTE cast repeats the wrap of the row maker. Without it row 127, column 5 would
            // be expected white (259) although the source serves 3, which is black.
            ASSERT_EQ(BitOf(bits, TightStride(w, 1), x, y), BYTE(y * 2 + x) >= 100) << x << "," << y;
        }
    }

    // A failing strip fails the operation; nothing is handed out.
    KvComPtr<SyntheticSource> failing(new SyntheticSource(w, h, GUID_WICPixelFormat8bppGray, maker));
    failing->failAt = 2;
    // An address that is compared but never dereferenced. A null start value could not tell an
    // output left alone from one reset to null. It sits in a raw pointer because a holder would
    // try to release it.
    IWICBitmap* sentinel = reinterpret_cast<IWICBitmap*>(0x1);
    IWICBitmap* out = sentinel;
    // Capture starts right before the call, after the set-up, so the lines checked belong to the
    // failing operation. 0x80004004 is the value of E_ABORT, so the log and the return value must
    // name the same error.
    LogCapture log;
    EXPECT_EQ(MISC::Threshold(failing, 100, &out), E_ABORT);
    EXPECT_EQ(out, sentinel);
    EXPECT_TRUE(log.Has({"Error: HRESULT 0x80004004", "KVWICIMAGE_UTILITY::IMAGE_MISC::Threshold",
                         "KvWicImageUtil_Operation"}));
}

TEST(Threshold, BlackWhiteSourceIsCopiedUnchanged) {
    // Each row takes 2 bytes, and the low 4 bits of the second byte lie beyond column 11. They are
    // clear here so that the read-back can be compared as whole bytes.
    const std::vector<BYTE> rows = {0xA5, 0x30, 0x0F, 0xF0, 0x81, 0x70};  // 12 x 3, padding bits clear
    KvComPtr<IWICBitmap> source = MakeBitmap(12, 3, GUID_WICPixelFormatBlackWhite, rows);
    // If the threshold were applied to a 1-bit source, 1000 would turn the image black and -1000
    // white. Getting the same rows back for all three shows that it is ignored.
    for (int threshold : {1000, -1000, 128}) {
        KvComPtr<IWICBitmap> result;
        ASSERT_EQ(MISC::Threshold(source, threshold, result.put()), S_OK);
        // The result has to be a bitmap of its own. Handing back the source with one more
        // reference would let later changes to one show in the other.
        EXPECT_NE(result.get(), source.get());
        EXPECT_EQ(FormatOf(result), GUID_WICPixelFormatBlackWhite);
        EXPECT_EQ(ReadPixels(result), rows);
    }
}

TEST(Threshold, ColourSourceUsesTheGrayConversion) {
    const UINT w = 19, h = 7;
    KvComPtr<IWICBitmap> source = MakeBitmap(w, h, GUID_WICPixelFormat24bppBGR, PhotoBGR(w, h));
    KvComPtr<IWICFormatConverter> gray;
    ASSERT_EQ(FormatConverterResolver::CreateObject(gray.put()), S_OK);
    ASSERT_EQ(gray->Initialize(source, GUID_WICPixelFormat8bppGray, WICBitmapDitherTypeNone, nullptr, 0.0,
                               WICBitmapPaletteTypeCustom),
              S_OK);
    // The reference comes from the library's own 8bppGray converter, so the test ties Threshold to
    // that conversion and says nothing about the gray weights themselves.
    const std::vector<BYTE> reference = ReadPixels(gray);
    KvComPtr<IWICBitmap> result;
    ASSERT_EQ(MISC::Threshold(source, 120, result.put()), S_OK);
    const std::vector<BYTE> bits = ReadPixels(result);
    for (UINT y = 0; y < h; ++y) {
        for (UINT x = 0; x < w; ++x) {
            ASSERT_EQ(BitOf(bits, TightStride(w, 1), x, y), reference[y * w + x] >= 120) << x << "," << y;
        }
    }
}

TEST(Operations, NullArgumentsAreRefusedWithoutALogLine) {
    KvComPtr<IWICBitmap> source = MakeBitmap(4, 4, GUID_WICPixelFormat8bppGray);
    KvComPtr<IWICBitmap> result;
    // Declared after the source is made, so that the empty list expected at the end covers just
    // the six refused calls.
    LogCapture log;
    EXPECT_EQ(MISC::Threshold(nullptr, 1, result.put()), E_INVALIDARG);
    EXPECT_EQ(MISC::Threshold(source, 1, nullptr), E_INVALIDARG);
    EXPECT_EQ(MISC::AdjustBrightnessContrast(nullptr, 0, 0, result.put()), E_INVALIDARG);
    EXPECT_EQ(MISC::AdjustBrightnessContrast(source, 0, 0, nullptr), E_INVALIDARG);
    EXPECT_EQ(MISC::ImageBorder(nullptr, 1, 1, 1, 1, 0, result.put()), E_INVALIDARG);
    EXPECT_EQ(MISC::ImageBorder(source, 1, 1, 1, 1, 0, nullptr), E_INVALIDARG);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------
// Brightness and contrast

TEST(AdjustBrightnessContrast, OutputFormats) {
    const UINT w = 6, h = 4;
    // 24bppBGR with 0 and 0: an identical 24bppBGR copy.
    const std::vector<BYTE> bgr = PhotoBGR(w, h);
    KvComPtr<IWICBitmap> colour = MakeBitmap(w, h, GUID_WICPixelFormat24bppBGR, bgr);
    KvComPtr<IWICBitmap> result;
    ASSERT_EQ(MISC::AdjustBrightnessContrast(colour, 0.0, 0.0, result.put()), S_OK);
    EXPECT_EQ(FormatOf(result), GUID_WICPixelFormat24bppBGR);
    EXPECT_EQ(ReadPixels(result), bgr);

    // 8bppIndexed with a gray palette: 8bppGray.
    std::vector<WICColor> grays;
    // Multiplying by 0x010101 copies the index into red, green and blue: i = 200 (0xC8) gives
    // 0xFFC8C8C8. Entry i is therefore gray level i, and the 8bppGray result must equal the
    // indices byte for byte.
    for (UINT i = 0; i < 256; ++i) grays.push_back(0xFF000000u | i * 0x010101u);
    std::vector<BYTE> indices(w * h);
    // 24 pixels reach at most 23 * 10 = 230, so no index wraps and each one is distinct.
    for (UINT i = 0; i < indices.size(); ++i) indices[i] = static_cast<BYTE>(i * 10);
    KvComPtr<IWICBitmap> indexed = MakeBitmap(w, h, GUID_WICPixelFormat8bppIndexed, indices);
    ASSERT_EQ(indexed->SetPalette(MakePalette(grays)), S_OK);
    ASSERT_EQ(MISC::AdjustBrightnessContrast(indexed, 0.0, 0.0, result.put()), S_OK);
    EXPECT_EQ(FormatOf(result), GUID_WICPixelFormat8bppGray);
    EXPECT_EQ(ReadPixels(result), indices);

    // 32bppBGRA: 24bppBGR, alpha dropped.
    std::vector<BYTE> bgra(w * h * 4);
    for (UINT i = 0; i < bgra.size(); ++i) bgra[i] = static_cast<BYTE>(i * 7);
    for (UINT i = 3; i < bgra.size(); i += 4) bgra[i] = 255;  // opaque: no premultiplication in play
    KvComPtr<IWICBitmap> alpha = MakeBitmap(w, h, GUID_WICPixelFormat32bppBGRA, bgra);
    ASSERT_EQ(MISC::AdjustBrightnessContrast(alpha, 0.0, 0.0, result.put()), S_OK);
    EXPECT_EQ(FormatOf(result), GUID_WICPixelFormat24bppBGR);
    const std::vector<BYTE> got = ReadPixels(result);
    for (UINT p = 0; p < w * h; ++p) {
        // The blue, green and red bytes keep their order while the pixel size drops from 4 bytes
        // to 3, so pixel p moves from offset p * 4 to p * 3.
        for (UINT c = 0; c < 3; ++c) {
            ASSERT_EQ(got[p * 3 + c], bgra[p * 4 + c]) << p;
        }
    }
}

TEST(AdjustBrightnessContrast, EveryByteGoesThroughTheCurve) {
    // A 16 x 16 image holding each byte value once, so pixel i of the result reads out entry i of
    // the curve.
    std::vector<BYTE> all(256);
    for (UINT i = 0; i < 256; ++i) all[i] = static_cast<BYTE>(i);
    KvComPtr<IWICBitmap> gray = MakeBitmap(16, 16, GUID_WICPixelFormat8bppGray, all);
    // The first two pairs lie within -3 to 3. The third is clamped to 3 and -3 for the reference,
    // while the operation gets the raw 9 and -9 and must limit them itself.
    for (auto [b, c] : {std::pair{0.6, -0.4}, std::pair{-1.5, 2.0}, std::pair{9.0, -9.0}}) {
        SCOPED_TRACE(b);
        BYTE table[256];
        // The reference uses the same table builder as the library. What is checked is the
        // clamping and that pixels go through this table, not the shape of the curve.
        ColorLookupConverter::BuildBrightnessContrastTable(std::clamp(b, -3.0, 3.0), std::clamp(c, -3.0, 3.0), table);
        KvComPtr<IWICBitmap> result;
        ASSERT_EQ(MISC::AdjustBrightnessContrast(gray, b, c, result.put()), S_OK);
        const std::vector<BYTE> got = ReadPixels(result);
        for (UINT i = 0; i < 256; ++i) {
            ASSERT_EQ(got[i], table[i]) << i;
        }
    }
}

// ---------------------------------------------------------------------------------
// Border

struct Margins {
    int left, top, right, bottom;
};

// Expected pixel of the bordered image: the source's where the source reaches,
// else the fill bytes.
void ExpectBordered(IWICBitmap* result, const std::vector<BYTE>& source, UINT w, UINT h, const Margins& m,
                    const BYTE fill[3]) {
    // The operands are widened before the sums, so negative margins do not mix with unsigned
    // sizes. A width of 100 with left 5 and right -3 gives 102.
    const INT64 rw = INT64(w) + m.left + m.right, rh = INT64(h) + m.top + m.bottom;
    UINT gw = 0, gh = 0;
    ASSERT_EQ(result->GetSize(&gw, &gh), S_OK);
    ASSERT_EQ(gw, rw);
    ASSERT_EQ(gh, rh);
    const std::vector<BYTE> got = ReadPixels(result);
    for (INT64 y = 0; y < rh; ++y) {
        for (INT64 x = 0; x < rw; ++x) {
            // Maps a result pixel back to the source. With left = 5, column 4 maps to -1 and is
            // fill, and column 5 is source column 0. With left = -10, column 0 is already source
            // column 10.
            const INT64 sx = x - m.left, sy = y - m.top;
            const bool inside = sx >= 0 && sx < INT64(w) && sy >= 0 && sy < INT64(h);
            const BYTE* want = inside ? &source[(sy * w + sx) * 3] : fill;
            const BYTE* have = &got[(y * rw + x) * 3];
            ASSERT_TRUE(have[0] == want[0] && have[1] == want[1] && have[2] == want[2])
                << "x " << x << " y " << y << (inside ? " (source)" : " (fill)");
        }
    }
}

TEST(ImageBorder, MarginsAddAndRemove) {
    const UINT w = 100, h = 50;
    const std::vector<BYTE> pixels = PhotoBGR(w, h);
    KvComPtr<IWICBitmap> source = MakeBitmap(w, h, GUID_WICPixelFormat24bppBGR, pixels);
    ASSERT_EQ(source->SetResolution(300.0, 200.0), S_OK);
    // 0x000000FF is pure red: B, G, R bytes 00 00 FF.
    const BYTE red[3] = {0x00, 0x00, 0xFF};
    const Margins cases[] = {
        {10, 0, 0, 0},    // 110 x 50, source at columns 10 to 109
        {0, 0, 0, 0},     // a copy
        {-10, 0, -10, 0}, // 80 x 50, source columns 10 to 89
        {5, 0, -3, 0},    // 102 columns: 5 of fill, then source columns 0 to 96
        {3, 2, 4, 1},     // every side, corners filled
        {-99, -49, 0, 0}, // the last pixel alone
        {0, 7, 0, -20},
    };
    // One source serves all cases, so a case that wrote into it would upset the later ones; the
    // check after the loop confirms that it still holds its pixels.
    for (const Margins& m : cases) {
        SCOPED_TRACE(testing::Message() << m.left << "," << m.top << "," << m.right << "," << m.bottom);
        KvComPtr<IWICBitmap> result;
        ASSERT_EQ(MISC::ImageBorder(source, m.left, m.top, m.right, m.bottom, 0x000000FFu, result.put()), S_OK);
        EXPECT_EQ(FormatOf(result), GUID_WICPixelFormat24bppBGR);
        double dx = 0, dy = 0;
        ASSERT_EQ(result->GetResolution(&dx, &dy), S_OK);
        EXPECT_EQ(dx, 300.0);
        EXPECT_EQ(dy, 200.0);
        ExpectBordered(result, pixels, w, h, m, red);
    }
    EXPECT_EQ(ReadPixels(source), pixels);
}

TEST(ImageBorder, IndexedSourceKeepsItsPalette) {
    const std::vector<WICColor> colours = {0xFF000000, 0xFFFFFFFF, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF808080};
    const std::vector<BYTE> indices = {0, 1, 2, 3, 4, 5, 5, 4, 3, 2, 1, 0};  // 4 x 3
    KvComPtr<IWICBitmap> source = MakeBitmap(4, 3, GUID_WICPixelFormat8bppIndexed, indices);
    ASSERT_EQ(source->SetPalette(MakePalette(colours)), S_OK);
    KvComPtr<IWICBitmap> result;
    // 0x00FF0000 in the border word is blue (0x00BBGGRR): palette entry 4.
    ASSERT_EQ(MISC::ImageBorder(source, 1, 1, 1, 1, 0x00FF0000u, result.put()), S_OK);
    EXPECT_EQ(FormatOf(result), GUID_WICPixelFormat8bppIndexed);
    // The border colour matches a palette entry exactly, so the six colours must come back with
    // none added or reordered.
    EXPECT_EQ(PaletteColors(result), colours);
    const std::vector<BYTE> got = ReadPixels(result);
    ASSERT_EQ(got.size(), 6u * 5u);
    for (UINT y = 0; y < 5; ++y) {
        for (UINT x = 0; x < 6; ++x) {
            const bool inside = x >= 1 && x <= 4 && y >= 1 && y <= 3;
            // The source sits one pixel in from the top left. Result pixel (4, 3) reads index (3 -
            // 1) * 4 + (4 - 1) = 11, the last one.
            EXPECT_EQ(got[y * 6 + x], inside ? indices[(y - 1) * 4 + (x - 1)] : 4) << x << "," << y;
        }
    }
}

TEST(ImageBorder, RefusedResults) {
    KvComPtr<IWICBitmap> source = MakeBitmap(100, 50, GUID_WICPixelFormat24bppBGR, PhotoBGR(100, 50));
    IWICBitmap* sentinel = reinterpret_cast<IWICBitmap*>(0x1);
    struct Case {
        Margins m;
        HRESULT hr;
        // Kept apart from the code because E_INVALIDARG occurs both ways: silent when the margins
        // leave no image, logged when the image has a size but no source pixel falls in it.
        bool logged;
    };
    const INT big = (1 << 24) - 100;  // 100 + big = 2^24 exactly
    // Left and right of INT_MAX give 100 + 2 * 2147483647 = 4294967394, which 32 bits would cut to
    // a harmless looking 98. INT_MIN with INT_MAX really does give 99 columns, but they lie far to
    // the right of the source.
    const Case cases[] = {
        // Empty results: argument errors, no log line.
        {{-100, 0, 0, 0}, E_INVALIDARG, false},
        {{0, -50, 0, 0}, E_INVALIDARG, false},
        {{-60, 0, -40, 0}, E_INVALIDARG, false},
        {{0, 0, 0, INT_MIN}, E_INVALIDARG, false},
        // A result with no source column left: the copy is refused, logged.
        {{-100, 0, 5, 0}, E_INVALIDARG, true},
        {{INT_MIN, 0, INT_MAX, 0}, E_INVALIDARG, true},
        // Sides of 2^24 or more, also where the 32-bit sums would wrap to small ones.
        {{big, 0, 0, 0}, WINCODEC_ERR_IMAGESIZEOUTOFRANGE, true},
        {{0, 0, 0, (1 << 24) - 50}, WINCODEC_ERR_IMAGESIZEOUTOFRANGE, true},
        {{INT_MAX, 0, INT_MAX, 0}, WINCODEC_ERR_IMAGESIZEOUTOFRANGE, true},
        {{0, INT_MAX, 0, INT_MAX}, WINCODEC_ERR_IMAGESIZEOUTOFRANGE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.m.left << "," << c.m.top << "," << c.m.right << "," << c.m.bottom);
        LogCapture log;
        IWICBitmap* out = sentinel;
        EXPECT_EQ(MISC::ImageBorder(source, c.m.left, c.m.top, c.m.right, c.m.bottom, 0, &out), c.hr);
        // Both kinds of refusal leave the caller's pointer as it was, whether or not a line is
        // logged.
        EXPECT_EQ(out, sentinel);
        if (c.logged) {
            EXPECT_TRUE(log.Has({"Error: ", "KVWICIMAGE_UTILITY::IMAGE_MISC::ImageBorder", "KvWicImageUtil_Operation"}));
        } else {
            EXPECT_EQ(log.Lines(), std::vector<std::string>{});
        }
    }
}

}  // namespace
