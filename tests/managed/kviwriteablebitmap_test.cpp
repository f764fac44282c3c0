/*
 * Tests KviWriteableBitmap against the KvWriteableBitmap core it forwards to, covering
 * construction, locking, pixel writes, palettes, cloning and disposal. Expected results come
 * either from running the same calls on a core twin or from byte values worked out by hand.
 * WrapperPixels reads the state through the wrapper, while Native and NativePalette go beneath it
 * to the WIC bitmap, so a test can tell a change that reached the native object from one seen only
 * in the wrapper. Order matters in several tests: twins and snapshots are taken before the change
 * they are compared with, and native references before Dispose.
 */
#include "managed/KviWriteableBitmap.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "core_bitmap_support.h"
#include "platform/dotnet/MemoryStream.h"
#include "platform/dotnet/Uri.h"

namespace {

using namespace coretest;
using namespace Kestrava::Imaging;
using Kestrava::Imaging::Core::KvWriteableBitmap;
using System::ArgumentException;
using System::ArgumentNullException;
using System::ObjectDisposedException;
using System::Windows::Int32Rect;
using System::Windows::Media::Color;
using System::Windows::Media::PixelFormat;
using System::Windows::Media::PixelFormats;
using System::Windows::Media::Imaging::BitmapPalette;
using System::Windows::Media::Imaging::BitmapPalettes;

// Expected from a disposed KviWriteableBitmap too, since the text names KviBitmapSource whichever
// member raises it.
const std::string kWrapperDisposed = "The KviBitmapSource instance has been disposed.";

// The tests rely on the new bitmap being all zero bytes. An indexed format needs a palette passed
// in, as the Indexed1 test does.
std::shared_ptr<KviWriteableBitmap> Blank(int width, int height, const PixelFormat& format = PixelFormats::Bgr24,
                                          std::shared_ptr<const BitmapPalette> palette = nullptr) {
    return std::make_shared<KviWriteableBitmap>(width, height, 96.0, 96.0, format, palette);
}

// Copies the whole bitmap with rows packed as tightly as whole bytes allow, so indexes into the
// result do not depend on the native stride. The sum rounds bits up to bytes: Bgr24 at width 3
// gives (72 + 7) / 8 = 9, and Indexed1 at width 8 gives (8 + 7) / 8 = 1.
std::vector<uint8_t> WrapperPixels(KviBitmapSource& source) {
    const int stride = (source.Format().BitsPerPixel() * source.PixelWidth() + 7) / 8;
    std::vector<uint8_t> pixels(size_t(stride) * source.PixelHeight());
    source.CopyPixels(pixels, stride, 0);
    return pixels;
}

// GetUnknown hands over a reference that the caller must release. QueryInterface adds one of its
// own, which the returned pointer keeps, so the bitmap stays valid even after the wrapper is
// disposed. The source must not be disposed yet, because the pointer is used without a null check.
KvComPtr<IWICBitmap> Native(const KviBitmapSource& source) {
    IUnknown* unknown = source.GetUnknown();
    KvComPtr<IWICBitmap> bitmap;
    EXPECT_EQ(unknown->QueryInterface(KV_IID_OF(IWICBitmap), bitmap.put_void()), S_OK);
    unknown->Release();
    return bitmap;
}

// The engine's palette record of the native bitmap.
KviPaletteInfo NativePalette(const KviBitmapSource& source) {
    KviPaletteInfo record;
    const KvComPtr<IWICBitmap> bitmap = Native(source);
    EXPECT_EQ(Kvi_GetImagePalette(bitmap.get(), &record), S_OK);
    return record;
}

TEST(KviWriteableBitmap, ConstructorsAreTheCoresWithItsChecks) {
    const uint8_t junk[48] = {1, 2, 3};
    // Typed nulls let the calls below pick the palette and stream overloads, which a bare nullptr
    // might leave ambiguous.
    const std::shared_ptr<const BitmapPalette> none;
    const std::shared_ptr<System::IO::Stream> noStream;
    // Each row makes the same failing call on both classes. Some rows use braces because
    // parentheses would turn the line into a function declaration: b(std::span<const
    // uint8_t>(junk)) declares a function with a parameter named junk and constructs nothing.
    const struct {
        const char* name;
        std::function<void()> wrapper;
        std::function<void()> core;
    } cases[] = {
        {"blank width", [&] { KviWriteableBitmap b(0, 1, 96, 96, PixelFormats::Bgr24, none); },
         [&] { KvWriteableBitmap b(0, 1, 96, 96, PixelFormats::Bgr24, none); }},
        {"blank dpi", [&] { KviWriteableBitmap b(1, 1, 96, 0, PixelFormats::Bgr24, none); },
         [&] { KvWriteableBitmap b(1, 1, 96, 0, PixelFormats::Bgr24, none); }},
        {"platform null",
         [&] { KviWriteableBitmap b{std::shared_ptr<System::Windows::Media::Imaging::BitmapSource>()}; },
         [&] { KvWriteableBitmap b{std::shared_ptr<System::Windows::Media::Imaging::BitmapSource>()}; }},
        {"pointer null", [&] { KviWriteableBitmap b(static_cast<const void*>(nullptr), 4, 0); },
         [&] { KvWriteableBitmap b(static_cast<const void*>(nullptr), 4, 0); }},
        {"pointer junk", [&] { KviWriteableBitmap b(static_cast<const void*>(junk), 48); },
         [&] { KvWriteableBitmap b(static_cast<const void*>(junk), 48); }},
        {"array frame", [&] { KviWriteableBitmap b(std::span<const uint8_t>(junk), -1); },
         [&] { KvWriteableBitmap b(std::span<const uint8_t>(junk), -1); }},
        {"array junk", [&] { KviWriteableBitmap b{std::span<const uint8_t>(junk)}; },
         [&] { KvWriteableBitmap b{std::span<const uint8_t>(junk)}; }},
        {"stream null", [&] { KviWriteableBitmap b(noStream, 0); }, [&] { KvWriteableBitmap b(noStream, 0); }},
        {"stream junk",
         [&] { KviWriteableBitmap b(std::make_shared<System::IO::MemoryStream>(std::span<uint8_t>(), false)); },
         [&] { KvWriteableBitmap b(std::make_shared<System::IO::MemoryStream>(std::span<uint8_t>(), false)); }},
        {"uri not a file", [&] { KviWriteableBitmap b(System::Uri("http://host/x.png"), 0); },
         [&] { KvWriteableBitmap b(System::Uri("http://host/x.png"), 0); }},
        {"uri missing", [&] { KviWriteableBitmap b(System::Uri("/nonexistent/kvi.png")); },
         [&] { KvWriteableBitmap b(System::Uri("/nonexistent/kvi.png")); }},
        {"FromDib", [&] { KviWriteableBitmap::FromDib(junk, 40); }, [&] { KvWriteableBitmap::FromDib(junk, 40); }},
        {"FromUnknown", [&] { KviWriteableBitmap::FromUnknown(nullptr); },
         [&] { KvWriteableBitmap::FromUnknown(nullptr); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Raised fromCore = Capture(c.core);
        // The core must really fail, or two successful calls would pass as equal.
        EXPECT_NE(fromCore.type, "no exception");
        EXPECT_EQ(Capture(c.wrapper), fromCore);
    }
    // This constructor takes the core itself, so there is no core counterpart to compare with and
    // the error is spelled out.
    ExpectArgument<ArgumentNullException>([] { KviWriteableBitmap b{std::shared_ptr<KvWriteableBitmap>()}; }, "bitmap",
                                          kNull);

    // What they make: a blank bitmap, a copy of a platform bitmap, a given core held.
    const auto blank = std::make_shared<KviWriteableBitmap>(3, 2, 150.0, 75.0, PixelFormats::Gray8, none);
    EXPECT_EQ(blank->Format(), PixelFormats::Gray8);
    EXPECT_EQ(blank->PixelWidth(), 3);
    EXPECT_EQ(blank->DpiY(), 75.0);
    // The pixels differ along both axes and each value fits its byte: red reaches 3 * 40 = 120 and
    // blue 2 * 50 = 100.
    const auto photo = std::make_shared<KviBitmapSource>(
        Wrap(MakeBgr24(4, 3, [](int x, int y) { return uint32_t(x * 40) << 16 | uint32_t(y * 50); })));
    KviWriteableBitmap copy(photo);
    EXPECT_EQ(WrapperPixels(copy), WrapperPixels(*photo));
    const auto core = std::make_shared<KvWriteableBitmap>(2, 2, 96.0, 96.0, PixelFormats::Bgr24, none);
    KviWriteableBitmap held(core);
    // Pointer equality shows that the given core is adopted, not copied.
    EXPECT_EQ(held.CoreBitmap(), core);
    // FromUnknown copies any native bitmap source: the same pixels in a bitmap of its own.
    IUnknown* unknown = photo->GetUnknown();
    const auto fromUnknown = KviWriteableBitmap::FromUnknown(unknown);
    EXPECT_EQ(WrapperPixels(*fromUnknown), WrapperPixels(*photo));
    EXPECT_NE(Native(*fromUnknown).get(), Native(*photo).get());
    // FromUnknown leaves the caller's reference alone, so it is given back here.
    unknown->Release();
}

TEST(KviWriteableBitmap, MembersForwardToTheCore) {
    const auto bitmap = Blank(4, 2);
    bitmap->DpiX(200);
    bitmap->DpiY(50);
    EXPECT_EQ(bitmap->DpiX(), 200.0);
    EXPECT_EQ(bitmap->DpiY(), 50.0);
    ExpectArgument<System::ArgumentOutOfRangeException>([&] { bitmap->DpiX(0); }, "value", kOutOfRange);

    // Buffer is null unless the bitmap is locked, which is checked on both sides of the Lock and
    // Unlock pair.
    EXPECT_EQ(bitmap->Buffer(), nullptr);
    bitmap->Lock();
    ASSERT_NE(bitmap->Buffer(), nullptr);
    // Four pixels of 3 bytes make 12 bytes a row, and two rows need at least 24.
    EXPECT_EQ(bitmap->Stride(), 12);
    EXPECT_GE(bitmap->BufferSize(), 24);
    // Writes straight into the locked memory; the 9 reappears as the first byte of the expected
    // pixels below.
    static_cast<uint8_t*>(bitmap->Buffer())[0] = 9;
    bitmap->Unlock();
    EXPECT_EQ(bitmap->Buffer(), nullptr);

    const uint8_t pixel[3] = {1, 2, 3};
    // In the forms that end in a destination x and y, the rectangle selects the part of the buffer
    // to read, so these two calls fill (1, 0) and (2, 0). In the shorter forms the rectangle is
    // the target area itself, so the next two fill (3, 0) and (0, 1).
    bitmap->WritePixels(Int32Rect(0, 0, 1, 1), pixel, 3, 3, 1, 0);
    bitmap->WritePixels(Int32Rect(0, 0, 1, 1), std::span<const uint8_t>(pixel), 3, 2, 0);
    bitmap->WritePixels(Int32Rect(3, 0, 1, 1), pixel, 3, 3);
    bitmap->WritePixels(Int32Rect(0, 1, 1, 1), std::span<const uint8_t>(pixel), 3, 0);
    bitmap->FillRectangle(Int32Rect(1, 1, 2, 1), Color::FromRgb(0x30, 0x20, 0x10));
    // Bytes are stored blue first, so the fill colour with red 0x30 and blue 0x10 reads back as
    // 0x10, 0x20, 0x30. Pixel (3, 1) is touched by none of the calls and stays zero.
    EXPECT_EQ(WrapperPixels(*bitmap), (std::vector<uint8_t>{9, 0, 0, 1,    2,    3,    1,    2,    3,    1, 2, 3,  //
                                                            1, 2, 3, 0x10, 0x20, 0x30, 0x10, 0x20, 0x30, 0, 0, 0}));

    // The three highlight forms change the pixels they are given the way the core's do.
    const Int32Rect rects[] = {Int32Rect(0, 0, 2, 1)};
    const Color colours[] = {Color::FromRgb(255, 255, 0)};
    // The twin copies the pixels at this point, so it must be made before the first highlight. The
    // cast to the core base type selects the copying constructor; passing a KvWriteableBitmap
    // pointer would leave the choice to overload resolution.
    const auto twin =
        std::make_shared<KvWriteableBitmap>(std::static_pointer_cast<const Core::KvBitmapSource>(bitmap->CoreBitmap()));
    const std::vector<uint8_t> unlit = WrapperPixels(*bitmap);
    bitmap->DrawHighlight(Int32Rect(2, 1, 2, 1), colours[0]);
    bitmap->DrawHighlight(rects, colours[0]);
    bitmap->DrawHighlights(rects, colours);
    // The twin repeats the calls in the same order, because the last two both cover the first two
    // pixels of row 0 and so build on each other.
    twin->DrawHighlight(Int32Rect(2, 1, 2, 1), colours[0]);
    twin->DrawHighlight(rects, colours[0]);
    twin->DrawHighlights(rects, colours);
    // Guards against both sides doing nothing, which the next comparison alone would accept.
    EXPECT_NE(WrapperPixels(*bitmap), unlit);
    EXPECT_EQ(WrapperPixels(*bitmap), Pixels(*twin));
}

TEST(KviWriteableBitmap, WritesAndBlendsFromWrappers) {
    const auto source = std::make_shared<KviBitmapSource>(Wrap(MakeBgr24(2, 2, [](int, int) { return 0xFFFFFFu; })));
    const auto target = Blank(3, 2);
    // The left column of the white source goes to column 2, so the last three bytes of each 9-byte
    // row become 255.
    target->WritePixels(Int32Rect(0, 0, 1, 2), source, 2, 0);
    EXPECT_EQ(WrapperPixels(*target), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 255, 255, 255,  //
                                                            0, 0, 0, 0, 0, 0, 255, 255, 255}));
    // An opaque mask takes the source.
    const auto mask = Blank(2, 2, PixelFormats::Gray8);
    mask->FillRectangle(Int32Rect(0, 0, 2, 2), Color::FromRgb(255, 255, 255));
    // The last pair of numbers is the destination, (0, 1). That pixel was still black after the
    // write above, so a 255 there comes from the blend.
    target->BlendPixels(Int32Rect(0, 0, 1, 1), source, 0, 0, mask, 0, 1, AlphaBlendOptions());
    // Row 1 starts at byte 3 pixels * 3 bytes = 9, which is the blue of pixel (0, 1).
    EXPECT_EQ(WrapperPixels(*target)[3 * 3], 255);

    const std::shared_ptr<const KviBitmapSource> none;
    ExpectArgument<ArgumentNullException>([&] { target->WritePixels(Int32Rect(0, 0, 1, 1), none, 0, 0); }, "source",
                                          kNull);
    ExpectArgument<ArgumentException>([&] { target->WritePixels(Int32Rect(0, 0, 1, 1), target, 0, 0); }, "source",
                                      "The source KvBitmapSource cannot also be the destination bitmap.");
    ExpectArgument<ArgumentNullException>(
        [&] { target->BlendPixels(Int32Rect(0, 0, 1, 1), none, 0, 0, mask, 0, 0, {}); }, "source", kNull);
    ExpectArgument<ArgumentNullException>(
        [&] { target->BlendPixels(Int32Rect(0, 0, 1, 1), source, 0, 0, none, 0, 0, {}); }, "mask", kNull);
    // With both bitmaps null the source is the one reported, so it has to be checked before the
    // mask.
    ExpectArgument<ArgumentNullException>(
        [&] { target->BlendPixels(Int32Rect(0, 0, 1, 1), none, 0, 0, none, 0, 0, {}); }, "source", kNull);
    // The core's own check of the rectangle, unchanged.
    ExpectArgument<System::ArgumentOutOfRangeException>(
        [&] { target->BlendPixels(Int32Rect(0, 0, 0, 1), source, 0, 0, mask, 0, 0, {}); }, "sourceRect",
        "sourceRect is empty");
}

TEST(KviWriteableBitmap, PaletteSetterGoesThroughTheCorePalette) {
    // One bit per pixel can index two colours, which sets the palette limit tested at the end.
    const auto indexed1 = Blank(8, 1, PixelFormats::Indexed1, BitmapPalettes::BlackAndWhite());
    const Color two[] = {Color::FromRgb(10, 20, 30), Color::FromRgb(200, 100, 50)};
    indexed1->Palette(std::make_shared<BitmapPalette>(two));
    KviPaletteInfo record = NativePalette(*indexed1);
    // The native record tells a custom palette, type 0 here, from the predefined black and white
    // one, type 2 below.
    EXPECT_EQ(record.paletteType, 0);
    ASSERT_EQ(record.count, 2u);
    // Entries are packed as alpha, red, green, blue: 10, 20, 30 becomes 0x0A, 0x14, 0x1E under an
    // opaque 0xFF.
    EXPECT_EQ(record.colors[0], 0xFF0A141Eu);
    EXPECT_EQ(record.colors[1], 0xFFC86432u);
    const auto custom = indexed1->Palette();
    ASSERT_NE(custom, nullptr);
    EXPECT_EQ(custom->Colors(), std::vector<Color>(std::begin(two), std::end(two)));

    indexed1->Palette(BitmapPalettes::BlackAndWhite());
    record = NativePalette(*indexed1);
    EXPECT_EQ(record.paletteType, 2);
    ASSERT_EQ(record.count, 2u);
    EXPECT_EQ(record.colors[0], 0xFF000000u);
    EXPECT_EQ(record.colors[1], 0xFFFFFFFFu);
    // The getter gives back the predefined palette itself, not just one with equal colours.
    EXPECT_EQ(indexed1->Palette(), BitmapPalettes::BlackAndWhite());

    ExpectArgument<ArgumentNullException>([&] { indexed1->Palette(nullptr); }, "palette", kNull);
    // The core's own refusal, unchanged.
    ExpectArgument<ArgumentException>([&] { indexed1->Palette(BitmapPalettes::Gray16()); }, "",
                                      "Palette contains too many entries for the bitmap's pixel format.");
}

TEST(KviWriteableBitmap, CloneIsWriteableAndIndependent) {
    const auto original = Blank(3, 2);
    original->FillRectangle(Int32Rect(0, 0, 3, 2), Color::FromRgb(1, 2, 3));
    original->Lock();  // a clone of a locked bitmap is unlocked
    // The two frozen forms come back as a base type, hence the casts. A clone of the wrong class
    // turns into a null entry, which the first assertion in the loop catches.
    const std::vector<std::shared_ptr<KviWriteableBitmap>> clones = {
        original->Clone(), original->CloneCurrentValue(),
        std::dynamic_pointer_cast<KviWriteableBitmap>(original->GetAsFrozen()),
        std::dynamic_pointer_cast<KviWriteableBitmap>(original->GetCurrentValueAsFrozen())};
    original->Unlock();
    // Taken once and never refreshed: later rounds compare with it after earlier clones were
    // painted, so they also show that clones share no pixels with one another.
    const std::vector<uint8_t> before = WrapperPixels(*original);
    for (const auto& clone : clones) {
        ASSERT_NE(clone, nullptr);
        ASSERT_NE(clone->CoreBitmap(), nullptr);
        const Core::KvBitmapSource& core = *clone->CoreBitmap();
        EXPECT_EQ(typeid(core), typeid(KvWriteableBitmap));
        EXPECT_EQ(clone->Buffer(), nullptr);
        EXPECT_EQ(WrapperPixels(*clone), before);
        // Runs on the frozen clones as well, so freezing must not stop drawing. It has to follow
        // the comparison with the snapshot, as it changes the clone.
        clone->FillRectangle(Int32Rect(0, 0, 1, 1), Color::FromRgb(9, 9, 9));
        EXPECT_EQ(WrapperPixels(*original), before);
        EXPECT_EQ(WrapperPixels(*clone)[0], 9);
    }
    original->FillRectangle(Int32Rect(2, 1, 1, 1), Color::FromRgb(7, 7, 7));
    // The last byte is the red of pixel (2, 1). It is still the 1 of the first fill, not the 7
    // just painted into the bitmap it was cloned from.
    EXPECT_EQ(WrapperPixels(*clones[0]).back(), 1);
    EXPECT_TRUE(clones[2]->IsFrozen());
    // A platform clone of a transformed bitmap's copy is writeable too.
    const auto fromPlatform = std::dynamic_pointer_cast<KviWriteableBitmap>(
        std::static_pointer_cast<System::Windows::Media::Imaging::BitmapSource>(original)->Clone());
    EXPECT_NE(fromPlatform, nullptr);
}

TEST(KviWriteableBitmap, DisposedWhileLockedReleasesTheLockAndRaisesAfter) {
    const auto bitmap = Blank(3, 3);
    // Both the native bitmap and the core are fetched before Dispose, since the wrapper gives out
    // neither afterwards. The reference kept here lets the test see whether the lock was released.
    const KvComPtr<IWICBitmap> native = Native(*bitmap);
    const auto core = bitmap->CoreBitmap();
    bitmap->Lock();
    const WICRect all{0, 0, 3, 3};
    {
        KvComPtr<IWICBitmapLock> second;
        // WIC refuses a second write lock while the first is held, which proves that the wrapper's
        // Lock reached the native bitmap.
        EXPECT_TRUE(FAILED(native->Lock(&all, WICBitmapLockWrite, second.put())));
    }
    bitmap->Dispose();
    // A second Dispose must do nothing and raise nothing.
    bitmap->Dispose();
    EXPECT_EQ(bitmap->CoreBitmap(), nullptr);
    // Disposing the wrapper disposes the core too, even though this test still shares ownership of
    // it.
    EXPECT_EQ(core->GetUnknown(), nullptr);
    {
        KvComPtr<IWICBitmapLock> second;
        // Succeeds only if Dispose let go of the lock, as Unlock was never called.
        EXPECT_EQ(native->Lock(&all, WICBitmapLockWrite, second.put()), S_OK);
    }

    // Stays undisposed, so it can serve as a valid argument, or as the target in the rows where
    // the disposed bitmap is the argument.
    const auto other = Blank(1, 1);
    const uint8_t pixel[3] = {};
    const Int32Rect one(0, 0, 1, 1);
    const Int32Rect rects[] = {one};
    const Color colours[] = {Color()};
    // The rectangles, strides and buffers are valid for these bitmaps, so that disposal is the
    // reason for the failure. Getters, setters, drawing and cloning all appear.
    const std::function<void()> members[] = {
        [&] { bitmap->DpiX(); },
        [&] { bitmap->DpiX(100); },
        [&] { bitmap->DpiY(100); },
        [&] { bitmap->Palette(BitmapPalettes::BlackAndWhite()); },
        [&] { bitmap->Palette(); },
        [&] { bitmap->Buffer(); },
        [&] { bitmap->BufferSize(); },
        [&] { bitmap->Stride(); },
        [&] { bitmap->Lock(); },
        [&] { bitmap->Unlock(); },
        [&] { bitmap->WritePixels(one, pixel, 3, 3, 0, 0); },
        [&] { bitmap->WritePixels(one, std::span<const uint8_t>(pixel), 3, 0, 0); },
        [&] { bitmap->WritePixels(one, pixel, 3, 3); },
        [&] { bitmap->WritePixels(one, std::span<const uint8_t>(pixel), 3, 0); },
        [&] { bitmap->WritePixels(one, other, 0, 0); },
        [&] { bitmap->FillRectangle(one, Color()); },
        [&] { bitmap->DrawHighlight(one, Color()); },
        [&] { bitmap->DrawHighlight(rects, Color()); },
        [&] { bitmap->DrawHighlights(rects, colours); },
        [&] { bitmap->BlendPixels(one, other, 0, 0, other, 0, 0, {}); },
        [&] { bitmap->Clone(); },
        [&] { bitmap->GetAsFrozen(); },
        // A disposed wrapper as an argument.
        [&] { other->WritePixels(one, bitmap, 0, 0); },
        [&] { other->BlendPixels(one, other, 0, 0, bitmap, 0, 0, {}); },
        [&] {
            // The cast selects the constructor that takes a platform bitmap, which must notice
            // that its argument is a disposed wrapper.
            KviWriteableBitmap copy(std::static_pointer_cast<System::Windows::Media::Imaging::BitmapSource>(bitmap));
        },
    };
    for (size_t i = 0; i < std::size(members); ++i) {
        SCOPED_TRACE(i);
        // Handlers are tried in order, so the expected type comes before the general one. The rows
        // have no names, and the traced index tells which one failed.
        try {
            members[i]();
            ADD_FAILURE() << "no exception";
        } catch (const ObjectDisposedException& e) {
            // The text is checked besides the type, so a disposal error worded differently by a
            // lower layer does not pass.
            EXPECT_EQ(e.Message(), kWrapperDisposed);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "another exception: " << e.what();
        }
    }
}

}  // namespace
