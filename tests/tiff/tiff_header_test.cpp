// TiffHeader: the pixel-format table, band sizes against libtiff's, the repairs and
// the tag reads, and writing a record back.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/tiff/tiff_test_support.h"
#include "tiff/TiffHeader.h"

namespace {

// A handle opened for writing, whose tags the test sets; libtiff answers tag reads
// and size questions on it as on a read handle.
class WriteHandle {
public:
    WriteHandle() { m_tif = TIFFOpen(m_dir.File("h.tif").c_str(), "w"); }
    // The body runs before members are destroyed, so the handle is closed while m_dir still
    // exists; closing a write handle can still touch the file.
    ~WriteHandle() {
        if (m_tif != nullptr) {
            TIFFClose(m_tif);
        }
    }
    // Null if TIFFOpen failed in the constructor; the tests pass it on without checking. The class
    // keeps ownership, so callers must not close the handle.
    TIFF* get() const { return m_tif; }

private:
    tifftest::TempDir m_dir;
    TIFF* m_tif = nullptr;
};

// Builds a record in memory without libtiff, leaving the remaining fields, such as compression,
// subsampling and valid, at their defaults. extras holds one TIFF code per extra sample: 0
// unspecified, 1 associated (premultiplied) alpha, 2 straight alpha.
TiffHeader Header(UINT photometric, UINT spp, UINT bps, std::vector<uint16_t> extras = {}, UINT inkSet = 0,
                  BYTE bgr = 0) {
    TiffHeader h;
    h.photometric = photometric;
    h.samplesPerPixel = spp;
    h.bitsPerSample = bps;
    h.planarConfig = PLANARCONFIG_CONTIG;
    h.extraSamples = std::move(extras);
    h.inkSet = inkSet;
    h.bgrOrder = bgr;
    return h;
}

// Holds both outputs of WicPixelFormat, because a layout without a format has two outcomes:
// GUID_NULL with S_OK, as for 3-bit gray, or GUID_NULL with an error, as for 4-bit RGB. A caller
// that tests just the HRESULT would miss the first.
struct FormatCase {
    const char* what;
    TiffHeader header;
    GUID format;
    HRESULT hr;
};

TEST(TiffHeaderFormat, MapsEveryRowOfTheTable) {
    // Each of these two records differs from a mapped row in one respect. This one would be
    // 8bppGray if contiguous, and the next would be 24bppBGR without its 2x1 subsampling, so the
    // GUID_NULL they expect comes from that one field.
    TiffHeader planar = Header(1, 1, 8);
    planar.planarConfig = PLANARCONFIG_SEPARATE;
    TiffHeader subsampled = Header(2, 3, 8, {}, 0, 1);
    subsampled.subsamplingHorizontal = 2;
    subsampled.subsamplingVertical = 1;
    // With four 8-bit RGB samples the extra-sample code and bgrOrder choose together: {1} with bgr
    // 1 gives 32bppPBGRA and {2} gives 32bppBGRA. With no code listed, BGR order still maps to
    // 32bppBGR while RGB order gives GUID_NULL, so the two orders are not symmetrical.
    const FormatCase cases[] = {
        {"gray 1", Header(1, 1, 1), GUID_WICPixelFormatBlackWhite, S_OK},
        {"gray 2", Header(1, 1, 2), GUID_WICPixelFormat2bppGray, S_OK},
        {"gray 4", Header(1, 1, 4), GUID_WICPixelFormat4bppGray, S_OK},
        {"gray 8", Header(1, 1, 8), GUID_WICPixelFormat8bppGray, S_OK},
        {"gray 16", Header(1, 1, 16), GUID_WICPixelFormat16bppGray, S_OK},
        {"gray 3", Header(1, 1, 3), GUID_NULL, S_OK},
        {"gray with a second sample", Header(1, 2, 8), GUID_NULL, S_OK},
        {"white is zero", Header(0, 1, 8), GUID_NULL, S_OK},
        {"palette 1", Header(3, 1, 1), GUID_WICPixelFormat1bppIndexed, S_OK},
        {"palette 2", Header(3, 1, 2), GUID_WICPixelFormat2bppIndexed, S_OK},
        {"palette 4", Header(3, 1, 4), GUID_WICPixelFormat4bppIndexed, S_OK},
        {"palette 8", Header(3, 1, 8), GUID_WICPixelFormat8bppIndexed, S_OK},
        {"palette 16", Header(3, 1, 16), GUID_NULL, S_OK},
        {"palette of three samples", Header(3, 3, 8), GUID_NULL, S_OK},
        {"RGB", Header(2, 3, 8), GUID_WICPixelFormat24bppRGB, S_OK},
        {"BGR", Header(2, 3, 8, {}, 0, 1), GUID_WICPixelFormat24bppBGR, S_OK},
        {"RGB 16", Header(2, 3, 16), GUID_WICPixelFormat48bppRGB, S_OK},
        {"BGR 16", Header(2, 3, 16, {}, 0, 1), GUID_WICPixelFormat48bppBGR, S_OK},
        {"RGB 4", Header(2, 3, 4), GUID_NULL, WINCODEC_ERR_INTERNALERROR},
        {"RGBA associated", Header(2, 4, 8, {1}), GUID_WICPixelFormat32bppPRGBA, S_OK},
        {"BGRA associated", Header(2, 4, 8, {1}, 0, 1), GUID_WICPixelFormat32bppPBGRA, S_OK},
        {"RGBA straight", Header(2, 4, 8, {2}), GUID_WICPixelFormat32bppRGBA, S_OK},
        {"BGRA straight", Header(2, 4, 8, {2}, 0, 1), GUID_WICPixelFormat32bppBGRA, S_OK},
        {"RGB plus unspecified", Header(2, 4, 8, {0}), GUID_NULL, S_OK},
        {"RGB plus nothing", Header(2, 4, 8), GUID_NULL, S_OK},
        {"BGR plus nothing", Header(2, 4, 8, {}, 0, 1), GUID_WICPixelFormat32bppBGR, S_OK},
        {"RGBA 16", Header(2, 4, 16, {2}), GUID_NULL, WINCODEC_ERR_INTERNALERROR},
        {"RGB five samples", Header(2, 5, 8), GUID_NULL, S_OK},
        {"CMYK", Header(5, 4, 8, {}, 1), GUID_WICPixelFormat32bppCMYK, S_OK},
        {"CMYK alpha", Header(5, 5, 8, {2}, 1), GUID_WICPixelFormat40bppCMYKAlpha, S_OK},
        {"CMYK 16", Header(5, 4, 16, {}, 1), GUID_WICPixelFormat64bppCMYK, S_OK},
        {"CMYK alpha 16", Header(5, 5, 16, {0}, 1), GUID_WICPixelFormat80bppCMYKAlpha, S_OK},
        {"CMYK with an unlisted fifth sample", Header(5, 5, 8, {}, 1), GUID_NULL, S_OK},
        {"CMYK two extra samples", Header(5, 6, 8, {0, 0}, 1), GUID_NULL, S_OK},
        {"inks other than CMYK", Header(5, 4, 8, {}, 2), GUID_NULL, S_OK},
        {"CMYK 4", Header(5, 4, 4, {}, 1), GUID_NULL, S_OK},
        {"YCbCr", Header(6, 3, 8), GUID_NULL, S_OK},
        {"mask", Header(4, 1, 1), GUID_NULL, S_OK},
        {"separate planes", planar, GUID_NULL, S_OK},
        {"subsampled", subsampled, GUID_NULL, S_OK},
    };
    for (const FormatCase& c : cases) {
        // Seeded with a GUID that is not GUID_NULL, so the rows expecting GUID_NULL prove that the
        // method wrote its output, on the failing paths too.
        GUID format = GUID_WICPixelFormatDontCare;
        EXPECT_EQ(c.header.WicPixelFormat(&format), c.hr) << c.what;
        EXPECT_EQ(format, c.format) << c.what;
    }
}

TEST(TiffHeaderFormat, CodecOfEachCompression) {
    // Pairs of TIFF compression tag and expected code. The mapping is not one to one: 8 and 32946,
    // the two deflate tags, share 17, and 2 and 34712 share 511, so a code cannot always be turned
    // back into its tag.
    const std::pair<UINT, KvWicFileFormat> cases[] = {
        {1, 10}, {2, 511}, {3, 12}, {4, 13}, {5, 11}, {6, 14}, {7, 15}, {8, 17}, {32946, 17}, {32773, 16}, {34712, 511},
    };
    for (const auto& [compression, code] : cases) {
        TiffHeader h;
        h.compression = compression;
        EXPECT_EQ(h.CompressionToCodec(), code) << compression;
    }
}

TEST(TiffHeaderFormat, ExpectedSamplesByPhotometric) {
    // Each tuple is photometric, ink set, expected count. The ink set decides for photometric 5:
    // ink set 1 gives 4 samples and ink set 2 gives 0. Photometrics 4 and 7 also give 0, so a
    // result of 0 has to be handled apart from a real sample count.
    const std::tuple<UINT, UINT, int> cases[] = {{0, 0, 1},  {1, 0, 1}, {3, 0, 1},  {2, 0, 3},     {6, 0, 3},
                                                 {8, 0, 3},  {9, 0, 3}, {10, 0, 3}, {5, 1, 4},     {5, 2, 0},
                                                 {4, 0, 0},  {7, 0, 0}, {32844, 0, 1}, {32845, 0, 3}};
    for (const auto& [photometric, ink, expected] : cases) {
        TiffHeader h;
        h.photometric = photometric;
        h.inkSet = ink;
        EXPECT_EQ(h.ExpectedSamples(), expected) << photometric;
    }
}

// One page layout for the comparison with libtiff. A tileWidth of 0 means strips, and h and v are
// the YCbCr subsampling factors, left 0 for the other photometrics.
struct Layout {
    UINT width;
    UINT height;
    int bps;
    int spp;
    int photometric;
    int planar;
    UINT rows;    // rows per strip, or tile length when tileWidth is set
    UINT tileWidth;
    int h;
    int v;
};

// Our band size agrees with libtiff's for every layout the loaders read, strips and
// tiles, planes and YCbCr blocks.
TEST(TiffHeaderBufferSize, MatchesLibtiffOverLayouts) {
    std::vector<Layout> layouts;
    // Depths that are not whole bytes test the rounding of each row. At 3 bits, 3 samples and
    // width 7, a contiguous row is 63 bits, so 8 bytes, while a row of one separate plane is 21
    // bits, so 3 bytes. Rounding once for the whole strip instead of per row would give a
    // different size.
    for (int bps : {1, 2, 3, 4, 5, 8, 12, 16, 24, 27, 32}) {
        for (int spp : {1, 3, 4}) {
            // None of these widths is a multiple of 8, so 1-bit single-sample rows always end in a
            // partial byte. In the tiled layouts 33 needs three 16-pixel tiles across, yet the
            // band size must follow the tile width and not the page width.
            for (UINT width : {1u, 7u, 33u}) {
                const int photometric = spp == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
                layouts.push_back({width, 9, bps, spp, photometric, PLANARCONFIG_CONTIG, 4, 0, 0, 0});
                layouts.push_back({width, 9, bps, spp, photometric, PLANARCONFIG_SEPARATE, 4, 0, 0, 0});
                layouts.push_back({width, 40, bps, spp, photometric, PLANARCONFIG_CONTIG, 16, 16, 0, 0});
            }
        }
    }
    for (auto [h, v] : {std::pair{1, 1}, {2, 1}, {1, 2}, {2, 2}, {4, 1}, {4, 2}, {4, 4}}) {
        // Subsampled data is stored in blocks of h x v luma samples plus two chroma samples, with
        // partial blocks padded. Width 7 at 2x2 takes 4 blocks of 6 bytes, so 24 bytes for two
        // rows and 48 for a strip of 4 rows. Width 1 still takes a full block.
        for (UINT width : {1u, 7u, 16u, 33u}) {
            layouts.push_back({width, 11, 8, 3, PHOTOMETRIC_YCBCR, PLANARCONFIG_CONTIG, 4, 0, h, v});
            layouts.push_back({width, 11, 8, 3, PHOTOMETRIC_YCBCR, PLANARCONFIG_CONTIG, 16, 16, h, v});
        }
    }
    for (const Layout& l : layouts) {
        WriteHandle w;
        TIFF* tif = w.get();
        tifftest::SetStripPage(tif, l.width, l.height, l.bps, l.spp, l.photometric, l.rows, l.planar);
        // Setting the tile tags after the strip page switches the handle to tiles. libtiff takes
        // tile sizes only in multiples of 16 on a handle open for writing, which is why the tiled
        // layouts use 16.
        if (l.tileWidth != 0) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, l.tileWidth);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, l.rows);
        }
        // Set even for 1x1, because libtiff assumes 2x2 when the tag is absent.
        if (l.photometric == PHOTOMETRIC_YCBCR) {
            TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, l.h, l.v);
        }
        TiffHeader header;
        // An assertion returns from the test, so the first layout refused ends the loop; the
        // message carries the layout to identify it.
        ASSERT_EQ(header.InitializeCore(tif), S_OK)
            << l.width << " bps " << l.bps << " spp " << l.spp << " planar " << l.planar << " tiles " << l.tileWidth
            << " sub " << l.h << "x" << l.v;
        // For separate planes libtiff's figure covers one strip of a single plane, so BufferSize
        // must not multiply by the sample count there.
        const UINT64 libtiff = l.tileWidth != 0 ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
        EXPECT_EQ(header.BufferSize(), libtiff);
    }
}

// A band that 32-bit arithmetic would wrap to nothing (2^24 x 4 bytes x 64 rows is
// 4 GiB) is refused as too large, and so is a page beyond the decode cap.
TEST(TiffHeaderBufferSize, BandsOverTheBufferCapAndPagesOverTheDecodeCapAreRefused) {
    {
        WriteHandle w;
        tifftest::SetStripPage(w.get(), 1u << 24, 64, 8, 4, PHOTOMETRIC_RGB, 64);
        // Declares the fourth sample as alpha, leaving three colour samples. libtiff takes this
        // tag as a count followed by a pointer to 16-bit values.
        uint16_t extra = EXTRASAMPLE_ASSOCALPHA;
        TIFFSetField(w.get(), TIFFTAG_EXTRASAMPLES, 1, &extra);
        TiffHeader header;
        EXPECT_EQ(header.InitializeCore(w.get()), WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
        // The size can still be read after the refusal, and in full: 32 bits would hold 0 here.
        EXPECT_EQ(header.BufferSize(), UINT64{1} << 32);
    }
    {
        WriteHandle w;
        // With one row per strip a band is just 65536 / 8 = 8192 bytes, so the band size is not
        // what gets refused. The page itself has 65536 x 16385 pixels, which is 2^30 + 2^16.
        tifftest::SetStripPage(w.get(), 1u << 16, (1u << 14) + 1, 1, 1, PHOTOMETRIC_MINISBLACK, 1);
        TiffHeader header;
        EXPECT_EQ(header.InitializeCore(w.get()), WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
    }
    // A page of 1 x 65535 pixels whose tiles cover 32768 x 65536 (whole tiles are
    // decoded): refused; the same page in 16 x 16 tiles passes.
    for (const auto& [tileWidth, expected] : {std::pair{32768u, WINCODEC_ERR_IMAGESIZEOUTOFRANGE}, std::pair{16u, S_OK}}) {
        WriteHandle w;
        TIFFSetField(w.get(), TIFFTAG_IMAGEWIDTH, 1u);
        TIFFSetField(w.get(), TIFFTAG_IMAGELENGTH, 65535u);
        TIFFSetField(w.get(), TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(w.get(), TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(w.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(w.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(w.get(), TIFFTAG_TILEWIDTH, tileWidth);
        // Tiles 64 rows high need 1024 of them to cover 65535 rows, which reaches row 65536; tiles
        // 16 high need 4096 and reach the same row. The covered area is then 2^31 pixels for the
        // wide tiles and 2^20 for the narrow ones, though the page size is identical.
        TIFFSetField(w.get(), TIFFTAG_TILELENGTH, tileWidth == 16u ? 16u : 64u);
        TiffHeader header;
        EXPECT_EQ(header.InitializeCore(w.get()), expected) << tileWidth;
    }
}

// 16-bit tags are read in their own type: fields that held other bits before get
// exactly the tag's value.
TEST(TiffHeaderRead, SixteenBitTagsFillTheirWholeFields) {
    WriteHandle w;
    tifftest::SetStripPage(w.get(), 10, 10, 8, 3, PHOTOMETRIC_RGB, 10, PLANARCONFIG_CONTIG, COMPRESSION_LZW);
    TiffHeader header;
    // The upper halves are non-zero on purpose. If a 16-bit value were written straight into one
    // of these 32-bit fields, LZW (5) would read back as 0xDEAD0005 on a little-endian machine;
    // fields starting at zero would hide that.
    header.compression = header.bitsPerSample = header.samplesPerPixel = 0xDEADBEEF;
    header.photometric = header.planarConfig = 0xDEADBEEF;
    ASSERT_EQ(header.InitializeCore(w.get()), S_OK);
    EXPECT_EQ(header.compression, UINT{COMPRESSION_LZW});
    EXPECT_EQ(header.bitsPerSample, 8u);
    EXPECT_EQ(header.samplesPerPixel, 3u);
    EXPECT_EQ(header.photometric, UINT{PHOTOMETRIC_RGB});
    EXPECT_EQ(header.planarConfig, UINT{PLANARCONFIG_CONTIG});
}

TEST(TiffHeaderRead, SampleFormatsOtherThanUnsignedAreRefused) {
    const std::pair<int, HRESULT> cases[] = {{SAMPLEFORMAT_UINT, S_OK},
                                             {SAMPLEFORMAT_VOID, S_OK},
                                             {SAMPLEFORMAT_INT, WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT},
                                             {SAMPLEFORMAT_IEEEFP, WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT}};
    for (const auto& [format, hr] : cases) {
        WriteHandle w;
        // Floating-point samples get 32 bits, a usual depth for them, and the others get 16.
        tifftest::SetStripPage(w.get(), 4, 4, format == SAMPLEFORMAT_IEEEFP ? 32 : 16, 1, PHOTOMETRIC_MINISBLACK, 4);
        TIFFSetField(w.get(), TIFFTAG_SAMPLEFORMAT, format);
        TiffHeader header;
        EXPECT_EQ(header.InitializeCore(w.get()), hr) << format;
        if (SUCCEEDED(hr)) {
            // A void format is recorded as 1, unsigned, and not as the tag's own value, so later
            // code sees one value for both accepted formats.
            EXPECT_EQ(header.sampleFormat, 1u);
        }
    }
}

TEST(TiffHeaderRead, YCbCrListsTakeLibtiffDefaultsOnlyWhenOneTagIsPresent) {
    {
        WriteHandle w;
        tifftest::SetStripPage(w.get(), 8, 8, 8, 3, PHOTOMETRIC_YCBCR, 8);
        TIFFSetField(w.get(), TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
        // These fractions are exact in binary, so the vectors can be compared without a tolerance.
        float luma[3] = {0.25f, 0.5f, 0.25f};
        TIFFSetField(w.get(), TIFFTAG_YCBCRCOEFFICIENTS, luma);
        TiffHeader header;
        ASSERT_EQ(header.InitializeCore(w.get()), S_OK);
        EXPECT_EQ(header.yCbCrCoefficients, (std::vector<float>{0.25f, 0.5f, 0.25f}));
        // This tag was not set: the coefficients alone cause libtiff's default black and white
        // pairs to be filled in, one pair per component.
        EXPECT_EQ(header.referenceBlackWhite, (std::vector<float>{0, 255, 128, 255, 128, 255}));
    }
    {
        WriteHandle w;
        tifftest::SetStripPage(w.get(), 8, 8, 8, 3, PHOTOMETRIC_YCBCR, 8);
        // Subsampling does not count as one of the two tags: with it alone both lists stay empty,
        // so an empty list means the file gave neither.
        TIFFSetField(w.get(), TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
        TiffHeader header;
        ASSERT_EQ(header.InitializeCore(w.get()), S_OK);
        EXPECT_TRUE(header.yCbCrCoefficients.empty());
        EXPECT_TRUE(header.referenceBlackWhite.empty());
    }
}

TEST(TiffHeaderRead, JpegYCbCrPagesReadAsRgb) {
    const std::vector<BYTE> bytes = tifftest::MakeTiff([](TIFF* tif) {
        tifftest::SetStripPage(tif, 16, 16, 8, 3, PHOTOMETRIC_YCBCR, 16, PLANARCONFIG_CONTIG, COMPRESSION_JPEG);
        TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
        // This pseudo-tag belongs to the JPEG codec, so it can be set only after the compression.
        // It is not stored in the file; here it lets the writer pass RGB rows of 16 x 3 = 48
        // bytes, which the codec converts and subsamples.
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        std::vector<BYTE> rgb(16 * 16 * 3, 0x80);
        for (int y = 0; y < 16; ++y) {
            TIFFWriteScanline(tif, rgb.data() + y * 48, y, 0);
        }
    });
    tifftest::MemoryFile file(bytes);
    tifftest::Opened o = tifftest::OpenChain(file.stream);
    ASSERT_EQ(o.hr, S_OK);
    // A reference into the loader owned by the opened chain, so it must not be used after o is
    // gone.
    const TiffHeader& h = o.reader->Loader()->InputHeader();
    EXPECT_EQ(h.photometric, UINT{PHOTOMETRIC_RGB});
    // The file stores 2x2, but the decoder delivers full-resolution RGB, so the header must
    // describe the decoded data. A record left subsampled would get GUID_NULL from WicPixelFormat.
    EXPECT_EQ(h.subsamplingHorizontal, 1u);
    EXPECT_EQ(h.subsamplingVertical, 1u);
    EXPECT_EQ(h.upsampled, 1);
    EXPECT_EQ(h.jpegColorMode, 1);
    // 768 bytes for the decoded RGB strip; 2x2 YCbCr blocks would take 8 x 8 x 6 = 384, too small
    // a buffer for what the decoder writes.
    EXPECT_EQ(h.stripBytes, 16u * 16 * 3);
    GUID format;
    ASSERT_EQ(h.WicPixelFormat(&format), S_OK);
    EXPECT_EQ(format, GUID_WICPixelFormat24bppRGB);
}

TEST(TiffHeaderRead, RepairsOldJpegWhiteIsZeroAndTheDefaultRowsPerStrip) {
    WriteHandle w;
    TiffHeader h;
    h.compression = COMPRESSION_OJPEG;
    h.photometric = PHOTOMETRIC_MINISWHITE;
    h.imageLength = 100;
    // libtiff's default for RowsPerStrip, meaning the whole image is one strip. Left alone, it
    // would enter size calculations as a huge row count.
    h.rowsPerStrip = 0xFFFFFFFF;
    ASSERT_EQ(h.FixHeaderProblem(w.get()), S_OK);
    EXPECT_EQ(h.photometric, UINT{PHOTOMETRIC_MINISBLACK});
    EXPECT_EQ(h.rowsPerStrip, 100u);

    // A page without RowsPerStrip is one strip.
    WriteHandle page;
    // SamplesPerPixel and PlanarConfig are left unset as well, so libtiff's defaults of one
    // contiguous sample apply: 5 bytes a row times 100 rows gives the 500 below.
    TIFFSetField(page.get(), TIFFTAG_IMAGEWIDTH, 5);
    TIFFSetField(page.get(), TIFFTAG_IMAGELENGTH, 100);
    TIFFSetField(page.get(), TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(page.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TiffHeader read;
    ASSERT_EQ(read.InitializeCore(page.get()), S_OK);
    EXPECT_EQ(read.rowsPerStrip, 100u);
    EXPECT_EQ(read.stripBytes, 500u);
}

TEST(TiffHeaderRead, ResolutionInCentimetresAndHalfGivenResolution) {
    {
        WriteHandle w;
        tifftest::SetStripPage(w.get(), 4, 4, 8, 1, PHOTOMETRIC_MINISBLACK, 4);
        // Resolutions are passed as doubles because libtiff reads them so from its variable
        // arguments; an integer literal here would be misread.
        TIFFSetField(w.get(), TIFFTAG_XRESOLUTION, 300.0);
        TIFFSetField(w.get(), TIFFTAG_YRESOLUTION, 150.0);
        TIFFSetField(w.get(), TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
        TiffHeader h;
        ASSERT_EQ(h.InitializeCore(w.get()), S_OK);
        // The record holds dots per inch: 300 x 2.54 = 762 and 150 x 2.54 = 381. The tolerance
        // allows for the rounding of the product.
        EXPECT_NEAR(h.xResolution, 762.0, 1e-9);
        EXPECT_NEAR(h.yResolution, 381.0, 1e-9);
    }
    {
        WriteHandle w;
        tifftest::SetStripPage(w.get(), 4, 4, 8, 1, PHOTOMETRIC_MINISBLACK, 4);
        TIFFSetField(w.get(), TIFFTAG_XRESOLUTION, 300.0);
        TiffHeader h;
        ASSERT_EQ(h.InitializeCore(w.get()), S_OK);
        // A resolution given for one axis is dropped and not copied to the other, so both fields
        // are 0 and no unequal pair can arise from a missing tag.
        EXPECT_EQ(h.xResolution, 0.0);
        EXPECT_EQ(h.yResolution, 0.0);
    }
}

TEST(TiffHeaderRead, InkSetDefaultsAndTooFewSamples) {
    WriteHandle w;
    tifftest::SetStripPage(w.get(), 4, 4, 8, 4, PHOTOMETRIC_SEPARATED, 4);
    TiffHeader h;
    ASSERT_EQ(h.InitializeCore(w.get()), S_OK);
    // With no InkSet tag the record takes 1, CMYK, the value the format table needs to map four
    // separated samples.
    EXPECT_EQ(h.inkSet, 1u);

    WriteHandle few;
    // Two samples cannot hold the three colours of RGB, so the page is refused while the header is
    // read and not later in decoding.
    tifftest::SetStripPage(few.get(), 4, 4, 8, 2, PHOTOMETRIC_RGB, 4);
    TiffHeader g;
    EXPECT_EQ(g.InitializeCore(few.get()), WINCODEC_ERR_INTERNALERROR);
}

TEST(TiffHeaderWrite, NeedsAValidRecordAndAddsTheUnspecifiedExtraSample) {
    WriteHandle w;
    // Four samples but no extra-sample codes: one more than RGB's three, which SaveToTiff has to
    // account for in the file.
    TiffHeader h = Header(PHOTOMETRIC_RGB, 4, 8);
    h.imageWidth = 3;
    h.imageLength = 2;
    h.compression = COMPRESSION_NONE;
    h.rowsPerStrip = 2;
    // The record is not valid yet either, so this also fixes the order of the checks: the null
    // handle is reported before the missing valid flag.
    EXPECT_EQ(h.SaveToTiff(nullptr), E_INVALIDARG);
    EXPECT_EQ(h.SaveToTiff(w.get()), WINCODEC_ERR_NOTINITIALIZED);
    h.valid = 1;
    h.xResolution = 200;
    h.yResolution = 100;
    ASSERT_EQ(h.SaveToTiff(w.get()), S_OK);
    uint16_t count = 0;
    // libtiff returns a pointer into its own storage here, so the array must not be freed and must
    // not be used after the handle closes.
    uint16_t* values = nullptr;
    ASSERT_EQ(TIFFGetField(w.get(), TIFFTAG_EXTRASAMPLES, &count, &values), 1);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(values[0], EXTRASAMPLE_UNSPECIFIED);
    // libtiff stores a float through this pointer although it takes a double when the tag is set,
    // so the variable has to be a float.
    float x = 0;
    uint16_t unit = 0;
    TIFFGetField(w.get(), TIFFTAG_XRESOLUTION, &x);
    TIFFGetField(w.get(), TIFFTAG_RESOLUTIONUNIT, &unit);
    EXPECT_EQ(x, 200.0f);
    // The record's resolution is per inch, so the unit must be written with it for a reader to
    // scale it correctly.
    EXPECT_EQ(unit, RESUNIT_INCH);
}

TEST(TiffHeaderWrite, RecordRoundTripsThroughAFile) {
    TiffHeader saved = Header(PHOTOMETRIC_PALETTE, 1, 4);
    saved.imageWidth = 5;
    saved.imageLength = 3;
    saved.compression = COMPRESSION_PACKBITS;
    saved.rowsPerStrip = 3;
    saved.valid = 1;
    // A 4-bit palette needs 2^4 = 16 entries in each map. The three maps differ, so swapped
    // channels would show, and green keeps its low bits set apart (0xFFFF down to 0xFFF0), so a
    // detour through 8 bits would show too. The largest red value, 15 x 4096 = 61440, fits 16
    // bits.
    for (int i = 0; i < 16; ++i) {
        saved.colorMapRed.push_back(static_cast<uint16_t>(i * 4096));
        saved.colorMapGreen.push_back(static_cast<uint16_t>(0xFFFF - i));
        saved.colorMapBlue.push_back(static_cast<uint16_t>(i));
    }
    const std::vector<BYTE> bytes = tifftest::MakeTiff([&](TIFF* tif) {
        // A failure here returns from the lambda and not from the test, which then goes on with
        // whatever bytes MakeTiff produces.
        ASSERT_EQ(saved.SaveToTiff(tif), S_OK);
        // Five 4-bit pixels take 20 bits, so 3 bytes a row, and three rows make the 9 bytes of the
        // single strip.
        std::vector<BYTE> rows(9, 0x12);
        tifftest::WriteStrips(tif, rows);
    });
    tifftest::MemoryFile file(bytes);
    tifftest::Opened o = tifftest::OpenChain(file.stream);
    ASSERT_EQ(o.hr, S_OK);
    const TiffHeader& read = o.reader->Loader()->InputHeader();
    EXPECT_EQ(read.imageWidth, 5u);
    EXPECT_EQ(read.compression, UINT{COMPRESSION_PACKBITS});
    EXPECT_EQ(read.colorMapRed, saved.colorMapRed);
    EXPECT_EQ(read.colorMapGreen, saved.colorMapGreen);
    EXPECT_EQ(read.colorMapBlue, saved.colorMapBlue);
}

}  // namespace
