// The ICO decoder: hand-built icons for the mask, alpha and fault rules, and icons
// written by ImageMagick checked against ImageMagick's own reading of them.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/wic/WICImageLimits.h"
#include "tests/platform/wic/codecs/codec_test_util.h"

namespace {

using codectest::Bytes;

void Put16(Bytes& b, size_t at, UINT v) {
    b[at] = BYTE(v);
    b[at + 1] = BYTE(v >> 8);
}
void Put32(Bytes& b, size_t at, UINT v) {
    for (int i = 0; i < 4; ++i) {
        b[at + i] = BYTE(v >> (8 * i));
    }
}

// A DIB entry: 40-byte header with the doubled height, palette, colour rows, mask rows.
Bytes DibEntry(UINT w, UINT h, UINT bpp, const Bytes& palette, const Bytes& colour, const Bytes& mask) {
    Bytes b(40, 0);
    Put32(b, 0, 40);
    Put32(b, 4, w);
    Put32(b, 8, 2 * h);
    Put16(b, 12, 1);
    Put16(b, 14, bpp);
    Put32(b, 32, UINT(palette.size() / 4));
    codectest::Append(b, palette);
    codectest::Append(b, colour);
    codectest::Append(b, mask);
    return b;
}

Bytes Icon(const std::vector<Bytes>& entries) {
    Bytes b(6 + 16 * entries.size(), 0);
    Put16(b, 2, 1);
    Put16(b, 4, UINT(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        Put32(b, 6 + 16 * i + 8, UINT(entries[i].size()));
        Put32(b, 6 + 16 * i + 12, UINT(b.size()));
        codectest::Append(b, entries[i]);
    }
    return b;
}

KvComPtr<IWICBitmapDecoder> Open(const Bytes& file, HRESULT* hr) {
    KvComPtr<IWICBitmapDecoder> dec;
    *hr = KvWicCreateDecoderFromStream(codectest::Stream(file), WICDecodeMetadataCacheOnDemand, dec.put());
    return dec;
}

// 2 x 2 8-bit entry (indices 0 1 / 2 7 bottom row first), mask: top-left transparent;
// 2 x 1 32-bit entries with their own alpha and without (the mask rules).
const Bytes kPalette = {0x10, 0x20, 0x30, 0, 0x40, 0x50, 0x60, 0, 0x70, 0x80, 0x90, 0};
const Bytes kIndexed = DibEntry(2, 2, 8, kPalette, {2, 7, 0, 0, 0, 1, 0, 0}, {0x00, 0, 0, 0, 0x80, 0, 0, 0});
const Bytes kOwnAlpha = DibEntry(2, 1, 32, {}, {1, 2, 3, 0x80, 4, 5, 6, 0}, {0xC0, 0, 0, 0});
const Bytes kNoAlpha = DibEntry(2, 1, 32, {}, {9, 8, 7, 0, 6, 5, 4, 0}, {0x80, 0, 0, 0});

TEST(IcoDecoder, DibEntriesToBgraWithMaskOrOwnAlpha) {
    HRESULT hr = S_OK;
    auto dec = Open(Icon({kIndexed, kOwnAlpha, kNoAlpha}), &hr);
    ASSERT_EQ(hr, S_OK);
    GUID container{};
    ASSERT_EQ(dec->GetContainerFormat(&container), S_OK);
    EXPECT_EQ(container, GUID_ContainerFormatIco);
    UINT count = 0;
    ASSERT_EQ(dec->GetFrameCount(&count), S_OK);
    ASSERT_EQ(count, 3u);

    auto a = codectest::DecodeFrame(dec, 0);
    ASSERT_EQ(a.hr, S_OK);
    EXPECT_EQ(a.format, GUID_WICPixelFormat32bppBGRA);
    EXPECT_EQ(a.width, 2u);
    EXPECT_EQ(a.height, 2u);
    // Top row (stored second): indices 0 1, first pixel masked out; bottom row 2 and 7
    // (past the three entries: the last one).
    EXPECT_EQ(a.data, (Bytes{0x10, 0x20, 0x30, 0, 0x40, 0x50, 0x60, 255, 0x70, 0x80, 0x90, 255, 0x70, 0x80, 0x90,
                             255}));
    auto b = codectest::DecodeFrame(dec, 1);  // alpha of its own: the mask is not used
    EXPECT_EQ(b.data, (Bytes{1, 2, 3, 0x80, 4, 5, 6, 0}));
    auto c = codectest::DecodeFrame(dec, 2);  // all alpha 0: the mask decides
    EXPECT_EQ(c.data, (Bytes{9, 8, 7, 0, 6, 5, 4, 255}));

    KvComPtr<IWICBitmapFrameDecode> f;
    EXPECT_EQ(dec->GetFrame(3, f.put()), WINCODEC_ERR_FRAMEMISSING);
    const WICRect right{1, 0, 1, 2};
    BYTE px[8] = {};
    ASSERT_EQ(codectest::Frame(dec, 0)->CopyPixels(&right, 4, 8, px), S_OK);
    EXPECT_EQ(px[3], 255);
    EXPECT_EQ(px[4], 0x70);
}

TEST(IcoDecoder, HostileDirectoriesAndEntries) {
    // An entry reaching past the stream's end.
    Bytes past = Icon({kIndexed});
    Put32(past, 6 + 8, UINT(kIndexed.size() + 1));
    // An entry claiming 65535 x 65535 in a file of about 100 bytes.
    Bytes big = kNoAlpha;
    Put32(big, 4, 65535);
    Put32(big, 8, 2 * 65535);
    // Type 2 (cursor) and a count of 0.
    Bytes cursor = Icon({kIndexed});
    Put16(cursor, 2, 2);
    Bytes none = Icon({});

    HRESULT hr = S_OK;
    EXPECT_EQ(Open(past, &hr).get(), nullptr);
    EXPECT_EQ(hr, WINCODEC_ERR_BADHEADER);
    for (const Bytes* file : {&cursor, &none}) {
        KvComPtr<IWICBitmapDecoder> direct;
        EXPECT_EQ(KvWicCreateIcoDecoder(codectest::Stream(*file), WICDecodeMetadataCacheOnDemand, direct.put()),
                  WINCODEC_ERR_BADHEADER);
        EXPECT_EQ(Open(*file, &hr).get(), nullptr);
        EXPECT_EQ(hr, WINCODEC_ERR_COMPONENTNOTFOUND);  // neither has the icon signature
    }

    auto dec = Open(Icon({big}), &hr);
    ASSERT_EQ(hr, S_OK);
    KvComPtr<IWICBitmapFrameDecode> f;
    EXPECT_EQ(dec->GetFrame(0, f.put()), WINCODEC_ERR_IMAGESIZEOUTOFRANGE);

    // A 16-bit entry and a compressed one are not decoded; a header bigger than the entry is bad.
    Bytes b16 = kNoAlpha, rle = kNoAlpha, header = kNoAlpha;
    Put16(b16, 14, 16);
    Put32(rle, 16, BI_RLE8);
    Put32(header, 0, 400);
    struct Case {
        Bytes entry;
        HRESULT hr;
    } cases[] = {{b16, WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT},
                 {rle, WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT},
                 {header, WINCODEC_ERR_BADHEADER}};
    for (const Case& c : cases) {
        auto d = Open(Icon({c.entry}), &hr);
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(d->GetFrame(0, f.put()), c.hr);
    }
}

TEST(IcoDecoder, MissingMaskRowsFailAfterTheRowsWritten) {
    // 1 x 2 24-bit entry whose mask has only the bottom row: the top row fails first.
    Bytes e = DibEntry(1, 2, 24, {}, {1, 2, 3, 0, 4, 5, 6, 0}, {0, 0, 0, 0});
    HRESULT hr = S_OK;
    auto f = codectest::Frame(Open(Icon({e}), &hr), 0);
    ASSERT_EQ(hr, S_OK);
    BYTE px[8];
    memset(px, 0xEE, sizeof px);
    EXPECT_EQ(f->CopyPixels(nullptr, 4, 8, px), WINCODEC_ERR_BADIMAGE);
    EXPECT_EQ(px[0], 0xEE);
    const WICRect bottom{0, 1, 1, 1};
    ASSERT_EQ(f->CopyPixels(&bottom, 4, 4, px), S_OK);
    EXPECT_EQ(px[0], 1);
    EXPECT_EQ(px[3], 255);
}

Bytes Png(UINT w, UINT h, UINT format, const Bytes& pixels) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = format;
    png_alloc_size_t size = 0;
    EXPECT_NE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr), 0);
    Bytes out(size);
    EXPECT_NE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr), 0);
    out.resize(size);
    return out;
}

TEST(IcoDecoder, PngEntriesThroughThePngDecoder) {
    // 3 x 2 RGBA and 2 x 1 gray entries beside a DIB entry, each at its own size.
    const Bytes rgba = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const Bytes gray = {0, 200};
    HRESULT hr = S_OK;
    auto dec = Open(Icon({Png(3, 2, PNG_FORMAT_RGBA, rgba), kIndexed, Png(2, 1, PNG_FORMAT_GRAY, gray)}), &hr);
    ASSERT_EQ(hr, S_OK);
    auto a = codectest::DecodeFrame(dec, 0);
    ASSERT_EQ(a.hr, S_OK);
    EXPECT_EQ(a.format, GUID_WICPixelFormat32bppBGRA);
    ASSERT_EQ(a.width, 3u);
    ASSERT_EQ(a.height, 2u);
    for (size_t i = 0; i < 6; ++i) {  // RGBA -> BGRA
        EXPECT_EQ(a.data[4 * i], rgba[4 * i + 2]) << i;
        EXPECT_EQ(a.data[4 * i + 1], rgba[4 * i + 1]) << i;
        EXPECT_EQ(a.data[4 * i + 2], rgba[4 * i]) << i;
        EXPECT_EQ(a.data[4 * i + 3], rgba[4 * i + 3]) << i;
    }
    const WICRect second{1, 1, 2, 1};
    BYTE px[8] = {};
    ASSERT_EQ(codectest::Frame(dec, 0)->CopyPixels(&second, 8, 8, px), S_OK);
    EXPECT_EQ(px[0], 7);
    EXPECT_EQ(px[7], 12);
    EXPECT_EQ(codectest::DecodeFrame(dec, 1).width, 2u);
    auto c = codectest::DecodeFrame(dec, 2);
    ASSERT_EQ(c.hr, S_OK);
    EXPECT_EQ(c.data, (Bytes{0, 0, 0, 255, 200, 200, 200, 255}));

    // A PNG entry whose image header is damaged: that frame fails, the others stay.
    Bytes bad = Png(3, 2, PNG_FORMAT_RGBA, rgba);
    bad[16] = 0xFF;  // the width's high byte, so the header's CRC no longer matches
    auto d = Open(Icon({kIndexed, bad}), &hr);
    ASSERT_EQ(hr, S_OK);
    KvComPtr<IWICBitmapFrameDecode> f;
    EXPECT_TRUE(FAILED(d->GetFrame(1, f.put())));
    EXPECT_EQ(codectest::DecodeFrame(d, 0).hr, S_OK);
}

// --- against ImageMagick ------------------------------------------------------------

bool Shell(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

Bytes Capture(const std::string& cmd) {
    Bytes out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        return out;
    }
    BYTE buf[65536];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        out.insert(out.end(), buf, buf + n);
    }
    pclose(p);
    return out;
}

TEST(IcoDecoder, MatchesImageMagickOnIconsItWrites) {
    if (!Shell("command -v convert-im6.q16")) {
        GTEST_SKIP() << "convert-im6.q16 not installed";
    }
    const std::string dir = testing::TempDir() + "kv_ico_" + std::to_string(getpid());
    ASSERT_TRUE(Shell("mkdir -p " + dir));
    const std::string src = "-size 37x23 gradient:red-blue -fill yellow -draw 'circle 18,11 18,4'";
    struct Made {
        const char* name;
        std::string options;
        UINT frames;
    } made[] = {
        {"sizes.ico", src + " -define icon:auto-resize=256,48,16", 3},  // 32-bit entries
        {"two.ico", src + " -colors 2", 1},                              // 1 bit
        {"sixteen.ico", src + " -colors 16", 1},                         // 4 bits
        {"many.ico", src + " -colors 200", 1},                           // 8 bits
        {"alpha.ico", src + " -alpha set -channel A -fx 'i/w' +channel", 1},
    };
    for (const Made& m : made) {
        SCOPED_TRACE(m.name);
        const std::string path = dir + "/" + m.name;
        ASSERT_TRUE(Shell("convert-im6.q16 " + m.options + " " + path));
        HRESULT hr = S_OK;
        auto dec = Open(codectest::ReadFile(path), &hr);
        ASSERT_EQ(hr, S_OK);
        UINT count = 0;
        ASSERT_EQ(dec->GetFrameCount(&count), S_OK);
        ASSERT_EQ(count, m.frames);
        for (UINT i = 0; i < count; ++i) {
            auto got = codectest::DecodeFrameRGBA(dec, i);
            ASSERT_EQ(got.hr, S_OK);
            codectest::Pixels want = got;
            want.data = Capture("convert-im6.q16 '" + path + "[" + std::to_string(i) + "]' -depth 8 rgba:-");
            EXPECT_EQ(codectest::FirstDifference(got, want, 0, true), "") << "frame " << i;
        }
    }
    Shell("rm -rf " + dir);
}

TEST(IcoDecoder, DamagedIconsGiveAnImageOrAnError) {
    const Bytes icon = Icon({kIndexed, kOwnAlpha, kNoAlpha, Png(2, 2, PNG_FORMAT_GA, {1, 2, 3, 4, 5, 6, 7, 8})});
    for (const Bytes& d : codectest::Damaged(icon, 400, 15, 6)) {
        codectest::DecodeEverything(d);
    }
}

}  // namespace
