// The flip-rotator against a naive pixel-by-pixel reference, for every pixel size and
// all eight transforms, whole images and sub-rectangles, plus tiles large enough to
// split the work.
#include <cstring>

#include "tests/platform/wic/wic_test_util.h"

namespace {

using wictest::GetPixel;

// Carries the bit size next to the format, so the reference works out strides and offsets without
// asking the code under test.
struct Depth {
    GUID format;
    UINT bpp;
};

// Covers pixels packed several to a byte and whole-byte pixels from 1 to 18 bytes, including sizes
// such as 5 and 18 that match no machine word.
const Depth kDepths[] = {
    {GUID_WICPixelFormat1bppIndexed, 1},     {GUID_WICPixelFormat2bppGray, 2},
    {GUID_WICPixelFormat4bppIndexed, 4},     {GUID_WICPixelFormat8bppGray, 8},
    {GUID_WICPixelFormat16bppGray, 16},      {GUID_WICPixelFormat24bppBGR, 24},
    {GUID_WICPixelFormat32bppBGRA, 32},      {GUID_WICPixelFormat40bppCMYKAlpha, 40},
    {GUID_WICPixelFormat48bppRGB, 48},       {GUID_WICPixelFormat64bppRGBA, 64},
    {GUID_WICPixelFormat96bppRGBFloat, 96},  {GUID_WICPixelFormat128bppRGBAFloat, 128},
    {GUID_WICPixelFormat144bpp8ChannelsAlpha, 144},
};

// Turns and flips combine into just eight distinct results. The other combinations repeat these:
// Rotate180 with FlipHorizontal, for instance, equals FlipVertical.
const DWORD kOptions[] = {
    WICBitmapTransformRotate0,
    WICBitmapTransformRotate90,
    WICBitmapTransformRotate180,
    WICBitmapTransformRotate270,
    WICBitmapTransformFlipHorizontal,
    WICBitmapTransformFlipVertical,
    WICBitmapTransformRotate90 | WICBitmapTransformFlipHorizontal,
    WICBitmapTransformRotate90 | WICBitmapTransformFlipVertical,
};

// Where output pixel (x, y) comes from: first the flips, then the clockwise turn.
void SourceOf(DWORD opt, UINT W, UINT H, UINT x, UINT y, UINT* sx, UINT* sy) {
    // The mapping runs backwards from output to source, so the turn is undone first and the flips
    // second.
    UINT fx = x, fy = y;  // coordinates in the flipped image
    // The low two bits count clockwise quarter turns; the flips are separate higher bits. For a 3
    // x 2 image with Rotate90, output (0, 0) gives fx = 0, fy = 1, the start of the bottom row.
    // Adding FlipHorizontal makes sx = 3 - 1 - 0 = 2, the end of that row.
    switch (opt & 3) {
    case 1: fx = y; fy = H - 1 - x; break;
    case 2: fx = W - 1 - x; fy = H - 1 - y; break;
    case 3: fx = W - 1 - y; fy = x; break;
    default: break;
    }
    *sx = (opt & WICBitmapTransformFlipHorizontal) ? W - 1 - fx : fx;
    *sy = (opt & WICBitmapTransformFlipVertical) ? H - 1 - fy : fy;
}

bool SamePixel(const BYTE* a, UINT ax, const BYTE* b, UINT bx, UINT bpp) {
    // Pixels under 8 bits share bytes with their neighbours and may sit at different bit positions
    // in a and b, so their values are extracted before comparing.
    if (bpp < 8) {
        return GetPixel(a, ax, bpp) == GetPixel(b, bx, bpp);
    }
    const UINT p = bpp / 8;
    return std::memcmp(a + size_t(ax) * p, b + size_t(bx) * p, p) == 0;
}

KvComPtr<IWICBitmapSource> Rotator(IWICBitmap* bmp, DWORD opt) {
    KvComPtr<IWICBitmapFlipRotator> fr;
    EXPECT_EQ(KvWicCreateFlipRotator(fr.put()), S_OK);
    EXPECT_EQ(fr->Initialize(bmp, WICBitmapTransformOptions(opt)), S_OK);
    return KvComPtr<IWICBitmapSource>(fr.get());
}

// Copies `rect` of the rotator (whole output when null) and checks every pixel and
// that the bytes after each row stay as they were.
void CheckAgainstReference(UINT W, UINT H, const Depth& d, DWORD opt, bool subRect) {
    // The same assertions run for hundreds of combinations; the trace adds the parameters to any
    // failure message.
    SCOPED_TRACE(testing::Message() << W << "x" << H << " bpp " << d.bpp << " options " << opt
                                    << (subRect ? " sub-rectangle" : ""));
    // Rounds the row up to whole bytes and adds 3 more, so code that assumes tightly packed rows
    // fails. At 37 pixels of 1 bit that is 5 + 3 = 8.
    const UINT srcStride = UINT((uint64_t(W) * d.bpp + 7) / 8 + 3);
    std::vector<BYTE> src;
    KvComPtr<IWICBitmap> bmp = wictest::RandomBitmap(W, H, d.format, d.bpp, srcStride, &src, W * 31 + d.bpp);
    ASSERT_TRUE(bmp);
    KvComPtr<IWICBitmapSource> fr = Rotator(bmp, opt);
    UINT ow = 0, oh = 0;
    ASSERT_EQ(fr->GetSize(&ow, &oh), S_OK);
    // The low option bit is set for 90 and 270 degrees, the turns that swap width and height.
    ASSERT_EQ(ow, (opt & 1) ? H : W);
    ASSERT_EQ(oh, (opt & 1) ? W : H);

    WICRect r{0, 0, INT(ow), INT(oh)};
    if (subRect) {
        // Leaves a margin on all four sides of larger images. An output of 37 x 21 gives x 12, y
        // 5, width 18 and height 13; at 1 bit per pixel the left edge then falls in the middle of
        // a byte.
        r = {INT(ow / 3), INT(oh / 4), INT(ow - ow / 3 - ow / 5), INT(oh - oh / 4 - oh / 6)};
    }
    const UINT rowBytes = UINT((uint64_t(r.Width) * d.bpp + 7) / 8);
    const UINT stride = rowBytes + 5;
    // The filler shows up any write past a row's end, in the 5 spare bytes that the stride adds.
    std::vector<BYTE> out(size_t(stride) * r.Height, 0xA5);
    ASSERT_EQ(fr->CopyPixels(subRect ? &r : nullptr, stride, UINT(out.size()), out.data()), S_OK);
    for (INT y = 0; y < r.Height; ++y) {
        const BYTE* orow = out.data() + size_t(y) * stride;
        for (INT x = 0; x < r.Width; ++x) {
            UINT sx, sy;
            // The rectangle's offset applies only to the source lookup; in the buffer, the copied
            // pixels start at the left edge of each row.
            SourceOf(opt, W, H, UINT(r.X + x), UINT(r.Y + y), &sx, &sy);
            if (!SamePixel(orow, UINT(x), src.data() + size_t(sy) * srcStride, sx, d.bpp)) {
                FAIL() << "pixel (" << x << ", " << y << ") differs";
            }
        }
        // Checking begins at the first whole byte after the row. Unused bits inside the last
        // partly filled byte are not checked.
        for (UINT k = rowBytes; k < stride; ++k) {
            ASSERT_EQ(orow[k], 0xA5) << "row " << y << " byte " << k << " touched";
        }
    }
}

TEST(WicFlipRotator, HandComputedOrderIsFlipThenClockwiseTurn) {
    // a b c        Rotate90:   d a    Rotate90 | FlipHorizontal:   f c
    // d e f                    e b                                 e b
    //                          f c                                 d a
    BYTE px[6] = {1, 2, 3, 4, 5, 6};
    KvComPtr<IWICBitmap> bmp;
    ASSERT_EQ(KvWicCreateBitmapFromMemory(3, 2, GUID_WICPixelFormat8bppGray, 3, 6, px, bmp.put()), S_OK);
    struct Case {
        DWORD opt;
        BYTE expect[6];
    } cases[] = {
        {WICBitmapTransformRotate90, {4, 1, 5, 2, 6, 3}},
        {WICBitmapTransformRotate270, {3, 6, 2, 5, 1, 4}},
        {WICBitmapTransformRotate90 | WICBitmapTransformFlipHorizontal, {6, 3, 5, 2, 4, 1}},
        {WICBitmapTransformRotate270 | WICBitmapTransformFlipVertical, {6, 3, 5, 2, 4, 1}},
        {WICBitmapTransformRotate180, {6, 5, 4, 3, 2, 1}},
        {WICBitmapTransformFlipVertical, {4, 5, 6, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        KvComPtr<IWICBitmapSource> fr = Rotator(bmp, c.opt);
        BYTE out[6] = {};
        UINT w = 0, h = 0;
        ASSERT_EQ(fr->GetSize(&w, &h), S_OK);
        // The output width serves as the stride: 2 after a quarter turn, 3 otherwise. Either way
        // the tight image is 6 bytes.
        ASSERT_EQ(fr->CopyPixels(nullptr, w, 6, out), S_OK);
        EXPECT_EQ(std::memcmp(out, c.expect, 6), 0) << "options " << c.opt;
    }
}

TEST(WicFlipRotator, EveryDepthAndTransformMatchesReference) {
    for (const Depth& d : kDepths) {
        for (DWORD opt : kOptions) {
            // Neither 37 nor 21 is a multiple of 8, so packed rows end inside a byte whichever
            // side becomes the width.
            CheckAgainstReference(37, 21, d, opt, false);
            CheckAgainstReference(37, 21, d, opt, true);
            CheckAgainstReference(1, 1, d, opt, false);
        }
    }
}

TEST(WicFlipRotator, LargeImagesSplitIntoTilesMatchReference) {
    // Taller than one tile run (4096 output columns) and wider than one band of rows.
    const Depth bits{GUID_WICPixelFormatBlackWhite, 1};
    const Depth bytes{GUID_WICPixelFormat8bppGray, 8};
    const Depth triples{GUID_WICPixelFormat24bppBGR, 24};
    for (DWORD opt : kOptions) {
        // A quarter turn makes the 4203 source rows into 4203 output columns, 107 more than one
        // run of 4096, so a seam between runs gets compared too.
        CheckAgainstReference(75, 4203, bits, opt, false);
        CheckAgainstReference(70, 4200, bytes, opt, true);
        CheckAgainstReference(301, 130, triples, opt, false);
    }
}

TEST(WicFlipRotator, ResolutionPaletteAndErrors) {
    std::vector<BYTE> px;
    KvComPtr<IWICBitmap> bmp = wictest::RandomBitmap(4, 3, GUID_WICPixelFormat8bppIndexed, 8, 4, &px);
    // Unequal values, so that the swap expected after a quarter turn can be seen.
    ASSERT_EQ(bmp->SetResolution(300.0, 150.0), S_OK);
    KvComPtr<IWICPalette> pal;
    ASSERT_EQ(KvWicCreatePalette(pal.put()), S_OK);
    ASSERT_EQ(pal->InitializePredefined(WICBitmapPaletteTypeFixedGray256, FALSE), S_OK);
    ASSERT_EQ(bmp->SetPalette(pal), S_OK);

    KvComPtr<IWICBitmapFlipRotator> fr;
    ASSERT_EQ(KvWicCreateFlipRotator(fr.put()), S_OK);
    UINT w = 0, h = 0;
    EXPECT_EQ(fr->GetSize(&w, &h), WINCODEC_ERR_NOTINITIALIZED);
    EXPECT_EQ(fr->Initialize(nullptr, WICBitmapTransformRotate90), E_INVALIDARG);
    // 4 is neither a quarter-turn count nor a flip bit. Both refused calls must leave the object
    // uninitialised, or the valid call after them would report a wrong state.
    EXPECT_EQ(fr->Initialize(bmp, WICBitmapTransformOptions(4)), E_INVALIDARG);
    ASSERT_EQ(fr->Initialize(bmp, WICBitmapTransformRotate90), S_OK);
    EXPECT_EQ(fr->Initialize(bmp, WICBitmapTransformRotate90), WINCODEC_ERR_WRONGSTATE);

    double dx = 0, dy = 0;
    ASSERT_EQ(fr->GetResolution(&dx, &dy), S_OK);
    // A quarter turn exchanges the axes, so the source's vertical 150 becomes the horizontal
    // resolution.
    EXPECT_EQ(dx, 150.0);
    EXPECT_EQ(dy, 300.0);
    KvComPtr<IWICPalette> copy;
    ASSERT_EQ(KvWicCreatePalette(copy.put()), S_OK);
    ASSERT_EQ(fr->CopyPalette(copy), S_OK);
    UINT n = 0;
    ASSERT_EQ(copy->GetColorCount(&n), S_OK);
    EXPECT_EQ(n, 256u);

    BYTE out[12];
    const WICRect outside{1, 0, 3, 4};  // output is 3 x 4
    // x 1 plus width 3 reaches column 4 of an output 3 wide; the rectangle is refused, not
    // clipped.
    EXPECT_EQ(fr->CopyPixels(&outside, 3, sizeof out, out), E_INVALIDARG);
    // Two separate limits: a stride of 2 cannot hold a 3-byte row, and 11 bytes is one short of 4
    // rows of 3.
    EXPECT_EQ(fr->CopyPixels(nullptr, 2, sizeof out, out), WINCODEC_ERR_INSUFFICIENTBUFFER);
    EXPECT_EQ(fr->CopyPixels(nullptr, 3, 11, out), WINCODEC_ERR_INSUFFICIENTBUFFER);
}

}  // namespace
