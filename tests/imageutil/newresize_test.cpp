// The streaming area resize: its axis overlaps and integer weights, the row passes,
// whole runs through the ring buffers against a reference model built from the
// pixel overlaps, buffer set-up, tile mode and failures.
#include <gtest/gtest.h>

#include <numeric>

#include "bitmap/KVWicBitmapBase.h"
#include "imageutil/ResizeKernel/NewResize84.h"
#include "imageutil/ResizeKernel/NewResizeKernel84.h"
#include "platform/win32/error.h"
#include "tests/imageutil/imageop_test_support.h"
#include "tests/imageutil/log_capture.h"
#include "tests/imageutil/resize_test_support.h"

using namespace optest;
using namespace resizetest;
using ResizeKernel::AxisLink;
using ResizeKernel::NewResize84;
using ResizeKernel::NewResizeKernel84;
using ResizeKernel::ResampleAxis;
using ResizeKernel::RowRange;
using ResizeKernel::INT32;
using ResizeKernel::UINT16;

namespace {

TEST(ResampleAxis, LinksAndIntegerWeightsOfSmallAxes) {
    struct Link {
        int source, output;
        float weight;
        UINT integer;
    };
    struct Case {
        int s, d;
        std::vector<Link> links;
    };
    const Case cases[] = {
        {3, 2, {{0, 0, 2.0f / 3, 171}, {1, 0, 1.0f / 3, 85}, {1, 1, 1.0f / 3, 85}, {2, 1, 2.0f / 3, 171}}},
        {2, 3, {{0, 0, 1.0f, 256}, {0, 1, 0.5f, 128}, {1, 1, 0.5f, 128}, {1, 2, 1.0f, 256}}},
        {3, 3, {{0, 0, 1.0f, 256}, {1, 1, 1.0f, 256}, {2, 2, 1.0f, 256}}},
    };
    for (const Case& c : cases) {
        ResampleAxis axis;
        ASSERT_EQ(axis.Initialize(c.s, c.d), S_OK);
        const std::vector<AxisLink>& links = axis.GetLinks();
        const std::vector<UINT16> weights = ResizeKernel::CumulativeWeights(links);
        ASSERT_EQ(links.size(), c.links.size()) << c.s << " -> " << c.d;
        for (size_t k = 0; k < links.size(); ++k) {
            EXPECT_EQ(links[k].sourceIndex, c.links[k].source);
            EXPECT_EQ(links[k].outputIndex, c.links[k].output);
            EXPECT_EQ(links[k].weight, c.links[k].weight);
            EXPECT_EQ(weights[k], c.links[k].integer);
        }
    }
}

TEST(ResampleAxis, LargeGridBuildsEveryLinkAndWeightsAddUp) {
    // 50000 x 60000 = 3e9 grid units: positions need 64 bits.
    ResampleAxis axis;
    ASSERT_EQ(axis.Initialize(50000, 60000), S_OK);
    EXPECT_EQ(axis.GetLinks().size(), 100000u);  // S + D - gcd
    const std::vector<UINT16> weights = ResizeKernel::CumulativeWeights(axis.GetLinks());
    for (INT32 j = 0; j < 60000; j += 997) {
        UINT sum = 0;
        for (INT32 k = axis.GetOutputFirstLink(j); k <= axis.GetOutputLastLink(j); ++k) sum += weights[k];
        EXPECT_EQ(sum, 256u) << "output " << j;
    }
    RowRange src, out;
    ASSERT_EQ(axis.MapRange(RowRange{59999, 1, 2}, &src, &out), S_OK);
    EXPECT_EQ(src.first, 49999);
    EXPECT_EQ(src.count, 1);
}

TEST(ResampleAxis, MapRangeAndRefusals) {
    ResampleAxis axis;
    ASSERT_EQ(axis.Initialize(10, 4), S_OK);  // output j covers source units [10j, 10j+10) of 40
    RowRange src, out;
    ASSERT_EQ(axis.MapRange(RowRange{1, 2, 2}, &src, &out), S_OK);  // outputs 1-2: sources 2.5 to 7.5
    EXPECT_EQ(src, (RowRange{2, 6, 1}));
    EXPECT_EQ(out, (RowRange{1, 2, 2}));
    ASSERT_EQ(axis.MapRange(RowRange{5, 1, 1}, &src, &out), S_OK);  // source 5 lies in output 2
    EXPECT_EQ(out, (RowRange{2, 1, 2}));

    const struct {
        RowRange range;
        HRESULT hr;
    } refusals[] = {
        {{-1, 1, 2}, E_INVALIDARG}, {{4, 1, 2}, E_INVALIDARG}, {{3, 2, 2}, E_INVALIDARG},
        {{0, -1, 2}, E_INVALIDARG}, {{0, 0, 2}, E_FAIL},        {{0, 1, 3}, E_INVALIDARG},
        {{10, 1, 1}, E_INVALIDARG},
    };
    for (const auto& r : refusals) {
        EXPECT_EQ(axis.MapRange(r.range, &src, &out), r.hr) << r.range.first << "," << r.range.count;
    }
    EXPECT_EQ(ResampleAxis().Initialize(0, 5), E_INVALIDARG);
    EXPECT_EQ(ResampleAxis().Initialize(5, 0), E_INVALIDARG);
    NewResizeKernel84 kernel;
    EXPECT_EQ(kernel.Initialize(10, 0, 5, 5, 1), E_INVALIDARG);
    EXPECT_EQ(kernel.Initialize(10, 10, 0, 5, 1), E_INVALIDARG);
}

TEST(NewResizeKernel84, HalvingAlternatingSamples) {
    // 0, 255, 0, 255 halved: 127.5 levels = 32640 in 1/256; two such rows with
    // weights 128, 128 give 128.
    NewResizeKernel84 kernel;
    ASSERT_EQ(kernel.Initialize(4, 2, 2, 1, 1), S_OK);
    const BYTE row[4] = {0, 255, 0, 255};
    UINT16 t0[2] = {}, t1[2] = {};
    const BYTE* rows[2] = {row, row};
    UINT16* temps[2] = {t0, t1};
    kernel.ResizeHorz1(2, rows, temps);
    EXPECT_EQ(t0[0], 32640);
    EXPECT_EQ(t1[1], 32640);
    INT32 first = -1, count = 0;
    ASSERT_EQ(kernel.GetVertRange(0, &first, &count), S_OK);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(count, 2);
    const UINT16* temprows[2] = {t0, t1};
    BYTE out[2] = {};
    ASSERT_EQ(kernel.ResizeVert(0, 2, 0, temprows, out), S_OK);
    EXPECT_EQ(out[0], 128);
    EXPECT_EQ(out[1], 128);
    // A window that misses one of the rows is refused and writes nothing.
    out[0] = 7;
    EXPECT_EQ(kernel.ResizeVert(1, 1, 0, temprows, out), E_INVALIDARG);
    EXPECT_EQ(kernel.GetVertRange(1, &first, &count), E_INVALIDARG);
    EXPECT_EQ(out[0], 7);
}

KvComPtr<IWICBitmap> Bitmap(UINT w, UINT h, int bpp, const std::vector<BYTE>& pixels = {}) {
    const GUID& format = bpp == 1   ? GUID_WICPixelFormat8bppGray
                         : bpp == 3 ? GUID_WICPixelFormat24bppBGR
                                    : GUID_WICPixelFormat32bppBGRA;
    return MakeBitmap(w, h, format, pixels);
}

// The whole run, source and destination as given, against the model and the exact
// area average (the intermediate rows are rounded to whole levels before the
// vertical pass, and the output once more: within one and a half levels).
void ExpectRunMatchesModel(IWICBitmapSource* source, const std::vector<BYTE>& pixels, int sw, int sh, int dw,
                           int dh, int bpp, IWICBitmap* destination) {
    NewResize84 resize;
    ASSERT_EQ(resize.Initialize(source, destination), S_OK);
    ASSERT_EQ(resize.Run(), S_OK);
    const std::vector<BYTE> out = ReadPixels(destination);
    const std::vector<BYTE> model = ReferenceAreaResize(pixels, sw, sh, dw, dh, bpp);
    ASSERT_EQ(out, model) << sw << "x" << sh << " -> " << dw << "x" << dh << " at " << bpp;
    const std::vector<double> exact = ExactAreaResize(pixels, sw, sh, dw, dh, bpp);
    for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_NEAR(out[i], exact[i], 1.5) << "value " << i;
    }
}

TEST(NewResize84, RunsMatchTheOverlapModel) {
    struct Case {
        int sw, sh, dw, dh, bpp;
    };
    const Case cases[] = {
        {100, 100, 50, 50, 1},  // halving
        {37, 53, 91, 17, 3},    // wider, shorter
        {64, 300, 20, 7, 4},    // 300 rows into 7
        {13, 40, 13, 17, 3},    // equal widths: the widening copy
        {5, 10, 7, 1000, 1},    // enlargement past every ring's capacity
        {9, 1100, 4, 700, 3},   // source and destination rings wrap several times
    };
    for (const Case& c : cases) {
        // Smooth with a little noise, so that the one-level tolerance means something.
        std::vector<BYTE> pixels(static_cast<size_t>(c.sw) * c.sh * c.bpp);
        const std::vector<BYTE> noise = RandomBytes(pixels.size(), c.sw * 7 + c.dh);
        for (size_t i = 0; i < pixels.size(); ++i) {
            const size_t px = i / c.bpp;
            const int x = static_cast<int>(px % c.sw), y = static_cast<int>(px / c.sw);
            pixels[i] = static_cast<BYTE>((x * 255 / c.sw + y * 128 / c.sh + (noise[i] & 7) + i % c.bpp * 40) & 0xFF);
        }
        KvComPtr<IWICBitmap> source = Bitmap(c.sw, c.sh, c.bpp, pixels);
        KvComPtr<IWICBitmap> destination = Bitmap(c.dw, c.dh, c.bpp);
        ExpectRunMatchesModel(source, pixels, c.sw, c.sh, c.dw, c.dh, c.bpp, destination);
    }
}

TEST(NewResize84, RandomPixelsMatchTheModelBitForBit) {
    const std::vector<BYTE> pixels = RandomBytes(71 * 83 * 3, 5);
    KvComPtr<IWICBitmap> source = Bitmap(71, 83, 3, pixels);
    KvComPtr<IWICBitmap> destination = Bitmap(29, 40, 3);
    NewResize84 resize;
    ASSERT_EQ(resize.Initialize(source, destination), S_OK);
    ASSERT_EQ(resize.Run(), S_OK);
    EXPECT_EQ(ReadPixels(destination), ReferenceAreaResize(pixels, 71, 83, 29, 40, 3));
}

TEST(NewResize84, BufferCapacitiesAndTheSetUpNote) {
    struct Case {
        UINT sh, dh;
        UINT source, temp, dest;
    };
    const Case cases[] = {
        {100, 50, 100, 100, 50},
        {10000, 3000, 512, 256, 512},
        {10, 1000, 10, 256, 512},
    };
    for (const Case& c : cases) {
        KvComPtr<IWICBitmap> source = Bitmap(2, c.sh, 1);
        KvComPtr<IWICBitmap> destination = Bitmap(1, c.dh, 1);
        NewResize84 resize;
        ASSERT_EQ(resize.Initialize(source, destination), S_OK);
        EXPECT_EQ(resize.GetSourceCapacity(), c.source);
        EXPECT_EQ(resize.GetTempCapacity(), c.temp);
        EXPECT_EQ(resize.GetDestCapacity(), c.dest);
        EXPECT_FALSE(resize.IsTileMode());
    }
    // The note is written whatever the trace level.
    LogCapture log;
    KvComPtr<IWICBitmap> source = Bitmap(100, 100, 1);
    KvComPtr<IWICBitmap> destination = Bitmap(50, 50, 1);
    NewResize84 resize;
    ASSERT_EQ(resize.Initialize(source, destination), S_OK);
    EXPECT_TRUE(log.Has({"Message: NewResize84 inputSize(100, 100) outputSize(50, 50) tileMode(false) "
                         "sourceBuffer(100) tempBuffer(100) destBuffer(50).",
                         "ResizeKernel::NewResize84::InitializeBufferSize", "File: ResizeKernel\\NewResize84;"}));
}

TEST(NewResize84, SegmentedSourceIsReadAWindowAtATime) {
    const std::vector<BYTE> pixels = RandomBytes(6 * 300, 9);
    KvComPtr<IWICBitmap> bitmap = Bitmap(6, 300, 1, pixels);
    KvComPtr<SegmentedSource> source(new SegmentedSource(bitmap, 64), true);
    KvComPtr<IWICBitmap> destination = Bitmap(4, 100, 1);
    NewResize84 resize;
    ASSERT_EQ(resize.Initialize(source.get(), destination), S_OK);
    EXPECT_TRUE(resize.IsTileMode());
    EXPECT_EQ(resize.GetSourceWindow(), 64u);
    EXPECT_EQ(resize.GetSourceCapacity(), 128u);
    ASSERT_EQ(resize.Run(), S_OK);
    EXPECT_EQ(ReadPixels(destination), ReferenceAreaResize(pixels, 6, 300, 4, 100, 1));
    // Windows of 64 rows from row 0 on, the last one shorter, each row read once.
    ASSERT_EQ(source->requests.size(), 5u);
    for (size_t i = 0; i < source->requests.size(); ++i) {
        EXPECT_EQ(source->requests[i].Y, static_cast<INT>(64 * i));
        EXPECT_EQ(source->requests[i].Height, i < 4 ? 64 : 300 - 256);
    }

    // A segment of one row, or of the whole height, keeps row-by-row reading.
    for (UINT segment : {1u, 300u}) {
        KvComPtr<SegmentedSource> plain(new SegmentedSource(bitmap, segment), true);
        NewResize84 other;
        KvComPtr<IWICBitmap> out = Bitmap(4, 100, 1);
        ASSERT_EQ(other.Initialize(plain.get(), out), S_OK);
        EXPECT_FALSE(other.IsTileMode()) << segment;
    }
}

// A destination in block storage (normal storage made to fail) has segments of its
// tile height: the output is written a whole window at a time, with the same pixels.
TEST(NewResize84, DestinationInBlockStorageIsWrittenByWindows) {
    const std::vector<BYTE> pixels = RandomBytes(40 * 900 * 3, 21);
    KvComPtr<IWICBitmap> source = Bitmap(40, 900, 3, pixels);
    KvBitmapTesting::FailNormalStorage(true);
    KvComPtr<IWICBitmap> destination;
    ASSERT_EQ(StandaloneBitmap::CreateObject(destination.put(), 30, 700, 256, 256, GUID_WICPixelFormat24bppBGR), S_OK);
    KvBitmapTesting::FailNormalStorage(false);
    ASSERT_NE(destination, nullptr);
    UINT segW = 0, segH = 0;
    KvComPtr<ISegmentedBitmapSource> segmented(destination.get());
    ASSERT_EQ(segmented->GetSegmentSize(&segW, &segH), S_OK);
    ASSERT_GT(segH, 1u);
    ASSERT_LT(segH, 700u);
    NewResize84 resize;
    ASSERT_EQ(resize.Initialize(source, destination), S_OK);
    EXPECT_TRUE(resize.IsTileMode());
    EXPECT_EQ(resize.GetDestWindow(), segH);
    ASSERT_EQ(resize.Run(), S_OK);
    EXPECT_EQ(ReadPixels(destination), ReferenceAreaResize(pixels, 40, 900, 30, 700, 3));
}

TEST(NewResize84, StepNotesAtTheHighestTraceLevel) {
    LogCapture log;
    const DWORD saved = KVWICKERNEL_TRACE::TraceLevel.exchange(255);
    KvComPtr<IWICBitmap> bitmap = Bitmap(6, 100, 1);
    KvComPtr<SegmentedSource> source(new SegmentedSource(bitmap, 64), true);
    KvComPtr<IWICBitmap> destination = Bitmap(3, 50, 1);
    NewResize84 resize;
    ASSERT_EQ(resize.Initialize(source.get(), destination), S_OK);
    ASSERT_EQ(resize.Run(), S_OK);
    NewResize84 rows;  // untiled: row by row
    KvComPtr<IWICBitmap> small = Bitmap(3, 50, 1);
    ASSERT_EQ(rows.Initialize(bitmap, small), S_OK);
    ASSERT_EQ(rows.Run(), S_OK);
    KVWICKERNEL_TRACE::TraceLevel.store(saved);
    EXPECT_TRUE(log.Has({"Message: Fill Source row 99.", "NewResize84::FillSourceBuffer_Normal"}));
    EXPECT_TRUE(log.Has({"Message: Prune Dest row 49.", "NewResize84::PruneDestBuffer_Normal"}));
    EXPECT_TRUE(log.Has({"Message: Fill Source rows 0 - 63.", "NewResize84::FillSourceBuffer_Tiled"}));
    EXPECT_TRUE(log.Has({"Message: Fill Source rows 64 - 99."}));
    EXPECT_TRUE(log.Has({"Message: Compute Temp rows 0 - 63.", "NewResize84::FillTempBuffer"}));
    EXPECT_TRUE(log.Has({"Message: Compute Dest rows 0 - 31.", "NewResize84::FillDestBuffer"}));
    EXPECT_TRUE(log.Has({"Message: Prune Source rows 0 - 63.", "NewResize84::PruneSourceBuffer"}));
    EXPECT_TRUE(log.Has({"Message: Prune Temp rows 0 - 63.", "NewResize84::PruneTempBuffer"}));
    // Tile mode writes the destination a window at a time (here its whole height).
    EXPECT_TRUE(log.Has({"Message: Prune Dest rows 0 - 49.", "NewResize84::PruneDestBuffer_Tiled"}));
}

TEST(NewResize84, LimitsOfTheTempRing) {
    // 240 source rows per output row fit the temp ring of 256 rows...
    KvComPtr<IWICBitmap> tall = Bitmap(1, 24000, 1, std::vector<BYTE>(24000, 200));
    KvComPtr<IWICBitmap> hundred = Bitmap(1, 100, 1);
    NewResize84 fits;
    ASSERT_EQ(fits.Initialize(tall, hundred), S_OK);
    ASSERT_EQ(fits.Run(), S_OK);
    EXPECT_EQ(ReadPixels(hundred), std::vector<BYTE>(100, 200));
    // ...300 into one does not: the run stops instead of looping.
    KvComPtr<IWICBitmap> source = Bitmap(1, 300, 1);
    KvComPtr<IWICBitmap> one = Bitmap(1, 1, 1);
    NewResize84 stuck;
    ASSERT_EQ(stuck.Initialize(source, one), S_OK);
    EXPECT_EQ(stuck.Run(), E_UNEXPECTED);
}

TEST(NewResize84, InitializeRefusals) {
    KvComPtr<IWICBitmap> gray = Bitmap(8, 8, 1, RandomBytes(64, 1));
    KvComPtr<IWICBitmap> bgr = Bitmap(4, 4, 3);
    NewResize84 resize;
    EXPECT_EQ(resize.Initialize(nullptr, bgr), E_INVALIDARG);
    EXPECT_EQ(resize.Initialize(gray, nullptr), E_INVALIDARG);
    EXPECT_EQ(resize.Initialize(gray, bgr), E_INVALIDARG);  // formats differ
    KvComPtr<IWICBitmap> bw = MakeBitmap(8, 8, GUID_WICPixelFormatBlackWhite);
    KvComPtr<IWICBitmap> bw2 = MakeBitmap(4, 4, GUID_WICPixelFormatBlackWhite);
    EXPECT_EQ(resize.Initialize(bw, bw2), E_INVALIDARG);  // not whole bytes

    // A second Initialize is refused and leaves the first set-up working.
    KvComPtr<IWICBitmap> small = Bitmap(4, 4, 1);
    ASSERT_EQ(resize.Initialize(gray, small), S_OK);
    EXPECT_EQ(resize.Initialize(gray, small), HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED));
    ASSERT_EQ(resize.Run(), S_OK);
    EXPECT_EQ(ReadPixels(small), ReferenceAreaResize(ReadPixels(gray), 8, 8, 4, 4, 1));

    // Two bytes per pixel pass the set-up and fail in the first horizontal pass.
    KvComPtr<IWICBitmap> g16 = MakeBitmap(8, 8, GUID_WICPixelFormat16bppGray);
    KvComPtr<IWICBitmap> g16out = MakeBitmap(4, 4, GUID_WICPixelFormat16bppGray);
    NewResize84 wide;
    ASSERT_EQ(wide.Initialize(g16, g16out), S_OK);
    EXPECT_EQ(wide.Run(), E_INVALIDARG);
}

TEST(NewResize84, SourceFailureStopsTheRun) {
    KvComPtr<SyntheticSource> source(
        new SyntheticSource(4, 50, GUID_WICPixelFormat8bppGray, [](UINT, BYTE* row, UINT n) { memset(row, 1, n); }),
        true);
    source->failAt = 20;
    KvComPtr<IWICBitmap> destination = Bitmap(2, 10, 1);
    NewResize84 resize;
    ASSERT_EQ(resize.Initialize(source.get(), destination), S_OK);
    EXPECT_EQ(resize.Run(), E_ABORT);
}

}  // namespace
