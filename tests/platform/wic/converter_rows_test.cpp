// Row pipeline of the system format converter: every layout against hand-computed
// bytes, round trips, the gray weights, quantization and dithering.
#include <gtest/gtest.h>

#include <algorithm>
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

// Indexed by the enumerator's value, so the names must stay in the order of KvPixelLayout. They
// appear only in failure messages; a layout inserted in the enum but not here would label failures
// with its neighbour's name.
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

// Rounds up to whole bytes and adds no stride padding: nine 1-bit pixels give (9 + 7) / 8 = 2
// bytes. The product is formed in size_t, so a long row of a wide layout does not overflow UINT.
size_t RowBytes(L l, UINT count) { return (size_t(kvwic::KvLayoutInfo(l).bits) * count + 7) / 8; }

// Converts one row of `count` pixels into a zeroed row followed by two guard bytes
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
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and so do not
    // compile in a function that returns Bytes.
    EXPECT_EQ(core.Initialize(spec), S_OK) << Name(from) << " -> " << Name(to);
    KvRowScratch scratch;
    EXPECT_EQ(core.Prepare(count, &scratch), S_OK);
    const size_t n = RowBytes(to, count);
    Bytes out(n + 2, 0xCD);
    // The row is zeroed because packing leaves the bits after the last pixel as they were; with
    // 0xCD there, the expected bytes of a partly used last byte would not be plain.
    std::fill(out.begin(), out.begin() + n, 0);
    // A sequential conversion (error diffusion) carries errors from row to row and has to be fed
    // through ConvertNextRow. The others depend only on the pixel and its position, so ConvertRow
    // takes x and y.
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

// Low byte first, as the 16-bit layouts store their samples: 0x7C00 becomes 0x00, 0x7C.
Bytes Le16(std::initializer_list<uint16_t> v) {
    Bytes b;
    for (uint16_t x : v) {
        b.push_back(BYTE(x & 0xFF));
        b.push_back(BYTE(x >> 8));
    }
    return b;
}
// Copies the floats' own bytes, so the expected values are compared bit for bit, with no
// tolerance.
Bytes Floats(std::initializer_list<float> v) {
    Bytes b(v.size() * 4);
    std::memcpy(b.data(), v.begin(), b.size());
    return b;
}
// Entries are alpha, red, green, blue from the high byte down: entry 2 is green with alpha 128,
// entry 1 is opaque red. The partly transparent entry shows whether a conversion carries palette
// alpha along.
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
    // Packed layouts keep the first pixel in the high bits: 0x6C is 01 10 11 00, so the Indexed2
    // case reads entries 1, 2, 3, 0. Gray levels stretch to the full range, Gray2 by 85 and Gray4
    // by 17. Premultiplied pixels with alpha 0 keep their stored colour, as there is nothing to
    // divide by.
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
        // The palette goes to every layout, indexed or not, so this also relies on Initialize
        // accepting a source palette that the layout does not need.
        EXPECT_EQ(Convert(c.layout, c.src, c.count, L::RGBA32, kPalette4), c.rgba);
        // The wide canonical row of a narrow layout is its narrow row x 257.
        Bytes wide;
        for (BYTE v : c.rgba) {
            // 257 is 65535 / 255, so both ends map exactly: 255 gives 65535, and 128 gives 32896,
            // which is 0x8080.
            const Bytes w = Le16({uint16_t(v * 257)});
            wide.insert(wide.end(), w.begin(), w.end());
        }
        EXPECT_EQ(Convert(c.layout, c.src, c.count, L::RGBA64, kPalette4), wide);
    }
}

TEST(ConverterRows, EveryWideLayoutDecodesToKnownColours) {
    const float half = 0.5f;
    // The encoded half comes from the converter's own curve. The check after it ties that curve to
    // the sRGB value, so the table below cannot agree with a wrong curve by using it on both
    // sides.
    const uint16_t halfEncoded = kvwic::KvEncoded16FromLinear(half);  // sRGB of 0.5: 0.7354
    EXPECT_NEAR(halfEncoded / 65535.0, 0.735357, 1e-5);
    struct WideCase {
        L layout;
        Bytes src;
        UINT count;
        std::vector<uint16_t> rgba;
    };
    // Float samples outside 0 to 1 clamp: 2.0 gives 65535 and -1.0 gives 0. Alpha does not go
    // through the transfer curve: 0.25 x 65535 = 16383.75 rounds to 16384. The fourth sample of
    // the RGB layouts is padding, and their alpha reads as 65535 whatever it holds.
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
    // The second pixel is partly transparent on purpose. Targets without alpha drop it and do not
    // blend, so BGR24 still gets 255, 128, 0; the spare byte of the 32-bit RGB layouts is written
    // as 255; and BGRA5551 has one bit, for which alpha 64 becomes 0.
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
    // As with the encoded half above, the converter's value is checked against a known number
    // before the expected rows are built from it.
    const float lin = kvwic::KvLinearFromEncoded16(32768);
    EXPECT_NEAR(lin, 0.2140482, 1e-6);
    // Gray is weighted on the encoded values and only then made linear. Weighting linear values
    // instead would give another number for the same pixel.
    const float linGray0 = kvwic::KvLinearFromEncoded16(19712);  // (77 x 65535 + 128) >> 8
    struct EncodeCase {
        L layout;
        Bytes expected;
    };
    // BGR101010 writes its two spare top bits as ones, hence 0xFF and 0xC0 in the last bytes. The
    // premultiplied float colour is scaled after linearization, lin x alpha, and the alpha itself
    // stays a plain fraction, 16384 / 65535.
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
    // The fixed seed gives the same fixture in each run, so a failure can be repeated.
    std::mt19937 rng(7);
    // An uneven length: 37 pixels leave a remainder after blocks of 4, 8 or 16.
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
        // The random pixels hold more than most layouts can keep, so they are not compared
        // themselves. Encoding them once yields bytes the layout can represent, and those must
        // survive the trips below.
        const Bytes own = Convert(L::RGBA64, fixture, count, layout);
        EXPECT_EQ(Convert(L::RGBA64, Convert(layout, own, count, L::RGBA64), count, layout), own);
        // A wide layout would lose its low bits in 8-bit channels, so only narrow ones are sent
        // through 32bppRGBA.
        if (!info.wide) {
            EXPECT_EQ(Convert(L::RGBA32, Convert(layout, own, count, L::RGBA32), count, layout), own);
        }
    }
}


TEST(ConverterRows, GrayWeightsOnPureColoursFromEveryColourLayout) {
    // Red, green, blue, white, black.
    const Bytes pure = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255};
    // The weights 77, 150 and 29 add up to 256, so white stays 255. Green gives (150 x 255 + 128)
    // >> 8 = 149, not 150, because the shift cuts off the fraction.
    const Bytes expected = {77, 149, 29, 255, 0};
    const std::vector<uint32_t> palette = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0xFF000000};
    EXPECT_EQ(Convert(L::Indexed8, {0, 1, 2, 3, 4}, 5, L::Gray8, palette), expected);
    for (size_t i = 0; i < size_t(L::Count); ++i) {
        const L layout = L(i);
        const auto& info = kvwic::KvLayoutInfo(layout);
        // The gray layouts have already lost the colour and Alpha8 never held it, so pure red
        // could not come back as 77 from them.
        if (info.quantized || layout == L::Gray8 || layout == L::Gray16 || layout == L::GrayFloat32 ||
            layout == L::Alpha8) {
            continue;
        }
        SCOPED_TRACE(Name(layout));
        // Two steps: the pure colours are first encoded into the layout, then that row is turned
        // into gray, so a fault in either step shows up here.
        EXPECT_EQ(Convert(layout, Convert(L::RGBA32, pure, 5, layout), 5, L::Gray8), expected);
    }
}

TEST(ConverterRows, DirectGrayKernelsMatchTheFormulaAtEveryRowLength) {
    std::mt19937 rng(3);
    Bytes src(41 * 4);
    for (BYTE& b : src) {
        b = BYTE(rng());
    }
    // Starts at 0, where the kernels must leave even the first byte alone, and runs through every
    // length to 41, so block steps and their remainders are both reached. Each buffer has one
    // guard byte, checked after the pixels.
    for (UINT count = 0; count <= 41; ++count) {
        for (bool rgb : {false, true}) {
            Bytes g24(count + 1, 0xCD), g32(count + 1, 0xCD);
            kvwic::KvGrayFrom24(src.data(), count, rgb, g24.data());
            kvwic::KvGrayFrom32(src.data(), count, rgb, g32.data());
            for (UINT x = 0; x < count; ++x) {
                const BYTE* p3 = &src[x * 3];
                const BYTE* p4 = &src[x * 4];
                // rgb tells which end of the pixel is red: the first byte weighs 77 for RGB and 29
                // for BGR. Green is in the middle either way and keeps 150.
                const int w0 = rgb ? 77 : 29, w2 = rgb ? 29 : 77;
                ASSERT_EQ(g24[x], (w0 * p3[0] + 150 * p3[1] + w2 * p3[2] + 128) >> 8) << count << " " << x;
                ASSERT_EQ(g32[x], (w0 * p4[0] + 150 * p4[1] + w2 * p4[2] + 128) >> 8) << count << " " << x;
            }
            EXPECT_EQ(g24[count], 0xCD);
            EXPECT_EQ(g32[count], 0xCD);
        }
    }
}

// Whole value ranges of the small layouts, and the formulas meant to be exact.
TEST(ConverterRows, ExactRoundTripsOverWholeValueRanges) {
    // Every 16-bit value once, low byte first. It serves as 65536 pixels of a 16-bit layout, so a
    // single comparison covers the layout's whole range.
    Bytes all16(65536 * 2);
    for (UINT v = 0; v < 65536; ++v) {
        all16[v * 2] = BYTE(v), all16[v * 2 + 1] = BYTE(v >> 8);
    }
    EXPECT_EQ(Convert(L::RGB24, Convert(L::BGR565, all16, 65536, L::RGB24), 65536, L::BGR565), all16);
    // This trip needs a format with alpha: through RGB24 the top bit of BGRA5551 would be lost and
    // half the values would not return.
    EXPECT_EQ(Convert(L::RGBA32, Convert(L::BGRA5551, all16, 65536, L::RGBA32), 65536, L::BGRA5551), all16);
    // BGR555 does not use bit 15 and writes it as 0, so only the 32768 values with that bit clear
    // can come back unchanged.
    const Bytes low = Bytes(all16.begin(), all16.begin() + 65536);  // bit 15 clear
    EXPECT_EQ(Convert(L::BGR24, Convert(L::BGR555, low, 32768, L::BGR24), 32768, L::BGR555), low);
    // 16-bit gray through linear float and back.
    EXPECT_EQ(Convert(L::GrayFloat32, Convert(L::Gray16, all16, 65536, L::GrayFloat32), 65536, L::Gray16), all16);
    // RGB -> CMYK -> RGB at 8 and 16 bits.
    std::mt19937 rng(11);
    // 3000 bytes are 1000 pixels at 8 bits or 500 at 16 bits, so the same data serves both trips.
    // At least a quarter of the bytes are made 255, so that pixels with a full channel, which
    // encode with K 0, come up often.
    Bytes rgb(3000);
    for (BYTE& b : rgb) {
        b = BYTE(rng() % 4 == 0 ? 255 : rng());
    }
    EXPECT_EQ(Convert(L::CMYK32, Convert(L::RGB24, rgb, 1000, L::CMYK32), 1000, L::RGB24), rgb);
    EXPECT_EQ(Convert(L::CMYK64, Convert(L::RGB48, rgb, 500, L::CMYK64), 500, L::RGB48), rgb);
    // Gray levels expand exactly.
    EXPECT_EQ(Convert(L::Gray4, {0x01, 0x23, 0xEF}, 6, L::Gray8), Bytes({0, 17, 34, 51, 238, 255}));
    EXPECT_EQ(Convert(L::Gray8, {0, 17, 34, 51, 238, 255}, 6, L::Gray4), Bytes({0x01, 0x23, 0xEF}));
    EXPECT_EQ(Convert(L::Gray2, {0x1B}, 4, L::Gray8), Bytes({0, 85, 170, 255}));
    EXPECT_EQ(Convert(L::Gray2, {0x1B}, 4, L::BGR32), Bytes({0, 0, 0, 255, 85, 85, 85, 255, 170, 170, 170, 255,
                                                             255, 255, 255, 255}));
    EXPECT_EQ(Convert(L::BlackWhite, {0x80}, 2, L::BGR32), Bytes({255, 255, 255, 255, 0, 0, 0, 255}));
}

TEST(ConverterRows, PremultipliedLayoutsPassColourBetweenThemselves) {
    // A colour byte above alpha is kept as stored; only the order changes.
    EXPECT_EQ(Convert(L::PBGRA32, {200, 10, 30, 100}, 1, L::PRGBA32), Bytes({30, 10, 200, 100}));
    // Each byte is widened by 257 in its new place and nothing is divided, so 200 stays above
    // alpha 100 here as well.
    EXPECT_EQ(Convert(L::PBGRA32, {200, 10, 30, 100}, 1, L::PRGBA64), Le16({30 * 257, 10 * 257, 200 * 257, 100 * 257}));
    // Straight -> premultiplied -> straight with the engine's rounding.
    EXPECT_EQ(Convert(L::BGRA32, {200, 100, 50, 128, 7, 8, 9, 0, 1, 2, 3, 255}, 3, L::PBGRA32),
              Bytes({100, 50, 25, 128, 7, 8, 9, 0, 1, 2, 3, 255}));
    EXPECT_EQ(Convert(L::BGRA32, {10, 20, 30, 40}, 1, L::BGRA32), Bytes({10, 20, 30, 40}));
}

TEST(ConverterRows, GrayTargetsThresholdAtTheNearestLevel) {
    // BlackWhite: white from 128; nine pixels leave the last byte's other bits 0.
    EXPECT_EQ(Convert(L::Gray8, {127, 128, 0, 255, 200, 10, 128, 127, 255}, 9, L::BlackWhite), Bytes({0x5A, 0x80}));
    // The nearest of four levels is (v x 3 + 127) / 255: 42 gives 253 / 255 = 0, while 43 gives
    // 256 / 255 = 1. The inputs sit on both sides of each step, so the levels are 0, 0, 1, 1, 2,
    // 2, 3, 3.
    EXPECT_EQ(Convert(L::Gray8, {0, 42, 43, 127, 128, 212, 213, 255}, 8, L::Gray2), Bytes({0x05, 0xAF}));
    EXPECT_EQ(Convert(L::Gray8, {8, 9, 255}, 3, L::Gray4), Bytes({0x01, 0xF0}));
    // The bits after the last pixel keep their values.
    BYTE packed[2] = {0xFF, 0x3F};
    // Ten pixels fill the first byte and two bits of the second. Those two become 10 and the low
    // six bits of 0x3F remain, which gives 0xBF.
    kvwic::KvPackRow(Bytes({1, 0, 0, 0, 0, 0, 0, 0, 1, 0}).data(), 10, 1, packed);
    EXPECT_EQ(packed[0], 0x80);
    EXPECT_EQ(packed[1], 0xBF);
    // Colour goes through gray first: green (149) is white, red (77) black.
    EXPECT_EQ(Convert(L::BGR24, {0, 255, 0, 0, 0, 255}, 2, L::BlackWhite), Bytes({0x80}));
    EXPECT_EQ(Convert(L::RGB48, Le16({0, 65535, 0, 65535, 0, 0}), 2, L::BlackWhite), Bytes({0x80}));
}

TEST(ConverterRows, IndexedTargetsTakeTheNearestAndLowestEntry) {
    // Red is present twice, at 0 and 2, so a result of 0 for red shows that the lowest index wins
    // a tie.
    const std::vector<uint32_t> palette = {0xFFFF0000, 0xFF000000, 0xFFFF0000, 0xFFFFFFFF};
    EXPECT_EQ(Convert(L::RGB24, {255, 0, 0, 200, 0, 0, 10, 10, 10, 255, 255, 255, 250, 250, 200}, 5, L::Indexed8, {},
                      palette),
              Bytes({0, 0, 1, 3, 3}));
    // The picks 0, 1, 3 are packed from the high bits as 00 01 11 and a zero pair: 0x1C.
    EXPECT_EQ(Convert(L::RGB24, {255, 0, 0, 10, 10, 10, 255, 255, 255}, 3, L::Indexed2, {}, palette), Bytes({0x1C}));
    // A fully transparent entry takes alpha 0, and alpha below the threshold.
    const std::vector<uint32_t> withClear = {0xFF000000, 0x00FFFFFF, 0xFFFFFFFF};
    const Bytes rgba = {0, 0, 0, 0, 250, 250, 250, 160, 250, 250, 250, 200};
    EXPECT_EQ(Convert(L::RGBA32, rgba, 3, L::Indexed8, {}, withClear, 0, 0.0), Bytes({1, 2, 2}));
    // The threshold is a percentage of 255: 70 percent is 178.5, so alpha 160 now takes the
    // transparent entry while 200 still takes opaque white. With threshold 0 above, only alpha 0
    // does.
    EXPECT_EQ(Convert(L::RGBA32, rgba, 3, L::Indexed8, {}, withClear, 0, 70.0), Bytes({1, 1, 2}));
    // Indexed to indexed of another depth keeps the colours.
    const std::vector<uint32_t> target = {0xFF123456, 0xFF0000FF, 0x8000FF00, 0xFF000000, 0xFFFF0000};
    // Indices are matched by colour, not carried over: 0x1B reads entries 0, 1, 2, 3 (black, red,
    // half-clear green, blue), which are found at 3, 4, 2, 1 in the target palette.
    EXPECT_EQ(Convert(L::Indexed2, {0x1B}, 4, L::Indexed8, kPalette4, target), Bytes({3, 4, 2, 1}));
    EXPECT_EQ(Convert(L::Indexed8, {3, 0, 1}, 3, L::Indexed4, kPalette4, target), Bytes({0x13, 0x40}));
}

// Conversions that only move bytes (gray to 24 and 32 bits, 24 bits to and from 32
// bits, BGR and RGB orders) take direct rows; they give the general path's bytes, and
// so do their SIMD and scalar twins, for every row length around the vector steps.
TEST(ConverterRows, DirectRowsGiveTheGeneralPathsBytes) {
    const L layouts[] = {L::Gray8,  L::BGR24,  L::RGB24,   L::BGR32,  L::RGB32,
                         L::BGRA32, L::RGBA32, L::PBGRA32, L::PRGBA32};
    std::mt19937 random(7);
    const UINT counts[] = {1, 3, 4, 5, 6, 7, 15, 16, 17, 21, 33, 64, 1001};
    for (L from : layouts) {
        for (L to : layouts) {
            // Gray has to be computed, so it is tested as a source only; a layout to itself is
            // left out too.
            if (to == L::Gray8 || from == to) {
                continue;
            }
            SCOPED_TRACE(std::string(Name(from)) + " -> " + Name(to));
            for (UINT count : counts) {
                SCOPED_TRACE(count);
                Bytes src(RowBytes(from, count));
                for (BYTE& b : src) {
                    b = BYTE(random());
                }
                KvConversionSpec spec;
                spec.source = from;
                spec.target = to;
                spec.imageWidth = count;
                KvFormatConverterCore direct, general;
                ASSERT_EQ(direct.Initialize(spec), S_OK);
                // Same conversion with the shortcut turned off: the second core is the reference
                // that the first is compared with.
                spec.directRows = false;
                ASSERT_EQ(general.Initialize(spec), S_OK);
                EXPECT_FALSE(general.MovesBytes());
                const bool sourceAlpha = from == L::BGRA32 || from == L::RGBA32 || from == L::PBGRA32 ||
                                         from == L::PRGBA32;
                const bool premultipliedFrom = from == L::PBGRA32 || from == L::PRGBA32;
                const bool premultipliedTo = to == L::PBGRA32 || to == L::PRGBA32;
                // Bytes can simply be moved if no colour has to be scaled by alpha: the source has
                // no alpha, or both sides agree on premultiplication. BGR24 to PBGRA32 qualifies
                // because its pixels are opaque, BGRA32 to PBGRA32 does not.
                if (!sourceAlpha || premultipliedFrom == premultipliedTo) {
                    EXPECT_TRUE(direct.MovesBytes());
                }
                KvRowScratch s1, s2;
                ASSERT_EQ(direct.Prepare(count, &s1), S_OK);
                ASSERT_EQ(general.Prepare(count, &s2), S_OK);
                const size_t n = RowBytes(to, count);
                // The 16 bytes after the row are part of the comparison, so a write past the end
                // by one of the two cores makes the rows differ.
                Bytes a(n + 16, 0xCD), b(n + 16, 0xCD);
                direct.ConvertRow(src.data(), 0, 0, count, a.data(), s1);
                general.ConvertRow(src.data(), 0, 0, count, b.data(), s2);
                ASSERT_EQ(a, b);
                kvwic::KvByteShuffle shuffle;
                if (direct.MovesBytes() && kvwic::KvFindByteShuffle(from, to, 0xFF, &shuffle)) {
                    // Rows starting at every 4-byte offset of a 32-byte line: the wide
                    // steps start with narrower ones until their stores are aligned.
                    for (size_t offset = 0; offset < 32; offset += 4) {
                        SCOPED_TRACE(offset);
                        // The slack has to hold the largest offset and still leave guard bytes
                        // behind the row: 48 - 28 = 20.
                        Bytes scalar(n + 48, 0xCD), simd(n + 48, 0xCD);
                        BYTE* s = scalar.data() + offset;
                        BYTE* d = simd.data() + offset;
                        kvwic::KvShuffleRow(shuffle, src.data(), count, s, false);
                        kvwic::KvShuffleRow(shuffle, src.data(), count, d, true);
                        EXPECT_EQ(scalar, simd);  // nothing written before or after the row either
                        // Equality alone would miss both twins overrunning in the same way.
                        // Exactly 48 - offset bytes follow the row, and each must still be 0xCD.
                        EXPECT_EQ(size_t(std::count(d + n, simd.data() + simd.size(), 0xCD)), 48 - offset);
                    }
                }
            }
        }
    }
}

// The in-place red/blue swap: each pixel's first and third bytes exchanged, the
// vector steps and the scalar twin alike, at every length around their step sizes
// (16 pixels of 3 bytes, 4 of 4), and no byte after the last pixel touched.
TEST(ConverterRows, RedBlueSwapInPlace) {
    std::mt19937 random(3);
    for (UINT pixelBytes : {3u, 4u}) {
        // Zero pixels must change nothing, and 70 runs past four steps of 16 pixels with 6 left
        // over.
        for (size_t count = 0; count <= 70; ++count) {
            SCOPED_TRACE(::testing::Message() << pixelBytes << " bytes, " << count << " pixels");
            const size_t n = count * pixelBytes;
            // The 16 extra random bytes go unchanged into expected, so comparing the whole buffer
            // also catches a write after the last pixel.
            Bytes row(n + 16);
            for (BYTE& b : row) {
                b = BYTE(random());
            }
            Bytes expected = row;
            for (size_t i = 0; i < count; ++i) {
                std::swap(expected[i * pixelBytes], expected[i * pixelBytes + 2]);
            }
            for (bool simd : {false, true}) {
                // A fresh copy for each variant, since the swap works in place and a second swap
                // would restore the original order.
                Bytes swapped = row;
                kvwic::KvSwapRedBlue(swapped.data(), count, pixelBytes, simd);
                EXPECT_EQ(swapped, expected) << (simd ? "simd" : "scalar");
            }
        }
    }
}

// Long palettes are searched by cells of colour space: the picks are those of the
// search over every entry (least squared RGBA distance, lowest index on ties), for
// palettes with duplicates, tight clusters and spread colours, and for every query.
TEST(ConverterRows, LongPalettesPickAsTheWholeSearchDoes) {
    std::mt19937 random(20261231);
    auto byte = [&random] { return uint32_t(random() & 0xFF); };
    std::vector<std::vector<uint32_t>> palettes;
    for (UINT size : {33u, 64u, 200u, 256u}) {
        std::vector<uint32_t> spread, clustered;
        for (UINT i = 0; i < size; ++i) {
            spread.push_back(0xFF000000u | byte() << 16 | byte() << 8 | byte());
            // Colours within a few values of each other, repeats and varying alpha.
            const uint32_t c = 120 + (byte() & 7);
            clustered.push_back((i % 3 == 0 ? 0xFF000000u : (128 + byte() / 2) << 24) | c << 16 | (c + (i & 1)) << 8 |
                                (i % 5 == 0 ? 120u : c));
        }
        // Index 1 comes before size / 2 for all sizes used here, so the copy must never be picked.
        spread[size / 2] = spread[1];  // a duplicate: the first index wins
        palettes.push_back(spread);
        palettes.push_back(clustered);
    }
    const UINT count = 50000;
    Bytes rgba(size_t(count) * 4);
    for (UINT i = 0; i < count; ++i) {
        const bool nearGray = i % 4 == 0;  // queries inside the clusters too
        // 110 to 141 spans the clusters' range of about 120 to 128 and goes beyond it on both
        // sides, so queries fall inside the clusters and around them.
        const uint32_t g = 110 + (byte() & 31);
        rgba[4 * i] = BYTE(nearGray ? g : byte());
        rgba[4 * i + 1] = BYTE(nearGray ? g + (byte() & 1) : byte());
        rgba[4 * i + 2] = BYTE(nearGray ? g : byte());
        // Alpha 0 is kept out because it goes to a transparent entry by a rule of its own, as the
        // indexed targets test shows; the loop below knows only distance.
        rgba[4 * i + 3] = BYTE(i % 2 == 0 ? 255 : std::max<uint32_t>(1, byte()));
    }
    for (size_t p = 0; p < palettes.size(); ++p) {
        SCOPED_TRACE(p);
        const std::vector<uint32_t>& palette = palettes[p];
        const Bytes picks = Convert(L::RGBA32, rgba, count, L::Indexed8, {}, palette);
        ASSERT_EQ(picks.size(), size_t(count));
        for (UINT i = 0; i < count; ++i) {
            uint32_t best = UINT32_MAX;
            UINT bestIndex = 0;
            for (UINT e = 0; e < palette.size(); ++e) {
                const int d[4] = {int(rgba[4 * i]) - int(palette[e] >> 16 & 0xFF),
                                  int(rgba[4 * i + 1]) - int(palette[e] >> 8 & 0xFF),
                                  int(rgba[4 * i + 2]) - int(palette[e] & 0xFF),
                                  int(rgba[4 * i + 3]) - int(palette[e] >> 24)};
                // At most 4 x 255 x 255 = 260100, far within the range of int.
                const uint32_t dist = uint32_t(d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + d[3] * d[3]);
                // Strictly less, so the first of several equal entries stays the best. With <= the
                // reference would favour the last one.
                if (dist < best) {
                    best = dist;
                    bestIndex = e;
                }
            }
            ASSERT_EQ(picks[i], bestIndex) << "pixel " << i;
        }
    }
}

// The engine's Floyd-Steinberg of gray to black and white, written out directly.
std::vector<Bytes> ReferenceDiffusion(const std::vector<Bytes>& gray, UINT levels) {
    const size_t w = gray[0].size();
    // Both rows hold the error each pixel left behind, in gray values. Errors are gathered from
    // the neighbours when a pixel is reached, not pushed ahead to pixels still to come.
    std::vector<int> prev(w, 0), cur(w, 0);
    std::vector<Bytes> out;
    for (size_t y = 0; y < gray.size(); ++y) {
        if (y > 0) {
            // At this point cur still holds the errors of the row above. It is then overwritten
            // from left to right, so cur[x - 1] already belongs to the present row.
            prev = cur;
        }
        Bytes row(w);
        for (size_t x = 0; x < w; ++x) {
            // The sum is in sixteenths, with 8 added for rounding. The left neighbour gives 7
            // parts, the one above 5, above right 3 and above left 1. Neighbours outside the image
            // give nothing.
            int sum = 16 * gray[y][x] + 8 + (x > 0 ? 7 * cur[x - 1] : 0);
            if (y > 0) {
                sum += 5 * prev[x] + (x + 1 < w ? 3 * prev[x + 1] : 0) + (x > 0 ? prev[x - 1] : 0);
            }
            const int v = std::clamp(sum / 16, 0, 255);
            const int l = (v * int(levels - 1) + 127) / 255;
            row[x] = BYTE(l);
            // The step 255 / (levels - 1) is exact for the 2, 4 and 16 levels used here: 255, 85
            // and 17. The error is taken from the clamped v, so whatever was cut off is not passed
            // on.
            cur[x] = v - l * (255 / int(levels - 1));
        }
        out.push_back(row);
    }
    return out;
}

std::vector<Bytes> Diffuse(L from, const std::vector<Bytes>& rows, UINT width, L to, std::vector<uint32_t> pal = {}) {
    KvConversionSpec spec;
    spec.source = from;
    spec.target = to;
    spec.targetPalette = std::move(pal);
    spec.dither = kvwic::kDitherErrorDiffusion;
    spec.imageWidth = width;
    KvFormatConverterCore core;
    EXPECT_EQ(core.Initialize(spec), S_OK);
    // Guards the use of ConvertNextRow below: error diffusion depends on the rows before, so one
    // core has to see all rows in order, from the top.
    EXPECT_TRUE(core.Sequential());
    KvRowScratch scratch;
    EXPECT_EQ(core.Prepare(width, &scratch), S_OK);
    std::vector<Bytes> out;
    for (const Bytes& r : rows) {
        Bytes packed(RowBytes(to, width));
        core.ConvertNextRow(r.data(), packed.data(), 0, width, scratch);
        Bytes values(width);
        // Unpacks to one value per byte, so results of 1, 2 and 4 bits can be compared directly
        // with the reference's levels.
        kvwic::KvUnpackRow(packed.data(), width, kvwic::KvLayoutInfo(to).bits, values.data());
        out.push_back(values);
    }
    return out;
}

TEST(ConverterRows, ErrorDiffusionFollowsTheEngineFloydSteinberg) {
    // Uniform 128, row 0: white (error -127), then v = 72 black, then 160 white.
    const std::vector<Bytes> flat(2, Bytes(5, 128));
    const std::vector<Bytes> bw = Diffuse(L::Gray8, flat, 5, L::BlackWhite);
    EXPECT_EQ(bw[0][0], 1);
    EXPECT_EQ(bw[0][1], 0);
    EXPECT_EQ(bw[0][2], 1);
    // Pure black and pure white hit a level exactly, so no error arises and no stray dot may
    // appear, in the second row either.
    EXPECT_EQ(Diffuse(L::Gray8, {Bytes(9, 0), Bytes(9, 0)}, 9, L::BlackWhite), std::vector<Bytes>(2, Bytes(9, 0)));
    EXPECT_EQ(Diffuse(L::Gray8, {Bytes(9, 255), Bytes(9, 255)}, 9, L::BlackWhite), std::vector<Bytes>(2, Bytes(9, 1)));

    std::mt19937 rng(5);
    // At width 1 a pixel has no neighbour to the left or right, so only the error from directly
    // above is left. This covers both edge conditions at once.
    for (UINT width : {1u, 13u}) {
        std::vector<Bytes> gray(7, Bytes(width));
        for (Bytes& r : gray) {
            for (BYTE& b : r) {
                b = BYTE(rng());
            }
        }
        EXPECT_EQ(Diffuse(L::Gray8, gray, width, L::BlackWhite), ReferenceDiffusion(gray, 2)) << width;
        EXPECT_EQ(Diffuse(L::Gray8, gray, width, L::Gray2), ReferenceDiffusion(gray, 4)) << width;
        EXPECT_EQ(Diffuse(L::Gray8, gray, width, L::Gray4), ReferenceDiffusion(gray, 16)) << width;
        // Colour takes its gray first.
        std::vector<Bytes> bgr;
        for (const Bytes& r : gray) {
            Bytes c;
            for (BYTE g : r) {
                // Equal channels give back their gray exactly, (256 x g + 128) >> 8 = g, so the
                // gray reference also holds for the colour rows.
                c.insert(c.end(), {g, g, g});
            }
            bgr.push_back(c);
        }
        EXPECT_EQ(Diffuse(L::BGR24, bgr, width, L::BlackWhite), ReferenceDiffusion(gray, 2)) << width;
    }
}

TEST(ConverterRows, ErrorDiffusionToAPaletteKeepsTheMeanColour) {
    const UINT w = 32;
    const std::vector<Bytes> rows(32, [] {
        Bytes r;
        for (UINT x = 0; x < w; ++x) {
            r.insert(r.end(), {100, 100, 100});
        }
        return r;
    }());
    const std::vector<Bytes> out = Diffuse(L::RGB24, rows, w, L::Indexed1, {0xFF000000, 0xFFFFFFFF});
    int white = 0;
    for (const Bytes& r : out) {
        for (BYTE v : r) {
            // White is entry 1 and black entry 0, so the sum of the indices is the number of white
            // pixels.
            white += v;
        }
    }
    // 32 x 32 pixels at 100 / 255 should hold about 402 white ones. The tolerance of 0.01 allows
    // for some 10 pixels, since errors that leave the image at its edges are lost.
    EXPECT_NEAR(white / 1024.0, 100.0 / 255.0, 0.01);
    // Exact palette colours carry no error and stay as they are.
    const std::vector<Bytes> exact = Diffuse(L::RGB24, {{255, 0, 0, 0, 0, 255, 255, 0, 0}}, 3, L::Indexed2, kPalette4);
    EXPECT_EQ(exact[0], Bytes({1, 3, 1}));
}

TEST(ConverterRows, OrderedDitherCoversTheGrayLevelByArea) {
    // Pairs of gray value and expected white pixels among the 256 of a 16 x 16 tile. Black must
    // give none and white must fill the tile.
    for (auto [gray, whites] : std::vector<std::pair<int, int>>{{0, 0}, {64, 64}, {128, 129}, {255, 256}}) {
        KvConversionSpec spec;
        spec.source = L::Gray8;
        spec.target = L::BlackWhite;
        spec.dither = 3;  // Ordered16x16
        spec.imageWidth = 16;
        KvFormatConverterCore core;
        ASSERT_EQ(core.Initialize(spec), S_OK);
        // The threshold depends only on the position, so rows may be converted in any order
        // through ConvertRow.
        EXPECT_FALSE(core.Sequential());
        KvRowScratch scratch;
        ASSERT_EQ(core.Prepare(16, &scratch), S_OK);
        const Bytes row(16, BYTE(gray));
        int count = 0;
        // y selects the row of the dither pattern; only all sixteen rows together show each
        // threshold once.
        for (UINT y = 0; y < 16; ++y) {
            // Needs no clearing: 16 one-bit pixels fill both bytes completely.
            BYTE packed[2];
            core.ConvertRow(row.data(), 0, y, 16, packed, scratch);
            count += __builtin_popcount(packed[0]) + __builtin_popcount(packed[1]);
        }
        EXPECT_EQ(count, whites) << gray;
    }
}

// One spec is changed step by step, and each bad value is put right before the next is tried, so
// each refusal comes from a single cause. The same core is used throughout and has to accept a
// good spec after a refusal.
TEST(ConverterRows, InitializeRefusesBadPalettesAndArguments) {
    KvConversionSpec spec;
    spec.source = L::BGR24;
    spec.target = L::Indexed1;
    spec.imageWidth = 4;
    KvFormatConverterCore core;
    EXPECT_EQ(core.Initialize(spec), E_INVALIDARG);  // no target palette
    spec.targetPalette = {0xFF000000, 0xFFFFFFFF, 0xFF808080};
    EXPECT_EQ(core.Initialize(spec), E_INVALIDARG);  // three colours for one bit
    // Removes the third colour: two are exactly what one bit can index.
    spec.targetPalette.pop_back();
    EXPECT_EQ(core.Initialize(spec), S_OK);
    spec.dither = 9;
    EXPECT_EQ(core.Initialize(spec), E_INVALIDARG);
    spec.dither = 0;
    spec.alphaThresholdPercent = 101.0;
    EXPECT_EQ(core.Initialize(spec), E_INVALIDARG);
    // NaN compares false with everything, so a plain test for below 0 or above 100 would let it
    // through.
    spec.alphaThresholdPercent = std::nan("");
    EXPECT_EQ(core.Initialize(spec), E_INVALIDARG);
    spec.alphaThresholdPercent = 0.0;
    // The target palette is still valid here, so the refusal is due to the missing source palette
    // alone.
    spec.source = L::Indexed8;
    EXPECT_EQ(core.Initialize(spec), E_INVALIDARG);  // indexed source without palette
}

}  // namespace
