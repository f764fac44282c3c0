// Core bitmaps of the object layer: a resized bitmap halving a 20-megapixel 24-bit
// photo (the engine's area path through Kvi_Resize) beside cv::resize INTER_AREA on the
// same pixels, and a checked whole-image CopyPixels beside memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/bench_support.h"
#include "imageutil/KvOpenCV.h"
#include "managed/Core/KvResizedBitmap.h"
#include "managed/Internal/KvBitmapSourceAccess.h"
#include "platform/wic/wicguids.h"

namespace {

using Kestrava::Imaging::KviResizeOptions;
using Kestrava::Imaging::Core::KvBitmapSource;
using Kestrava::Imaging::Core::KvResizedBitmap;

constexpr UINT kPhotoW = 5472, kPhotoH = 3648;  // 19.96 megapixels
constexpr size_t kStride = size_t(kPhotoW) * 3;

struct Photo {
    std::shared_ptr<KvBitmapSource> source;
    std::vector<BYTE> pixels;  // the same rows, tightly packed
};

const Photo& GetPhoto() {
    static const Photo photo = [] {
        Photo p;
        p.pixels.resize(kStride * kPhotoH);
        benchsupport::FillSmoothNoise(p.pixels.data(), kStride, kPhotoW, kPhotoH, 3);
        KvComPtr<IWICBitmap> bitmap = benchsupport::BitmapFromRows(kPhotoW, kPhotoH, GUID_WICPixelFormat24bppBGR,
                                                                   p.pixels.data(), kStride, kStride);
        if (bitmap) {
            p.source = Kestrava::Imaging::Internal::KvBitmapSourceAccess::Wrap(bitmap.Detach());
        }
        return p;
    }();
    return photo;
}

void BM_KvResizedBitmap_Half_24bpp(benchmark::State& state) {
    const Photo& photo = GetPhoto();
    if (!photo.source) {
        state.SkipWithError("no photo");
        return;
    }
    for (auto _ : state) {
        KvResizedBitmap half(photo.source, int(kPhotoW / 2), int(kPhotoH / 2), KviResizeOptions::AllowInterpolation);
        benchmark::DoNotOptimize(half.PixelWidth());
    }
    benchsupport::SetPixels(state, kPhotoW, kPhotoH);
}
BENCHMARK(BM_KvResizedBitmap_Half_24bpp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CvResize_Area_Half_24bpp(benchmark::State& state) {
    const Photo& photo = GetPhoto();
    const int saved = cv::getNumThreads();
    cv::setNumThreads(1);
    cv::Mat source(int(kPhotoH), int(kPhotoW), CV_8UC3, const_cast<BYTE*>(photo.pixels.data()));
    for (auto _ : state) {
        cv::Mat target(int(kPhotoH / 2), int(kPhotoW / 2), CV_8UC3);
        cv::resize(source, target, target.size(), 0, 0, cv::INTER_AREA);
        benchmark::DoNotOptimize(target.data);
    }
    cv::setNumThreads(saved);
    benchsupport::SetPixels(state, kPhotoW, kPhotoH);
}
BENCHMARK(BM_CvResize_Area_Half_24bpp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KvBitmapSource_CopyPixels_24bpp(benchmark::State& state) {
    const Photo& photo = GetPhoto();
    if (!photo.source) {
        state.SkipWithError("no photo");
        return;
    }
    std::vector<uint8_t> target(photo.pixels.size());
    for (auto _ : state) {
        photo.source->CopyPixels(target, int(kStride), 0);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(target.size()));
}
BENCHMARK(BM_KvBitmapSource_CopyPixels_24bpp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Memcpy_SameBytes(benchmark::State& state) { benchsupport::MemcpySameBytes(state, GetPhoto().pixels); }
BENCHMARK(BM_Memcpy_SameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
