// Creation of blank bitmaps and copies into new and existing bitmaps.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "bitmap/KVWicBitmapBase.h"
#include "imageutil/KvWicImageUtil_CopyImage.h"
#include "imageutil/KvWicImageUtil_CreateImage.h"
#include "tests/imageutil/imageop_test_support.h"

using namespace KVWICIMAGE_UTILITY;
using namespace optest;

namespace {

// Needs at least 2 levels, because the step divides by levels - 1. For 16 levels the entries are
// 17 apart (0x00, 0x11, 0x22 up to 0xFF); for 256 levels entry i is simply gray i.
std::vector<WICColor> GrayRamp(UINT levels, WICColor alpha = 0xFF000000u) {
    std::vector<WICColor> colors;
    for (UINT i = 0; i < levels; ++i) {
        const UINT v = i * 255 / (levels - 1);
        colors.push_back(alpha | (v << 16) | (v << 8) | v);
    }
    return colors;
}

// Random-looking rows whose padding bits after each row's last pixel are zero.
std::vector<BYTE> PatternRows(UINT w, UINT h, UINT bits, UINT seed = 7) {
    const UINT stride = TightStride(w, bits);
    std::vector<BYTE> rows(static_cast<size_t>(stride) * h);
    for (auto& b : rows) {
        // Unsigned arithmetic wraps, which this kind of generator relies on. The top byte is used
        // because the low bits repeat after short periods. A fixed seed gives the same rows on
        // every run.
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<BYTE>(seed >> 24);
    }
    // Counts the used bits in the last byte of a row. 13 pixels at 1 bit leave 5, so the mask is
    // 0xF8; at 4 bits, 52 bits leave 4 and the mask is 0xF0. Zero means the row fills its bytes
    // and nothing is cleared.
    const UINT rest = (w * bits) % 8;
    if (rest != 0) {
        for (UINT y = 0; y < h; ++y) {
            rows[static_cast<size_t>(y) * stride + stride - 1] &= static_cast<BYTE>(0xFF << (8 - rest));
        }
    }
    return rows;
}

}  // namespace

// ---- CreateImage ----------------------------------------------------------------

TEST(CreateImage, ByBitDepthPicksFormatAndPalette) {
    // Expected format and palette size for a bitmap asked for by depth alone.
    struct Case {
        UINT bits;
        GUID format;
        UINT paletteCount;  // 0: no palette at all
    };
    const Case cases[] = {
        {1, GUID_WICPixelFormatBlackWhite, 0},   {4, GUID_WICPixelFormat4bppIndexed, 16},
        {8, GUID_WICPixelFormat8bppIndexed, 256}, {16, GUID_WICPixelFormat16bppBGR555, 0},
        {24, GUID_WICPixelFormat24bppBGR, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        KvComPtr<IWICBitmap> bitmap;
        // Width and height differ, and so do the two resolutions, so swapped arguments cannot
        // pass.
        ASSERT_EQ(IMAGE_CREATE::CreateImage(5, 3, c.bits, bitmap.put(), 300.0, 150.0), S_OK);
        EXPECT_EQ(FormatOf(bitmap), c.format);
        UINT w = 0, h = 0;
        double dx = 0, dy = 0;
        ASSERT_EQ(bitmap->GetSize(&w, &h), S_OK);
        ASSERT_EQ(bitmap->GetResolution(&dx, &dy), S_OK);
        EXPECT_EQ(w, 5u);
        EXPECT_EQ(h, 3u);
        EXPECT_EQ(dx, 300.0);
        EXPECT_EQ(dy, 150.0);
        // CopyPalette needs a palette object to fill, so an empty one is made first. The call must
        // report that the bitmap has no palette, not hand back an empty one.
        if (c.paletteCount == 0) {
            KvComPtr<IWICImagingFactory> factory;
            ASSERT_EQ(GetImagingFactory(factory.put()), S_OK);
            KvComPtr<IWICPalette> palette;
            ASSERT_EQ(factory->CreatePalette(palette.put()), S_OK);
            EXPECT_EQ(bitmap->CopyPalette(palette), WINCODEC_ERR_PALETTEUNAVAILABLE);
        } else {
            // Indexed bitmaps start with an even gray ramp over their full index range: 16 entries
            // at 4 bits, 256 at 8 bits.
            EXPECT_EQ(PaletteColors(bitmap), GrayRamp(c.paletteCount));
        }
    }
}

TEST(CreateImage, RefusalsAreArgumentErrorsOrUnsupportedFormats) {
    // Shared by the refusals in this test and checked for null twice, so a call that fails but
    // still stores a bitmap is noticed.
    KvComPtr<IWICBitmap> bitmap;
    for (UINT bits : {0u, 2u, 32u, 48u}) {
        EXPECT_EQ(IMAGE_CREATE::CreateImage(4, 4, bits, bitmap.put(), 96.0, 96.0), E_INVALIDARG) << bits;
    }
    EXPECT_EQ(IMAGE_CREATE::CreateImage(4, 4, 8u, nullptr, 96.0, 96.0), E_INVALIDARG);
    EXPECT_EQ(IMAGE_CREATE::CreateImage(4, 4, GUID_WICPixelFormatDontCare, bitmap.put(), 96.0, 96.0),
              WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
    EXPECT_EQ(IMAGE_CREATE::CreateImage(4, 4, GUID_NULL, bitmap.put(), 96.0, 96.0),
              WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
    // A palette count of 3 with no colours behind it is an argument error, although the format
    // itself is supported.
    EXPECT_EQ(IMAGE_CREATE::CreateImage(4, 4, GUID_WICPixelFormat8bppIndexed, nullptr, 3, bitmap.put(), 96.0, 96.0),
              E_INVALIDARG);
    EXPECT_EQ(bitmap, nullptr);

    KviImageInfo info;
    info.width = 4;
    info.height = 4;
    info.pixelFormat = GUID_WICPixelFormat8bppIndexed;
    EXPECT_EQ(IMAGE_CREATE::CreateImage(nullptr, bitmap.put()), E_INVALIDARG);
    EXPECT_EQ(IMAGE_CREATE::CreateImage(&info, nullptr), E_INVALIDARG);
    // The format in the record is indexed, so this form cannot do without a palette record.
    EXPECT_EQ(IMAGE_CREATE::CreateImage(&info, nullptr, bitmap.put()), E_INVALIDARG);
    KviPaletteInfo palette;
    // One more than the 256 entries that 8-bit indices can address.
    palette.count = 257;
    EXPECT_EQ(IMAGE_CREATE::CreateImage(&info, &palette, bitmap.put()), E_INVALIDARG);
    info.pixelFormat = GUID_WICPixelFormatDontCare;
    info.bitsPerPixel = 8;
    // With a palette record the format is not derived from the depth, unlike in the plain record
    // form. The count is still 257 here, and yet the format error is the one returned.
    EXPECT_EQ(IMAGE_CREATE::CreateImage(&info, &palette, bitmap.put()), WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
    EXPECT_EQ(bitmap, nullptr);
}

TEST(CreateImage, RecordFormsAndPaletteColours) {
    // One record serves all the cases below; each changes only the fields it is about, so the
    // order of the blocks matters.
    KviImageInfo info;
    info.width = 6;
    info.height = 2;
    info.dpiX = 72.0;
    info.dpiY = 72.0;
    info.pixelFormat = GUID_WICPixelFormat8bppIndexed;

    // The plain record form keeps the initial fixed gray palette.
    KvComPtr<IWICBitmap> plain;
    ASSERT_EQ(IMAGE_CREATE::CreateImage(&info, plain.put()), S_OK);
    EXPECT_EQ(PaletteColors(plain), GrayRamp(256));

    // The palette record's colours replace it.
    KviPaletteInfo palette;
    palette.count = 3;
    palette.colors[0] = 0xFF102030u;
    palette.colors[1] = 0x80FF0000u;
    palette.colors[2] = 0xFF00FF00u;
    KvComPtr<IWICBitmap> colored;
    ASSERT_EQ(IMAGE_CREATE::CreateImage(&info, &palette, colored.put()), S_OK);
    // The palette holds exactly the 3 given entries, with no gray ones left behind them, and the
    // alpha of 0x80 is kept.
    EXPECT_EQ(PaletteColors(colored), (std::vector<WICColor>{0xFF102030u, 0x80FF0000u, 0xFF00FF00u}));

    // A non-indexed format ignores the palette record.
    info.pixelFormat = GUID_WICPixelFormat24bppRGB;
    KvComPtr<IWICBitmap> rgb;
    ASSERT_EQ(IMAGE_CREATE::CreateImage(&info, &palette, rgb.put()), S_OK);
    EXPECT_EQ(FormatOf(rgb), GUID_WICPixelFormat24bppRGB);

    // DontCare takes the bit depth.
    info.pixelFormat = GUID_WICPixelFormatDontCare;
    // The depth counts only now that the format is DontCare; 4 bits give the 4-bit indexed format
    // with its 16 grays.
    info.bitsPerPixel = 4;
    KvComPtr<IWICBitmap> byDepth;
    ASSERT_EQ(IMAGE_CREATE::CreateImage(&info, byDepth.put()), S_OK);
    EXPECT_EQ(FormatOf(byDepth), GUID_WICPixelFormat4bppIndexed);
    EXPECT_EQ(PaletteColors(byDepth), GrayRamp(16));
}

// ---- Deep copy --------------------------------------------------------------------

TEST(CopyImage, DeepCopyIsExactForEveryKindOfFormat) {
    const GUID formats[] = {
        GUID_WICPixelFormatBlackWhite,  GUID_WICPixelFormat2bppGray,  GUID_WICPixelFormat4bppIndexed,
        GUID_WICPixelFormat8bppIndexed, GUID_WICPixelFormat8bppGray,  GUID_WICPixelFormat16bppGray,
        GUID_WICPixelFormat24bppRGB,    GUID_WICPixelFormat32bppBGRA, GUID_WICPixelFormat48bppRGB,
    };
    for (const GUID& format : formats) {
        const UINT bits = BitsOf(format);
        SCOPED_TRACE(bits);
        // 13 pixels do not fill whole bytes at 1, 2 or 4 bits (13, 26 and 52 bits a row), so the
        // packed formats are copied with a partly used last byte.
        const UINT w = 13, h = 5;
        const std::vector<BYTE> rows = PatternRows(w, h, bits);
        KvComPtr<IWICBitmap> source = MakeBitmap(w, h, format, rows);
        ASSERT_EQ(source->SetResolution(123.0, 45.0), S_OK);
        std::vector<WICColor> colors;
        if (KVWICKERNEL_UTILITY::IsIndexedFormat(format)) {
            // The palette is filled to its full size because the random pixels may hold any index.
            // Entry 1 is 0xFF254A6F; the factor is odd, so no two entries are equal and a wrong
            // order would show.
            for (UINT i = 0; i < (1u << bits); ++i) {
                colors.push_back(0xFF000000u | (i * 0x010203u * 37u & 0xFFFFFFu));
            }
            ASSERT_EQ(source->SetPalette(MakePalette(colors)), S_OK);
        }

        KvComPtr<IWICBitmap> copy;
        ASSERT_EQ(IMAGE_COPY::CopyImage(source, copy.put()), S_OK);
        ASSERT_NE(copy, nullptr);
        // Returning the source itself with one more reference would pass the format, resolution
        // and pixel checks, so identity is tested separately.
        EXPECT_FALSE(KvIsSameObject(copy.get(), source.get()));
        EXPECT_EQ(FormatOf(copy), format);
        double dx = 0, dy = 0;
        ASSERT_EQ(copy->GetResolution(&dx, &dy), S_OK);
        EXPECT_EQ(dx, 123.0);
        EXPECT_EQ(dy, 45.0);
        EXPECT_EQ(ReadPixels(copy), rows);
        if (!colors.empty()) {
            EXPECT_EQ(PaletteColors(copy), colors);
        }
        // A deep copy: changing it leaves the source alone.
        WritePixels(copy, std::vector<BYTE>(rows.size(), 0));
        EXPECT_EQ(ReadPixels(source), rows);
    }
}

TEST(CopyImage, NullArgumentsAndSizeMismatch) {
    KvComPtr<IWICBitmap> source = MakeBitmap(8, 4, GUID_WICPixelFormat8bppGray, PatternRows(8, 4, 8));
    KvComPtr<IWICBitmap> out;
    EXPECT_EQ(IMAGE_COPY::CopyImage(nullptr, out.put()), E_INVALIDARG);
    EXPECT_EQ(IMAGE_COPY::CopyImage(source, nullptr), E_INVALIDARG);
    EXPECT_EQ(IMAGE_COPY::CopyImage(nullptr, source.get(), 1), E_INVALIDARG);
    // The cast gives the null its type, so it stands for a missing target bitmap.
    EXPECT_EQ(IMAGE_COPY::CopyImage(source, static_cast<IWICBitmap*>(nullptr), 1), E_INVALIDARG);

    // One pixel narrower, or one row shorter: refused, target untouched.
    for (auto [w, h] : {std::pair<UINT, UINT>{7, 4}, {8, 3}}) {
        // Seed 99 gives other bytes than the source's default seed, so even a partial copy before
        // the refusal would change what is read back.
        const std::vector<BYTE> before = PatternRows(w, h, 8, 99);
        KvComPtr<IWICBitmap> target = MakeBitmap(w, h, GUID_WICPixelFormat8bppGray, before);
        EXPECT_EQ(IMAGE_COPY::CopyImage(source, target.get(), 1), WINCODEC_ERR_SOURCERECTDOESNOTMATCHDIMENSIONS);
        EXPECT_EQ(ReadPixels(target), before);
    }
}

TEST(CopyImage, FailedReadReleasesThePartialCopy) {
    // The plain pointer is kept to reach the failure setting, which the interface pointer does not
    // offer. The smart pointer made below owns the object, so the plain one is valid only as long
    // as that lives.
    auto* raw = new SyntheticSource(16, 4, GUID_WICPixelFormat8bppGray, [](UINT, BYTE* row, UINT n) {
        std::memset(row, 1, n);
    });
    KvComPtr<IWICBitmapSource> source(raw);
    raw->failAt = 1;
    // A marker that is compared and never dereferenced. Starting from null would hide the
    // difference between an output left untouched and one reset to null.
    IWICBitmap* out = reinterpret_cast<IWICBitmap*>(0x1);
    EXPECT_EQ(IMAGE_COPY::CopyImage(source, &out), E_ABORT);
    EXPECT_EQ(out, reinterpret_cast<IWICBitmap*>(0x1));
}

// An image of 128 MiB of pixel rows lands in block storage with tile-sized load blocks
// and is filled one tile row at a time.
TEST(CopyImage, DeepCopyOfATiledImageGoesStripByStrip) {
    const UINT side = 32768;  // BlackWhite: 4096 bytes x 32768 rows = 128 MiB
    auto rowPattern = [](UINT y, BYTE* row, UINT n) {
        // The fill byte repeats after 256 rows: rows 0 and 256 both get 7. The row number written
        // over the first four bytes makes every row unique, so strips that land in the wrong place
        // by a multiple of 256 rows are still found.
        std::memset(row, static_cast<int>((y * 131u + 7u) & 0xFF), n);
        std::memcpy(row, &y, sizeof(y));
    };
    auto* raw = new SyntheticSource(side, side, GUID_WICPixelFormatBlackWhite, rowPattern);
    KvComPtr<IWICBitmapSource> source(raw);

    KvComPtr<IWICBitmap> copy;
    ASSERT_EQ(IMAGE_COPY::CopyImage(source, copy.put()), S_OK);
    // The cast is unchecked and holds only while CopyImage returns a bitmap of this class; the
    // tile queries are not part of the IWICBitmap interface.
    auto* base = static_cast<KVWicBitmapBase*>(copy.get());
    EXPECT_TRUE(base->IsTiled());
    EXPECT_EQ(base->GetTileWidth(), 1024u);
    EXPECT_EQ(base->GetTileHeight(), 1024u);

    // 32768 rows in tile rows of 1024 make 32 reads. Each must span the full width and follow the
    // one before: request 3 starts at row 3072.
    ASSERT_EQ(raw->requests.size(), 32u);
    for (size_t k = 0; k < raw->requests.size(); ++k) {
        const WICRect& r = raw->requests[k];
        EXPECT_EQ(r.X, 0);
        EXPECT_EQ(r.Y, static_cast<INT>(k * 1024));
        EXPECT_EQ(r.Width, static_cast<INT>(side));
        EXPECT_EQ(r.Height, 1024);
    }

    // Every row arrived, across strip and tile boundaries.
    const UINT bytes = side / 8;
    // Reading back by strips keeps the buffer at 4096 x 1024 bytes, 4 MiB, where the whole image
    // would need 128 MiB.
    std::vector<BYTE> strip(static_cast<size_t>(bytes) * 1024), expected(bytes);
    for (UINT y0 = 0; y0 < side; y0 += 1024) {
        const WICRect rect{0, static_cast<INT>(y0), static_cast<INT>(side), 1024};
        ASSERT_EQ(copy->CopyPixels(&rect, bytes, static_cast<UINT>(strip.size()), strip.data()), S_OK);
        for (UINT r = 0; r < 1024; ++r) {
            rowPattern(y0 + r, expected.data(), bytes);
            // An assertion stops at the first wrong row and names it; otherwise one misplaced
            // strip could print a thousand failures.
            ASSERT_EQ(std::memcmp(strip.data() + static_cast<size_t>(r) * bytes, expected.data(), bytes), 0)
                << "row " << y0 + r;
        }
    }
}

TEST(CopyImage, TiledCopyStopsAtTheFirstFailingStrip) {
    const UINT side = 32768;
    auto* raw = new SyntheticSource(side, side, GUID_WICPixelFormatBlackWhite, [](UINT, BYTE* row, UINT n) {
        std::memset(row, 0x5A, n);
    });
    KvComPtr<IWICBitmapSource> source(raw);
    raw->failAt = 3;
    KvComPtr<IWICBitmap> target;
    // Depth 1 gives the same BlackWhite format as the source, so the copy needs no conversion and
    // its reads are the plain strips.
    ASSERT_EQ(IMAGE_CREATE::CreateImage(side, side, 1u, target.put(), 96.0, 96.0), S_OK);
    EXPECT_EQ(IMAGE_COPY::CopyImage_Internal(source, target), E_ABORT);
    // The failing read is logged too, so 3 means two strips were read, the third failed and no
    // fourth was tried.
    EXPECT_EQ(raw->requests.size(), 3u);
}

// ---- Copy into an existing bitmap ---------------------------------------------------

// Dithering only where the target loses levels: mid gray into BlackWhite mixes black
// and white, into 8bppGray it stays one level.
TEST(CopyImage, ConversionDithersOnlyLossyTargets) {
    const UINT w = 32, h = 8;
    KvComPtr<IWICBitmap> source =
        MakeBitmap(w, h, GUID_WICPixelFormat24bppBGR, std::vector<BYTE>(static_cast<size_t>(w) * h * 3, 128));

    KvComPtr<IWICBitmap> bw = MakeBitmap(w, h, GUID_WICPixelFormatBlackWhite);
    ASSERT_EQ(IMAGE_COPY::CopyImage(source, bw.get(), 1), S_OK);
    const std::vector<BYTE> bits = ReadPixels(bw);
    size_t ones = 0;
    for (BYTE b : bits) {
        // 32 pixels are exactly 4 bytes, so there are no padding bits and the bit count equals the
        // number of white pixels.
        ones += static_cast<size_t>(__builtin_popcount(b));
    }
    // Of 256 pixels, more than 64 and fewer than 192 must be white. A plain threshold would turn
    // this even gray into 0 or 256 white pixels and fail one of the bounds.
    EXPECT_GT(ones, w * h / 4);
    EXPECT_LT(ones, w * h * 3 / 4);

    KvComPtr<IWICBitmap> gray = MakeBitmap(w, h, GUID_WICPixelFormat8bppGray);
    ASSERT_EQ(IMAGE_COPY::CopyImage(source, gray.get(), 1), S_OK);
    // The exact level is required: a dithered gray target would scatter values around 128.
    EXPECT_EQ(ReadPixels(gray), std::vector<BYTE>(static_cast<size_t>(w) * h, 128));
}

TEST(CopyImage, KeepTargetPaletteMapsGraysOntoIt) {
    const UINT w = 16, h = 16;
    std::vector<BYTE> rows;
    for (UINT i = 0; i < w * h; ++i) {
        const BYTE v = static_cast<BYTE>(i);
        rows.insert(rows.end(), {v, v, v});
    }
    KvComPtr<IWICBitmap> source = MakeBitmap(w, h, GUID_WICPixelFormat24bppBGR, rows);
    KvComPtr<IWICBitmap> target;
    // A target made by depth 8 starts with the fixed gray palette, where entry v shows gray v.
    ASSERT_EQ(IMAGE_CREATE::CreateImage(w, h, 8u, target.put(), 96.0, 96.0), S_OK);
    ASSERT_EQ(IMAGE_COPY::CopyImage(source, target.get(), 2), S_OK);
    // Mode 2 must leave the target's palette as it was; replacing it could still look right on
    // screen but would change the entries.
    EXPECT_EQ(PaletteColors(target), GrayRamp(256));
    std::vector<BYTE> expected(w * h);
    for (UINT i = 0; i < w * h; ++i) {
        // As entry v is gray v, the nearest entry for level 200 is index 200, and the expected
        // indices equal the source levels.
        expected[i] = static_cast<BYTE>(i);
    }
    EXPECT_EQ(ReadPixels(target), expected);
}

// Each palette source for an indexed target, checked by the colours the target shows.
TEST(CopyImage, IndexedTargetPaletteModes) {
    const UINT w = 9, h = 3;
    // Three colours of a 32bppBGRA image (opaque).
    const WICColor colours[3] = {0xFFC01020u, 0xFF20C010u, 0xFF1020C0u};
    std::vector<BYTE> bgra;
    for (UINT i = 0; i < w * h; ++i) {
        // The pattern picks colours 0, 2, 1 and repeats, so all three occur and neighbours differ.
        const WICColor c = colours[(i * 5) % 3];
        // A WICColor is taken apart from its low byte up, which gives the BGRA memory order:
        // 0xFFC01020 becomes 20, 10, C0, FF.
        bgra.insert(bgra.end(), {BYTE(c), BYTE(c >> 8), BYTE(c >> 16), BYTE(c >> 24)});
    }
    KvComPtr<IWICBitmap> source = MakeBitmap(w, h, GUID_WICPixelFormat32bppBGRA, bgra);

    // Uses the width and height captured from this test, so it fits only the 9 x 3 targets; the 6
    // x 2 pair at the end is checked by its raw bytes.
    auto shownColours = [&](IWICBitmap* target) {
        const std::vector<WICColor> palette = PaletteColors(target);
        const UINT bits = BitsOf(FormatOf(target));
        const std::vector<BYTE> packed = ReadPixels(target);
        const UINT stride = TightStride(w, bits);
        std::vector<WICColor> shown;
        for (UINT y = 0; y < h; ++y) {
            for (UINT x = 0; x < w; ++x) {
                const UINT i = PixelValue(packed.data() + static_cast<size_t>(y) * stride, x, bits);
                shown.push_back(i < palette.size() ? palette[i] : 0);
            }
        }
        return shown;
    };
    std::vector<WICColor> expected;
    for (UINT i = 0; i < w * h; ++i) {
        expected.push_back(colours[(i * 5) % 3]);
    }

    // Mode 3: an optimal palette of the source; a 3-colour image gives exactly them.
    KvComPtr<IWICBitmap> optimal = MakeBitmap(w, h, GUID_WICPixelFormat8bppIndexed);
    ASSERT_EQ(IMAGE_COPY::CopyImage(source, optimal.get(), 3), S_OK);
    // Ascending order happens to reverse the three colours, so the first pixel, colour 0 in the
    // source, has index 2 in the target. The next check therefore looks at shown colours.
    std::vector<WICColor> sorted(colours, colours + 3);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(PaletteColors(optimal), sorted);
    EXPECT_EQ(shownColours(optimal), expected);

    // Mode 1 from a deeper source: also an optimal palette.
    KvComPtr<IWICBitmap> fromDeeper = MakeBitmap(w, h, GUID_WICPixelFormat4bppIndexed);
    ASSERT_EQ(IMAGE_COPY::CopyImage(source, fromDeeper.get(), 1), S_OK);
    // Only the colours are compared here; the order of palette entries is left open for this mode.
    EXPECT_EQ(shownColours(fromDeeper), expected);

    // Mode 1 from a shallower indexed source: the source's palette and its indices.
    const std::vector<WICColor> four = {0xFF000000u, 0xFF404040u, 0xFFFF0000u, 0xFF0000FFu};
    // The leftmost pixel sits in the highest bits: 0x1B is 0, 1, 2, 3 and 0xE0 gives 3, 2 and four
    // padding bits. The second row starts with 0x40, which is 1, 0, 0, 0.
    std::vector<BYTE> packed = {0x1B, 0xE0, 0x40, 0x00};  // 4 pixels a byte, 2 bytes a row
    KvComPtr<IWICBitmap> small = MakeBitmap(6, 2, GUID_WICPixelFormat2bppIndexed, packed);
    ASSERT_EQ(small->SetPalette(MakePalette(four)), S_OK);
    KvComPtr<IWICBitmap> wide = MakeBitmap(6, 2, GUID_WICPixelFormat8bppIndexed);
    ASSERT_EQ(IMAGE_COPY::CopyImage(small, wide.get(), 1), S_OK);
    // The target takes over the 4 source entries and its own earlier palette is gone. Each 2-bit
    // index is only widened to a byte, without colour matching, so the indices below are the
    // source's own.
    EXPECT_EQ(PaletteColors(wide), four);
    EXPECT_EQ(ReadPixels(wide), (std::vector<BYTE>{0, 1, 2, 3, 3, 2, 1, 0, 0, 0, 0, 0}));
}
