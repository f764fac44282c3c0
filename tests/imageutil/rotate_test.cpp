// Flip-rotate and rotation by any angle: sizes, snapping to right angles, formats
// and palettes, exact permutations, corners and fill, and the large-image route.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "imageutil/KvWicImageUtil_CreateImage.h"
#include "imageutil/KvWicImageUtil_Rotate.h"
#include "imageutil/OpenCVImageWrapper.h"
#include "tests/imageutil/imageop_test_support.h"
#include "tests/imageutil/rotate_test_support.h"

using namespace KVWICIMAGE_UTILITY;
using namespace optest;
using namespace rotatetest;

namespace {

// Checks flip-rotate, rotation by any angle and the RotateParams helpers on generated bitmaps.
// Whole quarter turns are judged pixel for pixel: random rows go into a bitmap, and ExpectTurned
// reads both images back and compares them through SourceOf and PixelAt. General angles are judged
// against cv::warpAffine run on the same pixels with the matrix from MatrixFor, or, for very wide
// rows, against the bilinear computation in CheckTiledRotation. The random bytes follow from a
// fixed seed, so a failing pixel fails again at the same place. The tests share only constants and
// can run in any order.
std::vector<BYTE> RandomRows(UINT w, UINT h, UINT bits, UINT seed = 99) {
    std::vector<BYTE> rows(static_cast<size_t>(TightStride(w, bits)) * h);
    for (BYTE& b : rows) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<BYTE>(seed >> 24);
    }
    return rows;
}

// Pixel (x, y) of tight rows, as its bits (at most 64).
UINT64 PixelAt(const std::vector<BYTE>& rows, UINT w, UINT bits, UINT x, UINT y) {
    const size_t row = static_cast<size_t>(y) * TightStride(w, bits);
    // Below 8 bits the leftmost pixel sits in the highest bits of its byte. With 4 bits, x = 2
    // gives bit 8 and shift 4, the high half of byte 1, and x = 3 gives bit 12 and shift 0, its
    // low half.
    if (bits < 8) {
        const UINT bit = x * bits;
        const UINT shift = 8 - bits - bit % 8;
        return (rows[row + bit / 8] >> shift) & ((1u << bits) - 1);
    }
    // Whole-byte pixels are packed first byte highest. The number has no meaning as a colour; it
    // only has to differ whenever any byte differs, and 64bppRGBA just fills it with its 8 bytes.
    UINT64 v = 0;
    const UINT bytes = bits / 8;
    for (UINT k = 0; k < bytes; ++k) {
        v = (v << 8) | rows[row + static_cast<size_t>(x) * bytes + k];
    }
    return v;
}

// Where pixel (x, y) of a w x h source's turned image comes from.
void SourceOf(WICBitmapTransformOptions options, UINT w, UINT h, UINT x, UINT y, UINT* sx, UINT* sy) {
    // The mapping runs from the result back to the source, so each result pixel is checked exactly
    // once. For a 13 x 7 source turned by 90 degrees, result pixel (0, 0) comes from (0, 6), the
    // bottom left corner, which makes the turn clockwise. By 270 degrees it comes from (12, 0),
    // the top right one.
    switch (options) {
        case WICBitmapTransformRotate90: *sx = y; *sy = h - 1 - x; break;
        case WICBitmapTransformRotate180: *sx = w - 1 - x; *sy = h - 1 - y; break;
        case WICBitmapTransformRotate270: *sx = w - 1 - y; *sy = x; break;
        case WICBitmapTransformFlipHorizontal: *sx = w - 1 - x; *sy = y; break;
        case WICBitmapTransformFlipVertical: *sx = x; *sy = h - 1 - y; break;
        // Besides Rotate0 this also takes combined flags, which would then be checked as no turn
        // at all. A caller testing both flips together must therefore pass Rotate180.
        default: *sx = x; *sy = y; break;
    }
}

// Checks that result is source turned by options, pixel for pixel.
void ExpectTurned(IWICBitmapSource* source, IWICBitmapSource* result, WICBitmapTransformOptions options) {
    // An ASSERT that fails here leaves only this helper, not the test that called it, so the
    // caller goes on with its next case.
    UINT w = 0, h = 0, rw = 0, rh = 0;
    ASSERT_EQ(source->GetSize(&w, &h), S_OK);
    ASSERT_EQ(result->GetSize(&rw, &rh), S_OK);
    // Quarter turns swap the sides. Both sizes have to match before any pixel is looked up, since
    // the loops and the row strides below are built on them.
    const bool quarter = options == WICBitmapTransformRotate90 || options == WICBitmapTransformRotate270;
    ASSERT_EQ(rw, quarter ? h : w);
    ASSERT_EQ(rh, quarter ? w : h);
    const GUID format = FormatOf(source);
    // One bit depth is used to read both buffers, which is valid only when the formats are equal.
    ASSERT_EQ(FormatOf(result), format);
    const UINT bits = BitsOf(format);
    const std::vector<BYTE> in = ReadPixels(source);
    const std::vector<BYTE> out = ReadPixels(result);
    for (UINT y = 0; y < rh; ++y) {
        for (UINT x = 0; x < rw; ++x) {
            UINT sx = 0, sy = 0;
            SourceOf(options, w, h, x, y, &sx, &sy);
            ASSERT_EQ(PixelAt(out, rw, bits, x, y), PixelAt(in, w, bits, sx, sy))
                << "(" << x << ", " << y << ") of " << bits << " bits, options " << options;
        }
    }
}

// All entries are opaque and some are not gray. A general rotation of an image with this palette
// therefore needs three colour channels but no alpha.
const std::vector<WICColor> kColours = {0xFF000000, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF808000};

// The depths run from 1 to 64 bits, so pixels smaller than a byte, of one byte and of several
// bytes are all moved. A 13-pixel row takes 13, 26 or 52 bits at the three lowest depths, and
// after a quarter turn the 7-pixel rows take 7, 14 or 28, so both images have rows with unused
// bits at the end.
TEST(FlipRotate, IsAnExactPermutationAtEveryDepth) {
    const GUID formats[] = {GUID_WICPixelFormatBlackWhite,  GUID_WICPixelFormat2bppIndexed,
                            GUID_WICPixelFormat4bppIndexed, GUID_WICPixelFormat8bppIndexed,
                            GUID_WICPixelFormat8bppGray,    GUID_WICPixelFormat16bppGray,
                            GUID_WICPixelFormat24bppBGR,    GUID_WICPixelFormat32bppBGRA,
                            GUID_WICPixelFormat48bppRGB,    GUID_WICPixelFormat64bppRGBA};
    const WICBitmapTransformOptions turns[] = {WICBitmapTransformRotate0,      WICBitmapTransformRotate90,
                                               WICBitmapTransformRotate180,    WICBitmapTransformRotate270,
                                               WICBitmapTransformFlipHorizontal, WICBitmapTransformFlipVertical};
    // Odd sizes: sub-byte rows end inside a byte.
    const UINT w = 13, h = 7;
    for (const GUID& format : formats) {
        KvComPtr<IWICBitmap> source = MakeBitmap(w, h, format, RandomRows(w, h, BitsOf(format)));
        for (WICBitmapTransformOptions turn : turns) {
            KvComPtr<IWICBitmap> result;
            ASSERT_EQ(IMAGE_ROTATE::FlipRotate(source, turn, result.put()), S_OK);
            ExpectTurned(source, result, turn);
        }
        // Both mirrorings together are a half turn.
        KvComPtr<IWICBitmap> both;
        // The combined flags have no case of their own in SourceOf, so the result is compared with
        // a half turn: flipping x and then y sends (x, y) to (w - 1 - x, h - 1 - y), the same
        // place Rotate180 does.
        ASSERT_EQ(IMAGE_ROTATE::FlipRotate(
                      source, WICBitmapTransformOptions(WICBitmapTransformFlipHorizontal | WICBitmapTransformFlipVertical),
                      both.put()),
                  S_OK);
        ExpectTurned(source, both, WICBitmapTransformRotate180);
    }
    KvComPtr<IWICBitmap> result;
    // The source and the output pointer are each refused when null, while the other argument is
    // valid, so neither check can hide behind the other.
    EXPECT_EQ(IMAGE_ROTATE::FlipRotate(nullptr, WICBitmapTransformRotate90, result.put()), E_INVALIDARG);
    EXPECT_EQ(IMAGE_ROTATE::FlipRotate(MakeBitmap(2, 2, GUID_WICPixelFormat8bppGray), WICBitmapTransformRotate90,
                                       nullptr),
              E_INVALIDARG);
}

// The tolerance applies after whole turns are removed: -269.9995 is 90.0005 and so counts as one
// quarter, while 90.002 lies 0.002 away and takes the general path. The angle 1e15 leaves 280
// after whole turns, 10 degrees from the nearest quarter.
TEST(Rotate, RightAnglesWithinAThousandthOfADegreeAreExactQuarterTurns) {
    struct Case {
        double angle;
        int quarter;  // -1: the general path
    };
    const Case cases[] = {{90.0005, 1},  {89.9995, 1}, {90.002, -1},   {-90.0, 3},
                          {360.0, 0},    {-0.0004, 0}, {45.0, -1},     {180.0, 2},
                          {270.0009, 3}, {-269.9995, 1},
                          // Far beyond the range where floor((angle + 45) / 90) fits an int.
                          {360.0 * 1099511627776.0, 0}, {1e15, -1}};
    // Indexed by Case::quarter, so the order must stay 0, 90, 180, 270 degrees. The value -1 is
    // never used as an index because the loop tests for it first.
    const WICBitmapTransformOptions turns[] = {WICBitmapTransformRotate0, WICBitmapTransformRotate90,
                                               WICBitmapTransformRotate180, WICBitmapTransformRotate270};
    KvComPtr<IWICBitmap> source = MakeBitmap(7, 5, GUID_WICPixelFormat4bppIndexed, RandomRows(7, 5, 4));
    ASSERT_EQ(source->SetPalette(MakePalette(kColours)), S_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        // A quarter turn has to give the swapped size whether or not resizing is allowed, so both
        // settings must pass the same check.
        for (BYTE allowResize : {0, 1}) {
            const KviRotateOption option{12, allowResize, 0, 1, 0, 0x00FFFFFF};
            KvComPtr<IWICBitmap> result;
            ASSERT_EQ(IMAGE_ROTATE::Rotate(source, c.angle, &option, result.put()), S_OK);
            // The output format tells which path ran: an exact turn keeps 4bppIndexed and its
            // palette, while the general path has to blend colours and cannot stay indexed.
            if (c.quarter >= 0) {
                // The format and palette stay, the pixels move whole.
                ExpectTurned(source, result, turns[c.quarter]);
                EXPECT_EQ(PaletteColors(result), kColours);
            } else {
                EXPECT_EQ(FormatOf(result), GUID_WICPixelFormat24bppBGR);
            }
        }
    }
}

// With resizing the output is the bounding box of the turned image, each side rounded to the
// nearest integer. For 100 x 50 by 30 degrees the width is 100 * 0.866 + 50 * 0.5 = 111.6, giving
// 112, and the height is 100 * 0.5 + 50 * 0.866 = 93.3, giving 93. The sign of the angle does not
// matter.
TEST(Rotate, OutputSizes) {
    struct Case {
        UINT w, h;
        double angle;
        BYTE allowResize;
        UINT rw, rh;
    };
    const Case cases[] = {
        {100, 50, 30.0, 1, 112, 93},   {640, 480, 10.0, 1, 714, 584}, {1000, 1000, 45.0, 1, 1414, 1414},
        {100, 50, 30.0, 0, 100, 50},   {100, 50, 90.0005, 0, 50, 100}, {100, 50, 90.0005, 1, 50, 100},
        {100, 50, -30.0, 1, 112, 93},  {1, 1, 45.0, 1, 1, 1},
    };
    for (const Case& c : cases) {
        KvComPtr<IWICBitmap> source = MakeBitmap(c.w, c.h, GUID_WICPixelFormat8bppGray);
        // Without resizing a general angle keeps the source size, but an angle snapped to a
        // quarter still swaps the sides: 100 x 50 by 90.0005 gives 50 x 100 in both modes.
        const KviRotateOption option{12, c.allowResize, 0, 0, 0, 0};
        KvComPtr<IWICBitmap> result;
        ASSERT_EQ(IMAGE_ROTATE::Rotate(source, c.angle, &option, result.put()), S_OK);
        UINT w = 0, h = 0;
        ASSERT_EQ(result->GetSize(&w, &h), S_OK);
        EXPECT_EQ(w, c.rw) << c.w << " x " << c.h << " by " << c.angle;
        EXPECT_EQ(h, c.rh) << c.w << " x " << c.h << " by " << c.angle;
    }
}

// The result format depends on the palette's content as well as the source format. Colours ask for
// 24bppBGR, an all-gray palette for 8bppGray, and any entry that is not opaque for 32bppBGRA.
// Premultiplied input stays premultiplied.
TEST(Rotate, GeneralAnglesGiveTheNearestByteChannelFormat) {
    struct Case {
        GUID format;
        std::vector<WICColor> palette;
        GUID result;
    };
    std::vector<WICColor> grays;
    for (UINT i = 0; i < 16; ++i) {
        // Multiplying by 0x010101 copies one level into red, green and blue. Steps of 17 spread 16
        // entries over the whole range: entry 1 is 0x11 and entry 15 is 0xFF.
        grays.push_back(0xFF000000u | (i * 17) * 0x010101u);
    }
    const Case cases[] = {
        {GUID_WICPixelFormat4bppIndexed, kColours, GUID_WICPixelFormat24bppBGR},
        {GUID_WICPixelFormat4bppIndexed, grays, GUID_WICPixelFormat8bppGray},
        {GUID_WICPixelFormat4bppIndexed, {0x00000000, 0x80FF0000, 0xFF00FF00}, GUID_WICPixelFormat32bppBGRA},
        {GUID_WICPixelFormatBlackWhite, {}, GUID_WICPixelFormat8bppGray},
        {GUID_WICPixelFormat16bppBGR565, {}, GUID_WICPixelFormat24bppBGR},
        {GUID_WICPixelFormat32bppPBGRA, {}, GUID_WICPixelFormat32bppPBGRA},
    };
    for (const Case& c : cases) {
        // Random 4-bit indices reach 15, beyond the end of the shorter palettes. That does not
        // matter here because only the format of the result is compared, never its pixels.
        KvComPtr<IWICBitmap> source = MakeBitmap(9, 6, c.format, RandomRows(9, 6, BitsOf(c.format)));
        if (!c.palette.empty()) {
            ASSERT_EQ(source->SetPalette(MakePalette(c.palette)), S_OK);
        }
        const KviRotateOption option{12, 1, 0, 1, 0, 0};
        KvComPtr<IWICBitmap> result;
        ASSERT_EQ(IMAGE_ROTATE::Rotate(source, 30.0, &option, result.put()), S_OK);
        EXPECT_EQ(FormatOf(result), c.result);
    }
}

// Omitting the option has to mean nearest-neighbour sampling, the source's own size and zeros
// outside the image. The expected picture comes from calling OpenCV directly with exactly those
// settings, and the bytes must be equal, without tolerance.
TEST(Rotate, NullOptionIsNearestWithTheSourceSizeAndBlackCorners) {
    const int w = 40, h = 30;
    for (const GUID& format : {GUID_WICPixelFormat24bppBGR, GUID_WICPixelFormat32bppBGRA}) {
        const int channels = format == GUID_WICPixelFormat24bppBGR ? 3 : 4;
        std::vector<BYTE> rows = RandomRows(w, h, 8 * channels);
        KvComPtr<IWICBitmap> source = MakeBitmap(w, h, format, rows);
        KvComPtr<IWICBitmap> result;
        ASSERT_EQ(IMAGE_ROTATE::Rotate(source, 30.0, nullptr, result.put()), S_OK);
        // Source and destination have the same size, so their centres coincide and MatrixFor adds
        // no shift: the image turns about its own middle.
        const RotateParams p = ParamsFor(w, h, w, h, 30.0f, cv::INTER_NEAREST);
        cv::Mat expected;
        cv::warpAffine(ToMat(source, channels), expected, MatrixFor(p), cv::Size(w, h), cv::INTER_NEAREST,
                       cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0, 0));
        const std::vector<BYTE> got = ReadPixels(result);
        EXPECT_EQ(got, FromMat(expected));
        // The first bytes of the result are pixel (0, 0). Turned back by 30 degrees about the
        // centre it falls outside the 40 x 30 source, so it must hold the border value in each
        // channel, alpha included.
        for (int c = 0; c < channels; ++c) {
            EXPECT_EQ(got[c], 0) << "channel " << c;  // transparent black for 32bppBGRA
        }
    }
}

// A negative angle, an odd-sized photo-like image and a fill with three different bytes are used
// together, so a wrong turning direction or swapped colour channels would change the result.
TEST(Rotate, FillColourAndInterpolationFromTheOption) {
    const int w = 41, h = 23;
    KvComPtr<IWICBitmap> source = MakeBitmap(w, h, GUID_WICPixelFormat24bppBGR, PhotoBGR(w, h));
    const KviRotateOption option{12, 1, 0, 1, 0, 0x00112233};
    KvComPtr<IWICBitmap> result;
    ASSERT_EQ(IMAGE_ROTATE::Rotate(source, -17.0, &option, result.put()), S_OK);
    UINT rw = 0, rh = 0;
    ASSERT_EQ(result->GetSize(&rw, &rh), S_OK);
    // The expected image takes its size from the result itself. This test therefore does not judge
    // the size, which OutputSizes does; it judges the centres, the angle, the sampling and the
    // fill.
    RotateParams p = ParamsFor(w, h, int(rw), int(rh), -17.0f, cv::INTER_LINEAR);
    cv::Mat expected;
    cv::warpAffine(ToMat(source, 3), expected, MatrixFor(p), cv::Size(int(rw), int(rh)), cv::INTER_LINEAR,
                   cv::BORDER_CONSTANT, cv::Scalar(0x33, 0x22, 0x11, 0));
    const std::vector<BYTE> got = ReadPixels(result);
    EXPECT_EQ(got, FromMat(expected));
    EXPECT_EQ(got[0], 0x33);  // blue, green, red of 0x00RRGGBB
    EXPECT_EQ(got[1], 0x22);
    EXPECT_EQ(got[2], 0x11);
}

// Besides NaN and the infinities, 1e300 and -1e39 are refused. Both are finite doubles but lie
// beyond the largest float, about 3.4e38, so they would become infinite once narrowed to one.
TEST(Rotate, RefusesNonFiniteAnglesAndNullArguments) {
    KvComPtr<IWICBitmap> source = MakeBitmap(4, 4, GUID_WICPixelFormat8bppGray);
    for (double angle : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity(), 1e300, -1e39}) {
        KvComPtr<IWICBitmap> result;
        EXPECT_EQ(IMAGE_ROTATE::Rotate(source, angle, nullptr, result.put()), E_INVALIDARG) << angle;
        // A refused call must leave the output pointer null, so a caller never sees a half-made
        // bitmap next to an error.
        EXPECT_EQ(result.get(), nullptr);
    }
    KvComPtr<IWICBitmap> result;
    EXPECT_EQ(IMAGE_ROTATE::Rotate(nullptr, 10.0, nullptr, result.put()), E_INVALIDARG);
    EXPECT_EQ(IMAGE_ROTATE::Rotate(source, 10.0, nullptr, nullptr), E_INVALIDARG);
}

// Steps through the record's helpers in the order a rotation needs them: set flags and angle,
// normalize, then compute the size or the centres. Each part starts from a fresh RotateParams
// because the helpers change the record they are given.
TEST(RotateParams, NormalizeAndComputeSize) {
    using namespace KVWICOPENCV_UTILITY;
    RotateParams p;
    EXPECT_EQ(p.cbSize, 60u);
    // No angle flags: no turn at all.
    p.angle = 33.0f;
    p.interpolation = 1;
    NormalizeRotateAngle(&p);
    EXPECT_EQ(p.angle, 0.0f);
    EXPECT_EQ(p.scale, 1.0f);
    EXPECT_EQ(p.interpolation, 1);
    // A right angle is snapped to its quarter and moves whole pixels.
    p = RotateParams();
    // FlagRightAngle snaps however far the angle is from a quarter: -100 is 260 after adding a
    // whole turn, and the nearest quarter is 270, although it is 10 degrees away. Interpolation
    // drops from 1 to 0 since no pixel is blended.
    p.flags = RotateParams::FlagRightAngle | RotateParams::FlagComputeSize;
    p.angle = -100.0f;
    p.interpolation = 1;
    p.srcWidth = 30;
    p.srcHeight = 20;
    NormalizeRotateAngle(&p);
    EXPECT_EQ(p.angle, 270.0f);
    EXPECT_EQ(p.interpolation, 0);
    // The quarter turn swaps 30 x 20 into 20 x 30. A second call reports S_FALSE, which is still a
    // success code, so callers testing with FAILED are not stopped by it.
    EXPECT_EQ(ComputeRotatedSize(&p), S_OK);
    EXPECT_EQ(p.dstWidth, 20);
    EXPECT_EQ(p.dstHeight, 30);
    EXPECT_EQ(ComputeRotatedSize(&p), S_FALSE);  // done once
    // A given scale scales the size and keeps the interpolation.
    p = RotateParams();
    p.flags = RotateParams::FlagDetectRightAngle | RotateParams::FlagComputeSize | RotateParams::FlagScaleGiven |
              RotateParams::FlagComputeCenters;
    p.angle = 30.0f;
    p.scale = 0.5f;
    p.interpolation = 1;
    p.srcWidth = 100;
    p.srcHeight = 50;
    NormalizeRotateAngle(&p);
    EXPECT_EQ(p.scale, 0.5f);
    // GetRotateCenters also fills in the size, since ComputeRotatedSize is not called first here.
    // At half scale 111.6 and 93.3 become 55.8 and 46.65, rounded to 56 and 47. A centre is (size
    // - 1) / 2 because pixel positions count from 0: 99 / 2 = 49.5 for the source width and 46 / 2
    // = 23 for the output height.
    EXPECT_EQ(GetRotateCenters(&p), S_OK);
    EXPECT_EQ(p.dstWidth, 56);
    EXPECT_EQ(p.dstHeight, 47);
    EXPECT_EQ(p.srcCenterX, 49.5f);
    EXPECT_EQ(p.dstCenterY, 23.0f);
    // A non-finite angle, an invalid record or a size past INT_MAX is refused.
    p = RotateParams();
    p.flags = RotateParams::FlagDetectRightAngle | RotateParams::FlagComputeSize;
    p.angle = std::numeric_limits<float>::infinity();
    // Normalizing returns no status here, so the bad angle has to be caught by the calls that
    // follow.
    NormalizeRotateAngle(&p);
    EXPECT_EQ(ComputeRotatedSize(&p), E_INVALIDARG);
    EXPECT_EQ(GetRotateCenters(&p), E_INVALIDARG);
    p = RotateParams();
    p.flags = RotateParams::FlagDetectRightAngle | RotateParams::FlagComputeSize | RotateParams::FlagScaleGiven;
    p.angle = 45.0f;
    // The scaled side is about 1.4e33, which still fits a float but not an int, so the range has
    // to be checked before the conversion.
    p.scale = 1e30f;
    p.srcWidth = p.srcHeight = 1000;
    EXPECT_EQ(ComputeRotatedSize(&p), E_INVALIDARG);
}

// Calls the inner step directly with a size that the public entry would not ask for. Width 0 and
// height -4 must each be raised to 1 rather than fail.
TEST(Rotate_Internal, SizesBelowOneBecomeOneAndTheWorkingFormatStays) {
    KvComPtr<IWICBitmap> source = MakeBitmap(16, 9, GUID_WICPixelFormatBlackWhite, RandomRows(16, 9, 1));
    RotateParams p = ParamsFor(16, 9, 0, -4, 12.0f, cv::INTER_LINEAR);
    // ParamsFor derives the centres from the requested size, here -0.5 and -2.5. Both are set to
    // 0, the centre of the 1 x 1 image that is really made.
    p.dstCenterX = p.dstCenterY = 0.0f;
    KvComPtr<IWICBitmap> result;
    ASSERT_EQ(IMAGE_ROTATE::Rotate_Internal(source, result.put(), p), S_OK);
    UINT w = 0, h = 0;
    ASSERT_EQ(result->GetSize(&w, &h), S_OK);
    EXPECT_EQ(w, 1u);
    EXPECT_EQ(h, 1u);
    EXPECT_EQ(FormatOf(result), GUID_WICPixelFormat8bppGray);  // not turned back into BlackWhite
}

TEST(Rotate, RowsOver32767BytesLeaveNoUnwrittenGarbage) {
    // 11000 pixels of 3 bytes: the tiled warp. What it does not cover keeps the new
    // bitmap's zeros.
    const int w = 11000, h = 8;
    const std::vector<BYTE> rows = SmoothRows(w, h, 3);
    KvComPtr<IWICBitmap> source = MakeBitmap(w, h, GUID_WICPixelFormat24bppBGR, rows);
    // The option asks for a white fill, so zeros outside the source cannot be mistaken for it.
    // Resizing is off, which keeps the output at 11000 x 8.
    const KviRotateOption option{12, 0, 0, 1, 0, 0x00FFFFFF};
    KvComPtr<IWICBitmap> result;
    ASSERT_EQ(IMAGE_ROTATE::Rotate(source, 30.0, &option, result.put()), S_OK);
    const RotateParams p = ParamsFor(w, h, w, h, 30.0f, cv::INTER_LINEAR);
    // One step in x moves the source row by sin 30 = 0.5, and the source rows span only 7, so
    // about 14 pixels of each output row lie inside the image. The check needs both covered and
    // uncovered pixels to occur.
    CheckTiledRotation(rows, w, h, 3, p, ReadPixels(result), Uncovered::Kept, 0);
}

TEST(Rotate_Internal, RefusesDestinationsTooLargeToWriteBack) {
    // 46341 x 46341 bytes is just over 2 GiB: a lock of it could not be written back,
    // so the rotation must fail instead of returning a blank image.
    KvComPtr<IWICBitmap> big;
    // Making the bitmap needs the memory for real, so a machine that cannot provide it skips the
    // test instead of failing it.
    if (FAILED(IMAGE_CREATE::CreateImage(46341, 46341, GUID_WICPixelFormat8bppGray, big.put(), 96.0, 96.0))) {
        GTEST_SKIP() << "no room for a 2 GiB bitmap in block storage";
    }
    cv::Mat header;
    KvComPtr<IWICBitmapLock> lock;
    // 46341 squared is 2147488281, which is 4634 above INT_MAX. The refusal has to come from the
    // lock request itself and must leave no lock behind.
    EXPECT_EQ(OpenCVImageWrapper::CreateCVImage(big, &header, lock.put(), WICBitmapLockWrite, 1), E_OUTOFMEMORY);
    EXPECT_EQ(lock.get(), nullptr);
    // Releases the 2 GiB bitmap before the rotation below asks for another of the same size, so
    // the two are not held at once.
    big = nullptr;
    KvComPtr<IWICBitmap> source = MakeBitmap(4, 4, GUID_WICPixelFormat8bppGray);
    RotateParams p = ParamsFor(4, 4, 46341, 46341, 10.0f, cv::INTER_LINEAR);
    KvComPtr<IWICBitmap> result;
    // A 4 x 4 source keeps everything but the destination small, so the failure can only come from
    // the output size.
    EXPECT_EQ(IMAGE_ROTATE::Rotate_Internal(source, result.put(), p), E_OUTOFMEMORY);
    EXPECT_EQ(result.get(), nullptr);
}

}  // namespace
