// Rectangle copy: the choice of variant seen through its results (exact copies,
// conversions, mapping into the destination's palette, rebuilt palettes), the modes
// that are refused, bounds, the same bitmap on both sides, and failures that must
// come back without the palette being replaced.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "bitmap/KvWicKernelUtil_CopyRect.h"
#include "converter_test_support.h"
#include "rects_test_support.h"

using namespace KVWICKERNEL_UTILITY;
using namespace rectstest;

namespace {

const KviPaletteCopyMode kMode0 = KviPaletteCopyMode(0);
const KviPaletteCopyMode kMode1 = KviPaletteCopyMode(1);
const KviPaletteCopyMode kMode2 = KviPaletteCopyMode(2);
const KviPaletteCopyMode kMode3 = KviPaletteCopyMode(3);

constexpr WICColor kBlack = 0xFF000000;
constexpr WICColor kWhite = 0xFFFFFFFF;
constexpr WICColor kRed = 0xFFFF0000;
constexpr WICColor kGreen = 0xFF00FF00;
constexpr WICColor kBlue = 0xFF0000FF;

std::vector<BYTE> Pattern(size_t n, BYTE seed) {
    std::vector<BYTE> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = BYTE(seed + i * 7);
    }
    return v;
}

// Packed pixels of `indices` (one value a pixel, row after row) at `bits`.
std::vector<BYTE> Pack(const std::vector<UINT>& indices, UINT width, UINT bits) {
    const UINT height = UINT(indices.size() / width);
    const UINT stride = PackedStride(width, bits);
    std::vector<BYTE> out(size_t(stride) * height, 0);
    for (UINT y = 0; y < height; ++y) {
        for (UINT x = 0; x < width; ++x) {
            const UINT v = indices[size_t(y) * width + x];
            for (UINT b = 0; b < bits; ++b) {
                const uint64_t bit = uint64_t(x) * bits + b;
                if ((v >> (bits - 1 - b)) & 1) {
                    out[y * stride + bit / 8] |= BYTE(0x80 >> (bit % 8));
                }
            }
        }
    }
    return out;
}

// The colour of every pixel of an indexed bitmap.
std::vector<WICColor> Colours(IWICBitmap* bitmap) {
    UINT w = 0, h = 0;
    EXPECT_EQ(bitmap->GetSize(&w, &h), S_OK);
    GUID format{};
    EXPECT_EQ(bitmap->GetPixelFormat(&format), S_OK);
    const UINT bits = BitsOf(format);
    const std::vector<WICColor> palette = PaletteOf(bitmap);
    const std::vector<BYTE> pixels = ReadPixels(bitmap);
    std::vector<WICColor> out;
    for (UINT y = 0; y < h; ++y) {
        for (UINT x = 0; x < w; ++x) {
            const uint64_t i = PixelAt(pixels, w, bits, x, y);
            out.push_back(i < palette.size() ? palette[i] : 0);
        }
    }
    return out;
}

// What a copy should give: dst's pixels with the rectangle taken from src, any depth.
std::vector<BYTE> Pasted(const std::vector<BYTE>& src, UINT srcW, const std::vector<BYTE>& dst, UINT dstW, UINT bits,
                         UINT x, UINT y, UINT w, UINT h, UINT dstX, UINT dstY) {
    std::vector<BYTE> out = dst;
    const UINT srcStride = PackedStride(srcW, bits);
    const UINT dstStride = PackedStride(dstW, bits);
    for (UINT j = 0; j < h; ++j) {
        for (UINT i = 0; i < w * bits; ++i) {
            const uint64_t s = uint64_t(x) * bits + i;
            const uint64_t d = uint64_t(dstX) * bits + i;
            const bool set = (src[(y + j) * srcStride + s / 8] >> (7 - s % 8)) & 1;
            BYTE& byte = out[(dstY + j) * dstStride + d / 8];
            byte = BYTE(set ? byte | (0x80 >> (d % 8)) : byte & ~(0x80 >> (d % 8)));
        }
    }
    return out;
}

// A bitmap in front of an engine bitmap that counts SetPalette calls and can hand out
// locks that claim one byte less than they hold.
class WatchedLock : public KvComObject<IWICBitmapLock> {
public:
    explicit WatchedLock(IWICBitmapLock* inner) : m_inner(inner) {}
    HRESULT GetSize(UINT* w, UINT* h) override { return m_inner->GetSize(w, h); }
    HRESULT GetStride(UINT* stride) override { return m_inner->GetStride(stride); }
    HRESULT GetDataPointer(UINT* size, WICInProcPointer* data) override {
        const HRESULT hr = m_inner->GetDataPointer(size, data);
        if (SUCCEEDED(hr)) {
            *size -= 1;
        }
        return hr;
    }
    HRESULT GetPixelFormat(WICPixelFormatGUID* format) override { return m_inner->GetPixelFormat(format); }

private:
    KvComPtr<IWICBitmapLock> m_inner;
};

class WatchedBitmap : public KvComObject<IWICBitmap> {
public:
    explicit WatchedBitmap(IWICBitmap* inner) : inner(inner) {}
    HRESULT GetSize(UINT* w, UINT* h) override { return inner->GetSize(w, h); }
    HRESULT GetPixelFormat(WICPixelFormatGUID* f) override { return inner->GetPixelFormat(f); }
    HRESULT GetResolution(double* x, double* y) override { return inner->GetResolution(x, y); }
    HRESULT CopyPalette(IWICPalette* p) override { return inner->CopyPalette(p); }
    HRESULT CopyPixels(const WICRect* r, UINT stride, UINT size, BYTE* buffer) override {
        return inner->CopyPixels(r, stride, size, buffer);
    }
    HRESULT Lock(const WICRect* r, DWORD flags, IWICBitmapLock** lock) override {
        if (!shortLocks) {
            return inner->Lock(r, flags, lock);
        }
        KvComPtr<IWICBitmapLock> real;
        const HRESULT hr = inner->Lock(r, flags, real.put());
        if (FAILED(hr)) {
            return hr;
        }
        KvComPtr<IWICBitmapLock> wrapped(new WatchedLock(real));
        *lock = wrapped.Detach();
        return S_OK;
    }
    HRESULT SetPalette(IWICPalette* p) override {
        ++setPaletteCalls;
        return inner->SetPalette(p);
    }
    HRESULT SetResolution(double x, double y) override { return inner->SetResolution(x, y); }

    KvComPtr<IWICBitmap> inner;
    bool shortLocks = false;
    int setPaletteCalls = 0;
};

}  // namespace

// Copies that keep pixel values: same format, same palette, or mode 0 whenever a
// palette format is involved (the indices pass unchanged even between palettes).
TEST(CopyRect, PixelValuesCopiedExactly) {
    const std::vector<WICColor> bw = {kBlack, kWhite};
    struct Case {
        const char* name;
        GUID format;
        std::vector<WICColor> srcPalette, dstPalette;
        KviPaletteCopyMode mode;
        UINT x, y, w, h, dstX, dstY;
    } cases[] = {
        {"24bppBGR", GUID_WICPixelFormat24bppBGR, {}, {}, kMode3, 2, 1, 3, 2, 4, 3},
        {"1bppIndexed, same palette, unaligned", GUID_WICPixelFormat1bppIndexed, bw, bw, kMode3, 3, 1, 9, 3, 5, 2},
        {"4bppIndexed, mode 0, other palettes", GUID_WICPixelFormat4bppIndexed, {kRed, kGreen, kBlue},
         {kWhite, kBlack}, kMode0, 1, 0, 5, 4, 2, 1},
        {"8bppIndexed, mode 0, other palettes", GUID_WICPixelFormat8bppIndexed, {kRed, kGreen}, bw, kMode0, 0, 0,
         7, 5, 0, 0},
        {"32bppBGRA, whole image", GUID_WICPixelFormat32bppBGRA, {}, {}, kMode0, 0, 0, 7, 5, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UINT bits = BitsOf(c.format);
        const std::vector<BYTE> srcPixels = Pattern(size_t(PackedStride(12, bits)) * 5, 3);
        const std::vector<BYTE> dstPixels = Pattern(size_t(PackedStride(16, bits)) * 6, 0x40);
        KvComPtr<IWICBitmap> src = MakeBitmap(12, 5, c.format, c.srcPalette, srcPixels);
        KvComPtr<IWICBitmap> dst = MakeBitmap(16, 6, c.format, c.dstPalette, dstPixels);
        const std::vector<BYTE> want =
            Pasted(ReadPixels(src), 12, ReadPixels(dst), 16, bits, c.x, c.y, c.w, c.h, c.dstX, c.dstY);
        ASSERT_EQ(CopyRect(src, c.x, c.y, c.w, c.h, dst, c.dstX, c.dstY, c.mode), S_OK);
        EXPECT_EQ(ReadPixels(dst), want);
        if (!c.dstPalette.empty()) {
            EXPECT_EQ(PaletteOf(dst), c.dstPalette);
        }
    }
}

TEST(CopyRect, ConvertsBetweenFormatsWithoutPalettes) {
    // 24bppBGR into 32bppBGRA: the colour kept, opaque; only the rectangle changes.
    const std::vector<BYTE> srcPixels = Pattern(4 * 3 * 3, 9);
    KvComPtr<IWICBitmap> src = MakeBitmap(4, 3, GUID_WICPixelFormat24bppBGR, {}, srcPixels);
    const std::vector<BYTE> dstPixels(5 * 4 * 4, 0x11);
    KvComPtr<IWICBitmap> dst = MakeBitmap(5, 4, GUID_WICPixelFormat32bppBGRA, {}, dstPixels);
    ASSERT_EQ(CopyRect(src, 1, 1, 3, 2, dst, 0, 2, kMode0), S_OK);
    const std::vector<BYTE> got = ReadPixels(dst);
    for (UINT y = 0; y < 4; ++y) {
        for (UINT x = 0; x < 5; ++x) {
            const BYTE* p = got.data() + (y * 5 + x) * 4;
            if (x < 3 && y >= 2) {
                const BYTE* s = srcPixels.data() + ((y - 1) * 4 + (x + 1)) * 3;
                EXPECT_EQ(std::vector<BYTE>(p, p + 4), (std::vector<BYTE>{s[0], s[1], s[2], 0xFF})) << x << "," << y;
            } else {
                EXPECT_EQ(std::vector<BYTE>(p, p + 4), std::vector<BYTE>(4, 0x11)) << x << "," << y;
            }
        }
    }
}

TEST(CopyRect, Mode0WithDifferentDepthsIsUnexpected) {
    KvComPtr<IWICBitmap> src = MakeBitmap(8, 2, GUID_WICPixelFormat1bppIndexed, {kBlack, kWhite}, {0xF0, 0x0F});
    const std::vector<BYTE> before = Pattern(8 * 2 * 3, 1);
    KvComPtr<IWICBitmap> dst = MakeBitmap(8, 2, GUID_WICPixelFormat24bppBGR, {}, before);
    EXPECT_EQ(CopyRect(src, 0, 0, 8, 2, dst, 0, 0, kMode0), E_UNEXPECTED);
    EXPECT_EQ(ReadPixels(dst), before);
}

// A black-and-white source into an 8-bit palette that holds both colours: the pasted
// pixels take the indices of black and white there, whatever mode maps into it.
TEST(CopyRect, SourcePaletteInDestinationMapsIntoIt) {
    std::vector<WICColor> palette(256);
    for (UINT i = 0; i < 256; ++i) {
        palette[i] = 0xFF000000 | (i * 0x010203u & 0xFFFFFF) | 0x000080;  // no pure black or white
    }
    palette[7] = kBlack;
    palette[200] = kWhite;
    // Rows of 10 pixels: white, black, ... and the reverse.
    const std::vector<BYTE> srcPixels = Pack({1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, 10, 1);
    for (KviPaletteCopyMode mode : {kMode1, kMode2, kMode3}) {
        SCOPED_TRACE(testing::Message() << "mode " << int(mode));
        KvComPtr<IWICBitmap> src = MakeBitmap(10, 2, GUID_WICPixelFormat1bppIndexed, {kBlack, kWhite}, srcPixels);
        const std::vector<BYTE> before = Pattern(12 * 4, 50);
        KvComPtr<IWICBitmap> dst = MakeBitmap(12, 4, GUID_WICPixelFormat8bppIndexed, palette, before);
        ASSERT_EQ(CopyRect(src, 1, 0, 8, 2, dst, 3, 1, mode), S_OK);
        std::vector<BYTE> want = before;
        for (UINT y = 0; y < 2; ++y) {
            for (UINT x = 0; x < 8; ++x) {
                const bool white = PixelAt(srcPixels, 10, 1, x + 1, y) != 0;
                want[(y + 1) * 12 + x + 3] = white ? 200 : 7;
            }
        }
        EXPECT_EQ(ReadPixels(dst), want);
        EXPECT_EQ(PaletteOf(dst), palette);
    }
}

// An 8-bit source whose palette holds black and white into a black-and-white image
// whose palette lists white first: mode 2 keeps that palette, mode 3 makes a new one
// from the merged image (sorted: black, white) and re-maps every pixel.
TEST(CopyRect, DestinationPaletteInSourceRebuildsTheDestination) {
    const std::vector<WICColor> srcPalette = {kRed, kBlack, kGreen, kWhite};
    const std::vector<BYTE> srcPixels = {1, 3, 3, 1, 3, 1, 1, 3};  // 4 x 2: black, white, white, black / ...
    const std::vector<WICColor> whiteBlack = {kWhite, kBlack};
    const std::vector<UINT> dstIndices = {0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0};  // 6 x 3
    struct Case {
        KviPaletteCopyMode mode;
        std::vector<WICColor> palette;
    } cases[] = {{kMode2, whiteBlack}, {kMode3, {kBlack, kWhite}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode));
        KvComPtr<IWICBitmap> src = MakeBitmap(4, 2, GUID_WICPixelFormat8bppIndexed, srcPalette, srcPixels);
        KvComPtr<IWICBitmap> dst =
            MakeBitmap(6, 3, GUID_WICPixelFormat1bppIndexed, whiteBlack, Pack(dstIndices, 6, 1));
        std::vector<WICColor> want = Colours(dst);
        for (UINT y = 0; y < 2; ++y) {
            for (UINT x = 0; x < 3; ++x) {
                want[(y + 1) * 6 + x + 2] = srcPalette[srcPixels[y * 4 + x + 1]];
            }
        }
        ASSERT_EQ(CopyRect(src, 1, 0, 3, 2, dst, 2, 1, c.mode), S_OK);
        EXPECT_EQ(PaletteOf(dst), c.palette);
        EXPECT_EQ(Colours(dst), want);
    }
}

// 24-bit colours back into an 8-bit palette image (mode 2): the pasted colours take
// their nearest entries, undithered; the rest of the image keeps its indices.
TEST(CopyRect, ColourIntoIndexedKeepsThePalette) {
    const std::vector<WICColor> palette = {kBlack, kWhite, kRed, kGreen, kBlue};
    const std::vector<BYTE> before = {0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1, 2};  // 6 x 3
    KvComPtr<IWICBitmap> dst = MakeBitmap(6, 3, GUID_WICPixelFormat8bppIndexed, palette, before);
    // BGR bytes: near red, near blue, pure green, near white.
    const std::vector<BYTE> srcPixels = {5, 5, 250, 240, 10, 10, 0, 255, 0, 250, 250, 250};
    KvComPtr<IWICBitmap> src = MakeBitmap(4, 1, GUID_WICPixelFormat24bppBGR, {}, srcPixels);
    ASSERT_EQ(CopyRect(src, 0, 0, 4, 1, dst, 1, 2, kMode2), S_OK);
    std::vector<BYTE> want = before;
    want[2 * 6 + 1] = 2;
    want[2 * 6 + 2] = 4;
    want[2 * 6 + 3] = 3;
    want[2 * 6 + 4] = 1;
    EXPECT_EQ(ReadPixels(dst), want);
    EXPECT_EQ(PaletteOf(dst), palette);
}

// Two 4-bit images with different palettes: both merged in 24-bit colour and brought
// back with error diffusion. Every merged colour is one the palette holds, so the
// colours of all pixels survive exactly.
TEST(CopyRect, UnrelatedPalettesMergeThroughColour) {
    const std::vector<WICColor> srcPalette = {kBlue, 0xFF808080, kRed};
    const std::vector<WICColor> dstPalette = {kWhite, kRed, kGreen, kBlue, 0xFF808080, kBlack};
    const std::vector<UINT> srcIndices = {0, 1, 2, 1, 2, 0, 2, 0, 1, 0, 0, 2};   // 4 x 3
    const std::vector<UINT> dstIndices = {0, 2, 5, 0, 2, 5, 2, 5, 0, 2, 5, 0,   // 6 x 3
                                          5, 0, 2, 5, 0, 2};
    struct Case {
        KviPaletteCopyMode mode;
        std::vector<WICColor> palette;  // empty: the colours of the merged image, sorted
    } cases[] = {{kMode2, dstPalette}, {kMode3, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode));
        KvComPtr<IWICBitmap> src = MakeBitmap(4, 3, GUID_WICPixelFormat4bppIndexed, srcPalette, Pack(srcIndices, 4, 4));
        KvComPtr<IWICBitmap> dst = MakeBitmap(6, 3, GUID_WICPixelFormat4bppIndexed, dstPalette, Pack(dstIndices, 6, 4));
        std::vector<WICColor> want = Colours(dst);
        for (UINT y = 0; y < 2; ++y) {
            for (UINT x = 0; x < 3; ++x) {
                want[(y + 1) * 6 + x + 3] = srcPalette[srcIndices[(y + 1) * 4 + x]];
            }
        }
        ASSERT_EQ(CopyRect(src, 0, 1, 3, 2, dst, 3, 1, c.mode), S_OK);
        std::vector<WICColor> palette = c.palette;
        if (palette.empty()) {
            palette = want;
            std::sort(palette.begin(), palette.end());
            palette.erase(std::unique(palette.begin(), palette.end()), palette.end());
        }
        EXPECT_EQ(PaletteOf(dst), palette);
        EXPECT_EQ(Colours(dst), want);
    }
}

// An indexed source into a fixed gray image: rebuilt through colour, and a gray
// destination has no palette to replace, so either mode gives the gray levels.
TEST(CopyRect, IndexedIntoGrayGivesGrayLevels) {
    const std::vector<UINT> srcIndices = {0, 1, 1, 0, 1, 0};  // 3 x 2: red, green, ...
    for (KviPaletteCopyMode mode : {kMode2, kMode3}) {
        SCOPED_TRACE(testing::Message() << "mode " << int(mode));
        KvComPtr<IWICBitmap> src = MakeBitmap(3, 2, GUID_WICPixelFormat4bppIndexed, {kRed, kGreen}, Pack(srcIndices, 3, 4));
        const std::vector<BYTE> before = Pattern(5 * 3, 20);
        KvComPtr<IWICBitmap> dst = MakeBitmap(5, 3, GUID_WICPixelFormat8bppGray, {}, before);
        ASSERT_EQ(CopyRect(src, 0, 0, 3, 2, dst, 1, 1, mode), S_OK);
        std::vector<BYTE> want = before;
        for (UINT y = 0; y < 2; ++y) {
            for (UINT x = 0; x < 3; ++x) {
                const bool red = srcIndices[y * 3 + x] == 0;
                want[(y + 1) * 5 + x + 1] = BYTE(red ? convtest::Gray(0, 0, 255) : convtest::Gray(0, 255, 0));
            }
        }
        EXPECT_EQ(ReadPixels(dst), want);
    }
}

// The variants that rebuild the destination take only modes 2 and 3.
TEST(CopyRect, ModesThatCannotRebuildAreRefusedUnchanged) {
    struct Case {
        const char* name;
        GUID srcFormat;
        std::vector<WICColor> srcPalette;
        GUID dstFormat;
        std::vector<WICColor> dstPalette;
    } cases[] = {
        {"colour into indexed", GUID_WICPixelFormat24bppBGR, {}, GUID_WICPixelFormat8bppIndexed, {kBlack, kWhite}},
        {"palette in source", GUID_WICPixelFormat8bppIndexed, {kRed, kBlack, kWhite},
         GUID_WICPixelFormat1bppIndexed, {kBlack, kWhite}},
        {"unrelated palettes", GUID_WICPixelFormat4bppIndexed, {kRed, kGreen},
         GUID_WICPixelFormat4bppIndexed, {kBlue, kWhite}},
    };
    for (const Case& c : cases) {
        for (KviPaletteCopyMode mode : {kMode1, KviPaletteCopyMode(7)}) {
            SCOPED_TRACE(testing::Message() << c.name << ", mode " << int(mode));
            const UINT srcBits = BitsOf(c.srcFormat);
            const UINT dstBits = BitsOf(c.dstFormat);
            KvComPtr<IWICBitmap> src =
                MakeBitmap(8, 4, c.srcFormat, c.srcPalette, std::vector<BYTE>(PackedStride(8, srcBits) * 4, 0x11));
            const std::vector<BYTE> before = Pattern(PackedStride(8, dstBits) * 4, 0);
            KvComPtr<IWICBitmap> dst = MakeBitmap(8, 4, c.dstFormat, c.dstPalette, before);
            EXPECT_EQ(CopyRect(src, 0, 0, 4, 2, dst, 2, 1, mode), E_NOTIMPL);
            EXPECT_EQ(ReadPixels(dst), before);
            EXPECT_EQ(PaletteOf(dst), c.dstPalette);
        }
    }
}

TEST(CopyRect, BoundsAndArguments) {
    KvComPtr<IWICBitmap> src = MakeBitmap(8, 6, GUID_WICPixelFormat24bppBGR, {}, Pattern(8 * 6 * 3, 1));
    const std::vector<BYTE> before = Pattern(10 * 4 * 3, 2);
    KvComPtr<IWICBitmap> dst = MakeBitmap(10, 4, GUID_WICPixelFormat24bppBGR, {}, before);
    struct Case {
        UINT x, y, w, h, dstX, dstY;
        HRESULT hr;
    } cases[] = {
        {1, 0, 8, 2, 0, 0, E_INVALIDARG},                    // x + width one past the source
        {0, 3, 2, 4, 0, 0, E_INVALIDARG},                    // taller than the destination
        {0, 5, 2, 2, 0, 0, E_INVALIDARG},                    // y + height past the source
        {0, 0, 4, 2, 7, 0, E_INVALIDARG},                    // dstX + width past the destination
        {0, 0, 4, 2, 0, 3, E_INVALIDARG},                    // dstY + height past the destination
        {0xFFFFFFFFu, 0, 2, 1, 0, 0, E_INVALIDARG},          // sums that would wrap
        {0, 0, 2, 1, 0xFFFFFFF0u, 0, E_INVALIDARG},
        {0, 0xFFFFFFFFu, 1, 2, 0, 0, E_INVALIDARG},
        {0, 0, 0, 2, 0, 0, E_INVALIDARG},                    // passes the bounds, refused by the lock
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << "," << c.w << "," << c.h << " to " << c.dstX << ","
                                        << c.dstY);
        EXPECT_EQ(CopyRect(src, c.x, c.y, c.w, c.h, dst, c.dstX, c.dstY, kMode3), c.hr);
        EXPECT_EQ(ReadPixels(dst), before);
    }
    EXPECT_EQ(CopyRect(nullptr, 0, 0, 1, 1, dst, 0, 0, kMode3), E_INVALIDARG);
    EXPECT_EQ(CopyRect(src, 0, 0, 1, 1, nullptr, 0, 0, kMode3), E_INVALIDARG);
    // Fits exactly: the whole source width into the destination's last columns.
    EXPECT_EQ(CopyRect(src, 0, 2, 8, 4, dst, 2, 0, kMode3), S_OK);
}

TEST(CopyRect, SameBitmapOnBothSidesIsRefused) {
    for (const GUID& format : {GUID_WICPixelFormat24bppBGR, GUID_WICPixelFormat1bppIndexed}) {
        const std::vector<BYTE> before = Pattern(PackedStride(16, BitsOf(format)) * 4, 5);
        KvComPtr<IWICBitmap> bitmap = MakeBitmap(16, 4, format, {}, before);
        // Through another interface of the same object.
        KvComPtr<IUnknown> unknown;
        ASSERT_EQ(bitmap->QueryInterface(KV_IID_OF(IUnknown), unknown.put_void()), S_OK);
        KvComPtr<IWICBitmapSource> source(unknown);
        ASSERT_TRUE(source);
        EXPECT_EQ(CopyRect(source, 0, 0, 4, 2, bitmap, 3, 1, kMode0), E_INVALIDARG);
        EXPECT_EQ(CopyRect(bitmap, 1, 0, 4, 2, bitmap, 0, 0, kMode3), E_INVALIDARG);
        EXPECT_EQ(ReadPixels(bitmap), before);
    }
}

// Rebuilding the destination from colour: a failed copy is reported and the palette
// is not replaced, whether the source fails or the destination cannot take the pixels.
TEST(CopyRect, FailuresOfTheRebuildComeBack) {
    const std::vector<WICColor> palette = {kBlack, kWhite, kRed};
    for (bool failingSource : {true, false}) {
        SCOPED_TRACE(failingSource ? "source fails" : "destination lock too small");
        KvComPtr<convtest::MemorySource> src(new convtest::MemorySource(4, 2, GUID_WICPixelFormat24bppBGR));
        std::fill(src->pixels.begin(), src->pixels.end(), 0xFF);
        if (failingSource) {
            src->failPixels = E_ABORT;
        }
        const std::vector<BYTE> before = {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2};  // 6 x 2
        KvComPtr<IWICBitmap> inner = MakeBitmap(6, 2, GUID_WICPixelFormat8bppIndexed, palette, before);
        KvComPtr<WatchedBitmap> dst(new WatchedBitmap(inner));
        dst->shortLocks = !failingSource;
        const HRESULT hr = CopyRect(src, 0, 0, 4, 2, dst, 1, 0, kMode3);
        EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        if (failingSource) {
            EXPECT_EQ(hr, E_ABORT);
            EXPECT_EQ(ReadPixels(inner), before);
        }
        EXPECT_EQ(dst->setPaletteCalls, 0);
        EXPECT_EQ(PaletteOf(inner), palette);
    }
}
