// The BMP decoder: hand-built files for each layout and fault, bmpsuite against its
// reference renderings, and damaged files under the sanitizers.
#include <atomic>
#include <cstring>
#include <thread>

#include "platform/wic/WICImageLimits.h"
#include "tests/platform/wic/codecs/codec_test_util.h"

namespace {

using codectest::Bytes;

// Stores the low byte first, as BMP fields are laid out. It overwrites in place and never grows
// the buffer, so at + 2 must not pass its end.
void Put16(Bytes& b, size_t at, UINT v) {
    b[at] = BYTE(v);
    b[at + 1] = BYTE(v >> 8);
}
// Same rule as Put16 for four bytes: 0x00102030 is stored as 30 20 10 00.
void Put32(Bytes& b, size_t at, UINT v) {
    for (int i = 0; i < 4; ++i) {
        b[at + i] = BYTE(v >> (8 * i));
    }
}

// A BMP file with a 40-byte header; `extra` (masks, palette) follows the header and
// the rows follow it (bfOffBits points there unless `offBits` says otherwise).
Bytes MakeBmp(INT32 width, INT32 height, UINT bpp, UINT compression, const Bytes& extra, const Bytes& rows,
              UINT colorsUsed = 0, INT32 ppm = 0, UINT offBits = 0) {
    // 54 is the 14-byte file header plus the 40-byte info header. Zero filling matters, because
    // fields not set below, such as the image size at 34, are then 0 in the file.
    Bytes b(54, 0);
    b[0] = 'B';
    b[1] = 'M';
    // An offBits of 0 selects the computed offset, so a caller can't ask for a stated offset of 0
    // through this parameter.
    Put32(b, 10, offBits ? offBits : UINT(54 + extra.size()));
    Put32(b, 14, 40);
    Put32(b, 18, UINT(width));
    // The cast keeps the two's complement bits, so a height of -2 is stored as 0xFFFFFFFE and
    // reads back as top-down.
    Put32(b, 22, UINT(height));
    Put16(b, 26, 1);
    Put16(b, 28, bpp);
    Put32(b, 30, compression);
    // One value serves both the horizontal and the vertical resolution.
    Put32(b, 38, UINT(ppm));
    Put32(b, 42, UINT(ppm));
    Put32(b, 46, colorsUsed);
    codectest::Append(b, extra);
    codectest::Append(b, rows);
    // The file size goes in last because it has to count the extra bytes and the rows. Tests that
    // cut the file afterwards leave this field stating the old length.
    Put32(b, 2, UINT(b.size()));
    return b;
}

// Packs the masks as consecutive little-endian values; the tests pass them in the order red,
// green, blue, then alpha if there is one.
Bytes Masks(std::initializer_list<UINT> masks) {
    Bytes b(masks.size() * 4);
    size_t i = 0;
    for (UINT m : masks) {
        Put32(b, 4 * i++, m);
    }
    return b;
}

// Palette entries B, G, R, 0 from 0xRRGGBB values.
Bytes Palette(std::initializer_list<UINT> rgb) {
    Bytes b;
    for (UINT c : rgb) {
        codectest::Append(b, Bytes{BYTE(c), BYTE(c >> 8), BYTE(c >> 16), 0});
    }
    return b;
}

// Hands back both results of the creation call: the status through hr, which is overwritten each
// time, and the decoder, which is expected to be null when the status is a failure.
KvComPtr<IWICBitmapDecoder> Open(const Bytes& file, HRESULT* hr) {
    KvComPtr<IWICBitmapDecoder> dec;
    *hr = KvWicCreateBmpDecoder(codectest::Stream(file), WICDecodeMetadataCacheOnDemand, dec.put());
    return dec;
}

// Folds a failed open into the hr of the returned pixels, so callers check one status whether the
// header or the pixel data was refused.
codectest::Pixels Decode(const Bytes& file) {
    HRESULT hr = S_OK;
    auto dec = Open(file, &hr);
    if (FAILED(hr)) {
        codectest::Pixels p;
        p.hr = hr;
        return p;
    }
    return codectest::DecodeFrame(dec, 0);
}

TEST(BmpDecoder, StoredFormatsBottomUpAndTopDown) {
    // 2 x 2, 24 bits: rows padded to 8 bytes; the stored first row is the image's last.
    const Bytes rows24 = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
    // Each row is 2 x 3 = 6 bytes plus 2 of padding. The decoded data is 12 bytes, so the padding
    // is gone, and only the sign of the height decides which stored row comes first.
    auto up = Decode(MakeBmp(2, 2, 24, BI_RGB, {}, rows24));
    ASSERT_EQ(up.hr, S_OK);
    EXPECT_EQ(up.format, GUID_WICPixelFormat24bppBGR);
    EXPECT_EQ(up.data, (Bytes{7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6}));
    auto down = Decode(MakeBmp(2, -2, 24, BI_RGB, {}, rows24));
    ASSERT_EQ(down.hr, S_OK);
    EXPECT_EQ(down.data, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));

    // Each bit count with the format it must be reported as when no masks are given. The depths up
    // to 8 need a palette; the others are stored without one.
    struct Case {
        UINT bpp;
        GUID format;
    } cases[] = {{1, GUID_WICPixelFormat1bppIndexed},  {2, GUID_WICPixelFormat2bppIndexed},
                 {4, GUID_WICPixelFormat4bppIndexed},  {8, GUID_WICPixelFormat8bppIndexed},
                 {16, GUID_WICPixelFormat16bppBGR555}, {32, GUID_WICPixelFormat32bppBGR},
                 {48, GUID_WICPixelFormat48bppRGB},    {64, GUID_WICPixelFormat64bppRGBA}};
    for (const Case& c : cases) {
        // One row of 8 pixels, taken as it is stored.
        Bytes row(c.bpp, 0);
        // Eight pixels of bpp bits are exactly bpp bytes. The 1-bit and 2-bit rows are thus 1 and
        // 2 bytes long, short of the 4-byte row padding, and must decode even though the file ends
        // there.
        for (size_t i = 0; i < row.size(); ++i) {
            row[i] = BYTE(0x11 * (i + 1));
        }
        auto p = Decode(MakeBmp(8, 1, c.bpp, BI_RGB, c.bpp <= 8 ? Palette({0}) : Bytes{}, row, c.bpp <= 8 ? 1 : 0));
        ASSERT_EQ(p.hr, S_OK) << c.bpp;
        EXPECT_EQ(p.format, c.format) << c.bpp;
        // A byte compare over the output stride shows that nothing is converted or swapped. In the
        // 32-bit case this includes the fourth byte, which the format doesn't use.
        EXPECT_EQ(0, memcmp(p.data.data(), row.data(), p.stride)) << c.bpp;
    }
}

// Reads the palette, the resolution and a partial rectangle from one frame, then checks the
// limits: a colour count that is too large, no stated resolution, and a format with no palette.
TEST(BmpDecoder, PaletteCountResolutionAndRectangles) {
    // 4 bits, biClrUsed 3: three opaque entries; an index past them stays as it is.
    const Bytes rows = {0x01, 0x25, 0, 0};  // pixels 0 1 2 5
    HRESULT hr = S_OK;
    auto dec = Open(MakeBmp(4, 1, 4, BI_RGB, Palette({0x102030, 0x405060, 0x708090}), rows, 3, 2835), &hr);
    ASSERT_EQ(hr, S_OK);
    auto f = codectest::Frame(dec, 0);
    KvComPtr<IWICPalette> pal;
    ASSERT_EQ(KvWicCreatePalette(pal.put()), S_OK);
    ASSERT_EQ(f->CopyPalette(pal), S_OK);
    WICColor colors[16];
    UINT n = 0;
    ASSERT_EQ(pal->GetColors(16, colors, &n), S_OK);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(colors[1], 0xFF405060u);
    double dx = 0, dy = 0;
    ASSERT_EQ(f->GetResolution(&dx, &dy), S_OK);
    // 2835 x 0.0254 = 72.009, which is just inside the tolerance of 0.01.
    EXPECT_NEAR(dx, 72.0, 0.01);  // 2835 pixels per metre
    EXPECT_NEAR(dy, 72.0, 0.01);

    // An odd x offset in a 4-bit row lands at bit 0 of the buffer.
    const WICRect r{1, 0, 3, 1};
    // Pixels 1, 2 and 5 are asked for, so the row has to be shifted by one nibble: 0x01 0x25
    // becomes 0x12 0x5_. Three pixels fill 12 bits, so the low nibble of the last byte is masked
    // out of the check.
    BYTE out[2] = {0, 0xFF};
    ASSERT_EQ(f->CopyPixels(&r, 2, 2, out), S_OK);
    EXPECT_EQ(out[0], 0x12);
    EXPECT_EQ(out[1] & 0xF0, 0x50);

    // biClrUsed above 2^bpp reads 2^bpp entries; none stated is 0 x 0 dpi.
    Bytes pal2 = Palette({0xFF0000, 0x00FF00, 0x0000FF});
    // The header claims 300 colours and the file holds three, but a 1-bit image can index two, so
    // the count must come back as 2.
    auto g = codectest::Frame(Open(MakeBmp(8, 1, 1, BI_RGB, pal2, {0xF0, 0, 0, 0}, 300), &hr), 0);
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(g->CopyPalette(pal), S_OK);
    ASSERT_EQ(pal->GetColorCount(&n), S_OK);
    EXPECT_EQ(n, 2u);
    ASSERT_EQ(g->GetResolution(&dx, &dy), S_OK);
    EXPECT_EQ(dx, 0.0);
    EXPECT_EQ(dy, 0.0);
    auto rgb = codectest::Frame(Open(MakeBmp(1, 1, 24, BI_RGB, {}, {1, 2, 3, 0}), &hr), 0);
    EXPECT_EQ(rgb->CopyPalette(pal), WINCODEC_ERR_PALETTEUNAVAILABLE);
}

// Masks that match a WIC format must pass the stored bytes through under that format's name. Any
// other layout here is scaled to 8 bits a channel and comes out as 32-bit BGR, or BGRA when there
// is an alpha mask.
TEST(BmpDecoder, BitFieldsPassOrScale) {
    // Byte order in the expected pixel is blue, green, red, then the fourth byte. For scaled
    // pixels without an alpha mask that byte is 255, while the passed-through 32-bit BGR pixel
    // keeps its stored 0.
    struct Case {
        UINT bpp;
        Bytes masks;
        UINT compression;
        UINT pixel;
        GUID format;
        Bytes expect;  // the decoded pixel's bytes
    } cases[] = {
        {16, Masks({0x7C00, 0x03E0, 0x001F}), BI_BITFIELDS, 0x7FFF, GUID_WICPixelFormat16bppBGR555, {0xFF, 0x7F}},
        {16, Masks({0xF800, 0x07E0, 0x001F}), BI_BITFIELDS, 0x1234, GUID_WICPixelFormat16bppBGR565, {0x34, 0x12}},
        {32, Masks({0xFF0000, 0xFF00, 0xFF}), BI_BITFIELDS, 0x00123456, GUID_WICPixelFormat32bppBGR,
         {0x56, 0x34, 0x12, 0x00}},
        {32, Masks({0xFF0000, 0xFF00, 0xFF, 0xFF000000u}), BI_ALPHABITFIELDS, 0x80123456,
         GUID_WICPixelFormat32bppBGRA, {0x56, 0x34, 0x12, 0x80}},
        // 2-3-1 bits: r 2 of 3 -> 170, g 5 of 7 -> 182, b 1 of 1 -> 255.
        {16, Masks({0x0030, 0x000E, 0x0001}), BI_BITFIELDS, 0x002B, GUID_WICPixelFormat32bppBGR,
         {255, 182, 170, 255}},
        // 8-8-0 (bmpsuite's rgb16-880): the zero mask reads 0.
        {16, Masks({0xFF00, 0x00FF, 0}), BI_BITFIELDS, 0x8040, GUID_WICPixelFormat32bppBGR, {0, 0x40, 0x80, 255}},
        // 10-10-10-2 with alpha: 1023 -> 255, 512 -> 128, 0, alpha 1 of 3 -> 85.
        {32, Masks({0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000u}), BI_ALPHABITFIELDS,
         (1u << 30) | (1023u << 20) | (512u << 10), GUID_WICPixelFormat32bppBGRA, {0, 128, 255, 85}},
    };
    for (const Case& c : cases) {
        // Four bytes hold one pixel of either size: a 32-bit pixel fills the row, and a 16-bit one
        // leaves two zero bytes as the padding. The low byte goes first, so 0x1234 is stored as 34
        // 12.
        Bytes row(4, 0);
        for (UINT i = 0; i < c.bpp / 8; ++i) {
            row[i] = BYTE(c.pixel >> (8 * i));
        }
        auto p = Decode(MakeBmp(1, 1, c.bpp, c.compression, c.masks, row));
        ASSERT_EQ(p.hr, S_OK) << c.pixel;
        EXPECT_EQ(p.format, c.format) << c.pixel;
        EXPECT_EQ(p.data, c.expect) << c.pixel;
    }
}

// 4 x 3 RLE8 fixtures: stored rows bottom first.
TEST(BmpDecoder, Rle8RunsDeltasAndClipping) {
    // The six entries are fewer than either depth can index. The checks below compare indices and
    // not colours, so index 6 in the RLE4 data does no harm.
    const Bytes pal = Palette({0, 0x111111, 0x222222, 0x333333, 0x444444, 0x555555});
    // Row 0 (bottom): run of 6 x 1 clipped to 4; EOL. Row 1: literal 2 3 4 (padded),
    // delta (0, 1) into row 2 at x 3; a run of 5 there; end of bitmap.
    const Bytes rle = {6, 1, 0, 0, 0, 3, 2, 3, 4, 0, 0, 2, 0, 1, 1, 5, 0, 1};
    auto p = Decode(MakeBmp(4, 3, 8, BI_RLE8, pal, rle));
    ASSERT_EQ(p.hr, S_OK);
    EXPECT_EQ(p.format, GUID_WICPixelFormat8bppIndexed);
    // The output is top row first, so the stored rows appear in reverse. Pixels jumped over by the
    // delta, three in the top row and one in the middle row, read as index 0.
    EXPECT_EQ(p.data, (Bytes{0, 0, 0, 5, 2, 3, 4, 0, 1, 1, 1, 1}));

    // A delta off the top of the image ends it: the rest stays index 0.
    const Bytes off = {2, 3, 0, 2, 1, 200, 4, 4, 0, 1};
    auto q = Decode(MakeBmp(4, 3, 8, BI_RLE8, pal, off));
    ASSERT_EQ(q.hr, S_OK);
    EXPECT_EQ(q.data, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 3, 3, 0, 0}));

    // RLE4: nibble runs alternate, literals pad to 16 bits.
    const Bytes rle4 = {3, 0x12, 0, 0, 0, 3, 0x45, 0x60, 0, 0, 0, 1};
    auto r = Decode(MakeBmp(4, 2, 4, BI_RLE4, pal, rle4));
    ASSERT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.format, GUID_WICPixelFormat4bppIndexed);
    EXPECT_EQ(r.data, (Bytes{0x45, 0x60, 0x12, 0x10}));

    // Top-down RLE is refused.
    HRESULT hr = S_OK;
    // The data is the same as in the first case; only the sign of the height differs, so the
    // refusal has to come from the header.
    Open(MakeBmp(4, -3, 8, BI_RLE8, pal, rle), &hr);
    EXPECT_EQ(hr, WINCODEC_ERR_BADHEADER);
}

// Opening a cut file succeeds; the loss shows only when a missing row is copied. A caller can
// therefore still read the rows that are present, one rectangle at a time, after a full copy has
// failed.
TEST(BmpDecoder, MissingRowsFailAfterTheRowsWritten) {
    // 2 x 3 24-bit bottom-up, cut inside the second stored row: image rows 0 and 1 are
    // missing, row 2 (the first stored) is there.
    Bytes rows(8 * 3);
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i] = BYTE(i + 1);
    }
    Bytes file = MakeBmp(2, 3, 24, BI_RGB, {}, rows);
    // Keeps the headers, one whole 8-byte row and half of the next. The full copy starts at image
    // row 0, which is missing, so it fails with the buffer untouched.
    file.resize(54 + 8 + 4);
    HRESULT hr = S_OK;
    auto f = codectest::Frame(Open(file, &hr), 0);
    ASSERT_EQ(hr, S_OK);
    Bytes out(8 * 3, 0xEE);
    EXPECT_EQ(f->CopyPixels(nullptr, 8, UINT(out.size()), out.data()), WINCODEC_ERR_BADIMAGE);
    EXPECT_EQ(out[0], 0xEE);  // nothing made up
    const WICRect bottom{0, 2, 2, 1};
    ASSERT_EQ(f->CopyPixels(&bottom, 8, 8, out.data()), S_OK);
    EXPECT_EQ(out[5], 6);

    // Top-down: the first rows are written before the failure.
    Bytes down = MakeBmp(2, -3, 24, BI_RGB, {}, rows);
    // The second row has 5 of its 6 pixel bytes, so a single missing byte is enough to fail a row.
    // Row 0 is already in the buffer by then, and the last byte of row 1 must still be 0xEE.
    down.resize(54 + 8 + 5);
    auto g = codectest::Frame(Open(down, &hr), 0);
    std::fill(out.begin(), out.end(), 0xEE);
    EXPECT_EQ(g->CopyPixels(nullptr, 8, UINT(out.size()), out.data()), WINCODEC_ERR_BADIMAGE);
    EXPECT_EQ(out[5], 6);
    EXPECT_EQ(out[8 + 5], 0xEE);

    // RLE data that ends early: the rows below the cut decode, the rest fail.
    const Bytes pal = Palette({0, 0x111111});
    // The bottom row is a full run of four, and the next row stops after two pixels with no end
    // marker. Unlike a delta off the image, which leaves zeros and succeeds, data that runs out is
    // an error.
    auto cut = codectest::Frame(Open(MakeBmp(4, 3, 8, BI_RLE8, pal, {4, 1, 0, 0, 2, 1}), &hr), 0);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(cut->CopyPixels(nullptr, 4, 12, out.data()), WINCODEC_ERR_BADIMAGE);
    ASSERT_EQ(cut->CopyPixels(&bottom, 4, 4, out.data()), S_OK);
    EXPECT_EQ(out[0], 1);
}

// Each fault must give its own code and no decoder. BADHEADER marks headers that contradict
// themselves or the file, while JPEG and PNG payloads are legal in a BMP and so count as
// unsupported.
TEST(BmpDecoder, HeadersRefused) {
    const Bytes pal = Palette({0, 0xFFFFFF});
    // The label is printed on a mismatch to tell the rows of the table apart. In the palette row,
    // the pixel offset 54 + 1024 leaves space for 256 entries of 4 bytes, but the file ends at
    // byte 54.
    struct Case {
        const char* what;
        Bytes file;
        HRESULT hr;
    } cases[] = {
        {"zero width", MakeBmp(0, 1, 24, BI_RGB, {}, {0, 0, 0, 0}), WINCODEC_ERR_BADHEADER},
        {"negative width", MakeBmp(-5, 1, 24, BI_RGB, {}, {0, 0, 0, 0}), WINCODEC_ERR_BADHEADER},
        {"zero height", MakeBmp(1, 0, 24, BI_RGB, {}, {}), WINCODEC_ERR_BADHEADER},
        {"bit count 7", MakeBmp(1, 1, 7, BI_RGB, {}, {0, 0, 0, 0}), WINCODEC_ERR_BADHEADER},
        {"RLE8 at 4 bits", MakeBmp(1, 1, 4, BI_RLE8, pal, {0, 1}), WINCODEC_ERR_BADHEADER},
        {"bit fields at 24 bits", MakeBmp(1, 1, 24, BI_BITFIELDS, Masks({1, 2, 4}), {0, 0, 0, 0}),
         WINCODEC_ERR_BADHEADER},
        {"BI_JPEG", MakeBmp(1, 1, 24, BI_JPEG, {}, {0xFF, 0xD8}), WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT},
        {"BI_PNG", MakeBmp(1, 1, 24, BI_PNG, {}, {0x89, 'P'}), WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT},
        {"palette past the end", MakeBmp(1, 1, 8, BI_RGB, {}, {}, 0, 0, 54 + 1024), WINCODEC_ERR_BADHEADER},
        {"65535 x 65535 in 100 bytes", MakeBmp(65535, 65535, 24, BI_RGB, {}, Bytes(46, 0)),
         WINCODEC_ERR_IMAGESIZEOUTOFRANGE},
        {"header cut", Bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0}, WINCODEC_ERR_BADHEADER},
    };
    for (const Case& c : cases) {
        HRESULT hr = S_OK;
        auto dec = Open(c.file, &hr);
        EXPECT_EQ(hr, c.hr) << c.what;
        EXPECT_EQ(dec.get(), nullptr) << c.what;
    }
    Bytes badSize = MakeBmp(1, 1, 24, BI_RGB, {}, {0, 0, 0, 0});
    // Offset 14 holds the size of the info header, which tells the decoder the layout of what
    // follows. The rest of the file is valid, so 66 alone must cause the refusal.
    Put32(badSize, 14, 66);
    HRESULT hr = S_OK;
    Open(badSize, &hr);
    EXPECT_EQ(hr, WINCODEC_ERR_BADHEADER);
    // The OS/2 Huffman compression in a 64-byte header is not decoded.
    Bytes os2(14 + 64 + 8, 0);
    os2[0] = 'B';
    os2[1] = 'M';
    Put32(os2, 10, 14 + 64 + 8);
    Put32(os2, 14, 64);
    Put32(os2, 18, 8);
    Put32(os2, 22, 1);
    Put16(os2, 26, 1);
    Put16(os2, 28, 1);
    // In a 40-byte header the value 3 means BI_BITFIELDS, so the decoder must read this field in
    // the light of the header size.
    Put32(os2, 30, 3);
    Open(os2, &hr);
    EXPECT_EQ(hr, WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
}

// The limit is inclusive: 100 x 100 is 10000 pixels, refused at 9999 and accepted at 10000. The
// rows need no padding, as 300 is a multiple of 4, so the file itself is complete.
TEST(BmpDecoder, DecodeCapComesBeforeAnyAllocation) {
    const Bytes file = MakeBmp(100, 100, 24, BI_RGB, {}, Bytes(300 * 100, 0));
    KvSetMaxImagePixels(9999);
    HRESULT hr = S_OK;
    Open(file, &hr);
    EXPECT_EQ(hr, WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
    KvSetMaxImagePixels(10000);
    Open(file, &hr);
    EXPECT_EQ(hr, S_OK);
    // The limit reaches the decoder without being passed to Open, so it is shared state. It has to
    // be set back here, or the 10000 would carry over into tests that run later in the process.
    KvSetMaxImagePixels(0);
}

TEST(BmpDecoder, FramesOfOneDecoderReadTheStreamInTurn) {
    // Two frames over one stream, read from four threads: every row must come out right.
    const UINT w = 64, h = 64, stride = w * 3;
    Bytes rows(size_t(stride) * h);
    for (size_t i = 0; i < rows.size(); ++i) {
        // The i / stride term makes each row different. From i * 7 alone, a row starts 1344, or 64
        // modulo 256, above the last, and the pattern would repeat every 4 rows; with the term the
        // step is 65, which gives 64 distinct rows.
        rows[i] = BYTE(i * 7 + i / stride);
    }
    HRESULT hr = S_OK;
    auto dec = Open(MakeBmp(INT32(w), -INT32(h), 24, BI_RGB, {}, rows), &hr);
    ASSERT_EQ(hr, S_OK);
    // Both are frame 0 of the same decoder. Four threads share two frames, so the test covers
    // calls that meet on one frame as well as calls on two frames over the same stream.
    KvComPtr<IWICBitmapFrameDecode> frames[2] = {codectest::Frame(dec, 0), codectest::Frame(dec, 0)};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it. The rest is captured by reference,
        // so the threads must be joined before these locals go out of scope.
        threads.emplace_back([&, t] {
            Bytes out(stride);
            for (UINT i = 0; i < 3000; ++i) {
                // 13 is odd, so the walk visits all 64 rows before it repeats. The threads start
                // at rows 0, 7, 14 and 21, which keeps them asking for different parts of the
                // stream.
                const UINT y = (i * 13 + t * 7) % h;
                const WICRect r{0, INT(y), INT(w), 1};
                if (FAILED(frames[t % 2]->CopyPixels(&r, stride, stride, out.data())) ||
                    memcmp(out.data(), rows.data() + size_t(y) * stride, stride) != 0) {
                    // Failures are counted here and checked once after the join, so a failed copy
                    // and a wrong row both show up as a nonzero total.
                    ++wrong;
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

// The 12-byte header has 16-bit width and height fields at 18 and 20, so MakeBmp can't build it
// and the file is put together by hand.
TEST(BmpDecoder, OS2HeadersAndShortPalette) {
    // 12-byte header, 3-byte entries, palette cut at bfOffBits (2 of 256 entries).
    Bytes f(14 + 12, 0);
    f[0] = 'B';
    f[1] = 'M';
    Put32(f, 14, 12);
    Put16(f, 18, 2);
    Put16(f, 20, 1);
    Put16(f, 22, 1);
    Put16(f, 24, 8);
    codectest::Append(f, Bytes{0x10, 0x20, 0x30, 0x40, 0x50, 0x60});
    // The offset must be taken between the two appends: it is 26 + 6 = 32, the end of the palette
    // and the start of the pixel row.
    Put32(f, 10, UINT(f.size()));
    codectest::Append(f, Bytes{1, 0, 0, 0});
    HRESULT hr = S_OK;
    auto dec = Open(f, &hr);
    ASSERT_EQ(hr, S_OK);
    auto rgba = codectest::DecodeFrameRGBA(dec, 0);
    ASSERT_EQ(rgba.hr, S_OK);
    // Pixels 1 and 0 pick the entries in that order. Entry 1 is stored as blue 40, green 50, red
    // 60, so it comes out in RGBA as 60 50 40 with an alpha of 255.
    EXPECT_EQ(rgba.data, (Bytes{0x60, 0x50, 0x40, 255, 0x30, 0x20, 0x10, 255}));
}

// --- bmpsuite ---------------------------------------------------------------------

struct Reference {
    const char* bmp;
    // Null means that no picture is compared, and the file only has to open and decode.
    const char* png;     // html-reference/ file
    int tolerance = 0;   // channels wider than 8 bits: the renderings round otherwise
};

// Each good file with the rendering bmpsuite.html pairs with it.
const Reference kGood[] = {
    {"g/pal1.bmp", "pal1.png"},       {"g/pal1wb.bmp", "pal1.png"},      {"g/pal1bg.bmp", "pal1bg.png"},
    {"g/pal4.bmp", "pal4.png"},       {"g/pal4gs.bmp", "pal4gs.png"},    {"g/pal4rle.bmp", "pal4.png"},
    {"g/pal8.bmp", "pal8.png"},       {"g/pal8-0.bmp", "pal8.png"},      {"g/pal8gs.bmp", "pal8gs.png"},
    {"g/pal8rle.bmp", "pal8.png"},    {"g/pal8w126.bmp", "pal8w126.png"}, {"g/pal8w125.bmp", "pal8w125.png"},
    {"g/pal8w124.bmp", "pal8w124.png"}, {"g/pal8topdown.bmp", "pal8.png"},
    {"g/pal8nonsquare.bmp", "pal8nonsquare-e.png"},  // unstretched
    {"g/pal8os2.bmp", "pal8.png"},    {"g/pal8v4.bmp", "pal8.png"},      {"g/pal8v5.bmp", "pal8.png"},
    {"g/rgb16.bmp", "rgb16.png"},     {"g/rgb16bfdef.bmp", "rgb16.png"}, {"g/rgb16-565.bmp", "rgb16-565.png"},
    {"g/rgb16-565pal.bmp", "rgb16-565.png"}, {"g/rgb24.bmp", "rgb24.png"}, {"g/rgb24pal.bmp", "rgb24.png"},
    {"g/rgb32.bmp", "rgb24.png"},     {"g/rgb32bfdef.bmp", "rgb24.png"}, {"g/rgb32bf.bmp", "rgb24.png"},
};

// Questionable and bad files read as the reference where this decoder reads them.
const Reference kReadAsReference[] = {
    {"q/pal1p1.bmp", "pal1p1.png"},
    {"q/pal2.bmp", "pal2.png"},
    {"q/pal2color.bmp", "pal2color.png"},
    {"q/pal4rletrns.bmp", "pal4rletrns-0.png"},  // skipped pixels are index 0
    {"q/pal8rletrns.bmp", "pal8rletrns-0.png"},
    {"q/pal4rlecut.bmp", "pal4rlecut-0.png"},
    {"q/pal8rlecut.bmp", "pal8rlecut-0.png"},
    {"q/pal8offs.bmp", "pal8.png"},
    {"q/pal8oversizepal.bmp", "pal8.png"},
    {"q/pal8os2-sz.bmp", "pal8.png"},
    {"q/pal8os2-hs.bmp", "pal8.png"},
    {"q/pal8os2sp.bmp", "pal8.png"},
    {"q/pal8os2v2.bmp", "pal8.png"},
    {"q/pal8os2v2-16.bmp", "pal8.png"},
    {"q/pal8os2v2-sz.bmp", "pal8.png"},
    {"q/pal8os2v2-40sz.bmp", "pal8.png"},
    {"q/rgb16faketrns.bmp", "rgb16.png"},  // the unused bit is not alpha
    {"q/rgb16-231.bmp", "rgb16-231.png"},
    {"q/rgb16-3103.bmp", "rgb16-3103.png", 1},
    {"q/rgba16-4444.bmp", "rgba16-4444.png"},
    {"q/rgba16-5551.bmp", "rgba16-5551.png"},
    {"q/rgba16-1924.bmp", "rgba16-1924.png", 1},
    {"q/rgb24largepal.bmp", "rgb24.png"},
    {"q/rgb24prof.bmp", "rgb24.png"},
    {"q/rgb24lprof.bmp", "rgb24.png"},
    {"q/rgb32fakealpha.bmp", "rgb24.png"},  // BI_RGB 32 bits has no alpha
    {"q/rgb32h52.bmp", "rgb24.png"},
    {"q/rgb32-xbgr.bmp", "rgb24.png"},
    {"q/rgb32-111110.bmp", "rgb24.png", 1},
    {"q/rgb32-7187.bmp", "rgb32-7187.png", 1},
    {"q/rgba32-1.bmp", "rgba32.png"},
    {"q/rgba32-2.bmp", "rgba32.png"},
    {"q/rgba32-1010102.bmp", "rgba32-1010102.png", 1},
    {"q/rgba32-81284.bmp", "rgba32-81284.png", 1},
    {"q/rgba32-61754.bmp", "rgba32-61754.png", 1},
    {"q/rgba32abf.bmp", "rgba32.png"},
    {"q/rgba32h56.bmp", "rgba32.png"},
    {"b/rgb16-880.bmp", "rgb16-880.png"},
    {"b/pal8badindex.bmp", nullptr},  // decodes; indices past the palette stay
};

// The ASSERT macros return from this helper and not from its caller, so one bad file doesn't stop
// the loop over the table. The trace adds the file name to each failure inside.
void ExpectLikeReference(const Reference& ref) {
    SCOPED_TRACE(ref.bmp);
    HRESULT hr = S_OK;
    auto dec = Open(codectest::ReadFile(codectest::Corpus(std::string("bmpsuite/") + ref.bmp)), &hr);
    ASSERT_EQ(hr, S_OK);
    // Both sides are compared as RGBA, so indexed, masked and true-colour files can share one
    // reference picture.
    auto got = codectest::DecodeFrameRGBA(dec, 0);
    ASSERT_EQ(got.hr, S_OK);
    if (ref.png == nullptr) {
        return;
    }
    auto want = codectest::ReadPngRGBA(codectest::Corpus(std::string("bmpsuite/html-reference/") + ref.png));
    ASSERT_EQ(want.hr, S_OK);
    EXPECT_EQ(codectest::FirstDifference(got, want, ref.tolerance, true), "");
}

TEST(BmpSuite, GoodFilesMatchTheirReferences) {
    KV_REQUIRE_CORPUS("bmpsuite/g");
    for (const Reference& ref : kGood) {
        ExpectLikeReference(ref);
    }
}

// Pins down the choice made for each doubtful file: either it matches a rendering, or it is
// refused with an exact code. A change in the decoder that moves a file from one group to the
// other must update these tables.
TEST(BmpSuite, QuestionableFilesReadAsDecided) {
    KV_REQUIRE_CORPUS("bmpsuite/q");
    for (const Reference& ref : kReadAsReference) {
        ExpectLikeReference(ref);
    }
    // The codes follow the same split as in HeadersRefused: known compressions that aren't decoded
    // are unsupported, impossible headers are bad, and an oversized image has its own code.
    struct Refused {
        const char* bmp;
        HRESULT hr;
    } refused[] = {
        {"q/pal1huffmsb.bmp", WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT},
        {"q/rgb24rle24.bmp", WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT},
        {"q/rgb24jpeg.bmp", WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT},
        {"q/rgb24png.bmp", WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT},
        {"b/badbitcount.bmp", WINCODEC_ERR_BADHEADER},
        {"b/badheadersize.bmp", WINCODEC_ERR_BADHEADER},
        {"b/badplanes.bmp", WINCODEC_ERR_BADHEADER},
        {"b/badwidth.bmp", WINCODEC_ERR_BADHEADER},
        {"b/rletopdown.bmp", WINCODEC_ERR_BADHEADER},
        {"b/reallybig.bmp", WINCODEC_ERR_IMAGESIZEOUTOFRANGE},
    };
    for (const Refused& r : refused) {
        HRESULT hr = S_OK;
        Open(codectest::ReadFile(codectest::Corpus(std::string("bmpsuite/") + r.bmp)), &hr);
        EXPECT_EQ(hr, r.hr) << r.bmp;
    }
    // Cut in the bitmap: the stored rows decode, the top ones are missing.
    auto shortFile = Decode(codectest::ReadFile(codectest::Corpus("bmpsuite/b/shortfile.bmp")));
    EXPECT_EQ(shortFile.hr, WINCODEC_ERR_BADIMAGE);
}

// Results are not compared here. The test passes if the decoder gets through each input without a
// crash or a sanitizer report, whether it gives an image or an error.
TEST(BmpSuite, EveryFileAndDamagedCopiesGiveAnImageOrAnError) {
    KV_REQUIRE_CORPUS("bmpsuite");
    std::vector<std::string> files;
    for (const char* dir : {"bmpsuite/g", "bmpsuite/q", "bmpsuite/b", "bmpsuite/x"}) {
        for (auto& f : codectest::ListFiles(codectest::Corpus(dir), ".bmp")) {
            files.push_back(f);
        }
    }
    for (const char* dir : {"fuzz/libjpeg-turbo-seed-corpora/afl-testcases/bmp/edges-only/images",
                            "fuzz/libjpeg-turbo-seed-corpora/bugs/compress/github_258_CVE-2018-14498"}) {
        for (auto& f : codectest::ListFiles(codectest::Corpus(dir), ".bmp")) {
            files.push_back(f);
        }
    }
    // Without this check, empty directory listings would let the loop below run zero times and the
    // test pass.
    ASSERT_FALSE(files.empty());
    uint32_t seed = 1;
    for (const auto& path : files) {
        SCOPED_TRACE(path);
        const Bytes bytes = codectest::ReadFile(path);
        codectest::DecodeEverything(bytes);
        // Only files from the g directory are damaged as well. The seed starts at 1 and goes up by
        // one for each of them, so every file gets its own seed and a failure can be repeated
        // while the list keeps its order.
        if (path.find("/g/") != std::string::npos) {
            for (const Bytes& d : codectest::Damaged(bytes, 12, seed++)) {
                codectest::DecodeEverything(d);
            }
        }
    }
}

}  // namespace
