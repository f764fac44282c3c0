// TiffToWicConverter: the elements each kind of page gets, the pixel format of the
// result, refusals, and the band cap on converted bands.
#include <gtest/gtest.h>

#include "tests/tiff/tiff_test_support.h"

namespace {

// Each row is played through the whole path: page writes tags and samples into an open TIFF, the
// bytes are opened as a chain, and hr is what that opening must return. When hr is a failure the
// remaining fields are not looked at, so refused rows carry an empty list and GUID_NULL as
// fillers.
struct ChainCase {
    const char* what;
    std::function<void(TIFF*)> page;
    HRESULT hr;
    // Compared as a whole with ElementNames(), so the order of the elements and the parameters
    // printed in their names both have to match.
    std::vector<std::string> elements;
    // In a row that succeeds, GUID_NULL is a real expectation: the chain opens, but its header has
    // no WIC format to offer, as with inks other than CMYK.
    GUID format;
};

// A page of the given tags with zeroed data.
std::function<void(TIFF*)> Strips(UINT width, UINT height, int bps, int spp, int photometric,
                                  int planar = PLANARCONFIG_CONTIG, std::vector<uint16_t> extras = {},
                                  int inkSet = 0) {
    // Captured by copy because the page is written long after this function has returned; the
    // closure has to own its extras vector.
    return [=](TIFF* tif) {
        tifftest::SetStripPage(tif, width, height, bps, spp, photometric, height, planar);
        if (!extras.empty()) {
            // The count goes through a variable argument list, where libtiff reads an int; passing
            // the size_t unchanged would hand it an argument of another width.
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<int>(extras.size()), extras.data());
        }
        if (inkSet != 0) {
            TIFFSetField(tif, TIFFTAG_INKSET, inkSet);
        }
        if (photometric == PHOTOMETRIC_PALETTE) {
            // libtiff reads 2^bps entries from each of the three pointers, 1024 for the 10-bit
            // page and 65536 for the 16-bit one, so a shorter map would be read past its end. It
            // copies them, so the vector may go at the end of this block.
            std::vector<uint16_t> map(size_t{1} << bps, 0x1234);
            TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
        }
        if (photometric == PHOTOMETRIC_YCBCR) {
            // Has to come before the strip size is asked for, since subsampling changes it: 9 x 4
            // pixels are 5 x 2 blocks of 4 + 2 samples, 60 bytes instead of 108.
            TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
        }
        const tmsize_t size = TIFFStripSize(tif);
        std::vector<BYTE> zero(static_cast<size_t>(size), 0);
        // With separate planes libtiff counts the strips of every plane, so this loop fills planar
        // pages as well without a case of its own.
        for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
            TIFFWriteEncodedStrip(tif, s, zero.data(), size);
        }
    };
}

// The tiled counterpart of Strips. A 20 x 20 page in 16 x 16 tiles needs two tiles each way, so
// the right and bottom ones reach past the image; a contiguous page has 4 tiles, three separate
// planes have 12.
std::function<void(TIFF*)> Tiles(int bps, int spp, int photometric, int planar) {
    return [=](TIFF* tif) {
        tifftest::SetStripPage(tif, 20, 20, bps, spp, photometric, 20, planar);
        // Setting the tile tags is what makes libtiff treat the page as tiled, so they must
        // precede the calls that ask for tile size and count.
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
        if (photometric == PHOTOMETRIC_PALETTE) {
            std::vector<uint16_t> map(size_t{1} << bps, 0);
            TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
        }
        std::vector<BYTE> zero(static_cast<size_t>(TIFFTileSize(tif)), 0);
        for (uint32_t t = 0; t < TIFFNumberOfTiles(tif); ++t) {
            TIFFWriteEncodedTile(tif, t, zero.data(), static_cast<tmsize_t>(zero.size()));
        }
    };
}

TEST(TiffChain, EachKindOfPageGetsItsElements) {
    const std::string bits16 = "BitLengthConverter(inputBits=16, outputBits=8)";
    const std::string order = "ByteOrderConverter";
    // The rows also fix the order of work. Depth is reduced first, then planes are interleaved,
    // then colour is reordered, and tiles are joined last. Palette pages up to 8 bits stay
    // indexed, with 3 bits widened to 4, while a 10-bit page is widened to 16 bits and looked up
    // into BGR. Associated alpha ends in the premultiplied format, PRGBA, where unassociated alpha
    // gives RGBA.
    const ChainCase cases[] = {
        {"1-bit white is zero", Strips(9, 3, 1, 1, PHOTOMETRIC_MINISWHITE), S_OK, {"BitwiseNegation"},
         GUID_WICPixelFormatBlackWhite},
        {"8-bit gray", Strips(9, 3, 8, 1, PHOTOMETRIC_MINISBLACK), S_OK, {}, GUID_WICPixelFormat8bppGray},
        {"16-bit gray", Strips(9, 3, 16, 1, PHOTOMETRIC_MINISBLACK), S_OK, {bits16}, GUID_WICPixelFormat8bppGray},
        {"3-bit gray", Strips(9, 3, 3, 1, PHOTOMETRIC_MINISBLACK), S_OK,
         {"BitLengthConverter(inputBits=3, outputBits=4)"}, GUID_WICPixelFormat4bppGray},
        {"12-bit white is zero", Strips(9, 3, 12, 1, PHOTOMETRIC_MINISWHITE), S_OK,
         {"BitLengthConverter(inputBits=12, outputBits=8)", "BitwiseNegation"}, GUID_WICPixelFormat8bppGray},
        {"gray and alpha", Strips(9, 3, 8, 2, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, {EXTRASAMPLE_UNASSALPHA}),
         S_OK, {"GrayAlphaConverter"}, GUID_WICPixelFormat32bppRGBA},
        {"gray and associated alpha",
         Strips(9, 3, 16, 2, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, {EXTRASAMPLE_ASSOCALPHA}), S_OK,
         {bits16, "GrayAlphaConverter"}, GUID_WICPixelFormat32bppPRGBA},
        {"gray and another sample",
         Strips(9, 3, 8, 2, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, {EXTRASAMPLE_UNSPECIFIED}), S_OK,
         {"GrayAlphaConverter"}, GUID_WICPixelFormat8bppGray},
        {"RGB", Strips(9, 3, 8, 3, PHOTOMETRIC_RGB), S_OK, {order}, GUID_WICPixelFormat24bppBGR},
        {"16-bit planar RGB", Strips(9, 3, 16, 3, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE), S_OK,
         {bits16, "PlanarToChunkyConverter(numPlanes=3)", order}, GUID_WICPixelFormat24bppBGR},
        {"RGBA", Strips(9, 3, 8, 4, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, {EXTRASAMPLE_UNASSALPHA}), S_OK, {order},
         GUID_WICPixelFormat32bppBGRA},
        {"RGB and another sample", Strips(9, 3, 8, 4, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, {EXTRASAMPLE_UNSPECIFIED}),
         S_OK, {order}, GUID_WICPixelFormat32bppBGR},
        {"RGB of five samples", Strips(9, 3, 8, 5, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, {0, 0}), E_UNEXPECTED, {},
         GUID_NULL},
        {"4-bit palette", Strips(9, 3, 4, 1, PHOTOMETRIC_PALETTE), S_OK, {}, GUID_WICPixelFormat4bppIndexed},
        {"3-bit palette", Strips(9, 3, 3, 1, PHOTOMETRIC_PALETTE), S_OK,
         {"BitLengthConverter(inputBits=3, outputBits=4)"}, GUID_WICPixelFormat4bppIndexed},
        {"16-bit palette", Strips(9, 3, 16, 1, PHOTOMETRIC_PALETTE), S_OK, {"PaletteToRGBConverter"},
         GUID_WICPixelFormat24bppBGR},
        {"10-bit palette", Strips(9, 3, 10, 1, PHOTOMETRIC_PALETTE), S_OK,
         {"BitLengthConverter(inputBits=10, outputBits=16)", "PaletteToRGBConverter"}, GUID_WICPixelFormat24bppBGR},
        {"CMYK", Strips(9, 3, 8, 4, PHOTOMETRIC_SEPARATED), S_OK, {}, GUID_WICPixelFormat32bppCMYK},
        {"16-bit planar CMYK and alpha",
         Strips(9, 3, 16, 5, PHOTOMETRIC_SEPARATED, PLANARCONFIG_SEPARATE, {EXTRASAMPLE_UNASSALPHA}, INKSET_CMYK),
         S_OK,
         {bits16, "PlanarToChunkyConverter(numPlanes=5)"}, GUID_WICPixelFormat40bppCMYKAlpha},
        {"inks other than CMYK", Strips(9, 3, 8, 4, PHOTOMETRIC_SEPARATED, PLANARCONFIG_CONTIG, {}, INKSET_MULTIINK),
         S_OK, {}, GUID_NULL},
        {"YCbCr", Strips(9, 4, 8, 3, PHOTOMETRIC_YCBCR), S_OK, {"YCbCrToRGBConverter(sampHorz=2, sampVert=2)"},
         GUID_WICPixelFormat24bppBGR},
        {"strip-based planar gray", Strips(9, 3, 8, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_SEPARATE), S_OK, {},
         GUID_NULL},
        {"tiled gray", Tiles(8, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG), S_OK, {"TileToStripConverter"},
         GUID_WICPixelFormat8bppGray},
        {"tiled planar RGB", Tiles(8, 3, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE), S_OK,
         {"PlanarToChunkyConverter(numPlanes=3)", order, "TileToStripConverter"}, GUID_WICPixelFormat24bppBGR},
        {"tiled planar palette", Tiles(8, 1, PHOTOMETRIC_PALETTE, PLANARCONFIG_SEPARATE), E_UNEXPECTED, {},
         GUID_NULL},
    };
    for (const ChainCase& c : cases) {
        tifftest::MemoryFile file(tifftest::MakeTiff(c.page));
        tifftest::Opened o = tifftest::OpenChain(file.stream);
        EXPECT_EQ(o.hr, c.hr) << c.what;
        // A refused page has no chain to question, and going on to the next row keeps one mismatch
        // from hiding the others.
        if (FAILED(o.hr)) {
            continue;
        }
        EXPECT_EQ(o.chain->ElementNames(), c.elements) << c.what;
        // Starts at a value that no row expects and that differs from GUID_NULL, so the rows
        // expecting GUID_NULL pass only if the call really stored it.
        GUID format = GUID_WICPixelFormatDontCare;
        EXPECT_EQ(o.chain->GetHeader()->WicPixelFormat(&format), S_OK);
        EXPECT_EQ(format, c.format) << c.what;
        // Holds for the tiled pages too: whatever the layout in the file, the chain hands out
        // strips.
        EXPECT_FALSE(o.chain->GetHeader()->tiled) << c.what;
    }
}

TEST(TiffChain, YCbCrOfSixteenBitsIsRefused) {
    tifftest::MemoryFile file(tifftest::MakeTiff([](TIFF* tif) {
        tifftest::SetStripPage(tif, 8, 8, 16, 3, PHOTOMETRIC_YCBCR, 4);
        // Without subsampling the data is plain: three samples of two bytes, 6 bytes per pixel,
        // which is the size written below. Depth is then what sets this page apart from the
        // accepted YCbCr row above.
        TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
        tifftest::WriteStrips(tif, std::vector<BYTE>(8 * 8 * 6, 0));
    }));
    EXPECT_EQ(tifftest::OpenChain(file.stream).hr, E_UNEXPECTED);
}

TEST(TiffChain, NearestBitDepth) {
    // Each tuple is input depth, minimum, maximum, result. The results follow one rule: round up
    // to a power of two, then hold it within the limits. So 3 gives 4, 9 gives 16 when 16 is
    // allowed, and 12 falls back to 8 when 8 is the maximum.
    const std::tuple<int, int, int, int> cases[] = {
        {1, 1, 8, 1}, {3, 1, 8, 4}, {5, 1, 8, 8}, {12, 1, 8, 8}, {32, 1, 8, 8}, {1, 8, 8, 8},
        {16, 8, 8, 8}, {8, 8, 16, 8}, {9, 8, 16, 16}, {16, 8, 16, 16}, {24, 8, 16, 16}, {1, 32, 32, 32},
    };
    for (const auto& [in, min, max, out] : cases) {
        EXPECT_EQ(TiffToWicConverter::NearestBitDepth(in, min, max), out) << in << " " << min << " " << max;
    }
}

TEST(TiffChain, UseBeforeInitialiseAndInitialisingTwice) {
    TiffToWicConverter chain;
    BYTE band[4];
    EXPECT_EQ(chain.GetData(band), WINCODEC_ERR_NOTINITIALIZED);
    EXPECT_EQ(chain.Restart(), WINCODEC_ERR_NOTINITIALIZED);
    EXPECT_EQ(chain.Initialize(nullptr), E_INVALIDARG);

    // White-is-zero data puts a negation into the chain, so the zeros written here come out as
    // 0xFF and show that GetData ran the element rather than passing on stored bytes. One row of
    // four 8-bit pixels fits band exactly.
    tifftest::MemoryFile file(tifftest::MakeTiff(Strips(4, 1, 8, 1, PHOTOMETRIC_MINISWHITE)));
    tifftest::Opened o = tifftest::OpenChain(file.stream);
    ASSERT_EQ(o.hr, S_OK);
    EXPECT_EQ(o.chain->Initialize(o.reader), HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED));
    ASSERT_EQ(o.chain->Restart(), S_OK);
    ASSERT_EQ(o.chain->GetData(band), S_OK);
    EXPECT_EQ(band[0], 0xFF);  // the negated zero
    // Two chains on one reader share the loader.
    TiffToWicConverter second;
    ASSERT_EQ(second.Initialize(o.reader), S_OK);
    // Initialising the second chain leaves the shared loader waiting for a restart, which the
    // first chain notices as a refused read. The restart made through the second chain below
    // clears it for both.
    EXPECT_EQ(o.chain->GetData(band), E_ACCESSDENIED);
    ASSERT_EQ(second.Restart(), S_OK);
    EXPECT_EQ(o.chain->GetData(band), S_OK);

    // A reader that never opened is refused with its sticky result.
    auto closed = std::make_shared<CTiffStreamReader>();
    // The failure is left unchecked here on purpose of the test: the reader keeps it, and the
    // chain must hand back that same code.
    closed->Initialize(nullptr, 0, 1);
    TiffToWicConverter third;
    EXPECT_EQ(third.Initialize(closed), E_INVALIDARG);
    // A failed Initialize leaves the chain as if it had not been called, so reading is still
    // refused as uninitialised.
    EXPECT_EQ(third.GetData(band), WINCODEC_ERR_NOTINITIALIZED);
}

// Converted bands are held to the buffer cap as well: a 1-bit RGB tile of 2^30
// pixels is 384 MiB as stored but 3 GiB once widened to 8 bits.
TEST(TiffChain, ConvertedBandsOverTheBufferCapAreRefused) {
    tifftest::MemoryFile file(tifftest::MakeTiff([](TIFF* tif) {
        tifftest::SetStripPage(tif, 1u << 15, 1u << 15, 1, 3, PHOTOMETRIC_RGB, 1u << 15, PLANARCONFIG_CONTIG,
                               COMPRESSION_LZW);
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 1u << 15);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 1u << 15);
        std::vector<BYTE> zero(1024, 0);
        // Raw writing stores these bytes as if already compressed, so the test needs no 384 MiB
        // buffer. Their content does not matter, as no band is asked for: the refusal has to come
        // from opening the chain.
        TIFFWriteRawTile(tif, 0, zero.data(), static_cast<tmsize_t>(zero.size()));
    }));
    tifftest::Opened o = tifftest::OpenChain(file.stream);
    EXPECT_EQ(o.hr, WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
}

}  // namespace
