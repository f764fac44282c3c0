// Per-pixel converters of the TIFF chain, each beside the routine it stands in for in
// the same run: BitLengthConverter's fixed-depth routines beside the bit-stream routine
// (odd depths to 8 bits, a 73-pixel RGB page of 43 rows, as the corpus's depth series
// has them), and YCbCrToRGBConverter's AVX2 kernel beside the SSSE3 kernel and their
// scalar twin (a 640 x 480 band, 2 x 1 and 1 x 2).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "kernel/CpuFeatures.h"
#include "tiff/Converter/TiffConverters.h"
#include "tiff/Converter/YCbCrToRGBConverter.h"

namespace {

// A header for a converter to initialise on; its bands are never read.
class HeaderSource : public ITiffSource {
public:
    // The header is copied, so a temporary may be passed in, and the pointer GetHeader returns
    // stays valid as long as this source lives.
    explicit HeaderSource(const TiffHeader& header) : m_header(header) {}
    std::string GetName() const override { return "HeaderSource"; }
    const TiffHeader* GetHeader() const override { return &m_header; }
    void Restart() override {}
    // The benchmarks call the conversion routines directly on their own buffers, so no band is
    // ever asked for here.
    HRESULT GetData(BYTE*) override { return E_NOTIMPL; }

private:
    TiffHeader m_header;
};

// rowsPerStrip equals the image length, so the header describes a single strip that holds all the
// rows.
TiffHeader Header(UINT width, UINT rows, UINT bits, UINT samples, UINT photometric) {
    TiffHeader h;
    h.imageWidth = width;
    h.imageLength = rows;
    h.rowsPerStrip = rows;
    h.bitsPerSample = bits;
    h.samplesPerPixel = samples;
    h.photometric = photometric;
    h.planarConfig = PLANARCONFIG_CONTIG;
    h.valid = 1;
    h.empty = 0;
    return h;
}

// --- BitLengthConverter -------------------------------------------------------------

constexpr UINT kDepthWidth = 73, kDepthRows = 43;

// Times one routine on one band. The generic flag picks the bit-stream routine; otherwise the
// routine the converter chose for this depth runs.
void BitLength(benchmark::State& state, bool generic) {
    const UINT bits = static_cast<UINT>(state.range(0));
    // Declared before the converter, which is given its address, so it is destroyed after the
    // converter.
    HeaderSource source(Header(kDepthWidth, kDepthRows, bits, 3, PHOTOMETRIC_RGB));
    VariableBitLength::BitLengthConverter converter;
    // Initialising is what lets ChosenRoutine answer for this depth. It is done for the generic
    // run too, so both runs skip a depth the converter refuses.
    if (FAILED(converter.Initialize(&source, 8))) {
        state.SkipWithError("no converter");
        return;
    }
    VariableBitLength::BitLengthConverter::Geometry g;
    g.inputBits = bits;
    g.outputBits = 8;
    g.samplesPerRow = kDepthWidth * 3;
    g.rowsPerBand = kDepthRows;
    // Input rows are rounded up to whole bytes. At 10 bits, 219 samples take 2190 bits, so a row
    // has 274 bytes; the 8-bit output row has 219.
    g.inputRowBytes = (UINT64{g.samplesPerRow} * bits + 7) / 8;
    g.outputRowBytes = g.samplesPerRow;
    // The depth doubles as the seed, so both routines convert the same bytes at a given depth.
    const std::vector<BYTE> in = benchsupport::RandomBytes(g.inputRowBytes * kDepthRows, bits);
    std::vector<BYTE> out(g.outputRowBytes * kDepthRows);
    const auto routine = generic ? &VariableBitLength::BitLengthConverter::ProcessGeneric : converter.ChosenRoutine();
    for (auto _ : state) {
        routine(g, in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Items here are samples, not pixels: 73 x 3 x 43 = 9417 per iteration.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * g.samplesPerRow * kDepthRows);
}

void BM_BitLengthFixedDepth(benchmark::State& state) { BitLength(state, false); }
void BM_BitLengthGeneric(benchmark::State& state) { BitLength(state, true); }
// Keep these depths the same as in the generic list below, or a result loses its partner for
// comparison.
BENCHMARK(BM_BitLengthFixedDepth)->Arg(6)->Arg(10)->Arg(12)->Arg(14)->Arg(24)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BitLengthGeneric)->Arg(6)->Arg(10)->Arg(12)->Arg(14)->Arg(24)->Unit(benchmark::kMicrosecond);

// --- YCbCrToRGBConverter ------------------------------------------------------------

constexpr UINT kYccWidth = 640, kYccRows = 480;

// Twin stands for the scalar routine, which is why the processor check in YCbCr leaves it out.
enum class Kernel { Avx2, Ssse3, Twin };

// range(0): 1 for 2 x 1 blocks, 2 for 1 x 2.
void YCbCr(benchmark::State& state, Kernel kernel) {
    // The block sides are always 2 and 1 in some order, so the other side is 3 - h: argument 1
    // gives h = 2, v = 1 and argument 2 gives h = 1, v = 2.
    const UINT h = state.range(0) == 1 ? 2 : 1;
    const UINT v = 3 - h;
    // Running a kernel on a processor without its instructions would end the whole program, so the
    // run is reported as skipped instead.
    if ((kernel == Kernel::Ssse3 && !KVWICKERNEL_SIMD::HasSSSE3()) ||
        (kernel == Kernel::Avx2 && !KVWICKERNEL_SIMD::HasAVX2())) {
        state.SkipWithError("the processor lacks the instructions");
        return;
    }
    const YCbCrToRGBConverter::Layout layout = YCbCrToRGBConverter::MakeLayout(kYccWidth, kYccRows, h, v);
    std::vector<BYTE> in(layout.inputRowBytes * layout.blockRows);
    // The input is filled as one channel whose width is the row's byte count, because in packed
    // YCbCr blocks the bytes do not fall into three per pixel.
    benchsupport::FillSmoothNoise(in.data(), layout.inputRowBytes, static_cast<UINT>(layout.inputRowBytes),
                                  layout.blockRows, 1);
    std::vector<BYTE> out(layout.outputRowBytes * kYccRows);
    // Made once before the loop so that its set-up is not timed; the two vector kernels use it and
    // the twin does not.
    auto helper = KVWICKERNEL_UTILITY::MakeAligned<KVWICKERNEL_UTILITY::YYUV_Helper, 16>::Create();
    for (auto _ : state) {
        // The choice is made once per band of 307,200 pixels, so its cost does not show in the
        // result.
        switch (kernel) {
            case Kernel::Avx2: YCbCrToRGBConverter::ProcessRowsAVX2(layout, *helper, in.data(), out.data()); break;
            case Kernel::Ssse3: YCbCrToRGBConverter::ProcessRowsSSSE3(layout, *helper, in.data(), out.data()); break;
            case Kernel::Twin: YCbCrToRGBConverter::ProcessRowsSSSE3Twin(layout, in.data(), out.data()); break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Counts output pixels, which are the same for both block shapes, so all the YCbCr rates can
    // be compared.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kYccWidth * kYccRows);
}

void BM_YCbCrAvx2(benchmark::State& state) { YCbCr(state, Kernel::Avx2); }
void BM_YCbCrSsse3(benchmark::State& state) { YCbCr(state, Kernel::Ssse3); }
void BM_YCbCrTwin(benchmark::State& state) { YCbCr(state, Kernel::Twin); }
BENCHMARK(BM_YCbCrAvx2)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_YCbCrSsse3)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_YCbCrTwin)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
