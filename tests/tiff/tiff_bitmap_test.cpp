// TiffBitmap and CTiffBitmapSource: palettes, load geometry, band-by-band copies and
// their restarts, rectangle and buffer checks, segments, identities.
#include <gtest/gtest.h>

#include "tests/imageutil/log_capture.h"
#include "tests/tiff/tiff_test_support.h"

namespace {

// A gray or palette page of width x height whose row y holds the value y (masked to
// the depth), in strips or tiles of rows.
std::vector<BYTE> GrayPage(UINT width, UINT height, int bps, UINT rows, bool tiled = false,
                           int photometric = PHOTOMETRIC_MINISBLACK, std::vector<uint16_t> map = {}) {
    // MakeTiff hands over an open TIFF and returns the finished bytes. The tags are set before any
    // data, as the sizes asked of libtiff below depend on them.
    return tifftest::MakeTiff([=](TIFF* tif) {
        tifftest::SetStripPage(tif, width, height, bps, 1, photometric, rows);
        if (!map.empty()) {
            // The map is one vector in three equal parts, red, green and blue, so each part must
            // hold 2^bps entries.
            TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + (map.size() / 3),
                         map.data() + 2 * (map.size() / 3));
        }
        const UINT rowBytes = (width * bps + 7) / 8;
        if (tiled) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, rows);
            std::vector<BYTE> tile(static_cast<size_t>(TIFFTileSize(tif)));
            for (uint32_t t = 0; t < TIFFNumberOfTiles(tif); ++t) {
                // Tiles across the page, rounded up: a width of 40 needs 3, the last one half
                // used.
                const UINT across = (width + 15) / 16;
                for (UINT r = 0; r < rows; ++r) {
                    // t / across is the row of tiles, so the value is the row's number in the
                    // page. At width 40 with 16-row tiles, tile 4 lies in tile row 1 and holds 16
                    // to 31. Tile rows below the page's end are filled as well but are no part of
                    // the image.
                    std::fill_n(tile.begin() + r * 16 * bps / 8, 16 * bps / 8,
                                static_cast<BYTE>((t / across) * rows + r));
                }
                TIFFWriteEncodedTile(tif, t, tile.data(), static_cast<tmsize_t>(tile.size()));
            }
            return;
        }
        std::vector<BYTE> all(static_cast<size_t>(rowBytes) * height);
        for (UINT y = 0; y < height; ++y) {
            // Each byte of the row is y modulo 256, so at 8 bits a pixel tells which row it came
            // from.
            std::fill_n(all.begin() + y * rowBytes, rowBytes, static_cast<BYTE>(y));
        }
        tifftest::WriteStrips(tif, all);
    });
}

// Hands back the palette together with the result of CopyPalette, so a caller can check a refusal
// as well as the colours.
KvComPtr<IWICPalette> PaletteOf(IWICBitmapSource* source, HRESULT* hr) {
    KvComPtr<IWICImagingFactory> factory;
    GetImagingFactory(factory.put());
    KvComPtr<IWICPalette> palette;
    factory->CreatePalette(palette.put());
    *hr = source->CopyPalette(palette);
    return palette;
}

TEST(TiffBitmap, PalettesOfGrayAndIndexedPages) {
    struct Case {
        std::vector<BYTE> page;
        WICBitmapPaletteType type;
        UINT count;
    };
    std::vector<uint16_t> map;
    for (int channel = 0; channel < 3; ++channel) {
        for (uint16_t v : {0xABCD, 0x1200, 0xFFFF, 0x0042}) {
            // Four entries per channel for a 2-bit page, each channel 0x100 above the one before.
            // The high bytes therefore differ by one and a swapped channel shows. The sum wraps at
            // 16 bits: 0xFFFF becomes 0x00FF in green.
            map.push_back(static_cast<uint16_t>(v + channel * 0x100));
        }
    }
    const Case cases[] = {
        {GrayPage(8, 4, 1, 4), WICBitmapPaletteTypeFixedBW, 2},
        {GrayPage(8, 4, 4, 4), WICBitmapPaletteTypeFixedGray16, 16},
        {GrayPage(8, 4, 8, 4), WICBitmapPaletteTypeFixedGray256, 256},
        {GrayPage(8, 4, 2, 4, false, PHOTOMETRIC_PALETTE, map), WICBitmapPaletteTypeCustom, 4},
    };
    for (const Case& c : cases) {
        tifftest::MemoryFile file(c.page);
        tifftest::Opened o = tifftest::OpenChain(file.stream);
        ASSERT_EQ(o.hr, S_OK);
        KvComPtr<IKVWicBitmap> bitmap;
        ASSERT_EQ(TiffBitmap::CreateTiffBitmap(o.chain, bitmap.put()), S_OK);
        HRESULT hr = E_FAIL;
        // No LoadData comes first: the palette is available before any pixel is decoded.
        KvComPtr<IWICPalette> palette = PaletteOf(bitmap, &hr);
        ASSERT_EQ(hr, S_OK);
        WICBitmapPaletteType type;
        UINT count = 0;
        palette->GetType(&type);
        palette->GetColorCount(&count);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(count, c.count);
        // Only the indexed page has its colours compared; for the others the type and count are
        // checked.
        if (c.type == WICBitmapPaletteTypeCustom) {
            WICColor colors[4];
            palette->GetColors(4, colors, &count);
            EXPECT_EQ(colors[0], 0xFFABACADu);  // high bytes of 0xABCD, 0xACCD, 0xADCD
            // Entry 3 is 0x0042, 0x0142 and 0x0242, whose high bytes are 0, 1 and 2.
            EXPECT_EQ(colors[3], 0xFF000102u);
        }
    }
    // The bitmap source gives a palette only for indexed pages.
    tifftest::MemoryFile gray(GrayPage(8, 4, 8, 4));
    KvComPtr<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(CTiffBitmapSource::CreateTiffSource(tifftest::OpenChain(gray.stream).chain, frame.put()), S_OK);
    HRESULT hr = S_OK;
    PaletteOf(frame, &hr);
    // The same kind of page got a fixed gray palette from TiffBitmap above; here the caller has to
    // do without.
    EXPECT_EQ(hr, WINCODEC_ERR_PALETTEUNAVAILABLE);
}

TEST(TiffBitmap, ThreeBitPalettesFailOnTheirColourMap) {
    optest::LogCapture log;
    // 24 entries are 8 for each channel, the right number for 3 bits by TIFF's rules. The engine
    // refuses the size all the same.
    std::vector<uint16_t> map(24, 0x8000);
    tifftest::MemoryFile file(GrayPage(8, 4, 3, 4, false, PHOTOMETRIC_PALETTE, map));
    tifftest::Opened o = tifftest::OpenChain(file.stream);
    // The chain opens without complaint; the refusal comes when either object is created on it.
    // The log names which of the two it was.
    ASSERT_EQ(o.hr, S_OK);
    KvComPtr<IKVWicBitmap> bitmap;
    EXPECT_EQ(TiffBitmap::CreateTiffBitmap(o.chain, bitmap.put()), E_UNEXPECTED);
    KvComPtr<IWICBitmapFrameDecode> frame;
    EXPECT_EQ(CTiffBitmapSource::CreateTiffSource(o.chain, frame.put()), E_UNEXPECTED);
    EXPECT_TRUE(log.Has({"Wrong size of color map (red, green, or blue)", "TiffBitmap::Initialize"}));
    EXPECT_TRUE(log.Has({"Wrong size of color map (red, green, or blue)", "CTiffBitmapSource::Initialize"}));
}

TEST(TiffBitmap, PagesWithoutAPixelFormatAreRefused) {
    tifftest::MemoryFile file(tifftest::MakeTiff([](TIFF* tif) {
        // Gray in separate planes opens as a chain but is refused by both creation functions.
        tifftest::SetStripPage(tif, 4, 4, 8, 1, PHOTOMETRIC_MINISBLACK, 4, PLANARCONFIG_SEPARATE);
        tifftest::WriteStrips(tif, std::vector<BYTE>(16, 0));
    }));
    tifftest::Opened o = tifftest::OpenChain(file.stream);
    ASSERT_EQ(o.hr, S_OK);
    KvComPtr<IKVWicBitmap> bitmap;
    EXPECT_EQ(TiffBitmap::CreateTiffBitmap(o.chain, bitmap.put()), E_INVALIDARG);
    KvComPtr<IWICBitmapFrameDecode> frame;
    EXPECT_EQ(CTiffBitmapSource::CreateTiffSource(o.chain, frame.put()), E_INVALIDARG);
    EXPECT_EQ(TiffBitmap::CreateTiffBitmap(o.chain, nullptr), E_INVALIDARG);
}

TEST(TiffBitmap, LoadsEveryBandAndLetsTheChainGo) {
    for (bool tiled : {false, true}) {
        tifftest::MemoryFile file(GrayPage(40, 37, 8, 16, tiled));
        tifftest::Opened o = tifftest::OpenChain(file.stream);
        ASSERT_EQ(o.hr, S_OK);
        // Bands of one row for scanline pages, of a tile's rows over the full width for tiles.
        EXPECT_EQ(o.chain->GetHeader()->rowsPerStrip, tiled ? 16u : 1u);
        KvComPtr<IKVWicBitmap> bitmap;
        ASSERT_EQ(TiffBitmap::CreateTiffBitmap(o.chain, bitmap.put()), S_OK);
        // A weak pointer watches the chain without keeping it alive. Once the test drops its own
        // share, the bitmap is what holds it.
        std::weak_ptr<TiffToWicConverter> watch = o.chain;
        o.chain.reset();
        ASSERT_EQ(bitmap->LoadData(), S_OK);
        // Loading has copied the pixels and released the chain, so the copy below is served from
        // the bitmap's own memory.
        EXPECT_TRUE(watch.expired());
        std::vector<BYTE> pixels(40 * 37);
        ASSERT_EQ(bitmap->CopyPixels(nullptr, 40, static_cast<UINT>(pixels.size()), pixels.data()), S_OK);
        for (UINT y = 0; y < 37; ++y) {
            // Column 39 lies in the last tile across, of which only 8 of 16 columns belong to the
            // page, so a band put together with the wrong offset shows here.
            EXPECT_EQ(pixels[y * 40 + 39], static_cast<BYTE>(y)) << tiled << " " << y;
        }
        // A second load succeeds although the chain is gone, so it cannot be decoding again.
        EXPECT_EQ(bitmap->LoadData(), S_OK);
    }
}

// Bands of 16 rows: rows 0 to 19, then 10 to 29. The second call wants band 0 again,
// below the band held, so the chain restarts and decodes bands 0 and 1 once more.
TEST(TiffBitmapSource, DecodesOnDemandAndRestartsForEarlierBands) {
    tifftest::MemoryFile file(GrayPage(16, 40, 8, 16, true));
    tifftest::Opened o = tifftest::OpenChain(file.stream);
    ASSERT_EQ(o.hr, S_OK);
    KvComPtr<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(CTiffBitmapSource::CreateTiffSource(o.chain, frame.put()), S_OK);
    // The cast reaches BandsDecoded, which counts decoded bands over the object's life and is not
    // part of the interface.
    auto* source = static_cast<CTiffBitmapSource*>(frame.GetInterfacePtr());
    std::vector<BYTE> rows(16 * 20);
    const WICRect first{0, 0, 16, 20};
    ASSERT_EQ(frame->CopyPixels(&first, 16, static_cast<UINT>(rows.size()), rows.data()), S_OK);
    // Rows 0 to 19 touch bands 0 (rows 0 to 15) and 1 (rows 16 to 31).
    EXPECT_EQ(source->BandsDecoded(), 2u);
    EXPECT_EQ(rows[19 * 16], 19);
    const WICRect second{3, 10, 5, 20};
    ASSERT_EQ(frame->CopyPixels(&second, 16, static_cast<UINT>(rows.size()), rows.data()), S_OK);
    EXPECT_EQ(source->BandsDecoded(), 4u);
    // The rectangle's top left pixel goes to the start of the buffer, whatever its place in the
    // image.
    EXPECT_EQ(rows[0], 10);
    // Last row and last column of the 5 x 20 rectangle: image row 10 + 19 = 29.
    EXPECT_EQ(rows[19 * 16 + 4], 29);
    // Later bands read on without a restart.
    const WICRect third{0, 35, 16, 5};
    ASSERT_EQ(frame->CopyPixels(&third, 16, static_cast<UINT>(rows.size()), rows.data()), S_OK);
    // Rows 35 to 39 lie in band 2 alone, which follows the band held, so the count rises by one.
    EXPECT_EQ(source->BandsDecoded(), 5u);
    EXPECT_EQ(rows[4 * 16], 39);
}

TEST(TiffBitmapSource, RectangleStrideAndBufferChecks) {
    tifftest::MemoryFile file(GrayPage(20, 10, 8, 10));
    tifftest::Opened o = tifftest::OpenChain(file.stream);
    KvComPtr<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(CTiffBitmapSource::CreateTiffSource(o.chain, frame.put()), S_OK);
    std::vector<BYTE> buffer(400);
    const WICRect narrow{0, 0, 5, 2};
    // A stride that holds the rectangle's width but not a full image row.
    EXPECT_EQ(frame->CopyPixels(&narrow, 10, 400, buffer.data()), WINCODEC_ERR_INSUFFICIENTBUFFER);
    // Two rows at a stride of 20 need 40 bytes. The last row counts with its full stride, although
    // 25 bytes would hold the 5 pixels of each row.
    EXPECT_EQ(frame->CopyPixels(&narrow, 20, 39, buffer.data()), WINCODEC_ERR_INSUFFICIENTBUFFER);
    EXPECT_EQ(frame->CopyPixels(&narrow, 20, 40, buffer.data()), S_OK);
    // Columns 15 to 20 pass the width of 20 by one.
    const WICRect outside{15, 0, 6, 1};
    EXPECT_EQ(frame->CopyPixels(&outside, 20, 400, buffer.data()), E_INVALIDARG);
    EXPECT_EQ(frame->CopyPixels(nullptr, 20, 400, nullptr), E_INVALIDARG);
}

// The buffer check is done in 64 bits: a stride of 2^16 over 2^16 + 1 rows needs more
// than 2^32 bytes.
TEST(TiffBitmapSource, BufferCheckDoesNotWrap) {
    // One pixel of one bit makes each row a single byte, so a page of 65537 rows stays small.
    tifftest::MemoryFile file(GrayPage(1, 65537, 1, 65537));
    tifftest::Opened o = tifftest::OpenChain(file.stream);
    ASSERT_EQ(o.hr, S_OK);
    KvComPtr<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(CTiffBitmapSource::CreateTiffSource(o.chain, frame.put()), S_OK);
    std::vector<BYTE> small(64);
    // 65536 x 65537 is 4295032832 bytes, against the 64 offered.
    EXPECT_EQ(frame->CopyPixels(nullptr, 65536, static_cast<UINT>(small.size()), small.data()),
              WINCODEC_ERR_INSUFFICIENTBUFFER);
}

TEST(TiffBitmapSource, SegmentsIdentitiesAndUnsupportedCalls) {
    tifftest::MemoryFile file(GrayPage(16, 100, 8, 16, true));
    tifftest::Opened o = tifftest::OpenChain(file.stream);
    KvComPtr<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(CTiffBitmapSource::CreateTiffSource(o.chain, frame.put()), S_OK);
    KvComPtr<ISegmentedBitmapSource> segmented;
    ASSERT_EQ(frame->QueryInterface(IID_ISegmentedBitmapSource, reinterpret_cast<void**>(segmented.put())), S_OK);
    // The two interfaces have separate addresses within one object, and querying back must return
    // the very pointer the test began with.
    EXPECT_NE(static_cast<void*>(segmented.GetInterfacePtr()), static_cast<void*>(frame.GetInterfacePtr()));
    KvComPtr<IWICBitmapFrameDecode> back;
    ASSERT_EQ(segmented->QueryInterface(IID_IWICBitmapFrameDecode, reinterpret_cast<void**>(back.put())), S_OK);
    EXPECT_EQ(back.GetInterfacePtr(), frame.GetInterfacePtr());
    UINT count = 0;
    ASSERT_EQ(segmented->GetSegmentCount(&count), S_OK);
    // 100 rows in bands of 16 are six full segments and one of 4 rows, which starts at row 96.
    EXPECT_EQ(count, 7u);
    std::vector<WICRect> rects(7);
    UINT actual = 0;
    // An array that is too small is refused, but the number needed is still reported, so a caller
    // can allocate and ask again.
    EXPECT_EQ(segmented->GetSegments(6, rects.data(), &actual), WINCODEC_ERR_INSUFFICIENTBUFFER);
    EXPECT_EQ(actual, 7u);
    ASSERT_EQ(segmented->GetSegments(7, rects.data(), &actual), S_OK);
    EXPECT_EQ(rects[6].Y, 96);
    EXPECT_EQ(rects[6].Height, 4);
    EXPECT_EQ(rects[6].Width, 16);
    UINT w = 0;
    UINT h = 0;
    ASSERT_EQ(segmented->GetSegmentSize(&w, &h), S_OK);
    // The nominal segment height, which the shorter last segment does not change.
    EXPECT_EQ(h, 16u);
    UINT width = 0;
    UINT height = 0;
    ASSERT_EQ(segmented->GetSize(&width, &height), S_OK);
    EXPECT_EQ(height, 100u);
    KvComPtr<IWICMetadataQueryReader> metadata;
    EXPECT_EQ(frame->GetMetadataQueryReader(metadata.put()), WINCODEC_ERR_UNSUPPORTEDOPERATION);
    KvComPtr<IWICBitmapSource> thumbnail;
    EXPECT_EQ(frame->GetThumbnail(thumbnail.put()), WINCODEC_ERR_UNSUPPORTEDOPERATION);
    EXPECT_EQ(frame->GetSize(nullptr, &height), E_INVALIDARG);
    KvComPtr<IWICBitmap> none;
    // The frame is a source and does not pass itself off as an IWICBitmap.
    EXPECT_EQ(frame->QueryInterface(IID_IWICBitmap, reinterpret_cast<void**>(none.put())), E_NOINTERFACE);
}

TEST(TiffBitmapSource, AFailedBandFailsEveryLaterCopy) {
    std::vector<BYTE> bytes = tifftest::MakeTiff([](TIFF* tif) {
        // Eight rows at 2 rows per strip give four LZW strips, so one can be damaged while the
        // first stays readable.
        tifftest::SetStripPage(tif, 64, 8, 8, 1, PHOTOMETRIC_MINISBLACK, 2, PLANARCONFIG_CONTIG, COMPRESSION_LZW);
        tifftest::WriteStrips(tif, std::vector<BYTE>(64 * 8, 3));
    });
    const size_t offsets = tifftest::FindEntry(bytes, tifftest::FirstIfd(bytes), TIFFTAG_STRIPOFFSETS);
    // Four offsets do not fit in the directory entry, so its value field, 8 bytes in, holds the
    // position of the offset array. Four bytes into that array is the offset of the second strip.
    const uint32_t second = tifftest::Le32(bytes, tifftest::Le32(bytes, offsets + 8) + 4);
    // An LZW strip begins with a clear code; with its first bits all ones the second strip can no
    // longer be decoded.
    std::fill_n(bytes.begin() + second, 4, 0xFF);
    tifftest::MemoryFile file(bytes);
    tifftest::Opened o = tifftest::OpenChain(file.stream);
    KvComPtr<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(CTiffBitmapSource::CreateTiffSource(o.chain, frame.put()), S_OK);
    std::vector<BYTE> buffer(64 * 8);
    const WICRect top{0, 0, 64, 2};
    // Rows 0 and 1 come from the intact first strip.
    ASSERT_EQ(frame->CopyPixels(&top, 64, 128, buffer.data()), S_OK);
    EXPECT_EQ(frame->CopyPixels(nullptr, 64, 512, buffer.data()), WINCODEC_ERR_INTERNALERROR);
    // The very rows that could be read before now fail: the error is kept, and later calls get
    // E_FAIL in place of the first code.
    EXPECT_EQ(frame->CopyPixels(&top, 64, 128, buffer.data()), E_FAIL);

    // The bitmap reports it through its load, for good.
    tifftest::MemoryFile again(bytes);
    // A new stream and chain, since the first ones have already run into the damaged strip.
    tifftest::Opened p = tifftest::OpenChain(again.stream);
    KvComPtr<IKVWicBitmap> bitmap;
    ASSERT_EQ(TiffBitmap::CreateTiffBitmap(p.chain, bitmap.put()), S_OK);
    EXPECT_EQ(bitmap->LoadData(), WINCODEC_ERR_INTERNALERROR);
    EXPECT_EQ(bitmap->LoadData(), E_FAIL);
}

}  // namespace
