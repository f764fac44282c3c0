// The standalone bitmap: creation limits, palettes, zero pixels in both storages,
// resolution, the storage threshold with its segments, and the factory's CreateBitmap.
#include <gtest/gtest.h>

#include <vector>

#include "bitmap/KvImagingFactoryCreations.h"
#include "bitmap/KvWicKernelUtil_Base.h"
#include "kvbitmap_test_helpers.h"

using namespace kvtest;

namespace {

// The table pairs each request with the exact result wanted: a zero side or a null format is an
// invalid argument, a side of 16777216 is out of range while 16777215 by 1 still succeeds, and a
// format the bitmap does not support gets a code of its own.
TEST(StandaloneBitmap, CreationLimits) {
    struct Case {
        UINT w, h;
        GUID format;
        HRESULT want;
    } cases[] = {
        {0, 10, GUID_WICPixelFormat8bppGray, E_INVALIDARG},
        {10, 0, GUID_WICPixelFormat8bppGray, E_INVALIDARG},
        {16777216, 1, GUID_WICPixelFormatBlackWhite, WINCODEC_ERR_IMAGESIZEOUTOFRANGE},
        {1, 16777216, GUID_WICPixelFormatBlackWhite, WINCODEC_ERR_IMAGESIZEOUTOFRANGE},
        {10, 10, GUID_WICPixelFormat32bppBGR101010, WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT},
        {10, 10, GUID_NULL, E_INVALIDARG},
        {16777215, 1, GUID_WICPixelFormatBlackWhite, S_OK},
    };
    for (const Case& c : cases) {
        // The marker address is never dereferenced. Being neither null nor a real object, it tells
        // an out parameter that was left alone from one that was set to null.
        IWICBitmap* sentinel = reinterpret_cast<IWICBitmap*>(0x1234);
        IWICBitmap* out = sentinel;
        EXPECT_EQ(StandaloneBitmap::CreateObject(&out, c.w, c.h, c.format), c.want) << c.w << "x" << c.h;
        if (SUCCEEDED(c.want)) {
            // This has to be an ASSERT: if creation failed unexpectedly, out would still hold the
            // marker, and the Release below would call through an invalid address.
            ASSERT_NE(out, sentinel);
            out->Release();
        } else {
            EXPECT_EQ(out, sentinel) << "out is not written on failure";
        }
    }
    EXPECT_EQ(StandaloneBitmap::CreateObject(nullptr, 1, 1, GUID_WICPixelFormat8bppGray), E_INVALIDARG);
}

TEST(StandaloneBitmap, NewBitmapState) {
    KvComPtr<IWICBitmap> bitmap = MakeStandalone(7, 3, GUID_WICPixelFormat24bppBGR);
    ASSERT_TRUE(bitmap);
    double x = 0, y = 0;
    ASSERT_EQ(bitmap->GetResolution(&x, &y), S_OK);
    // Until SetResolution is called, both axes report -1.0, a value that cannot be mistaken for a
    // real resolution. Different numbers are then set for x and y, so swapped axes would show.
    EXPECT_EQ(x, -1.0);
    EXPECT_EQ(y, -1.0);
    ASSERT_EQ(bitmap->SetResolution(300.0, 150.0), S_OK);
    ASSERT_EQ(bitmap->GetResolution(&x, &y), S_OK);
    EXPECT_EQ(x, 300.0);
    EXPECT_EQ(y, 150.0);
    EXPECT_EQ(bitmap->GetResolution(nullptr, &y), E_INVALIDARG);

    KvComPtr<IKVWicBitmap> kv;
    ASSERT_EQ(bitmap->QueryInterface(IID_IKVWicBitmap, kv.put_void()), S_OK);
    BOOL loaded = FALSE;
    // There is no source behind a bitmap created this way, so it counts as loaded from the start
    // and LoadData succeeds.
    EXPECT_EQ(kv->IsDataLoaded(&loaded), S_OK);
    EXPECT_TRUE(loaded);
    EXPECT_EQ(kv->LoadData(), S_OK);
    GUID format{};
    ASSERT_EQ(bitmap->GetPixelFormat(&format), S_OK);
    EXPECT_EQ(format, GUID_WICPixelFormat24bppBGR);
    UINT w = 0, h = 0;
    ASSERT_EQ(bitmap->GetSize(&w, &h), S_OK);
    EXPECT_EQ(w, 7u);
    EXPECT_EQ(h, 3u);
    // Seven pixels of 3 bytes make 21; rounding up to a multiple of 4 would give 24.
    EXPECT_EQ(AsBase(bitmap.GetInterfacePtr())->GetStride(), 21u);  // not padded to 4 bytes
}

// A new indexed bitmap already has a palette that fills its index range: 2 to the power of the bit
// depth, so 4 bits give 16 colours. In these cases it is a ramp of greys, or black and white at 1
// bit.
TEST(StandaloneBitmap, PalettesOfNewBitmaps) {
    KvComPtr<IWICImagingFactory> factory;
    ASSERT_EQ(GetImagingFactory(&factory), S_OK);
    struct Case {
        GUID format;
        UINT colors;
        WICBitmapPaletteType type;
    } cases[] = {
        {GUID_WICPixelFormat8bppIndexed, 256, WICBitmapPaletteTypeFixedGray256},
        {GUID_WICPixelFormat4bppIndexed, 16, WICBitmapPaletteTypeFixedGray16},
        {GUID_WICPixelFormat2bppIndexed, 4, WICBitmapPaletteTypeFixedGray4},
        {GUID_WICPixelFormat1bppIndexed, 2, WICBitmapPaletteTypeFixedBW},
    };
    for (const Case& c : cases) {
        KvComPtr<IWICBitmap> bitmap = MakeStandalone(5, 5, c.format);
        ASSERT_TRUE(bitmap);
        KvComPtr<IWICPalette> palette;
        ASSERT_EQ(factory->CreatePalette(&palette), S_OK);
        ASSERT_EQ(bitmap->CopyPalette(palette.GetInterfacePtr()), S_OK);
        UINT count = 0;
        ASSERT_EQ(palette->GetColorCount(&count), S_OK);
        EXPECT_EQ(count, c.colors);
        WICBitmapPaletteType type{};
        ASSERT_EQ(palette->GetType(&type), S_OK);
        EXPECT_EQ(type, c.type);
    }
    KvComPtr<IWICBitmap> gray = MakeStandalone(5, 5, GUID_WICPixelFormat8bppGray);
    KvComPtr<IWICPalette> palette;
    ASSERT_EQ(factory->CreatePalette(&palette), S_OK);
    // An 8 bit grey format is not indexed, so there is no palette to copy even though the target
    // is valid. The null target on the next line gives E_INVALIDARG on the same bitmap, so the
    // argument is judged before the missing palette.
    EXPECT_EQ(gray->CopyPalette(palette.GetInterfacePtr()), WINCODEC_ERR_PALETTEUNAVAILABLE);
    EXPECT_EQ(gray->CopyPalette(nullptr), E_INVALIDARG);
}

TEST(StandaloneBitmap, SetPaletteCopiesTheColours) {
    KvComPtr<IWICImagingFactory> factory;
    ASSERT_EQ(GetImagingFactory(&factory), S_OK);
    KvComPtr<IWICPalette> mine;
    ASSERT_EQ(factory->CreatePalette(&mine), S_OK);
    WICColor colors[3] = {0xFF112233, 0xFF445566, 0xFF778899};
    ASSERT_EQ(mine->InitializeCustom(colors, 3), S_OK);

    KvComPtr<IWICBitmap> bgr = MakeStandalone(5, 5, GUID_WICPixelFormat24bppBGR);
    // A palette is refused when the pixel format holds colours instead of indices.
    EXPECT_EQ(bgr->SetPalette(mine.GetInterfacePtr()), WINCODEC_ERR_PALETTEUNAVAILABLE);
    KvComPtr<IWICBitmap> indexed = MakeStandalone(5, 5, GUID_WICPixelFormat8bppIndexed);
    EXPECT_EQ(indexed->SetPalette(nullptr), E_INVALIDARG);
    ASSERT_EQ(indexed->SetPalette(mine.GetInterfacePtr()), S_OK);
    WICColor other[1] = {0xFF000000};
    ASSERT_EQ(mine->InitializeCustom(other, 1), S_OK);  // later changes do not reach the bitmap

    KvComPtr<IWICPalette> back;
    ASSERT_EQ(factory->CreatePalette(&back), S_OK);
    ASSERT_EQ(indexed->CopyPalette(back.GetInterfacePtr()), S_OK);
    // There is room for four colours although three were set, so the count of 3 comes from the
    // palette and not from the size of the buffer.
    WICColor got[4] = {};
    UINT actual = 0;
    ASSERT_EQ(back->GetColors(4, got, &actual), S_OK);
    ASSERT_EQ(actual, 3u);
    EXPECT_EQ(got[0], colors[0]);
    EXPECT_EQ(got[2], colors[2]);
}

TEST(StandaloneBitmap, NewPixelsAreZeroInBothStorages) {
    KvComPtr<IWICBitmap> small = MakeStandalone(33, 9, GUID_WICPixelFormat32bppBGRA);
    ASSERT_TRUE(small);
    // The buffer is filled with 0xEE so that a zero can only have been written by CopyPixels. A
    // row is 33 * 4 = 132 bytes, with nothing between the rows.
    std::vector<BYTE> buffer(33 * 4 * 9, 0xEE);
    ASSERT_EQ(small->CopyPixels(nullptr, 33 * 4, static_cast<UINT>(buffer.size()), buffer.data()), S_OK);
    for (BYTE v : buffer) {
        ASSERT_EQ(v, 0);
    }

    // 1 bpp, 40000 x 30000 with load blocks of 1024 x 1024: the tiles are the blocks.
    KvComPtr<IWICBitmap> big = MakeStandalone(40000, 30000, GUID_WICPixelFormatBlackWhite, 1024, 1024);
    // At 1 bit per pixel the image takes 5000 * 30000 = 150,000,000 bytes, above the 134,217,728
    // at which StorageThresholdAndSegments sees tiles begin. 40000 / 1024 is a little over 39 and
    // 30000 / 1024 a little over 29, hence 40 by 30 tiles, and a tile row takes 1024 / 8 = 128
    // bytes.
    ASSERT_TRUE(big);
    KVWicBitmapBase* base = AsBase(big.GetInterfacePtr());
    EXPECT_TRUE(base->IsTiled());
    EXPECT_EQ(base->GetTileWidth(), 1024u);
    EXPECT_EQ(base->GetTileHeight(), 1024u);
    EXPECT_EQ(base->GetTilesAcross(), 40u);
    EXPECT_EQ(base->GetTilesDown(), 30u);
    EXPECT_EQ(base->GetStride(), 128u);
    // The rectangles take in the full width across all 40 tile columns, the corner where four
    // tiles meet at 1024, the last pixels of the image inside partly used tiles, and a start at x
    // = 20001, which is not on a byte boundary.
    const WICRect samples[] = {{0, 0, 40000, 2}, {1020, 1020, 9, 9}, {39990, 29990, 10, 10}, {20001, 15000, 3000, 5}};
    for (const WICRect& r : samples) {
        // The stride is rounded up to whole bytes: 9 pixels need 2 bytes and 3000 need 375.
        const UINT stride = (r.Width + 7) / 8;
        std::vector<BYTE> out(static_cast<size_t>(stride) * r.Height, 0xEE);
        ASSERT_EQ(big->CopyPixels(&r, stride, static_cast<UINT>(out.size()), out.data()), S_OK);
        for (UINT y = 0; y < static_cast<UINT>(r.Height); ++y) {
            for (UINT x = 0; x < static_cast<UINT>(r.Width); ++x) {
                // Pixels are tested one by one because a width such as 9 leaves 7 bits of the last
                // byte outside the rectangle, and this test makes no demand on those.
                ASSERT_TRUE(PixelIsZero(out.data() + y * stride, x, 1)) << r.X << "," << r.Y;
            }
        }
    }
}

// A bitmap made for overwriting starts with the bits after each row's last pixel
// zero, even in memory the heap hands back dirty, so writers that keep the bits of
// a byte they do not fill leave them as a zeroed bitmap would. Images in block
// storage start zeroed.
TEST(StandaloneBitmap, OverwriteBitmapsStartWithZeroRowEnds) {
    // None of these widths is a multiple of 8, so each row ends in unused bits: 3 of them for 13
    // pixels, 2 for 6 and 7 for 1.
    for (UINT width : {13u, 6u, 1u}) {
        SCOPED_TRACE(width);
        const UINT height = 5000;
        const UINT stride = (width + 7) / 8;
        {
            // The same size of block, dirtied and given back to the heap first.
            std::vector<BYTE> dirty(size_t(stride) * height, 0xFF);
        }
        IWICBitmap* out = nullptr;
        ASSERT_EQ(StandaloneBitmap::CreateForOverwrite(&out, width, height, GUID_WICPixelFormatBlackWhite), S_OK);
        KvComPtr<IWICBitmap> bitmap(out, false);
        std::vector<BYTE> rows(size_t(stride) * height);
        ASSERT_EQ(bitmap->CopyPixels(nullptr, stride, UINT(rows.size()), rows.data()), S_OK);
        // The leftmost pixel is in the highest bit, so the unused bits are the low ones. Width 13
        // uses 5 bits of its second byte, and 0xFF >> 5 gives the mask 0x07. A multiple of 8 would
        // shift by 8 and give an empty mask.
        const BYTE padding = BYTE(0xFFu >> (width % 8 == 0 ? 8 : width % 8));
        for (UINT y = 0; y < height; ++y) {
            // Only the unused bits are checked; the pixels of a bitmap made for overwriting may
            // hold anything until they are written.
            ASSERT_EQ(rows[size_t(y) * stride + stride - 1] & padding, 0) << "row " << y;
        }
    }
    IWICBitmap* out = nullptr;
    ASSERT_EQ(StandaloneBitmap::CreateForOverwrite(&out, 40000, 30000, GUID_WICPixelFormatBlackWhite), S_OK);
    KvComPtr<IWICBitmap> big(out, false);
    EXPECT_TRUE(AsBase(big.GetInterfacePtr())->IsTiled());
    std::vector<BYTE> corner(125 * 7, 0xEE);
    // The rectangle is the bottom right corner of the image. It starts on a byte boundary, as
    // 39000 / 8 = 4875, and 1000 pixels fill exactly 125 bytes, so whole bytes can be compared
    // with zero.
    const WICRect rect{39000, 29993, 1000, 7};
    ASSERT_EQ(big->CopyPixels(&rect, 125, UINT(corner.size()), corner.data()), S_OK);
    for (BYTE v : corner) {
        ASSERT_EQ(v, 0);
    }
}

TEST(StandaloneBitmap, StorageThresholdAndSegments) {
    // One row short of the threshold: 16384 * 8191 is 134,201,344 bytes, and 128 MiB is
    // 134,217,728. The image stays in one piece and reports itself as a single segment of its full
    // size.
    KvComPtr<IWICBitmap> below = MakeStandalone(16384, 8191, GUID_WICPixelFormat8bppGray);
    ASSERT_TRUE(below);
    EXPECT_FALSE(AsBase(below.GetInterfacePtr())->IsTiled());
    KvComPtr<ISegmentedBitmapSource> segmented;
    ASSERT_EQ(below->QueryInterface(IID_ISegmentedBitmapSource, segmented.put_void()), S_OK);
    UINT count = 0, sw = 0, sh = 0;
    segmented->GetSegmentCount(&count);
    segmented->GetSegmentSize(&sw, &sh);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(sw, 16384u);
    EXPECT_EQ(sh, 8191u);

    // Exactly 128 MiB: tiles 16896 x 1088 (the whole-image suggestion grown, then
    // halved three times to stay within 32 MiB), 8 tile rows.
    KvComPtr<IWICBitmap> at = MakeStandalone(16384, 8192, GUID_WICPixelFormat8bppGray);
    ASSERT_TRUE(at);
    KVWicBitmapBase* base = AsBase(at.GetInterfacePtr());
    EXPECT_TRUE(base->IsTiled());
    // Both sides are 512 larger than the image, 16896 by 8704. Halving the height gives 4352, 2176
    // and then 1088. At 2176 a tile would still take 36,765,696 bytes, more than the 33,554,432
    // allowed.
    EXPECT_EQ(base->GetTileWidth(), 16896u);
    EXPECT_EQ(base->GetTileHeight(), 1088u);
    // The interface of the first bitmap is let go before put_void receives the one of the second.
    segmented = nullptr;
    ASSERT_EQ(at->QueryInterface(IID_ISegmentedBitmapSource, segmented.put_void()), S_OK);
    std::vector<WICRect> rects(8);
    UINT actual = 0;
    ASSERT_EQ(segmented->GetSegments(8, rects.data(), &actual), S_OK);
    EXPECT_EQ(actual, 8u);
    // Segments keep the tile's width even where it passes the image's 16384 columns, but the last
    // one is cut at the bottom: 8192 - 7616 leaves 576 rows.
    EXPECT_EQ(rects[0].Width, 16896);
    EXPECT_EQ(rects[7].Y, 7 * 1088);
    EXPECT_EQ(rects[7].Height, 8192 - 7 * 1088);
    // Round trip across the seam of two tile rows.
    std::vector<BYTE> row(16384 * 2);
    for (size_t i = 0; i < row.size(); ++i) {
        // Neighbouring bytes differ by 7 and a value returns only after 256 bytes, so pixels moved
        // a little along the row would not compare equal.
        row[i] = static_cast<BYTE>(i * 7 + 1);
    }
    // Row 1087 is the last of the first tile row and row 1088 the first of the second, so one call
    // has to write to both, and one call has to read from both.
    const WICRect seam{0, 1087, 16384, 2};
    KvComPtr<IKVWicBitmap> kv;
    ASSERT_EQ(at->QueryInterface(IID_IKVWicBitmap, kv.put_void()), S_OK);
    ASSERT_EQ(kv->WritePixels(&seam, 16384, static_cast<UINT>(row.size()), row.data()), S_OK);
    std::vector<BYTE> back(row.size());
    ASSERT_EQ(at->CopyPixels(&seam, 16384, static_cast<UINT>(back.size()), back.data()), S_OK);
    EXPECT_EQ(back, row);
}

TEST(StandaloneBitmap, FactoryCreateBitmapGivesAnEngineBitmap) {
    KvComPtr<IWICImagingFactory> factory;
    ASSERT_EQ(GetImagingFactory(&factory), S_OK);
    KvComPtr<IWICBitmap> bitmap;
    ASSERT_EQ(factory->CreateBitmap(9, 4, GUID_WICPixelFormat8bppGray, WICBitmapCacheOnLoad, &bitmap), S_OK);
    KvComPtr<IKVWicBitmap> kv;
    // Finding IKVWicBitmap on the result shows that the factory made the engine's own kind of
    // bitmap.
    EXPECT_EQ(bitmap->QueryInterface(IID_IKVWicBitmap, kv.put_void()), S_OK);
    std::vector<BYTE> pixels(36, 0xEE);
    ASSERT_EQ(bitmap->CopyPixels(nullptr, 9, 36, pixels.data()), S_OK);
    EXPECT_EQ(pixels, std::vector<BYTE>(36, 0));

    IWICBitmap* sentinel = reinterpret_cast<IWICBitmap*>(0x1234);
    IWICBitmap* out = sentinel;
    EXPECT_EQ(factory->CreateBitmap(0, 4, GUID_WICPixelFormat8bppGray, WICBitmapCacheOnLoad, &out), E_INVALIDARG);
    EXPECT_EQ(out, sentinel);
    // The function is also called directly, past the factory, and must likewise leave the out
    // parameter alone when it fails.
    EXPECT_EQ(KvCreateEngineBitmap(16777216, 1, GUID_WICPixelFormatBlackWhite, &out),
              WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
    EXPECT_EQ(out, sentinel);
}

}  // namespace
