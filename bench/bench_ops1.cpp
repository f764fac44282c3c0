// Image copies, inversion and palette optimisation on a 20-megapixel image:
// - the deep copy of a 24bppBGR engine bitmap beside memcpy of its pixels;
// - inversion (copying and in place) beside cv::bitwise_not;
// - the 256-colour optimised palette with error diffusion of a photo-like image
//   (no OpenCV peer).
#include <benchmark/benchmark.h>

// OpenCV's headers mix enumeration types, which C++20 deprecates.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-enum-enum-conversion"
#include <opencv2/core.hpp>
#pragma GCC diagnostic pop

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "bench/bench_support.h"
#include "imageutil/KvWicImageUtil_ChangeColor.h"
#include "imageutil/KvWicImageUtil_CopyImage.h"
#include "imageutil/KvWicImageUtil_InvertPixelValue.h"
#include "platform/com/comptr.h"
#include "platform/wic/wicguids.h"

namespace {

// One generated photo feeds all the benchmarks, held both as an OpenCV matrix and as an engine
// bitmap with the same rows. ThePhoto builds it on first use, before any timed loop. The shared
// photo is never written to: in-place benchmarks work on their own copy. Benchmarks that need the
// engine bitmap skip when it could not be made, while the memcpy and OpenCV peers need just the
// matrix.
constexpr UINT kWidth = 5472;  // 5472 x 3656: 20.0 megapixels
constexpr UINT kHeight = 3656;
// 5472 x 3656 x 3 = 60,016,896 bytes. The copy and inversion benchmarks count this once per pass,
// not once for reading and again for writing.
constexpr size_t kBytes = size_t(kWidth) * kHeight * 3;

struct Photo {
    cv::Mat pixels;  // the same rows, for the peers
    KvComPtr<IWICBitmap> bitmap;
};

// Smooth colour fields with soft edges and sensor-like noise: hundreds of thousands
// of distinct colours, as a photograph has.
Photo MakePhoto() {
    Photo photo;
    // create allocates one block without gaps between rows, which lets the memcpy peers copy
    // kBytes in a single call.
    photo.pixels.create(int(kHeight), int(kWidth), CV_8UC3);
    // The fixed seed gives the same noise, and so the same image, on every run.
    std::mt19937 random(7);
    for (UINT y = 0; y < kHeight; ++y) {
        BYTE* row = photo.pixels.ptr<BYTE>(int(y));
        for (UINT x = 0; x < kWidth; ++x) {
            const double u = double(x) / kWidth, v = double(y) / kHeight;
            // The remainder 0 to 8 becomes -4 to 4. It is made an int first because the
            // generator's type is unsigned, and 2 - 4 would wrap instead of giving -2.
            const int noise = int(random() % 9) - 4;
            const double b = 128 + 100 * std::sin(6.0 * u + 2.0 * v);
            const double g = 120 + 90 * std::cos(4.0 * v - 3.0 * u * v);
            const double r = 110 + 110 * std::sin(9.0 * u * v + 1.0);
            // Cuts to 0..255 and drops the fraction, so 133.7 becomes 133. The lower bound matters
            // for red, whose wave reaches down to 0: with noise 4 it would be -4 and is stored as
            // 0. Blue and green stay within 24..232.
            auto clamp = [](double c) { return BYTE(c < 0 ? 0 : c > 255 ? 255 : c); };
            row[3 * x] = clamp(b + noise);
            row[3 * x + 1] = clamp(g + noise);
            // Red takes the noise with the opposite sign, so a noisy pixel shifts in hue and not
            // just in brightness.
            row[3 * x + 2] = clamp(r - noise);
        }
    }
    photo.bitmap = benchsupport::BitmapFromRows(kWidth, kHeight, GUID_WICPixelFormat24bppBGR, photo.pixels.data,
                                                photo.pixels.step, size_t(kWidth) * 3);
    return photo;
}

const Photo& ThePhoto() {
    static const Photo photo = MakePhoto();
    return photo;
}

// The copy is released at the end of each pass, so freeing the bitmap is timed along with creating
// and filling it.
void BM_CopyImage_24bpp(benchmark::State& state) {
    const Photo& photo = ThePhoto();
    if (!photo.bitmap) {
        state.SkipWithError("no bitmap");
        return;
    }
    for (auto _ : state) {
        KvComPtr<IWICBitmap> copy;
        if (FAILED(KVWICIMAGE_UTILITY::IMAGE_COPY::CopyImage(photo.bitmap, copy.put()))) {
            state.SkipWithError("CopyImage failed");
            break;
        }
        benchmark::DoNotOptimize(copy.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_CopyImage_24bpp)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: the same bytes into a buffer that is already there.
void BM_Memcpy_24bpp(benchmark::State& state) {
    const Photo& photo = ThePhoto();
    // Filling with 1 touches the pages beforehand, so the loop times the copying alone.
    std::vector<BYTE> target(kBytes, 1);
    for (auto _ : state) {
        std::memcpy(target.data(), photo.pixels.data, kBytes);
        // Makes the compiler treat the written bytes as observed, so it cannot drop a memcpy whose
        // result is never read.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_Memcpy_24bpp)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer including a fresh allocation, as a new bitmap has.
void BM_Memcpy_24bpp_NewBuffer(benchmark::State& state) {
    const Photo& photo = ThePhoto();
    for (auto _ : state) {
        // The vector zeroes its bytes before memcpy overwrites them, so a pass covers allocation,
        // page faults, that fill, the copy and the release.
        std::vector<BYTE> target(kBytes);
        std::memcpy(target.data(), photo.pixels.data, kBytes);
        benchmark::DoNotOptimize(target.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_Memcpy_24bpp_NewBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InvertPixelValues_Copy(benchmark::State& state) {
    const Photo& photo = ThePhoto();
    if (!photo.bitmap) {
        state.SkipWithError("no bitmap");
        return;
    }
    for (auto _ : state) {
        KvComPtr<IWICBitmap> inverted;
        if (FAILED(KVWICIMAGE_UTILITY::IMAGE_MISC::InvertPixelValues(photo.bitmap, inverted.put()))) {
            state.SkipWithError("InvertPixelValues failed");
            break;
        }
        benchmark::DoNotOptimize(inverted.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_InvertPixelValues_Copy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InvertPixelValues_InPlace(benchmark::State& state) {
    const Photo& photo = ThePhoto();
    KvComPtr<IWICBitmap> bitmap;
    // Inverts a copy of its own, since ThePhoto is shared with the other benchmarks. Each pass
    // undoes the one before: 10 becomes 245, then 10 again.
    if (!photo.bitmap || FAILED(KVWICIMAGE_UTILITY::IMAGE_COPY::CopyImage(photo.bitmap, bitmap.put()))) {
        state.SkipWithError("no bitmap");
        return;
    }
    for (auto _ : state) {
        if (FAILED(KVWICIMAGE_UTILITY::IMAGE_MISC::InvertPixelValues(bitmap.get()))) {
            state.SkipWithError("InvertPixelValues failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_InvertPixelValues_InPlace)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CvBitwiseNot_Copy(benchmark::State& state) {
    const Photo& photo = ThePhoto();
    for (auto _ : state) {
        // Declared inside the loop so that OpenCV allocates a new result each pass, as the
        // engine's copying inversion does.
        cv::Mat inverted;
        cv::bitwise_not(photo.pixels, inverted);
        benchmark::DoNotOptimize(inverted.data);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_CvBitwiseNot_Copy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CvBitwiseNot_InPlace(benchmark::State& state) {
    // clone is needed because a plain cv::Mat copy shares its pixels, and the in-place inversion
    // would then change the photo.
    cv::Mat pixels = ThePhoto().pixels.clone();
    for (auto _ : state) {
        cv::bitwise_not(pixels, pixels);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_CvBitwiseNot_InPlace)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChangeToOptimizedPalette_256(benchmark::State& state) {
    const Photo& photo = ThePhoto();
    if (!photo.bitmap) {
        state.SkipWithError("no bitmap");
        return;
    }
    for (auto _ : state) {
        KvComPtr<IWICBitmap> indexed;
        if (FAILED(KVWICIMAGE_UTILITY::COLOR_CHANGE::ChangeToOptimizedPalette(photo.bitmap, 8, 256, indexed.put()))) {
            state.SkipWithError("ChangeToOptimizedPalette failed");
            break;
        }
        benchmark::DoNotOptimize(indexed.get());
    }
    // Counts pixels, not bytes: 20,005,632 per pass. The first factor is already 64 bits wide, so
    // the product does not overflow in 32.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_ChangeToOptimizedPalette_256)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
