// The PCX image class and reader: files written by ImageMagick and files built here
// (every accepted layout, the trailer, runs across blocks and reads, truncation,
// hostile headers) against ImageMagick's decode or their own indices, and the class's
// slots.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "image/KVPCXImageImpl.h"
#include "image/PCXBitmap.h"
#include "platform/wic/WICImageLimits.h"
#include "tests/image/image_test_support.h"

namespace {

using namespace imagetest;

// The defaults describe an 8-bit, single-plane, run-length coded file of version 5. The maxima are
// inclusive, so a width is xMax - xMin + 1 and the zero defaults mean one pixel. bytesPerLine has
// no usable default: the reader refuses 0, so a test that wants a readable file must set it.
struct PcxSpec {
    BYTE version = 5;
    BYTE encoding = 1;
    BYTE bits = 8;
    BYTE planes = 1;
    UINT xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    UINT dpiX = 0, dpiY = 0;
    std::array<BYTE, 48> palette16{};
    UINT bytesPerLine = 0;
    UINT paletteInfo = 1;
};

// Stores v little-endian, low byte first: 300 goes in as 0x2C, 0x01. Bits above the sixteenth are
// dropped, and at + 1 must lie inside the vector, since nothing here is checked.
void Put16(std::vector<BYTE>& out, size_t at, UINT v) {
    out[at] = BYTE(v);
    out[at + 1] = BYTE(v >> 8);
}

// Lays the fields out at their fixed offsets in a 128-byte block. Nothing is checked for
// consistency, which lets the refusal tests build contradictory headers. Bytes that no field
// covers stay zero.
std::vector<BYTE> Header(const PcxSpec& s) {
    std::vector<BYTE> h(128, 0);
    h[0] = 0x0A;
    h[1] = s.version;
    h[2] = s.encoding;
    h[3] = s.bits;
    Put16(h, 4, s.xMin);
    Put16(h, 6, s.yMin);
    Put16(h, 8, s.xMax);
    Put16(h, 10, s.yMax);
    Put16(h, 12, s.dpiX);
    Put16(h, 14, s.dpiY);
    // Sixteen three-byte colours fill bytes 16 to 63, so the plane count has to follow at 65 and
    // not directly after the palette.
    std::memcpy(h.data() + 16, s.palette16.data(), 48);
    h[65] = s.planes;
    Put16(h, 66, s.bytesPerLine);
    Put16(h, 68, s.paletteInfo);
    return h;
}

// Run-length data of the bytes, runs crossing line ends freely.
std::vector<BYTE> Encode(const std::vector<BYTE>& raw) {
    std::vector<BYTE> out;
    for (size_t i = 0; i < raw.size();) {
        size_t run = 1;
        // A run stops at 63 because the count has just the six low bits of its byte; a longer
        // stretch becomes several runs.
        while (i + run < raw.size() && raw[i + run] == raw[i] && run < 63) {
            ++run;
        }
        // A byte with both top bits set would be read as a count, so it needs a count in front
        // even when it stands alone. For example A5 F8 00 is written as A5 C1 F8 00.
        if (run > 1 || (raw[i] & 0xC0) == 0xC0) {
            out.push_back(BYTE(0xC0 | run));
        }
        out.push_back(raw[i]);
        i += run;
    }
    return out;
}

// The first vector is taken by value and extended, so a named argument keeps its contents and
// calls can be nested to join header, data and trailer.
std::vector<BYTE> Concat(std::vector<BYTE> a, const std::vector<BYTE>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A 0x0C marker (or another byte) and 256 triples.
std::vector<BYTE> Trailer(const std::vector<std::array<BYTE, 3>>& colours, BYTE marker = 0x0C) {
    // 769 is the marker plus 256 times 3. Entries that the caller does not supply stay black, and
    // colours past the 256th are ignored.
    std::vector<BYTE> t(769, 0);
    t[0] = marker;
    for (size_t i = 0; i < colours.size() && i < 256; ++i) {
        std::memcpy(t.data() + 1 + 3 * i, colours[i].data(), 3);
    }
    return t;
}

// Binds a fresh object to the stream and checks the result against the expected one. The object is
// returned even when binding is expected to fail. Binding succeeds for many headers that are
// refused later, so a test of those must go on to ask for the image info or the bitmap.
KvComPtr<IKVWicImage> Open(IStream* stream, HRESULT expected = S_OK, UINT frame = 0) {
    KvComPtr<IKVWicImage> image;
    EXPECT_EQ(KVPCXImageImpl::CreateKVPCXImageImpl(image.put()), S_OK);
    EXPECT_EQ(image->Initialize(stream, frame, true), expected);
    return image;
}

// The decoded bitmap of a PCX file built or read into memory (the file lives as
// long as the result).
struct Decoded {
    // Runs the path from bytes to bitmap and keeps the last result in hr instead of asserting, so
    // a test can also expect a failure. When no object could be made, hr stays E_FAIL.
    explicit Decoded(std::vector<BYTE> bytes) : file(std::move(bytes)) {
        image = Open(file.stream);
        if (image) {
            hr = image->GetBitmapSource(bitmap.put());
        }
    }
    // The file is declared first, so it is destroyed last: the bitmap and the image are released
    // while the stream and its bytes still exist. Keep this order.
    MemoryFile file;
    KvComPtr<IKVWicImage> image;
    KvComPtr<IWICBitmapSource> bitmap;
    HRESULT hr = E_FAIL;
};

GUID FormatOf(IWICBitmapSource* source) {
    GUID format{};
    EXPECT_EQ(source->GetPixelFormat(&format), S_OK);
    return format;
}

// Copies the source's palette out as plain values. The one-entry palette is just a container that
// CopyPalette overwrites; the count is asked for afterwards, so the vector has the size of the
// source's own palette.
std::vector<WICColor> PaletteOfSource(IWICBitmapSource* source) {
    KvComPtr<IWICPalette> palette = MakeWicPalette({0});
    EXPECT_EQ(source->CopyPalette(palette), S_OK);
    UINT count = 0;
    EXPECT_EQ(palette->GetColorCount(&count), S_OK);
    std::vector<WICColor> colors(count);
    UINT actual = 0;
    EXPECT_EQ(palette->GetColors(count, colors.data(), &actual), S_OK);
    return colors;
}

// ImageMagick's decode of the bytes as a PCX file, as 24-bit BGR rows.
std::vector<BYTE> ImageMagickBgr(const std::vector<BYTE>& pcx) {
    // The bytes take a detour through a temporary file because the converter works on paths. A
    // failed conversion is recorded without leaving the function, so the file is removed in that
    // case too. Red and blue are swapped at the end to match what ReadAsBgr returns.
    const std::string path = TempPath("in.pcx");
    WriteFileBytes(path, pcx);
    bool ok = false;
    std::vector<BYTE> rgb = ConvertToRgb(path, &ok);
    EXPECT_TRUE(ok);
    std::remove(path.c_str());
    return SwapRedBlue(rgb);
}

// Raw lines: image row y, plane p, byte i.
std::vector<BYTE> Lines(UINT rows, UINT planes, UINT bytesPerLine, BYTE (*value)(UINT y, UINT p, UINT i)) {
    // Row outermost, then plane, then byte is the order in which PCX stores its lines, so the
    // result can go straight into Encode. bytesPerLine includes padding, which the callback fills
    // as well. The callback is a plain function pointer, so a lambda passed here cannot capture
    // anything.
    std::vector<BYTE> raw;
    for (UINT y = 0; y < rows; ++y) {
        for (UINT p = 0; p < planes; ++p) {
            for (UINT i = 0; i < bytesPerLine; ++i) {
                raw.push_back(value(y, p, i));
            }
        }
    }
    return raw;
}

// ImageMagick reads 8-bit single-plane files only with a trailer: 256 grays.
std::vector<BYTE> GrayTrailer() {
    // Entry i is the gray of value i, so the converter's output shows each pixel's index as its
    // red, green and blue value.
    std::vector<std::array<BYTE, 3>> grays(256);
    for (UINT i = 0; i < 256; ++i) {
        grays[i] = {BYTE(i), BYTE(i), BYTE(i)};
    }
    return Trailer(grays);
}

// 37 is odd, so the 48 values are all different modulo 256, and a swapped channel or a palette
// shifted by one byte changes the colours. Triple 1, for example, is 122, 159, 196, or 0x7A9FC4.
std::array<BYTE, 48> HeaderPalette() {
    std::array<BYTE, 48> p{};
    for (UINT i = 0; i < 48; ++i) {
        p[i] = BYTE(i * 37 + 11);
    }
    return p;
}

// Fixture for the tests that depend on the external converter. A fatal failure in SetUp keeps the
// test body from running, so a missing tool is reported as a failure and not passed over.
class PcxFiles : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveConvert()) {
            FAIL() << "convert-im6.q16 is missing: install the imagemagick package";
        }
    }
};

// ---------------------------------------------------------------------------------
// Files written by ImageMagick

TEST_F(PcxFiles, WrittenByImageMagick) {
    // 37 x 29 (odd width: bytes per line = width), many colours.
    const UINT w = 37, h = 29;
    // A binary PPM: a text header, then red, green and blue bytes. The factors keep the first two
    // channels in range, as 36 * 7 and 28 * 9 are both 252, while the product x * y wraps.
    std::vector<BYTE> ppm;
    const std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    ppm.assign(head.begin(), head.end());
    for (UINT y = 0; y < h; ++y) {
        for (UINT x = 0; x < w; ++x) {
            ppm.push_back(BYTE(x * 7));
            ppm.push_back(BYTE(y * 9));
            ppm.push_back(BYTE((x * y) & 0xFF));
        }
    }
    const std::string input = TempPath("src.ppm");
    WriteFileBytes(input, ppm);
    struct Case {
        const char* name;
        const char* options;
        GUID format;
        HRESULT hr;
    };
    // The gray and two-colour images are expected as 24bppRGB, so the format follows from the
    // layout in the file and not from how few colours the picture has. The RGBA case is refused,
    // and its format is a placeholder that is not compared.
    const Case cases[] = {
        {"palette", "-colors 200 -type palette", GUID_WICPixelFormat8bppIndexed, S_OK},
        {"true colour", "-type truecolor -density 300", GUID_WICPixelFormat24bppRGB, S_OK},
        {"gray", "-colorspace gray", GUID_WICPixelFormat24bppRGB, S_OK},
        {"two colours", "-monochrome", GUID_WICPixelFormat24bppRGB, S_OK},
        {"RGBA", "-alpha set -channel A -evaluate set 50%", GUID_NULL, WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string output = TempPath("out.pcx");
        const std::string cmd = std::string("convert-im6.q16 '") + input + "' " + c.options + " '" + output + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        const std::vector<BYTE> bytes = ReadFileBytes(output);
        // The bytes are in memory by now and Decoded works from them, so the file can go before
        // the assertions below, which may leave the test early.
        std::remove(output.c_str());
        Decoded d(bytes);
        ASSERT_EQ(d.hr, c.hr);
        // A refused file has no bitmap, so the comparisons below would have nothing to work on.
        if (FAILED(c.hr)) {
            continue;
        }
        EXPECT_EQ(FormatOf(d.bitmap), c.format);
        UINT bw = 0, bh = 0;
        ASSERT_EQ(d.bitmap->GetSize(&bw, &bh), S_OK);
        EXPECT_EQ(bw, w);
        EXPECT_EQ(bh, h);
        // Both sides are brought to BGR rows, so indexed and true-colour results can be compared
        // with the same independent decoder.
        EXPECT_EQ(ReadAsBgr(d.bitmap), ImageMagickBgr(bytes));
        // This case alone passes a density to the converter; the 300 must come back through the
        // header's two resolution fields.
        if (std::string(c.name) == "true colour") {
            double x = 0, y = 0;
            ASSERT_EQ(d.bitmap->GetResolution(&x, &y), S_OK);
            EXPECT_EQ(x, 300.0);
            EXPECT_EQ(y, 300.0);
        }
    }
    std::remove(input.c_str());
}

// ---------------------------------------------------------------------------------
// Files built here

TEST_F(PcxFiles, OneAndTwoBitSinglePlane) {
    // 1 bit, 13 wide, 2 bytes per line: BlackWhite or 1bppIndexed by palette info;
    // checked against the file's own indices.
    for (UINT info : {0u, 1u}) {
        PcxSpec s;
        // Version 3 is accepted for 1-bit data, whereas 8-bit data in that version is refused (see
        // RefusedHeaders).
        s.version = 3;
        s.bits = 1;
        s.xMax = 12;
        s.yMax = 2;
        s.bytesPerLine = 2;
        s.paletteInfo = info;
        s.palette16 = HeaderPalette();
        // Three rows of two bytes. 13 pixels leave the three low bits of every second byte as
        // padding, and they are zero here. F8 and FF have both top bits set, so they pass through
        // the encoder as runs of one.
        const std::vector<BYTE> raw = {0xA5, 0xF8, 0x00, 0x08, 0xFF, 0xF8};
        Decoded d(Concat(Header(s), Encode(raw)));
        ASSERT_EQ(d.hr, S_OK);
        EXPECT_EQ(FormatOf(d.bitmap), info == 1 ? GUID_WICPixelFormat1bppIndexed : GUID_WICPixelFormatBlackWhite);
        EXPECT_EQ(ReadPixels(d.bitmap), raw);
        const std::vector<WICColor> palette = PaletteOfSource(d.bitmap);
        ASSERT_EQ(palette.size(), 2u);
        const std::array<BYTE, 48> header = HeaderPalette();
        // The header's colours are expected for both palette infos, so the BlackWhite bitmap
        // carries them too instead of plain black and white. The expected value is 0x007A9FC4.
        EXPECT_EQ(palette[1], WICColor(header[3] << 16 | header[4] << 8 | header[5])) << "header triple 1, alpha 0";
    }
    // 2 bits, 7 wide: 2bppIndexed with the header's first four colours, or 2bppGray.
    for (UINT info : {1u, 2u}) {
        PcxSpec s;
        s.bits = 2;
        s.xMax = 6;
        s.yMax = 1;
        s.bytesPerLine = 2;
        s.paletteInfo = info;
        s.palette16 = HeaderPalette();
        // Two rows of two bytes, four pixels to a byte from the top bits down: 0x1B is indices 0,
        // 1, 2, 3. The seventh pixel leaves two padding bits at the end of a row, zero in both
        // rows.
        const std::vector<BYTE> raw = {0x1B, 0xE4, 0xC6, 0x3C};
        const std::vector<BYTE> bytes = Concat(Header(s), Encode(raw));
        Decoded d(bytes);
        ASSERT_EQ(d.hr, S_OK);
        EXPECT_EQ(FormatOf(d.bitmap), info == 1 ? GUID_WICPixelFormat2bppIndexed : GUID_WICPixelFormat2bppGray);
        EXPECT_EQ(ReadPixels(d.bitmap), raw);
        // The gray variant is checked by its indices alone; this comparison also proves the
        // colours taken from the header.
        if (info == 1) {
            EXPECT_EQ(ReadAsBgr(d.bitmap), ImageMagickBgr(bytes));
        }
    }
}

TEST_F(PcxFiles, FourPlanesOfOneBit) {
    // Pixel x's index has plane p as bit p. Lines of 2 bytes for 10 pixels, and of 9
    // bytes for 61 pixels, so that every bit position of a plane byte and the padding
    // past the width are read.
    const struct {
        // 10 pixels just need their 2 bytes per plane. 61 pixels need 8, so a line of 9 leaves a
        // whole spare byte that must not appear as pixels.
        UINT w, h, bpl;
    } sizes[] = {{10, 3, 2}, {61, 4, 9}};
    for (const auto& size : sizes) {
        const UINT w = size.w, h = size.h, bpl = size.bpl;
        SCOPED_TRACE(w);
        // Because 3 is odd, any 16 pixels in a row within one x / 16 step use all 16 indices. The
        // x / 16 term keeps the row from repeating every 16 pixels, so a plane read two bytes off
        // is noticed.
        auto index = [](UINT x, UINT y) { return (x * 3 + y * 5 + x / 16) & 15; };
        std::vector<BYTE> raw;
        std::vector<BYTE> expected;
        for (UINT y = 0; y < h; ++y) {
            for (UINT p = 0; p < 4; ++p) {
                std::vector<BYTE> line(bpl);
                for (UINT x = 0; x < w; ++x) {
                    if ((index(x, y) >> p) & 1) {
                        // The leftmost pixel is the top bit of its byte: pixel 10 is bit 0x20 of
                        // byte 1.
                        line[x / 8] |= BYTE(0x80 >> (x % 8));
                    }
                }
                raw.insert(raw.end(), line.begin(), line.end());
            }
            for (UINT x = 0; x < w; x += 2) {
                // Two pixels share a byte, the left one in the high half. Row 0 starts with
                // indices 0, 3, 6, 9, which gives 03 69. With 61 pixels the last byte has no
                // right-hand pixel and its low half must be zero.
                expected.push_back(BYTE(index(x, y) << 4 | (x + 1 < w ? index(x + 1, y) : 0)));
            }
        }
        for (UINT info : {1u, 2u}) {
            SCOPED_TRACE(info);
            PcxSpec s;
            s.version = 2;
            s.bits = 1;
            s.planes = 4;
            s.xMax = w - 1;
            s.yMax = h - 1;
            s.bytesPerLine = bpl;
            s.paletteInfo = info;
            s.palette16 = HeaderPalette();
            const std::vector<BYTE> bytes = Concat(Header(s), Encode(raw));
            Decoded d(bytes);
            ASSERT_EQ(d.hr, S_OK);
            EXPECT_EQ(FormatOf(d.bitmap), info == 1 ? GUID_WICPixelFormat4bppIndexed : GUID_WICPixelFormat4bppGray);
            EXPECT_EQ(ReadPixels(d.bitmap), expected);
            // Both carry the header's 16 colours.
            const std::vector<WICColor> palette = PaletteOfSource(d.bitmap);
            ASSERT_EQ(palette.size(), 16u);
            // The last triple proves that the header palette is read to its end: bytes 45 to 47
            // are 0x8C, 0xB1 and 0xD6.
            EXPECT_EQ(palette[15],
                      WICColor(HeaderPalette()[45] << 16 | HeaderPalette()[46] << 8 | HeaderPalette()[47]));
            // The stride is that of four plane lines, more than the packed pixels need: 36 bytes
            // against 31 for 61 pixels. The pixel comparison above therefore also relies on
            // ReadPixels leaving the rest of a stride out. The casts down to KVWicBitmapBase are
            // unchecked and hold because the bitmap is of the project's own class.
            EXPECT_EQ(static_cast<KVWicBitmapBase*>(static_cast<IKVWicBitmap*>(static_cast<IWICBitmap*>(
                          KvComPtr<IWICBitmap>(d.bitmap).get())))
                          ->GetStride(),
                      4 * bpl);
            if (info == 1) {
                EXPECT_EQ(ReadAsBgr(d.bitmap), ImageMagickBgr(bytes));
            }
        }
    }
}

TEST_F(PcxFiles, EightBitPalettesAndTheTrailer) {
    const UINT w = 6, h = 4;
    // The largest value is 3 * 40 + 5 * 3 = 135, below 0xC0, and no two neighbours are equal.
    // Encode thus returns the 24 bytes unchanged, and cutting encoded bytes below cuts exactly as
    // many pixels.
    const std::vector<BYTE> raw = Lines(h, 1, w, [](UINT y, UINT, UINT i) { return BYTE(y * 40 + i * 3); });
    std::vector<std::array<BYTE, 3>> colours(256);
    for (UINT i = 0; i < 256; ++i) {
        // The three channels follow different rules, so a wrong channel order or a wrong entry
        // shows up. Entry 2 is 02 FD 0E.
        colours[i] = {BYTE(i), BYTE(255 - i), BYTE(i * 7)};
    }
    PcxSpec s;
    s.xMax = w - 1;
    s.yMax = h - 1;
    s.bytesPerLine = w;
    // With the marker: the trailer's colours, and its bytes are no pixel data (the
    // data is cut short here, so decoded trailer bytes would show as pixels).
    {
        std::vector<BYTE> data = Encode(raw);
        // 20 data bytes remain for 24 pixels. The file is 128 + 20 + 769 = 917 bytes long, so
        // header and trailer do not overlap.
        data.resize(data.size() - 4);
        const std::vector<BYTE> bytes = Concat(Concat(Header(s), data), Trailer(colours));
        ASSERT_GT(bytes.size(), 898u);
        Decoded d(bytes);
        ASSERT_EQ(d.hr, S_OK);
        EXPECT_EQ(FormatOf(d.bitmap), GUID_WICPixelFormat8bppIndexed);
        const std::vector<WICColor> palette = PaletteOfSource(d.bitmap);
        ASSERT_EQ(palette.size(), 256u);
        EXPECT_EQ(palette[2], WICColor(0x02FD0E));
        std::vector<BYTE> expected = raw;
        // Pixels that the data does not reach stay zero. If the trailer were decoded as data, the
        // first of these four would be its marker, 0x0C.
        std::fill(expected.end() - 4, expected.end(), 0);
        EXPECT_EQ(ReadPixels(d.bitmap), expected);
    }
    // A whole file with the trailer, against ImageMagick.
    {
        const std::vector<BYTE> bytes = Concat(Concat(Header(s), Encode(raw)), Trailer(colours));
        Decoded d(bytes);
        ASSERT_EQ(d.hr, S_OK);
        EXPECT_EQ(ReadPixels(d.bitmap), raw);
        EXPECT_EQ(ReadAsBgr(d.bitmap), ImageMagickBgr(bytes));
    }
    // Without the marker: 256 grays, and every byte after the header is data.
    {
        const std::vector<BYTE> bytes = Concat(Concat(Header(s), Encode(raw)), Trailer(colours, 0x0B));
        Decoded d(bytes);
        ASSERT_EQ(d.hr, S_OK);
        const std::vector<WICColor> palette = PaletteOfSource(d.bitmap);
        ASSERT_EQ(palette.size(), 256u);
        // The alpha byte is masked out, so only the gray value is tested here.
        EXPECT_EQ(palette[0x80] & 0xFFFFFF, 0x808080u);
        // The 24 data bytes already fill the image, so the rejected trailer that follows them does
        // not change a pixel.
        EXPECT_EQ(ReadPixels(d.bitmap), raw);
    }
    // 8-bit gray (palette info 2) without a trailer, which ImageMagick does not
    // read: 256 grays, the bytes as they are.
    {
        PcxSpec gray = s;
        gray.paletteInfo = 2;
        Decoded d(Concat(Header(gray), Encode(raw)));
        ASSERT_EQ(d.hr, S_OK);
        EXPECT_EQ(FormatOf(d.bitmap), GUID_WICPixelFormat8bppGray);
        EXPECT_EQ(ReadPixels(d.bitmap), raw);
        EXPECT_EQ(PaletteOfSource(d.bitmap).at(200) & 0xFFFFFF, 0xC8C8C8u);
    }
    // The trailer serves a 2-bit version-5 file too.
    {
        // The copied header leaves its own 16 colours black, so the four colours expected below
        // can have come from the trailer alone. They are its entries 0 to 3, matching the four
        // indices of a 2-bit pixel.
        PcxSpec two = s;
        two.bits = 2;
        two.xMax = 7;
        two.yMax = 0;
        two.bytesPerLine = 2;
        const std::vector<BYTE> bytes = Concat(Concat(Header(two), Encode({0x1B, 0xE4})), Trailer(colours));
        Decoded d(bytes);
        ASSERT_EQ(d.hr, S_OK);
        EXPECT_EQ(PaletteOfSource(d.bitmap),
                  std::vector<WICColor>({0x00FF00, 0x01FE07, 0x02FD0E, 0x03FC15}));
    }
}

TEST_F(PcxFiles, TrueColourPlanesAreInterleaved) {
    const UINT w = 5, h = 3, bpl = 6;  // one byte of padding per plane
    // The value tells row, plane and byte apart, and some of them, such as 50 + 160 = 210, exceed
    // 0xBF and go through the escape for single bytes.
    const std::vector<BYTE> raw = Lines(h, 3, bpl, [](UINT y, UINT p, UINT i) { return BYTE(y * 50 + p * 80 + i); });
    PcxSpec s;
    s.planes = 3;
    s.xMax = w - 1;
    s.yMax = h - 1;
    s.bytesPerLine = bpl;
    const std::vector<BYTE> bytes = Concat(Header(s), Encode(raw));
    Decoded d(bytes);
    ASSERT_EQ(d.hr, S_OK);
    EXPECT_EQ(FormatOf(d.bitmap), GUID_WICPixelFormat24bppRGB);
    // Three plane lines of 6 bytes make 18, although five pixels of three bytes need only 15; the
    // difference is the planes' padding.
    EXPECT_EQ(static_cast<KVWicBitmapBase*>(static_cast<IKVWicBitmap*>(KvComPtr<IKVWicBitmap>(d.bitmap).get()))
                  ->GetStride(),
              18u);
    std::vector<BYTE> expected;
    for (UINT y = 0; y < h; ++y) {
        for (UINT x = 0; x < w; ++x) {
            for (UINT p = 0; p < 3; ++p) {
                // Plane p of row y starts at line y * 3 + p of the raw data. Pixel 1 of row 0
                // becomes 1, 81, 161, in the planes' own order, and byte 5 of a plane line is left
                // out as padding.
                expected.push_back(raw[(y * 3 + p) * bpl + x]);
            }
        }
    }
    EXPECT_EQ(ReadPixels(d.bitmap), expected);
    EXPECT_EQ(ReadAsBgr(d.bitmap), ImageMagickBgr(bytes));
}

TEST_F(PcxFiles, RunsAcrossBlocksAndReads) {
    // 300 rows of 8 bits, 4 wide: the first block is rows 0 to 255 (1024 bytes).
    const UINT w = 4, h = 300;
    // The modulus keeps values at 190 or below, so none looks like a count, and neighbours differ.
    // The only runs in these files are the ones placed by hand below.
    const std::vector<BYTE> raw = Lines(h, 1, w, [](UINT y, UINT, UINT i) { return BYTE((y * 4 + i) % 191); });
    PcxSpec s;
    s.xMax = w - 1;
    s.yMax = h - 1;
    s.bytesPerLine = w;
    const std::vector<BYTE> head = Header(s);
    struct Case {
        const char* name;
        std::vector<BYTE> data;
    };
    // A run of 10 copies of byte 1020's value covering bytes 1020 to 1029 across the
    // block end; then the same image with a run that ends exactly at byte 1023.
    std::vector<BYTE> across = raw;
    std::fill(across.begin() + 1020, across.begin() + 1030, 0x55);
    // The parts before and after the run are encoded separately, which puts the run at an exact
    // place: 0xCA is 0xC0 plus a count of 10. Four copies belong to the first block and six to the
    // second, so the reader has to carry the rest of a run over the block end.
    std::vector<BYTE> acrossData = Encode(std::vector<BYTE>(across.begin(), across.begin() + 1020));
    acrossData.push_back(0xCA);
    acrossData.push_back(0x55);
    const std::vector<BYTE> tail = Encode(std::vector<BYTE>(across.begin() + 1030, across.end()));
    acrossData.insert(acrossData.end(), tail.begin(), tail.end());
    std::vector<BYTE> boundary = raw;
    // Bytes 1014 to 1023 are the last ten of the first block. The run is used up exactly there, so
    // nothing may be carried over: a leftover copy would shift the rows after it.
    std::fill(boundary.begin() + 1014, boundary.begin() + 1024, 0x66);
    std::vector<BYTE> boundaryData = Encode(std::vector<BYTE>(boundary.begin(), boundary.begin() + 1014));
    boundaryData.push_back(0xCA);
    boundaryData.push_back(0x66);
    const std::vector<BYTE> rest = Encode(std::vector<BYTE>(boundary.begin() + 1024, boundary.end()));
    boundaryData.insert(boundaryData.end(), rest.begin(), rest.end());
    for (const auto& [name, data, expected] :
         {std::tuple{"across", acrossData, across}, std::tuple{"boundary", boundaryData, boundary}}) {
        SCOPED_TRACE(name);
        // The gray trailer is needed for the comparison with the converter; the pixel indices do
        // not depend on it.
        const std::vector<BYTE> bytes = Concat(Concat(head, data), GrayTrailer());
        Decoded d(bytes);
        ASSERT_EQ(d.hr, S_OK);
        EXPECT_EQ(ReadPixels(d.bitmap), expected);
        EXPECT_EQ(ReadAsBgr(d.bitmap), ImageMagickBgr(bytes));
    }
}

TEST_F(PcxFiles, EmptyRunsAndACountByteAtTheEndOfARead) {
    // 4 x 1 pixels: one read is 8 bytes (two blocks' worth). Three 0xC0 runs produce
    // nothing, so the first read gives one byte, and its last byte is a count whose
    // value comes with the next read.
    PcxSpec s;
    s.xMax = 3;
    s.yMax = 0;
    s.bytesPerLine = 4;
    // The last byte of the first read is C3, a count of 3 without its value. The count has to
    // survive the refill, otherwise AA would come out once as a plain byte instead of three times.
    const std::vector<BYTE> data = {0xC0, 0x11, 0xC0, 0x22, 0xC0, 0x33, 0x01, 0xC3, 0xAA};
    const std::vector<BYTE> bytes = Concat(Concat(Header(s), data), GrayTrailer());
    Decoded d(bytes);
    ASSERT_EQ(d.hr, S_OK);
    EXPECT_EQ(ReadPixels(d.bitmap), std::vector<BYTE>({0x01, 0xAA, 0xAA, 0xAA}));
    EXPECT_EQ(ReadAsBgr(d.bitmap), ImageMagickBgr(bytes));
    // Two rows, one block: the empty runs and the refill give both rows in full.
    PcxSpec two = s;
    two.yMax = 1;
    // Four empty runs come before C8 77, eight copies that also cross the line end. Input that
    // yields no pixels must not be taken for the end of the data, or the image would stay zero.
    const std::vector<BYTE> twoData = {0xC0, 0x00, 0xC0, 0x00, 0xC0, 0x00, 0xC0, 0x00, 0xC8, 0x77};
    Decoded d2(Concat(Header(two), twoData));
    ASSERT_EQ(d2.hr, S_OK);
    EXPECT_EQ(ReadPixels(d2.bitmap), std::vector<BYTE>(8, 0x77));
}

TEST_F(PcxFiles, TruncatedPlanesLeaveZeros) {
    // Three planes of 8 bits and four of 1 bit, one row a block: the rows the data
    // reaches match the whole file's, every row after the data's end is zero.
    const struct {
        // The two layouts take different ways to a bitmap: three planes are interleaved into 24
        // bits, four 1-bit planes are combined into 4-bit indices.
        UINT planes, bits, bytesPerLine;
    } layouts[] = {{3, 8, 5}, {4, 1, 2}};
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.planes);
        const UINT h = 40;
        // Values run from 1 to 150. They are not zero, so a zero byte in the data cannot be
        // mistaken for a missing one, and they stay below 0xC0, so they need no escape.
        const std::vector<BYTE> raw = Lines(h, layout.planes, layout.bytesPerLine,
                                            [](UINT y, UINT p, UINT i) { return BYTE(1 + (y * 7 + p * 3 + i) % 150); });
        PcxSpec s;
        s.planes = layout.planes;
        s.bits = layout.bits;
        // In the 1-bit layout the width fills the bytes completely, 16 pixels in 2 bytes, so no
        // padding bits disturb the comparison.
        s.xMax = layout.bits == 8 ? layout.bytesPerLine - 1 : layout.bytesPerLine * 8 - 1;
        s.yMax = h - 1;
        s.bytesPerLine = layout.bytesPerLine;
        std::vector<BYTE> data = Encode(raw);
        // The uncut file serves as the reference because the decoded rows differ from the raw
        // plane lines in both layouts.
        Decoded whole(Concat(Header(s), data));
        ASSERT_EQ(whole.hr, S_OK);
        const std::vector<BYTE> expected = ReadPixels(whole.bitmap);
        // No neighbours are equal, so a byte of data is a byte of a plane line. Half of it is 300
        // of 600 bytes for three planes and 160 of 320 for four, 20 of the 40 rows in both cases.
        data.resize(data.size() / 2);
        Decoded cut(Concat(Header(s), data));
        ASSERT_EQ(cut.hr, S_OK);
        const std::vector<BYTE> pixels = ReadPixels(cut.bitmap);
        ASSERT_EQ(pixels.size(), expected.size());
        // Bytes in a packed row, derived from the result: 15 for five 24-bit pixels, 8 for sixteen
        // 4-bit ones.
        const size_t row = pixels.size() / h;
        size_t rows = 0;
        while (rows < h && std::equal(pixels.begin() + rows * row, pixels.begin() + (rows + 1) * row,
                                      expected.begin() + rows * row)) {
            ++rows;
        }
        // The bounds are deliberately wide: they prove that decoding got well into the data and
        // still stopped before the end, without fixing the row.
        EXPECT_GT(rows, h / 4);
        EXPECT_LT(rows, h);
        // One row may hold the last decoded bytes; every row after it is zero.
        for (size_t i = (rows + 1) * row; i < pixels.size(); ++i) {
            ASSERT_EQ(pixels[i], 0) << i;
        }
    }
}

TEST_F(PcxFiles, TruncatedDataLeavesZeros) {
    const UINT w = 5, h = 600;
    // Again nonzero, below 0xC0 and without equal neighbours, so the 3000 raw bytes encode to 3000
    // and the cut leaves 1500.
    const std::vector<BYTE> raw = Lines(h, 1, w, [](UINT y, UINT, UINT i) { return BYTE(1 + (y + i) % 150); });
    PcxSpec s;
    s.xMax = w - 1;
    s.yMax = h - 1;
    s.bytesPerLine = w;
    std::vector<BYTE> data = Encode(raw);
    data.resize(data.size() / 2);
    Decoded d(Concat(Header(s), data));
    ASSERT_EQ(d.hr, S_OK);
    const std::vector<BYTE> pixels = ReadPixels(d.bitmap);
    ASSERT_EQ(pixels.size(), raw.size());
    // The data stops inside the second block; everything after it is zero, nothing
    // repeats.
    size_t same = 0;
    while (same < raw.size() && pixels[same] == raw[same]) {
        ++same;
    }
    // The first block is 256 rows of 5 bytes, 1280 in all, so the 1500 bytes end inside the
    // second. A block buffer that still held the first block's rows would show them again after
    // that point; the loop below requires zeros there.
    EXPECT_GT(same, 1280u);
    EXPECT_LT(same, raw.size());
    for (size_t i = same; i < pixels.size(); ++i) {
        ASSERT_EQ(pixels[i], 0) << i;
    }
    // A header and nothing else: all zero.
    Decoded empty(Header(s));
    // Missing pixel data is no error for the reader, even when there is none at all; the header
    // alone decides whether a bitmap is made.
    ASSERT_EQ(empty.hr, S_OK);
    EXPECT_EQ(ReadPixels(empty.bitmap), std::vector<BYTE>(raw.size(), 0));
}

TEST(PcxHeaders, RefusedHeaders) {
    struct Case {
        const char* name;
        PcxSpec spec;
        HRESULT expected;
    };
    // A valid 10 x 10 header with 8 bits and one plane. A case starts from a fresh copy and
    // changes what it needs, so a refusal can be traced to that change.
    auto base = [] {
        PcxSpec s;
        s.xMax = 9;
        s.yMax = 9;
        s.bytesPerLine = 10;
        return s;
    };
    std::vector<Case> cases;
    // Takes the change as a callable because the lambdas all have different types, and applies it
    // to its own copy of the base.
    auto add = [&](const char* name, auto change, HRESULT hr) {
        PcxSpec s = base();
        change(s);
        cases.push_back({name, s, hr});
    };
    add("version 1", [](PcxSpec& s) { s.version = 1; }, WINCODEC_ERR_BADHEADER);
    add("version 6", [](PcxSpec& s) { s.version = 6; }, WINCODEC_ERR_BADHEADER);
    add("8 bits in version 3", [](PcxSpec& s) { s.version = 3; }, WINCODEC_ERR_BADHEADER);
    add("1 plane of 4 bits", [](PcxSpec& s) { s.bits = 4; }, WINCODEC_ERR_BADHEADER);
    add("2 planes", [](PcxSpec& s) { s.planes = 2; }, WINCODEC_ERR_BADHEADER);
    // The line length is changed along with the layout: 2 bytes are enough for ten 1-bit pixels,
    // so the plane count is what gets refused. The result is an unsupported format and not a bad
    // header, as with four planes of 8 bits.
    add("3 planes of 1 bit", [](PcxSpec& s) { s.planes = 3, s.bits = 1, s.bytesPerLine = 2; },
        WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
    add("4 planes of 8 bits", [](PcxSpec& s) { s.planes = 4; }, WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
    add("palette info 3", [](PcxSpec& s) { s.paletteInfo = 3; }, WINCODEC_ERR_BADHEADER);
    // The bounds have to be compared before the width is computed: 4 - 5 + 1 is an empty image,
    // and a lower maximum would wrap in unsigned arithmetic.
    add("xMax below xMin", [](PcxSpec& s) { s.xMin = 5, s.xMax = 4; }, WINCODEC_ERR_BADHEADER);
    add("yMax below yMin", [](PcxSpec& s) { s.yMin = 1, s.yMax = 0; }, WINCODEC_ERR_BADHEADER);
    add("bytes per line 0", [](PcxSpec& s) { s.bytesPerLine = 0; }, WINCODEC_ERR_BADHEADER);
    add("bytes per line short", [](PcxSpec& s) { s.bytesPerLine = 9; }, WINCODEC_ERR_BADHEADER);
    // An xMax of 16 means 17 pixels, one bit more than 2 bytes hold.
    add("1-bit line short", [](PcxSpec& s) { s.bits = 1, s.xMax = 16, s.bytesPerLine = 2; }, WINCODEC_ERR_BADHEADER);
    add("above the decode cap", [](PcxSpec& s) { s.xMax = 65534, s.yMax = 65535, s.bytesPerLine = 65535; },
        WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
    // The image is one pixel wide, just 65536 pixels, but its lines are 65535 bytes long. The
    // limit must therefore take the stored line length into account, not the visible width alone.
    add("padding above the decode cap", [](PcxSpec& s) { s.xMax = 0, s.yMax = 65535, s.bytesPerLine = 65535; },
        WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
    // Only the differences count: 109 - 100 + 1 and 16 - 7 + 1 both give 10, the size checked
    // below.
    add("accepted: minima offset", [](PcxSpec& s) { s.xMin = 100, s.xMax = 109, s.yMin = 7, s.yMax = 16; }, S_OK);
    for (const Case& c : cases) {
        // Data follows the header, so a refusal cannot be put down to a file that ends too early.
        MemoryFile file(Concat(Header(c.spec), std::vector<BYTE>(200, 0)));
        // Binding succeeds for all these headers, even the refused ones; the error appears when
        // the image info is asked for.
        KvComPtr<IKVWicImage> image = Open(file.stream);
        KviImageInfo info;
        EXPECT_EQ(image->GetImageInfo(&info), c.expected) << c.name;
        if (SUCCEEDED(c.expected)) {
            EXPECT_EQ(info.width, 10u);
            EXPECT_EQ(info.height, 10u);
            EXPECT_EQ(info.fileFormat, KvWicFileFormat_PCX);
        }
    }
    // Encoding 0 is no PCX stream at all: the next class is asked.
    PcxSpec raw = base();
    // Unlike the cases above, this one is turned down during binding, with the code that says the
    // stream is not of this type.
    raw.encoding = 0;
    MemoryFile notRle(Concat(Header(raw), std::vector<BYTE>(10, 0)));
    Open(notRle.stream, KV_E_UNSUPPORTED_TYPE);
    // Shorter than a header: bound, then E_UNEXPECTED.
    std::vector<BYTE> tiny(127, 0);
    // These three bytes are enough for binding, while 127 bytes are one short of the full header
    // that GetFileInfo needs.
    tiny[0] = 0x0A;
    tiny[1] = 0x05;
    tiny[2] = 0x01;
    MemoryFile shortFile(tiny);
    KvComPtr<IKVWicImage> image = Open(shortFile.stream);
    KviFileInfo info;
    EXPECT_EQ(image->GetFileInfo(&info), E_UNEXPECTED);
    EXPECT_EQ(image->GetFileInfo(&info), E_UNEXPECTED) << "tried again, fails again";
}

TEST(PcxHeaders, DecodeCapComesBeforeAnyBuffer) {
    // The limit is shared state outside the object, so it must be put back before the test ends.
    // The checks in between use EXPECT, which lets the test reach the reset even when they fail.
    // The image has 100 * 11 = 1100 pixels, just over the limit, and hardly any data, as the info
    // needs none.
    KvSetMaxImagePixels(1000);
    PcxSpec s;
    s.xMax = 99;
    s.yMax = 10;
    s.bytesPerLine = 100;
    MemoryFile file(Concat(Header(s), std::vector<BYTE>(10, 0)));
    KvComPtr<IKVWicImage> image = Open(file.stream);
    KviImageInfo info;
    EXPECT_EQ(image->GetImageInfo(&info), WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
    KvSetMaxImagePixels(0);
    // The same object succeeds once the limit is lifted, so a refusal is not remembered: the next
    // call looks at the header again.
    EXPECT_EQ(image->GetImageInfo(&info), S_OK);
}

TEST_F(PcxFiles, BlackAndWhiteTrailerEntriesLoadAsBlackWhite) {
    const UINT w = 9, h = 3;
    // Just two of the 256 entries are used by pixels. 200 is 0xC8 and so also passes through the
    // escape.
    const std::vector<BYTE> raw = Lines(h, 1, w, [](UINT y, UINT, UINT i) { return BYTE((y + i) % 3 ? 40 : 200); });
    // The unused entries are neither black nor white. The image still loads as BlackWhite, so the
    // colours that pixels refer to decide this, not the whole palette.
    std::vector<std::array<BYTE, 3>> colours(256, std::array<BYTE, 3>{0x12, 0x34, 0x56});
    colours[40] = {0, 0, 0};
    colours[200] = {255, 255, 255};
    PcxSpec s;
    s.xMax = w - 1;
    s.yMax = h - 1;
    s.bytesPerLine = w;
    MemoryFile file(Concat(Concat(Header(s), Encode(raw)), Trailer(colours)));
    KvComPtr<IKVWicImage> image = Open(file.stream);
    KviLoadOption option;
    option.continueOnError = 1;
    KviPostLoadOperation ops;
    KvComPtr<IWICBitmap> out;
    ASSERT_EQ(image->LoadImage(&option, &ops, out.put()), S_OK);
    EXPECT_EQ(FormatOf(out), GUID_WICPixelFormatBlackWhite);
    const std::vector<BYTE> pixels = ReadPixels(out);
    for (UINT y = 0; y < h; ++y) {
        for (UINT x = 0; x < w; ++x) {
            // Nine pixels take 2 bytes a row, top bit first, and a set bit is white. Pixel 8 is
            // the top bit of the second byte.
            const bool white = (pixels[y * 2 + x / 8] >> (7 - x % 8)) & 1;
            EXPECT_EQ(white, raw[y * w + x] == 200) << x << "," << y;
        }
    }
}

// ---------------------------------------------------------------------------------
// The class's slots

std::vector<BYTE> SmallPcx() {
    PcxSpec s;
    s.xMax = 3;
    s.yMax = 599;
    s.bytesPerLine = 4;
    return Concat(Header(s), Encode(std::vector<BYTE>(2400, 0x21)));
}

TEST(PcxImage, SlotsOfAnUnboundObject) {
    KvComPtr<IKVWicImage> image;
    ASSERT_EQ(KVPCXImageImpl::CreateKVPCXImageImpl(image.put()), S_OK);
    EXPECT_EQ(KVPCXImageImpl::CreateKVPCXImageImpl(nullptr), E_INVALIDARG);
    KviFileInfo file;
    KviImageInfo info;
    KviPaletteInfo palette;
    KvWicFileFormat format = 0;
    KvComPtr<IWICBitmapSource> source;
    std::vector<WICRect> segments;
    KvComPtr<IStream> stream;
    bool multi = true;
    KviLoadOption option;
    KviPostLoadOperation ops;
    KviSaveOption save;
    KvComPtr<IWICBitmap> out;
    KvComPtr<IWICMetadataBlockReader> reader;
    KvComPtr<IWICBitmapFrameDecode> frame;
    // Valid arguments are passed throughout, so the missing binding is the reason for this result.
    // GetBitmapFrameDecode is the exception below: it gives the same answer with and without a
    // binding.
    const HRESULT n = WINCODEC_ERR_NOTINITIALIZED;
    EXPECT_EQ(image->GetFileInfo(&file), n);
    EXPECT_EQ(image->GetFileFormat(&format), n);
    EXPECT_EQ(image->GetImageInfo(&info), n);
    EXPECT_EQ(image->GetImagePalette(&palette), n);
    EXPECT_EQ(image->GetThumbnail(out.put(), &info), n);
    EXPECT_EQ(image->GetBitmapSource(source.put()), n);
    EXPECT_EQ(image->GetSegments(&segments, 1, 1), n);
    EXPECT_EQ(image->GetStream(stream.put()), n);
    EXPECT_EQ(image->IsMultiPage(&multi), n);
    EXPECT_EQ(image->LoadImage(&option, &ops, out.put()), n);
    EXPECT_EQ(image->LoadMetadata(reader.put()), n);
    EXPECT_EQ(image->SaveImage(image, &option, &ops, &save), n);
    EXPECT_EQ(image->SaveBitmap(source, &save), n);
    EXPECT_EQ(image->GetBitmapFrameDecode(frame.put()), WINCODEC_ERR_UNSUPPORTEDOPERATION);
    // Never bound for writing.
    KvComPtr<IStream> target;
    // A real writable stream, so the refusals below come from the class and its choice of formats,
    // not from the target.
    ASSERT_EQ(KVWICKERNEL::StreamImplCreator::CreateSpooledWriteStream(target.put()), S_OK);
    EXPECT_EQ(image->InitializeForSave(target, KvWicFileFormat_PCX), E_NOTIMPL);
    EXPECT_EQ(image->InitializeForSave(target, KvWicFileFormat_BMP), KV_E_UNSUPPORTED_TYPE);
    EXPECT_EQ(image->InitializeForSave(nullptr, KvWicFileFormat_PCX), E_INVALIDARG);
    EXPECT_EQ(image->Initialize(nullptr, 0, true), E_INVALIDARG);
    // After all the failed attempts the object must still count as unbound.
    EXPECT_EQ(image->GetFileInfo(&file), n);
}

TEST(PcxImage, SlotsOfABoundObject) {
    MemoryFile pcx(SmallPcx());
    // Frame 3 of a PCX stream is its single image.
    KvComPtr<IKVWicImage> image = Open(pcx.stream, S_OK, 3);
    // An object is bound once. A second attempt is refused for reading and for writing, even with
    // the stream it already has.
    EXPECT_EQ(image->Initialize(pcx.stream, 0, true), KV_E_ALREADY_INITIALIZED);
    EXPECT_EQ(image->InitializeForSave(pcx.stream, KvWicFileFormat_PCX), KV_E_ALREADY_INITIALIZED);
    KviFileInfo file;
    // Filling the structure with 0xEE first makes a field that GetFileInfo leaves alone visible;
    // otherwise the zero test on the reserved bytes could pass by accident.
    std::memset(static_cast<void*>(&file), 0xEE, sizeof file);
    ASSERT_EQ(image->GetFileInfo(&file), S_OK);
    EXPECT_EQ(file.cbSize, 24u);
    EXPECT_EQ(file.reserved[0] | file.reserved[1] | file.reserved[2] | file.reserved[3], 0);
    EXPECT_EQ(file.sourceSize, pcx.bytes.size());
    EXPECT_EQ(file.frameCount, 1u);
    EXPECT_EQ(file.fileFormat, KvWicFileFormat_PCX);
    KvWicFileFormat format = 0;
    EXPECT_EQ(image->GetFileFormat(&format), S_OK);
    EXPECT_EQ(format, KvWicFileFormat_PCX);
    KviImageInfo info;
    ASSERT_EQ(image->GetImageInfo(&info), S_OK);
    // The sizes are written as numbers here and for the other two structures, so a change to what
    // they report fails the test instead of passing along with it.
    EXPECT_EQ(info.cbSize, 56u);
    EXPECT_EQ(info.width, 4u);
    EXPECT_EQ(info.height, 600u);
    EXPECT_EQ(info.bitsPerPixel, 8u);
    EXPECT_EQ(info.pixelFormat, GUID_WICPixelFormat8bppIndexed);
    KviPaletteInfo palette;
    ASSERT_EQ(image->GetImagePalette(&palette), S_OK);
    EXPECT_EQ(palette.count, 256u);
    EXPECT_EQ(palette.cbSize, 1060u);
    std::vector<WICRect> segments;
    // The vector is still empty here, so the zero argument is the reason for the refusal. The
    // valid call gives one rectangle over the full height, although decoding goes in blocks.
    EXPECT_EQ(image->GetSegments(&segments, 0, 1), E_INVALIDARG);
    EXPECT_EQ(image->GetSegments(nullptr, 1, 1), E_INVALIDARG);
    ASSERT_EQ(image->GetSegments(&segments, 1, 1), S_OK);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].Height, 600);
    EXPECT_EQ(image->GetSegments(&segments, 1, 1), E_INVALIDARG) << "the vector must be empty";
    KvComPtr<IStream> stream;
    ASSERT_EQ(image->GetStream(stream.put()), S_OK);
    // Compares the pointers: the caller gets the very stream the object was bound to, not a copy
    // or a wrapper.
    EXPECT_EQ(stream.get(), pcx.stream.get());
    bool multi = true;
    EXPECT_EQ(image->IsMultiPage(&multi), S_OK);
    EXPECT_FALSE(multi);
    KvComPtr<IWICMetadataBlockReader> reader;
    EXPECT_EQ(image->LoadMetadata(reader.put()), E_NOTIMPL);
    EXPECT_EQ(image->LoadMetadata(nullptr), E_INVALIDARG);
    KvComPtr<IWICBitmap> thumbnail;
    EXPECT_EQ(image->GetThumbnail(thumbnail.put(), &info), E_NOTIMPL);
    KvComPtr<IWICBitmapFrameDecode> frame;
    EXPECT_EQ(image->GetBitmapFrameDecode(frame.put()), WINCODEC_ERR_UNSUPPORTEDOPERATION);
    EXPECT_EQ(image->GetImageInfo(nullptr), E_INVALIDARG);
    KviLoadOption option;
    KvComPtr<IWICBitmap> out;
    EXPECT_EQ(image->LoadImage(nullptr, nullptr, out.put()), E_INVALIDARG);
    EXPECT_EQ(image->LoadImage(&option, nullptr, nullptr), E_INVALIDARG);
    // The post-load operations may be null here, while the options may not; SaveImage, in
    // contrast, insists on both.
    ASSERT_EQ(image->LoadImage(&option, nullptr, out.put()), S_OK);
    EXPECT_EQ(ReadPixels(out), std::vector<BYTE>(2400, 0x21));
    // Loaded once: the same bitmap comes back, and the stream is no longer held.
    KvComPtr<IWICBitmapSource> first, second;
    ASSERT_EQ(image->GetBitmapSource(first.put()), S_OK);
    ASSERT_EQ(image->GetBitmapSource(second.put()), S_OK);
    EXPECT_EQ(first.get(), second.get());
}

TEST(PcxImage, SaveOptionsAndTheByteCopy) {
    MemoryFile pcx(SmallPcx());
    KvComPtr<IKVWicImage> source = Open(pcx.stream);
    // A target bound for reading over a writable stream holding a PCX file.
    auto target = [&](const std::vector<BYTE>& content, KvComPtr<IStream>& stream) {
        EXPECT_EQ(KVWICKERNEL::StreamImplCreator::CreateSpooledWriteStream(stream.put()), S_OK);
        ULONG written = 0;
        EXPECT_EQ(stream->Write(content.data(), ULONG(content.size()), &written), S_OK);
        return Open(stream);
    };
    KviLoadOption option;
    KviPostLoadOperation ops;
    KviSaveOption save;
    KvComPtr<IWICBitmap> bitmap = MakeBitmap(2, 2, GUID_WICPixelFormat8bppGray);
    struct Case {
        const char* name;
        BYTE append, overwrite;
        HRESULT saveBitmap;
    };
    // The two flags decide before any encoding: neither means the existing file is in the way,
    // both contradict each other, and append is not supported. Only overwrite gets as far as the
    // encoder, which this class does not have.
    for (const Case& c : {Case{"neither", 0, 0, HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)},
                          Case{"append", 1, 0, WINCODEC_ERR_UNSUPPORTEDOPERATION},
                          Case{"both", 1, 1, E_INVALIDARG}, Case{"overwrite", 0, 1, E_NOTIMPL}}) {
        KvComPtr<IStream> stream;
        KvComPtr<IKVWicImage> image = target(SmallPcx(), stream);
        KviSaveOption o;
        o.append = c.append;
        o.overwrite = c.overwrite;
        EXPECT_EQ(image->SaveBitmap(bitmap, &o), c.saveBitmap) << c.name;
        STATSTG stat{};
        ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
        // Overwrite empties the stream before it reports E_NOTIMPL, so the old content is gone
        // although nothing was written. The three other refusals leave the 206 bytes in place.
        EXPECT_EQ(stat.cbSize.QuadPart, std::string(c.name) == "overwrite" ? 0u : SmallPcx().size()) << c.name;
    }
    {
        KvComPtr<IStream> stream;
        KvComPtr<IKVWicImage> image = target(SmallPcx(), stream);
        EXPECT_EQ(image->SaveBitmap(nullptr, &save), E_INVALIDARG);
        EXPECT_EQ(image->SaveBitmap(bitmap, nullptr), E_INVALIDARG);
    }
    // The byte copy: another PCX object, nothing to change.
    {
        std::vector<BYTE> other = SmallPcx();
        // The target starts out shorter than the 206-byte source and differs from it, so equality
        // afterwards proves that the content was replaced in full.
        other.resize(140);
        KvComPtr<IStream> stream;
        KvComPtr<IKVWicImage> image = target(other, stream);
        KviSaveOption o;
        o.overwrite = 1;
        ASSERT_EQ(image->SaveImage(source, &option, &ops, &o), S_OK);
        EXPECT_EQ(ReadAll(stream), pcx.bytes);
    }
    // Anything to change, or a source of another class: not done.
    struct Refusal {
        const char* name;
        KviLoadOption option;
        UINT operations;
        bool otherClass;
    };
    KviLoadOption flagged;
    // One load flag is enough to rule out the byte copy, since the stored bytes would no longer
    // match the requested image.
    flagged.toGray = 1;
    for (const Refusal& r : {Refusal{"load flag", flagged, 0, false}, Refusal{"operation", option, 1, false},
                             Refusal{"other class", option, 0, true}}) {
        KvComPtr<IStream> stream;
        KvComPtr<IKVWicImage> image = target(SmallPcx(), stream);
        KviSaveOption o;
        o.overwrite = 1;
        KviPostLoadOperation p;
        p.operations = r.operations;
        KvComPtr<FakeImage> fake(new FakeImage(bitmap));
        // Both branches give a plain pointer without a reference of its own; fake and source hold
        // the objects until the call is over.
        IKVWicImage* from = r.otherClass ? static_cast<IKVWicImage*>(fake.get()) : source.get();
        // Overwrite is set in all three cases, so the flags are not what stops the save; without
        // the byte copy there is no other way to write a PCX file.
        EXPECT_EQ(image->SaveImage(from, &r.option, &p, &o), E_NOTIMPL) << r.name;
    }
    KvComPtr<IStream> stream;
    KvComPtr<IKVWicImage> image = target(SmallPcx(), stream);
    EXPECT_EQ(image->SaveImage(nullptr, &option, &ops, &save), E_INVALIDARG);
    EXPECT_EQ(image->SaveImage(source, &option, nullptr, &save), E_INVALIDARG);
}

}  // namespace
