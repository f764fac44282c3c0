// The converters' pixel kernels, checked against hand-computed values and against
// straightforward reference formulas.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "bitmap/Alpha32bppConverter.h"
#include "bitmap/AlphaExtractor32bpp.h"
#include "bitmap/AlphaToAlphaGray32Converter.h"
#include "bitmap/BGRGrayConverter.h"
#include "bitmap/BlackWhiteToGrayConverter.h"
#include "bitmap/GrayToBlackWhiteConverter.h"
#include "tests/bitmap/converter_test_support.h"

using convtest::Gray;
using convtest::ReferenceDiffusion;

namespace {

// The SSE2 block, and the SSSE3 one where the processor has it.
std::vector<bool> VectorPaths() {
    // The flag that SetWeights leaves in ssse3 picks the list, so tests looping over it do not
    // force that path on a processor without SSSE3.
    BGRGrayConverter::Weights weights;
    BGRGrayConverter::SetWeights(GUID_WICPixelFormat24bppBGR, &weights);
    return weights.ssse3 ? std::vector<bool>{false, true} : std::vector<bool>{false};
}

// Runs one packed row of 3-byte pixels through ConvertRow and returns a copy of the gray bytes.
// The static buffers hold at most 64 pixels plus an offset of 16 and are shared by all calls, so
// callers must stay within that size and not overlap.
std::vector<BYTE> ConvertGrayRow(const std::vector<BYTE>& pixels, const GUID& format, bool ssse3,
                                 size_t sourceOffset = 0, size_t destinationOffset = 0) {
    BGRGrayConverter::Weights weights;
    BGRGrayConverter::SetWeights(format, &weights);
    // Replaces the detected flag with the caller's choice; true is only valid where VectorPaths
    // lists it.
    weights.ssse3 = ssse3;
    const UINT count = static_cast<UINT>(pixels.size() / 3);
    // Offsets move the rows off 16-byte alignment to take the unaligned loads and stores.
    alignas(16) static BYTE in[3 * 64 + 16];
    alignas(16) static BYTE out[64 + 16 + 1];
    std::memcpy(in + sourceOffset, pixels.data(), pixels.size());
    // The buffer keeps its content between calls; without the refill, the byte after a short row
    // could still hold gray from an earlier, longer one.
    std::memset(out, 0xCD, sizeof(out));
    BGRGrayConverter::ConvertRow(out + destinationOffset, in + sourceOffset, count, weights);
    EXPECT_EQ(out[destinationOffset + count], 0xCD) << "wrote past the row";
    return std::vector<BYTE>(out + destinationOffset, out + destinationOffset + count);
}

TEST(BGRGrayKernel, KnownColours) {
    struct Case {
        BYTE c0, c1, c2;
        int bgr;  // the bytes read as blue, green, red
        int rgb;  // read as red, green, blue
    };
    // The first case worked through: read as BGR the 255 is red, (77 x 255 + 128) >> 8 = 77; read
    // as RGB it is blue, (29 x 255 + 128) >> 8 = 29. In the sixth, red and green read as RGB sum
    // to 227 x 255 = 57885, more than a signed 16-bit lane can hold.
    const Case cases[] = {
        {0, 0, 255, 77, 29}, {0, 255, 0, 149, 149}, {255, 0, 0, 29, 77}, {255, 255, 255, 255, 255}, {0, 0, 0, 0, 0},
        // The largest partial sums of neighbouring bytes.
        {255, 255, 0, 178, 226}, {0, 255, 255, 226, 178},
    };
    for (const Case& c : cases) {
        // 17 copies: 16 go through the vector step, the last through the tail.
        std::vector<BYTE> row;
        for (int i = 0; i < 17; ++i) {
            row.insert(row.end(), {c.c0, c.c1, c.c2});
        }
        for (bool ssse3 : VectorPaths()) {
            for (BYTE v : ConvertGrayRow(row, GUID_WICPixelFormat24bppBGR, ssse3)) {
                ASSERT_EQ(v, c.bgr) << int(c.c0) << "," << int(c.c1) << "," << int(c.c2) << " ssse3 " << ssse3;
            }
            for (BYTE v : ConvertGrayRow(row, GUID_WICPixelFormat24bppRGB, ssse3)) {
                ASSERT_EQ(v, c.rgb) << int(c.c0) << "," << int(c.c1) << "," << int(c.c2) << " ssse3 " << ssse3;
            }
        }
    }
}

// Widths on either side of the 16-pixel vector block; every pixel must equal the
// scalar formula, aligned or not, and nothing past the row may be written.
TEST(BGRGrayKernel, VectorAndTailAgreeWithFormula) {
    std::mt19937 random(7);
    for (bool ssse3 : VectorPaths()) {
        for (UINT width : {1u, 15u, 16u, 17u, 32u, 33u, 47u, 64u}) {
            // Both rows get the same offset: 0 keeps them 16-byte aligned, 1 and 5 misalign them.
            // The largest case, 64 pixels at offset 5, has its guard byte at out[69].
            for (size_t offset : {0u, 1u, 5u}) {
                std::vector<BYTE> row(3 * width);
                for (BYTE& b : row) {
                    b = static_cast<BYTE>(random());
                }
                const std::vector<BYTE> bgr = ConvertGrayRow(row, GUID_WICPixelFormat24bppBGR, ssse3, offset, offset);
                const std::vector<BYTE> rgb = ConvertGrayRow(row, GUID_WICPixelFormat24bppRGB, ssse3, offset, offset);
                for (UINT x = 0; x < width; ++x) {
                    const BYTE* p = &row[3 * x];
                    ASSERT_EQ(bgr[x], Gray(p[0], p[1], p[2]))
                        << "width " << width << " offset " << offset << " pixel " << x << " ssse3 " << ssse3;
                    ASSERT_EQ(rgb[x], Gray(p[2], p[1], p[0]))
                        << "width " << width << " offset " << offset << " pixel " << x << " ssse3 " << ssse3;
                }
            }
        }
    }
}

TEST(BGRGrayKernel, RoundingAtHalf) {
    // 29 x 4 + 128 = 244 -> 0; 77 x 2 + 128 = 282 -> 1: the constant rounds, the shift truncates.
    const std::vector<BYTE> row = {4, 0, 0, 0, 0, 2, 0, 1, 1};
    for (bool ssse3 : VectorPaths()) {
        // Repeated to 16 pixels and one more, so both the vector block and the tail see it.
        std::vector<BYTE> block;
        // Six repeats of 3 pixels make 18, so two are left after the 16-pixel block.
        for (int i = 0; i < 6; ++i) {
            block.insert(block.end(), row.begin(), row.end());
        }
        const std::vector<BYTE> gray = ConvertGrayRow(block, GUID_WICPixelFormat24bppBGR, ssse3);
        for (size_t i = 0; i < gray.size(); ++i) {
            EXPECT_EQ(gray[i], (std::vector<BYTE>{0, 1, 1})[i % 3]) << i << " ssse3 " << ssse3;
        }
    }
}

TEST(ThresholdKernel, SplitsAt128AndPadsTheLastByte) {
    // 27 pixels: one 16-pixel vector block, one byte of 8, a partial byte of 3.
    std::vector<BYTE> gray(27);
    for (size_t i = 0; i < gray.size(); ++i) {
        // 127 is the highest level that gives black and 128 the lowest that gives white. The
        // period of 3 does not divide 8, so the expected bytes all differ: 0xB6, 0xDB, 0x6D, 0xA0.
        gray[i] = (i % 3 == 0) ? 128 : (i % 3 == 1) ? 127 : 255;
    }
    // Four bytes hold 27 pixels; the fifth is a guard. The fill also has bits set among the low
    // five, so a kernel that merged into byte 3 instead of overwriting it would fail.
    std::vector<BYTE> out(5, 0xEE);
    GrayToBlackWhiteConverter::ThresholdRow(out.data(), gray.data(), 27);
    std::vector<BYTE> expected(5, 0);
    for (size_t i = 0; i < gray.size(); ++i) {
        if (gray[i] >= 128) {
            expected[i / 8] |= 0x80 >> (i % 8);
        }
    }
    expected[4] = 0xEE;  // after (27 + 7) / 8 bytes nothing is touched
    EXPECT_EQ(out, expected);
    EXPECT_EQ(out[3] & 0x1F, 0) << "bits after the last pixel are 0";
}

std::vector<BYTE> Diffuse(const std::vector<BYTE>& gray, UINT width, UINT height) {
    const size_t rowBytes = (width + 7) / 8;
    std::vector<BYTE> out(rowBytes * height, 0);
    std::vector<int32_t> previous(width, 0);
    std::vector<int32_t> current(width, 0);
    // Errors travel from row to row in the two buffers, so rows must run from the top with the
    // same pair. The pair is not swapped here: DiffuseRow gets y and both pointers in the same
    // order each time.
    for (UINT y = 0; y < height; ++y) {
        GrayToBlackWhiteConverter::DiffuseRow(out.data() + y * rowBytes, gray.data() + size_t(y) * width, width, y,
                                              previous.data(), current.data());
    }
    return out;
}

TEST(DiffusionKernel, UniformMidGrayFirstRow) {
    const UINT width = 8;
    std::vector<BYTE> gray(width, 128);
    std::vector<BYTE> out(1, 0);
    std::vector<int32_t> previous(width, 0);
    std::vector<int32_t> current(width, 0);
    // After the call current holds the row's errors, which lets single steps be checked. In the
    // sums below 2056 is 16 x 128 + 8, and 889 is 7 x 127, the left neighbour's share.
    GrayToBlackWhiteConverter::DiffuseRow(out.data(), gray.data(), width, 0, previous.data(), current.data());
    // x = 0: v = 128, white, error -127; x = 1: v = (2056 - 889) / 16 = 72, black, error 72.
    EXPECT_EQ(current[0], -127);
    EXPECT_EQ(current[1], 72);
    EXPECT_EQ(out[0] >> 6, 0b10);
    // x = 2: (2056 + 504) / 16 = 160, white.
    EXPECT_EQ(current[2], 160 - 255);
    EXPECT_EQ(out[0], ReferenceDiffusion(gray, width, 1)[0]);
}

TEST(DiffusionKernel, UniformExtremesStaySolid) {
    const UINT width = 21;
    const UINT height = 5;
    for (BYTE level : {BYTE{0}, BYTE{255}}) {
        // Level 0 gives 8 / 16 = 0 and level 255 gives 4088 / 16 = 255 in integers. Both are
        // output levels already, so the errors are 0 and nothing spreads.
        const std::vector<BYTE> out = Diffuse(std::vector<BYTE>(width * height, level), width, height);
        for (UINT y = 0; y < height; ++y) {
            EXPECT_EQ(out[y * 3], level ? 0xFF : 0x00);
            EXPECT_EQ(out[y * 3 + 1], level ? 0xFF : 0x00);
            EXPECT_EQ(out[y * 3 + 2], level ? 0xF8 : 0x00) << "only the row's 5 last pixels are set";
        }
    }
}

TEST(DiffusionKernel, MatchesReferenceIncludingOnePixelWide) {
    std::mt19937 random(11);
    // At width 1 the only neighbour is the pixel above, so just its 5/16 arrives. Widths 9 and 37
    // end in partial bytes of 1 and 5 pixels.
    for (UINT width : {1u, 2u, 9u, 37u}) {
        const UINT height = 13;
        std::vector<BYTE> gray(width * height);
        for (BYTE& g : gray) {
            g = static_cast<BYTE>(random());
        }
        EXPECT_EQ(Diffuse(gray, width, height), ReferenceDiffusion(gray, width, height)) << "width " << width;
    }
}

TEST(ExpansionKernels, OneBitRowsToGrayAndColour) {
    // 0xA5 = 1010 0101: white, black, white, black, black, white, black, white.
    const BYTE bits[] = {0xA5, 0xC0};
    // Gray: the 8-byte table entries.
    BYTE table[256 * 8];
    // Entry v holds the 8 gray bytes for bit pattern v, leftmost pixel first; those of 0xA5 start
    // at 165 x 8 = 1320.
    for (UINT v = 0; v < 256; ++v) {
        for (UINT i = 0; i < 8; ++i) {
            table[v * 8 + i] = (v >> (7 - i)) & 1 ? 0xFF : 0x00;
        }
    }
    // Ten pixels use one whole source byte and the top two bits of the next; the eleventh output
    // byte must keep 0x11.
    std::vector<BYTE> gray(11, 0x11);
    BlackWhiteToGrayConverter::ExpandRow(gray.data(), bits, 10, table);
    EXPECT_EQ(gray, (std::vector<BYTE>{0xFF, 0, 0xFF, 0, 0, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0x11}));
}

TEST(AlphaKernels, PlaneToAlphaAndBack) {
    const BYTE plane[] = {0x80, 0x00, 0xFF};
    BYTE straight[12];
    BYTE premultiplied[12];
    // The last argument selects premultiplied output. The colour is white, so straight pixels keep
    // 0xFF in the colour bytes, while premultiplied ones hold 255 x a / 255 = a in all four.
    AlphaToAlphaGray32Converter::ConvertRow(straight, plane, 3, false);
    AlphaToAlphaGray32Converter::ConvertRow(premultiplied, plane, 3, true);
    const BYTE expectStraight[] = {0xFF, 0xFF, 0xFF, 0x80, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
    const BYTE expectPremultiplied[] = {0x80, 0x80, 0x80, 0x80, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(0, std::memcmp(straight, expectStraight, 12));
    EXPECT_EQ(0, std::memcmp(premultiplied, expectPremultiplied, 12));

    BYTE extracted[3];
    const BYTE pixels[] = {10, 20, 30, 40, 1, 2, 3, 4, 0, 0, 0, 255};
    AlphaExtractor32bpp::ExtractRow(extracted, pixels, 3);
    EXPECT_EQ(extracted[0], 40);
    EXPECT_EQ(extracted[1], 4);
    EXPECT_EQ(extracted[2], 255);
}

TEST(Alpha32Kernel, FlagsByFormatPair) {
    struct Case {
        const GUID& source;
        const GUID& target;
        UINT flags;
    };
    // The flags are bits: 1 premultiplies, 2 unmultiplies, 4 swaps the first and third bytes. BGRA
    // to PRGBA needs swap and premultiply, 4 + 1 = 5; equal formats need nothing.
    const Case cases[] = {
        {GUID_WICPixelFormat32bppRGBA, GUID_WICPixelFormat32bppBGRA, 4},
        {GUID_WICPixelFormat32bppBGRA, GUID_WICPixelFormat32bppPRGBA, 5},
        {GUID_WICPixelFormat32bppPRGBA, GUID_WICPixelFormat32bppBGRA, 6},
        {GUID_WICPixelFormat32bppPBGRA, GUID_WICPixelFormat32bppPBGRA, 0},
        {GUID_WICPixelFormat32bppBGRA, GUID_WICPixelFormat32bppPBGRA, 1},
        {GUID_WICPixelFormat32bppPBGRA, GUID_WICPixelFormat32bppBGRA, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Alpha32bppConverter::SetFlags(c.source, c.target), c.flags);
    }
}

TEST(Alpha32Kernel, SwapPremultiplyUnmultiply) {
    struct Case {
        UINT flags;
        std::vector<BYTE> in;
        std::vector<BYTE> out;
    };
    // Results round to nearest: 200 x 128 / 255 = 100.4 gives 100, and 50 x 255 / 128 = 99.6 gives
    // 100. Unmultiplying a colour above its alpha is capped: 200 x 255 / 100 = 510 becomes 255.
    // With alpha 0 the pixel comes back unchanged.
    const Case cases[] = {
        {4, {10, 20, 30, 40}, {30, 20, 10, 40}},
        {1, {200, 100, 50, 128}, {100, 50, 25, 128}},
        {1, {200, 100, 50, 255}, {200, 100, 50, 255}},
        {1, {200, 100, 50, 0}, {200, 100, 50, 0}},
        {2, {100, 50, 25, 128}, {199, 100, 50, 128}},
        {2, {200, 10, 10, 100}, {255, 26, 26, 100}},
        {2, {7, 8, 9, 0}, {7, 8, 9, 0}},
        {5, {200, 100, 50, 128}, {25, 50, 100, 128}},  // swap first, then premultiply
    };
    for (const Case& c : cases) {
        // ConvertRow works in place, so a copy is converted and c.in stays intact for the message.
        std::vector<BYTE> pixel = c.in;
        Alpha32bppConverter::ConvertRow(pixel.data(), 1, c.flags);
        EXPECT_EQ(pixel, c.out) << "flags " << c.flags << " from " << int(c.in[0]) << "," << int(c.in[1]) << ","
                                << int(c.in[2]) << "," << int(c.in[3]);
    }
}

}  // namespace
