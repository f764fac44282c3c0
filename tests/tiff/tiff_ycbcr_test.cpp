// YCbCrToRGBConverter: each routine against its formula (written here once more from
// the definition) over every (Y, Cb, Cr), the SSSE3 and AVX2 kernels against their
// scalar twin, the block walk at odd edges, the routine choice and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "kernel/CpuFeatures.h"
#include "tests/imageutil/log_capture.h"
#include "tests/tiff/tiff_test_support.h"
#include "tiff/Converter/YCbCrToRGBConverter.h"

namespace {

using Converter = YCbCrToRGBConverter;

// Clamps to 0..255. It takes 64 bits so that a rounded value is brought into range before it is
// narrowed to int.
int Limit(int64_t v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v); }

// Writes blue, green, red for one pixel in 8-bit fixed point. The division truncates toward zero,
// so it differs from a right shift when the sum is negative. For Y 100, Cb 200, Cr 50 the red sum
// is -27863, which gives -108 and a clamped 0. Green adds 8055 / 256 = 31 for 131, and blue adds
// 32863 / 256 = 128 for 228.
void FixedReference(int y, int cb, int cr, int* bgr) {
    bgr[2] = Limit(y + (359 * cr - 45941 + 128) / 256);
    bgr[1] = Limit(y + (34677 - 183 * cr - 88 * cb + 128) / 256);
    bgr[0] = Limit(y + (454 * cb - 58065 + 128) / 256);
}

// Rounds with floor(v + 0.5), so negative values go down where the fixed-point division goes
// toward zero. The chroma offset of 128 is already folded into the constant of each channel. For Y
// 100, Cb 200, Cr 50 green is floor(131.4338) = 131.
void DoubleReference(int y, int cb, int cr, int* bgr) {
    bgr[2] = Limit(static_cast<int64_t>(std::floor(cr * 1.402 + y - 179.4558 + 0.5)));
    bgr[1] = Limit(static_cast<int64_t>(std::floor(y - cb * 0.3441 - cr * 0.7141 + 135.4588 + 0.5)));
    bgr[0] = Limit(static_cast<int64_t>(std::floor(cb * 1.772 + y - 226.8161 + 0.5)));
}

// Every step stays in float and in this grouping, because float addition is not associative and
// another order could change the last bit, and with it a pixel that sits at a rounding border.
void SingleReference(int y, int cb, int cr, int* bgr) {
    const float fy = static_cast<float>(y);
    const float b = static_cast<float>(cb) - 128.0f;
    const float r = static_cast<float>(cr) - 128.0f;
    // Clamping before the cast keeps the value non-negative, so truncation acts as floor and the
    // 0.5 added by the callers rounds halves up.
    auto clamp = [](float v) { return static_cast<int>(std::min(std::max(v, 0.0f), 255.0f)); };
    bgr[0] = clamp((fy + 1.772f * b) + 0.5f);
    bgr[1] = clamp((fy + ((-0.71414f * r) + (-0.34414f * b))) + 0.5f);
    bgr[2] = clamp((fy + 1.402f * r) + 0.5f);
}

// Sanitizer builds check every seventh chroma pair; the others every (Y, Cb, Cr).
#ifdef NDEBUG
constexpr int kChromaStep = 1;
#else
// The step thins out Cb alone: 37 values from 0 to 252, each with all 256 Cr values, make 9472
// pairs instead of 65536. Y is still covered completely.
constexpr int kChromaStep = 7;
#endif

// One band of 1 x 1 blocks holding every Y for each chroma pair visited.
template <class Run, class Reference>
void CheckOneByOne(Run run, Reference reference) {
    // The index of a pair in this list is also its row in the band. Filling and checking both rely
    // on that, so the order must not change between them.
    std::vector<std::pair<int, int>> chroma;
    for (int cb = 0; cb < 256; cb += kChromaStep) {
        for (int cr = 0; cr < 256; ++cr) {
            chroma.emplace_back(cb, cr);
        }
    }
    // The width of 256 makes the column equal to Y. With a step of 1 the band has 65536 rows,
    // about 50 MB of output.
    const UINT rows = static_cast<UINT>(chroma.size());
    const Converter::Layout layout = Converter::MakeLayout(256, rows, 1, 1);
    std::vector<BYTE> in(layout.inputRowBytes * rows);
    for (UINT row = 0; row < rows; ++row) {
        for (int y = 0; y < 256; ++y) {
            // A 1 x 1 block is three bytes: one luma, then Cb, then Cr.
            BYTE* block = in.data() + row * layout.inputRowBytes + y * 3;
            block[0] = static_cast<BYTE>(y);
            block[1] = static_cast<BYTE>(chroma[row].first);
            block[2] = static_cast<BYTE>(chroma[row].second);
        }
    }
    std::vector<BYTE> out(layout.outputRowBytes * rows);
    run(layout, in.data(), out.data());
    size_t wrong = 0;
    for (UINT row = 0; row < rows; ++row) {
        for (int y = 0; y < 256; ++y) {
            int expected[3];
            reference(y, chroma[row].first, chroma[row].second, expected);
            const BYTE* px = out.data() + row * layout.outputRowBytes + y * 3;
            for (int c = 0; c < 3; ++c) {
                // The counter goes up only on a mismatch, since the right side of the && is
                // skipped otherwise. The first four mismatches are printed and the rest are just
                // counted, which keeps a broken routine from flooding the log.
                if (px[c] != expected[c] && ++wrong < 5) {
                    ADD_FAILURE() << "Y " << y << " Cb " << chroma[row].first << " Cr " << chroma[row].second
                                  << " channel " << c << ": " << int(px[c]) << " != " << expected[c];
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
}

TEST(TiffYCbCr, FixedPointMatchesItsFormulaEverywhere) {
    CheckOneByOne([](const auto& l, const BYTE* in, BYTE* out) { Converter::ProcessFixedPoint(l, in, out); },
                  FixedReference);
}

TEST(TiffYCbCr, DoublePrecisionMatchesItsFormulaEverywhere) {
    CheckOneByOne([](const auto& l, const BYTE* in, BYTE* out) { Converter::ProcessDouble(l, in, out); },
                  DoubleReference);
}

// The vector kernels are compared with this scalar twin at the band edges, so tying the twin to
// the written formula here is what gives that comparison its meaning.
TEST(TiffYCbCr, SingleTwinMatchesItsFormulaEverywhere) {
    CheckOneByOne([](const auto& l, const BYTE* in, BYTE* out) { Converter::ProcessRowsSSSE3Twin(l, in, out); },
                  SingleReference);
}

using Kernel = void (*)(const Converter::Layout&, const KVWICKERNEL_UTILITY::YYUV_Helper&, const BYTE*, BYTE*);

// The single-precision vector kernels the processor can run, by name.
std::vector<std::pair<const char*, Kernel>> VectorKernels() {
    std::vector<std::pair<const char*, Kernel>> kernels;
    // AVX2 is asked for only once SSSE3 is present. Without SSSE3 the list is empty and a loop
    // over it checks nothing, which is why the callers skip the test first.
    if (KVWICKERNEL_SIMD::HasSSSE3()) {
        kernels.emplace_back("SSSE3", &Converter::ProcessRowsSSSE3);
        if (KVWICKERNEL_SIMD::HasAVX2()) {
            kernels.emplace_back("AVX2", &Converter::ProcessRowsAVX2);
        }
    }
    return kernels;
}

// The SSSE3 and AVX2 kernels over every (Y, Cb, Cr): 2 x 1 blocks carry two lumas,
// 1 x 2 blocks a top and a bottom one.
TEST(TiffYCbCr, VectorKernelsMatchTheSingleFormulaEverywhere) {
    if (!KVWICKERNEL_SIMD::HasSSSE3()) {
        GTEST_SKIP() << "the processor has no SSSE3";
    }
    // The kernels take their constants from this helper, created here at a 16-byte boundary. One
    // instance serves all kernels and block shapes.
    auto helper = KVWICKERNEL_UTILITY::MakeAligned<KVWICKERNEL_UTILITY::YYUV_Helper, 16>::Create();
    for (const auto& [name, kernel] : VectorKernels()) {
        // Both shapes have the same 4-byte block of two lumas, Cb and Cr. Only the placement of
        // the second luma differs: to the right for 2 x 1, below for 1 x 2.
        for (auto [h, v] : {std::pair{2u, 1u}, {1u, 2u}}) {
            std::vector<std::pair<int, int>> chroma;
            for (int cb = 0; cb < 256; cb += kChromaStep) {
                for (int cr = 0; cr < 256; ++cr) {
                    chroma.emplace_back(cb, cr);
                }
            }
            const UINT blockRows = static_cast<UINT>(chroma.size());
            // 128 blocks per block row hold Y 0 to 255 in pairs.
            const Converter::Layout layout = Converter::MakeLayout(128 * h, blockRows * v, h, v);
            std::vector<BYTE> in(layout.inputRowBytes * blockRows);
            for (UINT b = 0; b < blockRows; ++b) {
                for (int k = 0; k < 128; ++k) {
                    BYTE* block = in.data() + b * layout.inputRowBytes + k * 4;
                    // Block k carries lumas 2k and 2k + 1, so k = 0 to 127 covers 0 to 255 once in
                    // each block row.
                    block[0] = static_cast<BYTE>(2 * k);
                    block[1] = static_cast<BYTE>(2 * k + 1);
                    block[2] = static_cast<BYTE>(chroma[b].first);
                    block[3] = static_cast<BYTE>(chroma[b].second);
                }
            }
            std::vector<BYTE> out(layout.outputRowBytes * layout.rows);
            kernel(layout, *helper, in.data(), out.data());
            size_t wrong = 0;
            for (UINT b = 0; b < blockRows; ++b) {
                for (int k = 0; k < 128; ++k) {
                    for (int j = 0; j < 2; ++j) {
                        // Finds the output pixel of luma j in block k of block row b. With b = 3,
                        // k = 5, j = 1, luma 11 lands at row 3, column 11 for 2 x 1 blocks, and at
                        // row 7, column 5 for 1 x 2 blocks.
                        const UINT row = v == 2 ? b * 2 + j : b;
                        const UINT col = h == 2 ? k * 2 + j : k;
                        int expected[3];
                        SingleReference(2 * k + j, chroma[b].first, chroma[b].second, expected);
                        const BYTE* px = out.data() + row * layout.outputRowBytes + col * 3;
                        for (int c = 0; c < 3; ++c) {
                            // Adds 1 for each differing channel. Just the total is reported, once
                            // per kernel and shape.
                            wrong += px[c] != expected[c];
                        }
                    }
                }
            }
            EXPECT_EQ(wrong, 0u) << name << " " << h << "x" << v;
        }
    }
}

// Odd widths and heights, and rows whose last blocks do not fill a vector step (past
// two AVX2 steps of either layout): the kernels give their twin's bytes, and pixels
// outside the band are never written.
TEST(TiffYCbCr, VectorKernelsEqualTheirTwinAtEveryEdge) {
    if (!KVWICKERNEL_SIMD::HasSSSE3()) {
        GTEST_SKIP() << "the processor has no SSSE3";
    }
    auto helper = KVWICKERNEL_UTILITY::MakeAligned<KVWICKERNEL_UTILITY::YYUV_Helper, 16>::Create();
    // The fixed seed gives the same bytes on each run, so a failing width and row count can be
    // reproduced.
    std::mt19937 random(19);
    for (const auto& [name, kernel] : VectorKernels()) {
        for (auto [h, v] : {std::pair{2u, 1u}, {1u, 2u}}) {
            for (UINT width = 1; width <= 37; ++width) {
                for (UINT rows : {1u, 2u, 3u, 5u}) {
                    const Converter::Layout layout = Converter::MakeLayout(width, rows, h, v);
                    // The input is sized by block rows and the output by pixel rows. With 1 x 2
                    // blocks, 3 rows need 2 block rows, and the lower lumas of the last one have
                    // no output row.
                    std::vector<BYTE> in(layout.inputRowBytes * layout.blockRows);
                    for (BYTE& b : in) {
                        b = static_cast<BYTE>(random());
                    }
                    // The 32 extra bytes are a guard area behind the last row. The twin's buffer
                    // starts as a copy, so the fill is the same in both and the whole buffers can
                    // be compared.
                    std::vector<BYTE> vector(layout.outputRowBytes * rows + 32, 0xA5);
                    std::vector<BYTE> twin(vector);
                    kernel(layout, *helper, in.data(), vector.data());
                    Converter::ProcessRowsSSSE3Twin(layout, in.data(), twin.data());
                    EXPECT_EQ(vector, twin) << name << " " << h << "x" << v << " width " << width << " rows " << rows;
                    // Equality alone would also hold if kernel and twin overran the band in the
                    // same way, so the guard bytes are checked against the fill value as well.
                    for (size_t i = layout.outputRowBytes * rows; i < vector.size(); ++i) {
                        ASSERT_EQ(vector[i], 0xA5);
                    }
                }
            }
        }
    }
}

// Fixes results as plain numbers, so that a mistake shared by a routine and its reference formula
// would still show.
TEST(TiffYCbCr, KnownValuesOfEachRoutine) {
    BYTE px[3];
    // At (100, 200, 50) the three ways of rounding agree, including the clamp of a negative red to
    // 0, so one set of expected values serves them all.
    for (auto pixel : {&Converter::PixelFixed, &Converter::PixelDouble, &Converter::PixelSingle}) {
        pixel(100, 200, 50, px);
        EXPECT_EQ(px[0], 228);
        EXPECT_EQ(px[1], 131);
        EXPECT_EQ(px[2], 0);
        // Chroma 128 is neutral: each channel must return Y unchanged, with no drift from the
        // rounded constants. In the fixed-point formula the leftover sums are 139, 117 and 175,
        // all below 256, and so add 0.
        for (int y : {0, 17, 128, 255}) {
            pixel(y, 128, 128, px);
            EXPECT_EQ(px[0], y);
            EXPECT_EQ(px[1], y);
            EXPECT_EQ(px[2], y);
        }
    }
    // Shows where the two routines part. The fixed-point red is 200 + (-45813 / 256) = 200 - 178 =
    // 22, as the quotient is cut toward zero. The double one is floor(21.0442) = 21.
    Converter::PixelFixed(200, 128, 0, px);
    EXPECT_EQ(px[2], 22);
    Converter::PixelDouble(200, 128, 0, px);
    EXPECT_EQ(px[2], 21);
}

// The constants are compared bit by bit, since a difference in the last place can already change a
// rounded pixel.
TEST(TiffYCbCr, ConstantsHoldTheirSinglePrecisionValues) {
    const KVWICKERNEL_UTILITY::YYUV_Helper helper;
    const uint32_t bits[6] = {0x43000000, 0x43000000, 0x3FE2D0E5, 0xBEB0331E, 0xBF36D1E1, 0x3FB374BC};
    for (int i = 0; i < 6; ++i) {
        uint32_t got;
        // Copying the bytes reads the float's representation without breaking the aliasing rules.
        memcpy(&got, &helper.coefficients[i], 4);
        EXPECT_EQ(got, bits[i]) << i;
    }
    // The helper here is an ordinary local variable, so this checks that the type itself brings
    // the 16-byte alignment, without MakeAligned.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&helper.vectors) % 16, 0u);
    EXPECT_EQ(helper.clamp.upper[3], 255.0f);
    // libtiff's table: its rounded record, the clamp table and four lookup tables.
    EXPECT_EQ(Converter::kTableBytes, 6192u);
}

// The block walk: an odd-width 2 x 1 row writes only the left pixel of its last block;
// a 1 x 2 band of odd rows only the top row of its last block row.
TEST(TiffYCbCr, BlocksAtTheBandsEdgeWriteOnlyTheirPixelsInside) {
    // Three pixels in 2 x 1 blocks need two blocks. Luma 40 belongs to column 3, outside the band,
    // and must not appear in the output. The neutral chroma turns each luma into a gray pixel that
    // is easy to trace.
    const Converter::Layout wide = Converter::MakeLayout(3, 1, 2, 1);
    const std::vector<BYTE> in = {10, 20, 128, 128, 30, 40, 128, 128};
    for (auto run : {&Converter::ProcessFixedPoint, &Converter::ProcessDouble, &Converter::ProcessRowsSSSE3Twin}) {
        // Nine bytes for the three pixels and three guard bytes, exactly where a fourth pixel
        // would go.
        std::vector<BYTE> out(9 + 3, 0xEE);
        run(wide, in.data(), out.data());
        EXPECT_EQ(out, (std::vector<BYTE>{10, 10, 10, 20, 20, 20, 30, 30, 30, 0xEE, 0xEE, 0xEE}));
    }
    const Converter::Layout tall = Converter::MakeLayout(2, 3, 1, 2);
    // Two columns by three rows in 1 x 2 blocks make two block rows of two blocks. The lumas of a
    // block are stacked, so 1 and 2 share a column, as do 3 and 4. Row 0 is therefore 1, 3 and row
    // 1 is 2, 4. Row 2 is 5, 7, while 6 and 8 are dropped.
    const std::vector<BYTE> in2 = {1, 2, 128, 128, 3, 4, 128, 128, 5, 6, 128, 128, 7, 8, 128, 128};
    // There is room for a fourth row, which has to keep its fill value.
    std::vector<BYTE> out2(6 * 4, 0xEE);
    Converter::ProcessFixedPoint(tall, in2.data(), out2.data());
    const std::vector<BYTE> expected = {1, 1, 1, 3, 3, 3, 2, 2, 2, 4, 4, 4, 5, 5, 5, 7, 7, 7,
                                        0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(out2, expected);
}

// An 8 x 8 page in a single strip of contiguous 8-bit samples. The coefficients and reference
// values stay at the defaults of TiffHeader; tests that want the table conversion set both.
TiffHeader YCbCrHeader(UINT h, UINT v) {
    TiffHeader header = tifftest::StripHeader(8, 8, 8, 3, PHOTOMETRIC_YCBCR);
    header.subsamplingHorizontal = h;
    header.subsamplingVertical = v;
    return header;
}

// Checks which routine Initialize picks from the subsampling, the processor's features and the
// presence of the two tables. The expected values are worked out from the same feature queries, so
// the test holds on any processor.
TEST(TiffYCbCr, RoutineChoice) {
    const bool ssse3 = KVWICKERNEL_SIMD::HasSSSE3();
    using R = Converter::Routine;
    const R vector = ssse3 && KVWICKERNEL_SIMD::HasAVX2() ? R::Avx2 : ssse3 ? R::Ssse3 : R::FixedPoint;
    const std::tuple<UINT, UINT, R> cases[] = {
        {1, 1, R::FixedPoint},
        {2, 1, vector},
        {1, 2, vector},
        {2, 2, ssse3 ? R::DoublePrecision : R::FixedPoint},
        {4, 2, R::DoublePrecision},
        {4, 4, R::DoublePrecision},
        {4, 1, R::DoublePrecision},
    };
    for (const auto& [h, v, routine] : cases) {
        tifftest::BandSource source;
        source.header = YCbCrHeader(h, v);
        Converter converter;
        ASSERT_EQ(converter.Initialize(&source), S_OK);
        EXPECT_EQ(converter.ChosenRoutine(), routine) << h << "x" << v;
        const TiffHeader& out = *converter.GetHeader();
        EXPECT_EQ(out.photometric, UINT{PHOTOMETRIC_RGB});
        // The output has full samples for every pixel, so the subsampling is cleared and the band
        // size becomes 8 * 8 * 3 = 192 bytes in BGR order.
        EXPECT_EQ(out.subsamplingHorizontal, 0u);
        EXPECT_EQ(out.bgrOrder, 1);
        EXPECT_EQ(out.BufferSize(), 8u * 8 * 3);
        // With both tables, libtiff's conversion serves every subsampling.
        source.header.yCbCrCoefficients = {0.299f, 0.587f, 0.114f};
        source.header.referenceBlackWhite = {0, 255, 128, 255, 128, 255};
        Converter withTable;
        ASSERT_EQ(withTable.Initialize(&source), S_OK);
        EXPECT_EQ(withTable.ChosenRoutine(), R::Table);
    }
    // The hook is static and acts on converters initialized after it, so it has to be set back to
    // None at the end or it would reach into later tests of the same process. A 1 x 1 header would
    // normally get FixedPoint, which makes the forced routine visible.
    Converter::KvTestHook_ForceRoutine(R::DoublePrecision);
    tifftest::BandSource source;
    source.header = YCbCrHeader(1, 1);
    Converter forced;
    ASSERT_EQ(forced.Initialize(&source), S_OK);
    EXPECT_EQ(forced.ChosenRoutine(), R::DoublePrecision);
    // The SSSE3 kernel stays reachable on AVX2 processors; AVX2 only where it runs.
    for (R routine : {R::Ssse3, R::Avx2}) {
        Converter::KvTestHook_ForceRoutine(routine);
        source.header = YCbCrHeader(2, 1);
        Converter vectorForced;
        ASSERT_EQ(vectorForced.Initialize(&source), S_OK);
        // A forced kernel that the processor cannot run is not taken. The converter then makes its
        // usual choice for 2 x 1, the value held in vector.
        const bool runs = routine == R::Ssse3 ? ssse3 : ssse3 && KVWICKERNEL_SIMD::HasAVX2();
        EXPECT_EQ(vectorForced.ChosenRoutine(), runs ? routine : vector) << static_cast<int>(routine);
    }
    Converter::KvTestHook_ForceRoutine(R::None);
}

TEST(TiffYCbCr, TableConversionMatchesLibtiff) {
    tifftest::BandSource source;
    source.header = YCbCrHeader(1, 1);
    // Shrinks the page to one pixel, so the whole band is a single 3-byte block.
    source.header.imageWidth = source.header.imageLength = source.header.rowsPerStrip = 1;
    source.header.yCbCrCoefficients = {0.299f, 0.587f, 0.114f};
    source.header.referenceBlackWhite = {16, 235, 128, 240, 128, 240};
    source.bands = {{90, 200, 60}};
    Converter converter;
    ASSERT_EQ(converter.Initialize(&source), S_OK);
    // libtiff places its lookup tables right behind the record and keeps pointers to them inside
    // it. The buffer must therefore hold kTableBytes and stay where it is while ycbcr is in use.
    std::vector<BYTE> table(Converter::kTableBytes);
    auto* ycbcr = reinterpret_cast<TIFFYCbCrToRGB*>(table.data());
    ASSERT_EQ(TIFFYCbCrToRGBInit(ycbcr, source.header.yCbCrCoefficients.data(),
                                 source.header.referenceBlackWhite.data()),
              0);
    uint32_t r, g, b;
    TIFFYCbCrtoRGB(ycbcr, 90, 200, 60, &r, &g, &b);
    // libtiff hands back red, green, blue, while the converter writes blue first, so the expected
    // bytes are reversed.
    EXPECT_EQ(tifftest::Pull(converter), (std::vector<BYTE>{static_cast<BYTE>(b), static_cast<BYTE>(g),
                                                            static_cast<BYTE>(r)}));
}

// The inline lookups give libtiff's bytes for every input, on tables of common,
// unusual and extreme coefficients and reference values.
TEST(TiffYCbCr, TablePixelEqualsLibtiffEverywhere) {
    struct Case {
        std::vector<float> luma;
        std::vector<float> reference;
    };
    const Case cases[] = {
        {{0.299f, 0.587f, 0.114f}, {0, 255, 128, 255, 128, 255}},
        {{0.2125f, 0.7154f, 0.0721f}, {16, 235, 128, 240, 128, 240}},
        {{1.0f, -0.5f, 3.0f}, {-1000, 5000, -3000, 20000, 250, 251}},
    };
    for (const Case& c : cases) {
        std::vector<BYTE> table(Converter::kTableBytes);
        auto* ycbcr = reinterpret_cast<TIFFYCbCrToRGB*>(table.data());
        // TIFFYCbCrToRGBInit takes pointers to non-const floats, so each case is copied out of the
        // const array.
        std::vector<float> luma = c.luma, reference = c.reference;
        ASSERT_EQ(TIFFYCbCrToRGBInit(ycbcr, luma.data(), reference.data()), 0);
        int mismatches = 0;
        for (int y = 0; y < 256; ++y) {
            for (int cb = 0; cb < 256; ++cb) {
                for (int cr = 0; cr < 256; ++cr) {
                    uint32_t r, g, b;
                    TIFFYCbCrtoRGB(ycbcr, uint32_t(y), cb, cr, &r, &g, &b);
                    BYTE px[3];
                    Converter::PixelTable(*ycbcr, y, cb, cr, px);
                    if (px[0] != b || px[1] != g || px[2] != r) {
                        // All mismatches are counted, but only the first three of each table are
                        // printed.
                        if (++mismatches <= 3) {
                            ADD_FAILURE() << "Y " << y << " Cb " << cb << " Cr " << cr << ": " << int(px[2]) << ","
                                          << int(px[1]) << "," << int(px[0]) << " vs " << r << "," << g << "," << b;
                        }
                    }
                }
            }
        }
        EXPECT_EQ(mismatches, 0) << "luma " << c.luma[0] << " " << c.luma[1] << " " << c.luma[2];
    }
}

// The band routine gives each pixel the table's bytes, at every subsampling and at
// bands whose last blocks stick out past the width and the rows.
TEST(TiffYCbCr, TableBandEqualsItsPixelsAtEverySubsampling) {
    std::vector<BYTE> table(Converter::kTableBytes);
    auto* ycbcr = reinterpret_cast<TIFFYCbCrToRGB*>(table.data());
    float luma[] = {0.2125f, 0.7154f, 0.0721f};
    float reference[] = {16, 235, 128, 240, 128, 240};
    ASSERT_EQ(TIFFYCbCrToRGBInit(ycbcr, luma, reference), 0);
    // The runs with vectors set are made only on a table that TableFitsVectors accepts; the test
    // stops here if this one is refused.
    ASSERT_TRUE(Converter::TableFitsVectors(*ycbcr));
    std::mt19937 random(7);
    struct Shape {
        UINT h, v, width;
    };
    // Three horizontal and three vertical factors with two widths give 18 shapes, each run with
    // and without vectors. Widths 13 and 61 leave one column over for factors 2 and 4, and 7 rows
    // leave a partial last block row for the same factors.
    std::vector<Shape> shapes;
    for (UINT h : {1u, 2u, 4u}) {
        for (UINT v : {1u, 2u, 4u}) {
            for (UINT width : {13u, 61u}) {
                shapes.push_back({h, v, width});
            }
        }
    }
    for (const Shape& shape : shapes) {
        for (bool vectors : {false, true}) {
            SCOPED_TRACE(testing::Message() << shape.h << " x " << shape.v << ", width " << shape.width
                                            << (vectors ? ", vectors" : ""));
            const UINT h = shape.h, v = shape.v, width = shape.width, rows = 7;
            const Converter::Layout L = Converter::MakeLayout(width, rows, h, v);
            std::vector<BYTE> input(size_t(L.inputRowBytes) * L.blockRows);
            for (BYTE& byte : input) {
                byte = BYTE(random());
            }
            // Both buffers start with the same fill, so a pixel the band routine fails to write
            // differs from the expected one unless that pixel happens to equal the fill.
            std::vector<BYTE> band(size_t(L.outputRowBytes) * rows, 0xEE), expected(band.size(), 0xEE);
            Converter::ProcessTable(L, ycbcr, input.data(), band.data(), vectors);
            for (UINT y = 0; y < rows; ++y) {
                for (UINT x = 0; x < width; ++x) {
                    // Finds the block that covers a pixel. Its h * v lumas come first, row by row,
                    // followed by Cb and Cr. For 4 x 2 blocks, pixel x = 6, y = 3 is in block row
                    // 1, block 1, with luma index 1 * 4 + 2 = 6 and chroma at 8 and 9.
                    const BYTE* block = input.data() + (y / v) * L.inputRowBytes + size_t(x / h) * L.blockBytes;
                    Converter::PixelTable(*ycbcr, block[(y % v) * h + x % h], block[h * v], block[h * v + 1],
                                          expected.data() + y * L.outputRowBytes + x * 3);
                }
            }
            EXPECT_EQ(band, expected);
        }
    }
}

// Coefficients libtiff's table cannot take fall back, with a warning, to the
// conversion without a table.
TEST(TiffYCbCr, UnusableCoefficientsConvertWithoutTheTable) {
    // The capture has to exist before the converters are initialized, because the warning is given
    // during Initialize.
    optest::LogCapture log;
    // One bad value per case: a NaN, a zero green weight, by which libtiff divides, an infinity,
    // and a white and a black reference beyond the range of a 32-bit int.
    const std::vector<std::pair<std::vector<float>, std::vector<float>>> cases = {
        {{0.299f, NAN, 0.114f}, {0, 255, 128, 255, 128, 255}},
        {{0.299f, 0.0f, 0.114f}, {0, 255, 128, 255, 128, 255}},
        {{0.299f, 0.587f, INFINITY}, {0, 255, 128, 255, 128, 255}},
        {{0.299f, 0.587f, 0.114f}, {0, 4e9f, 128, 255, 128, 255}},
        {{0.299f, 0.587f, 0.114f}, {-3e9f, 255, 128, 255, 128, 255}},
    };
    for (const auto& [luma, reference] : cases) {
        tifftest::BandSource source;
        source.header = YCbCrHeader(1, 1);
        source.header.yCbCrCoefficients = luma;
        source.header.referenceBlackWhite = reference;
        Converter converter;
        // Bad coefficients are not an error for the caller. Initialize succeeds, and the 1 x 1
        // header gets the same FixedPoint routine as a page without tables.
        ASSERT_EQ(converter.Initialize(&source), S_OK);
        EXPECT_EQ(converter.ChosenRoutine(), Converter::Routine::FixedPoint);
    }
    EXPECT_TRUE(log.Has({"Warning: YCbCrCoefficients or ReferenceBlackWhite out of range"}));
}

// Each factor is zero in turn with the other one valid, so both need their own check. A block
// without lumas cannot be laid out, and Initialize reports E_UNEXPECTED.
TEST(TiffYCbCr, SubsamplingFactorZeroIsRefused) {
    for (auto [h, v] : {std::pair{0u, 1u}, {2u, 0u}}) {
        tifftest::BandSource source;
        source.header = YCbCrHeader(h, v);
        EXPECT_EQ(Converter().Initialize(&source), E_UNEXPECTED);
    }
}

// Runs a band through Initialize and GetData instead of calling a routine directly.
TEST(TiffYCbCr, NameAndBandsThroughTheBase) {
    tifftest::BandSource source;
    source.header = YCbCrHeader(2, 1);
    source.header.imageWidth = 2;
    source.header.imageLength = source.header.rowsPerStrip = 1;
    // One 2 x 1 block with equal lumas gives two equal pixels. The values are those on which the
    // fixed-point and single-precision formulas agree, so the result does not depend on the kernel
    // the processor gets.
    source.bands = {{100, 100, 200, 50}};
    Converter converter;
    ASSERT_EQ(converter.Initialize(&source), S_OK);
    EXPECT_EQ(converter.GetName(), "YCbCrToRGBConverter(sampHorz=2, sampVert=1)");
    // Pull sizes its buffer from the converter's own header, so this also checks that the output
    // band is 2 * 1 * 3 = 6 bytes and not the 4 bytes of the source block.
    EXPECT_EQ(tifftest::Pull(converter), (std::vector<BYTE>{228, 131, 0, 228, 131, 0}));
}

}  // namespace
