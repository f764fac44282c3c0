/*
 * Covers the platform-facing bitmap classes, which wrap a core bitmap and forward pixel copies,
 * palettes and decode events to it. A wrapper answers size, format and resolution from values read
 * out of the native image and refreshes them through StatImage. Palettes convert between the core
 * and platform classes in both directions, and cloning builds a new wrapper of the same class over
 * a copied native bitmap. Disposing a wrapper disposes its core too; members that rely on the core
 * then raise ObjectDisposedException, while the download event lists kept by the wrapper go on
 * working.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <typeinfo>
#include <vector>

#include "core_bitmap_support.h"
#include "managed/Core/KvFormatConvertedBitmap.h"
#include "managed/KviBitmapSource.h"
#include "managed/KviInvertedColorBitmap.h"
#include "managed/KviResizedBitmap.h"
#include "platform/dotnet/BitmapPalette.h"

namespace {

using namespace coretest;
using namespace Kestrava::Imaging;
using Kestrava::Imaging::Core::KvBitmapPalette;
using Kestrava::Imaging::Core::KvBitmapPaletteType;
using Kestrava::Imaging::Core::KvFormatConvertedBitmap;
using Kestrava::Imaging::Internal::KvBitmapSourceAccess;
using System::ArgumentException;
using System::ArgumentNullException;
using System::ArgumentOutOfRangeException;
using System::ObjectDisposedException;
using System::Windows::ExceptionEventArgs;
using System::Windows::Freezable;
using System::Windows::Int32Rect;
using System::Windows::Media::Color;
using System::Windows::Media::PixelFormats;
using System::Windows::Media::Imaging::BitmapPalette;
using System::Windows::Media::Imaging::BitmapPalettes;
using System::Windows::Media::Imaging::BitmapSource;
using System::Windows::Media::Imaging::DownloadProgressEventArgs;

const std::string kWrapperDisposed = "The KviBitmapSource instance has been disposed.";

// Bgr24 bytes are blue x, green y, red 7, so pixel (4, 2) reads 4, 2, 7.
uint32_t Coordinates(int x, int y) { return 0x070000u | uint32_t(y) << 8 | uint32_t(x); }

std::shared_ptr<KviBitmapSource> Photo(int width, int height) {
    return std::make_shared<KviBitmapSource>(Wrap(MakeBgr24(width, height, Coordinates)));
}

// The whole image through the platform-facing copy, rows packed.
std::vector<uint8_t> WrapperPixels(KviBitmapSource& source) {
    // Rounds the row's bits up to whole bytes: 5 pixels of 24 bits give (120 + 7) / 8 = 15, and 3
    // pixels of 1 bit give 10 / 8 = 1.
    const int stride = (source.Format().BitsPerPixel() * source.PixelWidth() + 7) / 8;
    std::vector<uint8_t> pixels(size_t(stride) * source.PixelHeight());
    source.CopyPixels(pixels, stride, 0);
    return pixels;
}

// The native bitmap's identity; the reference is given back.
IUnknown* Identity(const KviBitmapSource& source) {
    // The reference is released before the pointer is returned, so the result serves for
    // comparison and must not be dereferenced.
    IUnknown* unknown = source.GetUnknown();
    if (unknown != nullptr) {
        unknown->Release();
    }
    return unknown;
}

// The subscription lists the wrapper keeps for itself, and its protected re-read.
class Probe : public KviBitmapSource {
public:
    using KviBitmapSource::KviBitmapSource;
    size_t Completed() const { return m_downloadCompleted.Count(); }
    size_t Failed() const { return m_downloadFailed.Count(); }
    size_t Progress() const { return m_downloadProgress.Count(); }
    size_t OwnDecodeFailed() const { return m_decodeFailed.Count(); }
    void Restat() { StatImage(); }
};

TEST(KviBitmapSource, AnswersFromItsCoreAndCopiesThroughIt) {
    ExpectArgument<ArgumentNullException>([] { KviBitmapSource b(nullptr); }, "bitmap", kNull);

    // Kept in a variable because the resolution is changed behind the wrapper's back further down.
    KvComPtr<IWICBitmap> native = MakeBgr24(5, 3, Coordinates);
    ASSERT_EQ(native->SetResolution(150, 300), S_OK);
    const auto core = Wrap(native);
    Probe wrapper(core);
    EXPECT_EQ(wrapper.CoreBitmap(), core);
    EXPECT_EQ(wrapper.Format(), PixelFormats::Bgr24);
    EXPECT_EQ(wrapper.PixelWidth(), 5);
    EXPECT_EQ(wrapper.PixelHeight(), 3);
    EXPECT_EQ(wrapper.DpiX(), 150.0);
    EXPECT_EQ(wrapper.DpiY(), 300.0);
    EXPECT_EQ(wrapper.Width(), 5 * 96.0 / 150);
    EXPECT_FALSE(wrapper.IsDownloading());
    // Two wrappers over one native bitmap give the same identity, so wrapping makes no copy.
    EXPECT_EQ(Identity(wrapper), Identity(*std::make_shared<KviBitmapSource>(Wrap(native))));

    EXPECT_EQ(WrapperPixels(wrapper), Pixels(*core));
    std::vector<uint8_t> rect(2 * 3 + 1);
    // Pixels (3, 1) and (4, 1) land behind one untouched byte: 0, then 3 1 7, then 4 1 7.
    wrapper.CopyPixels(Int32Rect(3, 1, 2, 1), rect, 6, 1);
    EXPECT_EQ(rect, (std::vector<uint8_t>{0, 3, 1, 7, 4, 1, 7}));
    std::vector<uint8_t> raw(3);
    wrapper.CopyPixels(Int32Rect(4, 2, 1, 1), raw.data(), 3, 3);
    EXPECT_EQ(raw, (std::vector<uint8_t>{4, 2, 7}));
    // The core's checks, unchanged.
    ExpectArgument<ArgumentOutOfRangeException>([&] { wrapper.CopyPixels(rect, 0, 0); }, "stride", kOutOfRange);
    ExpectArgument<ArgumentOutOfRangeException>([&] { wrapper.CopyPixels(Int32Rect(0, 0, 6, 1), rect, 18, 0); },
                                                "sourceRect", "The rectangle falls out of the bitmap's bounds.");
    ExpectArgument<ArgumentNullException>([&] { wrapper.CopyPixels(Int32Rect(), nullptr, 3, 3); }, "buffer", kNull);

    // StatImage re-reads what the engine holds now.
    ASSERT_EQ(native->SetResolution(72, 72), S_OK);
    // The value read earlier stays until the re-read, although the engine already holds 72.
    EXPECT_EQ(wrapper.DpiX(), 150.0);
    wrapper.Restat();
    EXPECT_EQ(wrapper.DpiX(), 72.0);
}

TEST(KviBitmapSource, EventsKeepOnlyWhatThePlatformKeeps) {
    const auto core = Wrap(MakeBgr24(2, 2, Coordinates));
    Probe wrapper(core);
    // One counter serves the handlers of the whole test; at the end it must stand at 1, from the
    // single decode failure raised while subscribed.
    int calls = 0;
    const auto completed = wrapper.AddDownloadCompleted([&](void*, const System::EventArgs&) { ++calls; });
    const auto failed = wrapper.AddDownloadFailed([&](void*, const ExceptionEventArgs&) { ++calls; });
    EXPECT_EQ(wrapper.Completed(), 1u);
    EXPECT_EQ(wrapper.Failed(), 1u);
    wrapper.RemoveDownloadCompleted(completed);
    wrapper.RemoveDownloadFailed(failed);
    EXPECT_EQ(wrapper.Completed(), 0u);
    EXPECT_EQ(wrapper.Failed(), 0u);

    // Progress handlers are dropped: the token is 0 and the list stays empty, and removing a token
    // that was not issued must do no harm.
    EXPECT_EQ(wrapper.AddDownloadProgress([&](void*, const DownloadProgressEventArgs&) { ++calls; }), 0u);
    EXPECT_EQ(wrapper.Progress(), 0u);
    wrapper.RemoveDownloadProgress(1);

    // Decode failures are the core's: raising the core's list reaches the subscriber.
    const auto token = wrapper.AddDecodeFailed([&](void*, const ExceptionEventArgs&) { ++calls; });
    EXPECT_NE(token, 0u);
    EXPECT_EQ(wrapper.OwnDecodeFailed(), 0u);
    const ExceptionEventArgs args(nullptr);
    KvBitmapSourceAccess::RaiseDecodeFailed(*core, args);
    EXPECT_EQ(calls, 1);
    wrapper.RemoveDecodeFailed(token);
    // Raised again after removal; the count staying at 1 shows that the token given out by the
    // wrapper works on the core's list.
    KvBitmapSourceAccess::RaiseDecodeFailed(*core, args);
    EXPECT_EQ(calls, 1);
}

TEST(KviBitmapSource, PalettesOfWrappedImages) {
    EXPECT_EQ(Photo(2, 2)->Palette(), nullptr);
    // A blank 8-bit indexed image holds the predefined 256 grays: the singleton itself.
    KviBitmapSource indexed(Wrap(MakeBitmap(4, 4, GUID_WICPixelFormat8bppIndexed)));
    // Shared pointers compare by address, so an equal palette in a new object would fail here.
    EXPECT_EQ(indexed.Palette(), BitmapPalettes::Gray256());
    // An optimised palette keeps the engine's colours.
    const auto photo = Wrap(MakeBgr24(16, 16, [](int x, int y) { return uint32_t(x * 16) << 16 | uint32_t(y); }));
    KviBitmapSource optimised(std::make_shared<KvFormatConvertedBitmap>(photo, PixelFormats::Indexed8));
    const auto corePalette = optimised.CoreBitmap()->Palette();
    ASSERT_NE(corePalette, nullptr);
    ASSERT_NE(corePalette->Colors(), nullptr);
    const auto palette = optimised.Palette();
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(palette->Colors(), *corePalette->Colors());
}

TEST(KviBitmapSource, PredefinedPalettesConvertByIdentity) {
    // Pairs a core kind with the function that returns the platform's shared palette object for
    // it; both directions of the conversion run from this table.
    const struct {
        KvBitmapPaletteType type;
        std::shared_ptr<BitmapPalette> (*get)();
    } table[] = {
        {KvBitmapPaletteType::FixedBW, &BitmapPalettes::BlackAndWhite},
        {KvBitmapPaletteType::FixedHalftone8, &BitmapPalettes::Halftone8},
        {KvBitmapPaletteType::FixedHalftone27, &BitmapPalettes::Halftone27},
        {KvBitmapPaletteType::FixedHalftone64, &BitmapPalettes::Halftone64},
        {KvBitmapPaletteType::FixedHalftone125, &BitmapPalettes::Halftone125},
        {KvBitmapPaletteType::FixedWebPalette, &BitmapPalettes::Halftone216},
        {KvBitmapPaletteType::FixedHalftone252, &BitmapPalettes::Halftone252},
        {KvBitmapPaletteType::FixedHalftone256, &BitmapPalettes::Halftone256},
        {KvBitmapPaletteType::FixedGray4, &BitmapPalettes::Gray4},
        {KvBitmapPaletteType::FixedGray16, &BitmapPalettes::Gray16},
        {KvBitmapPaletteType::FixedGray256, &BitmapPalettes::Gray256},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(int(row.type));
        EXPECT_EQ(KviBitmapSource::ToBitmapPalette(std::make_shared<KvBitmapPalette>(row.type)), row.get());
        const auto core = KviBitmapSource::ToCorePalette(row.get());
        EXPECT_EQ(core->PaletteType(), row.type);
        EXPECT_EQ(core->Colors(), nullptr);
    }
}

TEST(KviBitmapSource, OtherPalettesCarryTheirColours) {
    // The second colour is half transparent, so a conversion that dropped alpha would show up in
    // the comparison.
    const Color two[] = {Color::FromRgb(10, 20, 30), Color::FromArgb(0x80, 1, 2, 3)};
    const auto platform = std::make_shared<BitmapPalette>(two);
    const auto core = KviBitmapSource::ToCorePalette(platform);
    EXPECT_EQ(core->PaletteType(), KvBitmapPaletteType::Custom);
    ASSERT_NE(core->Colors(), nullptr);
    EXPECT_EQ(*core->Colors(), std::vector<Color>(std::begin(two), std::end(two)));
    const auto back = KviBitmapSource::ToBitmapPalette(core);
    EXPECT_NE(back, platform);
    EXPECT_EQ(back->Colors(), platform->Colors());

    // The colours of a predefined palette in a palette of its own are no predefined palette.
    const auto lookalike = std::make_shared<BitmapPalette>(BitmapPalettes::BlackAndWhite()->Colors());
    // The kind is recognised by the palette object, not by its colours, so equal colours in
    // another object come back as Custom.
    EXPECT_EQ(KviBitmapSource::ToCorePalette(lookalike)->PaletteType(), KvBitmapPaletteType::Custom);

    ExpectArgument<ArgumentNullException>([] { KviBitmapSource::ToBitmapPalette(nullptr); }, "corePalette", kNull);
    ExpectArgument<ArgumentNullException>([] { KviBitmapSource::ToCorePalette(nullptr); }, "palette", kNull);
    // A kind outside the table without colours has nothing to build from.
    for (auto type : {KvBitmapPaletteType::Custom, KvBitmapPaletteType::MedianCut, KvBitmapPaletteType(13)}) {
        SCOPED_TRACE(int(type));
        // No colours means zero entries, which falls outside the 1 to 256 the message allows.
        ExpectArgument<ArgumentException>(
            [&] { KviBitmapSource::ToBitmapPalette(std::make_shared<KvBitmapPalette>(type)); }, "corePalette",
            "Palettes must have between 1 and 256 entries, inclusive.");
    }
}

TEST(KviBitmapSource, EveryCloningFormCopiesIntoANewNativeBitmap) {
    const auto source = Photo(8, 6);
    // A derived class with pixels of its own, 8 x 6 reduced to 4 x 3: a clone that lost its class
    // or went back to the original image would differ.
    const auto resized = std::make_shared<KviResizedBitmap>(source, 4, 3, KviResizeOptions::None);
    const std::vector<uint8_t> expected = WrapperPixels(*resized);
    // The same object through its platform base type, to reach the cloning form that a caller
    // without the derived type would use.
    const std::shared_ptr<BitmapSource> asPlatform = resized;
    const struct {
        const char* name;
        std::function<std::shared_ptr<Freezable>()> make;
        bool frozen;
    } forms[] = {
        {"Clone", [&] { return resized->Clone(); }, false},
        {"CloneCurrentValue", [&] { return resized->CloneCurrentValue(); }, false},
        {"GetAsFrozen", [&] { return resized->GetAsFrozen(); }, true},
        {"GetCurrentValueAsFrozen", [&] { return resized->GetCurrentValueAsFrozen(); }, true},
        {"BitmapSource::Clone", [&] { return asPlatform->Clone(); }, false},
    };
    std::vector<std::shared_ptr<KviResizedBitmap>> clones;
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        // The forms are stored as returning Freezable pointers; the cast checks that the object
        // itself is still of the resized class.
        const auto clone = std::dynamic_pointer_cast<KviResizedBitmap>(form.make());
        ASSERT_NE(clone, nullptr);
        EXPECT_EQ(clone->IsFrozen(), form.frozen);
        EXPECT_NE(Identity(*clone), Identity(*resized));
        // The clone's core is a plain copy, not a second resize.
        const Core::KvBitmapSource& held = *clone->CoreBitmap();
        // typeid on a reference to a polymorphic class gives the type of the object itself, so a
        // second resizing core would fail here.
        EXPECT_EQ(typeid(held), typeid(Core::KvBitmapSource));
        EXPECT_EQ(WrapperPixels(*clone), expected);
        clones.push_back(clone);
    }
    // With both originals disposed, the clones have to read their pixels from bitmaps of their
    // own.
    resized->Dispose();
    source->Dispose();
    for (const auto& clone : clones) {
        EXPECT_EQ(WrapperPixels(*clone), expected);
    }
    // A clone of a clone is of the class again; a frozen object is its own frozen form.
    EXPECT_NE(clones[0]->Clone(), nullptr);
    // Index 2 is the GetAsFrozen row, so the order of the forms table matters here.
    EXPECT_EQ(clones[2]->GetAsFrozen(), clones[2]);

    const auto plain = Photo(3, 2);
    const std::shared_ptr<KviBitmapSource> copy = plain->Clone();
    const KviBitmapSource& copied = *copy;
    EXPECT_EQ(typeid(copied), typeid(KviBitmapSource));
    EXPECT_EQ(WrapperPixels(*copy), WrapperPixels(*plain));
}

TEST(KviBitmapSource, DisposedWrapperRaisesObjectDisposed) {
    auto wrapper = std::make_shared<KviInvertedColorBitmap>(Photo(3, 3));
    // Held separately, because the wrapper drops its pointer on Dispose and the core still has to
    // be examined.
    const auto core = wrapper->CoreBitmap();
    wrapper->Dispose();
    wrapper->Dispose();  // harmless
    EXPECT_EQ(wrapper->CoreBitmap(), nullptr);
    EXPECT_EQ(core->GetUnknown(), nullptr);  // the core went with it

    // 3 x 3 Bgr24 pixels at stride 9 need 27 bytes, so the copies below have room and no size
    // error can hide the disposed state.
    std::vector<uint8_t> pixels(64);
    // A failure is traced by its index in this list: 0 is Format, 6 Palette, 7 the first
    // CopyPixels. The last entry passes the disposed wrapper to another constructor, which must
    // raise the same exception.
    const std::function<void()> members[] = {
        [&] { wrapper->Format(); },
        [&] { wrapper->PixelWidth(); },
        [&] { wrapper->PixelHeight(); },
        [&] { wrapper->DpiX(); },
        [&] { wrapper->DpiY(); },
        [&] { wrapper->Width(); },
        [&] { wrapper->Palette(); },
        [&] { wrapper->CopyPixels(pixels, 9, 0); },
        [&] { wrapper->CopyPixels(Int32Rect(), pixels, 9, 0); },
        [&] { wrapper->CopyPixels(Int32Rect(), pixels.data(), 64, 9); },
        [&] { wrapper->AddDecodeFailed([](void*, const ExceptionEventArgs&) {}); },
        [&] { wrapper->RemoveDecodeFailed(1); },
        [&] { wrapper->GetUnknown(); },
        [&] { wrapper->Clone(); },
        [&] { wrapper->CloneCurrentValue(); },
        [&] { wrapper->GetAsFrozen(); },
        [&] { wrapper->GetCurrentValueAsFrozen(); },
        [&] { KviResizedBitmap b(wrapper, 2, 2, KviResizeOptions::None); },
    };
    for (size_t i = 0; i < std::size(members); ++i) {
        SCOPED_TRACE(i);
        try {
            members[i]();
            ADD_FAILURE() << "no exception";
        } catch (const ObjectDisposedException& e) {
            EXPECT_EQ(e.Message(), kWrapperDisposed);
            // The name is that of the base class, although the object is a KviInvertedColorBitmap.
            EXPECT_EQ(e.ObjectName(), "KviBitmapSource");
        }
    }
    // Events the wrapper keeps itself still work.
    EXPECT_NE(wrapper->AddDownloadCompleted([](void*, const System::EventArgs&) {}), 0u);

    // A wrapper whose core was disposed elsewhere clones with the core's own message.
    const auto orphan = Photo(2, 2);
    // The wrapper itself is not disposed, so its own check passes and the clone fails in the core,
    // as an ArgumentException with the core's text.
    orphan->CoreBitmap()->Dispose();
    ExpectArgument<ArgumentException>([&] { orphan->Clone(); }, "bitmapSource", kDisposed);
}

}  // namespace
