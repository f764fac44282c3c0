/*
 * Checks with GoogleTest that each Kvi wrapper of a bitmap transformation behaves like the Kv core
 * class it wraps. MakeTwin binds one set of arguments into a pair of factories, one per class, and
 * a test hands the pair a source and compares what comes out: type, properties and pixels in the
 * first test, raised errors in the second. The wrapper's source is a KviBitmapSource built on the
 * same core that the core twin receives, so both sides start from the same pixels. Both tests run
 * over tables, and a further constructor is covered by adding a row.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <limits>
#include <string>
#include <typeinfo>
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
#include "managed/KviAlphaMaskBitmap.h"
#include "managed/KviBorderAdjustedBitmap.h"
#include "managed/KviBrightnessContrastAdjustedBitmap.h"
#include "managed/KviCroppedBitmap.h"
#include "managed/KviFlippedBitmap.h"
#include "managed/KviFormatConvertedBitmap.h"
#include "managed/KviGrayscaleThresholdBitmap.h"
#include "managed/KviInvertedColorBitmap.h"
#include "managed/KviResizedBitmap.h"
#include "managed/KviRotatedBitmap.h"

namespace {

using namespace coretest;
using namespace Kestrava::Imaging;
using namespace Kestrava::Imaging::Core;
using System::ArgumentNullException;
using System::Windows::Int32Rect;
using System::Windows::Rect;
using System::Windows::Media::Color;
using System::Windows::Media::PixelFormats;

using WrapperSource = std::shared_ptr<const KviBitmapSource>;
using CoreSource = std::shared_ptr<const KvBitmapSource>;

// One constructor of a wrapper and the same constructor of its core twin.
struct Twin {
    std::string name;
    // Both factories take the source at call time, so one Twin can be run on a good, a broken or a
    // null source. A comparison is only meaningful when the wrapper's source holds the core given
    // to the other factory.
    std::function<std::shared_ptr<KviBitmapSource>(const WrapperSource&)> wrapper;
    std::function<std::shared_ptr<KvBitmapSource>(const CoreSource&)> core;
};

// The lambdas capture the arguments by value because they run after this call has returned. Both
// classes get the same values with the same deduced types, so the literals in a table row choose
// the overload: 3.0, 2.0 stay doubles and 5, 7 stay ints.
template <class W, class C, class... Args>
Twin MakeTwin(std::string name, Args... args) {
    return {std::move(name), [=](const WrapperSource& s) { return std::make_shared<W>(s, args...); },
            [=](const CoreSource& s) { return std::make_shared<C>(s, args...); }};
}

// Bytes 0..: blue x, green y, red 7 at (x, y).
uint32_t Coordinates(int x, int y) { return 0x070000u | uint32_t(y) << 8 | uint32_t(x); }

TEST(KviTransformedBitmaps, EveryConstructorGivesItsCoreTwinsPixels) {
    // Coordinates gives every pixel its own colour, so a shifted, mirrored or turned result cannot
    // match by accident. Pixel (2, 1) is 0x070102: blue 2, green 1, red 7.
    const auto core = Wrap(MakeBgr24(6, 4, Coordinates));
    const auto source = std::make_shared<KviBitmapSource>(core);
    // This is exactly the colour of pixel (2, 1), so the rows that use the key have one pixel that
    // matches it.
    const Color key = Color::FromRgb(7, 1, 2);
    // Both crop rectangles fit the 6 by 4 source; Int32Rect(2, 0, 4, 3) ends exactly on its right
    // edge, since 2 + 4 = 6.
    const Twin twins[] = {
        MakeTwin<KviAlphaMaskBitmap, KvAlphaMaskBitmap>("AlphaMask()"),
        MakeTwin<KviAlphaMaskBitmap, KvAlphaMaskBitmap>("AlphaMask(key, 3)", key, 3),
        MakeTwin<KviAlphaMaskBitmap, KvAlphaMaskBitmap>("AlphaMask(mode, key, -3)", AlphaMaskMode::LinearDistance, key,
                                                        -3),
        MakeTwin<KviBorderAdjustedBitmap, KvBorderAdjustedBitmap>("Border(colour)", 1, 2, 3, 0, key),
        MakeTwin<KviBorderAdjustedBitmap, KvBorderAdjustedBitmap>("Border()", 2, 0, -1, 1),
        MakeTwin<KviBrightnessContrastAdjustedBitmap, KvBrightnessContrastAdjustedBitmap>("BrightnessContrast", 0.25,
                                                                                          -0.5),
        MakeTwin<KviCroppedBitmap, KvCroppedBitmap>("Cropped(Rect)", Rect(1, 1, 3, 2)),
        MakeTwin<KviCroppedBitmap, KvCroppedBitmap>("Cropped(Int32Rect)", Int32Rect(2, 0, 4, 3)),
        MakeTwin<KviFlippedBitmap, KvFlippedBitmap>("Flipped(options)", KviFlipOptions::FlipHorizontal),
        MakeTwin<KviFlippedBitmap, KvFlippedBitmap>("Flipped(angle, options)", 90, KviFlipOptions::FlipVertical),
        MakeTwin<KviFormatConvertedBitmap, KvFormatConvertedBitmap>("FormatConverted", PixelFormats::Gray8),
        MakeTwin<KviFormatConvertedBitmap, KvFormatConvertedBitmap>("FormatConverted(key)", PixelFormats::Pbgra32,
                                                                    key),
        MakeTwin<KviGrayscaleThresholdBitmap, KvGrayscaleThresholdBitmap>("Threshold", 3),
        MakeTwin<KviInvertedColorBitmap, KvInvertedColorBitmap>("Inverted"),
        MakeTwin<KviResizedBitmap, KvResizedBitmap>("Resized(units)", 3.0, 2.0, KviResizeOptions::None),
        MakeTwin<KviResizedBitmap, KvResizedBitmap>("Resized(pixels)", 5, 7, KviResizeOptions::AllowInterpolation),
        MakeTwin<KviRotatedBitmap, KvRotatedBitmap>("Rotated", 30.0, KviRotationOptions::AllowResize),
    };
    for (const Twin& twin : twins) {
        SCOPED_TRACE(twin.name);
        const auto wrapper = twin.wrapper(source);
        const auto expected = twin.core(core);
        const auto held = wrapper->CoreBitmap();
        ASSERT_NE(held, nullptr);
        // The wrapper has to hold a new core made from the source's core, not that core itself.
        EXPECT_NE(held, core);
        // For a polymorphic class, typeid on a base reference reports the dynamic type, so a
        // wrapper that built some other core class would be caught here even if the pixels agreed.
        const KvBitmapSource& heldCore = *held;
        const KvBitmapSource& expectedCore = *expected;
        EXPECT_EQ(typeid(heldCore), typeid(expectedCore));
        EXPECT_EQ(wrapper->Format(), expected->Format());
        EXPECT_EQ(wrapper->PixelWidth(), expected->PixelWidth());
        EXPECT_EQ(wrapper->PixelHeight(), expected->PixelHeight());
        EXPECT_EQ(wrapper->DpiX(), expected->DpiX());
        EXPECT_EQ(Pixels(*held), Pixels(*expected));
        // The source wrapper keeps its own core.
        EXPECT_EQ(source->CoreBitmap(), core);
    }
}

TEST(KviTransformedBitmaps, NullSourceIsRefusedAndCoreErrorsPassUnchanged) {
    const auto core = Wrap(MakeBgr24(6, 4, Coordinates));
    const auto source = std::make_shared<KviBitmapSource>(core);
    // Reports a size but no pixels: the engine fails the classes without checks of their own.
    const auto brokenCore = Wrap(new BrokenSource(S_OK, WINCODEC_ERR_BADIMAGE));
    const auto broken = std::make_shared<KviBitmapSource>(brokenCore);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        Twin twin;
        // True where the arguments are acceptable, so that the failure has to come from reading
        // the broken source. False where an argument alone makes the constructor fail on a good
        // source.
        bool onBroken;
    };
    // Examples of the bad arguments: Int32Rect(4, 0, 3, 1) ends at column 7 of a source 6 wide, 45
    // is not a quarter turn, and the resize asks for width 0.
    const Case cases[] = {
        {MakeTwin<KviAlphaMaskBitmap, KvAlphaMaskBitmap>("AlphaMask", Color{}, INT_MIN), false},
        {MakeTwin<KviBorderAdjustedBitmap, KvBorderAdjustedBitmap>("Border", 1, 1, 1, 1), true},
        {MakeTwin<KviBrightnessContrastAdjustedBitmap, KvBrightnessContrastAdjustedBitmap>("BrightnessContrast", 0.0,
                                                                                           3.5),
         false},
        {MakeTwin<KviCroppedBitmap, KvCroppedBitmap>("Cropped", Int32Rect(4, 0, 3, 1)), false},
        {MakeTwin<KviFlippedBitmap, KvFlippedBitmap>("Flipped", 45, KviFlipOptions::None), false},
        {MakeTwin<KviFormatConvertedBitmap, KvFormatConvertedBitmap>("FormatConverted", PixelFormats::Gray8, Color{}),
         false},
        {MakeTwin<KviGrayscaleThresholdBitmap, KvGrayscaleThresholdBitmap>("Threshold", -1), false},
        {MakeTwin<KviInvertedColorBitmap, KvInvertedColorBitmap>("Inverted"), true},
        {MakeTwin<KviResizedBitmap, KvResizedBitmap>("Resized", 0, 2, KviResizeOptions::None), false},
        {MakeTwin<KviRotatedBitmap, KvRotatedBitmap>("Rotated", nan, KviRotationOptions::None), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.twin.name);
        // The row's arguments are still the bad ones here, so this also shows that the null source
        // is reported ahead of them.
        ExpectArgument<ArgumentNullException>([&] { c.twin.wrapper(nullptr); }, "source", kNull);
        const Raised fromCore = Capture([&] { c.twin.core(c.onBroken ? brokenCore : core); });
        // Without this check two constructors that both succeed would compare as equal, and the
        // row would prove nothing.
        EXPECT_NE(fromCore.type, "no exception");
        EXPECT_EQ(Capture([&] { c.twin.wrapper(c.onBroken ? broken : source); }), fromCore);
    }
    // The device-independent resize's own null check is the same.
    ExpectArgument<ArgumentNullException>(
        [&] { KviResizedBitmap b(nullptr, 2.0, 2.0, KviResizeOptions::None); }, "source", kNull);
    // A source whose core was disposed elsewhere (by a frame holding it) reaches the core's check.
    const auto orphan = std::make_shared<KviBitmapSource>(Wrap(MakeBgr24(2, 2, Coordinates)));
    // Only the core is disposed, so the wrapper still holds a non-null pointer to it and passes a
    // null check. The error is therefore an ArgumentException about the source.
    orphan->CoreBitmap()->Dispose();
    ExpectArgument<System::ArgumentException>([&] { KviInvertedColorBitmap b(orphan); }, "source", kDisposed);
}

}  // namespace
