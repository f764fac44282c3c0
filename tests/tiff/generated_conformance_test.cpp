// Files made at test time: tiffcp variants of libtiff-written pages (every
// compression, planes, tiles, fill order, byte order, several pages), ImageMagick
// pages (depths, palettes, min-is-white, alpha, CMYK, JPEG subsampling) and raw
// YCbCr pages of every subsampling, each against tiff2rgba or the raw reference;
// and the layouts the engine refuses, with their codes.
#include <gtest/gtest.h>

#include "tests/tiff/tiff_conformance_support.h"
#include "tiff/Converter/YCbCrToRGBConverter.h"

namespace {

using tifftest::RunTool;
using tifftest::TempDir;

// A deterministic pattern: smooth ramps with a little hashed noise.
BYTE PatternAt(UINT x, UINT y, UINT channel) {
    // UINT products wrap modulo 2^32 and the shift leaves their top five bits, so the noise lies
    // between 0 and 31 and the same arguments give the same byte on each run.
    const UINT noise = ((x * 2654435761u) ^ (y * 40503u) ^ (channel * 977u)) >> 27;
    // The ramps wrap at 256. PatternAt(1, 0, 0) is 5 plus a noise of 19, so 24; PatternAt(0, 0, 1)
    // is 70 with no noise.
    return static_cast<BYTE>((x * 5 + y * 3 + channel * 70 + noise) & 0xFF);
}

// Writes an uncompressed strip page of 8-bit (or 16- or 1-bit) samples.
void WritePage(const std::string& path, UINT width, UINT height, int bps, int spp, int photometric,
               std::vector<uint16_t> extras = {}) {
    // The trailing 7 is the rows per strip. It divides neither height used here, so the last strip
    // is short: 45 rows make six strips of 7 and one of 3.
    const std::vector<BYTE> bytes = tifftest::MakeTiff([&](TIFF* tif) {
        tifftest::SetStripPage(tif, width, height, bps, spp, photometric, 7);
        if (!extras.empty()) {
            // The count goes through variadic arguments, which is why it is cast to the int that
            // libtiff reads there.
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<int>(extras.size()), extras.data());
        }
        if (photometric == PHOTOMETRIC_PALETTE) {
            // One vector holds the whole map: 2^bps reds, then as many greens, then as many blues.
            // At 8 bits that is 768 entries, at 15 bits 98304.
            std::vector<uint16_t> map(3 << bps);
            for (size_t i = 0; i < map.size(); ++i) {
                // The cast keeps the low 16 bits, so the values jump about instead of rising:
                // entry 1 is 2717 and entry 27 is 65559 - 65536 = 23. Neighbouring indices get
                // clearly different colours, which makes a wrong index show.
                map[i] = static_cast<uint16_t>(i * 2417u + 300);
            }
            TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + (1 << bps), map.data() + (2 << bps));
        }
        // Rows are padded to a whole byte. A bilevel row of 67 pixels takes 9 bytes with 5 spare
        // bits, and 41 samples of 27 bits take 139.
        const size_t rowBytes = (static_cast<size_t>(width) * spp * bps + 7) / 8;
        std::vector<BYTE> all(rowBytes * height);
        for (UINT y = 0; y < height; ++y) {
            for (size_t i = 0; i < rowBytes; ++i) {
                // The pattern runs over bytes, not pixels or samples, so one loop serves all the
                // depths: a sample is whatever its bits happen to spell.
                all[y * rowBytes + i] = PatternAt(static_cast<UINT>(i), y, 0);
            }
        }
        tifftest::WriteStrips(tif, all);
    });
    tifftest::WriteFileBytes(path, bytes);
}

// Writes six base pages, runs each through a list of tiffcp options suited to its depth and sample
// count, and gathers the paths in `made`. The comparison comes at the end, so base pages, variants
// and the joined file pass through the same check.
TEST(TiffGenerated, TiffcpVariants) {
    TempDir dir;
    struct Base {
        const char* name;
        int bps;
        int spp;
        int photometric;
        std::vector<uint16_t> extras;
    };
    // Name, bits per sample, samples per pixel, photometric and extra samples. The name also
    // becomes the stem of the variants' file names.
    const Base bases[] = {
        {"rgb", 8, 3, PHOTOMETRIC_RGB, {}},
        {"rgba", 8, 4, PHOTOMETRIC_RGB, {EXTRASAMPLE_UNASSALPHA}},
        {"gray", 8, 1, PHOTOMETRIC_MINISBLACK, {}},
        {"gray16", 16, 1, PHOTOMETRIC_MINISBLACK, {}},
        {"palette", 8, 1, PHOTOMETRIC_PALETTE, {}},
        {"bilevel", 1, 1, PHOTOMETRIC_MINISWHITE, {}},
    };
    std::vector<std::string> made;
    for (const Base& b : bases) {
        const std::string base = dir.File(std::string(b.name) + ".tif");
        // 67 x 45 is no multiple of a tile side: 16 x 16 tiles make 5 across and 3 down, the last
        // column holding 3 real pixels and the last row 13. The padding in those tiles must not
        // reach the output.
        WritePage(base, 67, 45, b.bps, b.spp, b.photometric, b.extras);
        made.push_back(base);
        // These apply to any base page. Tile sides are multiples of 16, as TIFF requires; the 32 x
        // 48 tile is taller than the page, so one row of tiles covers it.
        std::vector<std::string> options = {"-c none", "-c lzw",         "-c zip",
                                            "-c packbits", "-c lzma",    "-c zstd",
                                            "-B",          "-t -w 16 -l 16", "-t -w 32 -l 48 -c zip",
                                            "-r 5 -c lzw", "-B -c lzw -t -w 16 -l 16"};
        // Horizontal differencing works on whole samples of 8 bits or more, which leaves out the
        // bilevel page.
        if (b.bps >= 8) {
            options.push_back("-c lzw:2");  // horizontal predictor
        }
        // With a single sample there is nothing to separate into planes.
        if (b.spp > 1) {
            options.push_back("-p separate");
            options.push_back("-p separate -c lzw -t -w 16 -l 16");
        }
        // JPEG is lossy, which palette indices cannot bear: an index off by one is another colour.
        // Strips of 16 rows and tiles of 32 x 16 fit whole JPEG blocks even when chroma is halved
        // both ways.
        if (b.bps == 8 && b.photometric != PHOTOMETRIC_PALETTE && b.spp != 4) {
            options.push_back("-c jpeg -r 16");
            options.push_back("-c jpeg -t -w 32 -l 16");
        }
        // libtiff's WebP codec takes 8-bit pages of three or four samples only.
        if (b.bps == 8 && b.spp >= 3) {
            options.push_back("-c webp");
        }
        // The CCITT codecs are for one-bit pages. The lsb2msb options store the bits of each byte
        // in reverse, with and without such compression.
        if (b.bps == 1) {
            options.insert(options.end(), {"-c g3", "-c g3:2d", "-c g3:2d:fill", "-c g4", "-c g4 -f lsb2msb",
                                           "-c g3 -f lsb2msb", "-f lsb2msb"});
        }
        // Counting starts over for each base page; the base name in front keeps the files apart,
        // as in rgb-0.tif and gray-0.tif.
        int n = 0;
        for (const std::string& option : options) {
            const std::string out = dir.File(std::string(b.name) + "-" + std::to_string(n++) + ".tif");
            // An option tiffcp cannot carry out, for example a codec its libtiff was built
            // without, adds no file and does not fail the test.
            if (RunTool("tiffcp " + option + " '" + base + "' '" + out + "'")) {
                made.push_back(out);
            }
        }
    }
    // Several pages in one file.
    const std::string multi = dir.File("multi.tif");
    // tiffcp appends the pages of its inputs in order to the last file named, so pages of
    // different depth and photometric follow one another and each must be set up from its own
    // tags.
    if (RunTool("tiffcp -c lzw '" + dir.File("rgb.tif") + "' '" + dir.File("gray.tif") + "' '" + dir.File("palette.tif") +
            "' '" + dir.File("bilevel.tif") + "' '" + multi + "'")) {
        made.push_back(multi);
        // The page count is asked of a reader directly, apart from the pixel comparison below:
        // four inputs of one page each must give 4.
        CTiffStreamReader reader;
        ASSERT_EQ(reader.Initialize(tifftest::FileStream(multi), 3, 1), S_OK);
        UINT pages = 0;
        reader.GetPageCount(&pages);
        EXPECT_EQ(pages, 4u);
    }
    for (const std::string& path : made) {
        SCOPED_TRACE(path);
        // CheckPages returns how many pages it compared, so a file that yields no comparison at
        // all fails here too.
        EXPECT_GT(tifftest::CheckPages(path), 0u);
    }
}

// Depths no other writer here makes: 17- to 31-bit gray and RGB (27 and 29 to 31
// need more than a 32-bit accumulator) and 9- to 15-bit palettes, against their raw
// samples.
TEST(TiffGenerated, WideSamplesAndWidePalettes) {
    TempDir dir;
    struct Case {
        int bps;
        int spp;
        int photometric;
    };
    std::vector<Case> cases;
    // A sample needs its start bit within a byte plus its depth. Sample 5 at 27 bits starts at bit
    // 135, which is bit 7 of its byte, and so spans 7 + 27 = 34 bits. At 20 bits the start is bit
    // 0 or 4, so 24 bits are enough.
    for (int bps : {17, 20, 24, 27, 29, 30, 31}) {
        cases.push_back({bps, 1, PHOTOMETRIC_MINISBLACK});
        cases.push_back({bps, 3, PHOTOMETRIC_RGB});
    }
    // Adds the inverted gray scale at one of the depths that pass 32 bits.
    cases.push_back({27, 1, PHOTOMETRIC_MINISWHITE});
    for (int bps : {9, 12, 15}) {
        // WritePage builds the matching map, from 512 colours at 9 bits to 32768 at 15.
        cases.push_back({bps, 1, PHOTOMETRIC_PALETTE});
    }
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = dir.File("wide-" + std::to_string(n++) + ".tif");
        SCOPED_TRACE(std::to_string(c.bps) + " bits, " + std::to_string(c.spp) + " samples, photometric " +
                     std::to_string(c.photometric));
        // At 27 bits a gray row of 41 samples ends 5 bits short of a byte, so the reader must skip
        // to the next byte before each new row instead of reading on.
        WritePage(path, 41, 23, c.bps, c.spp, c.photometric);
        // Exactly one: the file has a single page and it has to be compared.
        EXPECT_EQ(tifftest::CheckPages(path), 1u);
    }
}

// Builds a list of option strings, puts each between a common command and an output path, and
// compares the files that ImageMagick could write.
TEST(TiffGenerated, ImageMagickPages) {
    TempDir dir;
    // The gradient is drawn by the command itself, so no input file is needed. 53 x 37 is odd both
    // ways: halved chroma blocks and packed low-depth rows end partway.
    const std::string convert = "convert-im6.q16 -size 53x37 gradient:'#1060f0'-'#f0a020' ";
    struct Case {
        const char* name;
        std::string options;
    };
    std::vector<Case> cases;
    // Gives 32 cases, gray and RGB at each depth from 1 to 16, so samples both within and across
    // byte boundaries are covered.
    for (int depth = 1; depth <= 16; ++depth) {
        cases.push_back({"gray", "-colorspace Gray -type Grayscale -depth " + std::to_string(depth)});
        cases.push_back({"rgb", "-type TrueColor -depth " + std::to_string(depth)});
    }
    // In the alpha cases i/w ramps from 0 in the first column to 52/53 in the last, and j/h does
    // the same down the rows. The pages thus hold transparent and partly covered pixels, which
    // tell associated from unassociated alpha.
    const std::vector<Case> more = {
        {"palette", "-colors 200 -type Palette"},
        {"palette16", "-colors 14 -type Palette -depth 4"},
        {"bilevel", "-monochrome"},
        {"miniswhite", "-colorspace Gray -type Grayscale -define tiff:photometric=min-is-white"},
        {"miniswhite1", "-monochrome -define tiff:photometric=min-is-white"},
        {"rgba", "-alpha set -channel A -fx 'i/w' +channel -define tiff:alpha=unassociated"},
        {"prgba", "-alpha set -channel A -fx 'j/h' +channel -define tiff:alpha=associated"},
        {"grayalpha", "-colorspace Gray -alpha set -channel A -fx 'i/w' +channel -type GrayscaleAlpha"},
        {"cmyk", "-colorspace CMYK"},
        {"cmyk16", "-colorspace CMYK -depth 16"},
        {"cmyka", "-colorspace CMYK -alpha set -channel A -fx 'i/w' +channel"},
        {"jpeg11", "-compress JPEG -sampling-factor 1x1"},
        {"jpeg21", "-compress JPEG -sampling-factor 2x1"},
        {"jpeg22", "-compress JPEG -sampling-factor 2x2"},
        {"jpeggray", "-colorspace Gray -type Grayscale -compress JPEG"},
        {"lzw", "-compress LZW -type TrueColor"},
        {"zip16", "-compress Zip -type TrueColor -depth 16"},
        {"planar", "-interlace Plane -type TrueColor"},
    };
    cases.insert(cases.end(), more.begin(), more.end());
    int n = 0;
    for (const Case& c : cases) {
        // The number is needed because the names gray and rgb occur sixteen times each.
        const std::string out = dir.File(std::string(c.name) + "-" + std::to_string(n++) + ".tif");
        SCOPED_TRACE(c.options);
        // A command that fails is passed over; only files that were made are judged.
        if (!RunTool(convert + c.options + " '" + out + "'")) {
            continue;
        }
        EXPECT_GT(tifftest::CheckPages(out), 0u);
    }
}

// Uncompressed YCbCr blocks of every subsampling libtiff accepts, odd sizes, in strips
// of whole block rows, one strip or tiles; with and without the tables; through every
// routine the page can take.
TEST(TiffGenerated, RawYCbCrPagesOfEverySubsampling) {
    TempDir dir;
    using R = YCbCrToRGBConverter::Routine;
    int n = 0;
    // The first pair is spelled out to give the list its type. Seven subsamplings in four layouts
    // make 28 files, each decoded five times.
    for (auto [h, v] : {std::pair{1, 1}, {2, 1}, {1, 2}, {2, 2}, {4, 1}, {4, 2}, {4, 4}}) {
        // Layout 0 is short strips, 1 a single strip, 2 tiles, and 3 a single strip with the
        // coefficient and reference tables.
        for (int layout = 0; layout < 4; ++layout) {
            const bool tiled = layout == 2;
            // libtiff skips 4 x 2 blocks, not 4 x 4 ones, at the end of each row of a
            // partial 4 x 4 tile: those tiles fill the page's width here.
            const UINT width = tiled && h == 4 && v == 4 ? 48 : 37;
            const UINT height = 29;
            const bool tables = layout == 3;
            // Strip heights are multiples of v so that no block is split between strips. For v = 4
            // strips of 12 rows leave 5 for the last, which ends inside a block row.
            const UINT rows = layout == 0 ? static_cast<UINT>(v) * 3 : height;
            const std::string path = dir.File("ycbcr-" + std::to_string(n++) + ".tif");
            tifftest::WriteFileBytes(path, tifftest::MakeTiff([&](TIFF* tif) {
                tifftest::SetStripPage(tif, width, height, 8, 3, PHOTOMETRIC_YCBCR, rows);
                TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, h, v);
                if (tables) {
                    float luma[3] = {0.2126f, 0.7152f, 0.0722f};
                    // Black and white pairs for Y, Cb and Cr: luma 16 stands for black and 235 for
                    // white, and chroma is centred on 128.
                    float reference[6] = {16, 235, 128, 240, 128, 240};
                    TIFFSetField(tif, TIFFTAG_YCBCRCOEFFICIENTS, luma);
                    TIFFSetField(tif, TIFFTAG_REFERENCEBLACKWHITE, reference);
                }
                if (tiled) {
                    // 16 is a multiple of each h and v in the list, so a tile holds whole blocks.
                    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
                    TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
                }
                // Asked only after the tags are set, since subsampling changes the size. A 2 x 2
                // strip of 6 rows at width 37 has 19 blocks across and 3 down, of 6 bytes each:
                // 342 bytes.
                const tmsize_t size = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
                const uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
                std::vector<BYTE> band(static_cast<size_t>(size));
                for (uint32_t s = 0; s < count; ++s) {
                    // Lumas and chroma of each block from the pattern.
                    const size_t block = static_cast<size_t>(h * v + 2);
                    for (size_t i = 0; i < band.size(); ++i) {
                        // k is the place within the block: h * v lumas, then Cb, then Cr. With 2 x
                        // 2 blocks, bytes 0 to 3 are luma, 4 is Cb and 5 is Cr.
                        const size_t k = i % block;
                        // The lumas of one block share a value, as the pattern follows the block
                        // number. The first 2 x 2 block of strip 0 is four bytes of 0, then 94 and
                        // 164.
                        band[i] = k < static_cast<size_t>(h * v) ? PatternAt(static_cast<UINT>(i / block), s, 0)
                                                                 : PatternAt(static_cast<UINT>(i / block), s, 1 + k);
                    }
                    if (tiled) {
                        TIFFWriteEncodedTile(tif, s, band.data(), size);
                    } else {
                        TIFFWriteEncodedStrip(tif, s, band.data(), size);
                    }
                }
            }));
            SCOPED_TRACE(std::to_string(h) + "x" + std::to_string(v) + " layout " + std::to_string(layout));
            // One reference serves the five decodes below, as the file does not change between
            // them.
            const tifftest::Reference ref = tifftest::Tiff2Rgba(path);
            ASSERT_TRUE(ref.ok);
            for (R routine : {R::None, R::FixedPoint, R::DoublePrecision, R::Ssse3, R::Avx2}) {
                // The hook is static and acts on converters set up afterwards, so it comes before
                // both the chain and the probe.
                YCbCrToRGBConverter::KvTestHook_ForceRoutine(routine);
                auto stream = tifftest::FileStream(path);
                tifftest::Opened o = tifftest::OpenChain(stream);
                ASSERT_EQ(o.hr, S_OK);
                tifftest::Decoded d = tifftest::Decode(stream);
                ASSERT_EQ(d.hr, S_OK);
                // Tolerance by the routine the page takes (a converter made on the same header
                // chooses as the chain's did): libtiff converts with its tables.
                tifftest::BandSource source;
                // The probe gets the header the chain's loader reports, so both decide from the
                // same subsampling, tables and layout.
                source.header = *o.reader->Loader()->GetHeader();
                YCbCrToRGBConverter probe;
                ASSERT_EQ(probe.Initialize(&source), S_OK);
                const R chosen = probe.ChosenRoutine();
                // Judged by the routine chosen, not the one asked for, because the two can differ:
                // Table is never forced here, yet a page may take it and must then match exactly.
                const int tolerance = chosen == R::Table ? 0 : chosen == R::FixedPoint ? 2 : 1;
                EXPECT_LE(tifftest::MaxDifference(tifftest::ToRGB8(d), ref.pages[0]), tolerance)
                    << "routine " << static_cast<int>(routine);
            }
            // Takes the forcing back, which would otherwise outlive this page and reach later
            // tests in the process.
            YCbCrToRGBConverter::KvTestHook_ForceRoutine(R::None);
        }
    }
}

// Each case pairs a function that writes a page with the code its decoding must return. The
// samples are mostly irrelevant zeros; the tags alone bring about the refusal.
TEST(TiffGenerated, LayoutsTheEngineRefuses) {
    struct Case {
        const char* what;
        std::function<void(TIFF*)> page;
        HRESULT hr;
    };
    auto strips = [](int bps, int spp, int photometric, int planar, std::function<void(TIFF*)> more = nullptr) {
        // Captures by copy, because the returned function runs later, inside MakeTiff, when the
        // arguments of `strips` are gone.
        return [=](TIFF* tif) {
            tifftest::SetStripPage(tif, 8, 8, bps, spp, photometric, 8, planar);
            // The additional tags go in before the strip size is asked and before data is written,
            // since both depend on the tags.
            if (more) {
                more(tif);
            }
            std::vector<BYTE> zero(static_cast<size_t>(TIFFStripSize(tif)), 0);
            // Separate planes have strips of their own: the planar gray and alpha page has two,
            // one for each sample.
            for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
                TIFFWriteEncodedStrip(tif, s, zero.data(), static_cast<tmsize_t>(zero.size()));
            }
        };
    };
    auto extra = [](uint16_t kind) {
        return [kind](TIFF* tif) {
            // TIFFSetField wants a pointer to a modifiable array, and the captured `kind` is const
            // inside the lambda.
            uint16_t e = kind;
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &e);
        };
    };
    auto map = [](int bps) {
        return [bps](TIFF* tif) {
            std::vector<uint16_t> m(size_t{1} << bps, 0x8000);
            TIFFSetField(tif, TIFFTAG_COLORMAP, m.data(), m.data(), m.data());
        };
    };
    const Case cases[] = {
        {"planar gray", strips(8, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_SEPARATE), E_INVALIDARG},
        {"planar gray and alpha",
         strips(8, 2, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_SEPARATE, extra(EXTRASAMPLE_UNASSALPHA)), E_INVALIDARG},
        {"inks other than CMYK",
         strips(8, 4, PHOTOMETRIC_SEPARATED, PLANARCONFIG_CONTIG,
                [](TIFF* tif) { TIFFSetField(tif, TIFFTAG_INKSET, INKSET_MULTIINK); }),
         E_INVALIDARG},
        {"tiled planar gray",
         [](TIFF* tif) {
             // Written by hand since `strips` writes strips only. The 16 x 16 page is a single
             // tile of 256 bytes.
             tifftest::SetStripPage(tif, 16, 16, 8, 1, PHOTOMETRIC_MINISBLACK, 16, PLANARCONFIG_SEPARATE);
             TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
             TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
             std::vector<BYTE> tile(256, 0);
             TIFFWriteEncodedTile(tif, 0, tile.data(), 256);
         },
         E_UNEXPECTED},
        {"RGB of five samples", strips(8, 5, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, [](TIFF* tif) {
             // RGB takes three of the five samples; the other two are declared as extras of
             // unspecified meaning.
             uint16_t e[2] = {0, 0};
             TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 2, e);
         }),
         E_UNEXPECTED},
        {"YCbCr of 16 bits", strips(16, 3, PHOTOMETRIC_YCBCR, PLANARCONFIG_CONTIG,
                                    [](TIFF* tif) { TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 1, 1); }),
         E_UNEXPECTED},
        {"3-bit palette", strips(3, 1, PHOTOMETRIC_PALETTE, PLANARCONFIG_CONTIG, map(3)), E_UNEXPECTED},
        {"signed samples", strips(16, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG,
                                  [](TIFF* tif) { TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_INT); }),
         WINCODEC_ERR_BADIMAGE},
        {"float samples", strips(32, 3, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG,
                                 [](TIFF* tif) { TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP); }),
         WINCODEC_ERR_BADIMAGE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tifftest::DecodeBytes(tifftest::MakeTiff(c.page)).hr, c.hr) << c.what;
        // The same page with the last argument switched: the code must not depend on it.
        EXPECT_EQ(tifftest::DecodeBytes(tifftest::MakeTiff(c.page), 0, true).hr, c.hr) << c.what;
    }
}

}  // namespace
