// Image operations beside OpenCV on one thread:
// - Threshold of a 20-megapixel 8bppGray bitmap into a new BlackWhite bitmap (result
//   creation included), beside cv::threshold into an 8-bit image (OpenCV has no
//   packed 1-bit output, so it writes 8 times the bytes);
// - Highlight of a whole A4 page at 300 dpi (2480 x 3508) in place: 24bppBGR in
//   direct mode, beside cv::addWeighted of the page with a constant colour image
//   (a comparable per-channel weighted mix), and an 8bppGray page in copy mode.
#include <benchmark/benchmark.h>

// OpenCV's headers mix enumeration types, which C++20 deprecates.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-enum-enum-conversion"
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#pragma GCC diagnostic pop


#include "bench/bench_support.h"
#include "imageutil/KvWicImageUtil_Highlight.h"
#include "imageutil/KvWicImageUtil_Operation.h"
#include "platform/com/comptr.h"
#include "platform/wic/wicguids.h"

namespace {

constexpr UINT kPhotoWidth = 5472;  // 5472 x 3656: 20.0 megapixels
constexpr UINT kPhotoHeight = 3656;
constexpr UINT kPageWidth = 2480;  // A4 at 300 dpi
constexpr UINT kPageHeight = 3508;

struct Image {
    cv::Mat pixels;
    KvComPtr<IWICBitmap> bitmap;
};

// Smooth content with noise, copied into an engine bitmap.
Image MakeImage(UINT width, UINT height, const GUID& format, int channels) {
    Image image;
    image.pixels.create(static_cast<int>(height), static_cast<int>(width), CV_8UC(channels));
    benchsupport::FillSmoothNoise(image.pixels.data, image.pixels.step, width, height, UINT(channels));
    image.bitmap = benchsupport::BitmapFromRows(width, height, format, image.pixels.data, image.pixels.step,
                                                static_cast<size_t>(width) * channels);
    return image;
}

using benchsupport::SetPixels;

void BM_Threshold_Engine(benchmark::State& state) {
    static const Image photo = MakeImage(kPhotoWidth, kPhotoHeight, GUID_WICPixelFormat8bppGray, 1);
    if (!photo.bitmap) {
        state.SkipWithError("no source bitmap");
        return;
    }
    for (auto _ : state) {
        KvComPtr<IWICBitmap> result;
        if (FAILED(KVWICIMAGE_UTILITY::IMAGE_MISC::Threshold(photo.bitmap.get(), 128, result.put()))) {
            state.SkipWithError("Threshold failed");
            break;
        }
        benchmark::DoNotOptimize(result.get());
    }
    SetPixels(state, kPhotoWidth, kPhotoHeight);
}

void BM_Threshold_OpenCV(benchmark::State& state) {
    cv::setNumThreads(1);
    static const Image photo = MakeImage(kPhotoWidth, kPhotoHeight, GUID_WICPixelFormat8bppGray, 1);
    cv::Mat binary(photo.pixels.rows, photo.pixels.cols, CV_8UC1);
    for (auto _ : state) {
        cv::threshold(photo.pixels, binary, 127, 255, cv::THRESH_BINARY);
        benchmark::DoNotOptimize(binary.data);
    }
    SetPixels(state, kPhotoWidth, kPhotoHeight);
}

void HighlightPage(benchmark::State& state, const GUID& format, int channels) {
    const Image page = MakeImage(kPageWidth, kPageHeight, format, channels);
    if (!page.bitmap) {
        state.SkipWithError("no page bitmap");
        return;
    }
    for (auto _ : state) {
        if (FAILED(KVWICIMAGE_UTILITY::HIGHLIGHT::Highlight(page.bitmap.get(), nullptr, 255, 240, 0))) {
            state.SkipWithError("Highlight failed");
            break;
        }
    }
    SetPixels(state, kPageWidth, kPageHeight);
}

void BM_Highlight_Page24_Direct(benchmark::State& state) { HighlightPage(state, GUID_WICPixelFormat24bppBGR, 3); }

void BM_Highlight_Page8Gray_Copy(benchmark::State& state) { HighlightPage(state, GUID_WICPixelFormat8bppGray, 1); }

void BM_Highlight_Page24_OpenCVAddWeighted(benchmark::State& state) {
    cv::setNumThreads(1);
    Image page = MakeImage(kPageWidth, kPageHeight, GUID_WICPixelFormat24bppBGR, 3);
    const cv::Mat colour(page.pixels.size(), CV_8UC3, cv::Scalar(0, 240, 255));
    for (auto _ : state) {
        cv::addWeighted(page.pixels, 0.875, colour, 0.125, 0.0, page.pixels);
        benchmark::DoNotOptimize(page.pixels.data);
    }
    SetPixels(state, kPageWidth, kPageHeight);
}

}  // namespace

BENCHMARK(BM_Threshold_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Threshold_OpenCV)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Highlight_Page24_Direct)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Highlight_Page24_OpenCVAddWeighted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Highlight_Page8Gray_Copy)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
