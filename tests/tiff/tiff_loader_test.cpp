// The loaders: which one the factory picks for each layout, their refusal texts,
// band order and end, restarts, read failures with and without stop-on-error.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "tests/imageutil/log_capture.h"
#include "tests/tiff/tiff_test_support.h"
#include "tiff/Loader/TiffLoaders.h"

namespace {

struct Page {
    UINT width = 8;
    UINT height = 8;
    int bps = 8;
    int spp = 1;
    int photometric = PHOTOMETRIC_MINISBLACK;
    int planar = PLANARCONFIG_CONTIG;
    UINT rows = 8;  // rows per strip, or the tile length when tileWidth is set
    UINT tileWidth = 0;
    int h = 0;
    int v = 0;
    int compression = COMPRESSION_NONE;
};

// A page whose sample bytes count up from 0 (mod 256), in libtiff's band layout.
std::vector<BYTE> MakePage(const Page& p) {
    return tifftest::MakeTiff([&](TIFF* tif) {
        tifftest::SetStripPage(tif, p.width, p.height, p.bps, p.spp, p.photometric, p.rows, p.planar, p.compression);
        if (p.photometric == PHOTOMETRIC_YCBCR) {
            TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, p.h, p.v);
        }
        if (p.spp == 4 && p.photometric == PHOTOMETRIC_RGB) {
            uint16_t extra = EXTRASAMPLE_ASSOCALPHA;
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        if (p.tileWidth != 0) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, p.tileWidth);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, p.rows);
            const tmsize_t size = TIFFTileSize(tif);
            std::vector<BYTE> tile(static_cast<size_t>(size));
            for (uint32_t t = 0; t < TIFFNumberOfTiles(tif); ++t) {
                for (size_t i = 0; i < tile.size(); ++i) {
                    tile[i] = static_cast<BYTE>(t * 16 + i);
                }
                TIFFWriteEncodedTile(tif, t, tile.data(), size);
            }
            return;
        }
        const tmsize_t size = TIFFStripSize(tif);
        std::vector<BYTE> strip(static_cast<size_t>(size));
        for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
            for (size_t i = 0; i < strip.size(); ++i) {
                strip[i] = static_cast<BYTE>(s * 16 + i);
            }
            TIFFWriteEncodedStrip(tif, s, strip.data(), size);
        }
    });
}

std::string LoaderOf(const std::vector<BYTE>& bytes) {
    tifftest::MemoryFile file(bytes);
    CTiffStreamReader reader;
    if (FAILED(reader.Initialize(file.stream, 0, 1))) {
        return "none";
    }
    return reader.Loader()->GetName();
}

TEST(TiffLoaderFactory, PicksTheLoaderOfEachLayout) {
    const std::pair<Page, const char*> cases[] = {
        {Page{}, "ScanlineContigLoader"},
        {Page{.spp = 3, .photometric = PHOTOMETRIC_RGB}, "ScanlineContigLoader"},
        {Page{.spp = 3, .photometric = PHOTOMETRIC_RGB, .planar = PLANARCONFIG_SEPARATE, .rows = 2},
         "ScanlineSeparateLoader"},
        {Page{.width = 40, .height = 20, .rows = 16, .tileWidth = 16}, "TileContigLoader"},
        {Page{.width = 40, .height = 20, .spp = 3, .photometric = PHOTOMETRIC_RGB, .planar = PLANARCONFIG_SEPARATE,
              .rows = 16, .tileWidth = 16},
         "TileSeparateLoader"},
        // YCbCr strips of 2 x 2 blocks: one strip, strips of one block row, or more.
        {Page{.width = 16, .height = 32, .spp = 3, .photometric = PHOTOMETRIC_YCBCR, .rows = 32, .h = 2, .v = 2},
         "ScanlineUpsampleLoader"},
        {Page{.width = 16, .height = 32, .spp = 3, .photometric = PHOTOMETRIC_YCBCR, .rows = 2, .h = 2, .v = 2},
         "ScanlineUpsampleLoader"},
        {Page{.width = 16, .height = 32, .spp = 3, .photometric = PHOTOMETRIC_YCBCR, .rows = 16, .h = 2, .v = 2},
         "StripUpsampleLoader"},
        {Page{.width = 40, .height = 20, .spp = 3, .photometric = PHOTOMETRIC_YCBCR, .rows = 16, .tileWidth = 16,
              .h = 2, .v = 2},
         "TileUpsampleLoader"},
        // Not JPEG-compressed YCbCr of 16 bits: the upsampling strip loader takes any depth.
        {Page{.width = 8, .height = 8, .bps = 16, .spp = 3, .photometric = PHOTOMETRIC_YCBCR, .rows = 4, .h = 1,
              .v = 1},
         "StripUpsampleLoader"},
        // Only libtiff's RGBA interface reads CIE L*a*b*.
        {Page{.spp = 3, .photometric = PHOTOMETRIC_CIELAB}, "RgbaLoader"},
    };
    for (const auto& [page, loader] : cases) {
        EXPECT_EQ(LoaderOf(MakePage(page)), loader) << loader;
    }
}

TEST(TiffLoaderFactory, GathersEveryRefusalIntoOneWarning) {
    optest::LogCapture log;
    std::vector<BYTE> bytes = MakePage(Page{.bps = 1});
    ASSERT_TRUE(tifftest::PatchTag(bytes, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MASK));
    tifftest::MemoryFile file(bytes);
    CTiffStreamReader reader;
    EXPECT_EQ(reader.Initialize(file.stream, 0, 1), WINCODEC_ERR_BADIMAGE);
    EXPECT_FALSE(reader.IsValid());
    std::string warning;
    for (const std::string& line : log.Lines()) {
        if (line.find("Warning: The Photometric") == 0) {
            warning = line;
        }
    }
    const std::string common =
        "The Photometric Interpretation is non-standard, requires the use of TiffRgbaLoader (TIFFTAG_PHOTOMETRIC)";
    std::string expected;
    for (int i = 0; i < 9; ++i) {
        expected += common;
    }
    // The line ends at the text's own line feed.
    expected += "Tiff is not RGBA";
    EXPECT_EQ(warning.substr(9), expected);
}

// Refusal texts glue the loader's name to the test's text.
TEST(TiffLoaderFactory, RefusalTextsNameTheLoader) {
    tifftest::MemoryFile file(MakePage(Page{}));
    CTiffStreamReader reader;
    ASSERT_EQ(reader.Initialize(file.stream, 0, 1), S_OK);
    const TiffHeader header = reader.Loader()->InputHeader();
    TiffHandlePtr handle = BorrowTiffHandle(reader.Handle());
    std::ostringstream text;
    TileUpsampleLoader tile(header, 1, handle);
    EXPECT_FALSE(tile.CanLoad(&text));
    EXPECT_FALSE(tile.CanLoad(&text));  // the same answer, written once
    ScanlineUpsampleLoader scan(header, 1, handle);
    EXPECT_FALSE(scan.CanLoad(&text));
    EXPECT_EQ(text.str(),
              "TileUpsampleLoaderThis function only supports loading from Tile-based TIFF (TIFFIsTiled)"
              "ScanlineUpsampleLoader only supports loading from YCbCr (3-channel) subsampled TIFF "
              "(samplesPerPixel)\n");
}

std::vector<std::vector<BYTE>> AllBands(TiffLoader& loader, HRESULT* last = nullptr) {
    std::vector<std::vector<BYTE>> bands;
    loader.Restart();
    for (int i = 0; i < 1000; ++i) {
        HRESULT hr = S_OK;
        std::vector<BYTE> band = tifftest::Pull(loader, &hr);
        if (FAILED(hr)) {
            if (last != nullptr) {
                *last = hr;
            }
            break;
        }
        bands.push_back(std::move(band));
    }
    return bands;
}

TEST(TiffLoaders, BandsEndWithAccessDeniedAndComeAgainAfterRestart) {
    tifftest::MemoryFile file(MakePage(Page{.width = 4, .height = 3, .rows = 2}));
    CTiffStreamReader reader;
    ASSERT_EQ(reader.Initialize(file.stream, 0, 1), S_OK);
    TiffLoader& loader = *reader.Loader();
    HRESULT last = S_OK;
    const auto first = AllBands(loader, &last);
    EXPECT_EQ(last, E_ACCESSDENIED);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[1], (std::vector<BYTE>{4, 5, 6, 7}));
    EXPECT_EQ(first[2], (std::vector<BYTE>{16, 17, 18, 19}));
    EXPECT_EQ(AllBands(loader), first);
}

TEST(TiffLoaders, SeparatePlanesComeRowByRowWithEachRowsPlanesInTurn) {
    // 3 samples, 10 rows, strips of 4 rows: bytes of plane k's strip s count up from 16 x (k x 3 + s).
    tifftest::MemoryFile file(MakePage(
        Page{.width = 2, .height = 10, .spp = 3, .photometric = PHOTOMETRIC_RGB, .planar = PLANARCONFIG_SEPARATE,
             .rows = 4}));
    CTiffStreamReader reader;
    ASSERT_EQ(reader.Initialize(file.stream, 0, 1), S_OK);
    ASSERT_EQ(reader.Loader()->GetName(), "ScanlineSeparateLoader");
    const auto bands = AllBands(*reader.Loader());
    ASSERT_EQ(bands.size(), 30u);
    for (int row = 0; row < 10; ++row) {
        for (int plane = 0; plane < 3; ++plane) {
            const int strip = row / 4;
            const BYTE first = static_cast<BYTE>(16 * (plane * 3 + strip) + (row % 4) * 2);
            EXPECT_EQ(bands[row * 3 + plane], (std::vector<BYTE>{first, static_cast<BYTE>(first + 1)}))
                << row << " " << plane;
        }
    }

    // The planar strip loader orders strips the same way, each strip's planes in turn.
    StripSeparateLoader strips(reader.Loader()->InputHeader(), 1, BorrowTiffHandle(reader.Handle()));
    std::ostringstream text;
    ASSERT_TRUE(strips.CanLoad(&text));
    const auto stripBands = AllBands(strips);
    ASSERT_EQ(stripBands.size(), 9u);
    for (int s = 0; s < 3; ++s) {
        for (int plane = 0; plane < 3; ++plane) {
            EXPECT_EQ(stripBands[s * 3 + plane][0], static_cast<BYTE>(16 * (plane * 3 + s)));
        }
    }
}

TEST(TiffLoaders, PlanarTilesComePerPositionWithOneBandPerPlane) {
    tifftest::MemoryFile file(MakePage(Page{.width = 40, .height = 20, .spp = 3, .photometric = PHOTOMETRIC_RGB,
                                            .planar = PLANARCONFIG_SEPARATE, .rows = 16, .tileWidth = 16}));
    CTiffStreamReader reader;
    ASSERT_EQ(reader.Initialize(file.stream, 0, 1), S_OK);
    const auto bands = AllBands(*reader.Loader());
    // 3 x 2 positions, 3 planes; tile numbers run over positions within each plane.
    ASSERT_EQ(bands.size(), 18u);
    for (int position = 0; position < 6; ++position) {
        for (int plane = 0; plane < 3; ++plane) {
            EXPECT_EQ(bands[position * 3 + plane][0], static_cast<BYTE>((plane * 6 + position) * 16));
        }
    }
}

// libtiff's scanline read of a subsampled block row fills only 1/v of it; the loader
// cuts whole block rows from strips instead.
TEST(TiffLoaders, SubsampledScanlineBandsHoldWholeBlockRows) {
    tifftest::MemoryFile file(
        MakePage(Page{.width = 16, .height = 4, .spp = 3, .photometric = PHOTOMETRIC_YCBCR, .rows = 4, .h = 2, .v = 2}));
    CTiffStreamReader reader;
    ASSERT_EQ(reader.Initialize(file.stream, 0, 1), S_OK);
    ASSERT_EQ(reader.Loader()->GetName(), "ScanlineUpsampleLoader");
    EXPECT_EQ(reader.Loader()->GetHeader()->rowsPerStrip, 2u);
    const auto bands = AllBands(*reader.Loader());
    ASSERT_EQ(bands.size(), 2u);
    for (int b = 0; b < 2; ++b) {
        ASSERT_EQ(bands[b].size(), 48u);
        for (int i = 0; i < 48; ++i) {
            EXPECT_EQ(bands[b][i], static_cast<BYTE>(b * 48 + i)) << b << " " << i;
        }
    }
}

std::vector<BYTE> CorruptLzwPage() {
    std::vector<BYTE> bytes = MakePage(Page{.width = 64, .height = 8, .rows = 2, .compression = COMPRESSION_LZW});
    // Overwrite the second strip's code stream with garbage.
    const uint32_t ifd = tifftest::FirstIfd(bytes);
    const size_t offsets = tifftest::FindEntry(bytes, ifd, TIFFTAG_STRIPOFFSETS);
    const uint32_t table = tifftest::Le32(bytes, offsets + 8);
    const uint32_t second = tifftest::Le32(bytes, table + 4);
    for (int i = 0; i < 8; ++i) {
        bytes[second + i] = 0xFF;
    }
    return bytes;
}

TEST(TiffLoaders, AFailedReadEndsThePageOnlyWithStopOnError) {
    const std::vector<BYTE> bytes = CorruptLzwPage();
    for (BYTE stop : {1, 0}) {
        tifftest::MemoryFile file(bytes);
        CTiffStreamReader reader;
        ASSERT_EQ(reader.Initialize(file.stream, 0, stop), S_OK);
        TiffLoader& loader = *reader.Loader();
        HRESULT last = S_OK;
        const auto bands = AllBands(loader, &last);
        if (stop) {
            EXPECT_EQ(last, WINCODEC_ERR_INTERNALERROR);
            EXPECT_EQ(bands.size(), 2u);  // rows 0 and 1, then the bad strip
            HRESULT again = S_OK;
            EXPECT_TRUE(AllBands(loader, &again).empty());
            EXPECT_EQ(again, E_ACCESSDENIED);
        } else {
            EXPECT_EQ(last, E_ACCESSDENIED);
            EXPECT_EQ(bands.size(), 8u);
            EXPECT_EQ(bands[7][0], static_cast<BYTE>(3 * 16 + 64));
        }
    }
}

// Runs read on libtiff's own handle of the bytes (written to a file), its messages
// silenced.
void WithLibtiff(const std::vector<BYTE>& bytes, const std::function<void(TIFF*)>& read) {
    tifftest::TempDir dir;
    const std::string path = dir.File("page.tif");
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    TIFFErrorHandler error = TIFFSetErrorHandler(nullptr);
    TIFFErrorHandler warning = TIFFSetWarningHandler(nullptr);
    if (TIFF* tif = TIFFOpen(path.c_str(), "r")) {
        read(tif);
        TIFFClose(tif);
    }
    TIFFSetErrorHandler(error);
    TIFFSetWarningHandler(warning);
}

// Rows of a page as libtiff's scanline reads give them, row by row from the top,
// with the number of rows that failed.
std::vector<std::vector<BYTE>> ScanlineRows(const std::vector<BYTE>& bytes, int* failed) {
    std::vector<std::vector<BYTE>> rows;
    *failed = 0;
    WithLibtiff(bytes, [&](TIFF* tif) {
        uint32_t height = 0;
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        for (uint32_t y = 0; y < height; ++y) {
            std::vector<BYTE> row(static_cast<size_t>(TIFFScanlineSize(tif)), 0);
            if (TIFFReadScanline(tif, row.data(), y, 0) != 1) {
                ++*failed;
            }
            rows.push_back(std::move(row));
        }
    });
    return rows;
}

// The engine log's lines that hold text.
int LinesWith(const optest::LogCapture& log, const char* text) {
    int n = 0;
    for (const std::string& line : log.Lines()) {
        n += line.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
}

// Strips are decoded whole where that works; a damaged strip still gives, row by
// row, what scanline reads give, and the log tells each failed row as before.
TEST(TiffLoaders, DamagedStripsGiveTheRowsOfScanlineReads) {
    struct Damage {
        const char* name;
        std::function<void(std::vector<BYTE>&, uint32_t table, uint32_t counts)> apply;
    };
    const Damage damages[] = {
        {"intact", [](std::vector<BYTE>&, uint32_t, uint32_t) {}},
        {"garbage inside the second strip",
         [](std::vector<BYTE>& b, uint32_t table, uint32_t) {
             const uint32_t at = tifftest::Le32(b, table + 4);
             for (int i = 40; i < 48; ++i) {
                 b[at + i] = 0xFF;
             }
         }},
        {"garbage at the first strip's start",
         [](std::vector<BYTE>& b, uint32_t table, uint32_t) {
             const uint32_t at = tifftest::Le32(b, table);
             for (int i = 0; i < 6; ++i) {
                 b[at + i] = 0xFF;
             }
         }},
        {"last strip cut short",
         [](std::vector<BYTE>& b, uint32_t, uint32_t counts) {
             tifftest::Put32(b, counts + 8, tifftest::Le32(b, counts + 8) / 2);
         }},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        std::vector<BYTE> bytes = MakePage(Page{.width = 64, .height = 24, .rows = 8, .compression = COMPRESSION_LZW});
        const uint32_t ifd = tifftest::FirstIfd(bytes);
        const uint32_t table = tifftest::Le32(bytes, tifftest::FindEntry(bytes, ifd, TIFFTAG_STRIPOFFSETS) + 8);
        const uint32_t counts = tifftest::Le32(bytes, tifftest::FindEntry(bytes, ifd, TIFFTAG_STRIPBYTECOUNTS) + 8);
        damage.apply(bytes, table, counts);
        int failed = 0;
        const auto expected = ScanlineRows(bytes, &failed);
        ASSERT_EQ(expected.size(), 24u);

        optest::LogCapture log;
        tifftest::MemoryFile file(bytes);
        CTiffStreamReader reader;
        ASSERT_EQ(reader.Initialize(file.stream, 0, 0), S_OK);
        ASSERT_EQ(reader.Loader()->GetName(), "ScanlineContigLoader");
        HRESULT last = S_OK;
        const auto bands = AllBands(*reader.Loader(), &last);
        EXPECT_EQ(last, E_ACCESSDENIED);
        EXPECT_EQ(bands, expected);
        EXPECT_EQ(LinesWith(log, "TIFFReadScanline returned"), failed);

        // A converter reads the rows where the loader holds them: the same rows, and
        // the rows of whole strips are not copied into its scratch band.
        TiffLoader& loader = *reader.Loader();
        loader.Restart();
        std::vector<BYTE> scratch(expected[0].size(), 0xAB);
        int viewed = 0;
        for (size_t y = 0; y < expected.size(); ++y) {
            const BYTE* row = nullptr;
            ASSERT_EQ(loader.GetDataView(scratch.data(), &row), S_OK) << "row " << y;
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(std::vector<BYTE>(row, row + expected[y].size()), expected[y]) << "row " << y;
            viewed += row != scratch.data() ? 1 : 0;
        }
        const BYTE* none = nullptr;
        EXPECT_EQ(loader.GetDataView(scratch.data(), &none), E_ACCESSDENIED);
        EXPECT_GE(viewed, 8);  // at least one of the three strips is intact
    }
}

// Tiles read whole, each into a cleared buffer, as libtiff gives them one by one.
std::vector<std::vector<BYTE>> TilesAsLibtiffGivesThem(const std::vector<BYTE>& bytes, int* failed) {
    std::vector<std::vector<BYTE>> tiles;
    *failed = 0;
    WithLibtiff(bytes, [&](TIFF* tif) {
        for (uint32_t t = 0; t < TIFFNumberOfTiles(tif); ++t) {
            std::vector<BYTE> tile(static_cast<size_t>(TIFFTileSize(tif)), 0);
            if (TIFFReadEncodedTile(tif, t, tile.data(), static_cast<tmsize_t>(tile.size())) == -1) {
                ++*failed;
            }
            tiles.push_back(std::move(tile));
        }
    });
    return tiles;
}

// A damaged tile's band holds what libtiff leaves in a cleared buffer, whatever the
// loader read before it, and its failure is told once.
TEST(TiffLoaders, DamagedTilesHoldWhatLibtiffLeavesInAClearedBuffer) {
    std::vector<BYTE> bytes =
        MakePage(Page{.width = 64, .height = 32, .rows = 16, .tileWidth = 32, .compression = COMPRESSION_LZW});
    const uint32_t ifd = tifftest::FirstIfd(bytes);
    const uint32_t table = tifftest::Le32(bytes, tifftest::FindEntry(bytes, ifd, TIFFTAG_TILEOFFSETS) + 8);
    const uint32_t counts = tifftest::Le32(bytes, tifftest::FindEntry(bytes, ifd, TIFFTAG_TILEBYTECOUNTS) + 8);
    const uint32_t second = tifftest::Le32(bytes, table + 4);
    for (int i = 20; i < 28; ++i) {
        bytes[second + i] = 0xFF;  // garbage inside the second tile
    }
    tifftest::Put32(bytes, counts + 12, tifftest::Le32(bytes, counts + 12) / 3);  // the last tile cut short
    int failed = 0;
    const auto expected = TilesAsLibtiffGivesThem(bytes, &failed);
    ASSERT_EQ(expected.size(), 4u);
    ASSERT_GT(failed, 0);

    optest::LogCapture log;
    tifftest::MemoryFile file(bytes);
    CTiffStreamReader reader;
    ASSERT_EQ(reader.Initialize(file.stream, 0, 0), S_OK);
    ASSERT_EQ(reader.Loader()->GetName(), "TileContigLoader");
    EXPECT_TRUE(reader.Loader()->WritesWholeBands());
    // Bands read into one block, as the converters read them.
    reader.Loader()->Restart();
    std::vector<BYTE> block(expected[0].size(), 0xAB);
    for (size_t t = 0; t < expected.size(); ++t) {
        ASSERT_EQ(reader.Loader()->GetData(block.data()), S_OK);
        EXPECT_EQ(block, expected[t]) << "tile " << t;
    }
    EXPECT_EQ(LinesWith(log, "TIFFReadEncodedTile returned"), failed);
}

TEST(TiffLoaders, RgbaLoaderDeliversTheTopRowFirst) {
    // CIE L*a*b* rows of L 0, 50 and 100 (odd height: the middle row stays).
    const std::vector<BYTE> bytes = tifftest::MakeTiff([](TIFF* tif) {
        tifftest::SetStripPage(tif, 2, 3, 8, 3, PHOTOMETRIC_CIELAB, 3);
        tifftest::WriteStrips(tif, {0, 0, 0, 0, 0, 0, 128, 0, 0, 128, 0, 0, 255, 0, 0, 255, 0, 0});
    });
    tifftest::MemoryFile file(bytes);
    CTiffStreamReader reader;
    ASSERT_EQ(reader.Initialize(file.stream, 0, 1), S_OK);
    TiffLoader& loader = *reader.Loader();
    ASSERT_EQ(loader.GetName(), "RgbaLoader");
    const TiffHeader& out = *loader.GetHeader();
    EXPECT_EQ(out.rowsPerStrip, 3u);
    EXPECT_EQ(out.samplesPerPixel, 4u);
    EXPECT_EQ(out.extraSamples, (std::vector<uint16_t>{EXTRASAMPLE_ASSOCALPHA}));
    HRESULT hr = E_FAIL;
    loader.Restart();
    const std::vector<BYTE> band = tifftest::Pull(loader, &hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_LT(band[0], 10);
    EXPECT_GT(band[8], 100);
    EXPECT_LT(band[8], 160);
    EXPECT_GT(band[16], 245);
    EXPECT_EQ(band[3], 255);
    tifftest::Pull(loader, &hr);
    EXPECT_EQ(hr, E_ACCESSDENIED);
    loader.Restart();
    tifftest::Pull(loader, &hr);
    EXPECT_EQ(hr, S_OK);
}

// A page only the RGBA interface reads, whose whole raster would pass 1 GiB.
TEST(TiffLoaders, RgbaLoaderRefusesPagesOverTheBufferCap) {
    optest::LogCapture log;
    const std::vector<BYTE> bytes = tifftest::MakeTiff([](TIFF* tif) {
        tifftest::SetStripPage(tif, 16384, 16385, 8, 3, PHOTOMETRIC_CIELAB, 16, PLANARCONFIG_CONTIG, COMPRESSION_LZW);
        std::vector<BYTE> strip(16384 * 3 * 16, 0);
        TIFFWriteEncodedStrip(tif, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
    });
    tifftest::MemoryFile file(bytes);
    CTiffStreamReader reader;
    EXPECT_EQ(reader.Initialize(file.stream, 0, 1), WINCODEC_ERR_BADIMAGE);
    EXPECT_TRUE(log.Has({"Warning: ", "RGBA page of 1073807360 bytes exceeds the limit"}));
}

}  // namespace
