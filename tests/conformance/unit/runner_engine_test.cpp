// One run of the conformance runner through the engine on files made here, one per
// outcome: a PNG decoded exactly, the same with one pixel changed (reported at its
// coordinates), a broken file refused as expected, and the failures when the
// expectation says otherwise.
#if defined(KV_CONFORMANCE_ENGINE)

#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>

#include "tests/conformance/Conformance.h"
#include "tests/conformance/EngineLoad.h"
#include "tests/conformance/Expectations.h"
#include "tests/conformance/References.h"

using namespace kvconformance;

namespace {

constexpr UINT kWidth = 5, kHeight = 4;

// 8-bit RGB, pixel (x, y) = (40x, 60y, 200).
void WritePng(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (UINT y = 0; y < kHeight; ++y) {
        png_byte row[kWidth * 3];
        for (UINT x = 0; x < kWidth; ++x) {
            row[x * 3] = static_cast<png_byte>(40 * x);
            row[x * 3 + 1] = static_cast<png_byte>(60 * y);
            row[x * 3 + 2] = 200;
        }
        png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

class ConformanceEngineRun : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kv_conformance_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        std::filesystem::create_directories(m_root + "/libpng-contrib/made");
        WritePng(m_root + "/libpng-contrib/made/rgb.png");
        // The signature, then an IHDR whose length runs past the end of the file.
        WriteBytes(m_root + "/libpng-contrib/made/truncated.png",
                   {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x10, 0x00, 'I', 'H', 'D', 'R', 0x00});
        m_options.corpus = m_root;
        m_options.folder = "libpng-contrib";
        m_options.cacheDir = m_root + "/cache";
    }
    void TearDown() override { std::filesystem::remove_all(m_root); }

    RunResult Run(const std::string& expected, const Engine& engine) {
        Expectations e;
        std::string error;
        EXPECT_TRUE(e.Parse(expected, "expected.txt", &error)) << error;
        return RunFolder(m_options, e, engine);
    }

    std::string m_root;
    RunOptions m_options;
};

}  // namespace

TEST_F(ConformanceEngineRun, ExactRefusedAndEachFailure) {
    const std::string refuseBroken = "libpng-contrib/made/truncated.png refuse # broken on purpose\n";
    RunResult r = Run(refuseBroken, KviEngine());
    EXPECT_TRUE(r.failures.empty()) << FormatTable(r);
    EXPECT_EQ(r.rows["PNG"].files, 2u);
    EXPECT_EQ(r.rows["PNG"].counts[static_cast<int>(Outcome::Exact)], 1u);
    EXPECT_EQ(r.rows["PNG"].counts[static_cast<int>(Outcome::Refused)], 1u);

    // One channel of one pixel a step off: a failure at its coordinates.
    Engine changed = KviEngine();
    changed.loadPage = [](const std::string& path, UINT page) {
        PageLoad load = EngineLoadPage(path, page);
        if (path.ends_with("rgb.png") && load.hr >= 0 && load.image.width == kWidth) {
            load.image.rgba[(size_t{1} * kWidth + 3) * 4] += 257;
        }
        return load;
    };
    r = Run(refuseBroken, changed);
    ASSERT_EQ(r.failures.size(), 1u) << FormatTable(r);
    EXPECT_EQ(r.failures[0].file, "libpng-contrib/made/rgb.png");
    EXPECT_EQ(r.failures[0].page, 0);
    EXPECT_NE(r.failures[0].message.find("pixel (3,1)"), std::string::npos) << r.failures[0].message;
    EXPECT_EQ(r.rows["PNG"].counts[static_cast<int>(Outcome::Failed)], 1u);

    // Without the expectation the refusal fails; a decoded file expected refused fails too.
    r = Run("libpng-contrib/made/rgb.png refuse # to see it fail\n", KviEngine());
    ASSERT_EQ(r.failures.size(), 2u) << FormatTable(r);
    EXPECT_EQ(r.failures[0].file, "libpng-contrib/made/rgb.png");
    EXPECT_EQ(r.failures[0].message, "decoded, refusal expected");
    EXPECT_EQ(r.failures[1].file, "libpng-contrib/made/truncated.png");
    EXPECT_NE(r.failures[1].message.find("unexpected HRESULT"), std::string::npos) << r.failures[1].message;
    EXPECT_EQ(r.rows["PNG"].counts[static_cast<int>(Outcome::Failed)], 2u);
}

#endif  // KV_CONFORMANCE_ENGINE
