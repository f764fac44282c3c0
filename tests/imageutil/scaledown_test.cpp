// The integer scale-down: the kernel's block means on every path (SSSE3 and scalar
// alike), and the lazy stage's reads, formats and refusals.
#include <gtest/gtest.h>

#include <algorithm>

#include "imageutil/IntegerScaleDown.h"
#include "imageutil/ResizeKernel/IntegerScaleDownKernel.h"
#include "kernel/CpuFeatures.h"
#include "tests/imageutil/imageop_test_support.h"
#include "tests/imageutil/resize_test_support.h"

using namespace optest;
using namespace resizetest;

namespace {

// Runs the kernel over tight rows of a sw x sh image.
std::vector<BYTE> RunKernel(UINT f, UINT ch, const std::vector<BYTE>& src, UINT sw, UINT sh, bool ssse3) {
    // Factor and channels have to be set before ScaleDown, which otherwise returns
    // WINCODEC_ERR_NOTINITIALIZED.
    ResizeKernel::IntegerScaleDownKernel kernel;
    kernel.SetFactor(f);
    kernel.SetChannels(ch);
    // The division drops source columns and rows that do not fill a whole block, so the output
    // holds complete blocks only.
    const UINT dw = sw / f, dh = sh / f;
    std::vector<BYTE> out(static_cast<size_t>(dw) * dh * ch, 0xEE);
    // The kernel takes one pointer per row instead of a base and a stride, so the tables need an
    // entry for each source and output row. The vectors must stay alive and unresized during the
    // call.
    std::vector<const BYTE*> srcRows(sh);
    std::vector<BYTE*> outRows(dh);
    for (UINT y = 0; y < sh; ++y) {
        srcRows[y] = src.data() + static_cast<size_t>(y) * sw * ch;
    }
    for (UINT y = 0; y < dh; ++y) {
        outRows[y] = out.data() + static_cast<size_t>(y) * dw * ch;
    }
    // The last argument only permits the vector path. On a processor without SSSE3 the scalar code
    // runs for both values.
    EXPECT_EQ(kernel.ScaleDown(sw, sh, dw, dh, srcRows.data(), outRows.data(), ssse3), S_OK);
    return out;
}

TEST(IntegerScaleDownKernel, HandComputedBlocks) {
    struct Case {
        UINT factor, channels;
        std::vector<BYTE> block;  // f x f pixels of `channels` equal samples, row by row
        BYTE expected;
    };
    // The mean is rounded by adding half the block's pixel count before dividing. The cases sit on
    // both sides of a rounding step: for factor 2 a sum of 2 gives (2 + 2) >> 2 = 1 and a sum of 1
    // gives 3 >> 2 = 0; for factor 3 a sum of 14 gives 18 / 9 = 2. Three samples of 255 and one of
    // 254 sum to 1019, and 1021 >> 2 is still 255.
    const Case cases[] = {
        {2, 1, {1, 2, 3, 4}, 3},              // (10 + 2) >> 2
        {2, 1, {0, 0, 0, 2}, 1},
        {2, 1, {0, 0, 0, 1}, 0},
        {3, 3, {13, 0, 0, 0, 0, 0, 0, 0, 0}, 1},  // (13 + 4) / 9
        {3, 3, {14, 0, 0, 0, 0, 0, 0, 0, 0}, 2},
        {2, 3, {255, 255, 255, 254}, 255},
        {4, 3, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8}, 1},  // (8 + 8) >> 4
    };
    for (const Case& c : cases) {
        std::vector<BYTE> src;
        for (BYTE v : c.block) {
            // Every channel of a pixel gets the same sample, so each output channel must show the
            // same mean, and mixing neighbouring pixels up would give a different sum.
            src.insert(src.end(), c.channels, v);
        }
        for (bool ssse3 : {false, true}) {
            const std::vector<BYTE> out = RunKernel(c.factor, c.channels, src, c.factor, c.factor, ssse3);
            EXPECT_EQ(out, std::vector<BYTE>(c.channels, c.expected)) << "factor " << c.factor;
        }
    }
}

// Widths chosen so that the vector steps run and leave a scalar tail.
TEST(IntegerScaleDownKernel, EveryPathMatchesTheFormula) {
    // Pairs of factor and channel count. Factor 5 goes beyond the factors 2, 3 and 4 that the
    // hand-computed cases cover.
    const UINT combos[][2] = {{2, 1}, {2, 3}, {2, 4}, {3, 1}, {3, 3}, {4, 3}, {4, 4}, {5, 3}};
    for (const auto& combo : combos) {
        const UINT f = combo[0], ch = combo[1];
        // Each source is a whole number of blocks, 37 x 5 of them. Since 37 is odd, vector steps
        // of any even number of pixels leave some over for the scalar code.
        const UINT sw = f * 37, sh = f * 5;
        const std::vector<BYTE> src = RandomBytes(static_cast<size_t>(sw) * sh * ch, f * 10 + ch);
        // The expected bytes come from a separate computation of the block mean, not from either
        // kernel path, so an error common to both paths would still show.
        const std::vector<BYTE> expected = ReferenceBlockMean(src, sw, sh, f, ch);
        EXPECT_EQ(RunKernel(f, ch, src, sw, sh, false), expected) << f << " x " << ch;
        EXPECT_EQ(RunKernel(f, ch, src, sw, sh, true), expected) << f << " x " << ch << " (SSSE3 allowed)";
    }
    // The skip comes after the comparisons, so the scalar results still count. It only keeps the
    // run from being reported as a pass of the vector path.
    if (!KVWICKERNEL_SIMD::HasSSSE3()) {
        GTEST_SKIP() << "no SSSE3: only the scalar path ran";
    }
}

// Every output width from 1 to 70 (no vector step, one step, steps plus every tail
// length), an even and an odd source width, and rows at odd addresses. Each row is
// its own allocation ending where the row ends, so a read past it shows under the
// sanitizer; the output rows carry guard bytes that must stay untouched.
TEST(IntegerScaleDownKernel, EveryWidthAndAlignmentMatchesTheFormula) {
    // Number of bytes behind each output row that the kernel must leave alone. It is as wide as
    // one SSE register, so a full vector stored just past the row's end lands inside it.
    constexpr size_t kGuard = 16;
    for (UINT ch : {1u, 3u, 4u}) {
        for (UINT dw = 1; dw <= 70; ++dw) {
            for (UINT extra : {0u, 1u}) {
                for (size_t offset : {size_t{0}, size_t{1}, size_t{3}}) {
                    // Five source rows serve two output rows, so the fifth is left over, as is the
                    // last column when extra is 1. Neither may influence the result.
                    const UINT sw = 2 * dw + extra, sh = 5, dh = 2;
                    const size_t srcBytes = static_cast<size_t>(sw) * ch;
                    const size_t outBytes = static_cast<size_t>(dw) * ch;
                    std::vector<BYTE> src = RandomBytes(srcBytes * sh, dw * 131 + ch * 7 + extra);
                    // Saturated samples in one row pair, where a rounding or packing slip
                    // would show.
                    std::fill(src.begin(), src.begin() + static_cast<ptrdiff_t>(srcBytes * 2 / 3), BYTE{255});
                    const std::vector<BYTE> expected = ReferenceBlockMean(src, sw, sh, 2, ch);
                    // Rows are stored one by one because in a single buffer a read past a row's
                    // end would land in the next row and go unnoticed.
                    std::vector<std::vector<BYTE>> srcStore(sh), outStore(dh);
                    std::vector<const BYTE*> srcRows(sh);
                    std::vector<BYTE*> outRows(dh);
                    for (UINT y = 0; y < sh; ++y) {
                        // The leading bytes push the row's start to an address 0, 1 or 3 bytes
                        // into the allocation. Loads or stores that demand 16-byte alignment would
                        // fault on the odd ones.
                        srcStore[y].assign(offset, BYTE{0x5A});
                        srcStore[y].insert(srcStore[y].end(), src.begin() + static_cast<ptrdiff_t>(y * srcBytes),
                                           src.begin() + static_cast<ptrdiff_t>((y + 1) * srcBytes));
                        srcStore[y].shrink_to_fit();
                        // Taken only after shrink_to_fit, which may move the data to a new
                        // allocation and would leave an earlier pointer dangling.
                        srcRows[y] = srcStore[y].data() + offset;
                    }
                    for (bool ssse3 : {false, true}) {
                        SCOPED_TRACE(testing::Message() << ch << " channels, width " << dw << ", source width "
                                                        << sw << ", offset " << offset << ", SSSE3 " << ssse3);
                        for (UINT y = 0; y < dh; ++y) {
                            // The output is refilled before each path. Otherwise correct bytes
                            // left by the scalar run could hide pixels the vector run never wrote.
                            outStore[y].assign(offset + outBytes + kGuard, BYTE{0xEE});
                            outRows[y] = outStore[y].data() + offset;
                        }
                        ResizeKernel::IntegerScaleDownKernel kernel;
                        kernel.SetFactor(2);
                        kernel.SetChannels(ch);
                        ASSERT_EQ(kernel.ScaleDown(sw, sh, dw, dh, srcRows.data(), outRows.data(), ssse3), S_OK);
                        for (UINT y = 0; y < dh; ++y) {
                            const std::vector<BYTE> row(outRows[y], outRows[y] + outBytes);
                            // Start of this row in the expected image, which is stored tight,
                            // without the offset and guard bytes of the tested rows.
                            const auto want = expected.begin() + static_cast<ptrdiff_t>(y * outBytes);
                            ASSERT_EQ(row, std::vector<BYTE>(want, want + static_cast<ptrdiff_t>(outBytes)))
                                << "row " << y;
                            // The bytes in front of the row must still hold the filler, which
                            // catches a store that begins too early. With offset 0 there are none,
                            // and the count is trivially 0.
                            ASSERT_EQ(std::count(outStore[y].begin(), outStore[y].begin() + static_cast<ptrdiff_t>(offset),
                                                 BYTE{0xEE}),
                                      static_cast<ptrdiff_t>(offset));
                            ASSERT_EQ(std::count(outRows[y] + outBytes, outRows[y] + outBytes + kGuard, BYTE{0xEE}),
                                      static_cast<ptrdiff_t>(kGuard))
                                << "written past row " << y;
                        }
                    }
                }
            }
        }
    }
}

TEST(IntegerScaleDownKernel, RowsAndPixelsAreBoundedBySourceAndOutput) {
    // An output larger than the source allows is only filled as far as the source goes.
    const std::vector<BYTE> src = RandomBytes(5 * 5, 3);
    ResizeKernel::IntegerScaleDownKernel kernel;
    kernel.SetFactor(2);
    kernel.SetChannels(1);
    // Room for 3 x 3 pixels, although a 5 x 5 source at factor 2 has only 5 / 2 = 2 whole blocks
    // each way. The filler shows which pixels were left alone.
    std::vector<BYTE> out(3 * 3, 0xEE);
    const BYTE* srcRows[5];
    BYTE* outRows[3];
    for (int y = 0; y < 5; ++y) srcRows[y] = src.data() + y * 5;
    for (int y = 0; y < 3; ++y) outRows[y] = out.data() + y * 3;
    // Leaves out the last argument, so the kernel's default choice of path is used here.
    ASSERT_EQ(kernel.ScaleDown(5, 5, 3, 3, srcRows, outRows), S_OK);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(out[2 * 3 + i], 0xEE);  // row 2 untouched
        EXPECT_EQ(out[i * 3 + 2], 0xEE);  // column 2 untouched
    }
    // The first block covers columns 0 and 1 of rows 0 and 1, which are samples 0, 1, 5 and 6 of a
    // source 5 wide. It proves that the part that does fit was really computed.
    EXPECT_EQ(out[0], (src[0] + src[1] + src[5] + src[6] + 2) >> 2);
}

TEST(IntegerScaleDownKernel, Refusals) {
    ResizeKernel::IntegerScaleDownKernel kernel;
    // The row pointers themselves are null, so the calls that lack a factor or channels have to be
    // refused before any row is touched.
    const BYTE* srcRows[2] = {};
    BYTE* outRows[1] = {};
    EXPECT_EQ(kernel.ScaleDown(2, 2, 1, 1, srcRows, outRows), WINCODEC_ERR_NOTINITIALIZED);
    kernel.SetFactor(2);
    // With the factor alone set the kernel is still not ready; both settings are required. Only
    // after the channels are set do the null tables become the reason for the refusal.
    EXPECT_EQ(kernel.ScaleDown(2, 2, 1, 1, srcRows, outRows), WINCODEC_ERR_NOTINITIALIZED);
    kernel.SetChannels(1);
    EXPECT_EQ(kernel.ScaleDown(2, 2, 1, 1, nullptr, outRows), E_INVALIDARG);
    EXPECT_EQ(kernel.ScaleDown(2, 2, 1, 1, srcRows, nullptr), E_INVALIDARG);
}

// Takes the output size from the caller rather than deriving it from the source. Like the other
// helpers with a result it uses EXPECT, so a test must be ready for a null stage if Create fails.
KvComPtr<IWICBitmapSource> MakeStage(IWICBitmapSource* source, UINT factor, UINT w, UINT h) {
    KvComPtr<IWICBitmapSource> stage;
    EXPECT_EQ(CIntegerScaleDown::Create(source, factor, w, h, stage.put()), S_OK);
    return stage;
}

// The stage must ask its source for the wanted blocks and nothing around them. Output rectangle
// (1, 1) of 2 x 2 at factor 2 needs source rectangle (2, 2) of 4 x 4.
TEST(CIntegerScaleDown, ReadsExactlyTheBlockARectangleNeeds) {
    const std::vector<BYTE> pixels = RandomBytes(8 * 6 * 3, 11);
    KvComPtr<IWICBitmap> bitmap = MakeBitmap(8, 6, GUID_WICPixelFormat24bppBGR, pixels);
    KvComPtr<RecordingSource> recorder(new RecordingSource(bitmap), true);
    KvComPtr<IWICBitmapSource> stage = MakeStage(recorder.get(), 2, 4, 3);

    const WICRect rect{1, 1, 2, 2};
    // The rows are 8 bytes apart but hold only 2 * 3 = 6 bytes of pixels, so the stage has to
    // honour the caller's stride.
    BYTE out[2 * 8] = {};
    ASSERT_EQ(stage->CopyPixels(&rect, 8, sizeof(out), out), S_OK);
    ASSERT_EQ(recorder->requests.size(), 1u);
    const WICRect& read = recorder->requests[0];
    EXPECT_EQ(read.X, 2);
    EXPECT_EQ(read.Y, 2);
    EXPECT_EQ(read.Width, 4);
    EXPECT_EQ(read.Height, 4);

    const std::vector<BYTE> whole = ReferenceBlockMean(pixels, 8, 6, 2, 3);
    for (int y = 0; y < 2; ++y) {
        for (int b = 0; b < 6; ++b) {
            // The whole output is 4 pixels wide, so the first wanted byte is (1 * 4 + 1) * 3 = 15.
            // The two spare bytes of each row are not compared.
            EXPECT_EQ(out[y * 8 + b], whole[((1 + y) * 4 + 1) * 3 + b]);
        }
    }
}

// Through the stage (its block rows padded to 16 bytes) for 1, 3 and 4 channels:
// rectangles of every width up to 37 at an even and an odd column give the pixels of
// the whole output.
TEST(CIntegerScaleDown, RectanglesOfEveryWidthMatchTheFormula) {
    struct Format {
        const GUID& guid;
        UINT channels;
    };
    const Format formats[] = {{GUID_WICPixelFormat8bppGray, 1},
                              {GUID_WICPixelFormat24bppBGR, 3},
                              {GUID_WICPixelFormat32bppBGRA, 4}};
    // The width 81 leaves one source column over, giving 40 output columns; the height 6 gives
    // exactly 3 rows.
    constexpr UINT kSw = 81, kSh = 6, kDw = kSw / 2, kDh = kSh / 2;
    for (const Format& format : formats) {
        const UINT ch = format.channels;
        const std::vector<BYTE> pixels = RandomBytes(static_cast<size_t>(kSw) * kSh * ch, 40 + ch);
        const std::vector<BYTE> whole = ReferenceBlockMean(pixels, kSw, kSh, 2, ch);
        // The bitmap is a temporary whose pointer is gone after this statement. The reads below
        // work only because the stage keeps a reference of its own.
        KvComPtr<IWICBitmapSource> stage = MakeStage(MakeBitmap(kSw, kSh, format.guid, pixels), 2, kDw, kDh);
        // MakeStage reports a failure without stopping the test, so the pointer is checked before
        // it is used.
        ASSERT_NE(stage, nullptr);
        EXPECT_EQ(FormatOf(stage), format.guid);
        for (INT x0 : {0, 3}) {
            // Widths run until the rectangle touches the right edge: up to 40 from column 0 and up
            // to 37 from column 3.
            for (INT w = 1; w + x0 <= static_cast<INT>(kDw); ++w) {
                SCOPED_TRACE(testing::Message() << ch << " channels, x " << x0 << ", width " << w);
                // Starts at row 1 and takes 2 rows, so the last output row is included and the
                // first one must be skipped in the source.
                const WICRect rect{x0, 1, w, 2};
                const size_t rowBytes = static_cast<size_t>(w) * ch;
                std::vector<BYTE> out(rowBytes * 2);
                ASSERT_EQ(stage->CopyPixels(&rect, static_cast<UINT>(rowBytes), static_cast<UINT>(out.size()),
                                            out.data()),
                          S_OK);
                for (size_t y = 0; y < 2; ++y) {
                    const auto want = whole.begin() + static_cast<ptrdiff_t>(((1 + y) * kDw + x0) * ch);
                    ASSERT_TRUE(std::equal(out.begin() + static_cast<ptrdiff_t>(y * rowBytes),
                                           out.begin() + static_cast<ptrdiff_t>((y + 1) * rowBytes), want))
                        << "row " << y;
                }
            }
        }
    }
}

TEST(CIntegerScaleDown, WorksInTheByteChannelFormatAndKeepsTheResolution) {
    // 8bppIndexed with a gray ramp is worked on as 8bppGray.
    std::vector<BYTE> pixels(6 * 4);
    // The largest sample is 23 * 10 = 230, so no value wraps and each pixel is different.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<BYTE>(i * 10);
    KvComPtr<IWICBitmap> bitmap = MakeBitmap(6, 4, GUID_WICPixelFormat8bppIndexed, pixels);
    // Two different values, so that swapping the axes would show. The resolution has to come
    // through unchanged although the image gets smaller.
    ASSERT_EQ(bitmap->SetResolution(300.0, 150.0), S_OK);
    KvComPtr<IWICBitmapSource> stage = MakeStage(bitmap, 2, 3, 2);

    EXPECT_EQ(FormatOf(stage), GUID_WICPixelFormat8bppGray);
    double dx = 0, dy = 0;
    ASSERT_EQ(stage->GetResolution(&dx, &dy), S_OK);
    EXPECT_EQ(dx, 300.0);
    EXPECT_EQ(dy, 150.0);
    UINT w = 0, h = 0;
    ASSERT_EQ(stage->GetSize(&w, &h), S_OK);
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(h, 2u);
    // A valid palette object shows that the refusal is about the stage having no palette, while a
    // null argument is reported as such.
    KvComPtr<IWICPalette> palette = MakePalette({0xFF000000});
    EXPECT_EQ(stage->CopyPalette(palette), WINCODEC_ERR_PALETTEUNAVAILABLE);
    EXPECT_EQ(stage->CopyPalette(nullptr), E_INVALIDARG);
    // The index bytes are averaged as if they were gray levels. That is correct only because in a
    // gray ramp index i stands for level i.
    EXPECT_EQ(ReadPixels(stage), ReferenceBlockMean(pixels, 6, 4, 2, 1));
}

// One 4 x 4 gray image needs 16 bytes at a stride of 4. A buffer of 15, a stride of 3, a rectangle
// ending at column 5 and a null buffer must each fail while the recorder has seen no request.
TEST(CIntegerScaleDown, ArgumentAndBufferRefusalsComeBeforeAnyRead) {
    KvComPtr<IWICBitmap> bitmap = MakeBitmap(8, 8, GUID_WICPixelFormat8bppGray);
    KvComPtr<RecordingSource> recorder(new RecordingSource(bitmap), true);
    KvComPtr<IWICBitmapSource> stage = MakeStage(recorder.get(), 2, 4, 4);
    BYTE out[16] = {};
    const WICRect whole{0, 0, 4, 4};
    const WICRect outside{2, 2, 3, 2};
    EXPECT_EQ(stage->CopyPixels(&whole, 4, 15, out), WINCODEC_ERR_INSUFFICIENTBUFFER);
    EXPECT_EQ(stage->CopyPixels(&whole, 3, 16, out), WINCODEC_ERR_INSUFFICIENTBUFFER);
    EXPECT_EQ(stage->CopyPixels(&outside, 4, 16, out), E_INVALIDARG);
    EXPECT_EQ(stage->CopyPixels(&whole, 4, 16, nullptr), E_INVALIDARG);
    EXPECT_TRUE(recorder->requests.empty());
    // The valid call shows that the recorder does see reads, which gives the empty list above its
    // meaning. A null rectangle stands for the whole output, and an image this small is read in
    // one piece.
    EXPECT_EQ(stage->CopyPixels(nullptr, 4, 16, out), S_OK);
    EXPECT_EQ(recorder->requests.size(), 1u);

    KvComPtr<IWICBitmapSource> none;
    EXPECT_EQ(CIntegerScaleDown::Create(bitmap, 2, 4, 4, nullptr), E_INVALIDARG);
    EXPECT_EQ(CIntegerScaleDown::Create(nullptr, 2, 4, 4, none.put()), E_INVALIDARG);
    // A factor of 0 has to be refused at creation, since the block size is divided by it. The
    // output pointer stays null after the refusals.
    EXPECT_EQ(CIntegerScaleDown::Create(bitmap, 0, 4, 4, none.put()), E_INVALIDARG);
    EXPECT_EQ(none, nullptr);
}

// Constructs the stage directly instead of through Create, so it has no source. CopyPalette is
// given null on purpose: an initialised stage answers E_INVALIDARG to that, so the code expected
// here shows that the state is checked before the arguments.
TEST(CIntegerScaleDown, UninitialisedStageRefusesEverything) {
    KvComPtr<CIntegerScaleDown> stage(new CIntegerScaleDown(), true);
    UINT w = 0, h = 0;
    GUID format{};
    double dx = 0, dy = 0;
    BYTE out[4] = {};
    EXPECT_EQ(stage->GetSize(&w, &h), WINCODEC_ERR_NOTINITIALIZED);
    EXPECT_EQ(stage->GetPixelFormat(&format), WINCODEC_ERR_NOTINITIALIZED);
    EXPECT_EQ(stage->GetResolution(&dx, &dy), WINCODEC_ERR_NOTINITIALIZED);
    EXPECT_EQ(stage->CopyPalette(nullptr), WINCODEC_ERR_NOTINITIALIZED);
    EXPECT_EQ(stage->CopyPixels(nullptr, 4, 4, out), WINCODEC_ERR_NOTINITIALIZED);
}

// The temporary block is sized in 64 bits: a block past INT_MAX bytes (here 7.5 GB,
// which 32-bit arithmetic would wrap to a small size) is refused before any read.
TEST(CIntegerScaleDown, RefusesABlockBeyondTwoGigabytes) {
    // A synthetic source claims 50000 x 50000 pixels without storing them, so the test itself
    // needs little memory. Its row callback does nothing, as no row should ever be asked for.
    KvComPtr<SyntheticSource> source(
        new SyntheticSource(50000, 50000, GUID_WICPixelFormat24bppBGR, [](UINT, BYTE*, UINT) {}), true);
    KvComPtr<IWICBitmapSource> stage = MakeStage(source.get(), 500, 100, 100);
    // The output is only 100 x 100 pixels, 30000 bytes, and is given in full. The refusal must
    // therefore come from the size of the source block, not from the caller's buffer.
    std::vector<BYTE> out(100 * 300);
    EXPECT_EQ(stage->CopyPixels(nullptr, 300, static_cast<UINT>(out.size()), out.data()), E_OUTOFMEMORY);
    EXPECT_TRUE(source->requests.empty());
}

}  // namespace
