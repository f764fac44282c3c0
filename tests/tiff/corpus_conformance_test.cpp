// Every page of the corpus's TIFF folders against tiff2rgba (or, where tiff2rgba
// refuses a layout, against a reference computed from the raw samples), and the
// pages that must be refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "tests/tiff/tiff_conformance_support.h"

namespace {

using tifftest::Decoded;

std::vector<std::string> CorpusTiffs() {
    std::vector<std::string> files;
    for (const char* dir : {"libtiff-test/images", "libtiffpic", "libtiffpic/depth"}) {
        const std::string d = tifftest::CorpusDir() + "/" + dir;
        if (!std::filesystem::is_directory(d)) {
            continue;
        }
        for (const auto& e : std::filesystem::directory_iterator(d)) {
            const std::string p = e.path().string();
            if (p.ends_with(".tif") || p.ends_with(".tiff")) {
                files.push_back(p);
            }
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string BaseName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

TEST(TiffCorpus, EveryPageMatchesItsReference) {
    KV_REQUIRE_CORPUS("libtiffpic");
    // Refused as the layouts they have deserve.
    const std::map<std::string, HRESULT> refused = {
        {"minisblack-2c-8b-alpha.tiff", E_INVALIDARG},  // planar gray and alpha
        {"caspian.tif", WINCODEC_ERR_BADIMAGE},         // float samples
        {"test_float64_predictor2_be_lzw.tif", WINCODEC_ERR_BADIMAGE},
        {"test_float64_predictor2_le_lzw.tif", WINCODEC_ERR_BADIMAGE},
    };
    // tiff2rgba reports an error on the page: it gives an image only without stop-on-error.
    const std::set<std::pair<std::string, UINT>> leftOut = {{"text.tif", 0}};
    size_t compared = 0;
    for (const std::string& path : CorpusTiffs()) {
        const std::string name = BaseName(path);
        SCOPED_TRACE(name);
        auto stream = tifftest::FileStream(path);
        CTiffStreamReader counter;
        UINT pages = 1;
        if (SUCCEEDED(counter.Initialize(stream, 0, 1))) {
            counter.GetPageCount(&pages);
        }
        const auto known = refused.find(name);
        if (known != refused.end()) {
            EXPECT_EQ(tifftest::Decode(stream, 0).hr, known->second);
            continue;
        }
        const tifftest::Reference ref = tifftest::Tiff2Rgba(path);
        for (UINT page = 0; page < pages; ++page) {
            SCOPED_TRACE(page);
            if (leftOut.count({name, page}) != 0 || tifftest::PageOrientation(path, page) != ORIENTATION_TOPLEFT) {
                continue;
            }
            Decoded ours = tifftest::Decode(stream, page);
            if (ours.hr == WINCODEC_ERR_INTERNALERROR) {
                // A read that libtiff fails: without stop-on-error the page is what libtiff gave.
                ours = tifftest::Decode(stream, page, false, 0);
            }
            ASSERT_EQ(ours.hr, S_OK);
            const std::vector<BYTE> rgb = tifftest::ToRGB8(ours);
            ASSERT_FALSE(rgb.empty());
            const tifftest::Expectation expected = tifftest::ExpectedPage(path, page, ref);
            ASSERT_FALSE(expected.rgb.empty()) << "no reference";
            EXPECT_LE(tifftest::MaxDifference(rgb, expected.rgb), expected.tolerance) << expected.source;
            ++compared;
            // The bitmap source gives the same pixels band by band.
            const Decoded banded = tifftest::Decode(stream, page, true, 0);
            ASSERT_EQ(banded.hr, S_OK);
            EXPECT_EQ(banded.pixels, ours.pixels);
        }
    }
    EXPECT_GT(compared, 90u);
}

}  // namespace
