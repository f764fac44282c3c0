// The pixel converters of the TIFF chain, each over a band source with hand-made bands.
#include <gtest/gtest.h>

#include <random>

#include "tests/tiff/tiff_test_support.h"
#include "tiff/Converter/TiffConverters.h"

namespace {

using tifftest::BandSource;
using tifftest::Pack;
using tifftest::StripHeader;
using tifftest::Unpack;

// One conversion as plain sample values: in is packed at inBits, converted, and unpacked at
// outBits to be compared with out. Packing stays out of the table, so a row reads as arithmetic.
struct BitCase {
    const char* what;
    UINT inBits;
    UINT outBits;
    UINT photometric;  // 3: index mode
    std::vector<uint32_t> in;
    std::vector<uint32_t> out;
};

// Runs samples through a converter over a single band and returns them unpacked. The width is
// in.size() / rows, so in must hold full rows. If hr is given it receives the result of
// Initialize; a refused depth returns an empty vector without pulling a band, which also fails any
// comparison with expected samples.
std::vector<uint32_t> Convert(UINT inBits, UINT outBits, UINT photometric, const std::vector<uint32_t>& in,
                              UINT rows = 1, HRESULT* hr = nullptr) {
    const UINT width = static_cast<UINT>(in.size()) / rows;
    BandSource source;
    source.header = StripHeader(width, rows, inBits, 1, photometric);
    source.bands.push_back(Pack(in, inBits, width));
    VariableBitLength::BitLengthConverter converter;
    const HRESULT init = converter.Initialize(&source, outBits);
    if (hr != nullptr) {
        *hr = init;
    }
    if (FAILED(init)) {
        return {};
    }
    // The output header has to carry the new depth, because the elements after this one take their
    // layout from it.
    EXPECT_EQ(converter.GetHeader()->bitsPerSample, outBits);
    HRESULT got = E_FAIL;
    const std::vector<BYTE> band = tifftest::Pull(converter, &got);
    EXPECT_EQ(got, S_OK);
    return Unpack(band, outBits, width, rows);
}

TEST(TiffBitLength, ScalesAndKeepsIndexesAsSpecified) {
    std::vector<uint32_t> four(16);
    std::vector<uint32_t> fourScaled(16);
    for (uint32_t i = 0; i < 16; ++i) {
        four[i] = i;
        // 255 / 15 is exactly 17, so 4-bit scaling loses nothing: 1 becomes 0x11 and 15 becomes
        // 0xFF.
        fourScaled[i] = i * 17;
    }
    // Scaling multiplies by the ratio of the two maxima and drops the fraction: 2048 x 255 / 4095
    // is 127.5 and gives 127, and 5 x 15 / 7 is 10.7 and gives 10. Index mode must not change the
    // number, so 16 bits to 8 keeps the low byte of 0xABCD, 0xCD, where a gray sample keeps the
    // high one, 0xAB.
    const BitCase cases[] = {
        {"4 to 8", 4, 8, 1, four, fourScaled},
        {"12 to 8", 12, 8, 1, {4095, 2048, 0}, {255, 127, 0}},
        // Single precision falls just below the integer.
        {"6-bit 63", 6, 8, 1, {63, 0}, {254, 0}},
        {"3-bit 7", 3, 8, 1, {7, 1}, {254, 36}},
        {"5-bit 31", 5, 8, 1, {31}, {255}},
        {"7-bit 127", 7, 8, 1, {127}, {255}},
        {"2 to 8", 2, 8, 1, {0, 1, 2, 3}, {0, 85, 170, 255}},
        {"1 to 8", 1, 8, 1, {1, 0, 1}, {255, 0, 255}},
        {"16 to 8 keeps the high byte", 16, 8, 1, {0xABCD, 0x00FF}, {0xAB, 0x00}},
        {"16 to 8 index keeps the low byte", 16, 8, 3, {0xABCD, 0x00FF}, {0xCD, 0xFF}},
        {"32 to 8", 32, 8, 1, {0xABCDEF12u}, {0xAB}},
        {"32 to 8 index", 32, 8, 3, {0xABCDEF12u}, {0x12}},
        {"8 to 16", 8, 16, 1, {0xAB, 1}, {0xABAB, 0x0101}},
        {"8 to 16 index", 8, 16, 3, {0xAB}, {0xAB}},
        {"8 to 32", 8, 32, 1, {0xAB}, {0xABABABABu}},
        {"3 to 4 index", 3, 4, 3, {5, 7, 0}, {5, 7, 0}},
        {"3 to 4 scaling", 3, 4, 1, {7, 5, 0}, {15, 10, 0}},
        {"9 to 16 index", 9, 16, 3, {511, 256}, {511, 256}},
        {"equal depths copy", 4, 4, 1, {1, 2, 3}, {1, 2, 3}},
    };
    for (const BitCase& c : cases) {
        EXPECT_EQ(Convert(c.inBits, c.outBits, c.photometric, c.in), c.out) << c.what;
    }
}

// Samples of 27 and 29 to 31 bits need more than a 32-bit accumulator holds.
TEST(TiffBitLength, WideOddSamplesReadEveryBit) {
    // Depths here must stay below 32, since max is made by shifting a 32-bit one.
    for (UINT bits : {25u, 27u, 29u, 30u, 31u}) {
        const uint32_t max = (1u << bits) - 1;
        // Six samples in a row make each start at another bit offset. All ones, the top bit alone
        // and the mixed patterns make a bit lost or taken from a neighbour visible.
        const std::vector<uint32_t> in = {max, 0x12345 & max, max - 1, 1u << (bits - 1), 0x0F0F0F0F & max, 7};
        std::vector<uint32_t> low;
        for (uint32_t v : in) {
            // An index wider than the output keeps its low 16 bits, so the sample with just the
            // top bit set becomes 0.
            low.push_back(v & 0xFFFF);
        }
        EXPECT_EQ(Convert(bits, 16, 3, in), low) << bits;
        const std::vector<uint32_t> scaled = Convert(bits, 8, 1, in);
        // Fatal because the elements are indexed next, and a refused conversion gives an empty
        // vector.
        ASSERT_EQ(scaled.size(), in.size());
        // Only the two ends are checked for scaling: the maximum must reach 255, and 7 out of at
        // least 2^25 - 1 is far below one step and must give 0.
        EXPECT_EQ(scaled[0], 255u) << bits;
        EXPECT_EQ(scaled[5], 0u) << bits;
    }
}

TEST(TiffBitLength, RowsStartOnBytesAndPartialBytesEndInZeros) {
    // Three one-bit samples to two bits: one byte, its low two bits zero.
    const std::vector<uint32_t> in = {1, 0, 1};
    BandSource source;
    source.header = StripHeader(3, 1, 1, 1, PHOTOMETRIC_MINISBLACK);
    source.bands.push_back(Pack(in, 1, 3));
    VariableBitLength::BitLengthConverter converter;
    ASSERT_EQ(converter.Initialize(&source, 2), S_OK);
    const std::vector<BYTE> band = tifftest::Pull(converter);
    ASSERT_EQ(band.size(), 1u);
    // The samples 1, 0, 1 scale to 3, 0, 3, which is 11 00 11 and two filling zeros, 0xCC.
    EXPECT_EQ(band[0], 0xCC);
    // Two rows of three 3-bit samples: each row restarts on its own byte.
    EXPECT_EQ(Convert(3, 8, 1, {7, 0, 7, 1, 2, 3}, 2), (std::vector<uint32_t>{254, 0, 254, 36, 72, 109}));
}

// 1-, 2- and 4-bit samples to 8 bits go a byte at a time: rows of every length
// against a row's end, and each sample value, scaled and as an index.
TEST(TiffBitLength, SmallSamplesToEightBitsEveryValueAndRowEnd) {
    for (UINT bits : {1u, 2u, 4u}) {
        const uint32_t max = (1u << bits) - 1;
        // For 1-bit samples 7, 8 and 9 lie on both sides of a full byte, and 17 leaves one sample
        // in a third byte. The three rows show whether the next row starts on a fresh byte after
        // such an end.
        for (UINT width : {1u, 3u, 7u, 8u, 9u, 17u}) {
            std::vector<uint32_t> in;
            for (UINT i = 0; i < width * 3; ++i) {
                in.push_back((i * 7 + i / 5) & max);
            }
            std::vector<uint32_t> scaled, index;
            for (uint32_t v : in) {
                // 255 / max is a whole number for these depths, 255, 85 and 17, so integer
                // multiplication gives the exact expected value with no rounding to allow for.
                scaled.push_back(v * (255 / max));
                index.push_back(v);
            }
            EXPECT_EQ(Convert(bits, 8, 1, in, 3), scaled) << bits << " bits, " << width << " wide";
            EXPECT_EQ(Convert(bits, 8, 3, in, 3), index) << bits << " bits, " << width << " wide";
        }
    }
}

// The routines for depths known at compile time against the bit-stream routine, scaled
// and as indexes: every value of the depth in one long row (24 bits: every value in
// optimised builds, a spread of them otherwise), then random bytes in rows of every
// length up to past two of the widest groups, where the last samples of a row are read
// byte by byte. The input is sized exactly, so a read past a row's end is a fault
// under the sanitizers; the output has a tail that neither routine may touch.
TEST(TiffBitLength, FixedDepthRoutinesGiveTheGenericBytes) {
#ifdef NDEBUG
    constexpr uint32_t kWideStep = 1;
#else
    constexpr uint32_t kWideStep = 97;
#endif
    // A fixed seed makes the generator give the same bytes on each run, so a failure can be
    // repeated.
    std::mt19937 random(23);
    // Initialises a converter so that it chooses its routine, then calls that routine and the
    // generic one directly on the same input. No band is pulled, so the source needs a header but
    // no data. The assertions leave just this call when they fail; the loops below go on.
    const auto check = [](UINT bits, UINT photometric, UINT width, UINT rows, const std::vector<BYTE>& in) {
        BandSource source;
        source.header = StripHeader(width, rows, bits, 1, photometric);
        VariableBitLength::BitLengthConverter converter;
        ASSERT_EQ(converter.Initialize(&source, 8), S_OK);
        // Filled by hand because the routines are called without GetData. It has to describe the
        // same layout as the header above, or the chosen routine would run on a geometry it was
        // not chosen for.
        VariableBitLength::BitLengthConverter::Geometry g;
        g.inputBits = bits;
        g.outputBits = 8;
        g.samplesPerRow = width;
        g.rowsPerBand = rows;
        // Rows are rounded up to whole bytes: three 3-bit samples are 9 bits and take 2 bytes.
        g.inputRowBytes = (UINT64{width} * bits + 7) / 8;
        g.outputRowBytes = width;
        g.scaling = photometric != PHOTOMETRIC_PALETTE;
        ASSERT_EQ(in.size(), g.inputRowBytes * rows);
        // Both buffers start out identical and are compared to their very end, so a write past the
        // rows by one of the routines breaks the equality.
        std::vector<BYTE> fixed(size_t{width} * rows + 16, 0xA5);
        std::vector<BYTE> generic(fixed);
        converter.ChosenRoutine()(g, in.data(), fixed.data());
        VariableBitLength::BitLengthConverter::ProcessGeneric(g, in.data(), generic.data());
        ASSERT_EQ(fixed, generic) << bits << " bits, photometric " << photometric << ", " << width << " x " << rows;
    };
    for (UINT bits : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 24u}) {
        const uint32_t count = uint32_t{1} << bits;
        const uint32_t step = bits > 16 ? kWideStep : 1;
        std::vector<uint32_t> every;
        for (uint32_t v = 0; v < count; v += step) {
            every.push_back(v);
        }
        // A step above one can miss the maximum: in steps of 97 the last 24-bit value reached is
        // 16777120, not 16777215. With a step of one this just repeats the last sample, which does
        // no harm.
        every.push_back(count - 1);
        const UINT everyWidth = static_cast<UINT>(every.size());
        for (UINT photometric : {UINT{PHOTOMETRIC_MINISBLACK}, UINT{PHOTOMETRIC_PALETTE}}) {
            check(bits, photometric, everyWidth, 1, Pack(every, bits, everyWidth));
            for (UINT width = 1; width <= 40; ++width) {
                // Three rows bring in a row that is followed by more input, and starts after a
                // partly used byte at most widths.
                for (UINT rows : {1u, 3u}) {
                    std::vector<BYTE> in((size_t{width} * bits + 7) / 8 * rows);
                    for (BYTE& b : in) {
                        // The unused bits after a row's last sample are random as well, so a
                        // routine that let them into a sample would differ from one that does not.
                        b = static_cast<BYTE>(random());
                    }
                    check(bits, photometric, width, rows, in);
                }
            }
        }
    }
}

// Two kinds of refusal with their own codes: 16 to 32 and 32 to 16 are pairs within the 32-bit
// limit but have no routine, while 33 bits in or 64 bits out lie beyond it. The converted samples
// are ignored, as there are none.
TEST(TiffBitLength, RefusesDepthsItHasNoRoutineFor) {
    HRESULT hr = S_OK;
    Convert(16, 32, 1, {1}, 1, &hr);
    EXPECT_EQ(hr, WINCODEC_ERR_UNSUPPORTEDOPERATION);
    Convert(32, 16, 3, {1}, 1, &hr);
    EXPECT_EQ(hr, WINCODEC_ERR_UNSUPPORTEDOPERATION);
    Convert(33, 8, 1, {1}, 1, &hr);
    EXPECT_EQ(hr, WINCODEC_ERR_INTERNALERROR);
    Convert(8, 64, 1, {1}, 1, &hr);
    EXPECT_EQ(hr, WINCODEC_ERR_INTERNALERROR);
}

TEST(TiffPlanarToChunky, InterleavesOneBandPerPlane) {
    BandSource source;
    source.header = StripHeader(2, 2, 8, 3, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE);
    // One band per plane, each of 2 x 2 samples. The first pixel takes the first sample of each
    // band, 1, 11, 21, and one pull consumes all three.
    source.bands = {{1, 2, 3, 4}, {11, 12, 13, 14}, {21, 22, 23, 24}};
    PlanarToChunkyConverter converter;
    ASSERT_EQ(converter.Initialize(&source), S_OK);
    EXPECT_EQ(converter.GetName(), "PlanarToChunkyConverter(numPlanes=3)");
    EXPECT_EQ(converter.GetHeader()->planarConfig, UINT{PLANARCONFIG_CONTIG});
    EXPECT_EQ(tifftest::Pull(converter), (std::vector<BYTE>{1, 11, 21, 2, 12, 22, 3, 13, 23, 4, 14, 24}));

    BandSource wide;
    wide.header = StripHeader(2, 2, 8, 6, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE);
    EXPECT_EQ(PlanarToChunkyConverter().Initialize(&wide), WINCODEC_ERR_UNSUPPORTEDOPERATION);
    // 16-bit planes are refused here, which is why depth has to be reduced before planes are
    // interleaved. The last case is a page that is contiguous already.
    wide.header = StripHeader(2, 2, 16, 3, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE);
    EXPECT_EQ(PlanarToChunkyConverter().Initialize(&wide), E_UNEXPECTED);
    wide.header = StripHeader(2, 2, 8, 3, PHOTOMETRIC_RGB);
    EXPECT_EQ(PlanarToChunkyConverter().Initialize(&wide), E_UNEXPECTED);
}

// Bands wider than the vector steps: every pixel in its place, for each plane count,
// band after band.
TEST(TiffPlanarToChunky, InterleavesWideBands) {
    for (UINT planes : {2u, 3u, 4u, 5u}) {
        for (UINT width : {15u, 16u, 33u, 70u}) {
            BandSource source;
            source.header = StripHeader(width, 4, 8, planes, planes >= 4 ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_RGB,
                                        PLANARCONFIG_SEPARATE);
            // Half of the four rows, so the image takes two output bands and the converter has to
            // move on to the next set of planes.
            source.header.rowsPerStrip = 2;
            std::vector<BYTE> expected(size_t(width) * 2 * planes * 2);
            for (UINT band = 0; band < 2; ++band) {
                for (UINT k = 0; k < planes; ++k) {
                    std::vector<BYTE> plane(size_t(width) * 2);
                    for (size_t p = 0; p < plane.size(); ++p) {
                        // Neighbouring pixels differ by 3, planes by 37 and bands by 101, so a
                        // sample from the wrong place shows up as a wrong value.
                        plane[p] = static_cast<BYTE>(band * 101 + k * 37 + p * 3);
                        // The pixel number counts on across bands. At width 15 with three planes,
                        // the first sample of plane 2 in band 1 belongs at (30 + 0) x 3 + 2 = 92
                        // and is 101 + 74 = 175.
                        expected[(band * plane.size() + p) * planes + k] = plane[p];
                    }
                    // All planes of the first band come before those of the second, because that
                    // is the order in which the converter pulls them.
                    source.bands.push_back(plane);
                }
            }
            PlanarToChunkyConverter converter;
            ASSERT_EQ(converter.Initialize(&source), S_OK);
            std::vector<BYTE> got = tifftest::Pull(converter);
            const std::vector<BYTE> second = tifftest::Pull(converter);
            got.insert(got.end(), second.begin(), second.end());
            EXPECT_EQ(got, expected) << planes << " planes, width " << width;
        }
    }
}

TEST(TiffPlanarToChunky, PassesASourceFailureOn) {
    BandSource source;
    source.header = StripHeader(2, 1, 8, 3, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE);
    source.bands = {{1, 2}, {3, 4}, {5, 6}};
    source.failAt = 1;
    source.failWith = WINCODEC_ERR_INTERNALERROR;
    PlanarToChunkyConverter converter;
    // Initialize succeeds although a band will fail: it looks at the header and leaves the data to
    // the first pull.
    ASSERT_EQ(converter.Initialize(&source), S_OK);
    HRESULT hr = S_OK;
    tifftest::Pull(converter, &hr);
    EXPECT_EQ(hr, WINCODEC_ERR_INTERNALERROR);
}

TEST(TiffBitwiseNegation, ComplementsEveryByteAndFlipsThePhotometric) {
    BandSource source;
    source.header = StripHeader(3, 1, 1, 1, PHOTOMETRIC_MINISWHITE);
    // Three 1-bit pixels use three bits of this byte, yet all eight are complemented, so the
    // filling bits change as well: 0x5A becomes 0xA5.
    source.bands = {{0x5A}};
    BitwiseNegation negation;
    ASSERT_EQ(negation.Initialize(&source), S_OK);
    EXPECT_EQ(negation.GetHeader()->photometric, UINT{PHOTOMETRIC_MINISBLACK});
    EXPECT_EQ(tifftest::Pull(negation), (std::vector<BYTE>{0xA5}));
    // The reverse direction is allowed too, and the header again ends up with the opposite
    // meaning. RGB below has no opposite to flip to and is refused.
    source.header.photometric = PHOTOMETRIC_MINISBLACK;
    BitwiseNegation back;
    ASSERT_EQ(back.Initialize(&source), S_OK);
    EXPECT_EQ(back.GetHeader()->photometric, UINT{PHOTOMETRIC_MINISWHITE});
    source.header.photometric = PHOTOMETRIC_RGB;
    EXPECT_EQ(BitwiseNegation().Initialize(&source), E_UNEXPECTED);
    // Bands past the vector steps and their tails.
    for (UINT width : {7u, 64u, 71u, 200u}) {
        BandSource wide;
        // Three rows make 21, 192, 213 and 600 bytes. 192 divides evenly by 16, 32 and 64; the
        // others leave a remainder to be handled apart.
        wide.header = StripHeader(width, 3, 8, 1, PHOTOMETRIC_MINISWHITE);
        std::vector<BYTE> band(size_t(width) * 3);
        for (size_t i = 0; i < band.size(); ++i) {
            band[i] = static_cast<BYTE>(i * 29 + 3);
        }
        wide.bands = {band};
        BitwiseNegation wideNegation;
        ASSERT_EQ(wideNegation.Initialize(&wide), S_OK);
        std::vector<BYTE> expected = band;
        for (BYTE& b : expected) {
            // The complement is computed as an int, so it has to be cut back to a byte.
            b = static_cast<BYTE>(~b);
        }
        EXPECT_EQ(tifftest::Pull(wideNegation), expected) << width;
    }
}

TEST(TiffGrayAlpha, ExpandsAlphaAndDropsOtherExtraSamples) {
    struct Case {
        UINT photometric;
        std::vector<uint16_t> extras;
        UINT samples;
        std::vector<BYTE> out;
    };
    // Each case reads the same two pixels, gray 0 with second sample 128 and gray 0xF0 with 7.
    // White-is-zero complements the gray to 255 and 0x0F but leaves alpha alone. With an alpha
    // kind named, gray is tripled and alpha follows, 4 samples; with none, or an unspecified extra
    // sample, gray alone remains.
    const Case cases[] = {
        {PHOTOMETRIC_MINISWHITE, {EXTRASAMPLE_UNASSALPHA}, 4, {255, 255, 255, 128, 0x0F, 0x0F, 0x0F, 7}},
        {PHOTOMETRIC_MINISBLACK, {EXTRASAMPLE_ASSOCALPHA}, 4, {0, 0, 0, 128, 0xF0, 0xF0, 0xF0, 7}},
        {PHOTOMETRIC_MINISWHITE, {}, 1, {255, 0x0F}},
        {PHOTOMETRIC_MINISBLACK, {EXTRASAMPLE_UNSPECIFIED}, 1, {0, 0xF0}},
    };
    for (const Case& c : cases) {
        BandSource source;
        source.header = StripHeader(2, 1, 8, 2, c.photometric);
        source.header.extraSamples = c.extras;
        source.bands = {{0, 128, 0xF0, 7}};
        GrayAlphaConverter converter;
        ASSERT_EQ(converter.Initialize(&source), S_OK);
        EXPECT_EQ(converter.GetHeader()->samplesPerPixel, c.samples);
        EXPECT_EQ(tifftest::Pull(converter), c.out);
        // The new header must still map to a WIC format, or the converted pixels could not be
        // described to the caller.
        GUID format;
        ASSERT_EQ(converter.GetHeader()->WicPixelFormat(&format), S_OK);
        EXPECT_NE(format, GUID_NULL);
    }
}

// Just 8-bit gray with exactly one further sample is taken: 16 bits, three samples and RGB each
// break one of these conditions.
TEST(TiffGrayAlpha, RefusalsAndTheUninitialisedRoutine) {
    BandSource source;
    source.header = StripHeader(2, 1, 16, 2, PHOTOMETRIC_MINISBLACK);
    EXPECT_EQ(GrayAlphaConverter().Initialize(&source), WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
    source.header = StripHeader(2, 1, 8, 3, PHOTOMETRIC_MINISBLACK);
    EXPECT_EQ(GrayAlphaConverter().Initialize(&source), WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
    source.header = StripHeader(2, 1, 8, 2, PHOTOMETRIC_RGB);
    EXPECT_EQ(GrayAlphaConverter().Initialize(&source), WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
    // Without Initialize no routine has been chosen, and Process reports that instead of running.
    GrayAlphaConverter never;
    BYTE in[4] = {};
    BYTE out[8] = {};
    EXPECT_EQ(never.Process(in, out), E_FAIL);
}

TEST(TiffPaletteToRgb, LooksUpHighBytesAndSkipsIndexesPastTheMap) {
    BandSource source;
    source.header = StripHeader(3, 1, 8, 1, PHOTOMETRIC_PALETTE);
    source.header.colorMapRed = {0xABCD, 0x1100};
    source.header.colorMapGreen = {0x2200, 0x3300};
    source.header.colorMapBlue = {0x4400, 0x55FF};
    source.bands = {{1, 9, 0}};
    PaletteToRGBConverter converter;
    ASSERT_EQ(converter.Initialize(&source), S_OK);
    const TiffHeader& out = *converter.GetHeader();
    EXPECT_TRUE(out.colorMapRed.empty());
    EXPECT_EQ(out.bgrOrder, 1);
    // Filled beforehand and passed to GetData directly, so that bytes left unwritten can be told
    // from zeros. Index 9 is past the two-entry map, and its pixel keeps 0xEE.
    std::vector<BYTE> band(9, 0xEE);
    ASSERT_EQ(converter.GetData(band.data()), S_OK);
    // Entries come out as blue, green, red, and each keeps its high byte: index 1 gives 0x55,
    // 0x33, 0x11, and index 0 gives 0x44, 0x22, 0xAB.
    EXPECT_EQ(band, (std::vector<BYTE>{0x55, 0x33, 0x11, 0xEE, 0xEE, 0xEE, 0x44, 0x22, 0xAB}));

    BandSource wide;
    wide.header = StripHeader(2, 1, 16, 1, PHOTOMETRIC_PALETTE);
    wide.header.colorMapRed.assign(300, 0);
    wide.header.colorMapGreen.assign(300, 0);
    wide.header.colorMapBlue.assign(300, 0);
    wide.header.colorMapRed.set(299, 0x7700);
    // 16-bit indexes are read low byte first: 43 + 1 x 256 = 299, the last entry and the one with
    // red set.
    wide.bands = {{43, 1, 0, 0}};
    PaletteToRGBConverter sixteen;
    ASSERT_EQ(sixteen.Initialize(&wide), S_OK);
    EXPECT_EQ(tifftest::Pull(sixteen), (std::vector<BYTE>{0, 0, 0x77, 0, 0, 0}));
    wide.header.bitsPerSample = 4;
    EXPECT_EQ(PaletteToRGBConverter().Initialize(&wide), E_UNEXPECTED);
}

TEST(TiffByteOrder, SwapsColourAndKeepsAlpha) {
    BandSource rgb;
    rgb.header = StripHeader(6, 1, 8, 3, PHOTOMETRIC_RGB);
    std::vector<BYTE> in(18);
    for (int i = 0; i < 18; ++i) {
        in[i] = static_cast<BYTE>(i);
    }
    rgb.bands = {in};
    ByteOrderConverter three;
    ASSERT_EQ(three.Initialize(&rgb), S_OK);
    EXPECT_EQ(three.GetHeader()->bgrOrder, 1);
    const std::vector<BYTE> swapped = tifftest::Pull(three);
    for (int p = 0; p < 6; ++p) {
        EXPECT_EQ(swapped[3 * p], in[3 * p + 2]);
        EXPECT_EQ(swapped[3 * p + 1], in[3 * p + 1]);
        EXPECT_EQ(swapped[3 * p + 2], in[3 * p]);
    }
    BandSource rgba;
    rgba.header = StripHeader(2, 1, 8, 4, PHOTOMETRIC_RGB);
    // The flag is toggled rather than set: input already in BGR order comes out as RGB with the
    // flag back at 0.
    rgba.header.bgrOrder = 1;
    rgba.bands = {{1, 2, 3, 4, 5, 6, 7, 8}};
    ByteOrderConverter four;
    ASSERT_EQ(four.Initialize(&rgba), S_OK);
    EXPECT_EQ(four.GetHeader()->bgrOrder, 0);
    EXPECT_EQ(tifftest::Pull(four), (std::vector<BYTE>{3, 2, 1, 4, 7, 6, 5, 8}));
    rgba.header.bitsPerSample = 16;
    EXPECT_EQ(ByteOrderConverter().Initialize(&rgba), E_UNEXPECTED);
    // Bands past the vector steps: every pixel swapped, alpha kept, whatever the count.
    for (UINT width : {3u, 4u, 5u, 17u, 31u}) {
        BandSource wide;
        wide.header = StripHeader(width, 2, 8, 4, PHOTOMETRIC_RGB);
        std::vector<BYTE> band(size_t(width) * 2 * 4);
        for (size_t i = 0; i < band.size(); ++i) {
            band[i] = static_cast<BYTE>(i * 7 + 1);
        }
        wide.bands = {band};
        ByteOrderConverter converter;
        ASSERT_EQ(converter.Initialize(&wide), S_OK);
        std::vector<BYTE> expected = band;
        // Steps over whole pixels and exchanges the first and third bytes; the fourth, alpha,
        // stays where it is.
        for (size_t p = 0; p < expected.size(); p += 4) {
            std::swap(expected[p], expected[p + 2]);
        }
        EXPECT_EQ(tifftest::Pull(converter), expected) << width;
    }
}

// Turns a strip header into a tiled one. rowsPerStrip is cleared so that the tile size alone
// describes the bands.
TiffHeader TileHeader(UINT width, UINT height, UINT tileWidth, UINT tileLength, UINT bps, UINT spp) {
    TiffHeader h = StripHeader(width, height, bps, spp, spp == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    h.tiled = 1;
    h.rowsPerStrip = 0;
    h.tileWidth = tileWidth;
    h.tileLength = tileLength;
    return h;
}

TEST(TiffTileToStrip, JoinsARowOfTilesIntoFullWidthRows) {
    BandSource source;
    source.header = TileHeader(100, 2, 64, 2, 8, 1);
    std::vector<BYTE> left(128, 1);
    std::vector<BYTE> right(128, 2);
    right[63] = 9;  // past the image: not copied
    // One output band needs both tiles. The right one starts at column 64, so 36 of its 64 columns
    // lie within the image.
    source.bands = {left, right};
    TileToStripConverter converter;
    ASSERT_EQ(converter.Initialize(&source), S_OK);
    const TiffHeader& out = *converter.GetHeader();
    EXPECT_EQ(out.tiled, 0);
    EXPECT_EQ(out.rowsPerStrip, 2u);
    // 100 x 2 bytes: the size follows the image width, not the 128 columns that the two tiles
    // cover.
    EXPECT_EQ(out.BufferSize(), 200u);
    EXPECT_EQ(out.stripBytes, 200u);
    const std::vector<BYTE> band = tifftest::Pull(converter);
    for (int r = 0; r < 2; ++r) {
        for (int x = 0; x < 100; ++x) {
            EXPECT_EQ(band[r * 100 + x], x < 64 ? 1 : 2) << r << "," << x;
        }
    }
}

// A tile row that ends inside a byte cannot be placed beside the next tile.
TEST(TiffTileToStrip, RefusesTilesOfPartialBytesAndPlanarTiles) {
    BandSource source;
    source.header = TileHeader(7, 3, 3, 3, 1, 1);
    EXPECT_EQ(TileToStripConverter().Initialize(&source), E_UNEXPECTED);
    // 16 one-bit pixels fill two bytes exactly, so this is accepted although the image, 17 wide,
    // itself ends inside a byte. What counts is the tile's row.
    source.header = TileHeader(17, 3, 16, 3, 1, 1);
    EXPECT_EQ(TileToStripConverter().Initialize(&source), S_OK);
    source.header = TileHeader(7, 3, 1, 3, 1, 1);
    EXPECT_EQ(TileToStripConverter().Initialize(&source), E_UNEXPECTED);
    source.header = TileHeader(16, 16, 16, 16, 8, 3);
    // The tile rows are whole bytes here, so it is the separate planes that are refused; they have
    // to be interleaved before tiles are joined.
    source.header.planarConfig = PLANARCONFIG_SEPARATE;
    EXPECT_EQ(TileToStripConverter().Initialize(&source), E_UNEXPECTED);
    source.header = TileHeader(16, 16, 16, 0, 8, 3);
    EXPECT_EQ(TileToStripConverter().Initialize(&source), E_UNEXPECTED);
    // An output band is gathered from several tiles, which a call taking one input band cannot
    // express, so this converter refuses Process.
    TileToStripConverter process;
    EXPECT_EQ(process.Process(nullptr, nullptr), WINCODEC_ERR_UNSUPPORTEDOPERATION);
}

TEST(TiffConverterBase, BandFailuresComeBackUnchangedAndRestartsGoToTheSource) {
    BandSource source;
    source.header = StripHeader(4, 1, 8, 1, PHOTOMETRIC_MINISWHITE);
    source.bands = {{1, 2, 3, 4}};
    source.failAt = 0;
    source.failWith = WINCODEC_ERR_BADSTREAMDATA;
    BitwiseNegation negation;
    ASSERT_EQ(negation.Initialize(&source), S_OK);
    HRESULT hr = S_OK;
    tifftest::Pull(negation, &hr);
    EXPECT_EQ(hr, WINCODEC_ERR_BADSTREAMDATA);
    negation.Restart();
    EXPECT_EQ(source.restarts, 1);
    // An index no band reaches, which turns the failure off. The same converter then delivers its
    // band, so an earlier failure does not stick to it.
    source.failAt = ~size_t{0};
    EXPECT_EQ(tifftest::Pull(negation, &hr), (std::vector<BYTE>{0xFE, 0xFD, 0xFC, 0xFB}));
    EXPECT_EQ(hr, S_OK);
}

}  // namespace
