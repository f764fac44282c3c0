/*
 * Drives KvWriteableBitmap through creation, locking, pixel writes, drawing, loading, palettes and
 * disposal, mostly against the real imaging engine. A typical test makes a bitmap with Blank, acts
 * on it and compares the packed bytes that Pixels reads back with bytes worked out by hand.
 * Refusals go through the Expect helpers, which take the exception type with the exact message,
 * and the parameter name or HRESULT where there is one. Lock failures that are hard to provoke in
 * the engine come from FakeBitmap and FakeLock, and the load tests share one PNG file written by
 * their fixture. The lock state links many of the tests: some calls work on the held buffer,
 * others refuse a locked bitmap, and each Lock needs its own Unlock.
 */
#include "managed/Core/KvWriteableBitmap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "core_bitmap_support.h"
#include "managed/Core/WICPixelFormats.h"
#include "managed/ErrorFormatter.h"
#include "managed/Internal/StreamAdapter.h"
#include "platform/dotnet/FileStream.h"
#include "platform/dotnet/MemoryStream.h"
#include "tests/file_support.h"

namespace {

using namespace coretest;
using Kestrava::Imaging::AlphaBlendOptions;
using Kestrava::Imaging::ErrorFormatter;
using Kestrava::Imaging::KestravaImagingException;
using Kestrava::Imaging::Core::KvBitmapPalette;
using Kestrava::Imaging::Core::KvBitmapPaletteType;
using Kestrava::Imaging::Core::KvWriteableBitmap;
using System::ArgumentException;
using System::ArgumentNullException;
using System::ArgumentOutOfRangeException;
using System::InvalidOperationException;
using System::Windows::Int32Rect;
using System::Windows::Media::Color;
using System::Windows::Media::PixelFormat;
using System::Windows::Media::PixelFormats;
using System::Windows::Media::Imaging::BitmapPalette;
using System::Windows::Media::Imaging::BitmapPalettes;

// NaN makes each ordered comparison false, so a limit test written as "too low or too high" would
// let it through. The setters have to refuse it all the same.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Expected from the calls that hand the bitmap to the engine for drawing and from WritePixels with
// a bitmap source. WritePixels from a buffer does not give it, because that form writes into the
// held buffer instead.
const std::string kLockedRefusal = "Bitmap cannot be locked for this operation.";
// Expected when the source pointer lies in the bitmap's own locked buffer and the rows read and
// the rows written overlap at different places.
const std::string kOverlap = "The source and destination overlap.";

// Makes a bitmap at 96 dpi. An indexed format needs a palette here and the other formats must go
// without one, or the constructor throws; tests of refusals therefore call Blank inside the lambda
// they check. The result is a shared_ptr because WritePixels and the copying constructor take
// their source that way.
std::shared_ptr<KvWriteableBitmap> Blank(int width, int height, const PixelFormat& format = PixelFormats::Bgr24,
                                         std::shared_ptr<const BitmapPalette> palette = nullptr) {
    return std::make_shared<KvWriteableBitmap>(width, height, 96.0, 96.0, format, palette);
}

// Bgr24 pixels of a width x height image, rows packed: pixel (x, y) = (x + 10y, 100 + x, 200 + y).
std::vector<uint8_t> Pattern(int width, int height) {
    std::vector<uint8_t> bytes;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The three channels get values from separate ranges, so a swapped channel or a slip
            // of one row or column shows in the bytes. The casts would wrap for large images; in
            // the largest one used here, 4 x 3, blue stays at or below 23 and red at or below 202.
            bytes.push_back(uint8_t(x + 10 * y));
            bytes.push_back(uint8_t(100 + x));
            bytes.push_back(uint8_t(200 + y));
        }
    }
    return bytes;
}

// --- Blank creation -----------------------------------------------------------

struct LimitCase {
    int width, height;
    double dpiX, dpiY;
    PixelFormat format;
    const char* param;  // the refused parameter; "" for the size message
};

// The size limit lies at 2 GiB. A row of 1000000 one-bit pixels takes 125000 bytes, so 17179 rows
// need 2147375000 bytes and pass, while 17180 need 2147500000 and fail. At four bytes a pixel,
// 23170 squared gives 2147395600 and passes, 23171 squared gives 2147580964 and fails. The
// oversized rows with dpiX 0 also show that the size is tested before the resolution.
TEST(KvWriteableBitmap, BlankLimitsInTheirOrder) {
    // A bad resolution after a passing size test shows the size test passed without
    // allocating the image.
    const LimitCase cases[] = {
        {1000000, 1, 0, 96, PixelFormats::Bgr24, "dpiX"},
        {1000001, 1, 96, 96, PixelFormats::Bgr24, "pixelWidth"},
        {0, 1, 96, 96, PixelFormats::Bgr24, "pixelWidth"},
        {1, 1000001, 96, 96, PixelFormats::Bgr24, "pixelHeight"},
        {1, 0, 96, 96, PixelFormats::Bgr24, "pixelHeight"},
        {1000000, 17179, 0, 96, PixelFormats::BlackWhite, "dpiX"},
        {1000000, 17180, 0, 96, PixelFormats::BlackWhite, ""},
        {23170, 23170, 0, 96, PixelFormats::Bgra32, "dpiX"},
        {23171, 23171, 0, 96, PixelFormats::Bgra32, ""},
        {1000000, 1000000, 96, 96, PixelFormats::Rgba128Float, ""},
        {1, 1, 10000, 0, PixelFormats::Bgr24, "dpiY"},
        {1, 1, 10000.5, 96, PixelFormats::Bgr24, "dpiX"},
        {1, 1, 96, 10000.5, PixelFormats::Bgr24, "dpiY"},
        {1, 1, -1, 96, PixelFormats::Bgr24, "dpiX"},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const auto make = [&] { KvWriteableBitmap(c.width, c.height, c.dpiX, c.dpiY, c.format, nullptr); };
        // Too large a size is the fault of width, height and format together, so the exception
        // carries no parameter name. A single bad argument gives the range exception with its own
        // name.
        if (*c.param == 0) {
            ExpectArgument<ArgumentException>(make, "", "The bitmap dimensions are too large.");
        } else {
            ExpectArgument<ArgumentOutOfRangeException>(make, c.param, kOutOfRange);
        }
    }
}

TEST(KvWriteableBitmap, ResolutionLimitsOfConstructorAndSetters) {
    // The constructor lets NaN through as a resolution, unlike the setters below, and 10000 itself
    // is still within the limit.
    const auto bitmap = std::make_shared<KvWriteableBitmap>(2, 2, 10000.0, kNaN, PixelFormats::Bgr24, nullptr);
    EXPECT_EQ(bitmap->DpiX(), 10000.0);
    // The refused values sit on both sides of the allowed range: zero and below, just above 10000,
    // and NaN, which no plain comparison catches.
    for (double bad : {kNaN, 0.0, -5.0, 10000.5}) {
        ExpectArgument<ArgumentOutOfRangeException>([&] { bitmap->DpiX(bad); }, "value", kOutOfRange);
        ExpectArgument<ArgumentOutOfRangeException>([&] { bitmap->DpiY(bad); }, "value", kOutOfRange);
    }
    // The setters do not test the lock.
    bitmap->Lock();
    // Both setters run under the lock with values different from each other and from the start, so
    // that a swapped or dropped one shows in the checks below.
    bitmap->DpiX(300);
    bitmap->DpiY(10000);
    bitmap->Unlock();
    EXPECT_EQ(bitmap->DpiX(), 300.0);
    EXPECT_EQ(bitmap->DpiY(), 10000.0);
    // The engine has them too: a copy reads them back.
    const KvWriteableBitmap copy(std::static_pointer_cast<const KvBitmapSource>(bitmap));
    EXPECT_EQ(copy.DpiX(), 300.0);
    EXPECT_EQ(copy.DpiY(), 10000.0);
}

TEST(KvWriteableBitmap, BlankFormatAndPaletteChecks) {
    // Not black and white, which the engine takes for its fixed kind.
    const Color two[] = {Color::FromRgb(10, 20, 30), Color::FromRgb(255, 255, 255)};
    const Color three[] = {Color::FromRgb(0, 0, 0), Color::FromRgb(1, 1, 1), Color::FromRgb(2, 2, 2)};
    // Two colours fill Indexed1 exactly, since one bit gives 2 entries. The triple goes one over
    // and is refused.
    const auto pair = std::make_shared<BitmapPalette>(two);
    const auto triple = std::make_shared<BitmapPalette>(three);
    ExpectArgument<ArgumentException>([&] { Blank(2, 2, PixelFormats::Default); }, "pixelFormat",
                                      "Unsupported pixel format.");
    ExpectArgument<ArgumentException>([&] { Blank(2, 2, PixelFormats::Indexed8); }, "pixelFormat",
                                      "Indexed pixel formats require a valid palette.");
    ExpectArgument<ArgumentException>([&] { Blank(2, 2, PixelFormats::Bgr24, pair); }, "pixelFormat",
                                      "Only indexed pixel formats support a palette.");
    ExpectArgument<ArgumentException>([&] { Blank(2, 2, PixelFormats::Indexed1, triple); }, "palette",
                                      "Palette contains too many entries for the pixel format.");

    // A palette that matches no predefined one by identity is reported as Custom, with its colours
    // in the order given.
    const auto custom = Blank(2, 2, PixelFormats::Indexed1, pair);
    ASSERT_TRUE(custom->Palette());
    EXPECT_EQ(custom->Palette()->PaletteType(), KvBitmapPaletteType::Custom);
    ASSERT_TRUE(custom->Palette()->Colors());
    EXPECT_EQ(*custom->Palette()->Colors(), std::vector<Color>(std::begin(two), std::end(two)));

    // A predefined palette is known by identity and keeps its kind in the engine.
    const auto gray = Blank(2, 2, PixelFormats::Indexed4, BitmapPalettes::Gray16());
    ASSERT_TRUE(gray->Palette());
    EXPECT_EQ(gray->Palette()->PaletteType(), KvBitmapPaletteType::FixedGray16);
    // A blank bitmap is unlocked and its pixels are zero.
    const auto bitmap = Blank(3, 2, PixelFormats::Bgr24);
    EXPECT_EQ(bitmap->Buffer(), nullptr);
    EXPECT_EQ(bitmap->BufferSize(), 0);
    EXPECT_EQ(bitmap->Stride(), 0);
    // 18 bytes are 3 x 2 pixels of 3 bytes: Pixels returns the rows packed, without the padding a
    // locked stride may have.
    EXPECT_EQ(Pixels(*bitmap), std::vector<uint8_t>(18, 0));
    EXPECT_EQ(bitmap->Format(), PixelFormats::Bgr24);
}

TEST(KvWriteableBitmap, EveryTableFormatButBgr101010IsCreated) {
    for (const PixelFormat& format : Kestrava::Imaging::Core::PixelFormatTable) {
        if (format == PixelFormats::Bgr101010) {
            continue;
        }
        SCOPED_TRACE(format.ToString());
        const bool indexed = Kestrava::Imaging::Core::IsIndexedFormat(format);
        // The black and white palette has two colours, which fit even the one-bit format, so the
        // same palette serves the indexed formats in the table. The others get null because they
        // refuse a palette.
        const auto bitmap = Blank(3, 2, format, indexed ? BitmapPalettes::BlackAndWhite() : nullptr);
        EXPECT_EQ(bitmap->Format(), format);
        EXPECT_EQ(bitmap->PixelWidth(), 3);
    }
    // The engine makes no 32bppBGR101010 bitmap; the message carries the record.
    ExpectImagingFailure([] { Blank(3, 2, PixelFormats::Bgr101010); },
                         "Kvi_CreateImage failed.(ImageInfo: width 3, height 2, format "
                         "{6fddc324-4e03-4bfe-b185-3d77768dc914})(HRESULT: 0x88982F80 : "
                         "WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT)",
                         WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
}

// A platform bitmap of Bgr24 or Indexed4 pixels given by the test.
class PlatformBitmap : public System::Windows::Media::Imaging::BitmapSource {
public:
    // Keeps the rows as given, with their stride, and hands them out through one CopyPixels
    // overload. The rows vector must hold at least height x stride bytes, because the copy reads
    // that much without checking.
    PlatformBitmap(PixelFormat format, int width, int height, std::vector<uint8_t> rows, int stride,
                   std::shared_ptr<BitmapPalette> palette)
        : m_format(format), m_width(width), m_height(height), m_rows(std::move(rows)), m_stride(stride),
          m_palette(std::move(palette)) {}
    PixelFormat Format() const override { return m_format; }
    int PixelWidth() const override { return m_width; }
    int PixelHeight() const override { return m_height; }
    // The two resolutions differ from each other and from the usual 96, so a swapped or defaulted
    // value is noticed.
    double DpiX() const override { return 150; }
    double DpiY() const override { return 75; }
    std::shared_ptr<BitmapPalette> Palette() const override { return m_palette; }
    // The conversion is expected to use the pointer overload below. A call to either span overload
    // fails the test.
    void CopyPixels(std::span<uint8_t>, int, int) override { ADD_FAILURE(); }
    void CopyPixels(const Int32Rect&, std::span<uint8_t>, int, int) override { ADD_FAILURE(); }
    void CopyPixels(const Int32Rect& rect, void* buffer, int bufferSize, int stride) override {
        // An empty rectangle asks for the whole image, the only request this class answers.
        EXPECT_TRUE(rect.IsEmpty());
        // The product is taken in 64 bits so that it cannot wrap. The last row counts with its
        // full stride, so a buffer cut short after the last pixel would not do.
        ASSERT_GE(int64_t(bufferSize), int64_t(stride) * m_height);
        for (int y = 0; y < m_height; ++y) {
            // Rows are copied one at a time because the caller's stride may be wider than
            // m_stride. A single copy of the whole block would then shift each row after the
            // first.
            std::memcpy(static_cast<uint8_t*>(buffer) + size_t(y) * stride, m_rows.data() + size_t(y) * m_stride,
                        size_t(m_stride));
        }
    }

protected:
    std::shared_ptr<Freezable> CreateInstanceCore() const override { return nullptr; }

private:
    PixelFormat m_format;
    int m_width, m_height;
    std::vector<uint8_t> m_rows;
    int m_stride;
    std::shared_ptr<BitmapPalette> m_palette;
};

TEST(KvWriteableBitmap, FromPlatformBitmapTakesItsPixelsAndPalette) {
    ExpectArgument<ArgumentNullException>(
        [] { KvWriteableBitmap(std::shared_ptr<System::Windows::Media::Imaging::BitmapSource>()); }, "bitmapSource",
        kNull);
    // The stride of 9 is three pixels of 3 bytes, without padding.
    const auto colour = std::make_shared<PlatformBitmap>(PixelFormats::Bgr24, 3, 2, Pattern(3, 2), 9, nullptr);
    // The cast settles which constructor runs: the class can also be built from a KvBitmapSource
    // or a Stream held in a shared_ptr.
    const KvWriteableBitmap bitmap(std::static_pointer_cast<System::Windows::Media::Imaging::BitmapSource>(colour));
    EXPECT_EQ(Pixels(bitmap), Pattern(3, 2));
    EXPECT_EQ(bitmap.DpiX(), 150.0);
    EXPECT_EQ(bitmap.DpiY(), 75.0);
    EXPECT_EQ(bitmap.Buffer(), nullptr);

    // Three four-bit pixels with the indices 1, 15 and 10 take 12 bits, so the row is the two
    // bytes 0x1F and 0xA0, and the low half of the second is filler.
    const auto indexed =
        std::make_shared<PlatformBitmap>(PixelFormats::Indexed4, 3, 1, std::vector<uint8_t>{0x1F, 0xA0}, 2,
                                         BitmapPalettes::Gray16());
    const KvWriteableBitmap gray(std::static_pointer_cast<System::Windows::Media::Imaging::BitmapSource>(indexed));
    EXPECT_EQ(Pixels(gray), (std::vector<uint8_t>{0x1F, 0xA0}));
    // The palette object is one of the predefined ones, so its kind must survive the conversion
    // and not turn into Custom.
    EXPECT_EQ(gray.Palette()->PaletteType(), KvBitmapPaletteType::FixedGray16);
}

TEST(KvWriteableBitmap, CopyOfCoreBitmapIsDeepAndUnlocked) {
    ExpectArgument<ArgumentNullException>([] { KvWriteableBitmap(std::shared_ptr<const KvBitmapSource>()); },
                                          "bitmapSource", kNull);
    const auto source = Wrap(MakeBgr24(3, 2, [](int x, int y) { return uint32_t(x * 16 + y); }).get());
    const auto copy = std::make_shared<KvWriteableBitmap>(std::static_pointer_cast<const KvBitmapSource>(source));
    EXPECT_EQ(Pixels(*copy), Pixels(*source));
    // The fill changes the copy alone. If the two shared their pixels, both would show the fill
    // and the comparison below would find them equal.
    copy->FillRectangle(Int32Rect(0, 0, 3, 2), Color::FromRgb(1, 2, 3));
    EXPECT_NE(Pixels(*copy), Pixels(*source));
    EXPECT_EQ(copy->Buffer(), nullptr);
}

// --- Lock -----------------------------------------------------------------------

TEST(KvWriteableBitmap, LockIsCounted) {
    // Five Bgr24 pixels need 15 bytes, but the engine may pad a row, so the tests ask only for a
    // stride of at least 15.
    const auto bitmap = Blank(5, 3);
    bitmap->Lock();
    void* const buffer = bitmap->Buffer();
    ASSERT_NE(buffer, nullptr);
    EXPECT_GE(bitmap->Stride(), 15);
    // The last row may come without its padding, so the lower bound is two full strides plus the
    // 15 bytes of the third row.
    EXPECT_GE(int64_t(bitmap->BufferSize()), int64_t(bitmap->Stride()) * 2 + 15);
    // The second Lock only raises the count. Its Unlock must leave the buffer at the same address,
    // and only the Unlock that pairs with the first Lock lets it go.
    bitmap->Lock();
    bitmap->Unlock();
    EXPECT_EQ(bitmap->Buffer(), buffer);
    bitmap->Unlock();
    EXPECT_EQ(bitmap->Buffer(), nullptr);
    EXPECT_EQ(bitmap->BufferSize(), 0);
    EXPECT_EQ(bitmap->Stride(), 0);
    // The count may not drop below zero: one Unlock too many throws, so an unbalanced caller hears
    // of it.
    ExpectMessage<InvalidOperationException>([&] { bitmap->Unlock(); },
                                             "Unlock cannot be called on an unlocked KvWriteableBitmap.");
}

TEST(KvWriteableBitmap, CopyPixelsWhileLockedReadsTheHeldBuffer) {
    const auto bitmap = Blank(4, 3);
    bitmap->Lock();
    // The bitmap is locked twice so that the copies below run with a count above one. The two
    // Unlock calls at the end then show that CopyPixels did not change the count.
    bitmap->Lock();
    void* const buffer = bitmap->Buffer();
    const int stride = bitmap->Stride();
    auto* bytes = static_cast<uint8_t*>(buffer);
    bytes[stride * 2 + 3] = 0x5A;  // pixel (1, 2), blue
    std::vector<uint8_t> row(12);
    // Only row 2 is copied, so pixel (1, 2) lands at byte 3 of the result. The value was written
    // straight through the pointer, so it is found only if the copy reads the held memory.
    bitmap->CopyPixels(Int32Rect(0, 2, 4, 1), row.data(), 12, 12);
    EXPECT_EQ(row[3], 0x5A);
    std::vector<uint8_t> all(36);
    // In the packed copy of the whole image the same byte lies at 2 x 12 + 3 = 27.
    bitmap->CopyPixels(all, 12, 0);
    EXPECT_EQ(all[27], 0x5A);
    std::vector<uint8_t> offsetCopy(40, 0xEE);
    // One pixel is copied with stride 3 to offset 4, so it fills bytes 4 to 6. Byte 3 keeps its
    // 0xEE, which shows that nothing is written before the offset.
    bitmap->CopyPixels(Int32Rect(1, 2, 1, 1), offsetCopy, 3, 4);
    EXPECT_EQ(offsetCopy[4], 0x5A);
    EXPECT_EQ(offsetCopy[3], 0xEE);
    // Still locked with the same buffer after the copies, and the base's checks apply.
    EXPECT_EQ(bitmap->Buffer(), buffer);
    ExpectArgument<ArgumentOutOfRangeException>(
        [&] { bitmap->CopyPixels(Int32Rect(0, 0, 5, 1), row.data(), 12, 12); }, "sourceRect",
        "The rectangle falls out of the bitmap's bounds.");
    bitmap->Unlock();
    // One of the two locks is still held here, so the buffer must not have moved or gone.
    EXPECT_EQ(bitmap->Buffer(), buffer);
    bitmap->Unlock();
    EXPECT_EQ(Pixels(*bitmap)[27], 0x5A);
}

// A bitmap of 128 MiB is kept in blocks, and each lock gets a buffer of its own:
// the Buffer handed out by Lock must stay valid across a locked CopyPixels.
TEST(KvWriteableBitmap, BlockStorageBufferSurvivesLockedCopy) {
    // 16384 x 8192 pixels of one byte are exactly 134217728 bytes, the 128 MiB named above.
    const auto bitmap = Blank(16384, 8192, PixelFormats::Gray8);
    bitmap->Lock();
    auto* const buffer = static_cast<uint8_t*>(bitmap->Buffer());
    ASSERT_NE(buffer, nullptr);
    const int stride = bitmap->Stride();
    buffer[size_t(stride) * 5000 + 77] = 0x42;
    std::vector<uint8_t> probe(16);
    // The probe starts at x = 70, so the byte written at x = 77 must turn up at index 7.
    bitmap->CopyPixels(Int32Rect(70, 5000, 16, 1), probe.data(), 16, 16);
    EXPECT_EQ(probe[7], 0x42);
    EXPECT_EQ(bitmap->Buffer(), buffer);
    buffer[size_t(stride) * 8191 + 16383] = 0x24;  // a write through Buffer after the copy
    bitmap->Unlock();
    // Now the copy reads the bitmap's own storage. It finds the late write only if Unlock stored
    // the same buffer the test wrote to. The probe starts at 16368, which puts the last pixel,
    // 16383, at index 15.
    bitmap->CopyPixels(Int32Rect(16368, 8191, 16, 1), probe.data(), 16, 16);
    EXPECT_EQ(probe[15], 0x24);
    bitmap->CopyPixels(Int32Rect(70, 5000, 16, 1), probe.data(), 16, 16);
    EXPECT_EQ(probe[7], 0x42);
}

// A 4 x 4 Bgra32 bitmap of no engine whose locks report what the test says.
class FakeLock : public KvComObject<IWICBitmapLock> {
public:
    // Raises *live on creation and the destructor lowers it again, so the test can see whether a
    // lock was given back. The counter belongs to the FakeBitmap, which must therefore outlive its
    // locks.
    FakeLock(UINT size, HRESULT dataHr, HRESULT strideHr, int* live)
        : m_size(size), m_dataHr(dataHr), m_strideHr(strideHr), m_live(live) {
        ++*m_live;
    }
    HRESULT GetSize(UINT* w, UINT* h) override {
        *w = *h = 4;
        return S_OK;
    }
    // The stride is filled in even when the result is a failure. A caller that ignores the HRESULT
    // would end up with a Stride of 16, which the test checks for.
    HRESULT GetStride(UINT* stride) override {
        *stride = 16;
        return m_strideHr;
    }
    // The size and the pointer are filled in whatever the result, so only a caller that goes by
    // the HRESULT leaves its Buffer null. The size is what the test chose, not the length of
    // m_bytes.
    HRESULT GetDataPointer(UINT* size, WICInProcPointer* data) override {
        *size = m_size;
        *data = m_bytes;
        return m_dataHr;
    }
    HRESULT GetPixelFormat(WICPixelFormatGUID* format) override {
        *format = GUID_WICPixelFormat32bppBGRA;
        return S_OK;
    }

protected:
    // Protected, because the object is destroyed through its reference count and not by a direct
    // delete.
    ~FakeLock() override { --*m_live; }

private:
    // 64 bytes are four rows of 16, the true size of the 4 x 4 image. When m_size claims more,
    // nothing may read or write beyond these bytes.
    BYTE m_bytes[64] = {};
    UINT m_size;
    HRESULT m_dataHr, m_strideHr;
    int* m_live;
};

// A 4 x 4 Bgra32 bitmap that can do little more than be locked. The test sets size, dataHr and
// strideHr before it calls Lock, which passes them to the new FakeLock, and afterwards reads
// flags, rect and live.
class FakeBitmap : public KvComObject<IWICBitmap> {
public:
    UINT size = 64;
    HRESULT dataHr = S_OK, strideHr = S_OK;
    // The number of locks now alive. Above zero after a failed Lock, it would mean that the
    // wrapper kept a lock it cannot release.
    int live = 0;
    DWORD flags = 0;
    WICRect rect{};

    HRESULT GetSize(UINT* w, UINT* h) override {
        *w = *h = 4;
        return S_OK;
    }
    HRESULT GetPixelFormat(WICPixelFormatGUID* format) override {
        *format = GUID_WICPixelFormat32bppBGRA;
        return S_OK;
    }
    HRESULT GetResolution(double* x, double* y) override {
        *x = *y = 96;
        return S_OK;
    }
    // This is the WIC answer for a bitmap without a palette, so reading the palette of this bitmap
    // is an ordinary case and not an engine fault.
    HRESULT CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
    HRESULT CopyPixels(const WICRect*, UINT, UINT, BYTE*) override { return E_NOTIMPL; }
    // The rectangle is read without a null test, so the wrapper must pass one even when it locks
    // the whole image. The new object starts without a reference, and the AddRef gives the caller
    // the one it has to release.
    HRESULT Lock(const WICRect* r, DWORD f, IWICBitmapLock** out) override {
        rect = *r;
        flags = f;
        *out = new FakeLock(size, dataHr, strideHr, &live);
        (*out)->AddRef();
        return S_OK;
    }
    HRESULT SetPalette(IWICPalette*) override { return E_NOTIMPL; }
    HRESULT SetResolution(double, double) override { return E_NOTIMPL; }
};

TEST(KvWriteableBitmap, LockFailuresLeaveItUnlocked) {
    const std::string unlocked = "Unlock cannot be called on an unlocked KvWriteableBitmap.";
    struct Case {
        const char* name;
        UINT size;
        HRESULT dataHr, strideHr;
        std::string message;
        HRESULT hr;
    };
    const std::string dataFailed = "Failed to get data pointer after locking bitmap.";
    const Case cases[] = {
        // BufferSize is int: a lock of 2 GiB or more is let go, not handed out negative.
        {"2 GiB", 0x80000000u, S_OK, S_OK,
         dataFailed + "(HRESULT: 0x80070216 : (INTSAFE_E_ARITHMETIC_OVERFLOW) WINCODEC_ERR_VALUEOVERFLOW)", INTSAFE_E_ARITHMETIC_OVERFLOW},
        {"4 GiB less one", 0xFFFFFFFFu, S_OK, S_OK,
         dataFailed + "(HRESULT: 0x80070216 : (INTSAFE_E_ARITHMETIC_OVERFLOW) WINCODEC_ERR_VALUEOVERFLOW)", INTSAFE_E_ARITHMETIC_OVERFLOW},
        {"data pointer", 64, E_FAIL, S_OK, dataFailed + ErrorFormatter::FromHR(E_FAIL), E_FAIL},
        {"stride", 64, S_OK, E_FAIL, "Failed to get stride after locking bitmap." + ErrorFormatter::FromHR(E_FAIL),
         E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The raw pointer stays usable because native holds a reference to the object for the rest
        // of the loop body.
        auto* fake = new FakeBitmap();
        KvComPtr<IWICBitmap> native(fake);
        fake->size = c.size;
        fake->dataHr = c.dataHr;
        fake->strideHr = c.strideHr;
        const auto bitmap = Kestrava::Imaging::Internal::KvBitmapSourceAccess::WrapWriteable(native.get());
        native->AddRef();  // WrapWriteable took the reference native gave it
        // The native lock itself succeeds in each of these cases; what fails is a later step that
        // queries it. The checks that follow ask that the wrapper undo the lock before it throws.
        ExpectImagingFailure([&] { bitmap->Lock(); }, c.message, c.hr);
        EXPECT_EQ(fake->live, 0);
        EXPECT_EQ(bitmap->Buffer(), nullptr);
        EXPECT_EQ(bitmap->BufferSize(), 0);
        EXPECT_EQ(bitmap->Stride(), 0);
        // Unlock must throw here as well: the failed Lock may not have raised the count.
        ExpectMessage<InvalidOperationException>([&] { bitmap->Unlock(); }, unlocked);
    }
    // INT32_MAX itself is handed out; the whole image is locked for reading and writing.
    auto* fake = new FakeBitmap();
    KvComPtr<IWICBitmap> native(fake);
    // The largest size an int can hold is the boundary: one more is 2 GiB, the first case refused
    // above. The fake has only 64 bytes behind this size, so the test looks at the numbers and
    // leaves the pixels alone.
    fake->size = 0x7FFFFFFFu;
    const auto bitmap = Kestrava::Imaging::Internal::KvBitmapSourceAccess::WrapWriteable(native.get());
    native->AddRef();
    bitmap->Lock();
    EXPECT_EQ(bitmap->BufferSize(), INT32_MAX);
    EXPECT_EQ(bitmap->Stride(), 16);
    // Both flags are needed because one held buffer serves the reads of CopyPixels as well as the
    // writes of WritePixels.
    EXPECT_EQ(fake->flags, DWORD(WICBitmapLockRead | WICBitmapLockWrite));
    EXPECT_EQ(fake->rect.Width, 4);
    EXPECT_EQ(fake->rect.Height, 4);
    // One native lock is alive while the wrapper is locked, and none after the matching Unlock.
    EXPECT_EQ(fake->live, 1);
    bitmap->Unlock();
    EXPECT_EQ(fake->live, 0);
}

TEST(KvWriteableBitmap, CloneIntoAnEmptyWriteableBitmap) {
    const auto source = Blank(3, 2);
    source->FillRectangle(Int32Rect(0, 0, 3, 2), Color::FromRgb(7, 8, 9));
    // The source stays locked during the clone, to show that neither its lock nor its buffer is
    // carried over.
    source->Lock();
    // EmptyWriteable gives an object without an image, and CloneFrom then fills it from the
    // source.
    const auto clone = Kestrava::Imaging::Internal::KvBitmapSourceAccess::EmptyWriteable();
    Kestrava::Imaging::Internal::KvBitmapSourceAccess::CloneFrom(*clone, *source);
    EXPECT_EQ(clone->Buffer(), nullptr);
    EXPECT_EQ(Pixels(*clone), Pixels(*source));
    clone->FillRectangle(Int32Rect(0, 0, 1, 1), Color::FromRgb(1, 1, 1));  // unlocked and its own
    // Blue is stored first, so the source colour (7, 8, 9) begins with 9. It is unchanged after
    // the fill of the clone.
    EXPECT_EQ(Pixels(*source)[0], 9);
    EXPECT_EQ(Pixels(*clone)[0], 1);
    source->Unlock();
}

// --- Buffer writes ------------------------------------------------------------

TEST(KvWriteableBitmap, BufferWritesPlacePixels) {
    const std::vector<uint8_t> source = Pattern(4, 3);  // stride 12
    {
        // A rectangle of the source written at a point, from a pointer and from a span.
        const auto bitmap = Blank(5, 4);
        // In this form the rectangle belongs to the source and the last two arguments are the
        // destination. Two by two pixels written at (3, 2) end exactly in the corner of the 5 x 4
        // bitmap, so the bounds tests run at their limit.
        bitmap->WritePixels(Int32Rect(1, 1, 2, 2), source.data(), int(source.size()), 12, 3, 2);
        const std::vector<uint8_t> pixels = Pixels(*bitmap);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 5; ++x) {
                const bool inside = x >= 3 && y >= 2;
                for (int c = 0; c < 3; ++c) {
                    // Destination (3, 2) came from source (1, 1), so one row and two columns are
                    // taken off. For that pixel the index is 1 x 12 + 1 x 3 = 15, while it lies at
                    // 2 x 15 + 3 x 3 = 39 in the destination.
                    const uint8_t expected = inside ? source[size_t((y - 1) * 12 + (x - 2) * 3 + c)] : 0;
                    EXPECT_EQ(pixels[size_t(y * 15 + x * 3 + c)], expected) << x << "," << y << "," << c;
                }
            }
        }
        const auto other = Blank(5, 4);
        other->WritePixels(Int32Rect(1, 1, 2, 2), std::span<const uint8_t>(source), 12, 3, 2);
        EXPECT_EQ(Pixels(*other), pixels);
    }
    {
        // The buffer's pixels into a rectangle; the empty rectangle is the whole image.
        const auto bitmap = Blank(4, 3);
        // Without a destination point the rectangle means the place in the bitmap, and the buffer
        // is read from its first byte. This is the other way round from the form tested above, so
        // the two are easy to confuse.
        bitmap->WritePixels(Int32Rect::Empty, source.data(), int(source.size()), 12);
        EXPECT_EQ(Pixels(*bitmap), source);
        // Each row has 6 bytes of pixels and one filler byte of 0xEE. The filler must be stepped
        // over and may not appear in the bitmap.
        const std::vector<uint8_t> two = {0, 1, 2, 3, 4, 5, 0xEE, 6, 7, 8, 9, 10, 11, 0xEE};  // stride 7
        bitmap->WritePixels(Int32Rect(1, 1, 2, 2), two.data(), int(two.size()), 7);
        std::vector<uint8_t> expected = source;
        for (int y = 0; y < 2; ++y) {
            // Source row y starts at 7y and goes to row 1 + y from column 1, so row 0 lands at
            // byte 12 + 3 = 15 of the expected image.
            std::copy_n(two.begin() + 7 * y, 6, expected.begin() + (1 + y) * 12 + 3);
        }
        EXPECT_EQ(Pixels(*bitmap), expected);
        // The three bytes in front are to be skipped by the offset argument. Pixels shifted by
        // 0xCC would show an offset that was ignored.
        std::vector<uint8_t> padded(3 + source.size(), 0xCC);
        std::copy(source.begin(), source.end(), padded.begin() + 3);
        const auto other = Blank(4, 3);
        other->WritePixels(Int32Rect::Empty, std::span<const uint8_t>(padded), 12, 3);
        EXPECT_EQ(Pixels(*other), source);
    }
    {
        // Sub-byte pixels keep their neighbours.
        const auto bitmap = Blank(16, 1, PixelFormats::BlackWhite);
        const uint8_t ones[] = {0xFF};
        // Three one-bit pixels go to columns 5 to 7. The leftmost pixel is the highest bit, so
        // they fill the low three bits of the first byte, 0x07. The other five bits and the second
        // byte keep their zeros.
        bitmap->WritePixels(Int32Rect(0, 0, 3, 1), ones, 1, 1, 5, 0);
        EXPECT_EQ(Pixels(*bitmap), (std::vector<uint8_t>{0x07, 0x00}));
    }
}

TEST(KvWriteableBitmap, BufferWriteWhileLockedGoesIntoTheHeldBuffer) {
    const auto bitmap = Blank(2, 2);
    bitmap->Lock();
    const uint8_t pixel[] = {9, 8, 7};
    // No InvalidOperationException here, although the bitmap is locked: the pixel goes straight
    // into the held buffer and can be read there before Unlock.
    bitmap->WritePixels(Int32Rect(0, 0, 1, 1), pixel, 3, 3, 1, 1);
    const auto* bytes = static_cast<const uint8_t*>(bitmap->Buffer());
    // Pixel (1, 1) lies one stride down and 3 bytes in. The engine's stride is used, since it may
    // be wider than the 6 bytes of pixels.
    EXPECT_EQ(bytes[bitmap->Stride() + 3], 9);
    EXPECT_EQ(bytes[bitmap->Stride() + 5], 7);
    bitmap->Unlock();
    EXPECT_EQ(Pixels(*bitmap), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 8, 7}));
}

TEST(KvWriteableBitmap, OwnBufferWriteAtTheSameRowsPassesOneRowDownIsRefused) {
    const auto bitmap = Blank(4, 4);
    // Only the first row is coloured, as the bytes 3, 2, 1, so the final check can tell which rows
    // were copied.
    bitmap->FillRectangle(Int32Rect(0, 0, 4, 1), Color::FromRgb(1, 2, 3));
    bitmap->Lock();
    const int stride = bitmap->Stride();
    const int size = bitmap->BufferSize();
    void* const buffer = bitmap->Buffer();
    // Source and destination are the same rows of the same memory, so the write changes nothing
    // and is let through. Both forms have to recognise that.
    bitmap->WritePixels(Int32Rect::Empty, buffer, size, stride);
    bitmap->WritePixels(Int32Rect(0, 0, 4, 4), buffer, size, stride, 0, 0);
    // The buffer is read from row 0 and written from row 1, so rows 1 and 2 are source and
    // destination at once. A row-by-row copy downwards would read rows it had already overwritten.
    ExpectMessage<InvalidOperationException>(
        [&] { bitmap->WritePixels(Int32Rect(0, 1, 4, 3), buffer, size, stride); }, kOverlap);
    // The same shift of one row, asked for through the form that takes a destination point.
    ExpectMessage<InvalidOperationException>(
        [&] { bitmap->WritePixels(Int32Rect(0, 0, 4, 3), buffer, size, stride, 0, 1); }, kOverlap);
    // The source below the destination and reaching it.
    ExpectMessage<InvalidOperationException>(
        [&] { bitmap->WritePixels(Int32Rect(0, 1, 4, 3), buffer, size, stride, 0, 0); }, kOverlap);
    // Apart: the first row into the last.
    bitmap->WritePixels(Int32Rect(0, 0, 4, 1), buffer, size, stride, 0, 3);
    EXPECT_EQ(bitmap->Buffer(), buffer);
    bitmap->Unlock();
    const std::vector<uint8_t> pixels = Pixels(*bitmap);
    // Row 3 starts at byte 36 and now holds the colour of row 0, blue first. Row 1, at byte 12, is
    // still zero, so the refused writes moved nothing.
    EXPECT_EQ(pixels[36], 3);
    EXPECT_EQ(pixels[38], 1);
    EXPECT_EQ(pixels[12], 0);
}

struct WriteRefusal {
    const char* name;
    // Makes one faulty call on a fresh bitmap. The lambdas capture a pointer or a span into src,
    // not the bytes, which works because src is static.
    std::function<void(KvWriteableBitmap&)> call;
    const char* kind;  // "null", "range", "argument"
    const char* param;
    const char* message;
};

TEST(KvWriteableBitmap, BufferWriteRefusals) {
    // A 4 x 3 Bgr24 bitmap; sources of 4 x 3 packed pixels (stride 12, 36 bytes).
    static const std::vector<uint8_t> src(36, 1);
    const uint8_t* p = src.data();
    const std::span<const uint8_t> s(src);
    const char* outsideBitmap = "sourceRect falls outside the range of the KvWriteableBitmap.";
    const char* outsideBuffer = "sourceRect falls outside the range of the sourceBuffer or sourceBufferStride is too small.";
    const char* outOfBounds = "The rectangle falls out of the bitmap's bounds.";
    const char* tooSmall = "Pixel buffer is too small or stride is too small.";
    // The table stores bare C strings, so the shared message must stay alive as long as the cases
    // do.
    const char* range = kOutOfRange.c_str();
    // With a destination point, lack of room is a range error on sourceRect; without one, it is a
    // plain ArgumentException with no parameter name. Each row up to the last counts with its full
    // stride, so 3 rows of 12 need 36 bytes and 35 are refused even for a single column. The last
    // case would need 35 + 2 x 2147483647 bytes, which wraps to 33 in 32 bits and would seem to
    // fit the 36 there are.
    const WriteRefusal cases[] = {
        {"null source", [](auto& b) { b.WritePixels(Int32Rect(0, 0, 1, 1), nullptr, 36, 12, 0, 0); }, "null",
         "sourceBuffer", kNull.c_str()},
        {"stride 0", [=](auto& b) { b.WritePixels(Int32Rect(0, 0, 1, 1), p, 36, 0, 0, 0); }, "range",
         "sourceBufferStride", range},
        {"span stride 0", [=](auto& b) { b.WritePixels(Int32Rect(0, 0, 1, 1), s, 0, 0, 0); }, "range",
         "sourceBufferStride", range},
        {"destinationX -1", [=](auto& b) { b.WritePixels(Int32Rect(0, 0, 1, 1), p, 36, 12, -1, 0); }, "range",
         "destinationX", range},
        {"destinationX 4", [=](auto& b) { b.WritePixels(Int32Rect(0, 0, 1, 1), s, 12, 4, 0); }, "range",
         "destinationX", range},
        {"destinationY 3", [=](auto& b) { b.WritePixels(Int32Rect(0, 0, 1, 1), p, 36, 12, 0, 3); }, "range",
         "destinationY", range},
        {"source X -1", [=](auto& b) { b.WritePixels(Int32Rect(-1, 0, 1, 1), p, 36, 12, 0, 0); }, "range",
         "sourceRect", outsideBitmap},
        {"width past the bitmap", [=](auto& b) { b.WritePixels(Int32Rect(0, 0, 2, 1), p, 36, 12, 3, 0); }, "range",
         "sourceRect", outsideBitmap},
        {"height past the bitmap", [=](auto& b) { b.WritePixels(Int32Rect(0, 0, 1, 2), s, 12, 0, 2); }, "range",
         "sourceRect", outsideBitmap},
        {"rows past the buffer", [=](auto& b) { b.WritePixels(Int32Rect(0, 1, 1, 3), p, 36, 12, 0, 0); }, "range",
         "sourceRect", outsideBuffer},
        {"span rows past the buffer", [=](auto& b) { b.WritePixels(Int32Rect(0, 0, 1, 3), s.first(35), 12, 0, 0); },
         "range", "sourceRect", outsideBuffer},
        {"row past the stride", [=](auto& b) { b.WritePixels(Int32Rect(3, 0, 1, 1), p, 36, 11, 0, 0); }, "range",
         "sourceRect", outsideBuffer},
        // (Y + height) x stride wraps int: 2 x 2^30 would be negative.
        {"rows wrapping int", [=](auto& b) { b.WritePixels(Int32Rect(0, 1, 1, 1), p, 36, 1 << 30, 0, 0); }, "range",
         "sourceRect", outsideBuffer},
        // ((X + width) x 24 + 7) / 8 wraps int.
        {"row bytes wrapping int",
         [=](auto& b) { b.WritePixels(Int32Rect(INT32_MAX - 1, 0, 1, 1), p, 36, 12, 0, 0); }, "range", "sourceRect",
         outsideBuffer},
        {"null buffer", [](auto& b) { b.WritePixels(Int32Rect::Empty, nullptr, 36, 12); }, "null", "buffer",
         kNull.c_str()},
        {"stride 0 of the rectangle form", [=](auto& b) { b.WritePixels(Int32Rect::Empty, p, 36, 0); }, "range",
         "stride", range},
        {"rectangle out", [=](auto& b) { b.WritePixels(Int32Rect(1, 0, 4, 1), p, 36, 12); }, "range", "sourceRect",
         outOfBounds},
        {"buffer too small", [=](auto& b) { b.WritePixels(Int32Rect::Empty, p, 35, 12); }, "argument", "", tooSmall},
        {"stride too small", [=](auto& b) { b.WritePixels(Int32Rect(0, 0, 2, 1), p, 36, 5); }, "argument", "",
         tooSmall},
        {"height x stride wrapping int",
         [=](auto& b) { b.WritePixels(Int32Rect(0, 0, 1, 3), p, 36, 1 << 30); }, "argument", "", tooSmall},
        {"pixels stride 0", [=](auto& b) { b.WritePixels(Int32Rect::Empty, s, 0, 0); }, "range", "stride", range},
        {"offset -1", [=](auto& b) { b.WritePixels(Int32Rect::Empty, s, 12, -1); }, "range", "offset", range},
        {"offset at the length", [=](auto& b) { b.WritePixels(Int32Rect::Empty, s, 12, 36); }, "range", "offset",
         range},
        {"empty pixels", [](auto& b) { b.WritePixels(Int32Rect::Empty, std::span<const uint8_t>(), 12, 0); },
         "range", "offset", range},
        {"pixels rectangle out", [=](auto& b) { b.WritePixels(Int32Rect(0, 2, 1, 2), s, 12, 0); }, "range",
         "sourceRect", outOfBounds},
        {"offset leaves too little", [=](auto& b) { b.WritePixels(Int32Rect::Empty, s, 12, 1); }, "argument", "",
         tooSmall},
        {"pixels stride too small", [=](auto& b) { b.WritePixels(Int32Rect::Empty, s, 11, 0); }, "argument", "",
         tooSmall},
        {"offset plus rows wrapping int",
         [=](auto& b) { b.WritePixels(Int32Rect(0, 0, 1, 2), s, INT32_MAX, 35); }, "argument", "", tooSmall},
    };
    for (const WriteRefusal& c : cases) {
        SCOPED_TRACE(c.name);
        // A new bitmap for each case, so the check for zeros below speaks of this call alone.
        const auto bitmap = Blank(4, 3);
        const auto call = [&] { c.call(*bitmap); };
        const std::string kind = c.kind;
        if (kind == "null") {
            ExpectArgument<ArgumentNullException>(call, c.param, c.message);
        } else if (kind == "range") {
            ExpectArgument<ArgumentOutOfRangeException>(call, c.param, c.message);
        } else {
            ExpectArgument<ArgumentException>(call, c.param, c.message);
        }
        // A refused write may not leave part of its rows behind: the tests on the arguments come
        // before the first byte is copied.
        EXPECT_EQ(Pixels(*bitmap), std::vector<uint8_t>(36, 0));
    }
}

TEST(KvWriteableBitmap, WriteFromBitmap) {
    // The multiplier runs from 1 to 9, so no two pixels of the source are equal and a wrong
    // position is noticed.
    const auto source = Wrap(MakeBgr24(3, 3, [](int x, int y) { return uint32_t(0x010203 * (1 + x + 3 * y)); }).get());
    const auto bitmap = Blank(4, 3);
    bitmap->WritePixels(Int32Rect(1, 1, 2, 2), source, 2, 0);
    const std::vector<uint8_t> pixels = Pixels(*bitmap);
    const std::vector<uint8_t> from = Pixels(*source);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 2; ++x) {
            for (int c = 0; c < 3; ++c) {
                // The strides differ: 12 for the four-pixel destination and 9 for the source.
                // Source pixel (1, 1) at byte 12 goes to destination (2, 0) at byte 6.
                EXPECT_EQ(pixels[size_t(y * 12 + (2 + x) * 3 + c)], from[size_t((1 + y) * 9 + (1 + x) * 3 + c)]);
            }
        }
    }
    EXPECT_EQ(pixels[0], 0);

    // Same size as the source but another format, so that only the test for identical formats can
    // refuse it.
    const auto gray = Wrap(MakeBitmap(3, 3, GUID_WICPixelFormat8bppGray).get());
    const char* range = kOutOfRange.c_str();
    ExpectArgument<ArgumentNullException>(
        [&] { bitmap->WritePixels(Int32Rect(0, 0, 1, 1), std::shared_ptr<const KvBitmapSource>(), 0, 0); }, "source",
        kNull);
    // The bitmap may not be its own source, even for the same rectangle. Its own locked buffer,
    // given as a pointer, is allowed for the same rows.
    ExpectArgument<ArgumentException>([&] { bitmap->WritePixels(Int32Rect(0, 0, 1, 1), bitmap, 0, 0); }, "source",
                                      "The source KvBitmapSource cannot also be the destination bitmap.");
    ExpectArgument<ArgumentException>([&] { bitmap->WritePixels(Int32Rect(0, 0, 1, 1), gray, 0, 0); }, "source",
                                      "Pixel formats are not identical.");
    ExpectArgument<ArgumentOutOfRangeException>([&] { bitmap->WritePixels(Int32Rect(0, 0, 1, 1), source, 4, 0); },
                                                "destinationX", range);
    ExpectArgument<ArgumentOutOfRangeException>([&] { bitmap->WritePixels(Int32Rect(0, 0, 1, 1), source, 0, -1); },
                                                "destinationY", range);
    // Two columns from x = 3 would end at 5 in a bitmap 4 wide. The rectangle does fit the source,
    // so the message must name the destination.
    ExpectArgument<ArgumentOutOfRangeException>([&] { bitmap->WritePixels(Int32Rect(0, 0, 2, 1), source, 3, 0); },
                                                "sourceRect",
                                                "sourceRect falls outside the range of the KvWriteableBitmap.");
    // Now the source is too small: 2 + 2 is 4 and it has 3 columns, while the destination has room
    // for both. The next case does the same with rows.
    ExpectArgument<ArgumentOutOfRangeException>([&] { bitmap->WritePixels(Int32Rect(2, 0, 2, 1), source, 0, 0); },
                                                "sourceRect", "sourceRect falls outside the range of the source bitmap.");
    ExpectArgument<ArgumentOutOfRangeException>([&] { bitmap->WritePixels(Int32Rect(0, 1, 1, 3), source, 0, 0); },
                                                "sourceRect", "sourceRect falls outside the range of the source bitmap.");
    bitmap->Lock();
    // Unlike the buffer forms, this one leaves the copy to the engine, which needs a write lock of
    // its own. The wrapper therefore refuses while it holds one.
    ExpectMessage<InvalidOperationException>([&] { bitmap->WritePixels(Int32Rect(0, 0, 1, 1), source, 0, 0); },
                                             kLockedRefusal);
    bitmap->Unlock();
}

// --- Engine drawing ----------------------------------------------------------

TEST(KvWriteableBitmap, FillRectanglePacksTheColourAsBgr) {
    const auto bitmap = Blank(3, 2);
    // A Bgr24 bitmap has no room for alpha, so 0x80 is dropped and neither stored nor used to
    // blend. The colour appears as 0x33, 0x22, 0x11.
    bitmap->FillRectangle(Int32Rect(1, 0, 2, 1), Color::FromArgb(0x80, 0x11, 0x22, 0x33));
    EXPECT_EQ(Pixels(*bitmap), (std::vector<uint8_t>{0, 0, 0, 0x33, 0x22, 0x11, 0x33, 0x22, 0x11,  //
                                                     0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // One rectangle leaves the 3 x 2 bitmap on each side. In the last one X + Width is one more
    // than INT32_MAX, so a sum taken in int would turn negative and seem to fit.
    for (const Int32Rect& bad : {Int32Rect(-1, 0, 1, 1), Int32Rect(0, -1, 1, 1), Int32Rect(2, 0, 2, 1),
                                 Int32Rect(0, 1, 1, 2), Int32Rect(1, 0, INT32_MAX, 1)}) {
        ExpectArgument<ArgumentOutOfRangeException>([&] { bitmap->FillRectangle(bad, Color()); }, "bounds",
                                                    kOutOfRange);
        ExpectArgument<ArgumentOutOfRangeException>([&] { bitmap->DrawHighlight(bad, Color()); }, "bounds",
                                                    kOutOfRange);
    }
}

TEST(KvWriteableBitmap, HighlightsReachTheEngine) {
    // The single, the array and the gathered forms mark the same pixels the same way.
    const Int32Rect rects[] = {Int32Rect(0, 0, 2, 1), Int32Rect(1, 1, 2, 1)};
    const Color yellow = Color::FromRgb(255, 255, 0);
    const Color colours[] = {yellow, yellow};
    // Returns a new bitmap filled with mid grey, so that each form of the call starts from the
    // same pixels.
    const auto grey = [] {
        auto b = Blank(3, 2);
        b->FillRectangle(Int32Rect(0, 0, 3, 2), Color::FromRgb(128, 128, 128));
        return b;
    };
    const auto one = grey(), array = grey(), gathered = grey();
    one->DrawHighlight(rects[0], yellow);
    one->DrawHighlight(rects[1], yellow);
    array->DrawHighlight(std::span<const Int32Rect>(rects), yellow);
    gathered->DrawHighlights(rects, colours);
    // Without this check the comparisons below would also pass if no form marked anything.
    EXPECT_NE(Pixels(*one), Pixels(*grey()));
    EXPECT_EQ(Pixels(*array), Pixels(*one));
    EXPECT_EQ(Pixels(*gathered), Pixels(*one));
    // Byte 6 is pixel (2, 0). The first rectangle covers columns 0 and 1 of row 0, the second
    // columns 1 and 2 of row 1, so neither reaches it.
    EXPECT_EQ(Pixels(*one)[6], 128);  // pixel (2, 0) untouched

    // Empty arrays do nothing, even while locked.
    one->Lock();
    one->DrawHighlight(std::span<const Int32Rect>(), yellow);
    one->DrawHighlights({}, {});
    // The length test comes before the lock test.
    ExpectArgument<ArgumentException>([&] { one->DrawHighlights(rects, std::span<const Color>(colours, 1)); }, "",
                                      "The bounds and highlightColors arrays are not the same length.");
    // The arrays have the same length now, so the call gets past the length test and meets the
    // lock.
    ExpectMessage<InvalidOperationException>([&] { one->DrawHighlights(rects, colours); }, kLockedRefusal);
    ExpectMessage<InvalidOperationException>([&] { one->DrawHighlight(rects, yellow); }, kLockedRefusal);
    ExpectMessage<InvalidOperationException>([&] { one->DrawHighlight(rects[0], yellow); }, kLockedRefusal);
    ExpectMessage<InvalidOperationException>([&] { one->FillRectangle(rects[0], yellow); }, kLockedRefusal);
    one->Unlock();

    // The array form checks no bounds of its own and stops at the first failure,
    // earlier rectangles staying highlighted.
    const auto partial = grey();
    // The middle rectangle would end at column 7 of a bitmap 3 wide. A good one stands on each
    // side of it, which shows what happens before and after the failure.
    const Int32Rect withBad[] = {rects[0], Int32Rect(2, 0, 5, 1), rects[1]};
    ExpectImagingFailure([&] { partial->DrawHighlight(std::span<const Int32Rect>(withBad), yellow); },
                         "Kvi_Highlight failed." + kInvalidArg, E_INVALIDARG);
    // The reference has only the first rectangle. Equal pixels then mean that the first was drawn
    // and the third was not.
    const auto reference = grey();
    reference->DrawHighlight(rects[0], yellow);
    EXPECT_EQ(Pixels(*partial), Pixels(*reference));
    // The gathered form leaves the engine to check all rectangles first.
    const Color three[] = {yellow, yellow, yellow};
    const auto untouched = grey();
    ExpectImagingFailure([&] { untouched->DrawHighlights(withBad, three); }, "Kvi_Highlight failed." + kInvalidArg,
                         E_INVALIDARG);
    EXPECT_EQ(Pixels(*untouched), Pixels(*grey()));
}

TEST(KvWriteableBitmap, BlendPixels) {
    const auto white = Blank(2, 2);
    white->FillRectangle(Int32Rect(0, 0, 2, 2), Color::FromRgb(255, 255, 255));
    const auto mask = Wrap(MakeBitmap(2, 2, GUID_WICPixelFormat8bppGray).get());  // all 0: keep the destination
    // A mask of 255 throughout, the opposite of the one above: it lets the source through
    // completely.
    const auto full = std::make_shared<KvWriteableBitmap>(2, 2, 96.0, 96.0, PixelFormats::Gray8, nullptr);
    full->FillRectangle(Int32Rect(0, 0, 2, 2), Color::FromRgb(255, 255, 255));

    const auto target = Blank(3, 2);
    // The last two coordinates are the place in the target. The mask is zero, so the black target
    // stays black although the source is white.
    target->BlendPixels(Int32Rect(0, 0, 2, 2), white, 0, 0, mask, 1, 0, AlphaBlendOptions());
    EXPECT_EQ(Pixels(*target), std::vector<uint8_t>(18, 0));
    AlphaBlendOptions negate;
    negate.NegateMask(true);
    // Negated, the zero mask lets everything through and column 0 turns white in both rows. The
    // next call uses the full mask to whiten only pixel (2, 0).
    target->BlendPixels(Int32Rect(0, 0, 1, 2), white, 0, 0, mask, 0, 0, negate);
    target->BlendPixels(Int32Rect(1, 0, 1, 1), white, 0, 0, full, 2, 0, AlphaBlendOptions());
    EXPECT_EQ(Pixels(*target), (std::vector<uint8_t>{255, 255, 255, 0, 0, 0, 255, 255, 255,  //
                                                     255, 255, 255, 0, 0, 0, 0, 0, 0}));

    ExpectArgument<ArgumentNullException>(
        [&] { target->BlendPixels(Int32Rect(0, 0, 1, 1), nullptr, 0, 0, mask, 0, 0, {}); }, "source", kNull);
    ExpectArgument<ArgumentNullException>(
        [&] { target->BlendPixels(Int32Rect(0, 0, 1, 1), white, 0, 0, nullptr, 0, 0, {}); }, "mask", kNull);
    // An empty rectangle, which means the whole image in some other calls, is refused here if
    // either side is zero.
    for (const Int32Rect& empty : {Int32Rect(0, 0, 0, 1), Int32Rect(0, 0, 1, 0)}) {
        ExpectArgument<ArgumentOutOfRangeException>(
            [&] { target->BlendPixels(empty, white, 0, 0, mask, 0, 0, {}); }, "sourceRect", "sourceRect is empty");
    }
    // The message lists the bitmaps in the order destination, source, mask.
    const std::string pieces = "(BitmapSource: width 3, height 2, format Bgr24)(BitmapSource: width 2, height 2, "
                               "format Bgr24)(BitmapSource: width 2, height 2, format Gray8)";
    // A negative width reaches the engine as a large one, which it refuses.
    ExpectImagingFailure([&] { target->BlendPixels(Int32Rect(0, 0, -1, 1), white, 0, 0, full, 0, 0, {}); },
                         "Kvi_AlphaBlendRect failed" + pieces + kInvalidArg, E_INVALIDARG);
    // Not tested against the lock: the engine's own write lock fails.
    target->Lock();
    try {
        target->BlendPixels(Int32Rect(0, 0, 1, 1), white, 0, 0, full, 0, 0, {});
        ADD_FAILURE() << "blended into a locked bitmap";
    } catch (const KestravaImagingException& e) {
        // Searching backwards from position 0 matches only at the start, so this asks whether the
        // message begins with the text. The code after it comes from the engine and is left open.
        EXPECT_EQ(e.Message().rfind("Kvi_AlphaBlendRect failed" + pieces + "(HRESULT: ", 0), 0u) << e.Message();
        EXPECT_TRUE(FAILED(e.ErrorCode()));
    }
    target->Unlock();
}

// --- Loads ---------------------------------------------------------------------

class KvWriteableBitmapLoads : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test runs in a process of its own, in parallel with the others: the
        // folder's name must not repeat across processes.
        m_dir = std::filesystem::path(m_temp.File(""));
        ASSERT_TRUE(std::filesystem::is_directory(m_dir));
        // The space in the name makes the URI tests show that %20 is decoded before the file is
        // opened.
        m_path = (m_dir / "two words.png").string();
        const KvComPtr<IWICBitmap> bitmap = MakeBgr24(3, 2, [](int x, int y) { return uint32_t(0x102030 * (1 + x + y)); });
        const KviSaveOption save;
        ASSERT_EQ(Kvi_SaveImage(bitmap.get(), m_path.c_str(), KvWicFileFormat_PNG, &save), S_OK);
        // The file is read back as bytes, so the loads from memory, stream and file all work on
        // the same encoded image.
        std::ifstream in(m_path, std::ios::binary);
        m_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // The expected pixels come from the bitmap before it was saved. They can be compared
        // exactly because PNG loses nothing.
        m_expected = Pixels(*Wrap(bitmap.get()));
    }
    // Owns the folder that m_dir and m_path point into, so it has to live as long as they are
    // used.
    kvtest::TempDir m_temp;
    std::filesystem::path m_dir;
    std::string m_path;
    std::vector<uint8_t> m_bytes;
    std::vector<uint8_t> m_expected;
};

TEST_F(KvWriteableBitmapLoads, EveryRoadGivesTheImage) {
    // FromDib is given the whole PNG file further down and refuses 40 bytes or fewer. This makes
    // sure that the length cannot be the reason for a failure there.
    ASSERT_GT(m_bytes.size(), 41u);
    const int size = int(m_bytes.size());
    // Each source is tried with and without a frame index where both forms exist; a file with one
    // frame must give the same pixels either way.
    EXPECT_EQ(Pixels(KvWriteableBitmap(m_bytes.data(), size)), m_expected);
    EXPECT_EQ(Pixels(KvWriteableBitmap(m_bytes.data(), size, 0)), m_expected);
    EXPECT_EQ(Pixels(KvWriteableBitmap(std::span<const uint8_t>(m_bytes))), m_expected);
    EXPECT_EQ(Pixels(KvWriteableBitmap(std::span<const uint8_t>(m_bytes), 0)), m_expected);
    const auto file = std::make_shared<System::IO::FileStream>(m_path, System::IO::FileMode::Open,
                                                               System::IO::FileAccess::Read);
    EXPECT_EQ(Pixels(KvWriteableBitmap(std::shared_ptr<System::IO::Stream>(file))), m_expected);
    const System::Uri uri("file://" + (m_dir / "two%20words.png").string());
    EXPECT_EQ(Pixels(KvWriteableBitmap(uri)), m_expected);
    EXPECT_EQ(Pixels(KvWriteableBitmap(uri, 0)), m_expected);
    // FromDib takes the encoded file as well: its own test looks at the length, and the engine
    // finds out what the bytes are.
    EXPECT_EQ(Pixels(*KvWriteableBitmap::FromDib(m_bytes.data(), size)), m_expected);
    const auto loaded = std::make_shared<KvWriteableBitmap>(uri);
    loaded->FillRectangle(Int32Rect(0, 0, 1, 1), Color::FromRgb(1, 2, 3));  // writeable
    EXPECT_EQ(Pixels(*loaded)[0], 3);
}

TEST_F(KvWriteableBitmapLoads, RefusalsAndFailures) {
    const int size = int(m_bytes.size());
    const uint8_t* p = m_bytes.data();
    const char* range = kOutOfRange.c_str();
    ExpectArgument<ArgumentNullException>([] { KvWriteableBitmap(nullptr, 10, 0); }, "buffer", kNull);
    // The cast to a void pointer picks the overload with buffer and size; a bare nullptr with one
    // number would leave the choice open.
    ExpectArgument<ArgumentNullException>([] { KvWriteableBitmap(static_cast<const void*>(nullptr), 10); },
                                          "buffer", kNull);
    ExpectArgument<ArgumentOutOfRangeException>([&] { KvWriteableBitmap(p, 0, 0); }, "bufferSize", range);
    ExpectArgument<ArgumentOutOfRangeException>([&] { KvWriteableBitmap(p, -1); }, "bufferSize", range);
    ExpectArgument<ArgumentOutOfRangeException>([&] { KvWriteableBitmap(p, size, -1); }, "frameIndex", range);
    ExpectArgument<ArgumentOutOfRangeException>(
        [&] { KvWriteableBitmap(std::span<const uint8_t>(m_bytes), -1); }, "frameIndex", range);
    ExpectArgument<ArgumentNullException>([] { KvWriteableBitmap(std::shared_ptr<System::IO::Stream>()); },
                                          "streamSource", kNull);
    ExpectArgument<ArgumentNullException>([] { KvWriteableBitmap(std::shared_ptr<System::IO::Stream>(), 0); },
                                          "streamSource", kNull);
    // The stream is empty, yet the negative frame index is what gets reported, so the index is
    // tested before the stream is loaded. The same stream serves further down for the load
    // failure.
    const auto stream = std::make_shared<System::IO::MemoryStream>();
    ExpectArgument<ArgumentOutOfRangeException>(
        [&] { KvWriteableBitmap(std::shared_ptr<System::IO::Stream>(stream), -1); }, "frameIndex", range);
    ExpectArgument<ArgumentOutOfRangeException>([&] { KvWriteableBitmap(System::Uri(m_path), -1); }, "frameIndex",
                                                range);

    // An empty array is refused on its element 0, before the engine.
    for (int frame : {0, 3}) {
        try {
            KvWriteableBitmap bitmap(std::span<const uint8_t>(), frame);
            ADD_FAILURE() << "loaded nothing";
        } catch (const System::IndexOutOfRangeException&) {
        }
    }

    // Non-file URIs are refused before the engine.
    const System::Uri web("http://example.com/a%20b.png");
    // The braces matter: with round brackets, the statement would declare a new variable called
    // web and not build a bitmap from the URI. The message shows the address still escaped.
    ExpectMessage<System::NotSupportedException>([&] { KvWriteableBitmap{web}; },
                                                 "Only file URIs are supported.(Uri: \"http://example.com/a%20b.png\")");

    // Engine failures name the input.
    const uint8_t junk[48] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    try {
        KvWriteableBitmap bitmap(junk, 48, 2);
        ADD_FAILURE();
    } catch (const KestravaImagingException& e) {
        // The message is put together from the code that was thrown, so the test fixes the wording
        // and the order of the pieces but not which HRESULT the engine picks.
        EXPECT_EQ(e.Message(), "Kvi_LoadImage failed." + ErrorFormatter::FromNativeByteBuffer(junk, 48) +
                                   "(frameIndex: 2)" + ErrorFormatter::FromHR(e.ErrorCode()));
    }
    try {
        KvWriteableBitmap bitmap(p, size, 1);  // one frame only
        ADD_FAILURE();
    } catch (const KestravaImagingException& e) {
        EXPECT_EQ(e.Message(), "Kvi_LoadImage failed." + ErrorFormatter::FromNativeByteBuffer(p, size) +
                                   "(frameIndex: 1)" + ErrorFormatter::FromHR(e.ErrorCode()));
    }
    try {
        // With a valid frame index the empty stream reaches the engine, and the message gives its
        // length in place of the bytes.
        KvWriteableBitmap bitmap(std::shared_ptr<System::IO::Stream>(stream), 0);
        ADD_FAILURE();
    } catch (const KestravaImagingException& e) {
        EXPECT_EQ(e.Message(), "Kvi_LoadImage of an IStream failed.(Stream: length 0)(frameIndex: 0)" +
                                   ErrorFormatter::FromHR(e.ErrorCode()));
    }
    const System::Uri missing("file://" + (m_dir / "none.png").string());
    try {
        KvWriteableBitmap bitmap(missing, 0);
        ADD_FAILURE();
    } catch (const KestravaImagingException& e) {
        EXPECT_EQ(e.Message(), "Kvi_LoadImage of a file failed." + ErrorFormatter::FromUri(missing) +
                                   "(frameIndex: 0)" + ErrorFormatter::FromHR(e.ErrorCode()));
    }
}

TEST_F(KvWriteableBitmapLoads, FromDibAndFromUnknown) {
    std::vector<uint8_t> header(41, 0);
    // A DIB starts with the size of its header, 40 in this case, stored low byte first. The 41
    // bytes are just enough to pass the length test, so it is the engine that refuses the missing
    // pixels.
    header[0] = 40;
    ExpectArgument<ArgumentNullException>([] { KvWriteableBitmap::FromDib(nullptr, 100); }, "buffer", kNull);
    ExpectArgument<ArgumentOutOfRangeException>([&] { KvWriteableBitmap::FromDib(header.data(), 40); }, "bufferSize",
                                                "The buffer is too small to be a valid DIB.");
    try {
        KvWriteableBitmap::FromDib(header.data(), 41);
        ADD_FAILURE() << "a header without pixels loaded";
    } catch (const KestravaImagingException& e) {
        EXPECT_EQ(e.Message(), "Kvi_CreateImageFromDIB failed.(Byte[]: length 41, first 16 bytes 40, 0, 0, 0, 0, 0, "
                               "0, 0, 0, 0, 0, 0, 0, 0, 0, 0)" +
                                   ErrorFormatter::FromHR(e.ErrorCode()));
    }

    ExpectArgument<ArgumentNullException>([] { KvWriteableBitmap::FromUnknown(nullptr); }, "pUnknown", kNull);
    // A COM object that is no bitmap: the stream adapter does not answer to IWICBitmapSource, so
    // the failure comes from QueryInterface before any pixel is read.
    const KvComPtr<IStream> notABitmap(
        new Kestrava::Imaging::Internal::StreamAdapter(std::make_shared<System::IO::MemoryStream>()));
    ExpectImagingFailure([&] { KvWriteableBitmap::FromUnknown(notABitmap.get()); },
                         "QueryInterface(IID_IWICBitmapSource) failed." + ErrorFormatter::FromIntPtr(notABitmap.get()) +
                             ErrorFormatter::FromHR(E_NOINTERFACE),
                         E_NOINTERFACE);

    // A deep copy: the caller's bitmap stays its own.
    const KvComPtr<IWICBitmap> native = MakeBgr24(2, 2, [](int x, int) { return uint32_t(x ? 0xFFFFFF : 0); });
    const auto copy = KvWriteableBitmap::FromUnknown(native.get());
    // The fill goes to the copy only. The first pixel of the caller's bitmap must still be 0.
    copy->FillRectangle(Int32Rect(0, 0, 2, 2), Color::FromRgb(9, 9, 9));
    EXPECT_EQ(Pixels(*Wrap(native.get()))[0], 0);
    EXPECT_EQ(Pixels(*copy)[0], 9);
}

// --- Palette -----------------------------------------------------------------

std::vector<Color> NativeColours(const KvWriteableBitmap& bitmap) {
    // Reads the palette from the engine's bitmap and not from the object the wrapper remembers, so
    // a test can tell whether a change really got there. GetUnknown returns a reference that the
    // caller must release; this is done after KvComPtr has taken its own, so the bitmap stays
    // alive in between.
    IUnknown* unknown = bitmap.GetUnknown();
    KvComPtr<IWICBitmapSource> source(unknown);
    unknown->Release();
    KviPaletteInfo record;
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return the colours.
    EXPECT_EQ(Kvi_GetImagePalette(source.get(), &record), S_OK);
    std::vector<Color> colours;
    for (UINT i = 0; i < record.count; ++i) {
        const WICColor c = record.colors[i];
        // A WICColor is 0xAARRGGBB, so the shifts take alpha, red, green and blue in turn:
        // 0xFF0A141E becomes opaque (10, 20, 30).
        colours.push_back(Color::FromArgb(uint8_t(c >> 24), uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)));
    }
    return colours;
}

TEST(KvWriteableBitmap, PaletteSetter) {
    const Color two[] = {Color::FromRgb(10, 20, 30), Color::FromRgb(200, 100, 50)};
    const auto indexed1 = Blank(8, 1, PixelFormats::Indexed1, BitmapPalettes::BlackAndWhite());
    const auto custom = std::make_shared<KvBitmapPalette>(two);
    indexed1->Palette(custom);
    // The getter returns the very object that was set, which the comparison by identity below
    // relies on.
    EXPECT_EQ(indexed1->Palette(), custom);
    EXPECT_EQ(NativeColours(*indexed1), std::vector<Color>(std::begin(two), std::end(two)));

    // Setting the same object again does not reach the engine: the native palette
    // changed behind its back stays.
    {
        IUnknown* unknown = indexed1->GetUnknown();
        KvComPtr<IWICBitmap> native(unknown);
        unknown->Release();
        KviPaletteInfo bw;
        bw.count = 2;
        bw.colors[0] = 0xFF000000;
        bw.colors[1] = 0xFFFFFFFF;
        // Changes the palette directly in the engine. The wrapper does not learn of it and still
        // remembers custom.
        ASSERT_EQ(Kvi_SetImagePalette(native.get(), &bw), S_OK);
        indexed1->Palette(custom);
        EXPECT_EQ(NativeColours(*indexed1)[1], Color::FromRgb(255, 255, 255));
        // A new object with the same colours counts as a different palette, because identity is
        // compared and not content. This one reaches the engine and replaces black and white.
        indexed1->Palette(std::make_shared<KvBitmapPalette>(two));
        EXPECT_EQ(NativeColours(*indexed1)[1], two[1]);
    }

    // A predefined kind without colours takes its singleton's.
    const auto indexed4 = Blank(2, 1, PixelFormats::Indexed4, std::make_shared<BitmapPalette>(two));
    const auto gray16 = std::make_shared<KvBitmapPalette>(KvBitmapPaletteType::FixedGray16);
    // The palette object holds only its kind. The colours sent to the engine are those of the
    // predefined palette, while the getter still returns the object given.
    indexed4->Palette(gray16);
    EXPECT_EQ(indexed4->Palette(), gray16);
    EXPECT_EQ(NativeColours(*indexed4), BitmapPalettes::Gray16()->Colors());
    ExpectArgument<ArgumentException>(
        [&] { indexed4->Palette(std::make_shared<KvBitmapPalette>(KvBitmapPaletteType::FixedHalftone256)); }, "",
        "Palette contains too many entries for the bitmap's pixel format.");
    // Four bits give 16 entries, so 17 colours are one too many, even though they are all the
    // same.
    const std::vector<Color> seventeen(17, Color::FromRgb(1, 1, 1));
    ExpectArgument<ArgumentException>([&] { indexed4->Palette(std::make_shared<KvBitmapPalette>(seventeen)); }, "",
                                      "Palette contains too many entries for the bitmap's pixel format.");

    // Null and empty: refused on indexed bitmaps, ignored on others.
    ExpectArgument<ArgumentNullException>([&] { indexed4->Palette(nullptr); }, "palette", kNull);
    // These kinds have no predefined palette to take colours from, so without colours of their own
    // they count as empty.
    for (KvBitmapPaletteType kind : {KvBitmapPaletteType::Custom, KvBitmapPaletteType::MedianCut,
                                     static_cast<KvBitmapPaletteType>(13)}) {
        ExpectArgument<ArgumentException>([&] { indexed4->Palette(std::make_shared<KvBitmapPalette>(kind)); },
                                          "palette", "Palette cannot be empty.");
    }
    // The refused palettes have not displaced the one set before.
    EXPECT_EQ(indexed4->Palette(), gray16);
    const auto colour = Blank(2, 1);
    // On a bitmap without indices, both calls return quietly and the palette stays null.
    colour->Palette(nullptr);
    colour->Palette(std::make_shared<KvBitmapPalette>(KvBitmapPaletteType::Custom));
    EXPECT_EQ(colour->Palette(), nullptr);
}

TEST(KvWriteableBitmap, PaletteCountTestSaturatesForWideFormats) {
    // 2 to the power of 32, 64 or 128 bits is more than any palette: the count test
    // passes and the engine judges the palette.
    const Color two[] = {Color::FromRgb(10, 20, 30), Color::FromRgb(200, 100, 50)};
    for (const PixelFormat& format : {PixelFormats::Bgra32, PixelFormats::Rgba64, PixelFormats::Rgba128Float}) {
        SCOPED_TRACE(format.ToString());
        const auto bitmap = Blank(1, 1, format);
        try {
            // Both outcomes are accepted: the engine may take the palette or refuse it with the
            // message below. A count limit computed in too few bits, such as 2 to the power of 32
            // wrapping to 0, would throw an ArgumentException, which is not caught here and fails
            // the test.
            bitmap->Palette(std::make_shared<KvBitmapPalette>(two));
        } catch (const KestravaImagingException& e) {
            const std::string start =
                "Kvi_SetImagePalette failed(BitmapSource: width 1, height 1, format " + format.ToString() + ")";
            EXPECT_EQ(e.Message(), start + ErrorFormatter::FromHR(e.ErrorCode()));
        }
    }
}

// --- Disposal and cloning ---------------------------------------------------

TEST(KvWriteableBitmap, DisposeWhileLockedReleasesTheLock) {
    const auto bitmap = Blank(3, 3);
    bitmap->Lock();
    IUnknown* unknown = bitmap->GetUnknown();
    // This extra reference keeps the engine's bitmap alive after Dispose, so that the test can
    // still try to lock it.
    KvComPtr<IWICBitmap> native(unknown);
    unknown->Release();
    const WICRect all{0, 0, 3, 3};
    {
        KvComPtr<IWICBitmapLock> second;
        // The second lock must fail now, or the successful one after Dispose would prove nothing.
        EXPECT_TRUE(FAILED(native->Lock(&all, WICBitmapLockWrite, second.put())));
    }
    // Disposing takes the place of the missing Unlock: it has to release the native lock and clear
    // the buffer fields.
    bitmap->Dispose();
    EXPECT_EQ(bitmap->Buffer(), nullptr);
    EXPECT_EQ(bitmap->BufferSize(), 0);
    KvComPtr<IWICBitmapLock> second;
    EXPECT_EQ(native->Lock(&all, WICBitmapLockWrite, second.put()), S_OK);
    // Given back at once, so that no lock of the test's own is left when the wrapper is used
    // again.
    second.Release();
    // A second Dispose must pass without throwing, although there is nothing left to release.
    bitmap->Dispose();
    EXPECT_EQ(bitmap->GetUnknown(), nullptr);
    ExpectImagingFailure([&] { bitmap->Lock(); }, "Locking bitmap failed." + kPointer, E_POINTER);
    ExpectMessage<InvalidOperationException>([&] { bitmap->Unlock(); },
                                             "Unlock cannot be called on an unlocked KvWriteableBitmap.");
    // A buffer write locks for itself and fails the same way.
    const uint8_t pixel[3] = {};
    ExpectImagingFailure([&] { bitmap->WritePixels(Int32Rect(0, 0, 1, 1), pixel, 3, 3, 0, 0); },
                         "Locking bitmap failed." + kPointer, E_POINTER);
    ExpectArgument<ArgumentException>(
        [&] { KvWriteableBitmap(std::static_pointer_cast<const KvBitmapSource>(bitmap)); }, "bitmapSource",
        kDisposed);
    try {
        // This setter has no test of its own for a disposed bitmap; the failure comes back from
        // the engine. The stored value may change only after the engine has agreed, so DpiX still
        // gives 96.
        bitmap->DpiX(100);
        ADD_FAILURE() << "a disposed bitmap took a resolution";
    } catch (const KestravaImagingException& e) {
        EXPECT_EQ(e.Message(), "Kvi_SetImageDPI failed." + ErrorFormatter::FromHR(e.ErrorCode()));
        EXPECT_EQ(bitmap->DpiX(), 96.0);
    }
}

TEST(KvWriteableBitmap, EngineFailuresCarryTheirPieces) {
    // A locked copy's lock keeps the engine from writing: Kvi_CopyRect into a bitmap
    // locked elsewhere fails with the engine's code.
    const auto bitmap = Blank(3, 3);
    IUnknown* unknown = bitmap->GetUnknown();
    KvComPtr<IWICBitmap> native(unknown);
    unknown->Release();
    const WICRect all{0, 0, 3, 3};
    KvComPtr<IWICBitmapLock> foreign;
    // The lock is taken on the native bitmap, past the wrapper, whose own count stays at zero. Its
    // refusal of locked bitmaps does not apply, and the calls below get as far as the engine.
    ASSERT_EQ(native->Lock(&all, WICBitmapLockWrite, foreign.put()), S_OK);
    const auto source = Wrap(MakeBgr24(3, 3, [](int, int) { return 0u; }).get());
    try {
        bitmap->WritePixels(Int32Rect(0, 0, 1, 1), source, 0, 0);
        ADD_FAILURE();
    } catch (const KestravaImagingException& e) {
        EXPECT_EQ(e.Message(), "Kvi_CopyRect failed." + ErrorFormatter::FromHR(e.ErrorCode()));
    }
    try {
        // The same foreign lock stops the fill, and the message names this call. Each operation
        // reports the engine function that failed.
        bitmap->FillRectangle(Int32Rect(0, 0, 1, 1), Color());
        ADD_FAILURE();
    } catch (const KestravaImagingException& e) {
        EXPECT_EQ(e.Message(), "Kvi_FillRect failed." + ErrorFormatter::FromHR(e.ErrorCode()));
    }
    try {
        bitmap->Lock();
        ADD_FAILURE();
    } catch (const KestravaImagingException& e) {
        EXPECT_EQ(e.Message(), "Locking bitmap failed." + ErrorFormatter::FromHR(e.ErrorCode()));
        EXPECT_EQ(bitmap->Buffer(), nullptr);
    }
    // With the foreign lock gone, the same wrapper can be locked again, so the failed attempt has
    // left nothing behind that blocks it.
    foreign.Release();
    bitmap->Lock();
    bitmap->Unlock();
}

}  // namespace
