// The PNG encoder: every format it writes as such, checked sample by sample with
// libpng; the nearest format of others; palettes and tRNS; pHYs; Adam7.
#include <random>

#include "tests/platform/wic/codecs/encode_test_util.h"
#include "tests/platform/wic/codecs/png_test_util.h"

namespace {

using namespace codectest;

// One format and how PNG should hold it. bpp counts the bits of a whole pixel and depth those of
// one sample, so 48bppRGB has 48 and 16; for gray and palette formats the two are equal.
struct Written {
    const GUID* format;
    UINT bpp;
    int colorType;
    int depth;
};

// The file's sample bytes for one of our rows.
std::vector<BYTE> AsStored(const Written& f, const BYTE* row, size_t bytes) {
    std::vector<BYTE> out(row, row + bytes);
    if (*f.format == GUID_WICPixelFormat24bppBGR || *f.format == GUID_WICPixelFormat32bppBGRA) {
        // Blue comes first in these formats and red in the file, so bytes 0 and 2 of each pixel
        // change places. The step of 3 or 4 bytes leaves green and alpha where they are.
        const size_t step = f.bpp / 8;
        for (size_t i = 0; i + step <= bytes; i += step) {
            std::swap(out[i], out[i + 2]);
        }
    } else if (f.depth == 16) {
        // The 16-bit formats already have red first and differ only in byte order: 0x34 0x12 in
        // memory is stored as 0x12 0x34. Rows of the remaining formats are stored unchanged.
        for (size_t i = 0; i + 1 < bytes; i += 2) {
            std::swap(out[i], out[i + 1]);
        }
    }
    return out;
}

TEST(WicPngEncoder, WritesEachFormatAsStoredSamples) {
    const Written kFormats[] = {
        {&GUID_WICPixelFormatBlackWhite, 1, PNG_COLOR_TYPE_GRAY, 1},
        {&GUID_WICPixelFormat2bppGray, 2, PNG_COLOR_TYPE_GRAY, 2},
        {&GUID_WICPixelFormat4bppGray, 4, PNG_COLOR_TYPE_GRAY, 4},
        {&GUID_WICPixelFormat8bppGray, 8, PNG_COLOR_TYPE_GRAY, 8},
        {&GUID_WICPixelFormat16bppGray, 16, PNG_COLOR_TYPE_GRAY, 16},
        {&GUID_WICPixelFormat1bppIndexed, 1, PNG_COLOR_TYPE_PALETTE, 1},
        {&GUID_WICPixelFormat2bppIndexed, 2, PNG_COLOR_TYPE_PALETTE, 2},
        {&GUID_WICPixelFormat4bppIndexed, 4, PNG_COLOR_TYPE_PALETTE, 4},
        {&GUID_WICPixelFormat8bppIndexed, 8, PNG_COLOR_TYPE_PALETTE, 8},
        {&GUID_WICPixelFormat24bppBGR, 24, PNG_COLOR_TYPE_RGB, 8},
        {&GUID_WICPixelFormat32bppBGRA, 32, PNG_COLOR_TYPE_RGB_ALPHA, 8},
        {&GUID_WICPixelFormat48bppRGB, 48, PNG_COLOR_TYPE_RGB, 16},
        {&GUID_WICPixelFormat64bppRGBA, 64, PNG_COLOR_TYPE_RGB_ALPHA, 16},
    };
    std::mt19937 rng(7);
    for (const Written& f : kFormats) {
        for (bool interlace : {false, true}) {
            // With 37 pixels, rows below 8 bits per pixel end inside a byte: 37 bits take 5 bytes
            // at 1 bit per pixel, 74 bits take 10 at 2.
            const UINT w = 37, h = 11, stride = (w * f.bpp + 7) / 8;
            std::vector<BYTE> px(size_t(stride) * h);
            for (BYTE& b : px) {
                b = BYTE(rng());
            }
            auto bmp = BitmapFromBytes(w, h, *f.format, px, stride);
            std::vector<WICColor> colors;
            if (f.colorType == PNG_COLOR_TYPE_PALETTE) {
                colors.resize(size_t(1) << f.bpp);
                for (WICColor& c : colors) {
                    // Opaque throughout, which is what lets the test expect no transparency
                    // entries further down.
                    c = 0xFF000000u | (rng() & 0xFFFFFFu);
                }
                SetColors(bmp, colors);
            }
            EncodeSettings s;
            s.interlace = interlace;
            // The file is read back with libpng and not with the decoder, so an error made alike
            // in both directions could not cancel out.
            PngRaw png = ReadPngRaw(Encode(GUID_ContainerFormatPng, bmp, s));
            SCOPED_TRACE(testing::Message() << f.bpp << " bpp, type " << f.colorType << ", interlace " << interlace);
            ASSERT_TRUE(png.ok);
            EXPECT_EQ(png.colorType, f.colorType);
            EXPECT_EQ(png.bitDepth, f.depth);
            EXPECT_EQ(png.interlace, interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE);
            EXPECT_FALSE(png.hasPhys);
            // The stride is used below to find rows in libpng's buffer too, so the two row sizes
            // have to agree.
            ASSERT_EQ(png.rowBytes, stride);
            for (UINT y = 0; y < h; ++y) {
                std::vector<BYTE> want = AsStored(f, &px[y * stride], stride);
                if ((w * f.bpp) % 8 != 0) {  // bits past the last pixel are not pixels
                    // At 1 bit per pixel 37 % 8 = 5 bits are used and 3 are spare, giving the mask
                    // 0xF8. It is applied to both sides, since the random source has noise in
                    // those bits.
                    const int spare = 8 - int((w * f.bpp) % 8);
                    want.back() &= BYTE(0xFF << spare);
                    png.rows[y * stride + stride - 1] &= BYTE(0xFF << spare);
                }
                ASSERT_EQ(std::vector<BYTE>(&png.rows[y * stride], &png.rows[y * stride] + stride), want) << y;
            }
            if (f.colorType == PNG_COLOR_TYPE_PALETTE) {
                ASSERT_EQ(png.paletteCount, int(colors.size()));
                for (size_t i = 0; i < colors.size(); ++i) {
                    // A WICColor holds alpha, red, green and blue from the top byte down, so red
                    // is reached by a shift of 16 and blue is the lowest byte.
                    EXPECT_EQ(png.palette[i].red, BYTE(colors[i] >> 16));
                    EXPECT_EQ(png.palette[i].blue, BYTE(colors[i]));
                }
                EXPECT_EQ(png.transCount, 0);  // all opaque: no tRNS
            }
        }
    }
}

TEST(WicPngEncoder, NearestFormats) {
    const struct {
        const GUID* wanted;
        const GUID* written;
    } kCases[] = {
        {&GUID_WICPixelFormat8bppIndexed, &GUID_WICPixelFormat8bppIndexed},
        {&GUID_WICPixelFormat16bppGray, &GUID_WICPixelFormat16bppGray},
        {&GUID_WICPixelFormat24bppRGB, &GUID_WICPixelFormat24bppBGR},
        {&GUID_WICPixelFormat32bppBGR, &GUID_WICPixelFormat24bppBGR},
        {&GUID_WICPixelFormat16bppBGR565, &GUID_WICPixelFormat24bppBGR},
        {&GUID_WICPixelFormat32bppCMYK, &GUID_WICPixelFormat24bppBGR},
        {&GUID_WICPixelFormat32bppPBGRA, &GUID_WICPixelFormat32bppBGRA},
        {&GUID_WICPixelFormat32bppRGBA, &GUID_WICPixelFormat32bppBGRA},
        {&GUID_WICPixelFormat16bppBGRA5551, &GUID_WICPixelFormat32bppBGRA},
        {&GUID_WICPixelFormat48bppBGR, &GUID_WICPixelFormat48bppRGB},
        {&GUID_WICPixelFormat64bppRGB, &GUID_WICPixelFormat48bppRGB},
        {&GUID_WICPixelFormat64bppCMYK, &GUID_WICPixelFormat48bppRGB},
        {&GUID_WICPixelFormat32bppGrayFloat, &GUID_WICPixelFormat48bppRGB},
        {&GUID_WICPixelFormat64bppBGRA, &GUID_WICPixelFormat64bppRGBA},
        {&GUID_WICPixelFormat128bppRGBAFloat, &GUID_WICPixelFormat64bppRGBA},
    };
    // One frame serves all cases, as the format can be set again while no pixels have been
    // written. Nothing is committed, so no file results.
    KvComPtr<IWICBitmapEncoder> enc;
    ASSERT_EQ(KvWicCreateEncoder(GUID_ContainerFormatPng, enc.put()), S_OK);
    ASSERT_EQ(enc->Initialize(NewStream(), WICBitmapEncoderNoCache), S_OK);
    KvComPtr<IWICBitmapFrameEncode> frame;
    ASSERT_EQ(enc->CreateNewFrame(frame.put(), nullptr), S_OK);
    ASSERT_EQ(frame->Initialize(nullptr), S_OK);
    for (const auto& c : kCases) {
        GUID f = *c.wanted;
        // The argument works both ways: it carries the wanted format in and the one that will be
        // written out. A format PNG cannot hold is still S_OK, so a caller has to look at the
        // value. Alpha is kept, and sources deeper than 8 bits per channel go to a 16-bit format.
        ASSERT_EQ(frame->SetPixelFormat(&f), S_OK);
        EXPECT_EQ(f, *c.written) << KvWicFindPixelFormat(*c.wanted)->name;
    }
}

TEST(WicPngEncoder, SourceWithoutSetPixelFormatIsWrittenInItsNearest) {
    // 32bppRGBA: red first, written as 32bppBGRA and stored RGBA again.
    const UINT w = 3, h = 2;
    // Each byte is different, so a wrong swap shows. The first pixel 1 2 3 4 turns into 3 2 1 4 as
    // BGRA and is 1 2 3 4 again in the file.
    std::vector<BYTE> px = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    auto bmp = BitmapFromBytes(w, h, GUID_WICPixelFormat32bppRGBA, px, w * 4);
    PngRaw png = ReadPngRaw(Encode(GUID_ContainerFormatPng, bmp));
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.colorType, PNG_COLOR_TYPE_RGB_ALPHA);
    EXPECT_EQ(png.rows, px);
}

TEST(WicPngEncoder, TransparencyUpToTheLastEntryNotOpaque) {
    const UINT w = 4, h = 1;
    std::vector<BYTE> px = {0, 1, 2, 3};
    auto bmp = BitmapFromBytes(w, h, GUID_WICPixelFormat8bppIndexed, px, w);
    // Entry 2 is the last one that is not opaque, so three alpha values are expected: FF, 00 and
    // 80. Opaque entry 0 has to be among them because tRNS goes by position, while PNG takes
    // entries beyond its end as opaque.
    SetColors(bmp, {0xFF102030, 0x00405060, 0x80708090, 0xFFA0B0C0, 0xFFFFFFFF});
    PngRaw png = ReadPngRaw(Encode(GUID_ContainerFormatPng, bmp));
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.paletteCount, 5);
    ASSERT_EQ(png.transCount, 3);
    EXPECT_EQ(png.trans[0], 0xFF);
    EXPECT_EQ(png.trans[1], 0x00);
    EXPECT_EQ(png.trans[2], 0x80);
    EXPECT_EQ(png.palette[2].red, 0x70);
}

TEST(WicPngEncoder, IndicesPastThePaletteAreWrittenAsTheyAre) {
    std::vector<BYTE> px = {0, 1, 2, 200, 255, 3};
    auto bmp = BitmapFromBytes(6, 1, GUID_WICPixelFormat8bppIndexed, px, 6);
    // Four colours for indices up to 255: 200 and 255 have no entry. They must reach the file
    // unclamped, and the palette must not be padded to cover them.
    SetColors(bmp, {0xFF000000, 0xFF0000FF, 0xFF00FF00, 0xFFFF0000});
    PngRaw png = ReadPngRaw(Encode(GUID_ContainerFormatPng, bmp));
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.paletteCount, 4);
    EXPECT_EQ(png.rows, px);
}

TEST(WicPngEncoder, PhysOnlyAfterSetResolution) {
    std::vector<BYTE> px(16, 0x55);
    auto bmp = BitmapFromBytes(4, 4, GUID_WICPixelFormat8bppGray, px, 4);
    ASSERT_EQ(bmp->SetResolution(300, 300), S_OK);  // the source's own is not written
    EXPECT_FALSE(ReadPngRaw(Encode(GUID_ContainerFormatPng, bmp)).hasPhys);
    const struct {
        double dpiX, dpiY;
        png_uint_32 x, y;
    } kCases[] = {{300, 300, 11811, 11811}, {96, 72, 3780, 2835}, {0.5, 200.0, 20, 7874}};
    // Values are rounded to whole pixels per metre at 39.37 inches each: 96 dpi is 3779.52 and
    // becomes 3780, 72 is 2834.64 and becomes 2835, and 0.5 is 19.685 and becomes 20.
    for (const auto& c : kCases) {
        EncodeSettings s;
        s.dpiX = c.dpiX;
        s.dpiY = c.dpiY;
        PngRaw png = ReadPngRaw(Encode(GUID_ContainerFormatPng, bmp, s));
        ASSERT_TRUE(png.hasPhys);
        EXPECT_EQ(png.physUnit, PNG_RESOLUTION_METER);
        EXPECT_EQ(png.physX, c.x);
        EXPECT_EQ(png.physY, c.y);
    }
}

TEST(WicPngEncoder, FilterOptionIsTaken) {
    std::vector<BYTE> px(64 * 64);
    for (size_t i = 0; i < px.size(); ++i) {
        // Neighbours in a row differ by 1, so the Sub filter turns nearly every byte into 1 while
        // no filter leaves the ramp. The two files are then bound to differ.
        px[i] = BYTE(i);
    }
    auto bmp = BitmapFromBytes(64, 64, GUID_WICPixelFormat8bppGray, px, 64);
    // Encodes the bitmap with one filter value and returns the result of Initialize with the
    // file's bytes, which stay empty if the option was refused.
    auto encodeWith = [&](BYTE filter) {
        auto stream = NewStream();
        KvComPtr<IWICBitmapEncoder> enc;
        EXPECT_EQ(KvWicCreateEncoder(GUID_ContainerFormatPng, enc.put()), S_OK);
        EXPECT_EQ(enc->Initialize(stream, WICBitmapEncoderNoCache), S_OK);
        KvComPtr<IWICBitmapFrameEncode> frame;
        KvComPtr<IPropertyBag2> bag;
        EXPECT_EQ(enc->CreateNewFrame(frame.put(), bag.put()), S_OK);
        char name[] = "FilterOption";
        PROPBAG2 p{};
        p.vt = VT_UI1;
        p.pstrName = name;
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_UI1;
        v.bVal = filter;
        // The option has to be in the bag before Initialize, which is where the frame takes it.
        // Writing it succeeds even for a bad value; the refusal comes from Initialize.
        EXPECT_EQ(bag->Write(1, &p, &v), S_OK);
        const HRESULT init = frame->Initialize(bag);
        if (FAILED(init)) {
            return std::make_pair(init, std::vector<BYTE>{});
        }
        // Size and format are not set by hand and come from the source. The frame is committed
        // before the encoder, and only then are the stream's bytes taken.
        EXPECT_EQ(frame->WriteSource(bmp, nullptr), S_OK);
        EXPECT_EQ(frame->Commit(), S_OK);
        EXPECT_EQ(enc->Commit(), S_OK);
        return std::make_pair(S_OK, stream->Data());
    };
    auto none = encodeWith(WICPngFilterNone), sub = encodeWith(WICPngFilterSub);
    ASSERT_EQ(none.first, S_OK);
    // Different bytes show that the option had an effect, and the equal rows below show that it
    // changed only the encoding and not the pixels.
    EXPECT_NE(none.second, sub.second);
    EXPECT_EQ(ReadPngRaw(none.second).rows, px);
    EXPECT_EQ(ReadPngRaw(sub.second).rows, px);
    // 7 lies just past the last filter option.
    EXPECT_EQ(encodeWith(7).first, E_INVALIDARG);
}

}  // namespace
