// The core writeable bitmap's buffer paths on a 20-megapixel 24-bit image: a whole-image
// WritePixels (taking and releasing its own lock) and a CopyPixels from a held lock,
// beside memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/bench_support.h"
#include "managed/Core/KvWriteableBitmap.h"

namespace {

using Kestrava::Imaging::Core::KvWriteableBitmap;
using System::Windows::Int32Rect;

constexpr int kPhotoW = 5472, kPhotoH = 3648;  // 19.96 megapixels
// A row is 5472 * 3 = 16,416 bytes, already a multiple of four, so packed rows are also 32-bit
// aligned.
constexpr int kStride = kPhotoW * 3;

const std::vector<BYTE>& Pixels() {
    static const std::vector<BYTE> pixels = [] {
        std::vector<BYTE> p(size_t(kStride) * kPhotoH);
        benchsupport::FillSmoothNoise(p.data(), size_t(kStride), kPhotoW, kPhotoH, 3);
        return p;
    }();
    return pixels;
}

// The palette is null because Bgr24 is not an indexed format.
std::shared_ptr<KvWriteableBitmap> Blank() {
    return std::make_shared<KvWriteableBitmap>(kPhotoW, kPhotoH, 96.0, 96.0,
                                               System::Windows::Media::PixelFormats::Bgr24, nullptr);
}

void BM_KvWriteableBitmap_WritePixels_Whole_24bpp(benchmark::State& state) {
    const std::vector<BYTE>& pixels = Pixels();
    const auto bitmap = Blank();
    for (auto _ : state) {
        // The empty rectangle stands for the whole bitmap. The bitmap and the source pixels exist
        // before the loop, so their creation is not timed.
        bitmap->WritePixels(Int32Rect::Empty, std::span<const uint8_t>(pixels), kStride, 0);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
}
// Wall time is used for the rates, so work done on threads other than the calling one would still
// be counted.
BENCHMARK(BM_KvWriteableBitmap_WritePixels_Whole_24bpp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KvWriteableBitmap_LockedCopyPixels_24bpp(benchmark::State& state) {
    const std::vector<BYTE>& pixels = Pixels();
    const auto bitmap = Blank();
    // Gives the bitmap known content for the comparison after the loop. It comes before Lock
    // because WritePixels takes a lock of its own.
    bitmap->WritePixels(Int32Rect::Empty, std::span<const uint8_t>(pixels), kStride, 0);
    std::vector<uint8_t> target(pixels.size());
    // Held across the whole loop, so taking and releasing this lock stays out of the measured
    // time.
    bitmap->Lock();
    for (auto _ : state) {
        bitmap->CopyPixels(target, kStride, 0);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    bitmap->Unlock();
    // Checked once, after timing, so the comparison costs the result nothing. Whole vectors can be
    // compared because both use packed rows of kStride bytes; a mismatch marks the run as an
    // error.
    if (target != pixels) {
        state.SkipWithError("the copy differs");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(target.size()));
}
BENCHMARK(BM_KvWriteableBitmap_LockedCopyPixels_24bpp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Memcpy_SameBytes(benchmark::State& state) { benchsupport::MemcpySameBytes(state, Pixels()); }
BENCHMARK(BM_Memcpy_SameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
