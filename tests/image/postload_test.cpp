// The post-load step over a fake image object: the black-and-white detection, the
// option check, each colour conversion, the geometry operations, the DIB output and
// the direct use of the frame decoder.
#include <gtest/gtest.h>

#include "bitmap/DibBitmap.h"
#include "image/KVWicImageLoadWrapper.h"
#include "image/WicBitmap.h"
#include "tests/image/image_test_support.h"

namespace {

using imagetest::FakeFrame;
using imagetest::FakeImage;
using imagetest::MakeBitmap;
using imagetest::PaletteOf;
using imagetest::ReadPixels;
using Histogram = KVWicImageLoadWrapper::HistogramType;

// A failed GetPixelFormat is recorded without stopping the test. The GUID starts zeroed, so
// nothing uninitialised is returned.
GUID FormatOf(IWICBitmapSource* source) {
    GUID format{};
    EXPECT_EQ(source->GetPixelFormat(&format), S_OK);
    return format;
}

// Loads through the step with the given records (null: the step's defaults).
HRESULT Load(IKVWicImage* image, const KviLoadOption* option, const KviPostLoadOperation* ops,
             KvComPtr<IWICBitmap>& out) {
    // The wrapper lives for one load, so two loads in the same test share nothing through it.
    KVWicImageLoadWrapper wrapper;
    return wrapper.LoadImage(image, option, ops, out.put());
}

// A failed load is recorded but execution goes on and the result may be empty, which is why
// callers that dereference it usually assert on it first. A null option or ops reaches the step as
// null and selects its defaults.
KvComPtr<IWICBitmap> LoadOk(IWICBitmapSource* bitmap, const KviLoadOption* option = nullptr,
                            const KviPostLoadOperation* ops = nullptr) {
    KvComPtr<FakeImage> image(new FakeImage(bitmap));
    KvComPtr<IWICBitmap> out;
    EXPECT_EQ(Load(image, option, ops, out), S_OK);
    return out;
}

// A colour palette of 256 entries with black at 7 and white at 99 (opaque unless
// alpha is given).
std::vector<WICColor> ColourPalette(WICColor white = 0xFFFFFFFF, WICColor black = 0xFF000000) {
    // Multiplication binds tighter than &, and & tighter than |. Entry 2 is 2 x 0x010307 =
    // 0x02060E, then | 0x100000 gives 0xFF12060E. The 0x100000 bit keeps red at 0x10 or more, so
    // even entry 0 becomes 0xFF100000 and entry 7 stays the one black among the opaque entries.
    std::vector<WICColor> colors(256);
    for (UINT i = 0; i < 256; ++i) {
        colors[i] = 0xFF000000u | (i * 0x010307u & 0xFFFFFF) | 0x100000u;
    }
    // These two assignments must follow the loop, which would otherwise overwrite them.
    colors[7] = black;
    colors[99] = white;
    return colors;
}

TEST(PostLoadBlackWhite, UsedColoursDecide) {
    // 6 x 2 pixels of 8 bits using only 7 (black) and 99 (white).
    const std::vector<BYTE> pixels = {7, 99, 99, 7, 7, 7, 99, 99, 7, 99, 7, 7};
    // One byte per row, leftmost pixel in the high bit. Row 0 is 7 99 99 7 7 7, giving 0 1 1 0 0 0
    // and two zero padding bits. Row 1 is 99 99 7 99 7 7, giving 1 1 0 1 0 0.
    const std::vector<BYTE> expected = {0b01100000, 0b11010000};  // white bits set
    struct Case {
        const char* name;
        std::vector<WICColor> palette;
        bool blackWhite;
    };
    // The pixels are the same in every case, so the two palette entries in use decide alone. White
    // must match exactly: 0xFEFEFE is already another colour. Alpha 0 is accepted when black and
    // white share it, but not on white alone.
    const Case cases[] = {
        {"black and white", ColourPalette(), true},
        {"white not quite white", ColourPalette(0xFFFEFEFE), false},
        {"alpha 0 on both", ColourPalette(0x00FFFFFF, 0x00000000), true},
        // A transparent white would turn opaque in BlackWhite.
        {"white transparent", ColourPalette(0x00FFFFFF), false},
    };
    for (const Case& c : cases) {
        KvComPtr<IWICBitmap> bitmap = MakeBitmap(6, 2, GUID_WICPixelFormat8bppIndexed, c.palette, pixels);
        KviImageInfo info;
        ASSERT_EQ(KVWICKERNEL_UTILITY::GetImageInfo(bitmap, &info), S_OK);
        UINT isBlackWhite = 0;
        // S_FALSE is a success code, so SUCCEEDED() cannot tell the two outcomes apart. The return
        // value and the flag have to agree.
        EXPECT_EQ(Histogram::HistogramDetectBlackWhite(bitmap, &info, &isBlackWhite), c.blackWhite ? S_OK : S_FALSE)
            << c.name;
        EXPECT_EQ(isBlackWhite, c.blackWhite ? 1u : 0u) << c.name;

        KvComPtr<IWICBitmap> out = LoadOk(bitmap);
        ASSERT_TRUE(out);
        if (c.blackWhite) {
            EXPECT_EQ(FormatOf(out), GUID_WICPixelFormatBlackWhite) << c.name;
            EXPECT_EQ(ReadPixels(out), expected) << c.name;
        } else {
            // Comparing pointers is stricter than comparing pixels: it shows that an image needing
            // no change is handed back without a copy.
            EXPECT_EQ(out.get(), bitmap.get()) << "unchanged: the image's own bitmap";
        }
    }
}

TEST(PostLoadBlackWhite, SubByteIndicesAndPaletteFlags) {
    // 2 bits, 5 wide: indices 1 (black) and 2 (white) only; the padding bits of each
    // row hold index 3 (red), which must not count.
    {
        const std::vector<WICColor> palette = {0xFFFF0000, 0xFF000000, 0xFFFFFFFF, 0xFF00FF00};
        // The first byte holds indices 1 2 1 2. The second starts with 2, and its other six bits
        // are padding with index 3, which is neither black nor white. Counting the padding would
        // add a third colour and block the conversion.
        KvComPtr<IWICBitmap> bitmap = MakeBitmap(5, 1, GUID_WICPixelFormat2bppIndexed, palette, {0b01100110, 0b10111111});
        KvComPtr<IWICBitmap> out = LoadOk(bitmap);
        EXPECT_EQ(FormatOf(out), GUID_WICPixelFormatBlackWhite);
        // Pixels 1 2 1 2 2 become 0 1 0 1 1, and the three padding bits are zero. White is index 2
        // here, so the bit follows the entry's colour and not its index.
        EXPECT_EQ(ReadPixels(out), std::vector<BYTE>({0b01011000}));
    }
    // 4 bits using three entries: unchanged, and S_FALSE does not fail the load.
    {
        const std::vector<WICColor> palette = {0xFF000000, 0xFFFFFFFF, 0xFF808080};
        // 0x01 holds indices 0 and 1. The high nibble of 0x20 is index 2, the gray entry, and the
        // low nibble is padding.
        KvComPtr<IWICBitmap> bitmap = MakeBitmap(3, 1, GUID_WICPixelFormat4bppIndexed, palette, {0x01, 0x20});
        KviImageInfo info;
        ASSERT_EQ(KVWICKERNEL_UTILITY::GetImageInfo(bitmap, &info), S_OK);
        // Starting from 5 shows that the detection writes 0 itself and does not leave the caller's
        // value in place.
        UINT isBlackWhite = 5;
        EXPECT_EQ(Histogram::HistogramDetectBlackWhite(bitmap, &info, &isBlackWhite), S_FALSE);
        EXPECT_EQ(isBlackWhite, 0u);
        EXPECT_EQ(LoadOk(bitmap).get(), bitmap.get());
    }
    // A 1-bit black, white palette is enough, whatever the pixels.
    {
        // Nine pixels need two bytes per row, hence four bytes for two rows. All of them are index
        // 0, so white is never used and the palette alone must settle the result.
        KvComPtr<IWICBitmap> bitmap =
            MakeBitmap(9, 2, GUID_WICPixelFormat1bppIndexed, {0xFF000000, 0xFFFFFFFF}, {0, 0, 0, 0});
        EXPECT_EQ(FormatOf(LoadOk(bitmap)), GUID_WICPixelFormatBlackWhite);
    }
    // Unless an entry is transparent (a 1-bit gray PNG with tRNS): it stays indexed.
    {
        // 0x0F sets pixels 4 to 7 of the first row to index 1, so the transparent entry is really
        // in use.
        KvComPtr<IWICBitmap> bitmap =
            MakeBitmap(9, 2, GUID_WICPixelFormat1bppIndexed, {0xFF000000, 0x00FFFFFF}, {0x0F, 0, 0xF0, 0});
        EXPECT_EQ(LoadOk(bitmap).get(), bitmap.get());
    }
    // Refused records.
    UINT flag = 0;
    // A gray bitmap has no palette indices to count, so it is an invalid argument and not a plain
    // "no" (S_FALSE).
    KvComPtr<IWICBitmap> gray = MakeBitmap(2, 2, GUID_WICPixelFormat8bppGray);
    KviImageInfo info;
    ASSERT_EQ(KVWICKERNEL_UTILITY::GetImageInfo(gray, &info), S_OK);
    EXPECT_EQ(Histogram::HistogramDetectBlackWhite(gray, &info, &flag), E_INVALIDARG);
    EXPECT_EQ(Histogram::HistogramDetectBlackWhite(gray, nullptr, &flag), E_INVALIDARG);
}

TEST(PostLoadBlackWhite, IndexLayoutsAndCounts) {
    struct Layout {
        UINT bpp, pixelsPerByte, firstShift, shiftStep, mask;
    };
    // Pixel k of a byte is (byte >> (firstShift - k x shiftStep)) & mask. For 2 bits and the byte
    // 0b01100110, pixel 1 is shifted by 6 - 2 = 4, and 0b0110 & 3 gives index 2. At 8 bits there
    // is one pixel per byte, so the step is 0.
    for (const Layout& l : {Layout{1, 8, 7, 1, 1}, Layout{2, 4, 6, 2, 3}, Layout{4, 2, 4, 4, 15}, Layout{8, 1, 0, 0, 255}}) {
        UINT p = 0, f = 0, s = 0, m = 0;
        Histogram::GetIndexLayout(l.bpp, &p, &f, &s, &m);
        EXPECT_EQ(p, l.pixelsPerByte);
        EXPECT_EQ(f, l.firstShift);
        EXPECT_EQ(s, l.shiftStep);
        EXPECT_EQ(m, l.mask);
    }
    // 4 bits, 3 wide, two rows 2 bytes apart: the low nibble of each row's second
    // byte is padding.
    const BYTE rows[] = {0x12, 0x3F, 0x11, 0x1F};
    UINT64 counts[256] = {};
    // Arguments after the data are the stride, the rows, the width in pixels and the bits per
    // pixel. The rows hold indices 1 2 3 and 1 1 1, so index 1 is counted four times. Index 15
    // stands only in the padding nibbles and must stay at 0.
    Histogram::CountIndices(rows, 2, 2, 3, 4, counts);
    EXPECT_EQ(counts[1], 4u);
    EXPECT_EQ(counts[2], 1u);
    EXPECT_EQ(counts[3], 1u);
    EXPECT_EQ(counts[15], 0u);
    // Counts are 64-bit: an index past 2^32 pixels does not wrap to "unused".
    UINT64 big[256] = {};
    big[0] = 0xFFFFFFFFu;
    const BYTE zeros[2] = {};
    Histogram::CountIndices(zeros, 2, 1, 2, 8, big);
    // 0xFFFFFFFF plus two pixels is 2^32 + 1. A 32-bit counter would pass through 0 on the way,
    // and a colour that reads 0 counts as unused. The shift binds tighter than |.
    EXPECT_EQ(big[0], UINT64{1} << 32 | 1);
}

TEST(PostLoadBlackWhite, ReadsStripsOfAtMost256Rows) {
    // The callback fills each row from its own number: odd rows are black (7), even rows white
    // (99). Both colours therefore occur in every strip.
    KvComPtr<FakeFrame> source(new FakeFrame(5, 600, GUID_WICPixelFormat8bppIndexed,
                                             [](UINT y, BYTE* row, UINT bytes) {
                                                 std::memset(row, y % 2 ? 7 : 99, bytes);
                                             }));
    source->colors = ColourPalette();
    KviImageInfo info;
    ASSERT_EQ(KVWICKERNEL_UTILITY::GetImageInfo(source, &info), S_OK);
    UINT isBlackWhite = 0;
    EXPECT_EQ(Histogram::HistogramDetectBlackWhite(source, &info, &isBlackWhite), S_OK);
    EXPECT_EQ(isBlackWhite, 1u);
    // 600 rows split into 256 + 256 + 88, starting at rows 0, 256 and 512.
    ASSERT_EQ(source->requests.size(), 3u);
    EXPECT_EQ(source->requests[0].Height, 256);
    EXPECT_EQ(source->requests[2].Y, 512);
    EXPECT_EQ(source->requests[2].Height, 88);
    // The stride is the 5 bytes of a row with no padding to a multiple of 4.
    EXPECT_EQ(source->strides[0], 5u);
    // Rows of 4 MiB: 16 rows per strip keep the buffer at 64 MiB.
    KvComPtr<FakeFrame> wide(new FakeFrame(4u << 20, 20, GUID_WICPixelFormat8bppIndexed));
    wide->colors = ColourPalette();
    ASSERT_EQ(KVWICKERNEL_UTILITY::GetImageInfo(wide, &info), S_OK);
    EXPECT_EQ(Histogram::HistogramDetectBlackWhite(wide, &info, &isBlackWhite), S_FALSE);
    ASSERT_EQ(wide->requests.size(), 2u);
    EXPECT_EQ(wide->requests[0].Height, 16);
    EXPECT_EQ(wide->requests[1].Height, 4);
    // A failing read is returned.
    source->requests.clear();
    source->failAt = 2;
    // The info record was overwritten for the wide frame, so it has to be read again before it is
    // used with this source.
    ASSERT_EQ(KVWICKERNEL_UTILITY::GetImageInfo(source, &info), S_OK);
    EXPECT_EQ(Histogram::HistogramDetectBlackWhite(source, &info, &isBlackWhite), E_ABORT);
}

TEST(PostLoadOptions, RefusedPairsAndNormalisation) {
    struct Case {
        // Keeping byte offsets lets one loop set any pair of flags. This works because each flag
        // is a single byte of the record.
        size_t a, b;  // offsets of the two flags set
        bool refused;
    };
    const size_t useImage = offsetof(KviLoadOption, useImageBitmap), bwGray = offsetof(KviLoadOption, blackWhiteToGray),
                 toGray = offsetof(KviLoadOption, toGray), toColor = offsetof(KviLoadOption, toColor),
                 bgr = offsetof(KviLoadOption, toBgr24), rgb = offsetof(KviLoadOption, toRgb24),
                 expand = offsetof(KviLoadOption, expandPalette), dib = offsetof(KviLoadOption, outputDib),
                 reservedFlag = offsetof(KviLoadOption, reservedFlag);
    // The refused pairs ask for two results at once, such as gray and colour, or both byte orders.
    // DIB output goes with BGR but not with RGB, because it asks for BGR itself. The reserved flag
    // is refused together with DIB output.
    const Case cases[] = {
        {toColor, useImage, true}, {toColor, bwGray, true}, {toColor, toGray, true}, {toGray, bgr, true},
        {toGray, rgb, true},       {bgr, rgb, true},        {rgb, dib, true},        {dib, reservedFlag, true},
        {toGray, useImage, false}, {toColor, rgb, false},   {dib, bgr, false},       {expand, toGray, false},
        {bwGray, toGray, false},   {toGray, dib, false},
    };
    for (const Case& c : cases) {
        KviLoadOption option;
        reinterpret_cast<BYTE*>(&option)[c.a] = 1;
        reinterpret_cast<BYTE*>(&option)[c.b] = 1;
        const KviLoadOption given = option;
        KVWicImageLoadWrapper wrapper;
        KvComPtr<IWICBitmap> out;
        EXPECT_EQ(wrapper.CheckLoadOption(&option, out.put()), c.refused ? E_INVALIDARG : S_OK) << c.a << "+" << c.b;
        // Without this the second pass could see a different record. Gray with DIB output is
        // accepted, but after the check it also has toBgr24 set, and gray with toBgr24 is a
        // refused pair.
        option = given;  // the check normalised it in place
        // Refused before anything is loaded.
        KvComPtr<FakeImage> image(new FakeImage(MakeBitmap(1, 1, GUID_WICPixelFormat24bppBGR)));
        EXPECT_EQ(Load(image, &option, nullptr, out), c.refused ? E_INVALIDARG : S_OK) << c.a << "+" << c.b;
        // The fake has no frame decoder, so each accepted load must ask for the bitmap exactly
        // once. Zero calls prove that the refusal came first.
        EXPECT_EQ(image->bitmapSourceCalls, c.refused ? 0 : 1);
    }
    KviLoadOption option;
    option.toGray = 1;
    option.useImageBitmap = 1;
    option.outputDib = 1;
    KVWicImageLoadWrapper wrapper;
    KvComPtr<IWICBitmap> out;
    // The check changes the caller's record: a conversion to gray clears useImageBitmap, and DIB
    // output sets toBgr24.
    ASSERT_EQ(wrapper.CheckLoadOption(&option, out.put()), S_OK);
    EXPECT_EQ(option.useImageBitmap, 0);
    EXPECT_EQ(option.toBgr24, 1);
    EXPECT_EQ(wrapper.CheckLoadOption(nullptr, out.put()), E_INVALIDARG);
    EXPECT_EQ(wrapper.CheckLoadOption(&option, nullptr), E_INVALIDARG);
    EXPECT_EQ(wrapper.LoadImage(nullptr, nullptr, nullptr, out.put()), E_INVALIDARG);
    KvComPtr<FakeImage> image(new FakeImage(MakeBitmap(1, 1, GUID_WICPixelFormat24bppBGR)));
    EXPECT_EQ(wrapper.LoadImage(image, nullptr, nullptr, nullptr), E_INVALIDARG);
}

TEST(PostLoadConversions, EachConversion) {
    const std::vector<WICColor> colourPalette = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFF102030};
    // The half-transparent entry is index 0, which the test pixels never use. The expansion still
    // has to give a format with alpha, so the palette decides this and not the pixels.
    const std::vector<WICColor> alphaPalette = {0x800000FF, 0xFF00FF00, 0xFFFF0000, 0xFF102030};
    const std::vector<WICColor> bwPalette = ColourPalette();
    struct Case {
        const char* name;
        GUID format;
        std::vector<WICColor> palette;
        std::vector<BYTE> pixels;  // 2 x 1
        // Offset 0 means "no second flag", so a flag lying at the start of the record could not be
        // given as flagB.
        size_t flagA, flagB;       // offsets of the flags set (0: none)
        GUID expected;
    };
    const size_t bwGray = offsetof(KviLoadOption, blackWhiteToGray), toGray = offsetof(KviLoadOption, toGray),
                 toColor = offsetof(KviLoadOption, toColor), bgr = offsetof(KviLoadOption, toBgr24),
                 rgb = offsetof(KviLoadOption, toRgb24), expand = offsetof(KviLoadOption, expandPalette);
    // The byte 0x40 is one black and one white pixel at 1 bit. The byte 0x60 is indices 1 and 2 at
    // 2 bits. The byte-order flags matter only where the result is 24-bit colour: gray and formats
    // with alpha keep what they have.
    const Case cases[] = {
        {"BlackWhite to gray", GUID_WICPixelFormatBlackWhite, {}, {0x40}, bwGray, 0, GUID_WICPixelFormat8bppGray},
        {"BlackWhite to colour", GUID_WICPixelFormatBlackWhite, {}, {0x40}, toColor, 0, GUID_WICPixelFormat24bppBGR},
        {"BlackWhite to RGB colour", GUID_WICPixelFormatBlackWhite, {}, {0x40}, toColor, rgb,
         GUID_WICPixelFormat24bppRGB},
        {"found black and white, to gray", GUID_WICPixelFormat8bppIndexed, bwPalette, {7, 99}, bwGray, 0,
         GUID_WICPixelFormat8bppGray},
        {"found black and white, to colour", GUID_WICPixelFormat8bppIndexed, bwPalette, {7, 99}, toColor, 0,
         GUID_WICPixelFormat24bppBGR},
        {"gray to colour", GUID_WICPixelFormat8bppGray, {}, {0x10, 0xF0}, toColor, 0, GUID_WICPixelFormat24bppBGR},
        {"palette expanded", GUID_WICPixelFormat2bppIndexed, colourPalette, {0x60}, expand, 0,
         GUID_WICPixelFormat24bppBGR},
        {"palette expanded to RGB", GUID_WICPixelFormat2bppIndexed, colourPalette, {0x60}, expand, rgb,
         GUID_WICPixelFormat24bppRGB},
        {"alpha palette expanded", GUID_WICPixelFormat2bppIndexed, alphaPalette, {0x60}, expand, 0,
         GUID_WICPixelFormat32bppBGRA},
        {"palette expanded to gray", GUID_WICPixelFormat2bppIndexed, colourPalette, {0x60}, expand, toGray,
         GUID_WICPixelFormat8bppGray},
        {"colour to gray", GUID_WICPixelFormat24bppBGR, {}, {1, 2, 3, 4, 5, 6}, toGray, 0,
         GUID_WICPixelFormat8bppGray},
        {"alpha to gray", GUID_WICPixelFormat32bppBGRA, {}, {1, 2, 3, 4, 5, 6, 7, 8}, toGray, 0,
         GUID_WICPixelFormat8bppGray},
        {"BGR to RGB", GUID_WICPixelFormat24bppBGR, {}, {1, 2, 3, 4, 5, 6}, rgb, 0, GUID_WICPixelFormat24bppRGB},
        {"32bppBGR to BGR", GUID_WICPixelFormat32bppBGR, {}, {1, 2, 3, 0, 5, 6, 7, 0}, bgr, 0,
         GUID_WICPixelFormat24bppBGR},
        {"alpha keeps its order", GUID_WICPixelFormat32bppBGRA, {}, {1, 2, 3, 4, 5, 6, 7, 8}, bgr, 0,
         GUID_WICPixelFormat32bppBGRA},
        {"gray ignores byte order", GUID_WICPixelFormat8bppGray, {}, {1, 2}, rgb, 0, GUID_WICPixelFormat8bppGray},
    };
    for (const Case& c : cases) {
        KviLoadOption option;
        reinterpret_cast<BYTE*>(&option)[c.flagA] = 1;
        // flagA is set unconditionally. flagB is skipped at 0, since writing there would switch on
        // whatever field comes first in the record.
        if (c.flagB != 0) {
            reinterpret_cast<BYTE*>(&option)[c.flagB] = 1;
        }
        KvComPtr<IWICBitmap> out = LoadOk(MakeBitmap(2, 1, c.format, c.palette, c.pixels), &option);
        ASSERT_TRUE(out) << c.name;
        EXPECT_EQ(FormatOf(out), c.expected) << c.name;
    }
    // Colours survive: a palette expansion gives the entries' colours.
    KviLoadOption expandRgb;
    expandRgb.expandPalette = 1;
    expandRgb.toRgb24 = 1;
    KvComPtr<IWICBitmap> expanded = LoadOk(MakeBitmap(2, 1, GUID_WICPixelFormat2bppIndexed, colourPalette, {0x60}),
                                          &expandRgb);
    // Index 1 is 0xFF00FF00, giving 00 FF 00, and index 2 is 0xFFFF0000, giving FF 00 00. In BGR
    // order the red pixel would read 00 00 FF, so this checks the byte order too.
    EXPECT_EQ(ReadPixels(expanded), std::vector<BYTE>({0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00}));
}

TEST(PostLoadConversions, GrayingAColourPaletteKeepsTheImageIndexed) {
    const std::vector<WICColor> palette = {0xFF0000FF, 0xFF808080, 0xFF102030};
    KviLoadOption option;
    option.toGray = 1;
    // 0x18 is 00 01 10 00: indices 0, 1 and 2, then padding, so each palette entry is used once.
    KvComPtr<IWICBitmap> out = LoadOk(MakeBitmap(3, 1, GUID_WICPixelFormat2bppIndexed, palette, {0x18}), &option);
    ASSERT_TRUE(out);
    // toGray alone rewrites the palette and leaves the index bytes as they are, so a caller must
    // not expect 8bppGray. Adding expandPalette is what gives a true gray format.
    EXPECT_EQ(FormatOf(out), GUID_WICPixelFormat2bppIndexed);
    EXPECT_EQ(ReadPixels(out), std::vector<BYTE>({0x18}));
    // (255 + 0 + 0) / 3 = 85, (0x30 + 0x20 + 0x10) / 3 = 0x20; alpha 0; gray kept.
    EXPECT_EQ(PaletteOf(out), std::vector<WICColor>({0x00555555, 0xFF808080, 0x00202020}));
}

TEST(PostLoadOperations, GeometryInFieldOrder) {
    // 4 x 2 gray, pixel value 10 x y + x.
    const std::vector<BYTE> pixels = {0, 1, 2, 3, 10, 11, 12, 13};
    KvComPtr<IWICBitmap> source = MakeBitmap(4, 2, GUID_WICPixelFormat8bppGray, {}, pixels);
    // Nothing: the image's own bitmap, one more reference.
    KviPostLoadOperation none;
    KvComPtr<IWICBitmap> out = LoadOk(source, nullptr, &none);
    EXPECT_EQ(out.get(), source.get());
    // Only the third field: a horizontal flip.
    KviPostLoadOperation flip;
    // The operations are 2-bit fields read from the lowest bits up: 1 resizes, 2 crops, 3
    // transforms and 0 does nothing. Here the first two fields are 0 and the third is 3.
    flip.operations = 0b110000;
    flip.transform = WICBitmapTransformFlipHorizontal;
    EXPECT_EQ(ReadPixels(LoadOk(source, nullptr, &flip)), std::vector<BYTE>({3, 2, 1, 0, 13, 12, 11, 10}));
    // Crop, then flip vertically, then resize to the same size (a copy).
    KviPostLoadOperation three;
    // The fields read 2, 3, 1. The crop leaves 1 2 / 11 12, the vertical flip makes 11 12 / 1 2,
    // and the resize to 2 x 2 keeps the values.
    three.operations = 2 | (3 << 2) | (1 << 4);
    three.cropX = 1;
    three.cropY = 0;
    three.cropWidth = 2;
    three.cropHeight = 2;
    three.transform = WICBitmapTransformFlipVertical;
    three.resizeWidth = 2;
    three.resizeHeight = 2;
    out = LoadOk(source, nullptr, &three);
    ASSERT_TRUE(out);
    EXPECT_NE(out.get(), source.get());
    EXPECT_EQ(ReadPixels(out), std::vector<BYTE>({11, 12, 1, 2}));
    // A resize.
    KviPostLoadOperation resize;
    resize.operations = 1;
    resize.resizeWidth = 2;
    resize.resizeHeight = 1;
    out = LoadOk(source, nullptr, &resize);
    UINT w = 0, h = 0;
    ASSERT_EQ(out->GetSize(&w, &h), S_OK);
    EXPECT_EQ(w, 2u);
    EXPECT_EQ(h, 1u);
    // A crop whose right edge passes INT_MAX is refused, not wrapped into the image.
    KviPostLoadOperation wrap;
    // 2 + INT_MAX does not fit in an int and would wrap to a negative right edge, which a plain
    // "edge <= width" test lets through. The other crop values are valid, so the refusal can come
    // only from this sum.
    wrap.operations = 2;
    wrap.cropX = 2;
    wrap.cropY = 0;
    wrap.cropWidth = INT_MAX;
    wrap.cropHeight = 1;
    KvComPtr<FakeImage> image(new FakeImage(source));
    EXPECT_EQ(Load(image, nullptr, &wrap, out), E_INVALIDARG);
    // The opposite case: INT_MIN - 1 would wrap to INT_MAX, turning two negative inputs into a
    // positive edge.
    wrap.cropX = INT_MIN;
    wrap.cropWidth = -1;
    EXPECT_EQ(Load(image, nullptr, &wrap, out), E_INVALIDARG);
    // The stale 9 must be gone afterwards, so decoding replaces the list instead of appending to
    // it.
    std::vector<UINT> list = {9};
    // The value is 0b11110011, whose fields from the bottom are 3, 0, 3, 3. The 0 is skipped, and
    // the fourth field is ignored because only three are read, which leaves two entries.
    EXPECT_EQ(KVWicImageLoadWrapper::DecodeOperations(0xFF & ~0b001100u, &list), S_OK);
    EXPECT_EQ(list, std::vector<UINT>({3, 3}));
}

TEST(PostLoadOutput, DibBackedResult) {
    KviLoadOption option;
    option.outputDib = 1;
    const std::vector<BYTE> pixels = {1, 2, 3, 0, 5, 6, 7, 0};
    KvComPtr<IWICBitmap> out = LoadOk(MakeBitmap(2, 1, GUID_WICPixelFormat32bppBGR, {}, pixels), &option);
    ASSERT_TRUE(out);
    KvComPtr<IDetachableBitmap> dib;
    // The pixel format does not show how the bitmap is stored. Answering to this interface is what
    // tells a DIB-backed result from an ordinary one.
    EXPECT_EQ(out->QueryInterface(IID_IDetachableBitmap, dib.put_void()), S_OK);
    EXPECT_EQ(FormatOf(out), GUID_WICPixelFormat24bppBGR);
    // The fourth byte of each pixel is dropped. A DIB pads this 6-byte row to 8 bytes, and the
    // padding does not appear in what is read back.
    EXPECT_EQ(ReadPixels(out), std::vector<BYTE>({1, 2, 3, 5, 6, 7}));
}

TEST(PostLoadDirect, FrameDecoderUsedOnlyWhenAllowed) {
    // The same frame lies under the bitmap and is offered as the frame decoder, so both routes
    // give the same pixels. The call counters are what show which route was taken.
    auto makeImage = [](const GUID& format) {
        KvComPtr<FakeFrame> frame(new FakeFrame(3, 2, format));
        KvComPtr<IKVWicBitmap> bitmap;
        EXPECT_EQ(WicBitmap::CreateWicBitmap(frame, bitmap.put()), S_OK);
        return KvComPtr<FakeImage>(new FakeImage(bitmap, frame));
    };
    KviLoadOption managed;  // the managed converter's record: every byte 0
    // Direct: the frame is copied once, the image's bitmap never asked for.
    {
        KvComPtr<FakeImage> image = makeImage(GUID_WICPixelFormat24bppBGR);
        KvComPtr<IWICBitmap> out;
        ASSERT_EQ(Load(image, &managed, nullptr, out), S_OK);
        EXPECT_EQ(image->bitmapSourceCalls, 0);
        EXPECT_EQ(image->frameCalls, 1);
        EXPECT_EQ(static_cast<FakeFrame*>(image->frame.get())->requests.size(), 1u);
        // Two rows of 9 bytes: the fake fills row 0 with 0 and row 1 with 1, so swapped or shifted
        // rows would show.
        EXPECT_EQ(ReadPixels(out), std::vector<BYTE>({0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
        // A flip field with transform 0 still allows it.
        KviPostLoadOperation flip0;
        flip0.operations = 3;
        // Only the frame counter is reset. The bitmap counter stays at 0 across both loads, so its
        // check below covers the two together.
        image->frameCalls = 0;
        ASSERT_EQ(Load(image, &managed, &flip0, out), S_OK);
        EXPECT_EQ(image->frameCalls, 1);
        EXPECT_EQ(image->bitmapSourceCalls, 0);
    }
    // Not direct: the default record (continueOnError), useImageBitmap, a crop, a
    // real flip, an indexed frame.
    struct Case {
        const char* name;
        KviLoadOption option;
        UINT operations;
        INT transform;
        GUID format;
        int frameCalls;
    };
    KviLoadOption defaults;
    defaults.continueOnError = 1;
    KviLoadOption useImage;
    useImage.useImageBitmap = 1;
    // The first four cases are settled from the records, so the frame is never requested. An
    // indexed frame is found out only by asking for it, hence one frame call before the load falls
    // back to the bitmap.
    const Case cases[] = {
        {"continueOnError", defaults, 0, 0, GUID_WICPixelFormat24bppBGR, 0},
        {"useImageBitmap", useImage, 0, 0, GUID_WICPixelFormat24bppBGR, 0},
        {"crop", managed, 2, 0, GUID_WICPixelFormat24bppBGR, 0},
        {"flip", managed, 3 << 4, WICBitmapTransformRotate180, GUID_WICPixelFormat24bppBGR, 0},
        {"indexed frame", managed, 0, 0, GUID_WICPixelFormat8bppIndexed, 1},
    };
    for (const Case& c : cases) {
        KvComPtr<FakeImage> image = makeImage(c.format);
        if (c.format == GUID_WICPixelFormat8bppIndexed) {
            // A fresh bitmap over a frame with its own palette.
            KvComPtr<FakeFrame> frame(new FakeFrame(3, 2, c.format));
            // The two entries are not a black and white pair, so the load has no reason to turn
            // the image into BlackWhite.
            frame->colors = {0xFF000000, 0xFF123456};
            KvComPtr<IKVWicBitmap> bitmap;
            ASSERT_EQ(WicBitmap::CreateWicBitmap(frame, bitmap.put()), S_OK);
            image = KvComPtr<FakeImage>(new FakeImage(bitmap, frame));
        }
        KviPostLoadOperation ops;
        ops.operations = c.operations;
        ops.transform = c.transform;
        // The crop size is set for every case but takes effect only where a field of the
        // operations is 2.
        ops.cropWidth = 1;
        ops.cropHeight = 1;
        KvComPtr<IWICBitmap> out;
        ASSERT_EQ(Load(image, &c.option, &ops, out), S_OK) << c.name;
        EXPECT_EQ(image->frameCalls, c.frameCalls) << c.name;
        EXPECT_EQ(image->bitmapSourceCalls, 1) << c.name;
        BOOL loaded = FALSE;
        KvComPtr<IKVWicBitmap> bitmap(image->bitmap);
        // The bitmap starts out over an unread frame, so loaded data shows that the load went
        // through it. This holds even when the result is a new, cropped or flipped bitmap.
        EXPECT_EQ(bitmap->IsDataLoaded(&loaded), S_OK);
        EXPECT_TRUE(loaded) << c.name << ": the bitmap's pixels were loaded";
    }
    // No frame decoder: silently the bitmap.
    KvComPtr<FakeImage> noFrame(new FakeImage(MakeBitmap(2, 2, GUID_WICPixelFormat24bppBGR)));
    KvComPtr<IWICBitmap> out;
    // The same record allowed the direct route above. Having no decoder is not an error, so the
    // caller gets S_OK either way.
    EXPECT_EQ(Load(noFrame, &managed, nullptr, out), S_OK);
    EXPECT_EQ(noFrame->bitmapSourceCalls, 1);
}

TEST(PostLoadFailures, AreReturned) {
    KvComPtr<FakeImage> image(new FakeImage(MakeBitmap(2, 2, GUID_WICPixelFormat24bppBGR)));
    image->bitmapFailure = WINCODEC_ERR_BADIMAGE;
    KvComPtr<IWICBitmap> out;
    EXPECT_EQ(Load(image, nullptr, nullptr, out), WINCODEC_ERR_BADIMAGE);
    // After a failure the output is still empty, so there is nothing for the caller to release.
    EXPECT_FALSE(out);
    // A bitmap whose load fails.
    KvComPtr<FakeFrame> frame(new FakeFrame(3, 300, GUID_WICPixelFormat24bppBGR));
    frame->failAt = 2;
    KvComPtr<IKVWicBitmap> bitmap;
    ASSERT_EQ(WicBitmap::CreateWicBitmap(frame, bitmap.put()), S_OK);
    KvComPtr<FakeImage> failing(new FakeImage(bitmap));
    // The error arises in the frame, below the bitmap that wraps it, and must come through both
    // layers unchanged. It must not turn into a generic failure or a partly filled image.
    EXPECT_EQ(Load(failing, nullptr, nullptr, out), E_ABORT);
}

TEST(PostLoadHelpers, ChooseTrueColorAndDefaultPalette) {
    struct Case {
        bool bgr, alpha;
        GUID expected;
    };
    for (const Case& c : {Case{true, true, GUID_WICPixelFormat32bppBGRA}, Case{true, false, GUID_WICPixelFormat24bppBGR},
                          Case{false, true, GUID_WICPixelFormat32bppRGBA},
                          Case{false, false, GUID_WICPixelFormat24bppRGB}}) {
        GUID out{};
        // Alpha selects a 32-bit format over a 24-bit one, and the first flag selects the byte
        // order within it.
        KVWicImageLoadWrapper::ChooseTrueColorFormat(&out, c.bgr, c.alpha);
        EXPECT_EQ(out, c.expected);
    }
    KVWicImageLoadWrapper wrapper;
    struct PaletteCase {
        GUID format;
        WICBitmapPaletteType type;
    };
    // The palette size follows the bit depth: 2 bits give 4 grays, 4 bits give 16 and 8 bits give
    // 256. One bit takes the fixed black and white palette.
    for (const PaletteCase& c : {PaletteCase{GUID_WICPixelFormatBlackWhite, WICBitmapPaletteTypeFixedBW},
                                 PaletteCase{GUID_WICPixelFormat2bppGray, WICBitmapPaletteTypeFixedGray4},
                                 PaletteCase{GUID_WICPixelFormat4bppGray, WICBitmapPaletteTypeFixedGray16},
                                 PaletteCase{GUID_WICPixelFormat8bppGray, WICBitmapPaletteTypeFixedGray256}}) {
        KvComPtr<IWICPalette> palette;
        ASSERT_EQ(wrapper.DefaultPalette(c.format, palette.put()), S_OK);
        ASSERT_TRUE(palette);
        WICBitmapPaletteType type{};
        EXPECT_EQ(palette->GetType(&type), S_OK);
        EXPECT_EQ(type, c.type);
    }
    // A format with no fixed gray palette: none, and no failure.
    KvComPtr<IWICPalette> none;
    // S_OK does not promise a palette here, so callers must test the pointer as well as the
    // result.
    EXPECT_EQ(wrapper.DefaultPalette(GUID_WICPixelFormat24bppBGR, none.put()), S_OK);
    EXPECT_FALSE(none);
    EXPECT_EQ(wrapper.DefaultPalette(GUID_WICPixelFormat8bppGray, nullptr), E_INVALIDARG);
    KvComPtr<IWICBitmapSource> converted;
    EXPECT_EQ(wrapper.LoadConvert(MakeBitmap(1, 1, GUID_WICPixelFormat8bppGray), GUID_WICPixelFormat24bppBGR, nullptr,
                                  WICBitmapPaletteTypeCustom, nullptr, 0.0),
              E_INVALIDARG);
}

}  // namespace
