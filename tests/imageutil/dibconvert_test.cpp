/*
 * Checks the conversion of image sources into packed DIBs byte by byte: a 40-byte header, then the
 * colour table or bit masks, then bottom-up rows padded to four bytes. Most tests build a small
 * bitmap with MakeSource, let DibBytes convert it and copy the block out, and read the copy
 * through HeaderOf and Entry. The round-trip test instead hands the block to a DIB-backed bitmap
 * and compares the pixels and palette it gives back. Failures are provoked by a scripted source,
 * by sizes that are too large and by hooks that make the global memory calls fail.
 */
#include "imageutil/KvWicImageUtil_DIBFunc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bitmap/DibBitmap.h"
#include "bitmap/KestravaImagingFactory.h"
#include "bitmap/KvWicKernelUtil_Base.h"
#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/win32/globalmem.h"
#include "tests/bitmap/rects_test_support.h"

namespace {

using KVWICIMAGE_UTILITY::DIB_CONVERT::CopyToDIB;
using KVWICIMAGE_UTILITY::DIB_CONVERT::CreateHDIBFromImage;

using rectstest::BitsOf;
using rectstest::Factory;

// Bytes in a row rounded up to a whole byte, without the DIB's padding to four: 10 pixels of 1 bit
// take (10 + 7) / 8 = 2 bytes, where the DIB row takes 4.
UINT Tight(UINT width, UINT bits) { return (width * bits + 7) / 8; }

// A system bitmap of the given rows (tight stride), resolution and palette.
KvComPtr<IWICBitmap> MakeSource(UINT w, UINT h, const GUID& format, const std::vector<BYTE>& rows,
                                std::vector<WICColor> palette = {}, double dpi = 96) {
    KvComPtr<IWICBitmap> bitmap;
    const UINT stride = Tight(w, BitsOf(format));
    // EXPECT is used here because gtest's ASSERT macros return without a value and so do not
    // compile in a function that returns one.
    EXPECT_EQ(Factory()->CreateBitmapFromMemory(w, h, format, stride, UINT(rows.size()),
                                                const_cast<BYTE*>(rows.data()), bitmap.put()),
              S_OK);
    bitmap->SetResolution(dpi, dpi);
    if (!palette.empty()) {
        KvComPtr<IWICPalette> p;
        Factory()->CreatePalette(p.put());
        p->InitializeCustom(palette.data(), UINT(palette.size()));
        EXPECT_EQ(bitmap->SetPalette(p), S_OK);
    }
    return bitmap;
}

// A linear congruential generator, so the same seed gives the same bytes on each run. The byte is
// taken from bits 16 to 23 because the low bits of such a generator repeat after a short period.
std::vector<BYTE> Pattern(size_t n, unsigned seed) {
    std::vector<BYTE> out(n);
    unsigned v = seed * 2654435761u + 12345u;
    for (auto& b : out) {
        v = v * 1103515245u + 12345u;
        b = BYTE(v >> 16);
    }
    return out;
}

// The DIB's bytes, from a block made by CreateHDIBFromImage.
std::vector<BYTE> DibBytes(IWICBitmapSource* source) {
    HGLOBAL dib = nullptr;
    EXPECT_EQ(CreateHDIBFromImage(source, &dib), S_OK);
    if (dib == nullptr) {
        return {};
    }
    EXPECT_EQ(GlobalFlags(dib) & GMEM_LOCKCOUNT, 0u) << "handed out unlocked";
    const auto* p = static_cast<const BYTE*>(GlobalLock(dib));
    // The copy is as long as GlobalSize reports, so the exact size checks in the tests also cover
    // the size of the block. The bytes must be copied before the unlock and the free, after which
    // the pointer is dead.
    std::vector<BYTE> out(p, p + GlobalSize(dib));
    GlobalUnlock(dib);
    GlobalFree(dib);
    return out;
}

// Copies the header out instead of casting the byte pointer, which avoids any question of
// alignment. The vector must hold at least 40 bytes.
BITMAPINFOHEADER HeaderOf(const std::vector<BYTE>& dib) {
    BITMAPINFOHEADER h{};
    std::memcpy(&h, dib.data(), sizeof(h));
    return h;
}

// Reads the 4-byte value number i behind the 40-byte header, so entry 1 comes from bytes 44 to 47.
// A table entry stored as blue, green, red, alpha reads on a little-endian machine as 0xAARRGGBB,
// the layout of WICColor, and can be compared with a palette colour directly.
DWORD Entry(const std::vector<BYTE>& dib, size_t i) {
    DWORD v = 0;
    std::memcpy(&v, dib.data() + 40 + i * 4, 4);
    return v;
}

TEST(DibConvert, Bgr24LayoutIsBottomUpWithPaddedRows) {
    const std::vector<BYTE> rows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    auto source = MakeSource(3, 2, GUID_WICPixelFormat24bppBGR, rows);
    const auto dib = DibBytes(source);
    // Three pixels of 3 bytes are 9, padded to 12, and 40 + 2 * 12 = 64.
    ASSERT_EQ(dib.size(), 64u);
    const auto h = HeaderOf(dib);
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, 3);
    // A positive height is what tells a DIB reader that the rows run from the bottom up.
    EXPECT_EQ(h.biHeight, 2);
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biBitCount, 24);
    EXPECT_EQ(h.biCompression, BI_RGB);
    EXPECT_EQ(h.biSizeImage, 24u);
    EXPECT_EQ(h.biClrUsed, 0u);
    EXPECT_EQ(h.biClrImportant, 0u);
    const std::vector<BYTE> pixels(dib.begin() + 40, dib.end());
    EXPECT_EQ(pixels, (std::vector<BYTE>{11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0,  // bottom row first
                                         1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0}));

    // CopyToDIB into a caller's buffer: one byte short is refused untouched.
    std::vector<BYTE> buffer(64, 0xCD);
    // A value other than 0 and 64, so that both the reset on failure and the count on success are
    // visible.
    UINT written = 77;
    EXPECT_EQ(CopyToDIB(source, buffer.data(), 63, &written), WINCODEC_ERR_INSUFFICIENTBUFFER);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(buffer, std::vector<BYTE>(64, 0xCD));
    EXPECT_EQ(CopyToDIB(source, buffer.data(), 64, &written), S_OK);
    EXPECT_EQ(written, 64u);
    // Byte 49 is the first padding byte of the bottom row. A caller who wants zero padding from
    // CopyToDIB has to clear the buffer beforehand.
    EXPECT_EQ(buffer[40 + 9], 0xCD) << "padding is not written by the conversion";
    EXPECT_EQ(CopyToDIB(source, buffer.data(), 64, nullptr), S_OK);

    EXPECT_EQ(CopyToDIB(nullptr, buffer.data(), 64, &written), E_INVALIDARG);
    EXPECT_EQ(CopyToDIB(source, nullptr, 64, &written), E_INVALIDARG);
    EXPECT_EQ(CopyToDIB(source, buffer.data(), 0, &written), E_INVALIDARG);
    HGLOBAL dibHandle = reinterpret_cast<HGLOBAL>(1);
    EXPECT_EQ(CreateHDIBFromImage(nullptr, &dibHandle), E_INVALIDARG);
    EXPECT_EQ(CreateHDIBFromImage(source, nullptr), E_INVALIDARG);
}

TEST(DibConvert, ResolutionBecomesPixelsPerMetre) {
    const struct {
        double dpi;
        LONG ppm;
    } cases[] = {{96, 3780}, {300, 11811}, {72, 2835}, {0, 0}};
    // Pixels per metre are the dpi divided by 0.0254, rounded to nearest: 96 gives 3779.53 and so
    // 3780, 72 gives 2834.65 and so 2835. Cutting the fraction off would fail both cases.
    for (const auto& c : cases) {
        auto source = MakeSource(1, 1, GUID_WICPixelFormat8bppGray, {0}, {}, c.dpi);
        const auto h = HeaderOf(DibBytes(source));
        EXPECT_EQ(h.biXPelsPerMeter, c.ppm) << c.dpi;
        EXPECT_EQ(h.biYPelsPerMeter, c.ppm) << c.dpi;
    }
}

TEST(DibConvert, IndexedTablesHoldTwoToTheBitsEntries) {
    const std::vector<WICColor> five = {0xFF102030, 0x80405060, 0xFF708090, 0x00A0B0C0, 0xFFFFFFFF};
    auto source = MakeSource(3, 1, GUID_WICPixelFormat4bppIndexed, {0x01, 0x40}, five);
    const auto dib = DibBytes(source);
    // Sixteen entries of 4 bytes follow the header although the palette has five colours, so the
    // pixel row starts at byte 104.
    ASSERT_EQ(dib.size(), 40u + 64 + 4);
    const auto h = HeaderOf(dib);
    EXPECT_EQ(h.biBitCount, 4);
    EXPECT_EQ(h.biClrUsed, 16u) << "readers start the rows after biClrUsed entries";
    EXPECT_EQ(h.biClrImportant, 5u) << "the palette's own count";
    // The palette's colours are stored with their alpha as it is, and the unused entries are zero.
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(Entry(dib, i), i < 5 ? five[i] : 0u) << i;
    }
    EXPECT_EQ(dib[104], 0x01);
    EXPECT_EQ(dib[105], 0x40);
}

TEST(DibConvert, GrayFormatsGetTheImpliedTableWithAlphaZero) {
    auto bw = MakeSource(10, 1, GUID_WICPixelFormatBlackWhite, {0xFF, 0xC0});
    auto dib = DibBytes(bw);
    ASSERT_EQ(dib.size(), 40u + 8 + 4) << "10 pixels of 1 bit take a 4-byte row";
    auto h = HeaderOf(dib);
    EXPECT_EQ(h.biClrUsed, 0u);
    EXPECT_EQ(Entry(dib, 0), 0x00000000u);
    EXPECT_EQ(Entry(dib, 1), 0x00FFFFFFu);
    EXPECT_EQ(dib[48], 0xFF);
    // Only the top two bits of the second byte are pixels 8 and 9; the other six are left out of
    // the comparison.
    EXPECT_EQ(dib[49] & 0xC0, 0xC0);

    auto gray = MakeSource(1, 1, GUID_WICPixelFormat8bppGray, {0x80});
    dib = DibBytes(gray);
    ASSERT_EQ(dib.size(), 40u + 1024 + 4);
    // Steps of 51 visit six levels from 0 to 255; entry 51, for example, is 0x00333333.
    for (size_t i = 0; i < 256; i += 51) {
        EXPECT_EQ(Entry(dib, i), DWORD(i * 0x010101)) << i;
    }
    auto gray4 = MakeSource(1, 1, GUID_WICPixelFormat4bppGray, {0x50});
    dib = DibBytes(gray4);
    // A 4-bit level is spread over 8 bits by a factor of 17, so 5 becomes 0x55 and 15 becomes
    // 0xFF.
    EXPECT_EQ(Entry(dib, 5), 0x00555555u);
    EXPECT_EQ(Entry(dib, 15), 0x00FFFFFFu);
}

TEST(DibConvert, ColourPixelsAreStoredBlueFirst) {
    const struct {
        GUID format;
        std::vector<BYTE> in;
        std::vector<BYTE> stored;
    } cases[] = {
        {GUID_WICPixelFormat24bppRGB, {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}},
        {GUID_WICPixelFormat24bppBGR, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
        {GUID_WICPixelFormat32bppRGBA, {1, 2, 3, 4, 5, 6, 7, 8}, {3, 2, 1, 4, 7, 6, 5, 8}},
        {GUID_WICPixelFormat32bppPRGBA, {1, 2, 3, 4, 5, 6, 7, 8}, {3, 2, 1, 4, 7, 6, 5, 8}},
        {GUID_WICPixelFormat32bppBGRA, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    // Only bytes 0 and 2 of a pixel change places. Alpha keeps its position, and premultiplied
    // colours are stored with their values as they are.
    for (const auto& c : cases) {
        auto source = MakeSource(2, 1, c.format, c.in);
        const auto dib = DibBytes(source);
        ASSERT_GE(dib.size(), 40 + c.stored.size());
        EXPECT_EQ(std::vector<BYTE>(dib.begin() + 40, dib.begin() + 40 + c.stored.size()), c.stored);
    }
    // Long rows go through the vector swap; every pixel is exchanged.
    const auto in = Pattern(3 * 41, 5);
    // A width of 41 is odd, so a swap that works in blocks has pixels left over and both its block
    // part and its remainder are compared.
    auto source = MakeSource(41, 1, GUID_WICPixelFormat24bppRGB, in);
    const auto dib = DibBytes(source);
    for (size_t x = 0; x < 41; ++x) {
        ASSERT_EQ(dib[40 + 3 * x], in[3 * x + 2]) << x;
        ASSERT_EQ(dib[40 + 3 * x + 1], in[3 * x + 1]) << x;
        ASSERT_EQ(dib[40 + 3 * x + 2], in[3 * x]) << x;
    }
}

TEST(DibConvert, Bgr565IsWrittenWithItsBitFields) {
    auto source = MakeSource(2, 1, GUID_WICPixelFormat16bppBGR565, {0x1F, 0xF8, 0xE0, 0x07});
    const auto dib = DibBytes(source);
    // The three masks take the place of a colour table, 12 bytes, so the row starts at byte 52.
    // The two pixels read as the little-endian words 0xF81F and 0x07E0.
    ASSERT_EQ(dib.size(), 40u + 12 + 4);
    const auto h = HeaderOf(dib);
    EXPECT_EQ(h.biCompression, BI_BITFIELDS);
    EXPECT_EQ(h.biClrUsed, 3u);
    EXPECT_EQ(Entry(dib, 0), 0xF800u);
    EXPECT_EQ(Entry(dib, 1), 0x07E0u);
    EXPECT_EQ(Entry(dib, 2), 0x001Fu);
    EXPECT_EQ(dib[52], 0x1F);

    // The 555 layout is what BI_RGB means at 16 bits, so it needs no masks.
    const auto h555 = HeaderOf(DibBytes(MakeSource(2, 1, GUID_WICPixelFormat16bppBGR555, {1, 2, 3, 4})));
    EXPECT_EQ(h555.biCompression, BI_RGB);
    EXPECT_EQ(h555.biClrUsed, 0u);
}

// Image -> DIB -> DIB-backed bitmap -> pixels: the same pixels (red and blue
// exchanged where the DIB stores them blue first) and the same palette.
TEST(DibConvert, RoundTripsThroughTheDibBackedBitmap) {
    const struct {
        GUID source;
        GUID read;
        std::vector<WICColor> palette;
        UINT swap;  // bytes per pixel whose bytes 0 and 2 the DIB exchanges
    } cases[] = {
        {GUID_WICPixelFormatBlackWhite, GUID_WICPixelFormat1bppIndexed, {}, 0},
        {GUID_WICPixelFormat1bppIndexed, GUID_WICPixelFormat1bppIndexed, {0xFFFF0000, 0xFF0000FF}, 0},
        {GUID_WICPixelFormat2bppIndexed, GUID_WICPixelFormat2bppIndexed, {0xFF010203, 0x80040506, 0xFF070809}, 0},
        {GUID_WICPixelFormat4bppIndexed, GUID_WICPixelFormat4bppIndexed,
         {0xFF000000, 0xFF111111, 0xFF222222, 0xFF333333, 0xFF444444}, 0},
        {GUID_WICPixelFormat8bppIndexed, GUID_WICPixelFormat8bppIndexed,
         {0xFF000000, 0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0x7F7F7F7F, 0xFFFFFFFF, 0xFF123456}, 0},
        {GUID_WICPixelFormat2bppGray, GUID_WICPixelFormat2bppIndexed, {}, 0},
        {GUID_WICPixelFormat4bppGray, GUID_WICPixelFormat4bppIndexed, {}, 0},
        {GUID_WICPixelFormat8bppGray, GUID_WICPixelFormat8bppIndexed, {}, 0},
        {GUID_WICPixelFormat16bppBGR555, GUID_WICPixelFormat16bppBGR555, {}, 0},
        {GUID_WICPixelFormat16bppBGR565, GUID_WICPixelFormat16bppBGR565, {}, 0},
        {GUID_WICPixelFormat16bppGray, GUID_WICPixelFormat16bppBGR555, {}, 0},
        {GUID_WICPixelFormat24bppBGR, GUID_WICPixelFormat24bppBGR, {}, 0},
        {GUID_WICPixelFormat24bppRGB, GUID_WICPixelFormat24bppBGR, {}, 3},
        {GUID_WICPixelFormat32bppBGR, GUID_WICPixelFormat32bppBGR, {}, 0},
        {GUID_WICPixelFormat32bppBGRA, GUID_WICPixelFormat32bppBGR, {}, 0},
        {GUID_WICPixelFormat32bppRGBA, GUID_WICPixelFormat32bppBGR, {}, 4},
        {GUID_WICPixelFormat32bppPRGBA, GUID_WICPixelFormat32bppBGR, {}, 4},
        {GUID_WICPixelFormat48bppRGB, GUID_WICPixelFormat48bppRGB, {}, 0},
        {GUID_WICPixelFormat64bppRGBA, GUID_WICPixelFormat64bppRGBA, {}, 0},
    };
    // Seven pixels leave a partly used last byte at 1, 2 and 4 bits, and a row length that is no
    // multiple of four at 8 and 24 bits, so padding and tail bits both come into play.
    const UINT w = 7, h = 3;
    unsigned seed = 1;
    for (const auto& c : cases) {
        const UINT bits = BitsOf(c.source);
        SCOPED_TRACE(testing::Message() << bits << " bits, case " << seed);
        const UINT stride = Tight(w, bits);
        std::vector<BYTE> rows = Pattern(size_t(stride) * h, seed++);
        if (!c.palette.empty()) {
            // Indices inside the palette.
            const UINT n = UINT(c.palette.size());
            for (UINT y = 0; y < h; ++y) {
                for (UINT x = 0; x < w; ++x) {
                    // The leftmost pixel sits in the highest bits. At 2 bits, pixel 1 has shift 4
                    // and mask 0x30; with three colours a byte of 0xB0 gives 11 % 3 = 2 and
                    // becomes 0xA0. The shifted value still holds the pixels to the left, which
                    // only affects which index results. The remainder stays below the palette's
                    // size, so it cannot spill into a neighbour.
                    const UINT bit = x * bits;
                    BYTE& b = rows[size_t(y) * stride + bit / 8];
                    const UINT shift = 8 - bits - bit % 8;
                    const UINT mask = ((1u << bits) - 1) << shift;
                    b = BYTE((b & ~mask) | (((b >> shift) % n) << shift));
                }
            }
        }
        auto source = MakeSource(w, h, c.source, rows, c.palette);

        HGLOBAL dib = nullptr;
        ASSERT_EQ(CreateHDIBFromImage(source, &dib), S_OK);
        KvComPtr<IWICBitmap> bitmap;
        ASSERT_EQ(CDibBitmap::CreateDibBitmap(dib, bitmap.put()), S_OK);
        GUID format{};
        bitmap->GetPixelFormat(&format);
        EXPECT_EQ(format, c.read);
        double dx = 0, dy = 0;
        bitmap->GetResolution(&dx, &dy);
        // The header holds whole pixels per metre, so 96 dpi comes back as 3780 * 0.0254 = 96.012.
        EXPECT_NEAR(dx, 96.0, 0.02);

        std::vector<BYTE> back(rows.size(), 0);
        // The read uses the tight stride and expects the rows from the top down, so the bitmap has
        // to undo both the DIB's padding and its row order.
        ASSERT_EQ(bitmap->CopyPixels(nullptr, stride, UINT(back.size()), back.data()), S_OK);
        std::vector<BYTE> expected = rows;
        if (c.swap != 0) {
            // Rows of 24 and 32 bits have no spare bytes at the tight stride, so pixels can be
            // walked straight across row ends.
            for (size_t i = 0; i + c.swap <= expected.size(); i += c.swap) {
                std::swap(expected[i], expected[i + 2]);
            }
        }
        // Bits after a row's last pixel are not pixels.
        const UINT tailBits = (w * bits) % 8;
        if (tailBits != 0) {
            for (UINT y = 0; y < h; ++y) {
                // With 2 bits per pixel, 14 bits leave a tail of 6 and the mask is 0xFC. Both
                // sides are masked because neither has to keep the spare bits.
                const BYTE keep = BYTE(0xFF << (8 - tailBits));
                expected[size_t(y) * stride + stride - 1] &= keep;
                back[size_t(y) * stride + stride - 1] &= keep;
            }
        }
        EXPECT_EQ(back, expected);

        if (!c.palette.empty()) {
            const auto colors = [&] {
                KvComPtr<IWICPalette> p;
                Factory()->CreatePalette(p.put());
                EXPECT_EQ(bitmap->CopyPalette(p), S_OK);
                UINT n = 0;
                p->GetColorCount(&n);
                std::vector<WICColor> out(n);
                p->GetColors(n, out.data(), &n);
                return out;
            }();
            // A short palette comes back at the full size for its depth: three colours at 2 bits
            // return as four, the last one zero.
            ASSERT_EQ(colors.size(), size_t(1) << bits);
            for (size_t i = 0; i < colors.size(); ++i) {
                EXPECT_EQ(colors[i], i < c.palette.size() ? c.palette[i] : 0u) << i;
            }
        }
    }
}

// A source whose size, format and rows are scripted.
class ScriptedSource : public KvComObject<IWICBitmapSource> {
public:
    UINT width = 4;
    UINT height = 3;
    GUID format = GUID_WICPixelFormat8bppGray;
    // The counter is raised before it is compared, so the default of 0 lets the first and the
    // following calls succeed.
    UINT failAtCall = 0;  // 1-based CopyPixels call that fails
    HRESULT failure = E_ABORT;
    UINT calls = 0;

    HRESULT GetSize(UINT* w, UINT* h) override {
        *w = width;
        *h = height;
        return S_OK;
    }
    HRESULT GetPixelFormat(WICPixelFormatGUID* f) override {
        *f = format;
        return S_OK;
    }
    HRESULT GetResolution(double* x, double* y) override {
        *x = *y = 96;
        return S_OK;
    }
    HRESULT CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
    // Fills one row with a value that tells which row was asked for: Y = 2 gives 0x42. The
    // rectangle is read without a check, so a caller must pass one, and the width equals the byte
    // count only for 8-bit formats.
    HRESULT CopyPixels(const WICRect* rect, UINT, UINT size, BYTE* buffer) override {
        if (++calls == failAtCall) {
            return failure;
        }
        std::memset(buffer, 0x40 + rect->Y, std::min<UINT>(size, UINT(rect->Width)));
        return S_OK;
    }
};

TEST(DibConvert, FailingRowsEndTheConversion) {
    auto* raw = new ScriptedSource;
    KvComPtr<IWICBitmapSource> source(raw);
    // Header, 256 gray entries and three rows of 4 bytes: 1076 in all.
    std::vector<BYTE> buffer(40 + 1024 + 12, 0xCD);

    raw->failAtCall = 1;
    EXPECT_EQ(CopyToDIB(source, buffer.data(), UINT(buffer.size()), nullptr), E_ABORT) << "the first row's own code";

    // The counter runs on between conversions, so it has to be reset before the failing call is
    // numbered afresh.
    raw->calls = 0;
    raw->failAtCall = 2;
    // A failure after the first row is reported as E_UNEXPECTED and not with the source's own
    // code. The bottom row, Y = 2, was fetched first, so its value stands at byte 1064 and the row
    // above it is untouched.
    EXPECT_EQ(CopyToDIB(source, buffer.data(), UINT(buffer.size()), nullptr), E_UNEXPECTED);
    EXPECT_EQ(buffer[1064], 0x42) << "the bottom row was written";
    EXPECT_EQ(buffer[1068], 0xCD) << "the rest as the buffer held it";

    raw->calls = 0;
    HGLOBAL dib = reinterpret_cast<HGLOBAL>(1);
    EXPECT_EQ(CreateHDIBFromImage(source, &dib), E_UNEXPECTED);
    // The handle is cleared on failure, so a caller can't mistake its old value for a result.
    EXPECT_EQ(dib, nullptr);
}

TEST(DibConvert, TooLargeImagesAreRefusedBeforeAnything) {
    auto* raw = new ScriptedSource;
    KvComPtr<IWICBitmapSource> source(raw);
    raw->format = GUID_WICPixelFormat24bppBGR;
    // In 32 bits 210000 * 70000 would wrap to about 1.8 GB and look acceptable, so the size has to
    // be computed in wider arithmetic.
    raw->width = 70000;
    raw->height = 70000;  // 14.7 GB of rows
    HGLOBAL dib = nullptr;
    EXPECT_EQ(CreateHDIBFromImage(source, &dib), WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
    BYTE small[64];
    EXPECT_EQ(CopyToDIB(source, small, sizeof(small), nullptr), WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
    // This width does not fit the header's signed biWidth, and its 24 bits per pixel would wrap to
    // a row of 0 bits in 32-bit arithmetic.
    raw->width = 0x80000000u;
    raw->height = 1;
    EXPECT_EQ(CreateHDIBFromImage(source, &dib), WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
    EXPECT_EQ(raw->calls, 0u);
    EXPECT_EQ(dib, nullptr);
}

TEST(DibConvert, AllocationFailuresNeverReadAsSuccess) {
    auto source = MakeSource(2, 2, GUID_WICPixelFormat8bppGray, {1, 2, 3, 4});
    HGLOBAL dib = reinterpret_cast<HGLOBAL>(1);
    // The allocation fails while the last error says success. Translating that code would give
    // S_OK with no block, so a fixed failure code is expected in its place; the lock further down
    // follows the same rule with E_FAIL.
    KvTestHook_FailNextGlobalAlloc(ERROR_SUCCESS);
    EXPECT_EQ(CreateHDIBFromImage(source, &dib), E_OUTOFMEMORY);
    EXPECT_EQ(dib, nullptr);
    KvTestHook_FailNextGlobalAlloc(ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(CreateHDIBFromImage(source, &dib), HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY));
    KvTestHook_FailNextGlobalLock(ERROR_SUCCESS);
    EXPECT_EQ(CreateHDIBFromImage(source, &dib), E_FAIL);
    EXPECT_EQ(dib, nullptr);
}

TEST(DibConvert, DibBackedImageInfoSaysMinusTwo) {
    auto source = MakeSource(2, 2, GUID_WICPixelFormat24bppBGR, Pattern(12, 3));
    HGLOBAL dib = nullptr;
    ASSERT_EQ(CreateHDIBFromImage(source, &dib), S_OK);
    KvComPtr<IWICBitmap> bitmap;
    ASSERT_EQ(CDibBitmap::CreateDibBitmap(dib, bitmap.put()), S_OK);
    KviImageInfo info;
    ASSERT_EQ(KVWICKERNEL_UTILITY::GetImageInfo(bitmap, &info), S_OK);
    EXPECT_EQ(info.fileFormat, -2);
    KviImageInfo sourceInfo;
    ASSERT_EQ(KVWICKERNEL_UTILITY::GetImageInfo(source, &sourceInfo), S_OK);
    EXPECT_EQ(sourceInfo.fileFormat, -1);
    // A DIB-backed bitmap converts again to the same DIB.
    const auto again = DibBytes(bitmap);
    const auto first = DibBytes(source);
    // The headers agree as well, because 96.012 dpi converts back to the same 3780 pixels per
    // metre.
    EXPECT_EQ(again, first);
}

}  // namespace
