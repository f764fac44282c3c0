// Every page of the corpus's TIFF folders against tiff2rgba (or, where tiff2rgba
// refuses a layout, against a reference computed from the raw samples), and the
// pages that must be refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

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
    const std::map<std::string, std::vector<UINT>> leftOut = {{"text.tif", {0}}};
    size_t compared = 0;
    for (const std::string& path : CorpusTiffs()) {
        const std::string name = BaseName(path);
        SCOPED_TRACE(name);
        const auto known = refused.find(name);
        if (known != refused.end()) {
            auto stream = tifftest::FileStream(path);
            EXPECT_EQ(tifftest::Decode(stream, 0).hr, known->second);
            continue;
        }
        const auto skip = leftOut.find(name);
        compared += tifftest::CheckPages(path, skip != leftOut.end() ? skip->second : std::vector<UINT>{});
    }
    EXPECT_GT(compared, 90u);
}

}  // namespace
