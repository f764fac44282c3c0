// The PNG decoder: PngSuite against its RGBA references, libpng's test images
// against libpng, formats, resolution, row order, truncation, APNG, hostile files.
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/wic/WICImageLimits.h"
#include "platform/wic/WICPixelCopy.h"
#include "tests/platform/wic/codecs/codec_test_util.h"
#include "tests/platform/wic/codecs/encode_test_util.h"
#include "tests/platform/wic/codecs/png_test_util.h"

namespace {

using namespace codectest;

// With hr given, the creation result goes back to the caller and nothing is expected of it.
// Without it a failure is recorded but does not end the test, so the returned pointer can still be
// null when it reaches the caller.
KvComPtr<IWICBitmapDecoder> Open(const Bytes& bytes, HRESULT* hr = nullptr) {
    KvComPtr<IWICBitmapDecoder> dec;
    const HRESULT r = KvWicCreateDecoderFromStream(Stream(bytes), WICDecodeMetadataCacheOnDemand, dec.put());
    if (hr != nullptr) {
        *hr = r;
    } else {
        EXPECT_EQ(r, S_OK);
    }
    return dec;
}

// The source through the platform converter to another format, at a tight stride.
Pixels CopyAs(IWICBitmapSource* src, const GUID& format) {
    KvComPtr<IWICFormatConverter> conv;
    Pixels p;
    p.hr = KvWicCreateFormatConverter(conv.put());
    if (SUCCEEDED(p.hr)) {
        // A converter that cannot be created or refuses the pair of formats is reported through
        // hr; CopyAll runs only on one that was initialised.
        p.hr = conv->Initialize(src, format, WICBitmapDitherTypeNone, nullptr, 0.0, WICBitmapPaletteTypeCustom);
    }
    return FAILED(p.hr) ? p : CopyAll(conv.get());
}

// Takes each run of digits as one number and skips everything else, so brackets, commas and line
// breaks need no parsing. That suits flat or nested arrays of unsigned integers only: a sign would
// be dropped and 1.5 would come out as 1 and 5. A file that cannot be opened gives an empty
// vector, which the size comparison in the caller then catches.
std::vector<unsigned> ReadJsonNumbers(const std::string& path) {
    std::ifstream f(path);
    std::stringstream text;
    text << f.rdbuf();
    std::vector<unsigned> out;
    const std::string s = text.str();
    for (size_t i = 0; i < s.size();) {
        if (isdigit(static_cast<unsigned char>(s[i]))) {
            char* end = nullptr;
            out.push_back(unsigned(strtoul(s.c_str() + i, &end, 10)));
            // strtoul leaves end just past the last digit, so the scan moves on by at least one
            // character and cannot read the same number twice.
            i = size_t(end - s.c_str());
        } else {
            ++i;
        }
    }
    return out;
}

// RGBA samples of a frame at 8 or 16 bits (16-bit samples as stored little-endian).
std::vector<unsigned> FrameRGBA(IWICBitmapFrameDecode* frame, bool deep) {
    Pixels p = CopyAs(frame, deep ? GUID_WICPixelFormat64bppRGBA : GUID_WICPixelFormat32bppRGBA);
    EXPECT_EQ(p.hr, S_OK);
    std::vector<unsigned> out;
    // Two bytes become one value, low byte first: 0x34 0x12 gives 0x1234. At 8 bits each byte
    // already is a sample.
    if (deep) {
        for (size_t i = 0; i + 1 < p.data.size(); i += 2) {
            out.push_back(p.data[i] | (unsigned(p.data[i + 1]) << 8));
        }
    } else {
        out.assign(p.data.begin(), p.data.end());
    }
    return out;
}

GUID FormatOf(IWICBitmapFrameDecode* f) {
    GUID g{};
    EXPECT_EQ(f->GetPixelFormat(&g), S_OK);
    return g;
}

TEST(WicPngDecoder, PngSuiteMatchesItsReferences) {
    KV_REQUIRE_CORPUS("pngsuite/json");
    int checked = 0;
    for (const std::string& path : ListFiles(Corpus("pngsuite/png"), ".png")) {
        const std::string stem = std::filesystem::path(path).stem().string();
        SCOPED_TRACE(stem);
        const Bytes bytes = ReadFile(path);
        if (stem[0] == 'x') {
            // Each of these is broken: refused at once, or when its pixels are read.
            HRESULT hr = S_OK;
            KvComPtr<IWICBitmapDecoder> dec = Open(bytes, &hr);
            if (SUCCEEDED(hr)) {
                EXPECT_TRUE(FAILED(DecodeFrame(dec, 0).hr));
            }
            continue;
        }
        const std::string json = Corpus("pngsuite/json/" + stem + ".json");
        ASSERT_TRUE(std::filesystem::exists(json));
        KvComPtr<IWICBitmapDecoder> dec = Open(bytes);
        ASSERT_TRUE(dec);
        UINT count = 0;
        ASSERT_EQ(dec->GetFrameCount(&count), S_OK);
        ASSERT_EQ(count, 1u);
        KvComPtr<IWICBitmapFrameDecode> frame = Frame(dec, 0);
        ASSERT_TRUE(frame);
        // The depth sits at offset 24: 8 bytes of signature, 8 of chunk length and type, then 4
        // each of width and height. It decides whether the samples are compared at 8 or 16 bits.
        const bool deep = bytes[24] == 16;  // IHDR bit depth
        const std::vector<unsigned> want = ReadJsonNumbers(json);
        const std::vector<unsigned> got = FrameRGBA(frame, deep);
        ASSERT_EQ(got.size(), want.size());
        // Looks for the first differing sample so that a failure prints one index instead of two
        // whole images. When the vectors agree the search ends at got.size(), which is what the
        // expectation below tests.
        size_t firstDiff = 0;
        while (firstDiff < got.size() && got[firstDiff] == want[firstDiff]) {
            ++firstDiff;
        }
        EXPECT_EQ(firstDiff, got.size()) << "sample " << firstDiff;
        ++checked;
    }
    // The fixed count keeps the test from passing on an empty or partly copied corpus. Files whose
    // names start with x are not in it, as they leave the loop early.
    EXPECT_EQ(checked, 161);
}

TEST(WicPngDecoder, FormatsByColourTypeDepthAndTransparency) {
    KV_REQUIRE_CORPUS("pngsuite/png");
    const struct {
        const char* file;
        const GUID* format;
    } kCases[] = {
        {"basn0g01", &GUID_WICPixelFormatBlackWhite},   {"basn0g02", &GUID_WICPixelFormat2bppGray},
        {"basn0g04", &GUID_WICPixelFormat4bppGray},     {"basn0g08", &GUID_WICPixelFormat8bppGray},
        {"basn0g16", &GUID_WICPixelFormat16bppGray},    {"tbbn0g04", &GUID_WICPixelFormat4bppIndexed},
        {"tp0n0g08", &GUID_WICPixelFormat8bppGray},     {"tbwn0g16", &GUID_WICPixelFormat64bppRGBA},
        {"basn3p01", &GUID_WICPixelFormat1bppIndexed},  {"basn3p02", &GUID_WICPixelFormat2bppIndexed},
        {"basn3p04", &GUID_WICPixelFormat4bppIndexed},  {"basn3p08", &GUID_WICPixelFormat8bppIndexed},
        {"basn2c08", &GUID_WICPixelFormat24bppBGR},     {"basn2c16", &GUID_WICPixelFormat48bppRGB},
        {"tbrn2c08", &GUID_WICPixelFormat32bppBGRA},    {"tbbn2c16", &GUID_WICPixelFormat64bppRGBA},
        {"basn4a08", &GUID_WICPixelFormat32bppBGRA},    {"basn4a16", &GUID_WICPixelFormat64bppRGBA},
        {"basn6a08", &GUID_WICPixelFormat32bppBGRA},    {"basn6a16", &GUID_WICPixelFormat64bppRGBA},
        {"basi0g04", &GUID_WICPixelFormat4bppGray},
    };
    // A gray file of up to 8 bits with a transparent level can be expressed as a palette, so
    // tbbn0g04 is expected as 4bppIndexed. At 16 bits there are more levels than a palette has
    // entries, so tbwn0g16 is expected as 64bppRGBA. Truecolour with a transparent colour gains an
    // alpha channel in the same way.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.file);
        KvComPtr<IWICBitmapDecoder> dec = Open(ReadFile(Corpus(std::string("pngsuite/png/") + c.file + ".png")));
        ASSERT_TRUE(dec);
        KvComPtr<IWICBitmapFrameDecode> frame = Frame(dec, 0);
        EXPECT_EQ(FormatOf(frame), *c.format);
        KvComPtr<IWICPalette> pal;
        ASSERT_EQ(KvWicCreatePalette(pal.put()), S_OK);
        // The palette must be there exactly when the reported format is indexed. This also covers
        // tbbn0g04, where the file itself is gray and the decoder has to supply the entries.
        const bool indexed = KvWicFindPixelFormat(*c.format)->IsIndexed();
        EXPECT_EQ(frame->CopyPalette(pal), indexed ? S_OK : WINCODEC_ERR_PALETTEUNAVAILABLE);
    }
    // The 4-bit gray ramp of tbbn0g04 has its tRNS level transparent, the rest opaque.
    KvComPtr<IWICBitmapDecoder> dec = Open(ReadFile(Corpus("pngsuite/png/tbbn0g04.png")));
    // libpng's own reading of the file tells which gray level is transparent, so the expected
    // palette does not rest on the decoder under test.
    PngRaw raw = ReadPngRaw(ReadFile(Corpus("pngsuite/png/tbbn0g04.png")));
    ASSERT_TRUE(raw.hasTransColor);
    KvComPtr<IWICPalette> pal;
    ASSERT_EQ(KvWicCreatePalette(pal.put()), S_OK);
    ASSERT_EQ(Frame(dec, 0)->CopyPalette(pal), S_OK);
    WICColor colors[16];
    UINT n = 0;
    ASSERT_EQ(pal->GetColors(16, colors, &n), S_OK);
    ASSERT_EQ(n, 16u);
    for (UINT i = 0; i < 16; ++i) {
        const WICColor alpha = i == raw.transColor.gray ? 0 : 0xFF000000u;
        // Multiplying by 17 spreads a 4-bit level over 8 bits (15 gives 255, 5 gives 0x55), and
        // 0x010101 repeats it in red, green and blue, so level 5 is 0xFF555555. The transparent
        // entry loses only its alpha and keeps its gray.
        EXPECT_EQ(colors[i], alpha | (i * 17u) * 0x010101u) << i;
    }
}

// A pHYs of 1000 pixels per metre reads as 1000 / 39.37, about 25.4 dpi. Where pHYs names no unit
// it gives only an aspect ratio, and the resolution is 0 as it is for a file without the chunk.
TEST(WicPngDecoder, ResolutionFromPhysInMetresOnly) {
    KV_REQUIRE_CORPUS("pngsuite/png");
    const struct {
        const char* file;
        double dpi;
    } kCases[] = {{"cdun2c08", 1000 / 39.37}, {"cdfn2c08", 0}, {"cdsn2c08", 0}, {"basn2c08", 0}};
    for (const auto& c : kCases) {
        KvComPtr<IWICBitmapDecoder> dec = Open(ReadFile(Corpus(std::string("pngsuite/png/") + c.file + ".png")));
        // Starting from -1 tells a resolution of 0 that was really written from an output left
        // untouched.
        double x = -1, y = -1;
        ASSERT_EQ(Frame(dec, 0)->GetResolution(&x, &y), S_OK);
        EXPECT_DOUBLE_EQ(x, c.dpi) << c.file;
        EXPECT_DOUBLE_EQ(y, c.dpi) << c.file;
    }
}

// libpng's RGBA at the file's depth beside ours, for every file libpng reads.
void CompareWithLibpng(const std::string& path) {
    SCOPED_TRACE(path);
    const Bytes bytes = ReadFile(path);
    PngRaw ref = ReadPngRaw(bytes, true);
    HRESULT hr = S_OK;
    KvComPtr<IWICBitmapDecoder> dec = Open(bytes, &hr);
    // A file libpng rejects has no reference to compare with, and the decoder is free to accept or
    // refuse it. If it opens, it is still decoded in full, to exercise that path without judging
    // the pixels.
    if (!ref.ok) {
        if (SUCCEEDED(hr)) {
            DecodeEverything(bytes);
        }
        return;
    }
    ASSERT_EQ(hr, S_OK);
    KvComPtr<IWICBitmapFrameDecode> frame = Frame(dec, 0);
    ASSERT_TRUE(frame);
    const bool deep = ref.bitDepth == 16;
    const std::vector<unsigned> got = FrameRGBA(frame, deep);
    std::vector<unsigned> want;
    for (size_t i = 0; i < ref.rows.size(); i += deep ? 2 : 1) {
        // PNG stores 16-bit samples high byte first while FrameRGBA reads little-endian ones, so
        // both sides are turned into plain numbers first: 0x12 0x34 from libpng is 0x1234. The
        // step of 2 above goes with this.
        want.push_back(deep ? (unsigned(ref.rows[i]) << 8) | ref.rows[i + 1] : ref.rows[i]);
    }
    EXPECT_EQ(got, want);
}

TEST(WicPngDecoder, LibpngTestImagesMatchLibpng) {
    KV_REQUIRE_CORPUS("libpng-contrib/testpngs");
    for (const char* dir : {"libpng-contrib/testpngs", "libpng-contrib/testpngs/png-3",
                                   "libpng-contrib/pngsuite", "libpng-contrib/pngsuite/interlaced"}) {
        for (const std::string& path : ListFiles(Corpus(dir), ".png")) {
            CompareWithLibpng(path);
        }
    }
}

TEST(WicPngDecoder, BadPaletteIndicesStayAsTheyAre) {
    KV_REQUIRE_CORPUS("libpng-contrib/testpngs/badpal");
    for (const std::string& path : ListFiles(Corpus("libpng-contrib/testpngs/badpal"), ".png")) {
        SCOPED_TRACE(path);
        const Bytes bytes = ReadFile(path);
        PngRaw raw = ReadPngRaw(bytes);
        HRESULT hr = S_OK;
        KvComPtr<IWICBitmapDecoder> dec = Open(bytes, &hr);
        // Bits can be compared only when both readers accept the file. Otherwise the file is just
        // run through the decoder, and the loop goes on to the next one.
        if (FAILED(hr) || !raw.ok) {
            DecodeEverything(bytes);
            continue;
        }
        Pixels p = DecodeFrame(dec, 0);
        ASSERT_EQ(p.hr, S_OK);
        // Equal row sizes are asserted first, because the loops below use the same byte offset
        // within a row on both sides.
        ASSERT_EQ(p.stride, raw.rowBytes);
        const UINT bits = BitsOf(p.format) * p.width;
        for (UINT y = 0; y < p.height; ++y) {
            for (UINT b = 0; b < bits; ++b) {  // compare the pixels' bits, not the padding
                // Pixels are packed from the top bit down, so bit b is in byte b / 8 at shift 7 -
                // b % 8: bit 10 is in byte 1 at shift 5. Comparing raw bits shows that an index
                // past the palette was not clamped or replaced.
                const int mine = (p.Row(y)[b / 8] >> (7 - b % 8)) & 1;
                const int theirs = (raw.rows[y * raw.rowBytes + b / 8] >> (7 - b % 8)) & 1;
                ASSERT_EQ(mine, theirs) << y << " " << b;
            }
        }
    }
}

TEST(WicPngDecoder, AnyRowOrderGivesTheSamePixels) {
    KV_REQUIRE_CORPUS("pngsuite/png");
    for (const char* file : {"basn2c08", "basn0g01", "basi3p04", "basn6a16"}) {
        SCOPED_TRACE(file);
        KvComPtr<IWICBitmapDecoder> dec = Open(ReadFile(Corpus(std::string("pngsuite/png/") + file + ".png")));
        KvComPtr<IWICBitmapFrameDecode> frame = Frame(dec, 0);
        Pixels all = CopyAll(frame);
        ASSERT_EQ(all.hr, S_OK);
        const UINT bpp = BitsOf(all.format);
        // Bottom row first (each one restarts), then odd rectangles out of order.
        for (UINT y = all.height; y-- > 0;) {
            // The stride is 3 bytes longer than a row and the buffer is filled with a marker. The
            // byte right after the row must still be 0xA5 after the copy, so the decoder may not
            // write into the caller's padding.
            std::vector<BYTE> row(all.stride + 3, 0xA5);
            WICRect r{0, INT(y), INT(all.width), 1};
            ASSERT_EQ(frame->CopyPixels(&r, all.stride + 3, UINT(row.size()), row.data()), S_OK);
            ASSERT_EQ(0, memcmp(row.data(), all.Row(y), all.stride)) << y;
            EXPECT_EQ(row[all.stride], 0xA5);
        }
        // The top rows go 20, 1, 31, 0, so the decoder has to move both back and forward. The left
        // edges 3, 1, 31 and 5 start inside a byte at 1 bit per pixel, and 31, 31 is the last
        // pixel of these 32 x 32 images.
        const WICRect rects[] = {{3, 20, 7, 5}, {1, 2, 30, 3}, {31, 31, 1, 1}, {5, 0, 9, 32}};
        for (const WICRect& r : rects) {
            const UINT stride = (UINT(r.Width) * bpp + 7) / 8;
            std::vector<BYTE> got(size_t(stride) * r.Height);
            ASSERT_EQ(frame->CopyPixels(&r, stride, UINT(got.size()), got.data()), S_OK);
            for (INT y = 0; y < r.Height; ++y) {
                std::vector<BYTE> want(stride, 0);
                // Cuts the expected row out of the full copy and shifts it to start at bit 0. For
                // the first rectangle at 1 bit per pixel these are bits 3 to 9, which span two
                // source bytes but fit in one output byte.
                kvwic::CopyBits(all.Row(UINT(r.Y + y)), uint64_t(r.X) * bpp, want.data(), 0, uint64_t(r.Width) * bpp);
                std::vector<BYTE> mine(got.begin() + y * stride, got.begin() + (y + 1) * stride);
                if ((r.Width * bpp) % 8 != 0) {
                    // Only the bits that belong to pixels are compared. Seven pixels of 1 bit
                    // leave one spare bit and a mask of 0xFE; seven of 4 bits leave four and 0xF0.
                    const BYTE keep = BYTE(0xFF << (8 - (r.Width * bpp) % 8));
                    want.back() &= keep;
                    mine.back() &= keep;
                }
                ASSERT_EQ(mine, want) << r.X << "," << r.Y << " row " << y;
            }
        }
    }
}

// An 8-bit gray PNG of our own, h rows of w, of noise that hardly compresses.
Bytes GrayPng(UINT w, UINT h, std::vector<BYTE>* pixels, bool interlace = false) {
    pixels->resize(size_t(w) * h);
    // The seed depends on the size alone, so two calls with the same w and h give the same pixels.
    // Noise keeps the file about as long as its pixels, so cutting a share of the bytes loses a
    // like share of the rows.
    std::mt19937 rng(w * 7 + h);
    for (BYTE& b : *pixels) {
        b = BYTE(rng());
    }
    auto bmp = BitmapFromBytes(w, h, GUID_WICPixelFormat8bppGray, *pixels, w);
    EncodeSettings s;
    s.interlace = interlace;
    return Encode(GUID_ContainerFormatPng, bmp, s);
}

// Write callback for libpng, which calls it many times for one file. The io pointer is the Bytes
// object handed to png_set_write_fn, and that object has to outlive the last write.
void AppendPngBytes(png_structp png, png_bytep data, size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

// A gray+alpha PNG of w x 2 at depth 8 or 16; sample s of the file is (s * 37 + 11) & mask.
Bytes GrayAlphaPng(UINT w, int depth, bool interlace) {
    Bytes out;
    // This image is written with libpng directly, since none of the formats these tests encode is
    // gray with alpha.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, AppendPngBytes, nullptr);
    png_set_IHDR(png, info, w, 2, depth, PNG_COLOR_TYPE_GRAY_ALPHA,
                 interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const UINT bytes = depth / 8;
    std::vector<png_byte> image(size_t(w) * 2 * 2 * bytes);
    for (size_t s = 0; s < size_t(w) * 2 * 2; ++s) {
        // Sample 7 is 7 * 37 + 11 = 270, which is 14 at 8 bits and 0x010E at 16. The test repeats
        // this formula to know every sample without decoding the file by other means.
        const unsigned v = unsigned(s * 37 + 11) & (depth == 8 ? 0xFFu : 0xFFFFu);
        if (bytes == 1) {
            image[s] = png_byte(v);
        } else {
            image[2 * s] = png_byte(v >> 8);
            image[2 * s + 1] = png_byte(v);
        }
    }
    // png_write_image goes over the rows once for each Adam7 pass, so it needs the whole image at
    // hand and not one row at a time.
    png_bytep rows[2] = {image.data(), image.data() + size_t(w) * 2 * bytes};
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Widths around the widening's steps of 8 (8-bit) and 4 (16-bit) pixels: gray spread
// to three samples beside alpha, at every pixel.
TEST(WicPngDecoder, GrayAlphaWidensAtEveryWidth) {
    for (int depth : {8, 16}) {
        for (bool interlace : {false, true}) {
            // The widths fall below, on and just above the steps, so both the stepped part and the
            // remainder are reached, including images too narrow for a single step.
            for (UINT w : {1u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 17u, 33u}) {
                SCOPED_TRACE(std::to_string(depth) + (interlace ? " interlaced " : " ") + std::to_string(w));
                KvComPtr<IWICBitmapDecoder> dec = Open(GrayAlphaPng(w, depth, interlace));
                ASSERT_TRUE(dec);
                Pixels p = DecodeFrame(dec, 0);
                ASSERT_EQ(p.hr, S_OK);
                ASSERT_EQ(p.format, depth == 8 ? GUID_WICPixelFormat32bppBGRA : GUID_WICPixelFormat64bppRGBA);
                for (UINT y = 0; y < 2; ++y) {
                    for (UINT x = 0; x < w; ++x) {
                        // Index of the pixel's gray sample in the file, with its alpha right
                        // behind it. For w = 3, x = 2, y = 1 that is sample 10: gray 381 & 0xFF =
                        // 125 and alpha 418 & 0xFF = 162.
                        const size_t s = (size_t(y) * w + x) * 2;
                        const unsigned mask = depth == 8 ? 0xFFu : 0xFFFFu;
                        const unsigned g = unsigned(s * 37 + 11) & mask, a = unsigned((s + 1) * 37 + 11) & mask;
                        // Gray fills the three colour samples alike, so one expected order serves
                        // both BGRA at 8 bits and RGBA at 16.
                        const unsigned want[4] = {g, g, g, a};
                        for (UINT c = 0; c < 4; ++c) {
                            const BYTE* at = p.Row(y) + (size_t(x) * 4 + c) * (depth / 8);
                            const unsigned got = depth == 8 ? at[0] : at[0] | (unsigned(at[1]) << 8);
                            ASSERT_EQ(got, want[c]) << x << "," << y << " sample " << c;
                        }
                    }
                }
            }
        }
    }
}

TEST(WicPngDecoder, TruncatedDataFailsAfterTheRowsItCould) {
    std::vector<BYTE> px;
    const UINT w = 256, h = 400;  // IDAT chunks of 8 KiB: libpng reads each one whole
    const Bytes full = GrayPng(w, h, &px);
    // Noise of 256 x 400 makes a file of about 100 KB, so half of it ends well inside the image
    // data, with the header intact.
    const Bytes cut(full.begin(), full.begin() + full.size() / 2);
    // The stream refuses seeks past its end: the decoder never needs one.
    KvComPtr<VectorStream> stream = NewStream(cut);
    KvComPtr<IWICBitmapDecoder> dec;
    ASSERT_EQ(KvWicCreateDecoderFromStream(stream, WICDecodeMetadataCacheOnDemand, dec.put()), S_OK);
    KvComPtr<IWICBitmapFrameDecode> frame = Frame(dec, 0);
    // The marker value shows afterwards which rows the decoder wrote and which it left alone.
    std::vector<BYTE> got(px.size(), 0x77);
    EXPECT_EQ(frame->CopyPixels(nullptr, w, UINT(got.size()), got.data()), WINCODEC_ERR_BADIMAGE);
    UINT good = 0;
    // Counts the leading rows that came out right although the call as a whole failed. The test on
    // h comes first and keeps the comparison inside both buffers.
    while (good < h && memcmp(&got[good * w], &px[good * w], w) == 0) {
        ++good;
    }
    EXPECT_GT(good, 10u);
    EXPECT_LT(good, h);
    // Row good is left out, since it is where the data ran out. Each row after it must still hold
    // the marker: the decoder may not fill in rows it has no data for.
    for (size_t i = size_t(good + 1) * w; i < got.size(); ++i) {
        ASSERT_EQ(got[i], 0x77) << "row " << i / w << " made up";
    }
    // Rows before the damage still come, rows after it fail at once.
    WICRect early{0, 1, INT(w), 2}, late{0, INT(h) - 1, INT(w), 1};
    EXPECT_EQ(frame->CopyPixels(&early, w, 2 * w, got.data()), S_OK);
    EXPECT_EQ(0, memcmp(got.data(), &px[w], 2 * w));
    EXPECT_EQ(frame->CopyPixels(&late, w, w, got.data()), WINCODEC_ERR_BADIMAGE);

    // Interlaced: no row is complete before the last pass, so none is written.
    const Bytes inter = GrayPng(w, h, &px, true);
    // The last Adam7 pass carries half of the pixels, so keeping three quarters of the file puts
    // the cut inside that pass.
    dec = Open(Bytes(inter.begin(), inter.begin() + inter.size() * 3 / 4));
    frame = Frame(dec, 0);
    std::fill(got.begin(), got.end(), 0x77);
    EXPECT_EQ(frame->CopyPixels(nullptr, w, UINT(got.size()), got.data()), WINCODEC_ERR_BADIMAGE);
    EXPECT_EQ(got, std::vector<BYTE>(got.size(), 0x77));
}

TEST(WicPngDecoder, HeaderFaultsAndTheDecodeCap) {
    std::vector<BYTE> px;
    const Bytes good = GrayPng(8, 8, &px);
    HRESULT hr = S_OK;
    // Signature alone, or cut inside IHDR.
    for (size_t len : {size_t(8), size_t(20)}) {
        Open(Bytes(good.begin(), good.begin() + len), &hr);
        EXPECT_EQ(hr, WINCODEC_ERR_BADHEADER) << len;
    }
    // IHDR claiming 65535 x 65535 (valid CRC), then the start of an IDAT: 100 bytes.
    Bytes big(good.begin(), good.begin() + 33);
    // Width is at offsets 16 to 19 and height at 20 to 23, both high byte first, so 00 00 FF FF
    // reads as 65535. The 33 bytes kept above are the signature and the complete IHDR chunk.
    big[16] = big[17] = big[20] = big[21] = 0;
    big[18] = big[19] = big[22] = big[23] = 0xFF;
    // A chunk's CRC covers its type and data but not its length: 4 + 13 = 17 bytes from offset 12.
    // Without the new value the file would be refused for its CRC and the size check would not be
    // reached.
    const uLong crc = crc32(0, &big[12], 17);
    big[29] = BYTE(crc >> 24);
    big[30] = BYTE(crc >> 16);
    big[31] = BYTE(crc >> 8);
    big[32] = BYTE(crc);
    const BYTE idat[8] = {0, 0, 0x10, 0, 'I', 'D', 'A', 'T'};
    big.insert(big.end(), idat, idat + 8);
    big.resize(100, 0);
    KvComPtr<IWICBitmapDecoder> dec = Open(big, &hr);
    // An oversized image still opens, because its header is valid. The size is refused only when
    // the frame is asked for.
    ASSERT_EQ(hr, S_OK);
    KvComPtr<IWICBitmapFrameDecode> frame;
    EXPECT_EQ(dec->GetFrame(0, frame.put()), WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
    // The index is judged before the size: a frame that does not exist is reported as missing even
    // when the image is over the cap.
    EXPECT_EQ(dec->GetFrame(1, frame.put()), WINCODEC_ERR_FRAMEMISSING);

    // The 8 x 8 image has 64 pixels, so a cap of 63 refuses it and a cap of 64 lets it through:
    // the limit itself is still allowed.
    KvSetMaxImagePixels(63);
    dec = Open(good);
    EXPECT_EQ(dec->GetFrame(0, frame.put()), WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
    KvSetMaxImagePixels(64);
    // This is the decoder opened under the smaller cap. The cap is therefore read at each
    // GetFrame, and an earlier refusal does not stick.
    EXPECT_EQ(dec->GetFrame(0, frame.put()), S_OK);
    // The cap is not tied to one decoder and would outlast this test. Left at 64 it would refuse
    // the larger images of the tests that follow.
    KvSetMaxImagePixels(0);

    GUID container{};
    ASSERT_EQ(dec->GetContainerFormat(&container), S_OK);
    EXPECT_EQ(container, GUID_ContainerFormatPng);
    KvComPtr<IWICBitmapSource> thumb;
    EXPECT_EQ(dec->GetThumbnail(thumb.put()), WINCODEC_ERR_UNSUPPORTEDOPERATION);
    KvComPtr<IWICMetadataBlockReader> block;
    EXPECT_EQ(frame->QueryInterface(IID_IWICMetadataBlockReader, block.put_void()), E_NOINTERFACE);
}

// Appends one chunk as length, type, data and CRC. The length counts the data only, while the CRC
// runs over type and data together, which is why the two are joined in body first. Empty data is
// fine: IEND gets length 0 and a CRC over its four letters. The type must have four characters.
void PutChunk(Bytes* out, const char* type, const Bytes& data) {
    const uint32_t n = uint32_t(data.size());
    const BYTE len[4] = {BYTE(n >> 24), BYTE(n >> 16), BYTE(n >> 8), BYTE(n)};
    out->insert(out->end(), len, len + 4);
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out->insert(out->end(), body.begin(), body.end());
    const uLong crc = crc32(0, body.data(), uInt(body.size()));
    const BYTE c[4] = {BYTE(crc >> 24), BYTE(crc >> 16), BYTE(crc >> 8), BYTE(crc)};
    out->insert(out->end(), c, c + 4);
}

Bytes Be32(uint32_t v) { return {BYTE(v >> 24), BYTE(v >> 16), BYTE(v >> 8), BYTE(v)}; }

TEST(WicPngDecoder, ApngGivesItsDefaultImage) {
    // The default image in IDAT, a second animation frame in fdAT after it.
    std::vector<BYTE> first, second;
    const Bytes a = GrayPng(16, 8, &first);
    Bytes other = GrayPng(16, 8, &second);
    // Both calls above produced the same noise, since the size seeds it. Inverting every byte
    // makes the second frame differ from the first at each pixel, so returning the wrong frame
    // could not go unnoticed.
    for (BYTE& b : second) {
        b = BYTE(~b);
    }
    auto inverted = BitmapFromBytes(16, 8, GUID_WICPixelFormat8bppGray, second, 16);
    other = Encode(GUID_ContainerFormatPng, inverted);
    auto chunks = [](const Bytes& png) {
        std::vector<std::pair<std::string, Bytes>> out;
        // Starts past the 8-byte signature. A chunk takes 12 bytes besides its data, so IHDR at 8
        // with 13 bytes of data puts the next chunk at 33. Lengths are taken as they stand, which
        // is enough for the encoder's own output.
        for (size_t i = 8; i + 12 <= png.size();) {
            const uint32_t n = uint32_t(png[i]) << 24 | uint32_t(png[i + 1]) << 16 | uint32_t(png[i + 2]) << 8 | png[i + 3];
            out.emplace_back(std::string(png.begin() + i + 4, png.begin() + i + 8),
                             Bytes(png.begin() + i + 8, png.begin() + i + 8 + n));
            i += 12 + n;
        }
        return out;
    };
    auto fctl = [](uint32_t seq) {
        Bytes d = Be32(seq);
        for (uint32_t v : {16u, 8u, 0u, 0u}) {
            Bytes b = Be32(v);
            d.insert(d.end(), b.begin(), b.end());
        }
        // After the sequence number, size and offset come a delay of 1/10 second and zero for the
        // dispose and blend modes, making 26 bytes in all.
        d.insert(d.end(), {0, 1, 0, 10, 0, 0});
        return d;
    };
    Bytes apng(a.begin(), a.begin() + 8);
    for (const auto& [type, data] : chunks(a)) {
        // The control chunks go in front of the image data, and the second frame right after it.
        // This branch runs once per IDAT, so it counts on the small image having just one; another
        // would repeat acTL and reuse the sequence numbers.
        if (type == "IDAT") {
            Bytes actl = Be32(2);
            Bytes plays = Be32(0);
            actl.insert(actl.end(), plays.begin(), plays.end());
            PutChunk(&apng, "acTL", actl);
            PutChunk(&apng, "fcTL", fctl(0));
            PutChunk(&apng, "IDAT", data);
            PutChunk(&apng, "fcTL", fctl(1));
            for (const auto& [t2, d2] : chunks(other)) {
                if (t2 == "IDAT") {
                    // An fdAT chunk is IDAT data with a sequence number in front. The numbering is
                    // shared with fcTL, so it goes on with 2 after the frame controls 0 and 1.
                    Bytes fdat = Be32(2);
                    fdat.insert(fdat.end(), d2.begin(), d2.end());
                    PutChunk(&apng, "fdAT", fdat);
                }
            }
        } else {
            PutChunk(&apng, type.c_str(), data);
        }
    }
    KvComPtr<IWICBitmapDecoder> dec = Open(apng);
    UINT count = 0;
    ASSERT_EQ(dec->GetFrameCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    Pixels p = DecodeFrame(dec, 0);
    ASSERT_EQ(p.hr, S_OK);
    EXPECT_EQ(p.data, first);
}

TEST(WicPngDecoder, RoundTripsEveryWrittenFormatExactly) {
    const GUID* kFormats[] = {
        &GUID_WICPixelFormatBlackWhite,  &GUID_WICPixelFormat2bppGray,    &GUID_WICPixelFormat4bppGray,
        &GUID_WICPixelFormat8bppGray,    &GUID_WICPixelFormat16bppGray,   &GUID_WICPixelFormat1bppIndexed,
        &GUID_WICPixelFormat2bppIndexed, &GUID_WICPixelFormat4bppIndexed, &GUID_WICPixelFormat8bppIndexed,
        &GUID_WICPixelFormat24bppBGR,    &GUID_WICPixelFormat32bppBGRA,   &GUID_WICPixelFormat48bppRGB,
        &GUID_WICPixelFormat64bppRGBA,
    };
    std::mt19937 rng(11);
    for (const GUID* f : kFormats) {
        for (bool interlace : {false, true}) {
            // A width of 29 leaves a partly used last byte in every format below 8 bits: at 1 bit
            // per pixel a row is 29 bits in 4 bytes, and the mask below is 0xF8 for the 3 spare
            // bits.
            const UINT bpp = BitsOf(*f), w = 29, h = 13, stride = (w * bpp + 7) / 8;
            std::vector<BYTE> px(size_t(stride) * h);
            for (BYTE& b : px) {
                b = BYTE(rng());
            }
            if ((w * bpp) % 8 != 0) {  // the padding bits are not pixels: keep them 0
                for (UINT y = 0; y < h; ++y) {
                    px[y * stride + stride - 1] &= BYTE(0xFF << (8 - (w * bpp) % 8));
                }
            }
            auto bmp = BitmapFromBytes(w, h, *f, px, stride);
            std::vector<WICColor> colors;
            if (KvWicFindPixelFormat(*f)->IsIndexed()) {
                // A full palette, so that every random index in the pixels has an entry.
                colors.resize(size_t(1) << bpp);
                for (WICColor& c : colors) {
                    c = rng();  // any alpha
                }
                SetColors(bmp, colors);
            }
            EncodeSettings s;
            s.interlace = interlace;
            // Different values for the two axes, so that swapping them would show.
            s.dpiX = 300;
            s.dpiY = 150;
            KvComPtr<IWICBitmapDecoder> dec = Open(Encode(GUID_ContainerFormatPng, bmp, s));
            ASSERT_TRUE(dec);
            KvComPtr<IWICBitmapFrameDecode> frame = Frame(dec, 0);
            Pixels p = CopyAll(frame);
            SCOPED_TRACE(KvWicFindPixelFormat(*f)->name);
            ASSERT_EQ(p.hr, S_OK);
            EXPECT_EQ(p.format, *f);
            std::vector<BYTE> got = p.data;
            // The decoder's spare bits are cleared just as the source's were, so the comparison
            // does not depend on what it leaves there.
            if ((w * bpp) % 8 != 0) {
                for (UINT y = 0; y < h; ++y) {
                    got[y * stride + stride - 1] &= BYTE(0xFF << (8 - (w * bpp) % 8));
                }
            }
            EXPECT_EQ(got, px);
            double x = 0, y = 0;
            ASSERT_EQ(frame->GetResolution(&x, &y), S_OK);
            // 300 dpi is exactly 11811 pixels per metre, but 150 dpi is 5905.5 and is stored as
            // 5906, so it reads back as slightly more than 150.
            EXPECT_DOUBLE_EQ(x, 11811 / 39.37);  // through pHYs in whole pixels per metre
            EXPECT_DOUBLE_EQ(y, 5906 / 39.37);
            if (!colors.empty()) {
                KvComPtr<IWICPalette> pal;
                ASSERT_EQ(KvWicCreatePalette(pal.put()), S_OK);
                ASSERT_EQ(frame->CopyPalette(pal), S_OK);
                std::vector<WICColor> back(colors.size());
                UINT n = 0;
                ASSERT_EQ(pal->GetColors(UINT(back.size()), back.data(), &n), S_OK);
                EXPECT_EQ(back, colors);
            }
        }
    }
}

TEST(WicPngDecoder, HostileFilesGiveAnErrorOrAnImage) {
    KV_REQUIRE_CORPUS("fuzz/libpng-crashers");
    for (const std::string& path : ListFiles(Corpus("fuzz/libpng-crashers"), ".png")) {
        SCOPED_TRACE(path);
        // The outcome is not looked at here, because both an error and an image are acceptable.
        DecodeInBands(ReadFile(path));
    }
    // Seeded truncations and byte flips of a spread of PngSuite files.
    uint32_t seed = 1;
    for (const char* file : {"basn0g01", "basi0g16", "basn2c08", "basi3p08", "basn4a16", "basi6a08", "tbbn0g04",
                             "tbrn2c08", "s09i3p02", "z09n2c08"}) {
        const Bytes original = ReadFile(Corpus(std::string("pngsuite/png/") + file + ".png"));
        // Each file gets its own fixed seed, so a failing input comes up again on the next run.
        for (const Bytes& b : Damaged(original, 30, seed++, 8)) {
            DecodeInBands(b);
        }
    }
}

}  // namespace
