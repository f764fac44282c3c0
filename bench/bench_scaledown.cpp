// The factor-2 block-mean kernel alone, over the rows of a 20-megapixel image held in
// memory, for 1, 3 and 4 channels (vector path and, for 3 channels, the scalar one),
// beside cv::resize INTER_AREA on the same pixels at one thread.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_support.h"
#include "imageutil/KvOpenCV.h"
#include "imageutil/ResizeKernel/IntegerScaleDownKernel.h"
#include "platform/com/hresult.h"

namespace {

constexpr UINT kW = 5472, kH = 3648;

const std::vector<BYTE>& Pixels() {
    static const std::vector<BYTE> pixels = [] {
        return benchsupport::RandomBytes(size_t(kW) * kH * 4, 7);
    }();
    return pixels;
}

// args: channels, vector path allowed (1) or not (0), source rows (the whole image, or
// a band of 64 rows that stays in the cache as the stage's bands do).
void BM_ScaleDownKernel_Half(benchmark::State& state) {
    const UINT ch = UINT(state.range(0));
    const bool simd = state.range(1) != 0;
    const UINT rows = UINT(state.range(2));
    const std::vector<BYTE>& src = Pixels();
    std::vector<BYTE> out(size_t(kW / 2) * (rows / 2) * ch);
    std::vector<const BYTE*> srcRows(rows);
    std::vector<BYTE*> outRows(rows / 2);
    for (UINT y = 0; y < rows; ++y) {
        srcRows[y] = src.data() + size_t(y) * kW * ch;
    }
    for (UINT y = 0; y < rows / 2; ++y) {
        outRows[y] = out.data() + size_t(y) * (kW / 2) * ch;
    }
    ResizeKernel::IntegerScaleDownKernel kernel;
    kernel.SetFactor(2);
    kernel.SetChannels(ch);
    for (auto _ : state) {
        if (FAILED(kernel.ScaleDown(kW, rows, kW / 2, rows / 2, srcRows.data(), outRows.data(), simd))) {
            state.SkipWithError("ScaleDown failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * rows * ch);
}
BENCHMARK(BM_ScaleDownKernel_Half)
    ->Args({1, 1, kH})
    ->Args({1, 0, kH})
    ->Args({3, 1, kH})
    ->Args({3, 0, kH})
    ->Args({4, 1, kH})
    ->Args({4, 0, kH})
    ->Args({1, 1, 64})
    ->Args({1, 0, 64})
    ->Args({3, 1, 64})
    ->Args({4, 1, 64})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// arg: channels.
void BM_CvResize_Area_Half(benchmark::State& state) {
    const int ch = int(state.range(0));
    const int saved = cv::getNumThreads();
    cv::setNumThreads(1);
    cv::Mat source(int(kH), int(kW), CV_8UC(ch), const_cast<BYTE*>(Pixels().data()));
    cv::Mat target(int(kH / 2), int(kW / 2), CV_8UC(ch));
    for (auto _ : state) {
        cv::resize(source, target, target.size(), 0, 0, cv::INTER_AREA);
        benchmark::DoNotOptimize(target.data);
    }
    cv::setNumThreads(saved);
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * ch);
}
BENCHMARK(BM_CvResize_Area_Half)->Arg(1)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
