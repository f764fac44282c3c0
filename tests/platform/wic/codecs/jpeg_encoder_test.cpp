// The JPEG encoder: byte for byte the file cjpeg writes at the same quality, the
// quality option, JFIF density, CMYK stored inverted behind an Adobe marker (read back
// with libjpeg here), the nearest formats, and a full medium.
#include <unistd.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <random>

#include "platform/wic/WICJpegCompressor.h"
#include "tests/platform/wic/codecs/encode_test_util.h"

#define XMD_H  // INT32 comes from the platform's headers
#include <jpeglib.h>

namespace {

using namespace codectest;

// A smooth image with some noise, so that every coefficient band is used.
std::vector<BYTE> TestPixels(UINT w, UINT h, UINT channels, uint32_t seed) {
    // A fixed seed gives the same pixels on every run, so a failure can be repeated.
    std::mt19937 rng(seed);
    std::vector<BYTE> px(size_t(w) * h * channels);
    for (UINT y = 0; y < h; ++y) {
        for (UINT x = 0; x < w; ++x) {
            for (UINT c = 0; c < channels; ++c) {
                // The pattern gives 0 to 255 and the noise adds -8 to 8, so v runs from -8 to 263
                // and must be clamped: a plain cast to BYTE would turn 263 into 7. The factors
                // differ per channel, so swapped channels show up.
                const int v = int((x * (3 + c) + y * (5 - c)) % 256) + int(rng() % 17) - 8;
                px[(size_t(y) * w + x) * channels + c] = BYTE(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    }
    return px;
}

// Runs cjpeg on a PNM made of the pixels (gray: PGM; BGR: PPM in RGB order).
bool Cjpeg(const std::vector<BYTE>& px, UINT w, UINT h, UINT channels, int quality, std::vector<BYTE>* out) {
    // The process id and quality in the name keep test processes running at the same time from
    // overwriting each other's files.
    const std::string base = (std::filesystem::temp_directory_path() /
                              ("kv_jpeg_" + std::to_string(getpid()) + "_" + std::to_string(quality)))
                                 .string();
    const std::string in = base + (channels == 1 ? ".pgm" : ".ppm"), jpg = base + ".jpg";
    FILE* f = fopen(in.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    fprintf(f, "P%d\n%u %u\n255\n", channels == 1 ? 5 : 6, w, h);
    // The rows in px have no padding, so the pixels can be written as one run, and px.size() must
    // be a multiple of channels.
    for (size_t i = 0; i < px.size(); i += channels) {
        if (channels == 1) {
            fputc(px[i], f);
        } else {
            fputc(px[i + 2], f);
            fputc(px[i + 1], f);
            fputc(px[i], f);
        }
    }
    // The file must be closed before cjpeg starts, or buffered pixels may not have reached it yet.
    fclose(f);
    const std::string cmd = "cjpeg -quality " + std::to_string(quality) + " -outfile " + jpg + " " + in;
    // The output is read only if cjpeg reports success. Both files are removed either way.
    const bool ok = std::system(cmd.c_str()) == 0 && ReadFile(jpg, out);
    std::filesystem::remove(in);
    std::filesystem::remove(jpg);
    return ok;
}

// Empty standard input keeps cjpeg from waiting for an image on the terminal.
bool HaveCjpeg() { return std::system("cjpeg -version >/dev/null 2>&1 </dev/null") == 0; }

void WriteQuality(IPropertyBag2* bag, float q) {
    // An array and not a literal, because pstrName points to non-const characters.
    char name[] = "ImageQuality";
    PROPBAG2 p{};
    p.dwType = PROPBAG2_TYPE_DATA;
    p.vt = VT_R4;
    p.pstrName = name;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R4;
    v.fltVal = q;
    ASSERT_EQ(bag->Write(1, &p, &v), S_OK);
}

// One frame through the whole encoder with a quality written into the bag.
std::vector<BYTE> EncodeWithQuality(IWICBitmapSource* src, float q) {
    // The order of calls matters: the bag comes from CreateNewFrame and must hold the quality
    // before the frame's Initialize reads it. The frame is committed before the encoder, and only
    // then is the stream's data taken as the finished file.
    auto stream = NewStream();
    KvComPtr<IWICBitmapEncoder> enc;
    KvComPtr<IWICBitmapFrameEncode> frame;
    KvComPtr<IPropertyBag2> bag;
    EXPECT_EQ(KvWicCreateJpegEncoder(enc.put()), S_OK);
    EXPECT_EQ(enc->Initialize(stream, WICBitmapEncoderNoCache), S_OK);
    EXPECT_EQ(enc->CreateNewFrame(frame.put(), bag.put()), S_OK);
    WriteQuality(bag, q);
    EXPECT_EQ(frame->Initialize(bag), S_OK);
    EXPECT_EQ(frame->WriteSource(src, nullptr), S_OK);
    EXPECT_EQ(frame->Commit(), S_OK);
    EXPECT_EQ(enc->Commit(), S_OK);
    return stream->Data();
}

// Filled step by step while decoding, so after an error some fields may already be set; check ok
// first. The -1 densities cannot come from a file, whose density fields are unsigned.
struct Decoded {
    bool ok = false;
    UINT width = 0, height = 0;
    int components = 0;
    J_COLOR_SPACE space = JCS_UNKNOWN;
    bool jfif = false, adobe = false;
    int densityUnit = -1, densityX = -1, densityY = -1;
    std::vector<BYTE> pixels;
};

struct TestErrorMgr {
    // Must stay the first member: libjpeg only knows the address of pub, and TestOnError casts it
    // back to the whole struct.
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// libjpeg does not allow error_exit to return, and its default handler ends the process. Jumping
// out turns a bad file into a failed test instead.
[[noreturn]] void TestOnError(j_common_ptr c) { longjmp(reinterpret_cast<TestErrorMgr*>(c->err)->jump, 1); }

// Kept apart from DecodeJpeg so that the jump crosses no C++ object with a destructor: the locals
// here are plain, and the decoder and the result belong to the caller, which can still use them
// afterwards.
bool DecodeRows(jpeg_decompress_struct* d, TestErrorMgr* err, const std::vector<BYTE>* file, Decoded* out) {
    // Must come before the first libjpeg call, since any of them may raise an error. It returns 0
    // when first called and 1 when TestOnError jumps back here.
    if (setjmp(err->jump) != 0) {
        return false;
    }
    jpeg_create_decompress(d);
    jpeg_mem_src(d, file->data(), static_cast<unsigned long>(file->size()));
    jpeg_read_header(d, TRUE);
    // The colour space as stored in the file, not the one the pixels are converted to on output.
    out->space = d->jpeg_color_space;
    out->jfif = d->saw_JFIF_marker;
    out->adobe = d->saw_Adobe_marker;
    out->densityUnit = d->density_unit;
    out->densityX = d->X_density;
    out->densityY = d->Y_density;
    jpeg_start_decompress(d);
    out->width = d->output_width;
    out->height = d->output_height;
    out->components = d->output_components;
    // The output size is read after jpeg_start_decompress, which settles it, and the buffer must
    // be complete before row pointers are taken into it.
    out->pixels.resize(size_t(out->width) * out->height * out->components);
    while (d->output_scanline < d->output_height) {
        // jpeg_read_scanlines advances output_scanline, so the next row's address follows from it
        // and the loop ends by itself.
        JSAMPROW row = out->pixels.data() + size_t(d->output_scanline) * out->width * out->components;
        jpeg_read_scanlines(d, &row, 1);
    }
    jpeg_finish_decompress(d);
    return true;
}

// Decodes with libjpeg itself: no colour conversion for CMYK, values as stored.
Decoded DecodeJpeg(const std::vector<BYTE>& file) {
    Decoded out;
    jpeg_decompress_struct d{};
    TestErrorMgr err{};
    // The error manager must be in place before the decoder is created, since creation can already
    // fail. jpeg_std_error fills in all the handlers, so error_exit is replaced after it.
    d.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = TestOnError;
    out.ok = DecodeRows(&d, &err, &file, &out);
    // Runs after success and after a jump alike, so an error leaks nothing.
    jpeg_destroy_decompress(&d);
    return out;
}

// No quality is passed to Encode, so the encoder's own default has to be the same as cjpeg's 90.
TEST(WicJpegEncoder, DefaultQualityIsByteIdenticalToCjpeg90) {
    if (!HaveCjpeg()) {
        GTEST_SKIP() << "cjpeg not installed";
    }
    struct Case {
        const GUID* format;
        UINT channels;
        UINT w, h;
    };
    // 1203 x 311 BGR rows span more than one band of the encoder; odd sizes exercise
    // the partial MCUs of 4:2:0.
    const Case kCases[] = {
        {&GUID_WICPixelFormat24bppBGR, 3, 1203, 311},
        {&GUID_WICPixelFormat24bppBGR, 3, 1, 1},
        {&GUID_WICPixelFormat8bppGray, 1, 77, 45},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " channels " << c.channels);
        const std::vector<BYTE> px = TestPixels(c.w, c.h, c.channels, c.w);
        auto bmp = BitmapFromBytes(c.w, c.h, *c.format, px, c.w * c.channels);
        const std::vector<BYTE> ours = Encode(GUID_ContainerFormatJpeg, bmp);
        std::vector<BYTE> theirs;
        ASSERT_TRUE(Cjpeg(px, c.w, c.h, c.channels, 90, &theirs));
        // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes and not the whole
        // files.
        EXPECT_TRUE(ours == theirs) << "ours " << ours.size() << " bytes, cjpeg " << theirs.size();
    }
}

TEST(WicJpegEncoder, ImageQualityOptionIsRoundedPercent) {
    if (!HaveCjpeg()) {
        GTEST_SKIP() << "cjpeg not installed";
    }
    const UINT w = 64, h = 48;
    const std::vector<BYTE> px = TestPixels(w, h, 3, 3);
    auto bmp = BitmapFromBytes(w, h, GUID_WICPixelFormat24bppBGR, px, w * 3);
    // 0.29f is 0.28999999: truncating the percentage would give 28.
    for (const auto& [q, expected] : {std::pair{0.29f, 29}, std::pair{0.75f, 75}, std::pair{7.0f, 100}}) {
        // The third case, 7.0, is above the range and must give the same file as quality 100.
        std::vector<BYTE> theirs;
        ASSERT_TRUE(Cjpeg(px, w, h, 3, expected, &theirs));
        EXPECT_TRUE(EncodeWithQuality(bmp, q) == theirs) << "ImageQuality " << q;
    }
}

TEST(WicJpegEncoder, QualityAndDensityMapping) {
    // Rounded to a whole percent, then held within 1 to 100: 0.899 gives 89.9 and so 90, while
    // 0.004 gives 0.4, rounds to 0 and is raised to 1. NaN must end at 1 too, though it compares
    // false with both limits.
    const std::pair<float, int> kQuality[] = {
        {0.9f, 90}, {0.899f, 90}, {0.5f, 50}, {0.01f, 1}, {0.004f, 1}, {0.0f, 1},
        {-5.0f, 1}, {1.0f, 100}, {2.5f, 100}, {std::nanf(""), 1},
    };
    for (const auto& [q, expected] : kQuality) {
        EXPECT_EQ(KvJpegQualityFromImageQuality(q), expected) << q;
    }
    // Rounded, then held within 1 to 65535, the most a 16-bit JFIF density field can hold: 299.5
    // gives 300, 72.4 gives 72, and 0.3 rounds to 0 and is raised to 1.
    const std::pair<double, int> kDensity[] = {
        {300.0, 300}, {299.5, 300}, {72.4, 72}, {0.3, 1}, {0.0, 1}, {-96.0, 1}, {65535.4, 65535}, {1e9, 65535},
    };
    for (const auto& [dpi, expected] : kDensity) {
        EXPECT_EQ(KvJpegDensityFromDpi(dpi), expected) << dpi;
    }
}

TEST(WicJpegEncoder, BagHoldsImageQualityDefault) {
    KvComPtr<IWICBitmapEncoder> enc;
    ASSERT_EQ(KvWicCreateJpegEncoder(enc.put()), S_OK);
    ASSERT_EQ(enc->Initialize(NewStream(), WICBitmapEncoderNoCache), S_OK);
    KvComPtr<IWICBitmapFrameEncode> frame;
    KvComPtr<IPropertyBag2> bag;
    ASSERT_EQ(enc->CreateNewFrame(frame.put(), bag.put()), S_OK);
    // The bag is read before anything is written to it, so the value found is the encoder's
    // default. Only the name is set in p, and it alone selects the option.
    char name[] = "ImageQuality";
    PROPBAG2 p{};
    p.pstrName = name;
    VARIANT v;
    HRESULT err = S_OK;
    ASSERT_EQ(bag->Read(1, &p, nullptr, &v, &err), S_OK);
    EXPECT_EQ(v.vt, VT_R4);
    EXPECT_EQ(v.fltVal, 0.9f);
}

TEST(WicJpegEncoder, JfifDensityOnlyAfterSetResolution) {
    const UINT w = 9, h = 7;
    auto bmp = BitmapFromBytes(w, h, GUID_WICPixelFormat8bppGray, TestPixels(w, h, 1, 1), w);
    struct Case {
        double dpiX, dpiY;
        int unit, x, y;
    };
    // Unit 1 means dots per inch, and unit 0 means that the numbers only give the pixel's aspect
    // ratio. The axes are rounded and limited separately: 96.5 becomes 97 while 0.2 on the other
    // axis becomes 1.
    const Case kCases[] = {
        {0, 0, 0, 1, 1},          // none set: unit 0, 1:1
        {300, 150.4, 1, 300, 150},
        {96.5, 0.2, 1, 97, 1},    // the engine never sends below 1; clamped anyway
        {1e6, 72, 1, 65535, 72},
    };
    for (const Case& c : kCases) {
        EncodeSettings s;
        s.dpiX = c.dpiX;
        s.dpiY = c.dpiY;
        const Decoded d = DecodeJpeg(Encode(GUID_ContainerFormatJpeg, bmp, s));
        ASSERT_TRUE(d.ok);
        EXPECT_TRUE(d.jfif);
        EXPECT_EQ(d.densityUnit, c.unit) << c.dpiX;
        EXPECT_EQ(d.densityX, c.x) << c.dpiX;
        EXPECT_EQ(d.densityY, c.y) << c.dpiY;
    }
}

TEST(WicJpegEncoder, CmykIsStoredInvertedBehindAdobeMarker) {
    const UINT w = 40, h = 24;
    const std::vector<BYTE> px = TestPixels(w, h, 4, 9);
    auto bmp = BitmapFromBytes(w, h, GUID_WICPixelFormat32bppCMYK, px, w * 4);
    EncodeSettings s;
    s.dpiX = s.dpiY = 200;  // CMYK has no JFIF header to hold it
    GUID written{};
    s.format = &GUID_WICPixelFormat32bppCMYK;
    const Decoded d = DecodeJpeg(Encode(GUID_ContainerFormatJpeg, bmp, s, nullptr, &written));
    EXPECT_EQ(written, GUID_WICPixelFormat32bppCMYK);
    ASSERT_TRUE(d.ok);
    // libjpeg saw an Adobe marker and no JFIF one, so the 200 dpi set above is not in a JFIF
    // header and must not make the encoder write one.
    EXPECT_TRUE(d.adobe);
    EXPECT_FALSE(d.jfif);
    // Plain CMYK, not YCCK, so the stored bytes can be compared with the source directly.
    EXPECT_EQ(d.space, JCS_CMYK);
    ASSERT_EQ(d.components, 4);
    ASSERT_EQ(d.pixels.size(), px.size());
    // Lossy at quality 90: every stored value is close to 255 - v, and on average very close.
    double total = 0;
    int worst = 0;
    for (size_t i = 0; i < px.size(); ++i) {
        // A source byte of 200 should be stored as about 55. Had the encoder left out the
        // inversion, the differences would far exceed both limits below.
        const int diff = std::abs(int(d.pixels[i]) - (255 - int(px[i])));
        total += diff;
        worst = std::max(worst, diff);
    }
    EXPECT_LT(total / px.size(), 3.0);
    EXPECT_LT(worst, 24);
}

TEST(WicJpegEncoder, NearestFormats) {
    // Black-and-white, wider and float gray all go to 8-bit gray. Of the CMYK formats listed only
    // the 32-bit one is kept; 64-bit CMYK goes to BGR, as do the indexed, RGB, alpha and
    // unspecified formats.
    const std::pair<const GUID*, const GUID*> kCases[] = {
        {&GUID_WICPixelFormat8bppGray, &GUID_WICPixelFormat8bppGray},
        {&GUID_WICPixelFormat24bppBGR, &GUID_WICPixelFormat24bppBGR},
        {&GUID_WICPixelFormat32bppCMYK, &GUID_WICPixelFormat32bppCMYK},
        {&GUID_WICPixelFormatBlackWhite, &GUID_WICPixelFormat8bppGray},
        {&GUID_WICPixelFormat16bppGray, &GUID_WICPixelFormat8bppGray},
        {&GUID_WICPixelFormat32bppGrayFloat, &GUID_WICPixelFormat8bppGray},
        {&GUID_WICPixelFormat8bppIndexed, &GUID_WICPixelFormat24bppBGR},
        {&GUID_WICPixelFormat24bppRGB, &GUID_WICPixelFormat24bppBGR},
        {&GUID_WICPixelFormat32bppBGRA, &GUID_WICPixelFormat24bppBGR},
        {&GUID_WICPixelFormat64bppCMYK, &GUID_WICPixelFormat24bppBGR},
        {&GUID_WICPixelFormatDontCare, &GUID_WICPixelFormat24bppBGR},
    };
    for (const auto& [wanted, expected] : kCases) {
        KvComPtr<IWICBitmapEncoder> enc;
        ASSERT_EQ(KvWicCreateJpegEncoder(enc.put()), S_OK);
        ASSERT_EQ(enc->Initialize(NewStream(), WICBitmapEncoderNoCache), S_OK);
        KvComPtr<IWICBitmapFrameEncode> frame;
        ASSERT_EQ(enc->CreateNewFrame(frame.put(), nullptr), S_OK);
        ASSERT_EQ(frame->Initialize(nullptr), S_OK);
        GUID f = *wanted;
        // f is both input and output: it takes the wanted format in and brings back the one to
        // write. A replaced format still returns S_OK, so callers have to compare f afterwards.
        ASSERT_EQ(frame->SetPixelFormat(&f), S_OK);
        EXPECT_EQ(f, *expected);
    }
}

TEST(WicJpegEncoder, OtherFormatsAreConvertedBeforeWriting) {
    // A black-and-white source becomes one gray component; a BGRA source three.
    const UINT w = 32, h = 16;
    // One bit per pixel and a width of 32 give rows of 4 bytes with no padding.
    std::vector<BYTE> bw(size_t(w / 8) * h);
    for (UINT y = 0; y < h; ++y) {
        for (UINT b = 0; b < w / 8; ++b) {
            // The edge lies at row 8, on the border of JPEG's 8 x 8 blocks. Each block is thus a
            // single flat colour, and the first and last pixels stay close to 0 and 255 despite
            // the lossy coding.
            bw[y * (w / 8) + b] = y < h / 2 ? 0x00 : 0xFF;  // top black, bottom white
        }
    }
    const Decoded gray = DecodeJpeg(Encode(GUID_ContainerFormatJpeg, BitmapFromBytes(w, h, GUID_WICPixelFormatBlackWhite, bw, w / 8)));
    ASSERT_TRUE(gray.ok);
    EXPECT_EQ(gray.components, 1);
    EXPECT_LT(gray.pixels[0], 8);
    EXPECT_GT(gray.pixels.back(), 247);

    const std::vector<BYTE> bgra = TestPixels(w, h, 4, 5);
    const Decoded colour = DecodeJpeg(Encode(GUID_ContainerFormatJpeg, BitmapFromBytes(w, h, GUID_WICPixelFormat32bppBGRA, bgra, w * 4)));
    ASSERT_TRUE(colour.ok);
    // The source has four channels; alpha has no place in the file and is dropped.
    EXPECT_EQ(colour.components, 3);
    EXPECT_EQ(colour.space, JCS_YCbCr);
}

TEST(WicJpegEncoder, FullMediumFailsTheSave) {
    const UINT w = 200, h = 120;
    auto bmp = BitmapFromBytes(w, h, GUID_WICPixelFormat24bppBGR, TestPixels(w, h, 3, 2), w * 3);
    // Covers a medium that takes no byte at all, one that fills up after 100 bytes and one that
    // fills up after 3000.
    for (size_t limit : {size_t(0), size_t(100), size_t(3000)}) {
        auto stream = NewStream({}, limit);
        KvComPtr<IWICBitmapEncoder> enc;
        KvComPtr<IWICBitmapFrameEncode> frame;
        ASSERT_EQ(KvWicCreateJpegEncoder(enc.put()), S_OK);
        ASSERT_EQ(enc->Initialize(stream, WICBitmapEncoderNoCache), S_OK);
        ASSERT_EQ(enc->CreateNewFrame(frame.put(), nullptr), S_OK);
        ASSERT_EQ(frame->Initialize(nullptr), S_OK);
        HRESULT hr = frame->WriteSource(bmp, nullptr);
        // The encoder may hold back output, so the full medium can show up in WriteSource or only
        // in Commit. Either is accepted, as long as the stream's own error code comes through.
        if (SUCCEEDED(hr)) {
            hr = frame->Commit();
        }
        EXPECT_EQ(hr, STG_E_MEDIUMFULL) << "limit " << limit;
        // The failed frame does not count as written, so the encoder must refuse to finish the
        // file.
        EXPECT_EQ(enc->Commit(), WINCODEC_ERR_FRAMEMISSING);
    }
}

TEST(WicJpegEncoder, RefusesSizesJpegCannotHold) {
    // One more than 65500, libjpeg's JPEG_MAX_DIMENSION, although a JPEG header's 16-bit field
    // could hold the number. A height of 1 keeps the bitmap small.
    const UINT w = 65501, h = 1;
    auto bmp = BitmapFromBytes(w, h, GUID_WICPixelFormat8bppGray, std::vector<BYTE>(w), w);
    HRESULT hr = S_OK;
    Encode(GUID_ContainerFormatJpeg, bmp, {}, &hr);
    EXPECT_EQ(hr, WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
}

}  // namespace
