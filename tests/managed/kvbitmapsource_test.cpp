/*
 * Exercises the core bitmap wrapper over in-memory WIC bitmaps: the properties it reads at
 * construction, palettes, pixel copies, cloning, disposal and the handing out of COM references.
 * Several images encode their coordinates in the pixel values, so a copied byte tells which pixel
 * it came from. Bad arguments are expected as argument exceptions with a set message, while errors
 * of the native object surface as imaging failures carrying the HRESULT. Properties and a palette
 * already read outlive Dispose; operations that need the native object do not.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "core_bitmap_support.h"
#include "managed/Core/KvFormatConvertedBitmap.h"
#include "managed/Core/KvInvertedColorBitmap.h"
#include "managed/ErrorFormatter.h"

namespace {

using namespace coretest;
using Kestrava::Imaging::ErrorFormatter;
using Kestrava::Imaging::Core::KvBitmapPaletteType;
using Kestrava::Imaging::Core::KvFormatConvertedBitmap;
using Kestrava::Imaging::Core::KvInvertedColorBitmap;
using System::ArgumentException;
using System::ArgumentNullException;
using System::ArgumentOutOfRangeException;
using System::Windows::Int32Rect;
using System::Windows::Media::Color;
using System::Windows::Media::PixelFormats;

// Bytes 0..: blue x, green y, red 7 at (x, y).
uint32_t Coordinates(int x, int y) { return 0x070000u | uint32_t(y) << 8 | uint32_t(x); }

TEST(KvBitmapSource, ResolutionsNotAboveZeroReadAs96) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN belongs here because it compares false with everything: a test written as dpi <= 0 would
    // let it through to the size calculation.
    for (double dpi : {0.0, -1.0, nan}) {
        SCOPED_TRACE(dpi);
        KvComPtr<IWICBitmap> bitmap = MakeBitmap(30, 20, GUID_WICPixelFormat24bppBGR);
        ASSERT_EQ(bitmap->SetResolution(dpi, dpi), S_OK);
        const auto source = Wrap(bitmap);
        EXPECT_EQ(source->DpiX(), 96.0);
        EXPECT_EQ(source->DpiY(), 96.0);
        EXPECT_EQ(source->Width(), 30.0);
        EXPECT_EQ(source->Height(), 20.0);
        EXPECT_EQ(source->Format(), PixelFormats::Bgr24);
    }
    const auto fine = Wrap(MakeBitmap(30, 20, GUID_WICPixelFormat24bppBGR, 192, 48));
    EXPECT_EQ(fine->PixelWidth(), 30);
    // Sizes are pixels x 96 / dpi: 30 x 96 / 192 = 15 and 20 x 96 / 48 = 40.
    EXPECT_EQ(fine->Width(), 15.0);
    EXPECT_EQ(fine->Height(), 40.0);
}

// A pixel format with no counterpart does not stop construction: the pixel size is read, while
// Format stays at its default.
TEST(KvBitmapSource, FormatOutsideTheTableKeepsDefaultWithoutPalette) {
    const auto alpha = Wrap(MakeBitmap(4, 4, GUID_WICPixelFormat8bppAlpha));
    EXPECT_EQ(alpha->Format(), PixelFormats::Default);
    EXPECT_EQ(alpha->Palette(), nullptr);
    EXPECT_EQ(alpha->PixelWidth(), 4);
}

TEST(KvBitmapSource, PaletteOfPredefinedKindIsCachedAndColourImagesHaveNone) {
    EXPECT_EQ(Wrap(MakeBitmap(4, 4, GUID_WICPixelFormat24bppBGR))->Palette(), nullptr);
    // Gray formats are not indexed: no palette either.
    EXPECT_EQ(Wrap(MakeBitmap(4, 4, GUID_WICPixelFormat8bppGray))->Palette(), nullptr);

    const auto indexed = Wrap(MakeBitmap(4, 4, GUID_WICPixelFormat8bppIndexed));
    const auto palette = indexed->Palette();
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(palette->PaletteType(), KvBitmapPaletteType::FixedGray256);
    EXPECT_EQ(palette->Colors(), nullptr);
    EXPECT_EQ(indexed->Palette(), palette);  // the same object
}

TEST(KvBitmapSource, OptimisedPaletteKeepsTheEngineColours) {
    // A colour image of many hues: the platform marks the optimised palette MedianCut.
    const auto photo = Wrap(MakeBgr24(64, 64, [](int x, int y) {
        return uint32_t(x * 4) << 16 | uint32_t(y * 4) << 8 | uint32_t((x + y) * 2);
    }));
    const auto indexed = std::make_shared<KvFormatConvertedBitmap>(photo, PixelFormats::Indexed8);
    ASSERT_EQ(indexed->Format(), PixelFormats::Indexed8);
    const auto palette = indexed->Palette();
    ASSERT_NE(palette, nullptr);
    // The core reports Custom with explicit colours, although the engine's own record, read below,
    // says MedianCut.
    EXPECT_EQ(palette->PaletteType(), KvBitmapPaletteType::Custom);
    ASSERT_NE(palette->Colors(), nullptr);

    KviPaletteInfo record;
    KvComPtr<IUnknown> unknown(indexed->GetUnknown(), false);
    KvComPtr<IWICBitmapSource> native(unknown);
    ASSERT_EQ(Kvi_GetImagePalette(native.get(), &record), S_OK);
    // Must be fatal: the loop indexes Colors by the record's count.
    ASSERT_EQ(palette->Colors()->size(), record.count);
    EXPECT_EQ(record.paletteType, INT(WICBitmapPaletteTypeMedianCut));
    EXPECT_GT(record.count, 16u);
    for (UINT i = 0; i < record.count; ++i) {
        // WICColor is laid out 0xAARRGGBB. 0xFF102030 gives red 0x10, green 0x20, blue 0x30; the
        // alpha byte is ignored, since FromRgb makes an opaque colour.
        const WICColor c = record.colors[i];
        EXPECT_EQ((*palette->Colors())[i], Color::FromRgb(uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c))) << i;
    }
}

TEST(KvBitmapSource, CopyPixelsChecksItsArguments) {
    const auto source = Wrap(MakeBgr24(10, 6, Coordinates));
    // Ten pixels of three bytes make a tight row of 30, so six rows fill exactly 180 bytes.
    std::vector<uint8_t> buffer(10 * 3 * 6);
    const int stride = 30;

    // The empty rectangle copies everything.
    source->CopyPixels(Int32Rect::Empty, buffer.data(), int(buffer.size()), stride);
    // Pixel (9, 5) is the last one, at 3 x 9 + 5 x 30 = 177: blue 9, green 5, red 7.
    EXPECT_EQ(buffer[3 * 9 + 5 * stride], 9);
    EXPECT_EQ(buffer[3 * 9 + 5 * stride + 1], 5);
    EXPECT_EQ(buffer[3 * 9 + 5 * stride + 2], 7);
    // A stride of exactly the row's bytes passes, one less is refused.
    source->CopyPixels(Int32Rect(2, 1, 3, 2), buffer.data(), int(buffer.size()), 9);
    // The rectangle starts at (2, 1), so byte 0 is blue 2; byte 10 is the green of (2, 2), the
    // first pixel of the second copied row.
    EXPECT_EQ(buffer[0], 2);
    EXPECT_EQ(buffer[9 + 1], 2);

    const std::string bounds = "The rectangle falls out of the bitmap's bounds.";
    const std::string tooMany = "Too many pixels for the buffer or stride too small.";
    uint8_t* data = buffer.data();
    const int size = int(buffer.size());
    // An empty param stands for an exception that names no parameter, which is how the combined
    // size and stride check reports.
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* param;
        std::string message;
    };
    // Rectangles: x 1 + width 10 = 11 exceeds 10 columns, and 5 + INT_MAX would overflow 32-bit
    // arithmetic and could slip past a simple bounds comparison. Sizes: three Bgr24 pixels need 9
    // bytes, so stride 8 is short; 180 bytes at offset 1 need 181. INT_MAX / 4 times 6 rows is
    // 3221225466, beyond the range of int, yet must still end as too many pixels.
    const Case argumentCases[] = {
        {"null buffer", [&] { source->CopyPixels(Int32Rect::Empty, nullptr, size, stride); }, "buffer", kNull},
        {"size 0", [&] { source->CopyPixels(Int32Rect::Empty, data, 0, stride); }, "bufferSize", kOutOfRange},
        {"stride 0", [&] { source->CopyPixels(Int32Rect::Empty, data, size, 0); }, "stride", kOutOfRange},
        {"past right", [&] { source->CopyPixels(Int32Rect(1, 0, 10, 1), data, size, stride); }, "sourceRect", bounds},
        {"past bottom", [&] { source->CopyPixels(Int32Rect(0, 6, 1, 1), data, size, stride); }, "sourceRect", bounds},
        {"negative x", [&] { source->CopyPixels(Int32Rect(-1, 0, 1, 1), data, size, stride); }, "sourceRect", bounds},
        {"x + width beyond int",
         [&] { source->CopyPixels(Int32Rect(5, 0, INT_MAX, 1), data, size, stride); }, "sourceRect", bounds},
        {"stride short", [&] { source->CopyPixels(Int32Rect(2, 1, 3, 2), data, size, 8); }, "", tooMany},
        {"buffer short", [&] { source->CopyPixels(Int32Rect::Empty, data, size - 1, stride); }, "", tooMany},
        // height x stride is beyond INT_MAX: the product is formed in 64 bits.
        {"height x stride", [&] { source->CopyPixels(Int32Rect::Empty, data, size, INT_MAX / 4); }, "", tooMany},
        {"span stride 0", [&] { source->CopyPixels(buffer, 0, 0); }, "stride", kOutOfRange},
        {"span offset -1", [&] { source->CopyPixels(buffer, stride, -1); }, "offset", kOutOfRange},
        // Offset equal to the length is the offset error, not the size error.
        {"span offset = length", [&] { source->CopyPixels(buffer, stride, size); }, "offset", kOutOfRange},
        {"span offset 1", [&] { source->CopyPixels(buffer, stride, 1); }, "", tooMany},
        {"span stride short", [&] { source->CopyPixels(buffer, 29, 0); }, "", tooMany},
        {"span height x stride", [&] { source->CopyPixels(buffer, INT_MAX / 4, 0); }, "", tooMany},
        {"span empty", [&] { source->CopyPixels(std::span<uint8_t>(), stride, 0); }, "offset", kOutOfRange},
        {"rect span offset = length",
         [&] { source->CopyPixels(Int32Rect(0, 0, 1, 1), buffer, 3, size); }, "offset", kOutOfRange},
        {"rect span past right",
         [&] { source->CopyPixels(Int32Rect(9, 0, 2, 1), buffer, stride, 0); }, "sourceRect", bounds},
        {"rect span offset + rows",
         [&] { source->CopyPixels(Int32Rect(0, 0, 10, 6), buffer, stride, 1); }, "", tooMany},
        {"rect span stride short",
         [&] { source->CopyPixels(Int32Rect(0, 0, 2, 1), buffer, 5, 0); }, "", tooMany},
        {"rect span offset + rows beyond int",
         [&] { source->CopyPixels(Int32Rect(0, 0, 1, 6), buffer, INT_MAX / 2, 100); }, "", tooMany},
    };
    for (const Case& c : argumentCases) {
        SCOPED_TRACE(c.what);
        ExpectArgument<ArgumentException>(c.call, c.param, c.message);
    }
    // The parameter-named cases are of the derived types.
    EXPECT_THROW(source->CopyPixels(Int32Rect::Empty, nullptr, size, stride), ArgumentNullException);
    EXPECT_THROW(source->CopyPixels(buffer, stride, size), ArgumentOutOfRangeException);

    // The rectangle form of a span copies to the offset.
    std::vector<uint8_t> small(1 + 2 * 6, 0xEE);
    // Twelve bytes go behind one guard byte, which keeps 0xEE. Index 1 + 6 + 3 = 10 is the second
    // pixel of the second row, (9, 5).
    source->CopyPixels(Int32Rect(8, 4, 2, 2), small, 6, 1);
    EXPECT_EQ(small[0], 0xEE);
    EXPECT_EQ(small[1], 8);
    EXPECT_EQ(small[2], 4);
    EXPECT_EQ(small[1 + 6 + 3], 9);
    EXPECT_EQ(small[1 + 6 + 4], 5);
    // The whole-image span form with an offset.
    std::vector<uint8_t> shifted(2 + buffer.size());
    source->CopyPixels(shifted, stride, 2);
    EXPECT_EQ(shifted[2 + 5 * stride + 27], 9);
}

TEST(KvBitmapSource, DisposedObjectFailsWithItsOwnMessages) {
    const auto source = Wrap(MakeBgr24(4, 3, Coordinates));
    const auto indexed = Wrap(MakeBitmap(4, 4, GUID_WICPixelFormat8bppIndexed));
    // Read before Dispose, so that the later call can be answered from the cache.
    const auto cached = indexed->Palette();
    IUnknown* unknown = source->GetUnknown();
    ASSERT_NE(unknown, nullptr);
    source->Dispose();
    source->Dispose();  // harmless
    indexed->Dispose();

    // The fields stay; the native reference the caller got stays valid.
    EXPECT_EQ(source->PixelWidth(), 4);
    UINT width = 0, height = 0;
    // native takes its own reference before unknown gives up the caller's; releasing first could
    // destroy the bitmap, as source has already let go of it.
    KvComPtr<IWICBitmapSource> native(unknown);
    unknown->Release();
    EXPECT_EQ(native->GetSize(&width, &height), S_OK);
    EXPECT_EQ(width, 4u);

    EXPECT_EQ(source->GetUnknown(), nullptr);
    // Width 4 x 3 bytes x 3 rows is 36, so the arguments are valid and the failure comes from the
    // missing native object.
    std::vector<uint8_t> buffer(36);
    ExpectImagingFailure([&] { source->CopyPixels(buffer, 12, 0); }, "IWICBitmapSource::CopyPixels failed" + kPointer,
                         E_POINTER);
    ExpectImagingFailure([&] { source->CopyPixels(Int32Rect::Empty, buffer.data(), 36, 12); },
                         "IWICBitmapSource::CopyPixels failed" + kPointer, E_POINTER);
    EXPECT_EQ(indexed->Palette(), cached);  // the cache answers
    // Disposed before its palette was read, so there is no cached answer; the result is null
    // rather than an exception.
    const auto unread = Wrap(MakeBitmap(4, 4, GUID_WICPixelFormat8bppIndexed));
    unread->Dispose();
    EXPECT_EQ(unread->Palette(), nullptr);  // a palette that cannot be read
    ExpectArgument<ArgumentException>([&] { KvInvertedColorBitmap inverted(source); }, "source", kDisposed);
}

// A core bitmap whose CloneFrom the test can reach.
class CloneProbe : public KvInvertedColorBitmap {
public:
    CloneProbe() = default;
    void Fill(const KvBitmapSource& source) { CloneFrom(source); }
};

TEST(KvBitmapSource, CloneFromCopiesPixelsAndSharesThePalette) {
    KvComPtr<IWICBitmap> bitmap = MakeBitmap(4, 2, GUID_WICPixelFormat8bppIndexed, 300, 150);
    FillRows(bitmap.get(), [](uint8_t* row, int y) {
        for (int x = 0; x < 4; ++x) row[x] = uint8_t(10 * y + x);
    });
    const auto source = Wrap(bitmap);
    const auto palette = source->Palette();
    const std::vector<uint8_t> before = Pixels(*source);

    CloneProbe clone;
    clone.Fill(*source);
    // Disposing the source before the comparisons proves that the clone holds pixels of its own.
    source->Dispose();
    EXPECT_EQ(clone.Palette(), palette);
    EXPECT_EQ(clone.Format(), PixelFormats::Indexed8);
    EXPECT_EQ(clone.DpiX(), 300.0);
    EXPECT_EQ(clone.DpiY(), 150.0);
    EXPECT_EQ(Pixels(clone), before);
    // Row 1, column 3 holds 10 x 1 + 3, which guards against two equally blank buffers.
    EXPECT_EQ(before[4 + 3], 13);

    CloneProbe fromDisposed;
    ExpectArgument<ArgumentException>([&] { fromDisposed.Fill(*source); }, "bitmapSource", kDisposed);
}

TEST(KvBitmapSource, GetUnknownHandsOutANewReference) {
    // The pointer from MakeBitmap is a temporary, gone after this line; a named one would add a
    // reference and change the counts below.
    const auto source = Wrap(MakeBitmap(2, 2, GUID_WICPixelFormat24bppBGR));
    IUnknown* first = source->GetUnknown();
    IUnknown* second = source->GetUnknown();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    // Two references of the caller's own and the object's one.
    EXPECT_EQ(first->Release(), 2u);
    // Release returns the number of references left; the last 1 is the wrapper's own.
    EXPECT_EQ(second->Release(), 1u);
}

TEST(KvBitmapSource, NativeFailuresRaiseWithTheirCode) {
    // The first code given to BrokenSource fails the reading of the image info, so the error
    // appears at construction; the second, used below, lets construction pass and fails the copy.
    ExpectImagingFailure([] { Wrap(KvComPtr<IWICBitmapSource>(new BrokenSource(WINCODEC_ERR_BADIMAGE, S_OK))); },
                         "Kvi_GetImageInfo failed." + kBadImage, WINCODEC_ERR_BADIMAGE);
    const auto broken = Wrap(KvComPtr<IWICBitmapSource>(new BrokenSource(S_OK, WINCODEC_ERR_BADIMAGE)));
    std::vector<uint8_t> buffer(36);
    ExpectImagingFailure([&] { broken->CopyPixels(buffer, 12, 0); }, "IWICBitmapSource::CopyPixels failed" + kBadImage,
                         WINCODEC_ERR_BADIMAGE);
}

TEST(KvBitmapSource, FailurePiecesNameTheBitmap) {
    const auto source = Wrap(MakeBitmap(7, 5, GUID_WICPixelFormat8bppGray));
    EXPECT_EQ(ErrorFormatter::FromBitmapSource(source), "(BitmapSource: width 7, height 5, format Gray8)");
    // A null pointer is described in the text instead of being dereferenced.
    EXPECT_EQ(ErrorFormatter::FromBitmapSource(std::shared_ptr<const KvBitmapSource>()), "(BitmapSource: null)");
}

}  // namespace
