#include <gtest/gtest.h>

#include <filesystem>

#include "tests/tiff/tiff_test_support.h"

namespace {

using tifftest::Decoded;

TEST(TiffCorpusExplore, AllPages) {
    KV_REQUIRE_CORPUS("libtiffpic");
    std::vector<std::string> files;
    for (const char* dir : {"libtiff-test/images", "libtiffpic", "libtiffpic/depth"}) {
        const std::string d = tifftest::CorpusDir() + "/" + dir;
        for (const auto& e : std::filesystem::directory_iterator(d)) {
            const std::string p = e.path().string();
            if (p.ends_with(".tif") || p.ends_with(".tiff")) {
                files.push_back(p);
            }
        }
    }
    std::sort(files.begin(), files.end());
    for (const std::string& path : files) {
        const tifftest::Reference ref = tifftest::Tiff2Rgba(path);
        auto stream = tifftest::FileStream(path);
        for (UINT page = 0; page < std::max<size_t>(1, ref.pages.size()); ++page) {
            Decoded d = tifftest::Decode(stream, page);
            if (FAILED(d.hr)) { d = tifftest::Decode(stream, page, false, 0); if (SUCCEEDED(d.hr)) printf("(no stop) "); }
            std::string verdict;
            if (FAILED(d.hr)) {
                char t[32];
                snprintf(t, sizeof t, "hr %08X", static_cast<unsigned>(d.hr));
                verdict = t;
            } else if (!ref.ok || page >= ref.pages.size()) {
                verdict = "no reference";
            } else {
                const auto rgb = tifftest::ToRGB8(d);
                if (rgb.empty()) {
                    verdict = "unknown format";
                } else if (rgb.size() != ref.pages[page].size()) {
                    verdict = "size differs";
                } else {
                    int maxDiff = 0;
                    size_t diffs = 0;
                    for (size_t i = 0; i < rgb.size(); ++i) {
                        const int diff = std::abs(int(rgb[i]) - int(ref.pages[page][i]));
                        maxDiff = std::max(maxDiff, diff);
                        diffs += diff != 0;
                    }
                    verdict = "maxdiff " + std::to_string(maxDiff) + " count " + std::to_string(diffs);
                }
            }
            printf("%-70s p%u %ux%u bpp %u: %s\n", path.c_str() + tifftest::CorpusDir().size() + 1, page, d.width,
                   d.height, d.bpp, verdict.c_str());
        }
    }
}

}  // namespace
