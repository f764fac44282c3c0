/*
 * Checks the helpers that classify pixel formats, translate between related ones, find bit depths
 * and file-format codes, and validate rectangles, buffers and streams. Most tests walk a table of
 * inputs with expected answers and print the row on a mismatch where the values alone would not
 * identify it. Output variables often start with a value that cannot be right, so a helper that
 * returns success without writing its result is caught. The tests share no state and can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <climits>

#include "bitmap/KvWicKernelUtil_Base.h"
#include "formats_fakes.h"

namespace {

using namespace KVWICKERNEL_UTILITY;
using kvformats_test::FakeStream;
using kvformats_test::Make;

// Expected answers of the four predicates for one format. The name goes into the failure message,
// since a GUID alone is hard to recognise.
struct FormatRow {
    const char* name;
    const GUID* format;
    bool indexed, fixedGray, alpha, dither;
};

// Indexed and fixed gray exclude each other throughout the table. Dithering is wanted for indexed
// targets, for grays under 8 bits and for the packed 16-bit colours, but not for 8bppGray or
// 16bppGray. 16bppBGRA5551 is the one row that has alpha and needs dithering too.
TEST(PixelFormatUtilities, Predicates) {
    const FormatRow rows[] = {
        {"1bppIndexed", &GUID_WICPixelFormat1bppIndexed, true, false, false, true},
        {"2bppIndexed", &GUID_WICPixelFormat2bppIndexed, true, false, false, true},
        {"4bppIndexed", &GUID_WICPixelFormat4bppIndexed, true, false, false, true},
        {"8bppIndexed", &GUID_WICPixelFormat8bppIndexed, true, false, false, true},
        {"BlackWhite", &GUID_WICPixelFormatBlackWhite, false, true, false, true},
        {"2bppGray", &GUID_WICPixelFormat2bppGray, false, true, false, true},
        {"4bppGray", &GUID_WICPixelFormat4bppGray, false, true, false, true},
        {"8bppGray", &GUID_WICPixelFormat8bppGray, false, true, false, false},
        {"16bppGray", &GUID_WICPixelFormat16bppGray, false, true, false, false},
        {"8bppAlpha", &GUID_WICPixelFormat8bppAlpha, false, false, true, false},
        {"16bppBGR555", &GUID_WICPixelFormat16bppBGR555, false, false, false, true},
        {"16bppBGR565", &GUID_WICPixelFormat16bppBGR565, false, false, false, true},
        {"16bppBGRA5551", &GUID_WICPixelFormat16bppBGRA5551, false, false, true, true},
        {"24bppBGR", &GUID_WICPixelFormat24bppBGR, false, false, false, false},
        {"32bppBGRA", &GUID_WICPixelFormat32bppBGRA, false, false, true, false},
        {"32bppPBGRA", &GUID_WICPixelFormat32bppPBGRA, false, false, true, false},
        {"32bppRGBA", &GUID_WICPixelFormat32bppRGBA, false, false, true, false},
        {"32bppPRGBA", &GUID_WICPixelFormat32bppPRGBA, false, false, true, false},
        {"40bppCMYKAlpha", &GUID_WICPixelFormat40bppCMYKAlpha, false, false, true, false},
        {"32bppBGR", &GUID_WICPixelFormat32bppBGR, false, false, false, false},
        {"48bppRGB", &GUID_WICPixelFormat48bppRGB, false, false, false, false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(IsIndexedFormat(*r.format), r.indexed) << r.name;
        EXPECT_EQ(IsFixedGrayFormat(*r.format), r.fixedGray) << r.name;
        EXPECT_EQ(IsAlphaFormat(*r.format), r.alpha) << r.name;
        EXPECT_EQ(NeedDitherToDestFormat(*r.format), r.dither) << r.name;
    }
}

// The indexed and gray formats pair up by depth, from 1 to 8 bits, and the palette type follows
// the same depth. Converting there and back must return the starting format.
TEST(PixelFormatUtilities, Mappings) {
    struct Row {
        const GUID* indexed;
        const GUID* gray;
        WICBitmapPaletteType palette;
    };
    const Row rows[] = {
        {&GUID_WICPixelFormat1bppIndexed, &GUID_WICPixelFormatBlackWhite, WICBitmapPaletteTypeFixedBW},
        {&GUID_WICPixelFormat2bppIndexed, &GUID_WICPixelFormat2bppGray, WICBitmapPaletteTypeFixedGray4},
        {&GUID_WICPixelFormat4bppIndexed, &GUID_WICPixelFormat4bppGray, WICBitmapPaletteTypeFixedGray16},
        {&GUID_WICPixelFormat8bppIndexed, &GUID_WICPixelFormat8bppGray, WICBitmapPaletteTypeFixedGray256},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(IndexedFormat2FixedGrayFormat(*r.indexed), *r.gray);
        EXPECT_EQ(FixedGrayFormat2IndexedFormat(*r.gray), *r.indexed);
        EXPECT_EQ(IndexedFormat2FixedGrayPalette(*r.indexed), r.palette);
        // Each mapping leaves the other side's formats alone.
        EXPECT_EQ(IndexedFormat2FixedGrayFormat(*r.gray), *r.gray);
        EXPECT_EQ(FixedGrayFormat2IndexedFormat(*r.indexed), *r.indexed);
        EXPECT_EQ(IndexedFormat2FixedGrayPalette(*r.gray), WICBitmapPaletteTypeCustom);
    }
    // 16bppGray passes IsFixedGrayFormat but has no indexed partner, so it comes back unchanged; a
    // caller cannot take the result to be indexed.
    EXPECT_EQ(FixedGrayFormat2IndexedFormat(GUID_WICPixelFormat16bppGray), GUID_WICPixelFormat16bppGray);
    EXPECT_EQ(IndexedFormat2FixedGrayFormat(GUID_WICPixelFormat24bppBGR), GUID_WICPixelFormat24bppBGR);
    // The custom type doubles as the answer for formats that are not indexed.
    EXPECT_EQ(IndexedFormat2FixedGrayPalette(GUID_WICPixelFormat24bppBGR), WICBitmapPaletteTypeCustom);
}

// The accepted codes are 10 to 17 plus the two single values 256 and 511.
TEST(PixelFormatUtilities, MultiFrameCodes) {
    for (KvWicFileFormat code : {10, 11, 12, 13, 14, 15, 16, 17, 256, 511}) {
        EXPECT_TRUE(IsMultiFrameFormat(code)) << code;
    }
    // The neighbours 9, 18, 255, 257, 510 and 512 show where the accepted values end and that 256
    // to 511 is not a range. Codes 3 and 4, which GetFormatFromCLSID gives for GIF and ICO, count
    // as single-frame here. Negative codes, down to INT_MIN, must be refused as well.
    for (KvWicFileFormat code : {0, 1, 2, 3, 4, 5, 9, 18, 20, 30, 32, 255, 257, 510, 512, -1, -2, INT_MIN}) {
        EXPECT_FALSE(IsMultiFrameFormat(code)) << code;
    }
}

// The depth is bits per stored pixel, padding included, so 32bppBGR counts 32 although its fourth
// byte carries no colour.
TEST(PixelFormatUtilities, BitDepthTable) {
    struct Row {
        const GUID* format;
        UINT bits;
    };
    const Row rows[] = {
        {&GUID_WICPixelFormat1bppIndexed, 1}, {&GUID_WICPixelFormatBlackWhite, 1},
        {&GUID_WICPixelFormat2bppIndexed, 2}, {&GUID_WICPixelFormat2bppGray, 2},
        {&GUID_WICPixelFormat4bppIndexed, 4}, {&GUID_WICPixelFormat4bppGray, 4},
        {&GUID_WICPixelFormat8bppIndexed, 8}, {&GUID_WICPixelFormat8bppGray, 8},
        {&GUID_WICPixelFormat8bppAlpha, 8},   {&GUID_WICPixelFormat16bppGray, 16},
        {&GUID_WICPixelFormat16bppBGR555, 16}, {&GUID_WICPixelFormat16bppBGR565, 16},
        {&GUID_WICPixelFormat16bppBGRA5551, 16}, {&GUID_WICPixelFormat24bppBGR, 24},
        {&GUID_WICPixelFormat24bppRGB, 24},   {&GUID_WICPixelFormat32bppBGR, 32},
        {&GUID_WICPixelFormat32bppBGRA, 32},  {&GUID_WICPixelFormat32bppPBGRA, 32},
        {&GUID_WICPixelFormat32bppRGBA, 32},  {&GUID_WICPixelFormat32bppPRGBA, 32},
        {&GUID_WICPixelFormat32bppCMYK, 32},
    };
    for (const auto& r : rows) {
        UINT bits = 99;
        EXPECT_EQ(GetEquivalentBitDepth(*r.format, &bits), S_OK);
        EXPECT_EQ(bits, r.bits);
    }
    // The refusal also has to clear the output: 99 must become 0, so a caller that ignores the
    // error does not go on with an old depth.
    UINT bits = 99;
    EXPECT_EQ(GetEquivalentBitDepth(GUID_WICPixelFormat32bppBGR101010, &bits), WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
    EXPECT_EQ(bits, 0u);
    // Don't-care and the null GUID name no concrete format, so they are argument errors and not
    // unsupported formats.
    EXPECT_EQ(GetEquivalentBitDepth(GUID_WICPixelFormatDontCare, &bits), E_INVALIDARG);
    EXPECT_EQ(GetEquivalentBitDepth(GUID_NULL, &bits), E_INVALIDARG);
    EXPECT_EQ(GetEquivalentBitDepth(GUID_WICPixelFormat8bppGray, nullptr), E_INVALIDARG);
}

// Unlike the table test, this one depends on the imaging component being available on the machine
// that runs it.
TEST(PixelFormatUtilities, BitDepthFromComponentInfo) {
    // Formats outside the table come from the imaging component's pixel-format information.
    struct Row {
        const GUID* format;
        UINT bits;
    };
    const Row rows[] = {{&GUID_WICPixelFormat48bppRGB, 48},
                        {&GUID_WICPixelFormat64bppRGBA, 64},
                        {&GUID_WICPixelFormat128bppRGBAFloat, 128}};
    for (const auto& r : rows) {
        UINT bits = 0;
        EXPECT_EQ(GetEquivalentBitDepth(*r.format, &bits), S_OK);
        EXPECT_EQ(bits, r.bits);
    }
    // A component that is not a pixel format, and an id that names nothing.
    UINT bits = 0;
    // Any failure code will do, because the error for an id of the wrong kind or an unregistered
    // one is not fixed by this test.
    EXPECT_TRUE(FAILED(GetEquivalentBitDepth(CLSID_WICPngDecoder, &bits)));
    EXPECT_TRUE(FAILED(GetEquivalentBitDepth(KvMakeGuid("01234567-89ab-cdef-0123-456789abcdef"), &bits)));
}

// Container, decoder and encoder ids of one file type lead to the same code, so callers can pass
// whichever they hold.
TEST(PixelFormatUtilities, FileFormatFromClsid) {
    struct Row {
        const GUID* id;
        KvWicFileFormat code;
    };
    const Row rows[] = {
        {&GUID_ContainerFormatBmp, 1},   {&CLSID_WICBmpDecoder, 1},   {&CLSID_WICBmpEncoder, 1},
        {&GUID_ContainerFormatPng, 20},  {&CLSID_WICPngDecoder, 20},  {&CLSID_WICPngEncoder, 20},
        {&GUID_ContainerFormatJpeg, 30}, {&CLSID_WICJpegDecoder, 30}, {&CLSID_WICJpegEncoder, 30},
        {&GUID_ContainerFormatTiff, 10}, {&CLSID_WICTiffDecoder, 10}, {&CLSID_WICTiffEncoder, 10},
        {&GUID_ContainerFormatGif, 3},   {&CLSID_WICGifDecoder, 3},   {&CLSID_WICGifEncoder, 3},
        {&GUID_ContainerFormatIco, 4},   {&CLSID_WICIcoDecoder, 4},   {&GUID_ContainerFormatWmp, 32},
        {&CLSID_WICWmpDecoder, 32},      {&CLSID_WICWmpEncoder, 32},
    };
    for (const auto& r : rows) {
        KvWicFileFormat code = -7;
        EXPECT_EQ(GetFormatFromCLSID(*r.id, &code), S_OK);
        EXPECT_EQ(code, r.code);
    }
    // Unknown ids (the ICO encoder's among them) give 0 and S_FALSE, whatever was there.
    const GUID unknown[] = {KvMakeGuid("920a5d0d-f8d3-4aab-8eef-0a6c1a1bd9e1"), GUID_ContainerFormatDds,
                            GUID_WICPixelFormat8bppGray};
    for (const GUID& id : unknown) {
        KvWicFileFormat code = 42;
        // S_FALSE passes the SUCCEEDED macro, so a caller that must tell a known format from an
        // unknown one has to compare with S_OK or look for code 0.
        EXPECT_EQ(GetFormatFromCLSID(id, &code), S_FALSE);
        EXPECT_EQ(code, 0);
    }
    EXPECT_EQ(GetFormatFromCLSID(GUID_ContainerFormatBmp, nullptr), E_INVALIDARG);
}

// Picks an 8-bit-per-channel format to work in and says whether, and in what way, the source must
// be converted to reach it. For indexed sources the palette decides between gray, colour and
// colour with alpha.
TEST(PixelFormatUtilities, NearestByteChannelFormat) {
    KviPaletteInfo grayRamp;
    ASSERT_EQ(GetStandardGrayPalette(GUID_WICPixelFormat8bppGray, &grayRamp), S_OK);
    KviPaletteInfo gray16;
    ASSERT_EQ(GetStandardGrayPalette(GUID_WICPixelFormat4bppGray, &gray16), S_OK);
    KviPaletteInfo colour;
    colour.count = 2;
    colour.colors[0] = 0xFFFF0000;
    colour.colors[1] = 0xFF00FF00;
    ASSERT_EQ(DetectPaletteType(&colour), S_OK);
    // The copy carries over what was detected for the opaque palette, so detection has to run
    // again once entry 1 is half transparent.
    KviPaletteInfo translucent = colour;
    translucent.colors[1] = 0x8000FF00;
    ASSERT_EQ(DetectPaletteType(&translucent), S_OK);

    // In the rows below, kind 0 means no conversion, 1 a mere change of label, 2 widening and 3
    // narrowing.
    struct Row {
        const char* what;
        const GUID* source;
        UINT bits;
        const KviPaletteInfo* palette;
        bool convert;
        UINT channels;
        const GUID* format;
        UINT kind;
    };
    // Relabelling works for the 256-step ramp alone, where index and gray value are the same
    // number. With 16 grays index 15 stands for white, so even an 8-bit index must go through the
    // palette, hence kind 2. Alpha is kept for 16bppBGRA5551 and the translucent palette, while
    // 64bppRGBA comes out with three channels.
    const Row rows[] = {
        {"8bppGray as is", &GUID_WICPixelFormat8bppGray, 8, nullptr, false, 1, &GUID_WICPixelFormat8bppGray, 0},
        {"8bppAlpha as is", &GUID_WICPixelFormat8bppAlpha, 8, nullptr, false, 1, &GUID_WICPixelFormat8bppAlpha, 0},
        {"24bppRGB as is", &GUID_WICPixelFormat24bppRGB, 24, nullptr, false, 3, &GUID_WICPixelFormat24bppRGB, 0},
        {"32bppCMYK as is", &GUID_WICPixelFormat32bppCMYK, 32, nullptr, false, 4, &GUID_WICPixelFormat32bppCMYK, 0},
        {"32bpp3ChannelsAlpha as is", &GUID_WICPixelFormat32bpp3ChannelsAlpha, 32, nullptr, false, 4,
         &GUID_WICPixelFormat32bpp3ChannelsAlpha, 0},
        {"48bppRGB narrows", &GUID_WICPixelFormat48bppRGB, 48, nullptr, true, 3, &GUID_WICPixelFormat24bppBGR, 3},
        {"16bppBGR565 widens", &GUID_WICPixelFormat16bppBGR565, 16, nullptr, true, 3, &GUID_WICPixelFormat24bppBGR, 2},
        {"16bppGray narrows", &GUID_WICPixelFormat16bppGray, 16, nullptr, true, 1, &GUID_WICPixelFormat8bppGray, 3},
        {"BlackWhite widens", &GUID_WICPixelFormatBlackWhite, 1, nullptr, true, 1, &GUID_WICPixelFormat8bppGray, 2},
        {"BGRA5551 widens", &GUID_WICPixelFormat16bppBGRA5551, 16, nullptr, true, 4, &GUID_WICPixelFormat32bppBGRA, 2},
        {"64bppRGBA narrows", &GUID_WICPixelFormat64bppRGBA, 64, nullptr, true, 3, &GUID_WICPixelFormat24bppBGR, 3},
        {"8bppIndexed gray ramp relabels", &GUID_WICPixelFormat8bppIndexed, 8, &grayRamp, true, 1,
         &GUID_WICPixelFormat8bppGray, 1},
        {"4bppIndexed 16 grays", &GUID_WICPixelFormat4bppIndexed, 4, &gray16, true, 1, &GUID_WICPixelFormat8bppGray, 2},
        {"8bppIndexed 16 grays", &GUID_WICPixelFormat8bppIndexed, 8, &gray16, true, 1, &GUID_WICPixelFormat8bppGray, 2},
        {"indexed colour", &GUID_WICPixelFormat8bppIndexed, 8, &colour, true, 3, &GUID_WICPixelFormat24bppBGR, 2},
        {"indexed with alpha", &GUID_WICPixelFormat1bppIndexed, 1, &translucent, true, 4,
         &GUID_WICPixelFormat32bppBGRA, 2},
    };
    for (const auto& r : rows) {
        // Format and depth are all that is filled in, so the choice must not depend on the image
        // size.
        KviImageInfo info;
        info.pixelFormat = *r.source;
        info.bitsPerPixel = r.bits;
        // Starts as the opposite of the expected answer, so an output left unwritten fails in
        // either case.
        bool convert = !r.convert;
        UINT channels = 99, kind = 99;
        GUID format = GUID_NULL;
        ASSERT_EQ(GetNearestByteChannelFormat(&info, r.palette, &convert, &channels, &format, &kind), S_OK) << r.what;
        EXPECT_EQ(convert, r.convert) << r.what;
        EXPECT_EQ(channels, r.channels) << r.what;
        EXPECT_EQ(format, *r.format) << r.what;
        EXPECT_EQ(kind, r.kind) << r.what;
    }
}

// The image is 10 by 8. A rectangle must have a positive size and lie wholly inside: {9, 7, 1, 1}
// is the last pixel, while {10, 0, 1, 1} starts one past the right edge. In the INT_MAX rows a
// signed 1 + INT_MAX would overflow, and a negative sum could slip under the limit.
TEST(PixelFormatUtilities, ValidateRect) {
    struct Row {
        WICRect rect;
        bool valid;
    };
    const Row rows[] = {
        {{0, 0, 10, 8}, true},         {{9, 7, 1, 1}, true},         {{0, 0, 0, 8}, false},
        {{0, 0, 10, 0}, false},        {{0, 0, 11, 8}, false},       {{0, 0, 10, 9}, false},
        {{-1, 0, 2, 2}, false},        {{0, -1, 2, 2}, false},       {{10, 0, 1, 1}, false},
        {{1, 1, INT_MAX, 1}, false},   {{1, 1, 1, INT_MAX}, false},  {{0, 0, -5, 2}, false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(ValidateRect(&r.rect, 10, 8), r.valid)
            << r.rect.X << "," << r.rect.Y << "," << r.rect.Width << "," << r.rect.Height;
    }
    EXPECT_FALSE(ValidateRect(nullptr, 10, 8));
    // Image sizes beyond INT_MAX: the sums are unsigned.
    const WICRect wide{INT_MAX - 1, 0, INT_MAX, 1};
    // The right edge is (INT_MAX - 1) + INT_MAX = 0xFFFFFFFD, which just fits this width and is
    // one too many for the next. Two values up to INT_MAX add up to at most 0xFFFFFFFE, so the
    // unsigned sum cannot wrap.
    EXPECT_TRUE(ValidateRect(&wide, 0xFFFFFFFDu, 1));
    EXPECT_FALSE(ValidateRect(&wide, 0xFFFFFFFCu, 1));
}

// The last row needs its pixel bytes but not the full stride, so the demand is stride * (height -
// 1) plus the row's bits rounded up to bytes. The stride must hold one row on its own, and a total
// above INT_MAX is refused even when the given size would cover it: 0x7FFFFFFF bytes pass and
// 0x80000000 do not.
TEST(PixelFormatUtilities, ValidateBufferSize) {
    struct Row {
        UINT bpp, width, height, stride, size;
        bool valid;
    };
    const Row rows[] = {
        {1, 9, 1, 2, 2, true},      // two bytes hold nine 1-bit pixels
        {1, 9, 1, 1, 2, false},     // stride too small, even for one row
        {24, 10, 3, 32, 94, true},  // 2 * 32 + 30
        {24, 10, 3, 32, 93, false},
        {8, 10, 0, 10, 10, true},   // height 0 counts as one row
        {0, 10, 1, 10, 10, false},
        {32, 0x10000, 0x10000, 0x40000, 0xFFFFFFFF, false},  // needs more than INT_MAX
        {8, 0x7FFFFFFF, 1, 0x7FFFFFFF, 0x7FFFFFFF, true},
        {8, 0x80000000, 1, 0x80000000, 0xFFFFFFFF, false},
        {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, false},  // no wrap in 64 bits
    };
    for (const auto& r : rows) {
        EXPECT_EQ(ValidateBufferSize(r.bpp, r.width, r.height, r.stride, r.size), r.valid)
            << r.bpp << " " << r.width << "x" << r.height << " stride " << r.stride << " size " << r.size;
    }
}

// An empty overlap is reported as all zeros and not as a zero-width strip at the shared edge; a
// negative width counts as empty. In the first INT_MAX row the right edges are INT_MAX + 90 and
// INT_MAX + 95, so the overlap from INT_MAX - 5 is 95 wide.
TEST(PixelFormatUtilities, IntersectRectBothForms) {
    struct Row {
        WICRect a, b, expected;
    };
    const Row rows[] = {
        {{0, 0, 10, 10}, {5, 5, 10, 10}, {5, 5, 5, 5}},
        {{0, 0, 10, 10}, {10, 0, 5, 5}, {0, 0, 0, 0}},  // touching edges
        {{0, 0, 10, 10}, {0, 10, 5, 5}, {0, 0, 0, 0}},
        {{2, 3, 4, 5}, {0, 0, 100, 100}, {2, 3, 4, 5}},
        {{0, 0, 10, 10}, {-5, -5, 8, 8}, {0, 0, 3, 3}},
        {{0, 0, 10, 10}, {3, 3, -2, 5}, {0, 0, 0, 0}},
        // Right and bottom edges past INT_MAX would wrap in 32 bits.
        {{INT_MAX - 10, 0, 100, 10}, {INT_MAX - 5, 0, 100, 10}, {INT_MAX - 5, 0, 95, 10}},
        {{0, INT_MAX - 1, 5, INT_MAX}, {0, 0, 5, INT_MAX}, {0, INT_MAX - 1, 5, 1}},
    };
    // WICRect is a plain C structure without a comparison operator, so the fields are compared one
    // by one.
    auto same = [](const WICRect& x, const WICRect& y) {
        return x.X == y.X && x.Y == y.Y && x.Width == y.Width && x.Height == y.Height;
    };
    for (const auto& r : rows) {
        EXPECT_TRUE(same(IntersectRect(r.a, r.b), r.expected));
        // Swapping the arguments must not change the result.
        EXPECT_TRUE(same(IntersectRect(r.b, r.a), r.expected));
        // Filled with sevens so that an empty overlap has to be written out as zeros and cannot be
        // skipped.
        WICRect out{7, 7, 7, 7};
        IntersectRect(r.a, r.b, &out);
        EXPECT_TRUE(same(out, r.expected));
    }
    IntersectRect(rows[0].a, rows[0].b, nullptr);  // no output: nothing happens
}

// Rewinds a stream to its start with a single seek to offset 0 from the beginning.
TEST(PixelFormatUtilities, SetStream2Original) {
    EXPECT_EQ(SetStream2Original(nullptr), E_INVALIDARG);
    auto stream = Make<FakeStream>();
    // S_FALSE is a success code, and the helper turns it into S_OK, so callers may compare with
    // S_OK directly. A real failure, as set further down, is passed on unchanged.
    stream->seekResult = S_FALSE;
    EXPECT_EQ(SetStream2Original(stream.get()), S_OK);
    EXPECT_EQ(stream->seeks, 1);
    EXPECT_EQ(stream->lastMove, 0);
    EXPECT_EQ(stream->lastOrigin, DWORD(STREAM_SEEK_SET));
    stream->seekResult = STG_E_INVALIDFUNCTION;
    EXPECT_EQ(SetStream2Original(stream.get()), STG_E_INVALIDFUNCTION);
}

}  // namespace
