// Row pipeline of the system format converter: every layout against hand-computed
// bytes, round trips, the gray weights, quantization and dithering.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/wic/WICFormatConverterCore.h"
#include "platform/wic/WICPixelRows.h"

namespace {

using kvwic::KvConversionSpec;
using kvwic::KvFormatConverterCore;
using kvwic::KvPixelLayout;
using kvwic::KvRowScratch;
using L = KvPixelLayout;
using Bytes = std::vector<BYTE>;

const char* Name(L l) {
    static const char* names[] = {"Indexed1", "Indexed2", "Indexed4", "Indexed8", "BlackWhite", "Gray2",
                                  "Gray4", "Gray8", "Alpha8", "BGR555", "BGR565", "BGRA5551", "BGR24",
                                  "RGB24", "BGR32", "RGB32", "BGRA32", "RGBA32", "PBGRA32", "PRGBA32",
                                  "CMYK32", "CMYKAlpha40", "Gray16", "GrayFloat32", "BGR101010", "RGB48",
                                  "BGR48", "RGB64", "RGBA64", "BGRA64", "PRGBA64", "PBGRA64", "CMYK64",
                                  "CMYKAlpha80", "RGBFloat96", "RGBFloat128", "RGBAFloat128",
                                  "PRGBAFloat128"};
    return names[size_t(l)];
}

size_t RowBytes(L l, UINT count) { return (size_t(kvwic::KvLayoutInfo(l).bits) * count + 7) / 8; }

// Converts one row of `count` pixels; the output row has two guard bytes after it
// that must stay 0xCD.
Bytes Convert(L from, const Bytes& src, UINT count, L to, std::vector<uint32_t> srcPal = {},
              std::vector<uint32_t> dstPal = {}, UINT dither = 0, double threshold = 0.0) {
    KvConversionSpec spec;
    spec.source = from;
    spec.target = to;
    spec.sourcePalette = std::move(srcPal);
    spec.targetPalette = std::move(dstPal);
    spec.dither = dither;
    spec.alphaThresholdPercent = threshold;
    spec.imageWidth = count;
    KvFormatConverterCore core;
    EXPECT_EQ(core.Initialize(spec), S_OK) << Name(from) << " -> " << Name(to);
    KvRowScratch scratch;
    EXPECT_EQ(core.Prepare(count, &scratch), S_OK);
    const size_t n = RowBytes(to, count);
    Bytes out(n + 2, 0xCD);
    if (core.Sequential()) {
        core.ConvertNextRow(src.data(), out.data(), 0, count, scratch);
    } else {
        core.ConvertRow(src.data(), 0, 0, count, out.data(), scratch);
    }
    EXPECT_EQ(out[n], 0xCD) << Name(from) << " -> " << Name(to) << ": wrote past the row";
    EXPECT_EQ(out[n + 1], 0xCD);
    out.resize(n);
    return out;
}

Bytes Le16(std::initializer_list<uint16_t> v) {
    Bytes b;
    for (uint16_t x : v) {
        b.push_back(BYTE(x & 0xFF));
        b.push_back(BYTE(x >> 8));
    }
    return b;
}
Bytes Floats(std::initializer_list<float> v) {
    Bytes b(v.size() * 4);
    std::memcpy(b.data(), v.begin(), b.size());
    return b;
}
const std::vector<uint32_t> kPalette4 = {0xFF000000, 0xFFFF0000, 0x8000FF00, 0xFF0000FF};

// Decoding: each layout's own bytes for two or three pixels, read as 32bppRGBA
// (narrow) and 64bppRGBA (wide) canonical values.
struct DecodeCase {
    L layout;
    Bytes src;
    UINT count;
    Bytes rgba;  // expected 32bppRGBA bytes
};

TEST(ConverterRows, EveryNarrowLayoutDecodesToKnownColours) {
    const std::vector<DecodeCase> cases = {
        {L::Indexed1, {0x40}, 3, {0, 0, 0, 255, 255, 0, 0, 255, 0, 0, 0, 255}},
        {L::Indexed2, {0x6C}, 4, {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 255, 0, 0, 0, 255}},
        {L::Indexed4, {0x30}, 2, {0, 0, 255, 255, 0, 0, 0, 255}},
        {L::Indexed8, {2, 1}, 2, {0, 255, 0, 128, 255, 0, 0, 255}},
        {L::BlackWhite, {0xA0}, 3, {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255}},
        {L::Gray2, {0x1B}, 4, {0, 0, 0, 255, 85, 85, 85, 255, 170, 170, 170, 255, 255, 255, 255, 255}},
        {L::Gray4, {0x1F}, 2, {17, 17, 17, 255, 255, 255, 255, 255}},
        {L::Gray8, {7, 200}, 2, {7, 7, 7, 255, 200, 200, 200, 255}},
        {L::Alpha8, {0x80}, 1, {255, 255, 255, 0x80}},
        // 0x7C00 red, 0x03E0 green, 0x0421 = (1, 1, 1) -> round(255 / 31) = 8
        {L::BGR555, Le16({0x7C00, 0x03E0, 0x0421}), 3, {255, 0, 0, 255, 0, 255, 0, 255, 8, 8, 8, 255}},
        // 0x0821 = r 1, g 1, b 1: 8, round(255 / 63) = 4, 8
        {L::BGR565, Le16({0xF800, 0x07E0, 0x0821}), 3, {255, 0, 0, 255, 0, 255, 0, 255, 8, 4, 8, 255}},
        {L::BGRA5551, Le16({0xFC00, 0x001F}), 2, {255, 0, 0, 255, 0, 0, 255, 0}},
        {L::BGR24, {1, 2, 3}, 1, {3, 2, 1, 255}},
        {L::RGB24, {1, 2, 3}, 1, {1, 2, 3, 255}},
        {L::BGR32, {1, 2, 3, 0}, 1, {3, 2, 1, 255}},
        {L::RGB32, {1, 2, 3, 0}, 1, {1, 2, 3, 255}},
        {L::BGRA32, {1, 2, 3, 4}, 1, {3, 2, 1, 4}},
        {L::RGBA32, {1, 2, 3, 4}, 1, {1, 2, 3, 4}},
        // Unmultiply: (100, 50, 25, 128) -> (199, 100, 50); a byte above alpha -> 255.
        {L::PBGRA32, {100, 50, 25, 128, 200, 10, 10, 100}, 2, {50, 100, 199, 128, 26, 26, 255, 100}},
        {L::PRGBA32, {100, 50, 25, 128, 9, 9, 9, 0}, 2, {199, 100, 50, 128, 9, 9, 9, 0}},
        // C, M, Y, K: no ink is white; K 255 is black; C 255 alone is cyan;
        // (0, 0, 0, 128): round(255 x 127 / 255) = 127.
        {L::CMYK32, {0, 0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 0, 0, 0, 0, 128}, 4,
         {255, 255, 255, 255, 0, 0, 0, 255, 0, 255, 255, 255, 127, 127, 127, 255}},
        {L::CMYKAlpha40, {0, 255, 0, 0, 77}, 1, {255, 0, 255, 77}},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(Name(c.layout));
        EXPECT_EQ(Convert(c.layout, c.src, c.count, L::RGBA32, kPalette4), c.rgba);
        // The wide canonical row of a narrow layout is its narrow row x 257.
        Bytes wide;
        for (BYTE v : c.rgba) {
            const Bytes w = Le16({uint16_t(v * 257)});
            wide.insert(wide.end(), w.begin(), w.end());
        }
        EXPECT_EQ(Convert(c.layout, c.src, c.count, L::RGBA64, kPalette4), wide);
    }
}

TEST(ConverterRows, EveryWideLayoutDecodesToKnownColours) {
    const float half = 0.5f;
    const uint16_t halfEncoded = kvwic::KvEncoded16FromLinear(half);  // sRGB of 0.5: 0.7354
    EXPECT_NEAR(halfEncoded / 65535.0, 0.735357, 1e-5);
    struct WideCase {
        L layout;
        Bytes src;
        UINT count;
        std::vector<uint16_t> rgba;
    };
    const std::vector<WideCase> cases = {
        {L::Gray16, Le16({0x1234}), 1, {0x1234, 0x1234, 0x1234, 65535}},
        {L::GrayFloat32, Floats({half, 2.0f, -1.0f}), 3,
         {halfEncoded, halfEncoded, halfEncoded, 65535, 65535, 65535, 65535, 65535, 0, 0, 0, 65535}},
        // B in bits 0-9, G 10-19, R 20-29: R 1023, G 0, B 1 -> 65535, 0, round(65535 / 1023) = 64
        {L::BGR101010, {0x01, 0x00, 0xF0, 0x3F}, 1, {65535, 0, 64, 65535}},
        {L::RGB48, Le16({1, 2, 3}), 1, {1, 2, 3, 65535}},
        {L::BGR48, Le16({1, 2, 3}), 1, {3, 2, 1, 65535}},
        {L::RGB64, Le16({1, 2, 3, 0}), 1, {1, 2, 3, 65535}},
        {L::RGBA64, Le16({1, 2, 3, 4}), 1, {1, 2, 3, 4}},
        {L::BGRA64, Le16({1, 2, 3, 4}), 1, {3, 2, 1, 4}},
        // 16-bit unmultiply: (c x 65535 + a / 2) / a.
        {L::PRGBA64, Le16({16384, 40000, 0, 32768}), 1, {32768, 65535, 0, 32768}},
        {L::PBGRA64, Le16({0, 0, 16384, 32768}), 1, {32768, 0, 0, 32768}},
        {L::CMYK64, Le16({0, 65535, 0, 32768}), 1, {32767, 0, 32767, 65535}},
        {L::CMYKAlpha80, Le16({65535, 0, 0, 0, 99}), 1, {0, 65535, 65535, 99}},
        {L::RGBFloat96, Floats({1.0f, 0.0f, half}), 1, {65535, 0, halfEncoded, 65535}},
        {L::RGBFloat128, Floats({1.0f, 0.0f, half, 0.0f}), 1, {65535, 0, halfEncoded, 65535}},
        {L::RGBAFloat128, Floats({1.0f, 0.0f, half, 0.25f}), 1, {65535, 0, halfEncoded, 16384}},
        // Premultiplied linear: colour / alpha before the transfer curve.
        {L::PRGBAFloat128, Floats({0.25f, 0.0f, 0.5f, 0.5f}), 1, {halfEncoded, 0, 65535, 32768}},
    };
    for (const WideCase& c : cases) {
        SCOPED_TRACE(Name(c.layout));
        Bytes expected;
        for (uint16_t v : c.rgba) {
            const Bytes w = Le16({v});
            expected.insert(expected.end(), w.begin(), w.end());
        }
        EXPECT_EQ(Convert(c.layout, c.src, c.count, L::RGBA64), expected);
    }
}

// Encoding: 32bppRGBA pixels (255, 0, 0, 255), (0, 128, 255, 64) into every
// non-quantized narrow target.
TEST(ConverterRows, EveryNarrowTargetEncodesKnownBytes) {
    const Bytes src = {255, 0, 0, 255, 0, 128, 255, 64};
    struct EncodeCase {
        L layout;
        Bytes expected;
    };
    const std::vector<EncodeCase> cases = {
        // Gray: (77 x 255 + 128) >> 8 = 77; (150 x 128 + 29 x 255 + 128) >> 8 = 104.
        {L::Gray8, {77, 104}},
        {L::Alpha8, {255, 64}},
        // 128 -> round(128 x 31 / 255) = 16 (0x10 << 5 = 0x200), 64: 6-bit 32 (0x400).
        {L::BGR555, Le16({0x7C00, 0x0200 | 0x001F})},
        {L::BGR565, Le16({0xF800, 0x0400 | 0x001F})},
        {L::BGRA5551, Le16({0xFC00, 0x0200 | 0x001F})},
        {L::BGR24, {0, 0, 255, 255, 128, 0}},
        {L::RGB24, {255, 0, 0, 0, 128, 255}},
        {L::BGR32, {0, 0, 255, 255, 255, 128, 0, 255}},
        {L::RGB32, {255, 0, 0, 255, 0, 128, 255, 255}},
        {L::BGRA32, {0, 0, 255, 255, 255, 128, 0, 64}},
        {L::RGBA32, {255, 0, 0, 255, 0, 128, 255, 64}},
        // Premultiply: (128 x 64 + 128) / 255 = 32, (255 x 64 + 128) / 255 = 64.
        {L::PBGRA32, {0, 0, 255, 255, 64, 32, 0, 64}},
        {L::PRGBA32, {255, 0, 0, 255, 0, 32, 64, 64}},
        // Red: K 0, C 0, M 255, Y 255. (0, 128, 255): K 0, C 255, M 127, Y 0.
        {L::CMYK32, {0, 255, 255, 0, 255, 127, 0, 0}},
        {L::CMYKAlpha40, {0, 255, 255, 0, 255, 255, 127, 0, 0, 64}},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(Name(c.layout));
        EXPECT_EQ(Convert(L::RGBA32, src, 2, c.layout), c.expected);
    }
}

TEST(ConverterRows, EveryWideTargetEncodesKnownValues) {
    const Bytes src = Le16({65535, 0, 0, 65535, 0, 32768, 65535, 16384});
    const float lin = kvwic::KvLinearFromEncoded16(32768);
    EXPECT_NEAR(lin, 0.2140482, 1e-6);
    const float linGray0 = kvwic::KvLinearFromEncoded16(19712);  // (77 x 65535 + 128) >> 8
    struct EncodeCase {
        L layout;
        Bytes expected;
    };
    const std::vector<EncodeCase> cases = {
        // (150 x 32768 + 29 x 65535 + 128) >> 8 = 26624
        {L::Gray16, Le16({19712, 26624})},
        {L::GrayFloat32, Floats({linGray0, kvwic::KvLinearFromEncoded16(26624)})},
        {L::BGR101010, {0x00, 0x00, 0xF0, 0xFF, 0xFF, 0x03, 0x08, 0xC0}},  // 0xC0080 3FF: G 512
        {L::RGB48, Le16({65535, 0, 0, 0, 32768, 65535})},
        {L::BGR48, Le16({0, 0, 65535, 65535, 32768, 0})},
        {L::RGB64, Le16({65535, 0, 0, 65535, 0, 32768, 65535, 65535})},
        {L::RGBA64, Le16({65535, 0, 0, 65535, 0, 32768, 65535, 16384})},
        {L::BGRA64, Le16({0, 0, 65535, 65535, 65535, 32768, 0, 16384})},
        // (32768 x 16384 + 32767) / 65535 = 8192
        {L::PRGBA64, Le16({65535, 0, 0, 65535, 0, 8192, 16384, 16384})},
        {L::PBGRA64, Le16({0, 0, 65535, 65535, 16384, 8192, 0, 16384})},
        // (0, 32768, 65535): K 0, C 65535, M 32767, Y 0.
        {L::CMYK64, Le16({0, 65535, 65535, 0, 65535, 32767, 0, 0})},
        {L::CMYKAlpha80, Le16({0, 65535, 65535, 0, 65535, 65535, 32767, 0, 0, 16384})},
        {L::RGBFloat96, Floats({1.0f, 0.0f, 0.0f, 0.0f, lin, 1.0f})},
        {L::RGBFloat128, Floats({1.0f, 0.0f, 0.0f, 1.0f, 0.0f, lin, 1.0f, 1.0f})},
        {L::RGBAFloat128, Floats({1.0f, 0.0f, 0.0f, 1.0f, 0.0f, lin, 1.0f, 16384 / 65535.0f})},
        {L::PRGBAFloat128,
         Floats({1.0f, 0.0f, 0.0f, 1.0f, 0.0f, lin * (16384 / 65535.0f), 16384 / 65535.0f, 16384 / 65535.0f})},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(Name(c.layout));
        EXPECT_EQ(Convert(L::RGBA64, src, 2, c.layout), c.expected);
    }
}

// Every non-quantized layout's own bytes, made by encoding a varied fixture, come
// back unchanged through the widest straight format and through 32bppRGBA where the
// layout holds no more than 8 bits per channel.
TEST(ConverterRows, EveryLayoutRoundTripsThroughCanonicalFormats) {
    std::mt19937 rng(7);
    const UINT count = 37;
    Bytes fixture(size_t(count) * 8);
    for (BYTE& b : fixture) {
        b = BYTE(rng());
    }
    for (size_t i = 0; i < size_t(L::Count); ++i) {
        const L layout = L(i);
        const auto& info = kvwic::KvLayoutInfo(layout);
        if (info.quantized) {
            continue;
        }
        SCOPED_TRACE(Name(layout));
        const Bytes own = Convert(L::RGBA64, fixture, count, layout);
        EXPECT_EQ(Convert(L::RGBA64, Convert(layout, own, count, L::RGBA64), count, layout), own);
        if (!info.wide) {
            EXPECT_EQ(Convert(L::RGBA32, Convert(layout, own, count, L::RGBA32), count, layout), own);
        }
    }
}

}  // namespace
