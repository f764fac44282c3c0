// The WIC frame bitmap over fake frames: load blocks, strides, palettes, the frame's
// release after loading, refused frames.
#include <gtest/gtest.h>

#include "image/WicBitmap.h"
#include "tests/image/image_test_support.h"

namespace {

using imagetest::FakeFrame;

// Uses EXPECT because gtest's ASSERT macros need a function returning void. A caller that goes on
// to use the bitmap has to check it first, as a refused source is reported but does not stop the
// test.
KvComPtr<IKVWicBitmap> Wrap(IWICBitmapSource* source, HRESULT expected = S_OK) {
    KvComPtr<IKVWicBitmap> bitmap;
    EXPECT_EQ(WicBitmap::CreateWicBitmap(source, bitmap.put()), expected);
    return bitmap;
}

TEST(WicBitmap, LoadsInBlocksOfAtMost256Rows) {
    struct Case {
        UINT height;
        std::vector<INT> blocks;
    };
    // The heights sit around the block limit: 256 fits exactly, 257 leaves a block of a single
    // row, and 1000 is 3 * 256 + 232.
    for (const Case& c : {Case{1000, {256, 256, 256, 232}}, Case{100, {100}}, Case{256, {256}}, Case{257, {256, 1}}}) {
        KvComPtr<FakeFrame> frame(new FakeFrame(7, c.height, GUID_WICPixelFormat24bppBGR));
        KvComPtr<IKVWicBitmap> bitmap = Wrap(frame);
        ASSERT_TRUE(bitmap);
        EXPECT_TRUE(frame->requests.empty()) << "nothing is read before the load";
        ASSERT_EQ(bitmap->LoadData(), S_OK);
        ASSERT_EQ(frame->requests.size(), c.blocks.size()) << c.height;
        INT y = 0;
        for (size_t i = 0; i < c.blocks.size(); ++i) {
            EXPECT_EQ(frame->requests[i].Y, y);
            EXPECT_EQ(frame->requests[i].Height, c.blocks[i]);
            EXPECT_EQ(frame->requests[i].Width, 7);
            // 7 pixels of 3 bytes give 21: the rows are packed and not rounded up to 24.
            EXPECT_EQ(frame->strides[i], 21u);
            y += c.blocks[i];
        }
        const std::vector<BYTE> pixels = imagetest::ReadPixels(bitmap);
        for (UINT row = 0; row < c.height; ++row) {
            // Byte 20 is the last one of a 21-byte row, where the fake frame leaves the low byte
            // of the row number. Row 300 must end in 44, so a block stored one row off is noticed.
            ASSERT_EQ(pixels[row * 21 + 20], BYTE(row & 0xFF)) << row;
        }
        // Loaded: the frame is let go, and a second load reads nothing.
        EXPECT_EQ(frame->AddRef(), 2u);
        // Undoes the AddRef above, which was made only to read the count: 2 is the test's own
        // reference plus that one, with none left for the bitmap.
        frame->Release();
        EXPECT_EQ(bitmap->LoadData(), S_OK);
        EXPECT_EQ(frame->requests.size(), c.blocks.size());
    }
}

TEST(WicBitmap, TakesSizeFormatResolutionAndPackedStride) {
    KvComPtr<FakeFrame> frame(new FakeFrame(33, 3, GUID_WICPixelFormatBlackWhite));
    // The two axes differ so that swapped values would show.
    frame->dpiX = 300;
    frame->dpiY = 600;
    KvComPtr<IKVWicBitmap> bitmap = Wrap(frame);
    ASSERT_TRUE(bitmap);
    // 33 pixels of one bit need (33 + 7) / 8 = 5 bytes; rounding to 4-byte rows would give 8. The
    // same stride must reach the frame's CopyPixels, which is checked after the load.
    EXPECT_EQ(static_cast<KVWicBitmapBase*>(bitmap.get())->GetStride(), 5u);
    UINT w = 0, h = 0;
    EXPECT_EQ(bitmap->GetSize(&w, &h), S_OK);
    EXPECT_EQ(w, 33u);
    EXPECT_EQ(h, 3u);
    double x = 0, y = 0;
    EXPECT_EQ(bitmap->GetResolution(&x, &y), S_OK);
    EXPECT_EQ(x, 300.0);
    EXPECT_EQ(y, 600.0);
    ASSERT_EQ(bitmap->LoadData(), S_OK);
    EXPECT_EQ(frame->strides.at(0), 5u);
}

TEST(WicBitmap, Palettes) {
    // A gray frame without a palette of its own gets the implied grays.
    {
        KvComPtr<FakeFrame> frame(new FakeFrame(4, 4, GUID_WICPixelFormat8bppGray));
        KvComPtr<IKVWicBitmap> bitmap = Wrap(frame);
        const std::vector<WICColor> colors = imagetest::PaletteOf(bitmap);
        ASSERT_EQ(colors.size(), 256u);
        // The mask drops the alpha byte, so only the colour is compared: entry 0x80 must be
        // 0x808080.
        EXPECT_EQ(colors[0] & 0xFFFFFF, 0u);
        EXPECT_EQ(colors[0x80] & 0xFFFFFF, 0x808080u);
        EXPECT_EQ(colors[255] & 0xFFFFFF, 0xFFFFFFu);
    }
    // An indexed frame keeps its own colours.
    {
        KvComPtr<FakeFrame> frame(new FakeFrame(4, 4, GUID_WICPixelFormat1bppIndexed));
        frame->colors = {0xFF112233, 0xFF445566};
        KvComPtr<IKVWicBitmap> bitmap = Wrap(frame);
        EXPECT_EQ(imagetest::PaletteOf(bitmap), frame->colors);
    }
    // A colour frame has none.
    {
        KvComPtr<FakeFrame> frame(new FakeFrame(4, 4, GUID_WICPixelFormat24bppBGR));
        KvComPtr<IKVWicBitmap> bitmap = Wrap(frame);
        KvComPtr<IWICPalette> palette = imagetest::MakeWicPalette({0});
        EXPECT_EQ(bitmap->CopyPalette(palette), WINCODEC_ERR_PALETTEUNAVAILABLE);
    }
}

TEST(WicBitmap, RefusesWhatItCannotWrap) {
    // Not a frame decoder: the query's error.
    KvComPtr<IWICBitmap> plain = imagetest::MakeBitmap(4, 4, GUID_WICPixelFormat8bppGray);
    Wrap(plain, E_NOINTERFACE);
    KvComPtr<IKVWicBitmap> out;
    EXPECT_EQ(WicBitmap::CreateWicBitmap(nullptr, out.put()), E_INVALIDARG);
    // plain is no frame decoder either, yet the answer is E_INVALIDARG and not E_NOINTERFACE: the
    // null output is noticed before the source is queried.
    EXPECT_EQ(WicBitmap::CreateWicBitmap(plain, nullptr), E_INVALIDARG);
    // A row beyond 32 bits, and 256 rows of 2^28 bytes: refused, not wrapped.
    {
        // 2^28 + 1 pixels of 16 bytes make 2^32 + 16 bytes a row, which 32-bit arithmetic would
        // turn into a stride of 16.
        KvComPtr<FakeFrame> frame(new FakeFrame((1u << 28) + 1, 4, GUID_WICPixelFormat128bppRGBAFloat));
        Wrap(frame, WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
        EXPECT_EQ(frame->AddRef(), 2u) << "the refused bitmap let go of the frame";
        frame->Release();
    }
    {
        // Here the row itself fits, 2^26 * 4 = 2^28 bytes, but a block of 256 such rows is 2^36
        // bytes and goes beyond 32 bits.
        KvComPtr<FakeFrame> frame(new FakeFrame(1u << 26, 1000, GUID_WICPixelFormat32bppBGRA));
        Wrap(frame, WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
    }
}

TEST(WicBitmap, FailedLoadKeepsTheFrameAndStaysFailed) {
    KvComPtr<FakeFrame> frame(new FakeFrame(8, 600, GUID_WICPixelFormat8bppGray));
    // 600 rows take three copies, 256, 256 and 88, so the failure comes after the load has begun
    // to read.
    frame->failAt = 2;
    KvComPtr<IKVWicBitmap> bitmap = Wrap(frame);
    EXPECT_EQ(bitmap->LoadData(), E_ABORT);
    // Three references: the test's, the bitmap's, and the one this call adds, which is given back
    // on the next line.
    EXPECT_EQ(frame->AddRef(), 3u) << "the bitmap still holds the frame";
    frame->Release();
    // The first call passed on the frame's E_ABORT. From then on the bitmap answers E_FAIL, both
    // to another load and to IsDataLoaded, so a caller that needs the cause has to keep the first
    // result.
    EXPECT_EQ(bitmap->LoadData(), E_FAIL);
    BOOL loaded = TRUE;
    EXPECT_EQ(bitmap->IsDataLoaded(&loaded), E_FAIL);
}

}  // namespace
