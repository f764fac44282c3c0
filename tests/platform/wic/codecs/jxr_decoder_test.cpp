// The JPEG XR decoder: the corpus's published digests and reference BMPs, the formats
// (own, fixed-point and half-float to float, unsupported), resolution, rectangles in
// any order, the decode cap, damaged files, whose child may die but never the caller,
// and files checked against jxrlib's own tools (JxrDecApp, JxrEncApp).
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

#include "platform/wic/WICImageLimits.h"
#include "tests/platform/wic/codecs/codec_test_util.h"
#include "tests/platform/wic/codecs/jxr_fixtures.h"
#include "tests/platform/wic/codecs/md5_test_util.h"

namespace {

using namespace codectest;

const char kJxrDir[] = "jpegxr-jxrlib-fixtures";

template <size_t N>
Bytes FixtureBytes(const uint8_t (&data)[N]) {
    return Bytes(data, data + N);
}

KvComPtr<IWICBitmapDecoder> Open(const Bytes& bytes, HRESULT expected = S_OK) {
    KvComPtr<IWICBitmapDecoder> dec;
    EXPECT_EQ(KvWicCreateDecoderFromStream(Stream(bytes), WICDecodeMetadataCacheOnDemand, dec.put()), expected);
    return dec;
}

std::vector<float> Floats(const Pixels& p) {
    std::vector<float> out(p.data.size() / 4);
    std::memcpy(out.data(), p.data.data(), out.size() * 4);
    return out;
}

struct Md5Case {
    std::string file;
    UINT width, height, bytesPerPixel;
    std::string md5;
};

// The tests of the suite's TestNG file: file name, size, bytes per pixel, digest.
std::vector<Md5Case> ReadMd5Cases(const std::string& path) {
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::regex test(R"re(<test name="[^"]*">([\s\S]*?)</test>)re");
    auto param = [](const std::string& body, const std::string& name) {
        std::smatch m;
        const std::regex re("<parameter name=\"" + name + "\" value=\"([^\"]*)\"");
        return std::regex_search(body, m, re) ? m[1].str() : std::string();
    };
    std::vector<Md5Case> cases;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), test); it != std::sregex_iterator(); ++it) {
        const std::string body = (*it)[1].str();
        cases.push_back({param(body, "filename"), UINT(std::stoul(param(body, "width"))),
                         UINT(std::stoul(param(body, "height"))), UINT(std::stoul(param(body, "bpp"))),
                         param(body, "md5")});
    }
    return cases;
}

TEST(WicJxrDecoder, FirstTilesMatchPublishedDigests) {
    KV_REQUIRE_CORPUS(std::string(kJxrDir) + "/expected-decode-md5.testng.xml");
    const auto cases = ReadMd5Cases(Corpus(std::string(kJxrDir) + "/expected-decode-md5.testng.xml"));
    ASSERT_EQ(cases.size(), 13u);
    for (const Md5Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto dec = Open(ReadFile(Corpus(std::string(kJxrDir) + "/first-tiles/" + c.file)));
        ASSERT_TRUE(dec);
        GUID container{};
        EXPECT_EQ(dec->GetContainerFormat(&container), S_OK);
        EXPECT_EQ(container, GUID_ContainerFormatWmp);
        UINT count = 0;
        EXPECT_EQ(dec->GetFrameCount(&count), S_OK);
        EXPECT_EQ(count, 1u);
        const Pixels p = DecodeFrame(dec, 0);
        ASSERT_EQ(p.hr, S_OK);
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.height, c.height);
        EXPECT_EQ(BitsOf(p.format), c.bytesPerPixel * 8);
        EXPECT_EQ(Md5Hex(p.data.data(), p.data.size()), c.md5);
        double dpiX = 0, dpiY = 0;
        EXPECT_EQ(Frame(dec, 0)->GetResolution(&dpiX, &dpiY), S_OK);
        EXPECT_EQ(dpiX, 96.0);
        EXPECT_EQ(dpiY, 96.0);
    }
}

TEST(WicJxrDecoder, SamplesMatchReferenceBmps) {
    KV_REQUIRE_CORPUS(kJxrDir);
    for (const char* name : {"sample", "sample-with-alpha", "red", "green", "blue"}) {
        SCOPED_TRACE(name);
        const Bytes bmp = ReadFile(Corpus(std::string(kJxrDir) + "/" + name + ".bmp"));
        ASSERT_GE(bmp.size(), 54u);
        auto le32 = [&](size_t o) { return int32_t(bmp[o] | bmp[o + 1] << 8 | bmp[o + 2] << 16 | bmp[o + 3] << 24); };
        const int32_t w = le32(18), h = le32(22), offBits = le32(10);
        ASSERT_EQ(bmp[28], 32);
        const UINT rows = UINT(std::abs(h));

        auto dec = Open(ReadFile(Corpus(std::string(kJxrDir) + "/" + name + ".jxr")));
        ASSERT_TRUE(dec);
        const Pixels p = DecodeFrame(dec, 0);
        ASSERT_EQ(p.hr, S_OK);
        EXPECT_EQ(p.format, GUID_WICPixelFormat32bppBGRA);
        ASSERT_EQ(p.width, UINT(w));
        ASSERT_EQ(p.height, rows);
        for (UINT y = 0; y < rows; ++y) {
            const UINT fileRow = h > 0 ? rows - 1 - y : y;
            ASSERT_GE(bmp.size(), size_t(offBits) + size_t(fileRow + 1) * w * 4);
            ASSERT_EQ(std::memcmp(p.Row(y), bmp.data() + offBits + size_t(fileRow) * w * 4, size_t(w) * 4), 0)
                << "row " << y;
        }
    }
}

TEST(WicJxrDecoder, FixedPointAndHalfFloatBecomeFloat) {
    {
        auto dec = Open(FixtureBytes(jxrfixture::kGrayFixed16));
        const Pixels p = DecodeFrame(dec, 0);
        ASSERT_EQ(p.hr, S_OK);
        EXPECT_EQ(p.format, GUID_WICPixelFormat32bppGrayFloat);
        const std::vector<float> v = Floats(p);
        ASSERT_EQ(v.size(), 32u);
        for (UINT y = 0; y < 4; ++y) {
            for (UINT x = 0; x < 8; ++x) {
                EXPECT_EQ(v[y * 8 + x], (1500.0f * x - 6000.0f + 700.0f * y) / 8192.0f) << x << "," << y;
            }
        }
    }
    {
        auto dec = Open(FixtureBytes(jxrfixture::kGrayHalf16));
        const Pixels p = DecodeFrame(dec, 0);
        ASSERT_EQ(p.hr, S_OK);
        EXPECT_EQ(p.format, GUID_WICPixelFormat32bppGrayFloat);
        const std::vector<float> v = Floats(p);
        ASSERT_EQ(v.size(), 32u);
        for (UINT y = 0; y < 4; ++y) {
            for (UINT x = 0; x < 8; ++x) {
                EXPECT_EQ(v[y * 8 + x], (x - 3.5f) * 0.75f + 0.125f * y) << x << "," << y;
            }
        }
    }
    {
        auto dec = Open(FixtureBytes(jxrfixture::kRgbFixed48));
        const Pixels p = DecodeFrame(dec, 0);
        ASSERT_EQ(p.hr, S_OK);
        EXPECT_EQ(p.format, GUID_WICPixelFormat96bppRGBFloat);
        const std::vector<float> v = Floats(p);
        ASSERT_EQ(v.size(), 36u);
        for (UINT i = 0; i < 36; ++i) {
            const UINT c = i % 3, x = (i / 3) % 4, y = i / 12;
            EXPECT_EQ(v[i], (2000.0f * x - 3000.0f + 900.0f * y + 1111.0f * c) / 8192.0f) << i;
        }
    }
    {
        auto dec = Open(FixtureBytes(jxrfixture::kRgbHalf48));
        const Pixels p = DecodeFrame(dec, 0);
        ASSERT_EQ(p.hr, S_OK);
        EXPECT_EQ(p.format, GUID_WICPixelFormat96bppRGBFloat);
        const std::vector<float> v = Floats(p);
        ASSERT_EQ(v.size(), 36u);
        for (UINT i = 0; i < 36; ++i) {
            const UINT c = i % 3, x = (i / 3) % 4, y = i / 12;
            EXPECT_EQ(v[i], (x + 1) * 0.5f - 0.25f * y + 0.125f * c) << i;
        }
    }
}

TEST(WicJxrDecoder, BlackWhiteGivesZeroForBlack) {
    // The file says 0 is white: BlackWhite's 0 is black, so every bit is inverted.
    auto dec = Open(FixtureBytes(jxrfixture::kBlackWhiteZeroIsWhite));
    const Pixels p = DecodeFrame(dec, 0);
    ASSERT_EQ(p.hr, S_OK);
    EXPECT_EQ(p.format, GUID_WICPixelFormatBlackWhite);
    ASSERT_EQ(p.data.size(), 16u);
    for (size_t i = 0; i < 16; i += 4) {
        EXPECT_EQ(p.data[i], 0xF0);
        EXPECT_EQ(p.data[i + 1], 0x55);
        EXPECT_EQ(p.data[i + 2], 0xFF);
        EXPECT_EQ(p.data[i + 3], 0x00);
    }
    // A rectangle that starts inside a byte lands at bit 0 and keeps the bits after it.
    BYTE row[2] = {0x03, 0x0F};
    const WICRect r{4, 0, 6, 1};
    ASSERT_EQ(Frame(dec, 0)->CopyPixels(&r, 2, 2, row), S_OK);
    EXPECT_EQ(row[0], 0x07);  // bits 4..9 of F0 55 (0000 01), then the old byte's last two
    EXPECT_EQ(row[1], 0x0F);
}

TEST(WicJxrDecoder, UnsupportedFormatIsRefusedAtCreation) {
    Open(FixtureBytes(jxrfixture::kRgbe32), WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
    // The container's pixel format changed (its GUID's last byte, at offset 23): one
    // the platform knows but jxrlib does not read, and an n-channel one neither knows.
    for (BYTE last : {BYTE(0x06) /* 2bppGray */, BYTE(0x20) /* 24bpp3Channels */}) {
        Bytes b = FixtureBytes(jxrfixture::kGrayFixed16);
        b[23] = last;
        Open(b, WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
    }
}

TEST(WicJxrDecoder, ResolutionIsStatedOrZero) {
    double x = -1, y = -1;
    auto stated = Open(FixtureBytes(jxrfixture::kGrayFixed16));
    ASSERT_EQ(Frame(stated, 0)->GetResolution(&x, &y), S_OK);
    EXPECT_EQ(x, 150.0);
    EXPECT_EQ(y, 75.0);
    // The same file with its two resolution tags (0xBC82, 0xBC83) renamed to unknown ones.
    Bytes unstated = FixtureBytes(jxrfixture::kGrayFixed16);
    unstated[82] = 0x8E;
    unstated[94] = 0x8F;
    auto none = Open(unstated);
    ASSERT_EQ(Frame(none, 0)->GetResolution(&x, &y), S_OK);
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(y, 0.0);
    EXPECT_EQ(DecodeFrame(none, 0).hr, S_OK);
}

TEST(WicJxrDecoder, AnyRectangleOrderAndStride) {
    KV_REQUIRE_CORPUS(std::string(kJxrDir) + "/sample.jxr");
    const Bytes file = ReadFile(Corpus(std::string(kJxrDir) + "/sample.jxr"));
    const Pixels whole = DecodeFrame(Open(file), 0);
    ASSERT_EQ(whole.hr, S_OK);

    // A fresh decoder asked from the bottom up, with padded strides, on frames made
    // one after the other: each gives the same pixels as the whole-frame copy.
    auto dec = Open(file);
    const WICRect rects[] = {{10, 90, 37, 10}, {0, 50, 100, 3}, {99, 0, 1, 100}, {3, 7, 5, 1}};
    for (const WICRect& r : rects) {
        const UINT stride = UINT(r.Width) * 4 + 12;
        Bytes buf(size_t(stride) * r.Height, 0xCD);
        ASSERT_EQ(Frame(dec, 0)->CopyPixels(&r, stride, UINT(buf.size()), buf.data()), S_OK);
        for (INT y = 0; y < r.Height; ++y) {
            EXPECT_EQ(std::memcmp(buf.data() + size_t(y) * stride, whole.Row(UINT(r.Y + y)) + r.X * 4, r.Width * 4), 0);
            EXPECT_EQ(buf[size_t(y) * stride + r.Width * 4], 0xCD);  // the padding is left alone
        }
    }
}

TEST(WicJxrDecoder, FramesAreSafeFromSeveralThreads) {
    KV_REQUIRE_CORPUS(std::string(kJxrDir) + "/sample-with-alpha.jxr");
    const Bytes file = ReadFile(Corpus(std::string(kJxrDir) + "/sample-with-alpha.jxr"));
    const Pixels whole = DecodeFrame(Open(file), 0);
    ASSERT_EQ(whole.hr, S_OK);
    auto dec = Open(file);
    std::vector<Pixels> results(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&, i] { results[i] = DecodeFrame(dec, 0); });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (const Pixels& p : results) {
        EXPECT_EQ(p.hr, S_OK);
        EXPECT_TRUE(p.data == whole.data);
    }
}

TEST(WicJxrDecoder, DecodesWhenTheHostReapsChildren) {
    // No exit status reaches the decoder; the child's own report still does.
    struct sigaction ignore {}, old{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(sigaction(SIGCHLD, &ignore, &old), 0);
    auto dec = Open(FixtureBytes(jxrfixture::kGrayFixed16));
    const Pixels p = dec ? DecodeFrame(dec, 0) : Pixels{};
    sigaction(SIGCHLD, &old, nullptr);
    EXPECT_EQ(p.hr, S_OK);
    EXPECT_EQ(p.format, GUID_WICPixelFormat32bppGrayFloat);
}

TEST(WicJxrDecoder, DecodeCapRefusesBeforeDecoding) {
    KV_REQUIRE_CORPUS(std::string(kJxrDir) + "/sample.jxr");
    KvSetMaxImagePixels(100 * 100 - 1);
    Open(ReadFile(Corpus(std::string(kJxrDir) + "/sample.jxr")), WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
    KvSetMaxImagePixels(100 * 100);
    EXPECT_TRUE(Open(ReadFile(Corpus(std::string(kJxrDir) + "/sample.jxr"))));
    KvSetMaxImagePixels(0);
}

// The fixture with one directory entry of the container set to a LONG value.
Bytes WithTag(Bytes b, uint16_t tag, uint32_t value) {
    const uint32_t ifd = b[4] | b[5] << 8 | b[6] << 16 | uint32_t(b[7]) << 24;
    const unsigned count = b[ifd] | b[ifd + 1] << 8;
    for (unsigned i = 0; i < count; ++i) {
        BYTE* e = b.data() + ifd + 2 + 12 * i;
        if ((e[0] | e[1] << 8) == tag) {
            e[2] = 4;  // LONG
            e[3] = 0;
            for (int k = 0; k < 4; ++k) {
                e[8 + k] = BYTE(value >> (8 * k));
            }
        }
    }
    return b;
}

TEST(WicJxrDecoder, ContainerSizeIsCheckedBeforeAndAgainstTheCodestream) {
    const Bytes file = FixtureBytes(jxrfixture::kGrayFixed16);  // 8 x 4
    // A directory claiming 65535 x 65535 is refused before anything is allocated.
    Open(WithTag(WithTag(file, 0xBC80, 65535), 0xBC81, 65535), WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
    // One claiming 9 x 4 opens, but its codestream is 8 x 4: the decode refuses it.
    auto dec = Open(WithTag(file, 0xBC80, 9));
    ASSERT_TRUE(dec);
    UINT w = 0, h = 0;
    EXPECT_EQ(Frame(dec, 0)->GetSize(&w, &h), S_OK);
    EXPECT_EQ(w, 9u);
    EXPECT_EQ(DecodeFrame(dec, 0).hr, WINCODEC_ERR_BADIMAGE);
    EXPECT_EQ(DecodeFrame(dec, 0).hr, WINCODEC_ERR_BADIMAGE);
    // No width at all is a bad header.
    Open(WithTag(file, 0xBC80, 0), WINCODEC_ERR_BADHEADER);
}

TEST(WicJxrDecoder, NotJxrDataIsBadHeader) {
    // The signature, then garbage: no directory with a pixel format and a size.
    Bytes b(200, 0x5A);
    const BYTE head[] = {0x49, 0x49, 0xBC, 0x01, 0x08, 0, 0, 0};
    std::copy(std::begin(head), std::end(head), b.begin());
    Open(b, WINCODEC_ERR_BADHEADER);
    Open(Bytes{0x49, 0x49, 0xBC, 0x01}, WINCODEC_ERR_BADHEADER);
}

// Truncations and byte flips: jxrlib may crash in its child, which gives an error;
// the caller always survives, and a frame either decodes or fails cleanly.
TEST(WicJxrDecoder, DamagedFilesNeverCrashTheCaller) {
    KV_REQUIRE_CORPUS(kJxrDir);
    struct Source {
        const char* path;
        int copies;
    };
    const Source kSources[] = {
        {"sample.jxr", 80},
        {"sample-with-alpha.jxr", 20},
        {"first-tiles/BF-1scene-nozstack-compression50pct.jxr", 20},
    };
    int failures = 0, total = 0;
    for (const Source& s : kSources) {
        const Bytes original = ReadFile(Corpus(std::string(kJxrDir) + "/" + s.path));
        ASSERT_FALSE(original.empty()) << s.path;
        for (const Bytes& bytes : Damaged(original, s.copies, 20260101, 4)) {
            ++total;
            KvComPtr<IWICBitmapDecoder> dec;
            HRESULT hr = KvWicCreateDecoderFromStream(Stream(bytes), WICDecodeMetadataCacheOnDemand, dec.put());
            if (SUCCEEDED(hr)) {
                const Pixels p = DecodeFrame(dec, 0);
                hr = p.hr;
                if (SUCCEEDED(hr)) {
                    // Decoded once: later rectangles come from the same pixels.
                    EXPECT_EQ(CopyAll(Frame(dec, 0)).data, p.data);
                } else {
                    // A failure is the file's, and stays the same.
                    EXPECT_EQ(CopyAll(Frame(dec, 0)).hr, hr);
                }
            }
            if (FAILED(hr)) {
                ++failures;
                EXPECT_TRUE(hr == WINCODEC_ERR_BADIMAGE || hr == WINCODEC_ERR_BADHEADER ||
                            hr == WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT || hr == WINCODEC_ERR_IMAGESIZEOUTOFRANGE ||
                            hr == E_OUTOFMEMORY)
                    << std::hex << hr;
            }
        }
    }
    EXPECT_GT(failures, 0);
    EXPECT_LT(failures, total);
}


// ---- against jxrlib's own tools ----------------------------------------------------

bool Shell(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1 </dev/null").c_str()) == 0; }

std::string TempBase(const std::string& tag) {
    return testing::TempDir() + "kv_jxr_" + std::to_string(getpid()) + "_" + tag;
}

// The pixels of a BMP that JxrDecApp wrote (24 or 32 bits, bottom-up), rows top first.
Bytes BmpRowsTopFirst(const Bytes& bmp, UINT* width, UINT* height, UINT* bytesPerPixel) {
    if (bmp.size() < 54) {
        return {};
    }
    auto le32 = [&](size_t o) { return int32_t(bmp[o] | bmp[o + 1] << 8 | bmp[o + 2] << 16 | bmp[o + 3] << 24); };
    const int32_t w = le32(18), h = le32(22), offBits = le32(10);
    const UINT bpp = bmp[28] / 8;
    const size_t stride = (size_t(w) * bpp + 3) & ~size_t(3);
    const UINT rows = UINT(std::abs(h));
    if (bmp.size() < size_t(offBits) + stride * rows) {
        return {};
    }
    Bytes out;
    for (UINT y = 0; y < rows; ++y) {
        const BYTE* row = bmp.data() + offBits + stride * (h > 0 ? rows - 1 - y : y);
        out.insert(out.end(), row, row + size_t(w) * bpp);
    }
    *width = UINT(w);
    *height = rows;
    *bytesPerPixel = bpp;
    return out;
}

TEST(WicJxrDecoder, CorpusFileWithoutPublishedPixelsMatchesJxrDecApp) {
    const std::string file = std::string(kJxrDir) + "/first-tiles/BF-2scenes-zstack-compression85pct.jxr";
    KV_REQUIRE_CORPUS(file);
    if (!Shell("command -v JxrDecApp")) {
        GTEST_SKIP() << "JxrDecApp (libjxr-tools) not installed";
    }
    const std::string bmpPath = TempBase("ref") + ".bmp";
    ASSERT_TRUE(Shell("JxrDecApp -i " + Corpus(file) + " -o " + bmpPath));
    UINT w = 0, h = 0, bpp = 0;
    const Bytes expected = BmpRowsTopFirst(ReadFile(bmpPath), &w, &h, &bpp);
    std::remove(bmpPath.c_str());
    ASSERT_EQ(bpp, 3u);
    const Pixels p = DecodeFrame(Open(ReadFile(Corpus(file))), 0);
    ASSERT_EQ(p.hr, S_OK);
    EXPECT_EQ(p.format, GUID_WICPixelFormat24bppBGR);
    ASSERT_EQ(p.width, w);
    ASSERT_EQ(p.height, h);
    EXPECT_TRUE(p.data == expected);
}

// Lossless files that JxrEncApp makes from known PNM pixels come back as they went in,
// each in its own format: RGB and gray at 8 and 16 bits, and BGR.
TEST(WicJxrDecoder, OwnFormatsComeBackExactly) {
    if (!Shell("command -v JxrEncApp")) {
        GTEST_SKIP() << "JxrEncApp (libjxr-tools) not installed";
    }
    constexpr UINT kW = 7, kH = 5;
    struct Case {
        int code;  // JxrEncApp -c
        UINT channels, bytesPerSample;
        GUID format;
        bool bgr;
    };
    const Case kCases[] = {
        {9, 3, 1, GUID_WICPixelFormat24bppRGB, false}, {0, 3, 1, GUID_WICPixelFormat24bppBGR, true},
        {10, 3, 2, GUID_WICPixelFormat48bppRGB, false}, {2, 1, 1, GUID_WICPixelFormat8bppGray, false},
        {3, 1, 2, GUID_WICPixelFormat16bppGray, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.code);
        // Sample s of pixel (x, y): distinct values over the whole range.
        auto sample = [&](UINT x, UINT y, UINT s) -> UINT {
            return c.bytesPerSample == 1 ? (x * 30 + y * 7 + s * 50) & 0xFF : (x * 9000 + y * 700 + s * 11111) & 0xFFFF;
        };
        const std::string base = TempBase(std::to_string(c.code));
        const std::string pnm = base + (c.channels == 1 ? ".pgm" : ".ppm"), jxr = base + ".jxr";
        FILE* f = fopen(pnm.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fprintf(f, "P%d\n%u %u\n%u\n", c.channels == 1 ? 5 : 6, kW, kH, c.bytesPerSample == 1 ? 255u : 65535u);
        Bytes expected;
        for (UINT y = 0; y < kH; ++y) {
            for (UINT x = 0; x < kW; ++x) {
                for (UINT s = 0; s < c.channels; ++s) {
                    const UINT v = sample(x, y, s);
                    // JxrEncApp takes 16-bit PNM samples in the machine's order, not
                    // PNM's big-endian one (JxrDecApp writes them back the same way).
                    fputc(int(v & 0xFF), f);
                    if (c.bytesPerSample == 2) {
                        fputc(int(v >> 8), f);
                    }
                    const UINT inFrame = c.bgr ? sample(x, y, c.channels - 1 - s) : v;
                    expected.push_back(BYTE(inFrame & 0xFF));
                    if (c.bytesPerSample == 2) {
                        expected.push_back(BYTE(inFrame >> 8));
                    }
                }
            }
        }
        fclose(f);
        const bool made = Shell("JxrEncApp -i " + pnm + " -o " + jxr + " -c " + std::to_string(c.code));
        const Bytes file = ReadFile(jxr);
        std::remove(pnm.c_str());
        std::remove(jxr.c_str());
        ASSERT_TRUE(made);
        const Pixels p = DecodeFrame(Open(file), 0);
        ASSERT_EQ(p.hr, S_OK);
        EXPECT_EQ(p.format, c.format);
        EXPECT_EQ(p.width, kW);
        EXPECT_EQ(p.height, kH);
        EXPECT_TRUE(p.data == expected);
    }
}

}  // namespace
