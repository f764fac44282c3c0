// Alpha blending of a 20-megapixel 8-bit gray plane on one thread:
// - AlphaBlendRect of engine bitmaps (classification, locks and the SSE2 kernel),
// - the kernel alone on the same memory,
// - cv::blendLinear with the mask as a pair of float weight planes (made once,
//   outside the timing), OpenCV's nearest peer.
#include <benchmark/benchmark.h>

// OpenCV's headers mix enumeration types, which C++20 deprecates.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-enum-enum-conversion"
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#pragma GCC diagnostic pop

#include <random>

#include "bench/bench_support.h"
#include "imageutil/KvWicImageUtil_AlphaBlend.h"
#include "platform/com/comptr.h"
#include "platform/wic/wicguids.h"

namespace {

// Times alpha blending of gray planes three ways on the same input, so the reported times and byte
// rates can be compared. The planes are generated once and shared read-only. Each benchmark
// prepares its own bitmaps, copies or weights before its timed loop, and then reports throughput
// through one common helper.
constexpr UINT kWidth = 5472;  // 5472 x 3656: 20.0 megapixels
constexpr UINT kHeight = 3656;

// A diagonal ramp plus noise of 0 to 63, wrapped to a byte: at x = 5471, y = 3655 the ramp is 9126
// / 16 = 570, which wraps to 58 when the noise is 0. The same seed gives the same plane on every
// run.
cv::Mat Plane(unsigned seed) {
    cv::Mat plane(static_cast<int>(kHeight), static_cast<int>(kWidth), CV_8UC1);
    std::mt19937 random(seed);
    for (UINT y = 0; y < kHeight; ++y) {
        BYTE* row = plane.ptr<BYTE>(static_cast<int>(y));
        for (UINT x = 0; x < kWidth; ++x) {
            row[x] = static_cast<BYTE>((x + y) / 16 + (random() & 63));
        }
    }
    return plane;
}

KvComPtr<IWICBitmap> Bitmap(const cv::Mat& plane) {
    return benchsupport::BitmapFromRows(kWidth, kHeight, GUID_WICPixelFormat8bppGray, plane.data, plane.step, kWidth);
}

struct Planes {
    cv::Mat destination = Plane(1);
    cv::Mat source = Plane(2);
    cv::Mat mask = Plane(3);
};

// Built on the first call, so callers must fetch it before their timed loop.
const Planes& Inputs() {
    static const Planes planes;
    return planes;
}

void SetBytes(benchmark::State& state) {
    // Counts one byte per blended pixel, 20,005,632 per iteration, not the source and mask reads.
    // The product needs 64 bits: it passes 32 bits at 215 iterations.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
}

void BM_AlphaBlendRect_Gray8(benchmark::State& state) {
    const Planes& in = Inputs();
    KvComPtr<IWICBitmap> destination = Bitmap(in.destination);
    KvComPtr<IWICBitmap> source = Bitmap(in.source);
    KvComPtr<IWICBitmap> mask = Bitmap(in.mask);
    if (!destination || !source || !mask) {
        state.SkipWithError("bitmap creation failed");
        return;
    }
    for (auto _ : state) {
        const HRESULT hr = KVWICIMAGE_UTILITY::ALPHA_BLENDING::AlphaBlendRect(
            destination, 0, 0, kWidth, kHeight, source, 0, 0, mask, 0, 0, nullptr);
        // Stricter than FAILED(): a success code such as S_FALSE also stops the run.
        if (hr != S_OK) {
            state.SkipWithError("AlphaBlendRect failed");
            return;
        }
        benchmark::ClobberMemory();
    }
    SetBytes(state);
}
BENCHMARK(BM_AlphaBlendRect_Gray8)->Unit(benchmark::kMillisecond);

void BM_BlendPlanes8bpp_SSE2(benchmark::State& state) {
    const Planes& in = Inputs();
    // clone() copies the pixels, whereas plain Mat assignment would share the buffer of the common
    // inputs.
    cv::Mat destination = in.destination.clone();
    cv::Mat source = in.source.clone();
    cv::Mat mask = in.mask.clone();
    using KVWICIMAGE_UTILITY::ALPHA_BLENDING::AlphaPlane;
    auto plane = [](cv::Mat& m) {
        return AlphaPlane{m.data, static_cast<UINT>(m.step), kHeight, kWidth, FALSE};
    };
    for (auto _ : state) {
        // The mask comes before the source here, the reverse of AlphaBlendRect.
        KVWICIMAGE_UTILITY::ALPHA_BLENDING::BlendPlanes8bpp_SSE2(plane(destination), plane(mask), plane(source));
        benchmark::ClobberMemory();
    }
    SetBytes(state);
}
BENCHMARK(BM_BlendPlanes8bpp_SSE2)->Unit(benchmark::kMillisecond);

void BM_OpenCV_blendLinear_Gray8(benchmark::State& state) {
    cv::setNumThreads(1);
    const Planes& in = Inputs();
    cv::Mat sourceWeight;
    // Scales mask bytes to weights from 0 to 1: 51 becomes 0.2, leaving 0.8 for the destination.
    in.mask.convertTo(sourceWeight, CV_32F, 1.0 / 255.0);
    cv::Mat destinationWeight = 1.0 - sourceWeight;
    cv::Mat destination = in.destination.clone();
    cv::Mat out;
    for (auto _ : state) {
        // The result goes to a separate matrix, allocated on the first pass and reused afterwards,
        // so every iteration blends the same input.
        cv::blendLinear(destination, in.source, destinationWeight, sourceWeight, out);
        benchmark::DoNotOptimize(out.data);
        benchmark::ClobberMemory();
    }
    SetBytes(state);
}
BENCHMARK(BM_OpenCV_blendLinear_Gray8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
