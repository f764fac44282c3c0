// Hostile files: valid pages with one tag patched, cut short or looping, and the fuzz
// corpus. Each gives an error or an image: no crash, hang or allocation over 1 GiB.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/tiff/tiff_test_support.h"

// Under the sanitizers an allocation over 1100 MiB fails (null) instead of being made,
// so a decoder that asks for one shows up as a failure rather than passing quietly.
extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=1100:allocator_may_return_null=1"; }

namespace {

// Decodes every page (at most eight) both ways, with and without stop-on-error.
// Returns how many pages gave an image.
int DecodeAnyway(const std::vector<BYTE>& bytes) {
    // Stream setup can fail by itself; with nothing to read, the count is 0.
    tifftest::MemoryFile file(bytes);
    if (file.stream == nullptr) {
        return 0;
    }
    // Stays at 1 when the counting reader refuses the file, so page 0 is still decoded and the
    // decode paths meet the bad bytes too.
    UINT pages = 1;
    {
        // The inner block destroys this reader before the decodes below start on the same stream.
        CTiffStreamReader counter;
        if (SUCCEEDED(counter.Initialize(file.stream, 0, 1))) {
            counter.GetPageCount(&pages);
        }
    }
    int images = 0;
    for (UINT page = 0; page < std::min<UINT>(pages, 8); ++page) {
        for (BYTE stop : {1, 0}) {
            for (bool viaSource : {false, true}) {
                const tifftest::Decoded d = tifftest::Decode(file.stream, page, viaSource, stop);
                // Each success adds 1, so a page can add up to 4 (two stop values times two
                // paths): a good three-page file gives 12.
                images += SUCCEEDED(d.hr);
            }
        }
    }
    return images;
}

// The default 37 x 29 page does not divide evenly: with 8 rows per strip it has four strips, the
// last holding 5 rows, and with 16 x 16 tiles it has 3 x 2 tiles with padding at the right and
// bottom.
std::vector<BYTE> BasePage(int bps, int spp, int photometric, bool tiled = false, int compression = COMPRESSION_LZW,
                           UINT width = 37, UINT height = 29) {
    return tifftest::MakeTiff([=](TIFF* tif) {
        tifftest::SetStripPage(tif, width, height, bps, spp, photometric, 8, PLANARCONFIG_CONTIG, compression);
        if (photometric == PHOTOMETRIC_PALETTE) {
            // libtiff reads 2^bps entries from each of the three pointers, so 4 bits need 16. One
            // map serves red, green and blue.
            std::vector<uint16_t> map(size_t{1} << bps, 0x4321);
            TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
        }
        if (photometric == PHOTOMETRIC_YCBCR) {
            // Must be set before the strip size is asked for, because libtiff counts subsampled
            // chroma in it: a 32-pixel row pair is 16 blocks of 6 bytes, so 8 rows take 384 bytes
            // and not 768.
            TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
            float luma[3] = {0.299f, 0.587f, 0.114f};
            TIFFSetField(tif, TIFFTAG_YCBCRCOEFFICIENTS, luma);
        }
        if (tiled) {
            // Setting the tile tags turns the strip page into a tiled one. When writing, libtiff
            // accepts only multiples of 16 here, so odd tile sizes have to be patched into the
            // finished file.
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
            std::vector<BYTE> tile(static_cast<size_t>(TIFFTileSize(tif)), 0x3C);
            for (uint32_t t = 0; t < TIFFNumberOfTiles(tif); ++t) {
                TIFFWriteEncodedTile(tif, t, tile.data(), static_cast<tmsize_t>(tile.size()));
            }
            // A tiled page has no strips to write, so the strip code below must not run.
            return;
        }
        std::vector<BYTE> strip(static_cast<size_t>(TIFFStripSize(tif)), 0x3C);
        for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
            TIFFWriteEncodedStrip(tif, s, strip.data(), static_cast<tmsize_t>(strip.size()));
        }
    });
}

// One case: a copy of base gets value written into tag. The values above 65535 set asLong, as they
// would not fit a 16-bit field.
struct Patch {
    const char* what;
    std::vector<BYTE> base;
    uint16_t tag;
    uint32_t value;
    bool asLong;
};

TEST(TiffHostile, OneTagPatched) {
    const std::vector<BYTE> gray = BasePage(8, 1, PHOTOMETRIC_MINISBLACK);
    // 64 x 40 pixels make 4 x 3 tiles of 32 bytes each. With one bit per pixel, a tile width
    // patched to 1 or 3 no longer fills a whole byte.
    const std::vector<BYTE> bilevel = BasePage(1, 1, PHOTOMETRIC_MINISWHITE, true, COMPRESSION_NONE, 64, 40);
    const std::vector<BYTE> rgb = BasePage(8, 3, PHOTOMETRIC_RGB);
    const std::vector<BYTE> palette = BasePage(4, 1, PHOTOMETRIC_PALETTE);
    const std::vector<BYTE> ycbcr = BasePage(8, 3, PHOTOMETRIC_YCBCR, false, COMPRESSION_NONE, 32, 16);
    const Patch patches[] = {
        {"1-bit tile width 1", bilevel, TIFFTAG_TILEWIDTH, 1, false},
        {"1-bit tile width 3", bilevel, TIFFTAG_TILEWIDTH, 3, false},
        {"1-bit tile length 0", bilevel, TIFFTAG_TILELENGTH, 0, false},
        {"bits 0", gray, TIFFTAG_BITSPERSAMPLE, 0, false},
        {"bits 33", gray, TIFFTAG_BITSPERSAMPLE, 33, false},
        {"bits 64", gray, TIFFTAG_BITSPERSAMPLE, 64, false},
        {"RGB bits 33", rgb, TIFFTAG_BITSPERSAMPLE, 33, false},
        {"samples 0", gray, TIFFTAG_SAMPLESPERPIXEL, 0, false},
        {"samples 6", gray, TIFFTAG_SAMPLESPERPIXEL, 6, false},
        {"RGB samples 6", rgb, TIFFTAG_SAMPLESPERPIXEL, 6, false},
        {"palette of 20 bits", palette, TIFFTAG_BITSPERSAMPLE, 20, false},
        {"palette of 16 bits", palette, TIFFTAG_BITSPERSAMPLE, 16, false},
        {"width near 2^32", gray, TIFFTAG_IMAGEWIDTH, 0xFFFFFFF0u, true},
        {"height near 2^32", gray, TIFFTAG_IMAGELENGTH, 0xFFFFFFF0u, true},
        {"width 2^16", rgb, TIFFTAG_IMAGEWIDTH, 0x10000, true},
        {"width 0", gray, TIFFTAG_IMAGEWIDTH, 0, true},
        {"rows per strip 0", gray, TIFFTAG_ROWSPERSTRIP, 0, true},
        {"rows per strip 1", gray, TIFFTAG_ROWSPERSTRIP, 1, true},
        {"compression unknown", gray, TIFFTAG_COMPRESSION, 40000, false},
        {"photometric 4", gray, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MASK, false},
        {"photometric YCbCr on gray", gray, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR, false},
        {"photometric palette without a map", gray, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE, false},
        {"planar 2 on one strip set", rgb, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE, false},
        {"YCbCr samples 2", ycbcr, TIFFTAG_SAMPLESPERPIXEL, 2, false},
        {"YCbCr bits 16", ycbcr, TIFFTAG_BITSPERSAMPLE, 16, false},
    };
    for (const Patch& p : patches) {
        SCOPED_TRACE(p.what);
        std::vector<BYTE> bytes = p.base;
        // Stops the test if the tag could not be patched; otherwise the case would decode a valid
        // page and prove nothing.
        ASSERT_TRUE(tifftest::PatchTag(bytes, p.tag, p.value, p.asLong));
        // The result is dropped on purpose: an error and an image are both fine, and the case
        // fails only by crashing, hanging or tripping a sanitizer.
        DecodeAnyway(bytes);
    }
}

// Subsampling factors of 0 and 3, and a 4 x 4 one on a small page.
TEST(TiffHostile, YCbCrSubsamplingPatched) {
    const std::vector<BYTE> ycbcr = BasePage(8, 3, PHOTOMETRIC_YCBCR, false, COMPRESSION_NONE, 32, 16);
    for (auto [h, v] : {std::pair{0, 2}, {2, 0}, {3, 3}, {4, 4}, {1, 4}, {8, 8}}) {
        std::vector<BYTE> bytes = ycbcr;
        const size_t e = tifftest::FindEntry(bytes, tifftest::FirstIfd(bytes), TIFFTAG_YCBCRSUBSAMPLING);
        // FindEntry gives 0 for a missing tag; writing at 0 + 8 would then damage other bytes of
        // the file.
        ASSERT_NE(e, 0u);
        // A directory entry is tag (2 bytes), type (2), count (4) and value (4). Two 16-bit
        // factors fit in the value field, so they sit at e + 8 and e + 10.
        tifftest::Put16(bytes, e + 8, static_cast<uint16_t>(h));
        tifftest::Put16(bytes, e + 10, static_cast<uint16_t>(v));
        DecodeAnyway(bytes);
    }
}

// Coefficients as rationals with a zero denominator or a zero green share.
TEST(TiffHostile, YCbCrCoefficientsPatched) {
    const std::vector<BYTE> ycbcr = BasePage(8, 3, PHOTOMETRIC_YCBCR, false, COMPRESSION_NONE, 32, 16);
    const size_t e = tifftest::FindEntry(ycbcr, tifftest::FirstIfd(ycbcr), TIFFTAG_YCBCRCOEFFICIENTS);
    ASSERT_NE(e, 0u);
    // Three rationals take 24 bytes, too many for the entry, so its value field holds their file
    // offset.
    const uint32_t values = tifftest::Le32(ycbcr, e + 8);
    // The six 32-bit fields alternate numerator and denominator: field 2 is the numerator of
    // green, field 3 its denominator.
    for (size_t field = 0; field < 6; ++field) {
        std::vector<BYTE> bytes = ycbcr;
        tifftest::Put32(bytes, values + 4 * field, 0);
        // Stricter than the other patched pages: bad coefficients must still leave at least one
        // decode that gives an image.
        EXPECT_GT(DecodeAnyway(bytes), 0) << field;
    }
}

TEST(TiffHostile, StripsPastTheEndAndTruncatedFiles) {
    for (const std::vector<BYTE>& base :
         {BasePage(8, 1, PHOTOMETRIC_MINISBLACK), BasePage(1, 1, PHOTOMETRIC_MINISWHITE, false, COMPRESSION_CCITTFAX4),
          BasePage(8, 3, PHOTOMETRIC_RGB, true), BasePage(8, 3, PHOTOMETRIC_YCBCR, false, COMPRESSION_NONE, 32, 16)}) {
        // Every strip or tile byte count far past the end of the file.
        std::vector<BYTE> counts = base;
        const uint32_t ifd = tifftest::FirstIfd(counts);
        size_t e = tifftest::FindEntry(counts, ifd, TIFFTAG_STRIPBYTECOUNTS);
        // Tiled pages keep their byte counts under a tag of their own.
        if (e == 0) {
            e = tifftest::FindEntry(counts, ifd, TIFFTAG_TILEBYTECOUNTS);
        }
        ASSERT_NE(e, 0u);
        const uint32_t n = tifftest::Le32(counts, e + 4);
        // A single LONG fits in the entry itself, so the table is then the value field at e + 8;
        // otherwise that field holds the table's offset.
        const bool inline32 = n == 1 && tifftest::Le16(counts, e + 2) == TIFF_LONG;
        const uint32_t table = inline32 ? static_cast<uint32_t>(e + 8) : tifftest::Le32(counts, e + 8);
        // Put32 writes four bytes per count, so the type must be LONG: in a table of 16-bit counts
        // the writes would run past its end.
        for (uint32_t i = 0; i < n && tifftest::Le16(counts, e + 2) == TIFF_LONG; ++i) {
            tifftest::Put32(counts, table + 4 * i, 0x7FFFFFF0u);
        }
        DecodeAnyway(counts);
        // The file cut at a dozen places (the directory is written last: cut the data).
        for (size_t keep = 16; keep < base.size(); keep += base.size() / 11 + 1) {
            // The step is a bit over 1/11 of the file, and the + 1 keeps it above zero. A
            // 1000-byte file is cut at 16, 107, 198 and so on up to 926.
            std::vector<BYTE> cut = base;
            // Zeroes the data from keep up to the directory but leaves the directory whole, so the
            // tags still parse and the decoder itself meets the damage. Once keep reaches the
            // directory, nothing changes.
            for (size_t i = keep; i < std::min(base.size(), static_cast<size_t>(ifd)); ++i) {
                cut[i] = 0;
            }
            DecodeAnyway(cut);
            // Here the file really gets shorter: a cut at or before the directory leaves the
            // header pointing past the end.
            DecodeAnyway(std::vector<BYTE>(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(keep)));
        }
    }
}

TEST(TiffHostile, DirectoryLoopsEndTheCount) {
    const std::vector<BYTE> three = tifftest::MakeTiff([](TIFF* tif) {
        for (int p = 0; p < 3; ++p) {
            tifftest::SetStripPage(tif, 4, 4, 8, 1, PHOTOMETRIC_MINISBLACK, 4);
            tifftest::WriteStrips(tif, std::vector<BYTE>(16, static_cast<BYTE>(p)));
            TIFFWriteDirectory(tif);
        }
    });
    // The IFDs in the order they come in the file, from the header's first one.
    std::vector<uint32_t> ifds = {tifftest::FirstIfd(three)};
    // Each step reads the next-directory offset stored in the last directory found; the three
    // pages written above supply enough links.
    while (ifds.size() < 3) {
        ifds.push_back(tifftest::Le32(three, tifftest::NextIfdField(three, ifds.back())));
    }
    for (uint32_t target : {ifds[0], ifds[1], ifds[2]}) {
        std::vector<BYTE> loop = three;
        // The last directory's link, zero at the end of a chain, now leads back to the first, the
        // second or itself.
        tifftest::Put32(loop, tifftest::NextIfdField(loop, ifds[2]), target);
        tifftest::MemoryFile file(loop);
        CTiffStreamReader reader;
        ASSERT_EQ(reader.Initialize(file.stream, 0, 1), S_OK);
        UINT count = 0;
        ASSERT_EQ(reader.GetPageCount(&count), S_OK);
        // Each directory counts once; following the links without noticing the repeat would never
        // end.
        EXPECT_EQ(count, 3u);
        DecodeAnyway(loop);
    }
}

TEST(TiffHostile, FuzzCorpusFiles) {
    KV_REQUIRE_CORPUS("fuzz/image-rs-tiff");
    size_t files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(tifftest::CorpusDir() + "/fuzz/image-rs-tiff")) {
        // Text files among the images are not decoded or counted.
        if (!e.is_regular_file() || e.path().extension() == ".txt") {
            continue;
        }
        SCOPED_TRACE(e.path().string());
        DecodeAnyway(tifftest::ReadFileBytes(e.path().string()));
        ++files;
    }
    // Keeps an empty or partly fetched corpus from passing as a success.
    EXPECT_GT(files, 100u);
}

}  // namespace
