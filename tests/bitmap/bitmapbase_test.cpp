// The bitmap base: storage decision and tile sizes, the layout and its refusals, the
// load state machine, the placement of load blocks in tiles, pixel reads and writes,
// direct access, lock flags and segments.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

#include "kvbitmap_test_helpers.h"
#include "platform/win32/mapping.h"

using namespace kvtest;
using KVWICKERNEL_UTILITY::ChooseBlockStorageType;
using KVWICKERNEL_UTILITY::ChooseGoodTileSize;
using KVWICKERNEL_UTILITY::ShouldUseTiledBitmap;

namespace {

// Owns one reference to a new BandBitmap.
struct BandHolder {
    // The holder takes its reference here and gives it back in the destructor, so an ASSERT that
    // leaves a test early still releases the bitmap.
    BandHolder() : p(new BandBitmap()) { p->AddRef(); }
    ~BandHolder() { p->Release(); }
    BandBitmap* operator->() const { return p; }
    BandBitmap* p;
};

TEST(StorageUtilities, ThresholdAndGoodTileSize) {
    // 16384 x 8192 pixels of one byte are 134,217,728 bytes, which already counts as tiled. One
    // row fewer falls below the limit, so the comparison has to include equality.
    EXPECT_TRUE(ShouldUseTiledBitmap(16384, 8192, 8));    // exactly 128 MiB
    EXPECT_FALSE(ShouldUseTiledBitmap(16384, 8191, 8));
    // About 2^64 pixels of 128 bits need some 2^71 bits. A plain 64-bit product would wrap and
    // could come out small.
    EXPECT_TRUE(ShouldUseTiledBitmap(0xFFFFFFFF, 0xFFFFFFFF, 128));  // no 64-bit wrap
    EXPECT_FALSE(ShouldUseTiledBitmap(0xFFFFFFFF, 0, 32));
    // The tile side shrinks as the depth grows, which holds a square tile between 128 KiB (1024 x
    // 1024 at 1 bit) and 1 MiB (256 x 256 at 128 bits).
    for (UINT bpp : {1u, 2u, 4u}) {
        EXPECT_EQ(ChooseGoodTileSize(bpp), 1024u);
    }
    for (UINT bpp : {8u, 16u}) {
        EXPECT_EQ(ChooseGoodTileSize(bpp), 512u);
    }
    for (UINT bpp : {24u, 32u, 64u, 128u}) {
        EXPECT_EQ(ChooseGoodTileSize(bpp), 256u);
    }
}

TEST(StorageUtilities, ChooseBlockStorageTypeCases) {
    struct Case {
        // The block size tw x th goes in and the tile size wantW x wantH comes out. In the first
        // case the good size is 1024, and 20000 pixels grow to 20 x 1024 = 20480. In the third,
        // 40192 pixels of 4 bytes times 256 rows exceed 32 MiB (33,554,432 bytes), so the rows
        // drop to 128.
        UINT w, h, bpp, tw, th, wantW, wantH;
    } cases[] = {
        {20000, 30000, 1, 20000, 256, 20480, 1024},
        {20000, 30000, 8, 2048, 256, 2560, 512},      // a multiple of 512 still grows
        {40000, 2000, 32, 40000, 256, 40192, 128},    // 41,156,608 bytes: halved once
        {100, 50, 8, 4096, 4096, 512, 512},           // clamped to the image, then the good size
        {0x2000000 + 1000, 4, 8, 0x2000000 + 1000, 4, 0x2000000, 1},  // one row above 32 MiB
        {0xFFFFFFFF, 1, 1, 0xFFFFFFFF, 1, 0x2000000, 1},              // growth does not wrap to 0
    };
    for (const Case& c : cases) {
        // Both are in-out arguments, so each case works on copies and the table keeps its inputs.
        UINT tw = c.tw, th = c.th;
        EXPECT_EQ(ChooseBlockStorageType(c.w, c.h, c.bpp, &tw, &th), KVWICKERNEL::BlockStorageType::MappedSysEx);
        EXPECT_EQ(tw, c.wantW) << c.w << "x" << c.h << "x" << c.bpp;
        EXPECT_EQ(th, c.wantH) << c.w << "x" << c.h << "x" << c.bpp;
    }
}

TEST(BitmapLayout, DecodedOneBitImageOfTheExample) {
    BandHolder b;
    // The image needs 5000 bytes a row times 30000 rows, 150,000,000 bytes, which is above the 128
    // MiB limit and so leads to tiles.
    ASSERT_EQ(b->Init(40000, 30000, 1, GUID_WICPixelFormatBlackWhite, 40000, 256), S_OK);
    b->writeRows = false;
    EXPECT_EQ(b->GetStride(), 5000u);
    EXPECT_TRUE(b->IsTiled());
    // Tiles are wider than the image: 40 x 1024 = 40960 for 40000 pixels. That leaves one column,
    // and 30000 rows at 1024 a tile round up to 30 tiles.
    EXPECT_EQ(b->GetTileWidth(), 40960u);
    EXPECT_EQ(b->GetTileHeight(), 1024u);
    EXPECT_EQ(b->GetTilesAcross(), 1u);
    EXPECT_EQ(b->GetTilesDown(), 30u);
    ASSERT_EQ(b->LoadData(), S_OK);
    // Loading follows the 256-row load blocks, not the tiles: 117 blocks cover 29952 rows and one
    // more brings the last 48.
    EXPECT_EQ(b->calls, 118u);
    UINT count = 0, sw = 0, sh = 0;
    ASSERT_EQ(b->GetSegmentCount(&count), S_OK);
    ASSERT_EQ(b->GetSegmentSize(&sw, &sh), S_OK);
    EXPECT_EQ(count, 30u);
    EXPECT_EQ(sw, 40960u);
    EXPECT_EQ(sh, 1024u);
    std::vector<WICRect> rects(30);
    UINT actual = 0;
    ASSERT_EQ(b->GetSegments(30, rects.data(), &actual), S_OK);
    EXPECT_EQ(actual, 30u);
    EXPECT_EQ(rects[29].X, 0);
    // The last of 30 segments starts at 29 x 1024 = 29696. Its height is clipped to the 304 rows
    // that remain, while its width stays that of the tile, past the image's edge.
    EXPECT_EQ(rects[29].Y, 29696);
    EXPECT_EQ(rects[29].Width, 40960);
    EXPECT_EQ(rects[29].Height, 304);
}

// Descriptions the storage cannot hold are refused by InitLayout, and the refusal is
// final: no fall-back to block storage, no retry.
TEST(BitmapLayout, RefusedDescriptions) {
    struct Case {
        const char* what;
        // lbw and lbh give the load block, stride and bytes its memory. Examples: 400000 x 20000
        // is 8,000,000,000 bytes and overflows 32 bits; 16 rows of 1000 need exactly 16000 bytes,
        // so 8000 and 17000 are both refused; 2^20 x 2^13 one-pixel tiles are 2^33. The 12-bit
        // case has consistent sizes, so only its depth can be the reason.
        UINT w, h, bpp, lbw, lbh, stride, bytes;
        HRESULT want;
    } cases[] = {
        {"stride wraps in 32 bits", 0x20000000, 2, 32, 0x20000000, 1, 0, 0, WINCODEC_ERR_IMAGESIZEOUTOFRANGE},
        {"block bytes beyond 32 bits", 100000, 30000, 32, 100000, 20000, 400000, 0xFFFFFFFF,
         WINCODEC_ERR_IMAGESIZEOUTOFRANGE},
        {"block smaller than its rows", 1000, 1000, 8, 1000, 16, 1000, 8000, E_INVALIDARG},
        {"block larger than its rows", 1000, 1000, 8, 1000, 16, 1000, 17000, E_INVALIDARG},
        {"stride shorter than a row", 1000, 10, 8, 1000, 1, 999, 999, E_INVALIDARG},
        {"tile count beyond 32 bits", 1 << 20, 1 << 13, 8, 1, 1, 1, 1, WINCODEC_ERR_IMAGESIZEOUTOFRANGE},
        {"width beyond a WICRect", 0x80000000u, 1, 1, 0x80000000u, 1, 0x10000000, 0x10000000,
         WINCODEC_ERR_IMAGESIZEOUTOFRANGE},
        {"depth the copy cannot handle", 100, 10, 12, 100, 10, 150, 1500, WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT},
        {"narrow blocks in normal storage", 100, 10, 8, 16, 10, 16, 160, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        BandHolder b;
        EXPECT_EQ(b->Init(c.w, c.h, c.bpp, GUID_WICPixelFormat8bppGray, c.lbw, c.lbh, c.stride, c.bytes), c.want)
            << c.what;
        // The first load repeats the specific refusal code; from then on the failed state answers
        // with E_FAIL. No load block is ever requested, so the call count stays at 0.
        EXPECT_EQ(b->LoadData(), c.want) << c.what;
        EXPECT_EQ(b->GetLoadState(), KVWicBitmapBase::LoadStateFailed) << c.what;
        EXPECT_EQ(b->LoadData(), E_FAIL) << c.what;
        EXPECT_EQ(b->calls, 0u) << c.what;
    }
}

TEST(BitmapLoad, StateMachine) {
    BandHolder b;
    EXPECT_EQ(b->LoadData(), WINCODEC_ERR_NOTINITIALIZED);  // no layout yet
    ASSERT_EQ(b->Init(64, 40, 8, GUID_WICPixelFormat8bppGray, 64, 16), S_OK);
    BOOL loaded = TRUE;
    EXPECT_EQ(b->IsDataLoaded(&loaded), S_OK);
    EXPECT_FALSE(loaded);
    std::vector<BYTE> buffer(64 * 40);
    // A layout alone is not enough: pixels cannot be read until LoadData has succeeded.
    EXPECT_EQ(b->CopyPixels(nullptr, 64, 64 * 40, buffer.data()), WINCODEC_ERR_NOTINITIALIZED);
    ASSERT_EQ(b->LoadData(), S_OK);
    // 40 rows in blocks of 16 take three calls, the last for 8 rows. The second LoadData leaves
    // the count at 3, so loading a loaded bitmap does no work.
    EXPECT_EQ(b->calls, 3u);
    EXPECT_EQ(b->LoadData(), S_OK);
    EXPECT_EQ(b->calls, 3u);
    EXPECT_EQ(b->IsDataLoaded(&loaded), S_OK);
    EXPECT_TRUE(loaded);
    ASSERT_EQ(b->CopyPixels(nullptr, 64, 64 * 40, buffer.data()), S_OK);
    std::vector<BYTE> row(64);
    for (UINT y = 0; y < 40; ++y) {
        BandBitmap::FillRow(row.data(), y, 64);
        ASSERT_EQ(std::memcmp(buffer.data() + y * 64, row.data(), 64), 0) << y;
    }
    EXPECT_EQ(b->IsDataLoaded(nullptr), E_INVALIDARG);

    BandHolder failing;
    ASSERT_EQ(failing->Init(64, 40, 8, GUID_WICPixelFormat8bppGray, 64, 16), S_OK);
    // Makes the second block fail. LoadData passes that block's own error on once; the next call
    // gives E_FAIL without asking for a block again, so the count stays at 2.
    failing->failAt = 2;
    EXPECT_EQ(failing->LoadData(), E_ABORT);
    EXPECT_EQ(failing->LoadData(), E_FAIL);
    EXPECT_EQ(failing->calls, 2u);
    // loaded is still TRUE from the first bitmap, so FALSE here proves that the output is written
    // even though the call fails.
    EXPECT_EQ(failing->IsDataLoaded(&loaded), E_FAIL);
    EXPECT_FALSE(loaded);
    EXPECT_EQ(failing->CopyPixels(nullptr, 64, 64 * 40, buffer.data()), WINCODEC_ERR_NOTINITIALIZED);

    // Uninitialize empties the bitmap; it may be described and loaded again.
    failing->Uninitialize();
    // Non-zero start values, so the zero sum below can only come from GetSize writing both.
    UINT w = 1, h = 1;
    double dx = 0, dy = 0;
    EXPECT_EQ(failing->GetSize(&w, &h), S_OK);
    EXPECT_EQ(w + h, 0u);
    EXPECT_EQ(failing->GetResolution(&dx, &dy), S_OK);
    EXPECT_EQ(dx, -1.0);
    // Turns the planned failure off before the bitmap is described again, this time with one block
    // for all 40 rows.
    failing->failAt = 0;
    ASSERT_EQ(failing->Init(64, 40, 8, GUID_WICPixelFormat8bppGray, 64, 40), S_OK);
    EXPECT_EQ(failing->LoadData(), S_OK);
}

TEST(BitmapLoad, NormalBlockThatCannotBeAllocatedFallsBackToTiles) {
    // The switch is shared by all bitmaps, not set on one object, so it has to be turned off again
    // inside this test.
    KvBitmapTesting::FailNormalStorage(true);
    BandHolder b;
    ASSERT_EQ(b->Init(300, 70, 8, GUID_WICPixelFormat8bppGray, 300, 7), S_OK);
    // 300 x 70 bytes is far below the tiling limit, so the layout starts as normal storage; only
    // the failed allocation during LoadData changes it to tiles.
    EXPECT_FALSE(b->IsTiled());
    const HRESULT hr = b->LoadData();
    // Reset before the result is asserted: a failing ASSERT returns at once and would leave the
    // switch on for later tests.
    KvBitmapTesting::FailNormalStorage(false);
    ASSERT_EQ(hr, S_OK);
    EXPECT_TRUE(b->IsTiled());
    EXPECT_EQ(b->GetLoadState(), KVWicBitmapBase::LoadStateLoaded);
    UINT count = 0, sw = 0, sh = 0;
    b->GetSegmentCount(&count);
    b->GetSegmentSize(&sw, &sh);
    // Segments have to follow the storage actually used, so after the fall-back there is one for
    // each tile row, not the single strip of normal storage.
    EXPECT_EQ(count, b->GetTilesDown());
    EXPECT_EQ(sh, b->GetTileHeight());
    std::vector<BYTE> buffer(300 * 70), row(300);
    ASSERT_EQ(b->CopyPixels(nullptr, 300, 300 * 70, buffer.data()), S_OK);
    for (UINT y = 0; y < 70; ++y) {
        BandBitmap::FillRow(row.data(), y, 300);
        ASSERT_EQ(std::memcmp(buffer.data() + y * 300, row.data(), 300), 0) << y;
    }
}

// Storage that cannot be had (no heap block, no section) is not final: the next
// LoadData tries again.
TEST(BitmapLoad, NoStorageAtAllIsRetried) {
    KvBitmapTesting::FailNormalStorage(true);
    // With a commit limit of 1 the section cannot be had either, so both kinds of storage fail.
    // The old limit is kept to be restored.
    const UINT64 oldLimit = KvSetSectionCommitLimit(1);
    BandHolder b;
    ASSERT_EQ(b->Init(300, 70, 8, GUID_WICPixelFormat8bppGray, 300, 70), S_OK);
    const HRESULT first = b->LoadData();
    // The state is saved before the limits are lifted and checked afterwards, so a failing check
    // cannot leave them in force.
    const int state = b->GetLoadState();
    KvSetSectionCommitLimit(oldLimit);
    KvBitmapTesting::FailNormalStorage(false);
    EXPECT_TRUE(FAILED(first));
    // This state differs from LoadStateFailed, which would make the next LoadData return E_FAIL.
    // No block had been requested, so the retry starts from the beginning and needs one call for
    // all 70 rows.
    EXPECT_EQ(state, KVWicBitmapBase::LoadStateNoStorage);
    EXPECT_EQ(b->calls, 0u);
    BOOL loaded = TRUE;
    EXPECT_EQ(b->IsDataLoaded(&loaded), S_OK);
    EXPECT_FALSE(loaded);
    EXPECT_EQ(b->LoadData(), S_OK);
    EXPECT_EQ(b->calls, 1u);
}

// Load blocks whose height does not divide the tile height (TIFF strips of 3 or 100
// rows), tiles lower than a load block, and rows split over two tile columns: every
// row must land where the tile grid puts it.
TEST(BitmapLoad, BandsThatDoNotFitTheTileGridLandExactly) {
    struct Case {
        const char* what;
        // Each size reaches the 128 MiB limit, as the ASSERT for tiles needs. A 512-row tile, for
        // example, ends inside the 3-row strip of rows 510 to 512 and inside the 100-row strip of
        // rows 500 to 599. The last case is 1000 pixels wider than the widest tile, 0x2000000, and
        // so needs a second column.
        UINT w, h, bpp, lbh;
    } cases[] = {
        {"3-row strips", 16384, 8192, 8, 3},
        {"100-row strips", 16384, 8192, 8, 100},
        {"tiles lower than a strip", 32768, 1024, 32, 256},
        {"rows over two tile columns", 0x2000000 + 1000, 4, 8, 4},
    };
    for (const Case& c : cases) {
        BandHolder b;
        ASSERT_EQ(b->Init(c.w, c.h, c.bpp, GUID_WICPixelFormat8bppGray, c.w, c.lbh), S_OK) << c.what;
        ASSERT_TRUE(b->IsTiled()) << c.what;
        ASSERT_EQ(b->LoadData(), S_OK) << c.what;
        // Rounds up so that a short last block counts: 8192 rows make 2731 strips of 3, or 82
        // strips of 100.
        EXPECT_EQ(b->calls, (c.h + c.lbh - 1) / c.lbh) << c.what;

        // Segments cover every tile column.
        UINT sw = 0, sh = 0;
        b->GetSegmentSize(&sw, &sh);
        EXPECT_EQ(static_cast<UINT64>(sw), static_cast<UINT64>(b->GetTilesAcross()) * b->GetTileWidth()) << c.what;
        EXPECT_GE(sw, c.w) << c.what;

        const size_t rowBytes = b->RowBytes();
        // Reads back about 8 MiB at a time instead of the whole image: 512 rows of 16384 bytes.
        // Rows longer than 8 MiB would give 0, and the loop would not advance, so at least one row
        // is taken.
        const UINT band = static_cast<UINT>(std::max<size_t>(1, (8u << 20) / rowBytes));
        std::vector<BYTE> buffer(rowBytes * band), expected(rowBytes);
        for (UINT y0 = 0; y0 < c.h; y0 += band) {
            const UINT rows = std::min(band, c.h - y0);
            const WICRect rect{0, static_cast<INT>(y0), static_cast<INT>(c.w), static_cast<INT>(rows)};
            ASSERT_EQ(b->CopyPixels(&rect, static_cast<UINT>(rowBytes), static_cast<UINT>(rowBytes * rows),
                                    buffer.data()),
                      S_OK);
            for (UINT i = 0; i < rows; ++i) {
                // The expected bytes are made from the row's number in the whole image, so a row
                // stored at the wrong height does not match.
                BandBitmap::FillRow(expected.data(), y0 + i, rowBytes);
                ASSERT_EQ(std::memcmp(buffer.data() + i * rowBytes, expected.data(), rowBytes), 0)
                    << c.what << ": row " << y0 + i;
            }
        }
    }
}

// Writes a random rectangle at odd x across tile corners, reads it back, and checks
// that the pixels around it stay zero.
void RoundTrip(IWICBitmap* bitmap, const WICRect& rect, UINT bpp, const std::string& what) {
    // Rounds the row up to whole bytes and adds 3 of padding, so the write must step by the given
    // stride. 31 pixels of 1 bit take 4 bytes, which makes a stride of 7.
    const UINT stride = static_cast<UINT>((static_cast<UINT64>(rect.Width) * bpp + 7) / 8 + 3);
    std::vector<BYTE> data(static_cast<size_t>(stride) * rect.Height);
    // A fixed seed from position and depth makes a failure repeatable.
    std::mt19937 rng(rect.X * 31 + bpp);
    for (BYTE& v : data) {
        v = static_cast<BYTE>(rng());
    }
    auto* kv = static_cast<IKVWicBitmap*>(AsBase(bitmap));
    ASSERT_EQ(kv->WritePixels(&rect, stride, static_cast<UINT>(data.size()), data.data()), S_OK) << what;

    // One pixel more on every side. The caller's rectangle must therefore stay at least one pixel
    // inside the image, and that border must not have been written before.
    const WICRect around{rect.X - 1, rect.Y - 1, rect.Width + 2, rect.Height + 2};
    const UINT aroundStride = static_cast<UINT>((static_cast<UINT64>(around.Width) * bpp + 7) / 8);
    // Filled with a non-zero pattern, so border pixels that CopyPixels leaves out are not mistaken
    // for zeros.
    std::vector<BYTE> back(static_cast<size_t>(aroundStride) * around.Height, 0xA5);
    ASSERT_EQ(bitmap->CopyPixels(&around, aroundStride, static_cast<UINT>(back.size()), back.data()), S_OK) << what;
    for (INT y = 0; y < around.Height; ++y) {
        const BYTE* got = back.data() + static_cast<size_t>(y) * aroundStride;
        for (INT x = 0; x < around.Width; ++x) {
            // x and y count from the larger rectangle, so written pixels start at 1 and (x, y)
            // here corresponds to (x - 1, y - 1) in the source data.
            const bool inside = x >= 1 && y >= 1 && x <= rect.Width && y <= rect.Height;
            if (inside) {
                const BYTE* want = data.data() + static_cast<size_t>(y - 1) * stride;
                ASSERT_TRUE(SamePixel(got, x, want, x - 1, bpp)) << what << " at " << x << "," << y;
            } else {
                ASSERT_TRUE(PixelIsZero(got, x, bpp)) << what << " outside at " << x << "," << y;
            }
        }
    }
}

TEST(BitmapPixels, RoundTripsAtOddXForEveryDepth) {
    for (const DepthCase& d : AllDepths()) {
        {
            KvComPtr<IWICBitmap> small = MakeStandalone(37, 11, d.format);
            ASSERT_TRUE(small) << d.name;
            RoundTrip(small.GetInterfacePtr(), WICRect{3, 2, 31, 7}, d.bpp, std::string(d.name) + " normal");
        }
        // Block storage: 128 MiB and more, tiles of the good size; the rectangle
        // crosses a tile corner.
        const UINT tile = ChooseGoodTileSize(d.bpp);
        const UINT width = 16384;
        const UINT64 rowBytes = (static_cast<UINT64>(width) * d.bpp + 7) / 8;
        // The smallest height that reaches 128 MiB: 65536 rows at 1 bit a pixel, 512 rows at 128
        // bits. The minimum of tile + 8 below leaves room for the rectangle, whose border ends at
        // row tile + 3.
        const UINT height = static_cast<UINT>((0x8000000 + rowBytes - 1) / rowBytes);
        KvComPtr<IWICBitmap> big = MakeStandalone(width, std::max(height, tile + 8), d.format, tile, tile);
        ASSERT_TRUE(big) << d.name;
        ASSERT_TRUE(AsBase(big.GetInterfacePtr())->IsTiled()) << d.name;
        // Columns tile - 3 to tile + 5 and rows tile - 2 to tile + 2 meet all four tiles around
        // the corner.
        RoundTrip(big.GetInterfacePtr(), WICRect{static_cast<INT>(tile) - 3, static_cast<INT>(tile) - 2, 9, 5},
                  d.bpp, std::string(d.name) + " tiled");
        // Starts in the first tile column and ends at pixel 2 * tile + 5 in the third, so one row
        // is split twice. It stays in the top rows, clear of the rectangle written before.
        RoundTrip(big.GetInterfacePtr(), WICRect{1, 1, static_cast<INT>(2 * tile + 5), 3}, d.bpp,
                  std::string(d.name) + " tiled, three columns");
    }
}

// Tile-shaped load blocks are the tiles, even where the good tile size differs: rows
// at the stride of a 1000-pixel block cannot hold a 1024-pixel tile row.
TEST(BitmapPixels, TileShapedLoadBlocksAreTheTiles) {
    KvComPtr<IWICBitmap> bitmap = MakeStandalone(40000, 30000, GUID_WICPixelFormatBlackWhite, 1000, 1000);
    ASSERT_TRUE(bitmap);
    KVWicBitmapBase* base = AsBase(bitmap.GetInterfacePtr());
    // 1000 one-bit pixels fill 125 bytes, while a 1024-pixel row would need 128. The width must
    // therefore stay at 1000, giving 40 columns.
    EXPECT_EQ(base->GetStride(), 125u);
    EXPECT_EQ(base->GetTileWidth(), 1000u);
    EXPECT_EQ(base->GetTileHeight(), 1000u);
    EXPECT_EQ(base->GetTilesAcross(), 40u);
    RoundTrip(bitmap.GetInterfacePtr(), WICRect{995, 995, 12, 10}, 1, "1000-pixel tiles");
}

TEST(BitmapPixels, ArgumentErrors) {
    KvComPtr<IWICBitmap> bitmap = MakeStandalone(20, 10, GUID_WICPixelFormat8bppGray);
    ASSERT_TRUE(bitmap);
    std::vector<BYTE> buffer(400, 0x5A);
    // Starts at 1 and is 20 wide, so it ends one pixel beyond the 20-pixel image. The buffer keeps
    // its fill value, which shows that nothing is copied before the refusal.
    const WICRect pastRight{1, 0, 20, 1};
    EXPECT_EQ(bitmap->CopyPixels(&pastRight, 20, 400, buffer.data()), E_INVALIDARG);
    EXPECT_EQ(buffer[0], 0x5A);
    EXPECT_EQ(bitmap->CopyPixels(nullptr, 20, 400, nullptr), E_INVALIDARG);
    EXPECT_EQ(bitmap->CopyPixels(nullptr, 19, 400, buffer.data()), E_INVALIDARG);  // short stride
    EXPECT_EQ(bitmap->CopyPixels(nullptr, 20, 199, buffer.data()), E_INVALIDARG);  // short buffer
    // A single row needs just 20 bytes whatever the stride, so the size is sufficient and only the
    // stride can cause the refusal.
    const WICRect oneRow{0, 0, 20, 1};
    EXPECT_EQ(bitmap->CopyPixels(&oneRow, 0x80000000u, 20, buffer.data()), E_INVALIDARG);  // stride > INT_MAX
    EXPECT_EQ(bitmap->CopyPixels(nullptr, 20, 200, buffer.data()), S_OK);
    EXPECT_EQ(buffer[0], 0);
}

TEST(BitmapDirectAccess, SubByteRectangles) {
    KvComPtr<IWICBitmap> bitmap = MakeStandalone(18, 5, GUID_WICPixelFormatBlackWhite);
    ASSERT_TRUE(bitmap);
    KVWicBitmapBase* base = AsBase(bitmap.GetInterfacePtr());
    // Starts on a byte and ends at the image's right edge, so CanAccessDirectly agrees.
    // GetDataPointer is stricter: 10 one-bit pixels are not whole bytes, so it refuses the same
    // rectangle.
    const WICRect toEdge{8, 0, 10, 5};
    BOOL direct = FALSE;
    EXPECT_EQ(base->CanAccessDirectly(&toEdge, &direct), S_OK);
    EXPECT_TRUE(direct);
    UINT stride = 0, left = 0;
    BYTE* data = nullptr;
    EXPECT_EQ(base->GetDataPointer(&toEdge, &stride, &left, &data), E_INVALIDARG);  // 10 bits
    // Pixel 3 lies inside a byte, so no pointer could address it. The answer is S_FALSE, a success
    // code, so callers have to look at the flag or compare with S_OK.
    const WICRect odd{3, 0, 8, 5};
    EXPECT_EQ(base->CanAccessDirectly(&odd, &direct), S_FALSE);
    EXPECT_FALSE(direct);
    KvComPtr<IWICBitmap> taller = MakeStandalone(18, 16, GUID_WICPixelFormatBlackWhite);
    ASSERT_TRUE(taller);
    const WICRect bytes{8, 8, 8, 8};
    ASSERT_EQ(AsBase(taller.GetInterfacePtr())->GetDataPointer(&bytes, &stride, &left, &data), S_OK);
    EXPECT_EQ(stride, 3u);
    // What is left counts from the returned pointer to the end of the storage: 16 rows of 3 bytes
    // are 48, the pointer is 8 rows and 1 byte in at 25, so 23 remain.
    EXPECT_EQ(left, 16u * 3u - (1u + 8u * 3u));
    EXPECT_EQ(AsBase(taller.GetInterfacePtr())->ReleaseDataPointer(&bytes, data), S_OK);
}

TEST(BitmapLockFlags, CompareAndSwap) {
    KvComPtr<IWICBitmap> bitmap = MakeStandalone(4, 4, GUID_WICPixelFormat8bppGray);
    ASSERT_TRUE(bitmap);
    KVWicBitmapBase* base = AsBase(bitmap.GetInterfacePtr());
    UINT result = 0;
    // The four numbers are the bits that must be set, the bits that must be clear, the bits to set
    // and the bits to clear. This call needs bit 2 clear and sets it; repeating it fails, and the
    // result still reports the current flags, 2.
    EXPECT_EQ(base->ChangeLockFlags(nullptr, 0, 2, 2, 0, &result), S_OK);
    EXPECT_EQ(result, 2u);
    EXPECT_EQ(base->ChangeLockFlags(nullptr, 0, 2, 2, 0, &result), E_FAIL);
    EXPECT_EQ(result, 2u);
    EXPECT_EQ(base->ChangeLockFlags(nullptr, 1, 0, 4, 0, &result), E_FAIL);  // required bit missing
    // Needs bit 2 set and clears it, which brings the flags back to 0.
    EXPECT_EQ(base->ChangeLockFlags(nullptr, 2, 0, 0, 2, &result), S_OK);
    EXPECT_EQ(result, 0u);
    UINT flags = 7;
    EXPECT_EQ(base->GetLockFlags(nullptr, &flags), S_OK);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(base->GetLockFlags(nullptr, nullptr), E_INVALIDARG);
}

TEST(BitmapSegments, NormalStorageOneStrip) {
    KvComPtr<IWICBitmap> bitmap = MakeStandalone(100, 50, GUID_WICPixelFormat8bppGray);
    ASSERT_TRUE(bitmap);
    KvComPtr<ISegmentedBitmapSource> segmented;
    ASSERT_EQ(bitmap->QueryInterface(IID_ISegmentedBitmapSource, segmented.put_void()), S_OK);
    WICRect rect{};
    UINT actual = 0;
    // Even when the array is too small the needed count is reported, so a caller can ask with 0
    // first and then allocate.
    EXPECT_EQ(segmented->GetSegments(0, &rect, &actual), WINCODEC_ERR_INSUFFICIENTBUFFER);
    EXPECT_EQ(actual, 1u);
    ASSERT_EQ(segmented->GetSegments(1, &rect, &actual), S_OK);
    EXPECT_EQ(rect.X, 0);
    EXPECT_EQ(rect.Y, 0);
    EXPECT_EQ(rect.Width, 100);
    EXPECT_EQ(rect.Height, 50);
    EXPECT_EQ(segmented->GetSegments(1, nullptr, &actual), E_INVALIDARG);
}

TEST(BitmapIdentity, InterfacesAndTheLockHost) {
    KvComPtr<IWICBitmap> bitmap = MakeStandalone(4, 4, GUID_WICPixelFormat8bppGray);
    ASSERT_TRUE(bitmap);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(bitmap->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    KvComPtr<IKVWicBitmap> kv;
    ASSERT_EQ(bitmap->QueryInterface(IID_IKVWicBitmap, kv.put_void()), S_OK);
    // COM identity: the IUnknown pointer equals that of IKVWicBitmap, while the segment interface
    // has an address of its own. Compare objects through IUnknown only.
    EXPECT_EQ(static_cast<void*>(kv.GetInterfacePtr()), static_cast<void*>(unknown));
    KvComPtr<ISegmentedBitmapSource> segmented;
    ASSERT_EQ(bitmap->QueryInterface(IID_ISegmentedBitmapSource, segmented.put_void()), S_OK);
    EXPECT_NE(static_cast<void*>(segmented.GetInterfacePtr()), static_cast<void*>(unknown));
    // This raw pointer holds a reference of its own. Kept, it would hold the bitmap alive and the
    // lifetime check at the end would prove nothing.
    unknown->Release();

    KvComPtr<IKVWicBitmapLockHost> host;
    ASSERT_EQ(bitmap->QueryInterface(IID_IKVWicBitmapLockHost, host.put_void()), S_OK);
    KvComPtr<IWICBitmap> back;
    ASSERT_EQ(host->QueryInterface(IID_IWICBitmap, back.put_void()), S_OK);
    EXPECT_EQ(back.GetInterfacePtr(), bitmap.GetInterfacePtr());
    // A non-null start value, so the nullptr check shows that a refused query clears its output.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(bitmap->QueryInterface(IID_IWICPalette, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(bitmap->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

    // The host keeps the bitmap alive after the last direct reference goes.
    back = nullptr;
    kv = nullptr;
    segmented = nullptr;
    bitmap = nullptr;
    // Starts at 9, so the 0 must have been written by a bitmap that only the host still refers to.
    UINT flags = 9;
    EXPECT_EQ(host->GetLockFlags(nullptr, &flags), S_OK);
    EXPECT_EQ(flags, 0u);
}

}  // namespace
