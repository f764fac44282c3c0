// The TIFF writer: the tags chosen for each source layout and compression, the strip
// data, and lossless round trips read back by the engine, libtiff's tiff2rgba and
// ImageMagick.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>

#include "tests/tiff/tiff_save_support.h"
#include "tiff/CTiffStreamWriter.h"

using namespace tiffsave;

namespace {

// Every strip of the read-back page, decoded by libtiff, one after the other.
std::vector<BYTE> DecodedStrips(TIFF* tif) {
    // The buffer has the decoded size of a full strip. TIFFReadEncodedStrip returns the number of
    // bytes it decoded, or a negative value on failure, so each strip can be checked on its own.
    std::vector<BYTE> out;
    std::vector<BYTE> strip(static_cast<size_t>(TIFFStripSize(tif)));
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
        const tmsize_t got = TIFFReadEncodedStrip(tif, s, strip.data(), static_cast<tmsize_t>(strip.size()));
        if (got < 0) {
            // ADD_FAILURE records the error without returning, as the ASSERT macros can't be used
            // in a function that returns a value. The empty vector then fails the caller's
            // comparison with the expected bytes as well.
            ADD_FAILURE() << "strip " << s << " does not decode";
            return {};
        }
        // Only the decoded bytes are appended, because the last strip may be short. A page of 300
        // rows of 319 bytes with 206 rows per strip gives 65714 bytes and then 94 rows, 29986
        // bytes; appending the whole buffer would add stale data from the first strip.
        out.insert(out.end(), strip.begin(), strip.begin() + got);
    }
    return out;
}

// The source through the engine's format converter.
KvComPtr<IWICBitmapSource> Converted(IWICBitmapSource* source, const GUID& format) {
    KvComPtr<IWICFormatConverter> converter;
    EXPECT_EQ(Factory()->CreateFormatConverter(converter.put()), S_OK);
    // Dithering is off and no palette is passed, so the result depends on the source pixels alone.
    // The callers here ask for 32bppRGBA and compare the result byte for byte.
    EXPECT_EQ(converter->Initialize(source, format, WICBitmapDitherTypeNone, nullptr, 0.0, WICBitmapPaletteTypeCustom),
              S_OK);
    return KvComPtr<IWICBitmapSource>(converter.get());
}

// Opaque entries whose red values differ for any count up to 256, since 37 is odd. Entry 0 has red
// 11, green 200 and blue 0, so even the shortest palette contains a true colour and can't pass for
// a gray one.
std::vector<WICColor> ColourPalette(UINT count) {
    std::vector<WICColor> colours;
    for (UINT i = 0; i < count; ++i) {
        // Shifts bind tighter than the bitwise or, so each masked channel lands in its own byte.
        // Entry 1 has red 48, green 291 & 255 = 35 and blue 53, which makes 0xFF302335.
        colours.push_back(0xFF000000u | ((i * 37 + 11) & 0xFF) << 16 | ((i * 91 + 200) & 0xFF) << 8 | ((i * 53) & 0xFF));
    }
    return colours;
}

// The shell's "command -v" exits with 0 when it finds the tool, and its output is discarded so
// that the test log stays quiet.
bool ToolPresent(const char* tool) { return Shell(std::string("command -v ") + tool + " >/dev/null 2>&1") == 0; }

}  // namespace

// ---------------------------------------------------------------------------------
// Tags and strip data

TEST(CTiffStreamWriter, TagsAndStripDataByLayout) {
    // One row of the table: a source bitmap, the file format asked for, and what libtiff must find
    // in the result. The predictor, extra sample and ink set fields each have a value that stands
    // for a missing tag, so absence is tested as strictly as presence.
    struct Case {
        std::string name;
        GUID format;
        UINT width, height, bits;
        KvWicFileFormat target;
        std::vector<WICColor> palette;
        // expected tags
        UINT spp, bps, photometric, rowsPerStrip;
        uint16_t predictor;   // 0: absent
        int extraSample;      // -1: absent
        uint16_t inkSet;      // 0: absent
        // expected decoded strips from the source rows (row bytes = (bits * width + 7) / 8)
        std::function<std::vector<BYTE>(const std::vector<BYTE>&)> expected;
    };
    // For layouts whose rows must reach the file unchanged. This and the next three functions map
    // the source bytes to the bytes expected after decoding.
    const auto same = [](const std::vector<BYTE>& s) { return s; };
    // Exchanges bytes 0 and 2 of each 4-byte pixel and leaves alpha in place, turning BGRA into
    // RGBA. Rows of 32-bit pixels have no padding, so the buffer can be walked without regard to
    // where rows end.
    const auto swap02 = [](const std::vector<BYTE>& s) {
        std::vector<BYTE> out = s;
        for (size_t i = 0; i + 3 < out.size(); i += 4) std::swap(out[i], out[i + 2]);
        return out;
    };
    // The same exchange for 3-byte pixels. It also ignores row ends, which holds because the
    // source rows are packed: 30000 pixels take exactly 90000 bytes.
    const auto swap3 = [](const std::vector<BYTE>& s) {
        std::vector<BYTE> out = s;
        for (size_t i = 0; i + 2 < out.size(); i += 3) std::swap(out[i], out[i + 2]);
        return out;
    };
    const auto nibbles = [](const std::vector<BYTE>& s) {  // 8-bit indices of a 21-wide page to 4 bits
        std::vector<BYTE> out;
        for (size_t y = 0; y < s.size() / 21; ++y) {
            for (size_t x = 0; x < 21; x += 2) {
                const BYTE hi = s[y * 21 + x];
                // With 21 indices in a row the last one has no partner, so it fills the high half
                // of its byte and the low half is 0. Each row therefore shrinks from 21 bytes to
                // 11, and the 9 rows to 99.
                const BYTE lo = x + 1 < 21 ? s[y * 21 + x + 1] : 0;
                out.push_back(BYTE(hi << 4 | lo));
            }
        }
        return out;
    };
    // The uncompressed 319-byte rows and the PackBits 300-byte rows are expected in strips of the
    // first row count that reaches 65536 bytes: 206 * 319 = 65714 where 205 rows give 65395, and
    // 219 * 300 = 65700 where 218 give 65400. The very wide page expects 4 rows, and the tall LZW
    // page 256. Pages shorter than their strip would be expect the page height, such as 9, 20 or
    // 40.
    std::vector<Case> cases = {
        {"2550-wide BlackWhite, none", GUID_WICPixelFormatBlackWhite, 2550, 300, 1, KvWicFileFormat_TIFF, {},
         1, 1, PHOTOMETRIC_MINISBLACK, 206, 0, -1, 0, same},
        {"30000-wide 24bppBGR, none", GUID_WICPixelFormat24bppBGR, 30000, 6, 24, KvWicFileFormat_TIFF, {},
         3, 8, PHOTOMETRIC_RGB, 4, 0, -1, 0, swap3},
        {"8bppGray, LZW", GUID_WICPixelFormat8bppGray, 2550, 600, 8, KvWicFileFormat_TIFF_LZW, {},
         1, 8, PHOTOMETRIC_MINISBLACK, 256, PREDICTOR_HORIZONTAL, -1, 0, same},
        {"16bppGray, LZW", GUID_WICPixelFormat16bppGray, 300, 40, 16, KvWicFileFormat_TIFF_LZW, {},
         1, 16, PHOTOMETRIC_MINISBLACK, 40, 0, -1, 0, same},
        {"24bppRGB, PackBits", GUID_WICPixelFormat24bppRGB, 100, 300, 24, KvWicFileFormat_TIFF_PackBits, {},
         3, 8, PHOTOMETRIC_RGB, 219, 0, -1, 0, same},
        {"10-colour 8bppIndexed, none", GUID_WICPixelFormat8bppIndexed, 21, 9, 8, KvWicFileFormat_TIFF,
         ColourPalette(10), 1, 4, PHOTOMETRIC_PALETTE, 9, 0, -1, 0, nibbles},
        {"32bppBGRA, Deflate", GUID_WICPixelFormat32bppBGRA, 50, 20, 32, KvWicFileFormat_TIFF_Deflate, {},
         4, 8, PHOTOMETRIC_RGB, 20, 0, EXTRASAMPLE_UNASSALPHA, 0, swap02},
        {"32bppPBGRA, none", GUID_WICPixelFormat32bppPBGRA, 50, 20, 32, KvWicFileFormat_TIFF, {},
         4, 8, PHOTOMETRIC_RGB, 20, 0, EXTRASAMPLE_ASSOCALPHA, 0, swap02},
        {"32bppRGBA, LZW", GUID_WICPixelFormat32bppRGBA, 50, 20, 32, KvWicFileFormat_TIFF_LZW, {},
         4, 8, PHOTOMETRIC_RGB, 20, PREDICTOR_HORIZONTAL, EXTRASAMPLE_UNASSALPHA, 0, same},
        {"32bppPRGBA, none", GUID_WICPixelFormat32bppPRGBA, 50, 20, 32, KvWicFileFormat_TIFF, {},
         4, 8, PHOTOMETRIC_RGB, 20, 0, EXTRASAMPLE_ASSOCALPHA, 0, same},
        {"32bppCMYK, Deflate", GUID_WICPixelFormat32bppCMYK, 50, 20, 32, KvWicFileFormat_TIFF_Deflate, {},
         4, 8, PHOTOMETRIC_SEPARATED, 20, 0, -1, INKSET_CMYK, same},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rounded up to whole bytes: 2550 one-bit pixels need (2550 + 7) / 8 = 319 bytes, of which
        // the last two bits are unused.
        const UINT rowBytes = (c.bits * c.width + 7) / 8;
        std::vector<BYTE> pixels = Pattern(size_t(rowBytes) * c.height, c.width);
        if (c.bits == 1 && c.width % 8 != 0) {  // no padding bits
            // 2550 % 8 is 6, so the mask is 0xFF << 2, cut to 0xFC, and clears the two unused
            // bits. The strips are compared byte for byte, so stray bits there would make the
            // result depend on how padding is treated.
            for (UINT y = 0; y < c.height; ++y) pixels[size_t(y) * rowBytes + rowBytes - 1] &= BYTE(0xFF << (8 - c.width % 8));
        }
        if (!c.palette.empty()) {
            // Every index must have a palette entry. For the 10-colour case this also keeps the
            // values below 16, which the packing into 4 bits relies on.
            for (BYTE& p : pixels) p = BYTE(p % c.palette.size());
        }
        if (c.format == GUID_WICPixelFormat32bppPBGRA || c.format == GUID_WICPixelFormat32bppPRGBA) {
            for (size_t i = 0; i + 3 < pixels.size(); i += 4) {  // premultiplied: no colour above alpha
                // Alpha is byte 3 in both premultiplied layouts, so one loop serves BGRA and RGBA.
                // A colour byte of 200 with alpha 90 becomes 90.
                for (int k = 0; k < 3; ++k) pixels[i + k] = std::min(pixels[i + k], pixels[i + 3]);
            }
        }
        KvComPtr<IWICBitmap> bitmap = MakeBitmap(c.width, c.height, c.format, pixels, rowBytes, c.palette);
        KvComPtr<IStream> target = StreamOf({});
        ASSERT_EQ(SaveBitmapTo(target, bitmap, c.target), S_OK);
        TiffReadBack back(BytesOf(target));
        // A fatal check, since the libtiff calls below need an open handle. It leaves the whole
        // test, so the cases after a failing one don't run.
        ASSERT_NE(back.get(), nullptr);
        EXPECT_EQ(back.U16(TIFFTAG_SAMPLESPERPIXEL), c.spp);
        EXPECT_EQ(back.U16(TIFFTAG_BITSPERSAMPLE), c.bps);
        EXPECT_EQ(back.U16(TIFFTAG_PHOTOMETRIC), c.photometric);
        EXPECT_EQ(back.U32(TIFFTAG_ROWSPERSTRIP), c.rowsPerStrip);
        EXPECT_EQ(back.U16(TIFFTAG_PLANARCONFIG), PLANARCONFIG_CONTIG);
        EXPECT_EQ(back.U16(TIFFTAG_RESOLUTIONUNIT), RESUNIT_INCH);
        // Deflate is written under its original code, not Adobe's 8.
        const std::map<KvWicFileFormat, uint16_t> compressions = {
            {KvWicFileFormat_TIFF, COMPRESSION_NONE}, {KvWicFileFormat_TIFF_LZW, COMPRESSION_LZW},
            {KvWicFileFormat_TIFF_PackBits, COMPRESSION_PACKBITS}, {KvWicFileFormat_TIFF_Deflate, 32946}};
        // The lookup throws for a format that has no entry, so a new target in the case table
        // needs its code added to the map as well.
        EXPECT_EQ(back.U16(TIFFTAG_COMPRESSION), compressions.at(c.target));
        float dpi = 0;
        TIFFGetField(back.get(), TIFFTAG_XRESOLUTION, &dpi);
        EXPECT_FLOAT_EQ(dpi, 96.0f);
        uint16_t predictor = 0;
        // TIFFGetField returns 1 when the tag is set in the page. Any other result is turned into
        // 0, the table's mark for absence. The 16-bit gray LZW case depends on this: it expects no
        // predictor, while the 8-bit LZW cases expect the horizontal one.
        if (TIFFGetField(back.get(), TIFFTAG_PREDICTOR, &predictor) != 1) predictor = 0;
        EXPECT_EQ(predictor, c.predictor);
        uint16_t extraCount = 0;
        uint16_t* extra = nullptr;
        // The result isn't tested here because a missing tag leaves the count at 0. The array
        // belongs to the open TIFF handle and must not be freed or used after it closes.
        TIFFGetField(back.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
        if (c.extraSample < 0) {
            EXPECT_EQ(extraCount, 0u);
        } else {
            // Fatal, because the next line dereferences the array, which stays null when the tag
            // is missing.
            ASSERT_EQ(extraCount, 1u);
            EXPECT_EQ(extra[0], c.extraSample);
        }
        uint16_t inkSet = 0;
        if (TIFFGetField(back.get(), TIFFTAG_INKSET, &inkSet) != 1) inkSet = 0;
        EXPECT_EQ(inkSet, c.inkSet);
        // Compares the whole page after decompression. libtiff also undoes the predictor, so the
        // same expected bytes serve compressed and uncompressed files.
        EXPECT_EQ(DecodedStrips(back.get()), c.expected(pixels));

        if (c.photometric == PHOTOMETRIC_PALETTE) {
            uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
            ASSERT_EQ(TIFFGetField(back.get(), TIFFTAG_COLORMAP, &red, &green, &blue), 1);
            // A TIFF colour map has 2 to the power of BitsPerSample entries per channel, and 16
            // matches the 4 bits of the table's one palette case. A palette case of another depth
            // would need another bound here.
            for (UINT i = 0; i < 16; ++i) {
                if (i < c.palette.size()) {
                    // Colour map values have 16 bits. Multiplying by 257 repeats the byte in both
                    // halves, so 0xFF becomes 0xFFFF and 11 (0x0B) becomes 0x0B0B.
                    EXPECT_EQ(red[i], ((c.palette[i] >> 16) & 0xFF) * 257) << i;
                    EXPECT_EQ(green[i], ((c.palette[i] >> 8) & 0xFF) * 257) << i;
                    EXPECT_EQ(blue[i], (c.palette[i] & 0xFF) * 257) << i;
                } else {
                    // Entries past the source palette, 10 to 15 here, are expected to be white.
                    EXPECT_EQ(red[i], 0xFFFF) << i;
                    EXPECT_EQ(green[i], 0xFFFF) << i;
                    EXPECT_EQ(blue[i], 0xFFFF) << i;
                }
            }
        }
    }
}

// BlackWhite sources use 1 for white, while the Group 4 page is expected as WhiteIsZero. The
// stored bits must therefore be the complement of the source, which the test undoes before
// comparing. The second half saves a gray source and compares the displayed colours instead of the
// bits.
TEST(CTiffStreamWriter, GroupFourPagesAreWhiteIsZeroAndComplemented) {
    const UINT width = 2550;
    const UINT height = 120;
    const UINT rowBytes = 319;
    std::vector<BYTE> pixels = Pattern(size_t(rowBytes) * height, 3);
    for (UINT y = 0; y < height; ++y) pixels[y * rowBytes + rowBytes - 1] &= 0xFC;  // no padding bits
    KvComPtr<IWICBitmap> bitmap = MakeBitmap(width, height, GUID_WICPixelFormatBlackWhite, pixels, rowBytes);
    KvComPtr<IStream> target = StreamOf({});
    ASSERT_EQ(SaveBitmapTo(target, bitmap, KvWicFileFormat_TIFF_CCITT4), S_OK);
    TiffReadBack back(BytesOf(target));
    ASSERT_NE(back.get(), nullptr);
    EXPECT_EQ(back.U16(TIFFTAG_COMPRESSION), COMPRESSION_CCITTFAX4);
    EXPECT_EQ(back.U16(TIFFTAG_PHOTOMETRIC), PHOTOMETRIC_MINISWHITE);
    uint16_t fillOrder = 0;
    ASSERT_EQ(TIFFGetField(back.get(), TIFFTAG_FILLORDER, &fillOrder), 1);
    EXPECT_EQ(fillOrder, FILLORDER_MSB2LSB);
    // The full page height: the page is expected as one strip.
    EXPECT_EQ(back.U32(TIFFTAG_ROWSPERSTRIP), 120u);
    std::vector<BYTE> decoded = DecodedStrips(back.get());
    ASSERT_EQ(decoded.size(), pixels.size());
    // The padding bits are set before the complement so that they come out as 0, like the cleared
    // bits of the source. A last source byte of 0xA4 is stored as 0x5B or, with empty padding,
    // 0x58; both become 0x5B here and 0xA4 after the complement. Swapping the two loops would
    // leave the padding at 1.
    for (UINT y = 0; y < height; ++y) decoded[y * rowBytes + rowBytes - 1] |= 0x03;
    for (BYTE& b : decoded) b = BYTE(~b);
    EXPECT_EQ(decoded, pixels);

    // Any other source is brought to BlackWhite first; what libtiff's RGBA reader
    // shows is the engine's own conversion.
    std::vector<BYTE> gray(64 * 16);
    // The left half is black and the right half white. With just these two values a bitonal page
    // can hold the image exactly, so the gray values can be compared without a tolerance. All rows
    // are equal.
    for (size_t i = 0; i < gray.size(); ++i) gray[i] = (i % 64) < 32 ? 0 : 255;
    KvComPtr<IStream> second = StreamOf({});
    ASSERT_EQ(SaveBitmapTo(second, MakeBitmap(64, 16, GUID_WICPixelFormat8bppGray, gray, 64), KvWicFileFormat_TIFF_CCITT4),
              S_OK);
    TiffReadBack grayBack(BytesOf(second));
    const std::vector<uint32_t> rgba = grayBack.Rgba();
    for (size_t i = 0; i < rgba.size(); ++i) {
        ASSERT_EQ(TIFFGetR(rgba[i]), gray[i]) << i;
    }
}

// Covers a negative, a zero and a NaN resolution, with 300 as the control that a usable value
// passes through. The save must succeed in each case, and both resolution tags must be present
// even when their value is 0.
TEST(CTiffStreamWriter, ResolutionThatIsNotPositiveIsWrittenAsZero) {
    std::vector<BYTE> pixels = Pattern(16 * 4);
    for (double dpi : {-1.0, 0.0, std::nan(""), 300.0}) {
        KvComPtr<IWICBitmap> bitmap = MakeBitmap(16, 4, GUID_WICPixelFormat8bppGray, pixels, 16, {}, dpi);
        KvComPtr<IStream> target = StreamOf({});
        ASSERT_EQ(SaveBitmapTo(target, bitmap, KvWicFileFormat_TIFF), S_OK) << dpi;
        TiffReadBack back(BytesOf(target));
        // Starts at a value that is neither of the two expected results, so an untouched variable
        // can't pass the checks.
        float x = -5, y = -5;
        ASSERT_EQ(TIFFGetField(back.get(), TIFFTAG_XRESOLUTION, &x), 1);
        ASSERT_EQ(TIFFGetField(back.get(), TIFFTAG_YRESOLUTION, &y), 1);
        // NaN compares unequal to everything, so it takes the zero branch along with -1 and 0.
        EXPECT_FLOAT_EQ(x, dpi == 300.0 ? 300.0f : 0.0f) << dpi;
        EXPECT_FLOAT_EQ(y, dpi == 300.0 ? 300.0f : 0.0f) << dpi;
    }
}

// ---------------------------------------------------------------------------------
// JPEG pages

namespace {

// The page written by libtiff itself, one strip through TIFFWriteEncodedStrip.
std::vector<BYTE> LibtiffJpegPage(const std::vector<BYTE>& rgb, UINT width, UINT height, int quality, bool gray) {
    // Serves as the reference for whole-file comparisons, so the tags set here are as much a part
    // of the expectation as the strip: a tag that the writer adds, drops or changes makes the
    // files differ. With gray set, the buffer named rgb holds one byte per pixel.
    return MakeTiff([&](TIFF* tif) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
        // Must come before the JPEG quality and colour mode, which are pseudo-tags that libtiff
        // knows only once the JPEG codec has been selected.
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 96.0);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 96.0);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, gray ? 1 : 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, gray ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_YCBCR);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // One strip covers the page, which lets the single write call below take the entire buffer
        // as strip 0.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, quality);
        // Makes libtiff accept RGB samples and do the YCbCr conversion and subsampling itself.
        // Without it the buffer would have to hold YCbCr data already. Gray pages have no colour
        // to convert.
        if (!gray) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        TIFFWriteEncodedStrip(tif, 0, const_cast<BYTE*>(rgb.data()), static_cast<tmsize_t>(rgb.size()));
    });
}

}  // namespace

// Compares entire files with those libtiff writes from the same pixels, which makes the lossy
// format testable without a tolerance. Any difference in sample order, quality, tags or the joins
// between bands shows up as unequal bytes.
TEST(CTiffStreamWriter, JpegPagesAreOneStripFedInBandsWithTheQualityLimited) {
    // More rows than one band, so that the strip is handed over in several.
    const UINT width = 72;
    const UINT height = 600;
    std::vector<BYTE> rgb(size_t(width) * 3 * height);
    for (UINT y = 0; y < height; ++y) {
        for (UINT x = 0; x < width; ++x) {
            BYTE* p = &rgb[(size_t(y) * width + x) * 3];
            // The sums wrap at 256, so red has sharp edges among its gradients; x = 71 and y = 599
            // give 812, stored as 44. Rows differ from one another, so a band that was repeated,
            // skipped or shifted would change the result.
            p[0] = BYTE(x * 3 + y);
            p[1] = BYTE(y / 2);
            p[2] = BYTE(255 - x * 2);
        }
    }
    KvComPtr<IWICBitmap> bitmap = MakeBitmap(width, height, GUID_WICPixelFormat24bppRGB, rgb, width * 3);
    // Saves the same bitmap at the given quality and returns the file. It uses EXPECT since a
    // lambda that returns a value can't use ASSERT.
    auto save = [&](int quality) {
        KvComPtr<IStream> target = StreamOf({});
        EXPECT_EQ(SaveBitmapTo(target, bitmap, KvWicFileFormat_TIFF_JPEG, false, quality), S_OK) << quality;
        return BytesOf(target);
    };
    const std::vector<BYTE> q100 = save(100);
    {
        TiffReadBack back(q100);
        ASSERT_NE(back.get(), nullptr);
        EXPECT_EQ(TIFFNumberOfStrips(back.get()), 1u);
        EXPECT_EQ(back.U32(TIFFTAG_ROWSPERSTRIP), height);
        EXPECT_EQ(back.U16(TIFFTAG_PHOTOMETRIC), PHOTOMETRIC_YCBCR);
        EXPECT_EQ(back.U16(TIFFTAG_SAMPLESPERPIXEL), 3u);
    }
    // The bands give the very bytes of one TIFFWriteEncodedStrip call.
    EXPECT_EQ(q100, LibtiffJpegPage(rgb, width, height, 100, false));
    // A quality above the range gives the same file as 100, and below, 0 gives the same file as 1.
    EXPECT_EQ(save(150), q100);
    const std::vector<BYTE> q1 = save(1);
    EXPECT_EQ(save(0), q1);
    EXPECT_EQ(q1, LibtiffJpegPage(rgb, width, height, 1, false));
    // Shows that the quality reaches the encoder at all: the two ends of the range must not
    // produce the same file.
    EXPECT_NE(q1, q100);

    // Gray sources: one sample, BlackIsZero; 4bppGray is brought to 8 bits first.
    std::vector<BYTE> gray4(size_t(width / 2) * 40);
    // Two pixels share a byte, and 72 pixels fill exactly 36 bytes, so there is no padding and
    // pixel i of the page is found in byte i / 2 whatever its row.
    for (size_t i = 0; i < gray4.size(); ++i) gray4[i] = BYTE(i * 13);
    std::vector<BYTE> gray8(size_t(width) * 40);
    for (size_t i = 0; i < gray8.size(); ++i) {
        const BYTE b = gray4[i / 2];
        // The left pixel is in the high half of the byte. The factor 17 spreads 0..15 over 0..255:
        // byte 2 is 26, or 0x1A, whose halves 1 and 10 become 17 and 170.
        gray8[i] = BYTE(((i % 2) == 0 ? b >> 4 : b & 15) * 17);
    }
    KvComPtr<IStream> target = StreamOf({});
    ASSERT_EQ(SaveBitmapTo(target, MakeBitmap(width, 40, GUID_WICPixelFormat4bppGray, gray4, width / 2),
                           KvWicFileFormat_TIFF_JPEG, false, 90),
              S_OK);
    EXPECT_EQ(BytesOf(target), LibtiffJpegPage(gray8, width, 40, 90, true));
}

// The same indices are saved with a gray and with a coloured palette, so the palette alone
// accounts for the different photometric value. The gray one must give a BlackIsZero page, the
// other one YCbCr.
TEST(CTiffStreamWriter, JpegOfIndexedSourcesGoesByThePalette) {
    const UINT width = 32;
    const UINT height = 16;
    // Two blocks of one colour each, so that chroma subsampling keeps the colours.
    std::vector<BYTE> indices(size_t(width) * height);
    // Columns 0 to 15 get index 0 and columns 16 to 31 index 1. With 2x2 chroma subsampling a JPEG
    // coding unit is 16 pixels wide, so the edge falls between two units and no chroma sample
    // mixes both colours.
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = BYTE((i % width) / 16);
    const std::vector<WICColor> grays = {0xFF000000, 0xFF555555, 0xFFAAAAAA, 0xFFFFFFFF};
    const std::vector<WICColor> colours = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00};
    for (const auto& [palette, photometric] :
         {std::pair{grays, PHOTOMETRIC_MINISBLACK}, std::pair{colours, PHOTOMETRIC_YCBCR}}) {
        KvComPtr<IStream> target = StreamOf({});
        ASSERT_EQ(SaveBitmapTo(target, MakeBitmap(width, height, GUID_WICPixelFormat8bppIndexed, indices, width, palette),
                               KvWicFileFormat_TIFF_JPEG),
                  S_OK);
        TiffReadBack back(BytesOf(target));
        EXPECT_EQ(back.U16(TIFFTAG_PHOTOMETRIC), photometric);
        // Lossy: the first pixel's colour within a few levels.
        const std::vector<uint32_t> rgba = back.Rgba();
        // The first pixel has index 0, so black is expected for the gray palette, and for the
        // other one red: 255, 0, 0.
        const WICColor first = palette[0];
        EXPECT_NEAR(int(TIFFGetR(rgba[0])), int((first >> 16) & 0xFF), 24);
        EXPECT_NEAR(int(TIFFGetG(rgba[0])), int((first >> 8) & 0xFF), 24);
        EXPECT_NEAR(int(TIFFGetB(rgba[0])), int(first & 0xFF), 24);
    }
}

// ---------------------------------------------------------------------------------
// Other alpha layouts and palettes

TEST(CTiffStreamWriter, OtherAlphaFormatsAreWrittenAsTheir32bppRgbaConversion) {
    const UINT width = 19;
    const UINT height = 7;
    struct Case {
        const char* name;
        GUID format;
        UINT bits;
    } cases[] = {
        {"8bppAlpha", GUID_WICPixelFormat8bppAlpha, 8},
        {"16bppBGRA5551", GUID_WICPixelFormat16bppBGRA5551, 16},
        {"40bppCMYKAlpha", GUID_WICPixelFormat40bppCMYKAlpha, 40},
        {"64bppRGBA", GUID_WICPixelFormat64bppRGBA, 64},
        {"64bppBGRA", GUID_WICPixelFormat64bppBGRA, 64},
        {"128bppRGBAFloat", GUID_WICPixelFormat128bppRGBAFloat, 128},
    };
    // The expected bytes come from the engine's own converter. The test thus shows that the writer
    // agrees with that conversion, whatever the source layout, and not that the conversion itself
    // is right.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UINT rowBytes = (c.bits * width + 7) / 8;
        std::vector<BYTE> pixels = Pattern(size_t(rowBytes) * height, c.bits);
        if (c.format == GUID_WICPixelFormat128bppRGBAFloat) {
            auto* f = reinterpret_cast<float*>(pixels.data());
            // Arbitrary bytes read as floats could be NaN or huge. These values are steps of 0.01
            // from 0 to 1; element 1 is 0.37.
            for (size_t i = 0; i < pixels.size() / 4; ++i) f[i] = float((i * 37) % 101) / 100.0f;
        }
        KvComPtr<IWICBitmap> bitmap = MakeBitmap(width, height, c.format, pixels, rowBytes);
        const std::vector<BYTE> expected = PixelsOf(Converted(bitmap, GUID_WICPixelFormat32bppRGBA));
        KvComPtr<IStream> target = StreamOf({});
        ASSERT_EQ(SaveBitmapTo(target, bitmap, KvWicFileFormat_TIFF_LZW), S_OK);
        TiffReadBack back(BytesOf(target));
        ASSERT_NE(back.get(), nullptr);
        EXPECT_EQ(back.U16(TIFFTAG_SAMPLESPERPIXEL), 4u);
        EXPECT_EQ(back.U16(TIFFTAG_BITSPERSAMPLE), 8u);
        EXPECT_EQ(back.U16(TIFFTAG_PHOTOMETRIC), PHOTOMETRIC_RGB);
        uint16_t extraCount = 0;
        uint16_t* extra = nullptr;
        ASSERT_EQ(TIFFGetField(back.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extra), 1);
        // The array is read next, so a wrong count has to stop the test.
        ASSERT_EQ(extraCount, 1u);
        EXPECT_EQ(extra[0], EXTRASAMPLE_UNASSALPHA);
        EXPECT_EQ(DecodedStrips(back.get()), expected);
    }
}

// The kind of page depends on the palette's colours and not just on the source's bit depth. Gray
// palettes are expected as gray samples without a colour map, and coloured ones as indices in
// fewer bits where the count allows: 3 colours in 2 bits, 2 colours in 1. The colour check at the
// end proves that the samples were remapped to match.
TEST(CTiffStreamWriter, PalettesChooseGrayBitonalOrPaletteData) {
    const UINT width = 24;
    const UINT height = 6;
    std::vector<WICColor> ramp;
    // Multiplying by 0x010101 copies the value into all three channels, so index and gray level
    // are equal in this palette: entry 0x80 is 0xFF808080.
    for (UINT i = 0; i < 256; ++i) ramp.push_back(0xFF000000u | i * 0x010101u);
    std::vector<WICColor> grays20;
    // Steps of 13 end at 19 * 13 = 247, which still fits a byte. Index and gray level differ here,
    // so indices stored unchanged as gray would show wrong colours.
    for (UINT i = 0; i < 20; ++i) grays20.push_back(0xFF000000u | (i * 13) * 0x010101u);
    struct Case {
        const char* name;
        GUID format;
        std::vector<WICColor> palette;
        UINT bps, photometric;
    } cases[] = {
        {"black and white palette", GUID_WICPixelFormat1bppIndexed, {0xFF000000, 0xFFFFFFFF}, 1, PHOTOMETRIC_MINISBLACK},
        {"inverted black and white", GUID_WICPixelFormat1bppIndexed, {0xFFFFFFFF, 0xFF000000}, 1, PHOTOMETRIC_MINISBLACK},
        {"256 gray ramp", GUID_WICPixelFormat8bppIndexed, ramp, 8, PHOTOMETRIC_MINISBLACK},
        {"20 grays", GUID_WICPixelFormat8bppIndexed, grays20, 8, PHOTOMETRIC_MINISBLACK},
        {"3 colours in 8 bits", GUID_WICPixelFormat8bppIndexed, ColourPalette(3), 2, PHOTOMETRIC_PALETTE},
        {"2 colours in 4 bits", GUID_WICPixelFormat4bppIndexed, ColourPalette(2), 1, PHOTOMETRIC_PALETTE},
        {"200 colours", GUID_WICPixelFormat8bppIndexed, ColourPalette(200), 8, PHOTOMETRIC_PALETTE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UINT bits = 0;
        KVWICKERNEL_UTILITY::GetEquivalentBitDepth(c.format, &bits);
        const UINT rowBytes = (bits * width + 7) / 8;
        std::vector<BYTE> pixels(size_t(rowBytes) * height);
        // The depth is used as a divisor, so it must have been filled in above. It is 1, 4 or 8
        // for the formats in the table, which gives 8, 2 or 1 pixels per byte.
        const UINT perByte = 8 / bits;
        for (UINT y = 0; y < height; ++y) {
            for (UINT x = 0; x < width; ++x) {
                // The colour check below repeats this formula to find the expected entry, so both
                // must change together. With 2 colours it gives a checkerboard: the first one-bit
                // row is 0, 1, 0, 1 and so on, packed as 0x55.
                const UINT index = (x * 7 + y * 3) % c.palette.size();
                // The leftmost pixel takes the highest bits. At 4 bits, x = 0 gives 8 - 4 * 1 = 4
                // and x = 1 gives 0; at 1 bit the shift runs from 7 down to 0; at 8 bits it is 0.
                const UINT shift = 8 - bits * (x % perByte + 1);
                // The buffer starts out zeroed and each pixel has bits of its own, so or-ing is
                // enough.
                pixels[y * rowBytes + x / perByte] |= BYTE(index << shift);
            }
        }
        KvComPtr<IWICBitmap> bitmap = MakeBitmap(width, height, c.format, pixels, rowBytes, c.palette);
        KvComPtr<IStream> target = StreamOf({});
        ASSERT_EQ(SaveBitmapTo(target, bitmap, KvWicFileFormat_TIFF_Deflate), S_OK);
        TiffReadBack back(BytesOf(target));
        ASSERT_NE(back.get(), nullptr);
        EXPECT_EQ(back.U16(TIFFTAG_BITSPERSAMPLE), c.bps);
        EXPECT_EQ(back.U16(TIFFTAG_PHOTOMETRIC), c.photometric);
        // Every pixel keeps its colour.
        const std::vector<uint32_t> rgba = back.Rgba();
        for (UINT y = 0; y < height; ++y) {
            for (UINT x = 0; x < width; ++x) {
                const WICColor colour = c.palette[(x * 7 + y * 3) % c.palette.size()];
                const uint32_t got = rgba[y * width + x];
                // Comparing colours instead of samples covers the inverted palette too: its page
                // must be BlackIsZero although index 0 is white, so its bits have to be the
                // opposite of the indices.
                ASSERT_EQ(TIFFGetR(got), (colour >> 16) & 0xFF) << x << "," << y;
                ASSERT_EQ(TIFFGetG(got), (colour >> 8) & 0xFF) << x << "," << y;
                ASSERT_EQ(TIFFGetB(got), colour & 0xFF) << x << "," << y;
            }
        }
    }
}

// ---------------------------------------------------------------------------------
// Lossless round trips through three readers

TEST(CTiffStreamWriter, LosslessPagesDecodeEqualThroughTheEngineTiff2rgbaAndImageMagick) {
    // Both programs are needed for the external readers. If either is missing, the test still runs
    // and checks the engine's own reading.
    const bool tools = ToolPresent("tiff2rgba") && ToolPresent("convert-im6.q16");
    // Odd sizes make rows end inside a byte at the low depths: 37 pixels take 5 bytes at 1 bit, 10
    // at 2 bits and 19 at 4 bits. The padding bits can stay as they are, because the comparisons
    // are made on RGBA colours.
    const UINT width = 37;
    const UINT height = 23;
    struct Case {
        const char* name;
        GUID format;
        UINT bits;
        std::vector<WICColor> palette;
        bool alpha;
    } cases[] = {
        {"BlackWhite", GUID_WICPixelFormatBlackWhite, 1, {}, false},
        {"4bppGray", GUID_WICPixelFormat4bppGray, 4, {}, false},
        {"8bppGray", GUID_WICPixelFormat8bppGray, 8, {}, false},
        {"24bppBGR", GUID_WICPixelFormat24bppBGR, 24, {}, false},
        {"24bppRGB", GUID_WICPixelFormat24bppRGB, 24, {}, false},
        {"32bppBGRA", GUID_WICPixelFormat32bppBGRA, 32, {}, true},
        {"32bppRGBA", GUID_WICPixelFormat32bppRGBA, 32, {}, true},
        {"2bppIndexed", GUID_WICPixelFormat2bppIndexed, 2, ColourPalette(4), false},
        {"8bppIndexed", GUID_WICPixelFormat8bppIndexed, 8, ColourPalette(200), false},
    };
    const KvWicFileFormat targets[] = {KvWicFileFormat_TIFF, KvWicFileFormat_TIFF_LZW, KvWicFileFormat_TIFF_PackBits,
                                       KvWicFileFormat_TIFF_Deflate};
    TempDir dir;
    for (const Case& c : cases) {
        const UINT rowBytes = (c.bits * width + 7) / 8;
        std::vector<BYTE> pixels = Pattern(size_t(rowBytes) * height, c.bits + 1);
        // Only the 8-bit indices can exceed their palette. Two-bit indices run from 0 to 3 and
        // their palette has 4 entries.
        if (c.bits == 8 && !c.palette.empty()) {
            for (BYTE& p : pixels) p = BYTE(p % c.palette.size());
        }
        KvComPtr<IWICBitmap> bitmap = MakeBitmap(width, height, c.format, pixels, rowBytes, c.palette);
        // The expected colours, non-premultiplied RGBA.
        const std::vector<BYTE> rgba = PixelsOf(Converted(bitmap, GUID_WICPixelFormat32bppRGBA));
        for (KvWicFileFormat target : targets) {
            SCOPED_TRACE(std::string(c.name) + " as " + std::to_string(target));
            KvComPtr<IStream> stream = StreamOf({});
            ASSERT_EQ(SaveBitmapTo(stream, bitmap, target), S_OK);
            const std::vector<BYTE> file = BytesOf(stream);

            // The engine.
            KvComPtr<IKVWicImage> image = OpenImage(StreamOf(file));
            KvComPtr<IWICBitmap> loaded = LoadPage(image);
            ASSERT_NE(loaded, nullptr);
            EXPECT_EQ(PixelsOf(Converted(loaded, GUID_WICPixelFormat32bppRGBA)), rgba);
            if (!tools) {
                continue;
            }
            // The same file names are reused on every pass, so each pass has to finish with its
            // files before the next one overwrites them.
            const std::string in = dir.File("page.tif");
            WriteFileBytes(in, file);

            // tiff2rgba: alpha comes back associated, rounded as libtiff does.
            const std::string viaLibtiff = dir.File("rgba.tif");
            // Writes uncompressed RGBA, so the comparison below sees what tiff2rgba read and not
            // the effect of another codec.
            ASSERT_EQ(Shell("tiff2rgba -c none " + in + " " + viaLibtiff + " 2>/dev/null"), 0);
            TiffReadBack rgbaBack(ReadFileBytes(viaLibtiff));
            std::vector<BYTE> expected = rgba;
            if (c.alpha) {
                for (size_t i = 0; i + 3 < expected.size(); i += 4) {
                    // Adding 127 before dividing rounds to nearest: 200 with alpha 128 gives
                    // (25600 + 127) / 255 = 100. The bytes are promoted to int, so the product
                    // doesn't overflow, and alpha at i + 3 isn't modified while it is still
                    // needed.
                    for (int k = 0; k < 3; ++k) expected[i + k] = BYTE((expected[i + k] * expected[i + 3] + 127) / 255);
                }
            }
            EXPECT_EQ(DecodedStrips(rgbaBack.get()), expected) << "tiff2rgba";

            // ImageMagick.
            const std::string raw = dir.File("page.rgba");
            // The rgba: output is bare samples without a header, here one byte each. Its alpha
            // isn't premultiplied, so it is compared with the unmodified colours.
            ASSERT_EQ(Shell("convert-im6.q16 " + in + " -depth 8 rgba:" + raw + " 2>/dev/null"), 0);
            EXPECT_EQ(ReadFileBytes(raw), rgba) << "ImageMagick";
        }
    }
}

// The engine reads 16-bit gray back as 8bppGray of the high bytes.
TEST(CTiffStreamWriter, SixteenBitGrayAndCmykKeepTheirSamples) {
    const UINT width = 31;
    const UINT height = 9;
    TempDir dir;
    for (const auto& [format, bits] : {std::pair{GUID_WICPixelFormat16bppGray, 16u}, std::pair{GUID_WICPixelFormat32bppCMYK, 32u}}) {
        // No rounding is needed, since both depths are whole bytes: 62 bytes per row at 16 bits
        // and 124 at 32.
        const UINT rowBytes = bits * width / 8;
        const std::vector<BYTE> pixels = Pattern(size_t(rowBytes) * height, bits);
        KvComPtr<IWICBitmap> bitmap = MakeBitmap(width, height, format, pixels, rowBytes);
        for (KvWicFileFormat target : {KvWicFileFormat_TIFF, KvWicFileFormat_TIFF_LZW, KvWicFileFormat_TIFF_Deflate}) {
            SCOPED_TRACE(std::to_string(bits) + " bits as " + std::to_string(target));
            KvComPtr<IStream> stream = StreamOf({});
            ASSERT_EQ(SaveBitmapTo(stream, bitmap, target), S_OK);
            const std::vector<BYTE> file = BytesOf(stream);
            KvComPtr<IKVWicImage> image = OpenImage(StreamOf(file));
            KvComPtr<IWICBitmap> loaded = LoadPage(image);
            ASSERT_NE(loaded, nullptr);
            GUID readFormat{};
            loaded->GetPixelFormat(&readFormat);
            TiffReadBack back(file);
            // libtiff must return every sample unchanged, including the low bytes of the 16-bit
            // gray that the engine's reader drops. This separates what is stored in the file from
            // what the engine makes of it.
            EXPECT_EQ(DecodedStrips(back.get()), pixels);
            if (bits == 16) {
                EXPECT_EQ(readFormat, GUID_WICPixelFormat8bppGray);
                std::vector<BYTE> high;
                // Samples are in memory with the low byte first, so the high bytes are at the odd
                // offsets: 0x1234 is stored as 34 12 and contributes 0x12.
                for (size_t i = 1; i < pixels.size(); i += 2) high.push_back(pixels[i]);
                EXPECT_EQ(PixelsOf(loaded), high);
            } else {
                EXPECT_EQ(readFormat, format);
                EXPECT_EQ(PixelsOf(loaded), pixels);
            }
            // This check needs ImageMagick alone, so unlike the round-trip test above it doesn't
            // depend on tiff2rgba being installed.
            if (bits == 32 && ToolPresent("convert-im6.q16")) {
                const std::string in = dir.File("cmyk.tif");
                WriteFileBytes(in, file);
                const std::string raw = dir.File("cmyk.raw");
                ASSERT_EQ(Shell("convert-im6.q16 " + in + " -depth 8 cmyk:" + raw + " 2>/dev/null"), 0);
                EXPECT_EQ(ReadFileBytes(raw), pixels) << "ImageMagick";
            }
        }
    }
}

// Covers a missing stream, missing sources and a format that isn't supported. A failed Initialize
// is remembered: StickyResult reports it, and even a valid bitmap is refused by that writer
// afterwards.
TEST(CTiffStreamWriter, RefusesWhatItCannotWrite) {
    CTiffStreamWriter writer;
    EXPECT_EQ(writer.Initialize(nullptr, false), E_INVALIDARG);
    EXPECT_EQ(writer.StickyResult(), E_INVALIDARG);
    KvComPtr<IWICBitmap> bitmap = MakeBitmap(4, 4, GUID_WICPixelFormat8bppGray, Pattern(16), 4);
    EXPECT_EQ(writer.SaveBitmapToTiff(bitmap, KvWicFileFormat_TIFF, 90), E_INVALIDARG);
    EXPECT_EQ(writer.SaveBitmapToTiff(nullptr, KvWicFileFormat_TIFF, 90), E_INVALIDARG);
    EXPECT_EQ(writer.SaveTiffToTiff(nullptr), E_INVALIDARG);

    // A compression the writer does not produce: nothing is left in the stream.
    KvComPtr<IStream> target = StreamOf({});
    {
        CTiffStreamWriter other;
        // A fresh writer with a valid stream is used, so the refusal that follows is due to the
        // format and not to an earlier error. The inner scope destroys the writer before the
        // stream is examined, so anything it wrote on destruction would be noticed too.
        ASSERT_EQ(other.Initialize(target, false), S_OK);
        EXPECT_EQ(other.SaveBitmapToTiff(bitmap, KvWicFileFormat_TIFF_CCITT3, 90), E_INVALIDARG);
    }
    EXPECT_TRUE(BytesOf(target).empty());
}
