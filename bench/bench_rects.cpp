// Rectangle fill of a whole 5000 x 4000 bitmap (20 megapixels) by the fast way,
// beside cv::Mat::setTo on a matrix of the same size and channel count, for three
// depths. The bitmap and the matrix are made once and filled again each iteration.
#include <benchmark/benchmark.h>

// OpenCV's headers mix enumeration types, which C++20 deprecates.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-enum-enum-conversion"
#include <opencv2/core.hpp>
#pragma GCC diagnostic pop

#include "bitmap/KvWicKernelUtil_FillRect.h"
#include "bitmap/StandaloneBitmap.h"
#include "platform/com/comptr.h"
#include "platform/wic/wicguids.h"

namespace {

constexpr UINT kWidth = 5000;
constexpr UINT kHeight = 4000;

const GUID& FormatOf(int channels) {
    switch (channels) {
    case 1:
        return GUID_WICPixelFormat8bppGray;
    case 3:
        return GUID_WICPixelFormat24bppBGR;
    default:
        return GUID_WICPixelFormat32bppBGRA;
    }
}

void BM_FillRect(benchmark::State& state) {
    const int channels = int(state.range(0));
    KvComPtr<IWICBitmap> bitmap;
    if (FAILED(StandaloneBitmap::CreateObject(bitmap.put(), kWidth, kHeight, FormatOf(channels)))) {
        state.SkipWithError("bitmap");
        return;
    }
    UINT colour = 0x80112233;
    // Once untimed, so that the first touch of the pages is not measured (the matrix
    // below is written when it is made).
    KVWICKERNEL_UTILITY::FillRect(bitmap, nullptr, 0);
    for (auto _ : state) {
        if (FAILED(KVWICKERNEL_UTILITY::FillRect(bitmap, nullptr, colour))) {
            state.SkipWithError("fill");
            break;
        }
        colour ^= 0x00010101;  // a new value each time, so no pass is a no-op
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * channels);
}

void BM_OpenCV_SetTo(benchmark::State& state) {
    const int channels = int(state.range(0));
    cv::Mat mat(int(kHeight), int(kWidth), CV_8UC(channels), cv::Scalar::all(0));
    cv::Scalar value(0x11, 0x22, 0x33, 0x80);
    for (auto _ : state) {
        mat.setTo(value);
        value[0] = double(int(value[0]) ^ 1);
        benchmark::DoNotOptimize(mat.data);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * channels);
}

}  // namespace

BENCHMARK(BM_FillRect)->Arg(1)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCV_SetTo)->Arg(1)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
