/*
 * Runs small bitmaps with known pixels through the managed transformation classes and compares
 * sizes, bytes and exceptions. Refusals come from two layers: the constructors' own checks throw
 * argument exceptions that name a parameter, while failures in the engine surface as imaging
 * failures with a message and an HRESULT. Many sources are computed from x and y, so an expected
 * byte can be worked out from its coordinates. Helpers that build, wrap and read bitmaps come from
 * the shared support header.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "core_bitmap_support.h"
#include "managed/Core/KvAlphaMaskBitmap.h"
#include "managed/Core/KvBorderAdjustedBitmap.h"
#include "managed/Core/KvBrightnessContrastAdjustedBitmap.h"
#include "managed/Core/KvCroppedBitmap.h"
#include "managed/Core/KvFlippedBitmap.h"
#include "managed/Core/KvFormatConvertedBitmap.h"
#include "managed/Core/KvGrayscaleThresholdBitmap.h"
#include "managed/Core/KvInvertedColorBitmap.h"
#include "managed/Core/KvResizedBitmap.h"
#include "managed/Core/KvRotatedBitmap.h"
#include "managed/ErrorFormatter.h"

namespace {

using namespace coretest;
using namespace Kestrava::Imaging;
using namespace Kestrava::Imaging::Core;
using System::ArgumentException;
using System::ArgumentNullException;
using System::ArgumentOutOfRangeException;
using System::Windows::Int32Rect;
using System::Windows::Rect;
using System::Windows::Media::Color;
using System::Windows::Media::PixelFormat;
using System::Windows::Media::PixelFormats;

// Comparisons with NaN are false, so a range check that only looks for values too small or too
// large lets it through. The cases below show where it is refused and where it passes.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// One byte per pixel, so value(x, y) is stored as it is. FillRows supplies the start of each row,
// which keeps the stride out of the callers' arithmetic.
std::shared_ptr<KvBitmapSource> Gray8(int width, int height, const std::function<uint8_t(int, int)>& value) {
    KvComPtr<IWICBitmap> bitmap = MakeBitmap(width, height, GUID_WICPixelFormat8bppGray);
    FillRows(bitmap.get(), [&](uint8_t* row, int y) {
        for (int x = 0; x < width; ++x) row[x] = value(x, y);
    });
    return Wrap(bitmap);
}

// All three channels are equal, so byte order plays no part in tests that use this source.
std::shared_ptr<KvBitmapSource> White(int width, int height) {
    return Wrap(MakeBgr24(width, height, [](int, int) { return 0xFFFFFFu; }));
}

TEST(TransformedBitmaps, NullAndDisposedSourcesAreRefusedByEveryClass) {
    const std::shared_ptr<const KvBitmapSource> none;
    const auto disposed = White(4, 4);
    disposed->Dispose();
    // The overloads are wrapped in one function type so that the same two bad sources can be fed
    // to each of them. A new constructor that checks its source needs an entry here; the traced
    // index tells which entry failed.
    const std::function<void(const std::shared_ptr<const KvBitmapSource>&)> constructors[] = {
        [](auto& s) { KvAlphaMaskBitmap b(s); },
        [](auto& s) { KvAlphaMaskBitmap b(s, Color{}, 3); },
        [](auto& s) { KvAlphaMaskBitmap b(s, AlphaMaskMode::ExtractChannel, Color{}, 3); },
        [](auto& s) { KvBorderAdjustedBitmap b(s, 1, 1, 1, 1); },
        [](auto& s) { KvBorderAdjustedBitmap b(s, 1, 1, 1, 1, Color{}); },
        [](auto& s) { KvBrightnessContrastAdjustedBitmap b(s, 0.5, 0.5); },
        [](auto& s) { KvCroppedBitmap b(s, Rect(0, 0, 1, 1)); },
        [](auto& s) { KvCroppedBitmap b(s, Int32Rect(0, 0, 1, 1)); },
        [](auto& s) { KvFlippedBitmap b(s, KviFlipOptions::None); },
        [](auto& s) { KvFlippedBitmap b(s, 90, KviFlipOptions::None); },
        [](auto& s) { KvFormatConvertedBitmap b(s, PixelFormats::Gray8); },
        [](auto& s) { KvFormatConvertedBitmap b(s, PixelFormats::Pbgra32, Color{}); },
        [](auto& s) { KvGrayscaleThresholdBitmap b(s, 1); },
        [](auto& s) { KvInvertedColorBitmap b(s); },
        [](auto& s) { KvResizedBitmap b(s, 2, 2, KviResizeOptions::None); },
        [](auto& s) { KvRotatedBitmap b(s, 10.0, KviRotationOptions::None); },
    };
    for (size_t i = 0; i < std::size(constructors); ++i) {
        SCOPED_TRACE(i);
        // A missing source and a disposed one differ in exception type and message, but both must
        // name the parameter source.
        ExpectArgument<ArgumentNullException>([&] { constructors[i](none); }, "source", kNull);
        ExpectArgument<ArgumentException>([&] { constructors[i](disposed); }, "source", kDisposed);
    }
    // The device-independent resize checks only for null: the engine refuses the rest.
    ExpectArgument<ArgumentNullException>([&] { KvResizedBitmap b(none, 2.0, 2.0, KviResizeOptions::None); },
                                          "source", kNull);
    // The disposed source gets past the constructor here, so the refusal is an imaging failure
    // with E_INVALIDARG and not an argument exception.
    ExpectImagingFailure([&] { KvResizedBitmap b(disposed, 2.0, 2.0, KviResizeOptions::None); },
                         "Kvi_Resize failed." + kInvalidArg, E_INVALIDARG);
}

TEST(TransformedBitmaps, OwnChecksRefuseBeforeTheEngine) {
    // The crop cases below depend on this size: each valid rectangle has to end at or before
    // column 300 and row 200.
    const auto source = White(300, 200);
    const auto gray = Gray8(4, 4, [](int, int) { return uint8_t(0); });
    const std::string brightness = "Brightness adjustment value must be in the range [-3, 3].";
    const std::string contrast = "Contrast adjustment value must be in the range [-3, 3].";
    const std::string threshold = "The threshold must be between 0 and the maximum gray value.";
    const std::string angle = "Rotation angle must be a multiple of 90 degrees.";
    // One refused call, with the parameter name and the message its exception must carry.
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* param;
        std::string message;
    };
    // Several cases miss a limit narrowly: 250 + 51 is column 301 and 1 + 200 is row 201. The sum
    // 1 + INT_MAX does not fit an int, so the check must not rely on it. With brightness -3.5 and
    // contrast 9 both values are bad, and brightness is reported first. In the resize cases the
    // literals choose the overload: 10 means pixels, 10.0 means units. INT_MIN is refused as a
    // distance because int has no positive counterpart for it.
    const Case cases[] = {
        {"brightness 3.0001", [&] { KvBrightnessContrastAdjustedBitmap b(source, 3.0001, 0); }, "brightnessAdj",
         brightness},
        {"brightness -3.5", [&] { KvBrightnessContrastAdjustedBitmap b(source, -3.5, 9); }, "brightnessAdj",
         brightness},
        {"contrast -3.0001", [&] { KvBrightnessContrastAdjustedBitmap b(source, 3, -3.0001); }, "contrastAdj",
         contrast},
        {"crop NaN x", [&] { KvCroppedBitmap b(source, Rect(kNaN, 0, 10, 10)); }, "sourceRect", kOutOfRange},
        {"crop NaN width", [&] { KvCroppedBitmap b(source, Rect(0, 0, kNaN, 10)); }, "sourceRect", kOutOfRange},
        {"crop infinite height", [&] { KvCroppedBitmap b(source, Rect(0, 0, 10, kInf)); }, "sourceRect",
         kOutOfRange},
        {"crop beyond width", [&] { KvCroppedBitmap b(source, Rect(0.5, 0, 300, 10)); }, "sourceRect", kOutOfRange},
        {"crop negative y", [&] { KvCroppedBitmap b(source, Rect(0, -1, 1, 1)); }, "sourceRect", kOutOfRange},
        {"pixel crop past edge", [&] { KvCroppedBitmap b(source, Int32Rect(250, 0, 51, 10)); }, "sourceRect",
         kOutOfRange},
        {"pixel crop past bottom", [&] { KvCroppedBitmap b(source, Int32Rect(0, 1, 10, 200)); }, "sourceRect",
         kOutOfRange},
        {"pixel crop sum beyond int", [&] { KvCroppedBitmap b(source, Int32Rect(1, 0, INT_MAX, 10)); }, "sourceRect",
         kOutOfRange},
        {"resize 500001", [&] { KvResizedBitmap b(source, 500001, 10, KviResizeOptions::None); }, "newPixelWidth",
         kOutOfRange},
        {"resize height 0", [&] { KvResizedBitmap b(source, 10, 0, KviResizeOptions::None); }, "newPixelHeight",
         kOutOfRange},
        {"resize units 0", [&] { KvResizedBitmap b(source, 0.4, 10.0, KviResizeOptions::None); }, "newWidth",
         kOutOfRange},
        {"resize units NaN", [&] { KvResizedBitmap b(source, 10.0, kNaN, KviResizeOptions::None); }, "newHeight",
         kOutOfRange},
        {"resize units beyond int", [&] { KvResizedBitmap b(source, 1e10, 10.0, KviResizeOptions::None); },
         "newWidth", kOutOfRange},
        {"resize units 500001", [&] { KvResizedBitmap b(source, 500001.0, 10.0, KviResizeOptions::None); },
         "newWidth", kOutOfRange},
        {"threshold 256 on Gray8", [&] { KvGrayscaleThresholdBitmap b(gray, 256); }, "threshold", threshold},
        {"threshold -1", [&] { KvGrayscaleThresholdBitmap b(gray, -1); }, "threshold", threshold},
        {"flip 45", [&] { KvFlippedBitmap b(source, 45, KviFlipOptions::None); }, "rotationAngle", angle},
        {"flip -90", [&] { KvFlippedBitmap b(source, -90, KviFlipOptions::None); }, "rotationAngle", angle},
        {"mask distance INT_MIN", [&] { KvAlphaMaskBitmap b(source, Color{}, INT_MIN); }, "distance", kOutOfRange},
        {"chroma key to Bgr24", [&] { KvFormatConvertedBitmap b(gray, PixelFormats::Bgr24, Color{}); }, "newFormat",
         "Unsupported pixel format."},
        {"format outside the table", [&] { KvFormatConvertedBitmap b(gray, PixelFormat()); }, "pixelFormat",
         "Unsupported pixel format."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectArgument<ArgumentException>(c.call, c.param, c.message);
    }
    // The loop accepts any ArgumentException, so the more specific type of the threshold refusal
    // is pinned down here.
    EXPECT_THROW(KvGrayscaleThresholdBitmap(gray, 256), ArgumentOutOfRangeException);
}

TEST(TransformedBitmaps, LimitsAndValuesThatPass) {
    const auto source = White(4, 2);
    // NaN brightness and contrast are not refused.
    EXPECT_NO_THROW(KvBrightnessContrastAdjustedBitmap(source, kNaN, kNaN));
    // Both ends of the range belong to it.
    EXPECT_NO_THROW(KvBrightnessContrastAdjustedBitmap(source, -3, 3));

    // The largest width accepted; 500001 is refused in the test above. A height of one row keeps
    // the result small.
    const KvResizedBitmap widest(source, 500000, 1, KviResizeOptions::None);
    EXPECT_EQ(widest.PixelWidth(), 500000);

    const auto gray = Gray8(4, 1, [](int x, int) { return uint8_t(x * 80); });
    // The top gray value of 8 bits, 2 to the 8 minus 1, is still a valid threshold, while 256 is
    // not.
    const KvGrayscaleThresholdBitmap top(gray, 255);
    EXPECT_EQ(top.PixelWidth(), 4);
    // 2 to the 32 is not 1 here: a 32-bit source takes any threshold.
    const auto bgr32 = std::make_shared<KvFormatConvertedBitmap>(source, PixelFormats::Bgr32);
    ASSERT_EQ(bgr32->Format(), PixelFormats::Bgr32);
    EXPECT_NO_THROW(KvGrayscaleThresholdBitmap(bgr32, 1000));

    // -360 is 0 degrees.
    const KvFlippedBitmap unturned(White(30, 20), -360, KviFlipOptions::None);
    // A quarter turn would have swapped the sides and given 20.
    EXPECT_EQ(unturned.PixelWidth(), 30);
}

TEST(TransformedBitmaps, ResizeInUnitsFollowsTheResolution) {
    // A unit is 1/96 inch, so at 192 dpi it covers two pixels, and 40 by 25 units become 80 by 50
    // pixels.
    const auto source = Wrap(MakeBitmap(10, 10, GUID_WICPixelFormat24bppBGR, 192, 192));
    const KvResizedBitmap resized(source, 40.0, 25.0, KviResizeOptions::AllowInterpolation);
    EXPECT_EQ(resized.PixelWidth(), 80);
    EXPECT_EQ(resized.PixelHeight(), 50);
    // Integer arguments select the pixel overload, where the same numbers are taken directly and
    // the resolution has no effect.
    const KvResizedBitmap pixels(source, 40, 25, KviResizeOptions::None);
    EXPECT_EQ(pixels.PixelWidth(), 40);
    EXPECT_EQ(pixels.PixelHeight(), 25);
}

TEST(TransformedBitmaps, CropsInPixelsAndUnits) {
    // Each pixel stores its own x in blue and its y in green, so a cropped pixel tells where it
    // came from.
    const auto source = Wrap(MakeBgr24(20, 10, [](int x, int y) { return uint32_t(y) << 8 | uint32_t(x); }));
    const KvCroppedBitmap pixels(source, Int32Rect(3, 2, 5, 4));
    ASSERT_EQ(pixels.PixelWidth(), 5);
    ASSERT_EQ(pixels.PixelHeight(), 4);
    const auto bytes = Pixels(pixels);
    EXPECT_EQ(bytes[0], 3);  // blue x
    EXPECT_EQ(bytes[1], 2);  // green y
    // A row of 5 pixels is packed into 15 bytes, so this is column 4 of row 3, the last pixel. It
    // comes from source column 3 + 4 = 7 and row 2 + 3 = 5.
    EXPECT_EQ(bytes[15 * 3 + 3 * 4], 7);
    EXPECT_EQ(bytes[15 * 3 + 3 * 4 + 1], 5);

    // At 192 dpi a unit is two pixels: (1, 1.5, 2, 2) is pixels 2..6 by 3..7.
    KvComPtr<IWICBitmap> fine = MakeBgr24(20, 10, [](int x, int y) { return uint32_t(y) << 8 | uint32_t(x); });
    // Set before the bitmap is wrapped and cropped, because the crop below is converted from units
    // with this resolution.
    ASSERT_EQ(fine->SetResolution(192, 192), S_OK);
    const KvCroppedBitmap units(Wrap(fine), Rect(1, 1.5, 2, 2));
    EXPECT_EQ(units.PixelWidth(), 4);
    EXPECT_EQ(units.PixelHeight(), 4);
    EXPECT_EQ(Pixels(units)[0], 2);
    EXPECT_EQ(Pixels(units)[1], 3);
}

TEST(TransformedBitmaps, FlipsTurnByRightAngles) {
    // A single blue pixel in the top left corner marks the orientation; everything else is black.
    const auto source = Wrap(MakeBgr24(300, 200, [](int x, int y) { return x == 0 && y == 0 ? 0x0000FFu : 0u; }));
    // 450 degrees is a full turn plus 90, so width and height change places.
    const KvFlippedBitmap turned(source, 450, KviFlipOptions::None);
    EXPECT_EQ(turned.PixelWidth(), 200);
    EXPECT_EQ(turned.PixelHeight(), 300);
    // Flipping both ways moves the corner pixel to the far corner.
    const KvFlippedBitmap flipped(source, KviFlipOptions::FlipHorizontal | KviFlipOptions::FlipVertical);
    const auto bytes = Pixels(flipped);
    EXPECT_EQ(bytes[0], 0);
    // Three bytes from the end is the blue byte of the last pixel, where the marked corner has to
    // arrive.
    EXPECT_EQ(bytes[bytes.size() - 3], 0xFF);
}

TEST(TransformedBitmaps, RotationWithoutResizeKeepsTheSizeWithBlackCorners) {
    const KvRotatedBitmap rotated(White(300, 200), 30.0, KviRotationOptions::None);
    EXPECT_EQ(rotated.PixelWidth(), 300);
    EXPECT_EQ(rotated.PixelHeight(), 200);
    ASSERT_EQ(rotated.Format(), PixelFormats::Bgr24);
    const auto bytes = Pixels(rotated);
    // The OR of the three channels is 0 only if each of them is 0.
    EXPECT_EQ(bytes[0] | bytes[1] | bytes[2], 0);               // a corner
    // Pixel (150, 100) in rows of 300 pixels with 3 bytes each: (30000 + 150) * 3 is byte 90450.
    EXPECT_EQ(bytes[(100 * 300 + 150) * 3], 0xFF);              // the centre
    const KvRotatedBitmap grown(White(300, 200), 30.0, KviRotationOptions::AllowResize);
    // The box around the turned picture is about 300 * cos 30 + 200 * sin 30, or 360 pixels wide.
    // Only growth is required, so the engine's rounding does not matter here.
    EXPECT_GT(grown.PixelWidth(), 300);
    // The class itself does not refuse a NaN angle; the refusal comes back from the engine.
    ExpectImagingFailure([&] { KvRotatedBitmap r(White(3, 2), kNaN, KviRotationOptions::None); },
                         "Kvi_Rotate failed." + kInvalidArg, E_INVALIDARG);
}

TEST(TransformedBitmaps, BorderColourReachesTheEngineAsBgr) {
    // The widths are given as left, top, right and bottom: 2 + 4 + 3 is 9 columns and 1 + 3 + 1 is
    // 5 rows. The colour has three different channels, so swapped red and blue would show in the
    // first pixel.
    const KvBorderAdjustedBitmap bordered(White(4, 3), 2, 1, 3, 1, Color::FromRgb(0x11, 0x22, 0x33));
    ASSERT_EQ(bordered.PixelWidth(), 9);
    ASSERT_EQ(bordered.PixelHeight(), 5);
    const auto bytes = Pixels(bordered);
    EXPECT_EQ(bytes[0], 0x33);
    EXPECT_EQ(bytes[1], 0x22);
    EXPECT_EQ(bytes[2], 0x11);
    // A row of 9 pixels takes 27 bytes, so the offset skips the top border row and the two left
    // border pixels.
    EXPECT_EQ(bytes[27 + 2 * 3], 0xFF);  // the image itself at (2, 1)
    // The overload without a colour draws the border in black.
    const KvBorderAdjustedBitmap black(White(4, 3), 1, 1, 1, 1);
    EXPECT_EQ(Pixels(black)[0], 0);
}

TEST(TransformedBitmaps, LinearDistanceMaskFindsTheKeyColour) {
    // Key colour red 0x11, green 0x22, blue 0x33 on the diagonal.
    const auto source = Wrap(MakeBgr24(8, 8, [](int x, int y) { return x == y ? 0x112233u : 0x80A0C0u; }));
    // A distance of 0 accepts only the key colour itself, so exactly the diagonal becomes 255.
    const KvAlphaMaskBitmap exact(source, Color::FromRgb(0x11, 0x22, 0x33), 0);
    const auto mask = Pixels(exact);
    const int stride = PackedStride(exact);
    // The step between mask pixels is taken from the mask's own format instead of being assumed.
    // The assertion below rules out formats under 8 bits, for which the step would be 0 and each x
    // would read the same byte.
    const int bytesPerPixel = exact.Format().BitsPerPixel() / 8;
    ASSERT_GE(bytesPerPixel, 1);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(mask[y * stride + x * bytesPerPixel], x == y ? 255 : 0) << x << "," << y;
        }
    }
    // A negative distance inverts the mask of its absolute value.
    const auto soft = Wrap(MakeBgr24(16, 1, [](int x, int) { return 0x112233u + uint32_t(x); }));
    // The 16 pixels move away from the key colour one blue step at a time, from 0x33 to 0x42. At
    // distance 5 the first is a full match and the last, 15 steps off, is no match at all.
    const auto five = Pixels(KvAlphaMaskBitmap(soft, Color::FromRgb(0x11, 0x22, 0x33), 5));
    const auto minusFive = Pixels(KvAlphaMaskBitmap(soft, Color::FromRgb(0x11, 0x22, 0x33), -5));
    // Fatal on a mismatch, because the loop uses the size of one mask to index the other.
    ASSERT_EQ(five.size(), minusFive.size());
    for (size_t i = 0; i < five.size(); ++i) {
        EXPECT_EQ(minusFive[i], 255 - five[i]) << i;
    }
    EXPECT_EQ(five[0], 255);
    // The step comes from the mask of the 8 by 8 source, so this relies on both masks having the
    // same format.
    EXPECT_EQ(five[15 * bytesPerPixel], 0);
    // The channel mask of an image without alpha is fully opaque.
    const auto opaque = Pixels(KvAlphaMaskBitmap(soft));
    EXPECT_EQ(opaque[0], 255);
}

TEST(TransformedBitmaps, EngineFailuresCarryTheTableMessage) {
    const auto source = White(4, 3);
    // Taking 2 columns off each side of a picture 4 wide leaves a width of 0, which the engine
    // refuses and not the constructor.
    ExpectImagingFailure([&] { KvBorderAdjustedBitmap b(source, -2, 0, -2, 0); },
                         "KvBorderAdjustedBitmap failed." + kInvalidArg, E_INVALIDARG);
    // A source whose pixels cannot be read: the mask's message names the source.
    const auto broken = Wrap(KvComPtr<IWICBitmapSource>(new BrokenSource(S_OK, WINCODEC_ERR_BADIMAGE)));
    // The source still gives its size and format, and these go into the message; only reading the
    // pixels fails.
    ExpectImagingFailure([&] { KvAlphaMaskBitmap mask(broken, Color{}, 1); },
                         "Kvi_CreateAlphaMask failed(BitmapSource: width 4, height 3, format Bgr24)" + kBadImage,
                         WINCODEC_ERR_BADIMAGE);
    // Unlike the mask, this class reports the operation alone, without describing the source.
    ExpectImagingFailure([&] { KvInvertedColorBitmap inverted(broken); },
                         "Kvi_InvertPixelValues failed." + kBadImage, WINCODEC_ERR_BADIMAGE);
    ExpectImagingFailure([&] { KvFormatConvertedBitmap gray(broken, PixelFormats::Gray8); },
                         "Changing pixel format failed." + kBadImage, WINCODEC_ERR_BADIMAGE);
    // Both gray depths have to report an unreadable source in the same way.
    ExpectImagingFailure([&] { KvFormatConvertedBitmap gray(broken, PixelFormats::Gray16); },
                         "Changing pixel format failed." + kBadImage, WINCODEC_ERR_BADIMAGE);
}

TEST(TransformedBitmaps, InvertAndThresholdChangePixels) {
    // The four pixels are 0, 80, 160 and 240.
    const auto gray = Gray8(4, 1, [](int x, int) { return uint8_t(x * 80); });
    // Each value becomes 255 minus itself, so 240 turns into 15.
    EXPECT_EQ(Pixels(KvInvertedColorBitmap(gray)), (std::vector<uint8_t>{255, 175, 95, 15}));
    // Below the threshold black, from it on white, whatever the result's depth.
    const std::vector<uint8_t> asGray = Pixels(KvFormatConvertedBitmap(
        std::make_shared<KvGrayscaleThresholdBitmap>(gray, 100), PixelFormats::Gray8));
    // The result was converted to Gray8 so that it can be compared bytewise. Of the source values,
    // 0 and 80 lie below 100 and turn black, while 160 and 240 turn white.
    EXPECT_EQ(asGray, (std::vector<uint8_t>{0, 0, 255, 255}));
}

}  // namespace
