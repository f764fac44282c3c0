// The system format converter through IWICFormatConverter: every pair of formats,
// the lifecycle and its errors, palettes, the CopyPixels contract, strips, and error
// diffusion requested in bands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/wic/WICFormatConverter.h"
#include "platform/wic/WICImagingFactory.h"
#include "platform/wic/WICPixelCopy.h"
#include "platform/wic/WICPixelFormatTable.h"
#include "platform/wic/wincodec.h"
#include "tests/platform/test_threads.h"

namespace {

using Bytes = std::vector<BYTE>;
using kvwic::KvPixelLayout;

UINT BitsOf(REFGUID format) {
    const KvWicPixelFormatDesc* d = KvWicFindPixelFormat(format);
    EXPECT_NE(d, nullptr);
    return d ? d->bitsPerPixel : 8;
}

// A bitmap source over rows in memory (stride = row bytes); it records every
// rectangle it is asked for.
class MemorySource final : public KvComObject<IWICBitmapSource> {
public:
    GUID format{};
    UINT width = 0, height = 0;
    Bytes pixels;
    std::vector<WICColor> palette;
    HRESULT copyResult = S_OK;
    std::vector<WICRect> requests;

    UINT Stride() const { return UINT((uint64_t(BitsOf(format)) * width + 7) / 8); }

    HRESULT GetSize(UINT* w, UINT* h) override {
        *w = width, *h = height;
        return S_OK;
    }
    HRESULT GetPixelFormat(WICPixelFormatGUID* f) override {
        *f = format;
        return S_OK;
    }
    HRESULT GetResolution(double* x, double* y) override {
        *x = 150.0, *y = 75.0;
        return S_OK;
    }
    HRESULT CopyPalette(IWICPalette* p) override {
        if (palette.empty()) {
            return WINCODEC_ERR_PALETTEUNAVAILABLE;
        }
        return p->InitializeCustom(palette.data(), UINT(palette.size()));
    }
    HRESULT CopyPixels(const WICRect* rc, UINT stride, UINT size, BYTE* buffer) override {
        if (FAILED(copyResult)) {
            return copyResult;
        }
        const UINT bits = BitsOf(format);
        WICRect r{};
        HRESULT hr = kvwic::ValidateCopy(rc, width, height, bits, stride, size, buffer, &r);
        if (FAILED(hr)) {
            return hr;
        }
        requests.push_back(r);
        for (INT y = 0; y < r.Height; ++y) {
            kvwic::CopyBits(pixels.data() + size_t(r.Y + y) * Stride(), uint64_t(r.X) * bits,
                            buffer + size_t(y) * stride, 0, uint64_t(r.Width) * bits);
        }
        return S_OK;
    }
};

KvComPtr<MemorySource> MakeSource(REFGUID format, UINT width, UINT height, Bytes pixels,
                                  std::vector<WICColor> palette = {}) {
    KvComPtr<MemorySource> s(new MemorySource);
    s->format = format;
    s->width = width;
    s->height = height;
    s->pixels = std::move(pixels);
    s->palette = std::move(palette);
    EXPECT_EQ(s->pixels.size(), size_t(s->Stride()) * height);
    return s;
}

KvComPtr<IWICPalette> MakePalette(std::vector<WICColor> colors) {
    KvComPtr<IWICPalette> p;
    EXPECT_EQ(KvWicCreatePalette(&p), S_OK);
    EXPECT_EQ(p->InitializeCustom(colors.data(), UINT(colors.size())), S_OK);
    return p;
}

KvComPtr<IWICFormatConverter> MakeConverter() {
    KvComPtr<IWICFormatConverter> c;
    EXPECT_EQ(KvWicCreateFormatConverter(&c), S_OK);
    return c;
}

// Whole image of `source` converted to `target`, rows packed at their own byte size.
Bytes ConvertAll(IWICBitmapSource* source, REFGUID target, IWICPalette* palette = nullptr,
                 WICBitmapDitherType dither = WICBitmapDitherTypeNone, HRESULT* result = nullptr) {
    KvComPtr<IWICFormatConverter> c = MakeConverter();
    HRESULT hr = c->Initialize(source, target, dither, palette, 0.0, WICBitmapPaletteTypeCustom);
    UINT w = 0, h = 0;
    if (SUCCEEDED(hr)) {
        hr = c->GetSize(&w, &h);
    }
    const UINT stride = UINT((uint64_t(BitsOf(target)) * w + 7) / 8);
    Bytes out(size_t(stride) * h);
    if (SUCCEEDED(hr)) {
        hr = c->CopyPixels(nullptr, stride, UINT(out.size()), out.data());
    }
    if (result != nullptr) {
        *result = hr;
    } else {
        EXPECT_EQ(hr, S_OK);
    }
    return out;
}

struct FormatName {
    const GUID* guid;
    const char* name;
};
#define KV_F(n) {&GUID_WICPixelFormat##n, #n}
const FormatName kAllFormats[] = {
    KV_F(1bppIndexed),   KV_F(2bppIndexed),     KV_F(4bppIndexed),     KV_F(8bppIndexed),
    KV_F(BlackWhite),    KV_F(2bppGray),        KV_F(4bppGray),        KV_F(8bppGray),
    KV_F(8bppAlpha),     KV_F(16bppBGR555),     KV_F(16bppBGR565),     KV_F(16bppBGRA5551),
    KV_F(24bppBGR),      KV_F(24bppRGB),        KV_F(32bppBGR),        KV_F(32bppRGB),
    KV_F(32bppBGRA),     KV_F(32bppRGBA),       KV_F(32bppPBGRA),      KV_F(32bppPRGBA),
    KV_F(32bppCMYK),     KV_F(40bppCMYKAlpha),  KV_F(16bppGray),       KV_F(32bppGrayFloat),
    KV_F(32bppBGR101010), KV_F(48bppRGB),       KV_F(48bppBGR),        KV_F(64bppRGB),
    KV_F(64bppRGBA),     KV_F(64bppBGRA),       KV_F(64bppPRGBA),      KV_F(64bppPBGRA),
    KV_F(64bppCMYK),     KV_F(80bppCMYKAlpha),  KV_F(96bppRGBFloat),   KV_F(128bppRGBFloat),
    KV_F(128bppRGBAFloat), KV_F(128bppPRGBAFloat),
};
#undef KV_F

// Colours every format holds exactly: channels 0 or 255, alpha 255, 128 or 0.
const WICColor kFixture[8] = {0xFF000000, 0xFFFF0000, 0x8000FF00, 0xFF0000FF,
                              0xFFFFFFFF, 0x80FFFF00, 0x00FF00FF, 0xFF00FFFF};
const std::vector<WICColor> kTargetPalette = {0xFF000000, 0xFFFFFFFF, 0xFFFF0000, 0xFF0000FF, 0x8000FF00,
                                              0x80FFFF00, 0x00FF00FF, 0xFF00FFFF};

Bytes Rgba(WICColor c) { return {BYTE(c >> 16), BYTE(c >> 8), BYTE(c), BYTE(c >> 24)}; }

// What a pixel of straight colour `c` reads as, in 32bppRGBA, after a trip to `target`.
Bytes Expected(const Bytes& c, KvPixelLayout target, const std::vector<WICColor>& palette) {
    const auto& info = kvwic::KvLayoutInfo(target);
    const BYTE gray = BYTE((77 * c[0] + 150 * c[1] + 29 * c[2] + 128) >> 8);
    if (target == KvPixelLayout::Alpha8) {
        return {255, 255, 255, c[3]};
    }
    if (info.indexed) {
        // Nearest by squared RGBA distance, first on ties; alpha 0 takes a clear entry.
        size_t best = 0;
        long bestD = -1;
        for (size_t i = 0; i < palette.size() && i < info.levels; ++i) {
            const Bytes p = Rgba(palette[i]);
            if (c[3] == 0 && p[3] == 0) {
                best = i;
                break;
            }
            long d = 0;
            for (int k = 0; k < 4; ++k) {
                d += long(c[k] - p[k]) * (c[k] - p[k]);
            }
            if (bestD < 0 || d < bestD) {
                bestD = d, best = i;
            }
        }
        return Rgba(palette[best]);
    }
    if (info.quantized) {
        const UINT l = (gray * (info.levels - 1) + 127) / 255;
        const BYTE v = BYTE(l * 255 / (info.levels - 1));
        return {v, v, v, 255};
    }
    if (target == KvPixelLayout::Gray8 || target == KvPixelLayout::Gray16 || target == KvPixelLayout::GrayFloat32) {
        return {gray, gray, gray, 255};
    }
    // 5- and 6-bit channels keep round(v x 31 / 255) (63 for 6 bits).
    const auto q = [](BYTE v, int m) { return BYTE(((v * m + 127) / 255 * 255 + m / 2) / m); };
    if (target == KvPixelLayout::BGR555 || target == KvPixelLayout::BGRA5551) {
        const BYTE a = target == KvPixelLayout::BGR555 ? 255 : BYTE(c[3] >= 128 ? 255 : 0);
        return {q(c[0], 31), q(c[1], 31), q(c[2], 31), a};
    }
    if (target == KvPixelLayout::BGR565) {
        return {q(c[0], 31), q(c[1], 63), q(c[2], 31), 255};
    }
    if (!info.hasAlpha) {
        return {c[0], c[1], c[2], 255};
    }
    return c;
}

// Rows of 64 pixels: long enough for the row loops' vectorised bodies to run, which
// a fixture of a few pixels never reaches.
TEST(SystemFormatConverter, EveryPairOfFormatsConvertsTheFixture) {
    constexpr UINT kW = 64, kH = 2, kPixels = kW * kH;
    // Pixel i holds fixture colour (i + i / 8) % 8, so neighbours differ and every
    // colour meets every other.
    const auto colourOf = [](UINT i) { return (i + i / 8) % 8; };
    KvComPtr<MemorySource> rgba = MakeSource(GUID_WICPixelFormat32bppRGBA, kW, kH, [&] {
        Bytes b;
        for (UINT i = 0; i < kPixels; ++i) {
            const Bytes p = Rgba(kFixture[colourOf(i)]);
            b.insert(b.end(), p.begin(), p.end());
        }
        return b;
    }());
    KvComPtr<IWICPalette> fixturePalette = MakePalette(std::vector<WICColor>(kFixture, kFixture + 8));
    KvComPtr<IWICPalette> targetPalette = MakePalette(kTargetPalette);
    for (const FormatName& s : kAllFormats) {
        KvPixelLayout sl{};
        ASSERT_TRUE(kvwic::KvFormatConverterLayout(*s.guid, &sl)) << s.name;
        const auto& sinfo = kvwic::KvLayoutInfo(sl);
        // The source: the fixture in its own format (indexed: indices into a palette of
        // the fixture's first colours).
        const auto makeSource = [&]() {
            if (!sinfo.indexed) {
                return MakeSource(*s.guid, kW, kH, ConvertAll(rgba, *s.guid, fixturePalette));
            }
            const UINT n = std::min<UINT>(8, sinfo.levels);
            Bytes values;
            for (UINT i = 0; i < kPixels; ++i) {
                values.push_back(BYTE(colourOf(i) % n));
            }
            const size_t rowBytes = (sinfo.bits * kW + 7) / 8;
            Bytes packed(rowBytes * kH);
            for (UINT y = 0; y < kH; ++y) {
                kvwic::KvPackRow(values.data() + y * kW, kW, sinfo.bits, packed.data() + y * rowBytes);
            }
            return MakeSource(*s.guid, kW, kH, packed, std::vector<WICColor>(kFixture, kFixture + n));
        };
        KvComPtr<MemorySource> src = makeSource();
        // What the source holds, read back as straight colour: the reference every
        // target is judged against, pixel by pixel.
        const Bytes held = ConvertAll(src, GUID_WICPixelFormat32bppRGBA);
        for (const FormatName& t : kAllFormats) {
            SCOPED_TRACE(std::string(s.name) + " -> " + t.name);
            KvPixelLayout tl{};
            ASSERT_TRUE(kvwic::KvFormatConverterLayout(*t.guid, &tl));
            const bool indexedTarget = kvwic::KvLayoutInfo(tl).indexed;
            std::vector<WICColor> pal(kTargetPalette.begin(),
                                      kTargetPalette.begin() + std::min<UINT>(8, kvwic::KvLayoutInfo(tl).levels));
            KvComPtr<IWICPalette> p = indexedTarget ? MakePalette(pal) : KvComPtr<IWICPalette>();
            const Bytes out = ConvertAll(src, *t.guid, p);
            KvComPtr<MemorySource> back =
                MakeSource(*t.guid, kW, kH, out, indexedTarget ? pal : std::vector<WICColor>());
            const Bytes seen = ConvertAll(back, GUID_WICPixelFormat32bppRGBA);
            for (size_t i = 0; i < kPixels; ++i) {
                const Bytes c(held.begin() + i * 4, held.begin() + i * 4 + 4);
                const Bytes got(seen.begin() + i * 4, seen.begin() + i * 4 + 4);
                ASSERT_EQ(got, Expected(c, tl, pal)) << "pixel " << i;
            }
        }
    }
}

TEST(SystemFormatConverter, LifecycleAndArgumentErrors) {
    KvComPtr<MemorySource> src = MakeSource(GUID_WICPixelFormat24bppBGR, 2, 1, Bytes(6, 9));
    KvComPtr<IWICFormatConverter> c = MakeConverter();
    UINT w, h;
    double dx, dy;
    GUID f;
    BYTE buf[8];
    KvComPtr<IWICPalette> pal = MakePalette({0xFF000000, 0xFFFFFFFF});
    EXPECT_EQ(c->GetSize(&w, &h), WINCODEC_ERR_NOTINITIALIZED);
    EXPECT_EQ(c->GetPixelFormat(&f), WINCODEC_ERR_NOTINITIALIZED);
    EXPECT_EQ(c->GetResolution(&dx, &dy), WINCODEC_ERR_NOTINITIALIZED);
    EXPECT_EQ(c->CopyPalette(pal), WINCODEC_ERR_NOTINITIALIZED);
    EXPECT_EQ(c->CopyPixels(nullptr, 2, 2, buf), WINCODEC_ERR_NOTINITIALIZED);

    BOOL can = FALSE;
    EXPECT_EQ(c->CanConvert(GUID_WICPixelFormat24bppBGR, GUID_WICPixelFormat80bppCMYKAlpha, &can), S_OK);
    EXPECT_TRUE(can);
    EXPECT_EQ(c->CanConvert(GUID_WICPixelFormat24bppBGR, GUID_WICPixelFormat32bpp4Channels, &can), S_OK);
    EXPECT_FALSE(can);
    EXPECT_EQ(c->CanConvert(GUID_WICPixelFormatDontCare, GUID_WICPixelFormat8bppGray, &can), S_OK);
    EXPECT_FALSE(can);
    EXPECT_EQ(c->CanConvert(GUID_WICPixelFormat24bppBGR, GUID_WICPixelFormat8bppGray, nullptr), E_INVALIDARG);

    const auto init = [&](IWICBitmapSource* s, REFGUID t, UINT dither = 0, IWICPalette* p = nullptr,
                          double threshold = 0.0, WICBitmapPaletteType type = WICBitmapPaletteTypeCustom) {
        return c->Initialize(s, t, WICBitmapDitherType(dither), p, threshold, type);
    };
    EXPECT_EQ(init(nullptr, GUID_WICPixelFormat8bppGray), E_INVALIDARG);
    EXPECT_EQ(init(src, GUID_WICPixelFormat8bppGray, 9), E_INVALIDARG);
    EXPECT_EQ(init(src, GUID_WICPixelFormat8bppGray, 0, nullptr, -1.0), E_INVALIDARG);
    EXPECT_EQ(init(src, GUID_WICPixelFormat32bpp4Channels), WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
    EXPECT_EQ(init(src, GUID_WICPixelFormatDontCare), WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
    EXPECT_EQ(init(src, GUID_WICPixelFormat8bppIndexed), E_INVALIDARG);  // no palette to use
    KvComPtr<IWICPalette> three = MakePalette({0xFF000000, 0xFFFFFFFF, 0xFF808080});
    EXPECT_EQ(init(src, GUID_WICPixelFormat1bppIndexed, 0, three), E_INVALIDARG);
    KvComPtr<MemorySource> odd = MakeSource(GUID_WICPixelFormat32bpp4Channels, 1, 1, Bytes(4));
    EXPECT_EQ(init(odd, GUID_WICPixelFormat8bppGray), WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
    KvComPtr<MemorySource> noPalette = MakeSource(GUID_WICPixelFormat8bppIndexed, 1, 1, Bytes(1));
    EXPECT_EQ(init(noPalette, GUID_WICPixelFormat8bppGray), WINCODEC_ERR_PALETTEUNAVAILABLE);
    EXPECT_EQ(c->GetSize(&w, &h), WINCODEC_ERR_NOTINITIALIZED);  // failures leave it uninitialised

    // Ordered dithering is accepted; once initialised, a second Initialize is refused.
    EXPECT_EQ(init(src, GUID_WICPixelFormat8bppGray, WICBitmapDitherTypeOrdered16x16), S_OK);
    EXPECT_EQ(init(src, GUID_WICPixelFormat24bppRGB), WINCODEC_ERR_WRONGSTATE);
    EXPECT_EQ(c->GetSize(&w, &h), S_OK);
    EXPECT_EQ(w, 2u);
    EXPECT_EQ(h, 1u);
    EXPECT_EQ(c->GetPixelFormat(&f), S_OK);
    EXPECT_EQ(f, GUID_WICPixelFormat8bppGray);
    EXPECT_EQ(c->GetResolution(&dx, &dy), S_OK);
    EXPECT_EQ(dx, 150.0);
    EXPECT_EQ(dy, 75.0);
    EXPECT_EQ(c->CopyPalette(pal), WINCODEC_ERR_PALETTEUNAVAILABLE);
    EXPECT_EQ(c->CopyPalette(nullptr), E_INVALIDARG);
    EXPECT_EQ(c->GetSize(nullptr, &h), E_INVALIDARG);
}

std::vector<WICColor> ColorsOf(IWICPalette* p) {
    UINT n = 0;
    EXPECT_EQ(p->GetColorCount(&n), S_OK);
    std::vector<WICColor> colors(n);
    EXPECT_EQ(p->GetColors(n, colors.data(), &n), S_OK);
    return colors;
}

TEST(SystemFormatConverter, IndexedTargetsGiveTheirPalette) {
    KvComPtr<IWICPalette> out;
    ASSERT_EQ(KvWicCreatePalette(&out), S_OK);
    const std::vector<WICColor> four = {0xFF102030, 0xFF405060, 0x80708090, 0xFFA0B0C0};
    // The source's own palette, indices kept, when the target is deeper.
    KvComPtr<MemorySource> idx2 = MakeSource(GUID_WICPixelFormat2bppIndexed, 4, 1, {0x1B}, four);
    {
        KvComPtr<IWICFormatConverter> c = MakeConverter();
        ASSERT_EQ(c->Initialize(idx2, GUID_WICPixelFormat8bppIndexed, WICBitmapDitherTypeNone, nullptr, 0.0,
                                WICBitmapPaletteTypeCustom),
                  S_OK);
        ASSERT_EQ(c->CopyPalette(out), S_OK);
        EXPECT_EQ(ColorsOf(out), four);
        BYTE px[4];
        ASSERT_EQ(c->CopyPixels(nullptr, 4, 4, px), S_OK);
        EXPECT_EQ(Bytes(px, px + 4), Bytes({0, 1, 2, 3}));
    }
    // A predefined palette type without a palette.
    KvComPtr<MemorySource> gray = MakeSource(GUID_WICPixelFormat8bppGray, 4, 1, {0, 16, 17, 255});
    {
        KvComPtr<IWICFormatConverter> c = MakeConverter();
        ASSERT_EQ(c->Initialize(gray, GUID_WICPixelFormat4bppIndexed, WICBitmapDitherTypeNone, nullptr, 0.0,
                                WICBitmapPaletteTypeFixedGray16),
                  S_OK);
        ASSERT_EQ(c->CopyPalette(out), S_OK);
        const std::vector<WICColor> colors = ColorsOf(out);
        ASSERT_EQ(colors.size(), 16u);
        EXPECT_EQ(colors[1], 0xFF111111u);
        BYTE px[2];
        ASSERT_EQ(c->CopyPixels(nullptr, 2, 2, px), S_OK);
        EXPECT_EQ(Bytes(px, px + 2), Bytes({0x01, 0x1F}));
    }
    // The palette given, and an optimised one of the image's own colours.
    for (bool given : {true, false}) {
        KvComPtr<IWICFormatConverter> c = MakeConverter();
        KvComPtr<IWICPalette> pal = MakePalette({0xFF000000, 0xFF000011, 0xFFFFFFFF, 0xFF111111});
        ASSERT_EQ(c->Initialize(gray, GUID_WICPixelFormat2bppIndexed, WICBitmapDitherTypeNone,
                                given ? pal.GetInterfacePtr() : nullptr, 0.0, WICBitmapPaletteTypeMedianCut),
                  S_OK);
        ASSERT_EQ(c->CopyPalette(out), S_OK);
        const std::vector<WICColor> colors = ColorsOf(out);
        BYTE px[1];
        ASSERT_EQ(c->CopyPixels(nullptr, 1, 1, px), S_OK);
        if (given) {
            EXPECT_EQ(colors, ColorsOf(pal));
            EXPECT_EQ(px[0], 0x3E);  // 0 black, 16 and 17 nearest 0xFF111111, 255 white
        } else {
            ASSERT_EQ(colors.size(), 4u);
            Bytes shown(4);
            for (int i = 0; i < 4; ++i) {
                shown[i] = BYTE(colors[(px[0] >> (6 - 2 * i)) & 3]);
            }
            EXPECT_EQ(shown, Bytes({0, 16, 17, 255}));  // exactly the image's colours
        }
    }
}

TEST(SystemFormatConverter, CopyPixelsContract) {
    // 8bppGray 9 x 3 to BlackWhite.
    Bytes gray(27);
    for (size_t i = 0; i < gray.size(); ++i) {
        gray[i] = BYTE(i % 2 ? 200 : 10);
    }
    KvComPtr<MemorySource> src = MakeSource(GUID_WICPixelFormat8bppGray, 9, 3, gray);
    KvComPtr<IWICFormatConverter> c = MakeConverter();
    ASSERT_EQ(c->Initialize(src, GUID_WICPixelFormatBlackWhite, WICBitmapDitherTypeNone, nullptr, 0.0,
                            WICBitmapPaletteTypeCustom),
              S_OK);
    BYTE buf[16];
    const WICRect outside{5, 0, 5, 1}, negative{-1, 0, 2, 1}, tooLow{0, 2, 1, 2};
    EXPECT_EQ(c->CopyPixels(&outside, 2, 16, buf), E_INVALIDARG);
    EXPECT_EQ(c->CopyPixels(&negative, 2, 16, buf), E_INVALIDARG);
    EXPECT_EQ(c->CopyPixels(&tooLow, 2, 16, buf), E_INVALIDARG);
    EXPECT_EQ(c->CopyPixels(nullptr, 2, 16, nullptr), E_INVALIDARG);
    EXPECT_EQ(c->CopyPixels(nullptr, 1, 16, buf), WINCODEC_ERR_INSUFFICIENTBUFFER);  // 9 pixels need 2 bytes
    EXPECT_EQ(c->CopyPixels(nullptr, 3, 7, buf), WINCODEC_ERR_INSUFFICIENTBUFFER);   // needs 2 x 3 + 2
    // Stride 3: the third byte of each row and the bits after the ninth pixel stay.
    std::memset(buf, 0xAA, sizeof(buf));
    ASSERT_EQ(c->CopyPixels(nullptr, 3, 8, buf), S_OK);
    EXPECT_EQ(Bytes(buf, buf + 9), Bytes({0x55, 0x2A, 0xAA, 0xAA, 0xAA, 0xAA, 0x55, 0x2A, 0xAA}));
    // A rectangle at x = 3: its first pixel lands at bit 7.
    std::memset(buf, 0x00, sizeof(buf));
    const WICRect r{3, 1, 5, 2};
    ASSERT_EQ(c->CopyPixels(&r, 1, 2, buf), S_OK);
    EXPECT_EQ(buf[0], 0x50);  // row 1, x = 3: source index 12 (even, dark) first
    EXPECT_EQ(buf[1], 0xA8);
    const WICRect empty{2, 1, 0, 1};
    EXPECT_EQ(c->CopyPixels(&empty, 1, 0, buf), S_OK);
    // A failing source read is passed on.
    src->copyResult = E_ACCESSDENIED;
    EXPECT_EQ(c->CopyPixels(nullptr, 2, 16, buf), E_ACCESSDENIED);
}

TEST(SystemFormatConverter, ReadsTheSourceInBoundedStripsOfTheRectangle) {
    const UINT w = 2000, h = 90;  // 6000 bytes a row: 21 rows fill 128 KiB
    Bytes bgr(size_t(w) * h * 3);
    std::mt19937 rng(1);
    for (BYTE& b : bgr) {
        b = BYTE(rng());
    }
    KvComPtr<MemorySource> src = MakeSource(GUID_WICPixelFormat24bppBGR, w, h, bgr);
    KvComPtr<IWICFormatConverter> c = MakeConverter();
    ASSERT_EQ(c->Initialize(src, GUID_WICPixelFormat8bppGray, WICBitmapDitherTypeNone, nullptr, 0.0,
                            WICBitmapPaletteTypeCustom),
              S_OK);
    const WICRect r{7, 3, 1990, 80};
    Bytes out(size_t(r.Width + 3) * r.Height, 0xEE);
    ASSERT_EQ(c->CopyPixels(&r, r.Width + 3, UINT(out.size()), out.data()), S_OK);
    INT covered = 0;
    for (const WICRect& q : src->requests) {
        EXPECT_EQ(q.X, 7);
        EXPECT_EQ(q.Width, 1990);
        EXPECT_EQ(q.Y, 3 + covered);
        EXPECT_LE(uint64_t(q.Height) * 1990 * 3, 128u * 1024);
        covered += q.Height;
    }
    EXPECT_EQ(covered, 80);
    EXPECT_GT(src->requests.size(), 2u);
    for (INT y = 0; y < r.Height; ++y) {
        for (INT x = 0; x < r.Width; ++x) {
            const BYTE* p = &bgr[(size_t(r.Y + y) * w + r.X + x) * 3];
            ASSERT_EQ(out[size_t(y) * (r.Width + 3) + x], (29 * p[0] + 150 * p[1] + 77 * p[2] + 128) >> 8);
        }
        ASSERT_EQ(out[size_t(y) * (r.Width + 3) + r.Width], 0xEE);
    }
}

TEST(SystemFormatConverter, ErrorDiffusionGivesTheSamePixelsHoweverRequested) {
    const UINT w = 37, h = 50;
    Bytes gray(size_t(w) * h);
    std::mt19937 rng(9);
    for (BYTE& b : gray) {
        b = BYTE(rng());
    }
    KvComPtr<MemorySource> src = MakeSource(GUID_WICPixelFormat8bppGray, w, h, gray);
    const UINT stride = (w + 7) / 8;
    const Bytes whole = ConvertAll(src, GUID_WICPixelFormatBlackWhite, nullptr, WICBitmapDitherTypeErrorDiffusion);
    // Not a threshold: diffusion shows.
    EXPECT_NE(whole, ConvertAll(src, GUID_WICPixelFormatBlackWhite));

    KvComPtr<IWICFormatConverter> c = MakeConverter();
    ASSERT_EQ(c->Initialize(src, GUID_WICPixelFormatBlackWhite, WICBitmapDitherTypeErrorDiffusion, nullptr, 0.0,
                            WICBitmapPaletteTypeCustom),
              S_OK);
    // Bands top to bottom read every source row once.
    src->requests.clear();
    Bytes bands(whole.size());
    for (UINT y = 0; y < h; y += 7) {
        const WICRect r{0, INT(y), INT(w), INT(std::min(7u, h - y))};
        ASSERT_EQ(c->CopyPixels(&r, stride, UINT(bands.size() - y * stride), bands.data() + y * stride), S_OK);
    }
    EXPECT_EQ(bands, whole);
    INT rowsRead = 0;
    for (const WICRect& q : src->requests) {
        rowsRead += q.Height;
    }
    EXPECT_EQ(rowsRead, INT(h));
    // Bottom up, and a narrow rectangle at an odd column.
    Bytes reversed(whole.size());
    for (UINT y = h; y-- > 0;) {
        const WICRect r{0, INT(y), INT(w), 1};
        ASSERT_EQ(c->CopyPixels(&r, stride, stride, reversed.data() + y * stride), S_OK);
    }
    EXPECT_EQ(reversed, whole);
    const WICRect narrow{11, 20, 9, 5};
    Bytes part(10, 0);
    ASSERT_EQ(c->CopyPixels(&narrow, 2, 10, part.data()), S_OK);
    for (UINT y = 0; y < 5; ++y) {
        for (UINT x = 0; x < 9; ++x) {
            const UINT sx = 11 + x, sy = 20 + y;
            const int expected = (whole[sy * stride + sx / 8] >> (7 - sx % 8)) & 1;
            ASSERT_EQ((part[y * 2 + x / 8] >> (7 - x % 8)) & 1, expected) << x << "," << y;
        }
    }
    // Several threads at once.
    std::vector<Bytes> results(4, Bytes(whole.size()));
    kvtest::TestThreads threads;
    for (Bytes& r : results) {
        KV_START_THREAD_OR_SKIP(threads, [&c, &r, stride] {
            for (UINT y = 0; y < h; y += 10) {
                const WICRect band{0, INT(y), INT(w), 10};
                EXPECT_EQ(c->CopyPixels(&band, stride, 10 * stride, r.data() + y * stride), S_OK);
            }
        });
    }
    threads.Join();
    for (const Bytes& r : results) {
        EXPECT_EQ(r, whole);
    }
}

}  // namespace
