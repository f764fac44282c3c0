// RgbaLoader's SGILog pages: read as the codec's words and converted here, they must
// give every byte libtiff's RGBA interface gives (written pages of both LogLuv
// encodings and LogL, strips and tiles, extreme values, every LogL value and chroma
// bin; the corpus's SGILog files); a failed strip leaves the page to the RGBA
// interface, with its result and HRESULT; libtiff's state is left for it as found.
#include <gtest/gtest.h>

#include "tests/tiff/tiff_logluv_support.h"
#include "tests/tiff/tiff_test_support.h"
#include "tiff/Loader/LogLuvToRgba.h"
#include "tiff/Loader/TiffLoaders.h"

namespace {

using logluvtest::LogPage;

struct Loaded {
    HRESULT hr = E_FAIL;
    std::vector<BYTE> band;
    bool logWords = false;
};

// Page 0 through the reader's loader (which must be the RgbaLoader).
Loaded LoadBand(const std::vector<BYTE>& file, BYTE stopOnError = 1) {
    Loaded out;
    tifftest::MemoryFile memory(file);
    CTiffStreamReader reader;
    out.hr = reader.Initialize(memory.stream, 0, stopOnError);
    if (FAILED(out.hr)) {
        return out;
    }
    auto* loader = dynamic_cast<RgbaLoader*>(reader.Loader().get());
    if (loader == nullptr) {
        ADD_FAILURE() << "not the RgbaLoader";
        return out;
    }
    loader->Restart();
    out.band = tifftest::Pull(*loader, &out.hr);
    out.logWords = loader->ReadLogWords();
    return out;
}

void ExpectSameAsRgbaInterface(const std::vector<BYTE>& file, const std::string& what) {
    SCOPED_TRACE(what);
    const logluvtest::Rgba expected = logluvtest::LibtiffRgba(file);
    ASSERT_EQ(expected.ok, 1);
    const Loaded got = LoadBand(file);
    ASSERT_EQ(got.hr, S_OK);
    EXPECT_TRUE(got.logWords);
    const int64_t at = logluvtest::FirstDifference(got.band, expected.pixels);
    EXPECT_EQ(at, -1) << "pixel " << at / 4;
}

TEST(RgbaLoaderSgiLog, WrittenPagesMatchTheRgbaInterface) {
    struct Case {
        const char* name;
        LogPage page;
    };
    // 37 x 23 pixels in strips of 5 rows (the last of 3) or 16 x 16 tiles (partial at
    // the right and bottom); little- and big-endian files.
    const Case cases[] = {
        {"LogLuv32 strips", {PHOTOMETRIC_LOGLUV, COMPRESSION_SGILOG, 37, 23, 5}},
        {"LogLuv24 strips", {PHOTOMETRIC_LOGLUV, COMPRESSION_SGILOG24, 37, 23, 5}},
        {"LogL strips", {PHOTOMETRIC_LOGL, COMPRESSION_SGILOG, 37, 23, 5}},
        {"LogLuv32 one strip", {PHOTOMETRIC_LOGLUV, COMPRESSION_SGILOG, 37, 23, 23}},
        {"LogLuv32 tiles", {PHOTOMETRIC_LOGLUV, COMPRESSION_SGILOG, 37, 23, 16, 16}},
        {"LogLuv24 tiles", {PHOTOMETRIC_LOGLUV, COMPRESSION_SGILOG24, 37, 23, 16, 16}},
        {"LogL tiles", {PHOTOMETRIC_LOGL, COMPRESSION_SGILOG, 37, 23, 16, 16}},
        {"LogLuv32 big-endian", {PHOTOMETRIC_LOGLUV, COMPRESSION_SGILOG, 37, 23, 5, 0, SGILOGDATAFMT_FLOAT, true}},
        {"LogLuv24 big-endian", {PHOTOMETRIC_LOGLUV, COMPRESSION_SGILOG24, 37, 23, 5, 0, SGILOGDATAFMT_FLOAT, true}},
        {"LogL big-endian", {PHOTOMETRIC_LOGL, COMPRESSION_SGILOG, 37, 23, 5, 0, SGILOGDATAFMT_FLOAT, true}},
    };
    unsigned seed = 1;
    for (const Case& c : cases) {
        const bool gray = c.page.photometric == PHOTOMETRIC_LOGL;
        const std::vector<BYTE> file =
            logluvtest::WriteLogPage(c.page, logluvtest::VariedFloats(gray, size_t{37} * 23, seed++));
        ASSERT_FALSE(file.empty());
        ExpectSameAsRgbaInterface(file, c.name);
    }
}

// Every stored value through the tables: all 65536 LogL values; every chroma of both
// encodings (including the 24-bit indexes past the last bin) at luminances from the
// darkest to the brightest, sign set and clear; every luminance at many chromas.
TEST(RgbaLoaderSgiLog, EveryCodeMatchesTheRgbaInterface) {
    {
        std::vector<BYTE> values;
        for (uint32_t v = 0; v < 65536; ++v) {
            logluvtest::Append(values, static_cast<uint16_t>(v));
        }
        const LogPage page{PHOTOMETRIC_LOGL, COMPRESSION_SGILOG, 256, 256, 16, 0, SGILOGDATAFMT_16BIT};
        ExpectSameAsRgbaInterface(logluvtest::WriteLogPage(page, values), "LogL values");
    }
    {
        std::vector<BYTE> words;
        const uint32_t lums[] = {0x0000, 0x0001, 0x2000, 0x3d00, 0x3f00, 0x3fff, 0x4000, 0x4100,
                                 0x4400, 0x6000, 0x7ffe, 0x7fff, 0x8000, 0xbf00, 0xffff};
        for (uint32_t l : lums) {
            for (uint32_t uv = 0; uv < 65536; ++uv) {
                logluvtest::Append(words, l << 16 | uv);
            }
        }
        for (uint32_t l = 0; l < 65536; ++l) {
            for (uint32_t uv : {0x0000u, 0x3070u, 0x5a5au, 0x80c0u, 0xffffu}) {
                logluvtest::Append(words, l << 16 | uv);
            }
        }
        const uint32_t pixels = static_cast<uint32_t>(words.size() / 4);
        const LogPage page{PHOTOMETRIC_LOGLUV, COMPRESSION_SGILOG, 1024, pixels / 1024, 64, 0, SGILOGDATAFMT_RAW};
        words.resize(size_t{page.width} * page.height * 4);
        ExpectSameAsRgbaInterface(logluvtest::WriteLogPage(page, words), "LogLuv32 words");
    }
    {
        // The 24-bit chroma bins read back from libtiff: the raw path is the one tested.
        EXPECT_TRUE(LogLuvToRgba::Luv24Usable());
        std::vector<BYTE> words;
        for (uint32_t l = 0; l < 1024; l += 33) {
            for (uint32_t c = 0; c < 16384; ++c) {
                logluvtest::Append(words, l << 14 | c);
            }
        }
        for (uint32_t l : {1u, 2u, 511u, 1022u, 1023u}) {
            for (uint32_t c = 0; c < 16384; ++c) {
                logluvtest::Append(words, l << 14 | c);
            }
        }
        for (uint32_t l = 0; l < 1024; ++l) {
            for (uint32_t c = 0; c < 16384; c += 61) {
                logluvtest::Append(words, l << 14 | c);
            }
        }
        const uint32_t pixels = static_cast<uint32_t>(words.size() / 4);
        const LogPage page{PHOTOMETRIC_LOGLUV, COMPRESSION_SGILOG24, 1024, pixels / 1024, 64, 0, SGILOGDATAFMT_RAW};
        words.resize(size_t{page.width} * page.height * 4);
        ExpectSameAsRgbaInterface(logluvtest::WriteLogPage(page, words), "LogLuv24 words");
    }
}

TEST(RgbaLoaderSgiLog, CorpusFilesMatchTheRgbaInterface) {
    KV_REQUIRE_CORPUS("libtiffpic");
    for (const char* name : {"libtiffpic/off_luv24.tif", "libtiffpic/off_luv32.tif", "libtiffpic/off_l16.tif",
                             "libtiff-test/images/logluv-3c-16b.tiff"}) {
        const std::string path = tifftest::CorpusDir() + "/" + name;
        if (!std::filesystem::exists(path)) {
            ADD_FAILURE() << path << " is missing";
            continue;
        }
        ExpectSameAsRgbaInterface(tifftest::ReadFileBytes(path), name);
    }
}

// Strip 2 of a LogLuv32 page cut to 3 bytes: the codec runs out of data. The page
// then comes through the RGBA interface: with stop-on-error its failure, without it
// the rows it makes of what it has.
TEST(RgbaLoaderSgiLog, AFailedStripLeavesThePageToTheRgbaInterface) {
    for (uint16_t compression : {COMPRESSION_SGILOG, COMPRESSION_SGILOG24}) {
        const LogPage page{PHOTOMETRIC_LOGLUV, compression, 20, 12, 3};
        std::vector<BYTE> file = logluvtest::WriteLogPage(page, logluvtest::VariedFloats(false, 20 * 12, 7));
        ASSERT_FALSE(file.empty());
        const size_t entry = tifftest::FindEntry(file, tifftest::FirstIfd(file), TIFFTAG_STRIPBYTECOUNTS);
        ASSERT_NE(entry, 0u);
        ASSERT_EQ(tifftest::Le16(file, entry + 2), TIFF_LONG);
        ASSERT_EQ(tifftest::Le32(file, entry + 4), 4u);
        tifftest::Put32(file, tifftest::Le32(file, entry + 8) + 2 * 4, 3);

        EXPECT_EQ(logluvtest::LibtiffRgba(file, 1).ok, 0);
        const Loaded stopped = LoadBand(file, 1);
        EXPECT_EQ(stopped.hr, WINCODEC_ERR_INTERNALERROR);
        EXPECT_FALSE(stopped.logWords);

        const logluvtest::Rgba expected = logluvtest::LibtiffRgba(file, 0);
        ASSERT_EQ(expected.ok, 1);
        const Loaded goneOn = LoadBand(file, 0);
        ASSERT_EQ(goneOn.hr, S_OK);
        EXPECT_FALSE(goneOn.logWords);
        EXPECT_EQ(logluvtest::FirstDifference(goneOn.band, expected.pixels), -1);
    }
}

// After the loader's page (and again after a restart) the handle reads through the
// RGBA interface as before: the codec's data format and sample count are restored.
TEST(RgbaLoaderSgiLog, LeavesLibtiffReadyForTheRgbaInterface) {
    for (uint16_t photometric : {PHOTOMETRIC_LOGLUV, PHOTOMETRIC_LOGL}) {
        const bool gray = photometric == PHOTOMETRIC_LOGL;
        const LogPage page{photometric, COMPRESSION_SGILOG, 9, 7, 2};
        const std::vector<BYTE> file = logluvtest::WriteLogPage(page, logluvtest::VariedFloats(gray, 9 * 7, 3));
        const logluvtest::Rgba expected = logluvtest::LibtiffRgba(file);
        tifftest::MemoryFile memory(file);
        CTiffStreamReader reader;
        ASSERT_EQ(reader.Initialize(memory.stream, 0, 1), S_OK);
        auto* loader = dynamic_cast<RgbaLoader*>(reader.Loader().get());
        ASSERT_NE(loader, nullptr);
        for (int pass = 0; pass < 2; ++pass) {
            loader->Restart();
            HRESULT hr = E_FAIL;
            EXPECT_EQ(tifftest::Pull(*loader, &hr), expected.pixels);
            EXPECT_EQ(hr, S_OK);
            EXPECT_TRUE(loader->ReadLogWords());
        }
        uint16_t samples = 0;
        TIFFGetField(reader.Handle(), TIFFTAG_SAMPLESPERPIXEL, &samples);
        EXPECT_EQ(samples, gray ? 1 : 3);
        std::vector<uint32_t> raster(9 * 7);
        ASSERT_EQ(TIFFReadRGBAImageOriented(reader.Handle(), 9, 7, raster.data(), ORIENTATION_TOPLEFT, 1), 1);
        EXPECT_EQ(std::memcmp(raster.data(), expected.pixels.data(), expected.pixels.size()), 0);
    }
}

// Pages the words path leaves alone: another orientation, and a LogLuv page with a
// per-sample tag that the raw format's sample count would drop.
TEST(RgbaLoaderSgiLog, OtherPagesKeepTheRgbaInterface) {
    const LogPage page{PHOTOMETRIC_LOGLUV, COMPRESSION_SGILOG, 6, 5, 5};
    const std::vector<BYTE> samples = logluvtest::VariedFloats(false, 6 * 5, 5);
    const std::vector<BYTE> flipped = logluvtest::WriteLogPage(
        page, samples, [](TIFF* tif) { TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_BOTRIGHT); });
    const Loaded turned = LoadBand(flipped);
    EXPECT_EQ(turned.hr, S_OK);
    EXPECT_FALSE(turned.logWords);

    const std::vector<BYTE> limited = logluvtest::WriteLogPage(
        page, samples, [](TIFF* tif) { TIFFSetField(tif, TIFFTAG_SMINSAMPLEVALUE, 0.0); });
    const Loaded got = LoadBand(limited);
    ASSERT_EQ(got.hr, S_OK);
    EXPECT_FALSE(got.logWords);
    EXPECT_EQ(got.band, logluvtest::LibtiffRgba(limited).pixels);
}

}  // namespace
