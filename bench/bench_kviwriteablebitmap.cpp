// The platform-facing writeable bitmap: Clone of a 20-megapixel 24-bit bitmap (a new
// empty wrapper and core filled by the engine's deep copy) beside memcpy of the same
// pixel bytes (into a buffer already touched, and into a new block that pays its page
// faults as the clone's new bitmap does), and the engine's copy alone.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "api/kvi.h"
#include "bench/bench_support.h"
#include "managed/KviWriteableBitmap.h"

namespace {

using Kestrava::Imaging::KviWriteableBitmap;
using System::Windows::Int32Rect;
using System::Windows::Media::PixelFormats;

constexpr int kPhotoW = 5472, kPhotoH = 3648;  // 19.96 megapixels
constexpr size_t kStride = size_t(kPhotoW) * 3;

struct Photo {
    std::shared_ptr<KviWriteableBitmap> bitmap;
    std::vector<uint8_t> pixels;  // the same rows, tightly packed
};

const Photo& GetPhoto() {
    static const Photo photo = [] {
        Photo p;
        p.pixels.resize(kStride * kPhotoH);
        benchsupport::FillSmoothNoise(p.pixels.data(), kStride, kPhotoW, kPhotoH, 3);
        p.bitmap = std::make_shared<KviWriteableBitmap>(kPhotoW, kPhotoH, 96.0, 96.0, PixelFormats::Bgr24, nullptr);
        p.bitmap->WritePixels(Int32Rect(), std::span<const uint8_t>(p.pixels), int(kStride), 0);
        return p;
    }();
    return photo;
}

void BM_KviWriteableBitmap_Clone_24bpp(benchmark::State& state) {
    const Photo& photo = GetPhoto();
    for (auto _ : state) {
        std::shared_ptr<KviWriteableBitmap> clone = photo.bitmap->Clone();
        benchmark::DoNotOptimize(clone.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(photo.pixels.size()));
}
BENCHMARK(BM_KviWriteableBitmap_Clone_24bpp)->Unit(benchmark::kMillisecond)->UseRealTime();

// The engine's copy alone, without the wrappers around it.
void BM_KviCopyImage_24bpp(benchmark::State& state) {
    const Photo& photo = GetPhoto();
    IUnknown* unknown = photo.bitmap->GetUnknown();
    KvComPtr<IWICBitmapSource> native;
    const HRESULT hr = unknown->QueryInterface(KV_IID_OF(IWICBitmapSource), native.put_void());
    unknown->Release();
    if (FAILED(hr)) {
        state.SkipWithError("no native bitmap");
        return;
    }
    for (auto _ : state) {
        KvComPtr<IWICBitmap> copy;
        if (FAILED(Kvi_CopyImage(native.get(), copy.put()))) {
            state.SkipWithError("Kvi_CopyImage failed");
            return;
        }
        benchmark::DoNotOptimize(copy.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(photo.pixels.size()));
}
BENCHMARK(BM_KviCopyImage_24bpp)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: the same bytes into a fresh block each time, as the clone allocates its own.
void BM_Memcpy_NewBlock_24bpp(benchmark::State& state) {
    const Photo& photo = GetPhoto();
    for (auto _ : state) {
        std::unique_ptr<uint8_t[]> target(new uint8_t[photo.pixels.size()]);
        std::memcpy(target.get(), photo.pixels.data(), photo.pixels.size());
        benchmark::DoNotOptimize(target.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(photo.pixels.size()));
}
BENCHMARK(BM_Memcpy_NewBlock_24bpp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Memcpy_SameBytes_24bpp(benchmark::State& state) { benchsupport::MemcpySameBytes(state, GetPhoto().pixels); }
BENCHMARK(BM_Memcpy_SameBytes_24bpp)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
