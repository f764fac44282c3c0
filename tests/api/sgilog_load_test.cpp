// SGILog TIFF pages (LogLuv of both encodings, LogL, in strips and tiles) through
// Kvi_LoadImageMemory: 32bppPBGRA whose every byte is libtiff's RGBA reading of the
// file, blue and red swapped.
#include <gtest/gtest.h>

#include "api/kvi.h"
#include "platform/com/comptr.h"
#include "platform/wic/wicguids.h"
#include "tests/tiff/tiff_logluv_support.h"

namespace {

// Reads the same bytes twice, once with libtiff as the reference and once through the API, and
// compares the results. A failed ASSERT returns from this helper only, so the callers' loops go on
// to the next page.
void ExpectLoadedAsLibtiffReads(const std::vector<BYTE>& file, const std::string& what) {
    SCOPED_TRACE(what);
    const logluvtest::Rgba rgba = logluvtest::LibtiffRgba(file);
    ASSERT_EQ(rgba.ok, 1);
    std::vector<BYTE> expected = rgba.pixels;
    // Each pixel is four bytes: R, G, B, A at 0 to 3 becomes B, G, R, A by exchanging bytes 0 and
    // 2. Green and alpha stay in place.
    for (size_t i = 0; i < expected.size(); i += 4) {
        std::swap(expected[i], expected[i + 2]);
    }
    KvComPtr<IWICBitmap> bitmap;
    ASSERT_EQ(Kvi_LoadImageMemory(file.data(), static_cast<UINT>(file.size()), 0, bitmap.put()), S_OK);
    GUID format = GUID_NULL;
    UINT width = 0;
    UINT height = 0;
    ASSERT_EQ(bitmap->GetPixelFormat(&format), S_OK);
    ASSERT_EQ(bitmap->GetSize(&width, &height), S_OK);
    EXPECT_EQ(format, GUID_WICPixelFormat32bppPBGRA);
    std::vector<BYTE> pixels(static_cast<size_t>(width) * height * 4);
    ASSERT_EQ(bitmap->CopyPixels(nullptr, width * 4, static_cast<UINT>(pixels.size()), pixels.data()), S_OK);
    // The value is a byte offset, or -1 when nothing differs. Dividing by 4 names the pixel:
    // offset 10 lies in pixel 2.
    const int64_t at = logluvtest::FirstDifference(pixels, expected);
    EXPECT_EQ(at, -1) << "pixel " << at / 4;
}

TEST(SgiLogLoad, PagesLoadAsLibtiffReadsThem) {
    using logluvtest::LogPage;
    // Pages are 41 by 19, which the sample count below must match. Neither side is a multiple of
    // 16, so the tiled page has partly filled tiles at its right and bottom edges.
    const std::pair<const char*, LogPage> pages[] = {
        {"LogLuv32", {PHOTOMETRIC_LOGLUV, COMPRESSION_SGILOG, 41, 19, 4}},
        {"LogLuv24", {PHOTOMETRIC_LOGLUV, COMPRESSION_SGILOG24, 41, 19, 4}},
        {"LogL", {PHOTOMETRIC_LOGL, COMPRESSION_SGILOG, 41, 19, 4}},
        {"LogLuv24 tiles", {PHOTOMETRIC_LOGLUV, COMPRESSION_SGILOG24, 41, 19, 16, 16}},
    };
    // Each page gets its own seed, so the sample data differs between pages yet is the same on
    // every run.
    unsigned seed = 11;
    for (const auto& [name, page] : pages) {
        const std::vector<BYTE> samples =
            logluvtest::VariedFloats(page.photometric == PHOTOMETRIC_LOGL, size_t{41} * 19, seed++);
        ExpectLoadedAsLibtiffReads(logluvtest::WriteLogPage(page, samples), name);
    }
}

TEST(SgiLogLoad, CorpusFilesLoadAsLibtiffReadsThem) {
    const std::string dir = std::string(KV_CORPUS_DIR) + "/libtiffpic";
    // The corpus is optional: without the folder the test is skipped, not failed.
    if (!std::filesystem::is_directory(dir)) {
        GTEST_SKIP() << "corpus folder libtiffpic is absent";
    }
    for (const char* name : {"off_luv24.tif", "off_luv32.tif", "off_l16.tif"}) {
        ExpectLoadedAsLibtiffReads(kvtest::ReadFileBytes(dir + "/" + name), name);
    }
}

}  // namespace
