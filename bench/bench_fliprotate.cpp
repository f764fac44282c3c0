// Quarter turns through the flip-rotator beside OpenCV on the same pixels: 8-bit and
// 24-bit 20-megapixel images against cv::rotate, and a 1-bit A4 page at 300 dpi against
// unpacking to 8 bits, cv::rotate and packing again.
#include <benchmark/benchmark.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-enum-enum-conversion"
#include <opencv2/core.hpp>
#pragma GCC diagnostic pop

#include <random>
#include <vector>

#include "platform/com/comptr.h"
#include "platform/wic/WICImagingFactory.h"

namespace {

// Times clockwise quarter turns of noise images at 8, 24 and 1 bits per pixel, once through the
// flip-rotator and once through OpenCV. MakeImage supplies both sides with equal pixels, and a
// shared helper runs the rotator cases. Output buffers swap width and height and are allocated
// before the loop, so the loops measure the pixel work alone. For the 1-bit page, OpenCV's side
// also pays for unpacking and packing, because cv::rotate moves whole elements, not bits.
constexpr UINT kPhotoW = 5472, kPhotoH = 3648;  // 19.96 megapixels
constexpr UINT kPageW = 2480, kPageH = 3508;    // A4 at 300 dpi

struct Image {
    KvComPtr<IWICBitmap> bitmap;
    std::vector<BYTE> pixels;  // the same rows, tightly packed
    // Bytes per row, rounded up to whole bytes with no further alignment.
    UINT stride = 0;
};

// The fixed seed makes separate calls with the same size and depth produce identical bytes, so the
// two benchmarks of a pair can each hold their own image and still be comparable. At 1 bpp one
// random byte sets eight pixels.
Image MakeImage(UINT w, UINT h, const GUID& format, UINT bpp) {
    Image img;
    img.stride = (w * bpp + 7) / 8;
    img.pixels.resize(size_t(img.stride) * h);
    std::mt19937 rng(7);
    for (auto& b : img.pixels) {
        b = BYTE(rng());
    }
    KvWicCreateBitmapFromMemory(w, h, format, img.stride, UINT(img.pixels.size()), img.pixels.data(),
                                img.bitmap.put());
    return img;
}

void RotateWithFlipRotator(benchmark::State& state, const Image& img, UINT w, UINT h, UINT bpp) {
    KvComPtr<IWICBitmapFlipRotator> fr;
    KvWicCreateFlipRotator(fr.put());
    fr->Initialize(img.bitmap, WICBitmapTransformRotate90);
    // After the turn a row is h pixels long and there are w rows. For the 1-bit page that gives
    // (3508 + 7) / 8 = 439 bytes per row and 2480 rows.
    const UINT outStride = (h * bpp + 7) / 8;
    std::vector<BYTE> out(size_t(outStride) * w);
    for (auto _ : state) {
        // A null rectangle asks for the whole turned image, so the buffer must hold outStride * w
        // bytes.
        if (FAILED(fr->CopyPixels(nullptr, outStride, UINT(out.size()), out.data()))) {
            state.SkipWithError("CopyPixels failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * w * h);
}

void BM_FlipRotator_Rotate90_8bpp(benchmark::State& state) {
    // Static because the library may call a benchmark function several times while it settles the
    // iteration count; the image is then built once.
    static const Image img = MakeImage(kPhotoW, kPhotoH, GUID_WICPixelFormat8bppGray, 8);
    RotateWithFlipRotator(state, img, kPhotoW, kPhotoH, 8);
}

void BM_OpenCV_Rotate90_8bpp(benchmark::State& state) {
    static const Image img = MakeImage(kPhotoW, kPhotoH, GUID_WICPixelFormat8bppGray, 8);
    // Keeps OpenCV on one thread, so its figure is not helped by extra cores. The setting is
    // process-wide.
    cv::setNumThreads(1);
    // The Mat wraps the vector without copying, and takes rows before columns. The cast is needed
    // because the constructor wants a non-const pointer; rotate just reads the source.
    const cv::Mat src(int(kPhotoH), int(kPhotoW), CV_8UC1, const_cast<BYTE*>(img.pixels.data()), img.stride);
    // Already of the turned size and type, so cv::rotate can reuse this memory instead of
    // allocating in the loop.
    cv::Mat dst(int(kPhotoW), int(kPhotoH), CV_8UC1);
    for (auto _ : state) {
        cv::rotate(src, dst, cv::ROTATE_90_CLOCKWISE);
        benchmark::DoNotOptimize(dst.data);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPhotoW * kPhotoH);
}

void BM_FlipRotator_Rotate90_24bpp(benchmark::State& state) {
    static const Image img = MakeImage(kPhotoW, kPhotoH, GUID_WICPixelFormat24bppBGR, 24);
    RotateWithFlipRotator(state, img, kPhotoW, kPhotoH, 24);
}

void BM_OpenCV_Rotate90_24bpp(benchmark::State& state) {
    static const Image img = MakeImage(kPhotoW, kPhotoH, GUID_WICPixelFormat24bppBGR, 24);
    cv::setNumThreads(1);
    const cv::Mat src(int(kPhotoH), int(kPhotoW), CV_8UC3, const_cast<BYTE*>(img.pixels.data()), img.stride);
    cv::Mat dst(int(kPhotoW), int(kPhotoH), CV_8UC3);
    for (auto _ : state) {
        cv::rotate(src, dst, cv::ROTATE_90_CLOCKWISE);
        benchmark::DoNotOptimize(dst.data);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPhotoW * kPhotoH);
}

void BM_FlipRotator_Rotate90_1bpp_A4(benchmark::State& state) {
    static const Image img = MakeImage(kPageW, kPageH, GUID_WICPixelFormatBlackWhite, 1);
    RotateWithFlipRotator(state, img, kPageW, kPageH, 1);
}

// The OpenCV route for packed bits: unpack to one byte per pixel, rotate, pack.
void BM_OpenCV_Rotate90_1bpp_A4_UnpackRotatePack(benchmark::State& state) {
    static const Image img = MakeImage(kPageW, kPageH, GUID_WICPixelFormatBlackWhite, 1);
    cv::setNumThreads(1);
    cv::Mat bytes(int(kPageH), int(kPageW), CV_8UC1), turned(int(kPageW), int(kPageH), CV_8UC1);
    const UINT outStride = (kPageH + 7) / 8;
    std::vector<BYTE> out(size_t(outStride) * kPageW);
    for (auto _ : state) {
        for (UINT y = 0; y < kPageH; ++y) {
            const BYTE* s = img.pixels.data() + size_t(y) * img.stride;
            BYTE* d = bytes.ptr<BYTE>(int(y));
            for (UINT x = 0; x < kPageW; ++x) {
                // The leftmost pixel is the top bit. For x = 10 this reads byte 1 and shifts by 5.
                // Negating the isolated bit gives 0xFF for 1 and 0 for 0.
                d[x] = BYTE(-((s[x >> 3] >> (7 - (x & 7))) & 1));
            }
        }
        cv::rotate(bytes, turned, cv::ROTATE_90_CLOCKWISE);
        for (UINT y = 0; y < kPageW; ++y) {
            const BYTE* s = turned.ptr<BYTE>(int(y));
            BYTE* d = out.data() + size_t(y) * outStride;
            for (UINT x = 0; x < kPageH; x += 8) {
                UINT v = 0;
                for (UINT k = 0; k < 8; ++k) {
                    // 3508 is not a multiple of eight. In the last group x = 3504, so k = 0 to 3
                    // take real pixels and k = 4 to 7 shift in zeros; without the test the read
                    // would run past the row.
                    v = (v << 1) | (x + k < kPageH ? (s[x + k] & 1u) : 0u);
                }
                d[x >> 3] = BYTE(v);
            }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPageW * kPageH);
}

BENCHMARK(BM_FlipRotator_Rotate90_8bpp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCV_Rotate90_8bpp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlipRotator_Rotate90_24bpp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCV_Rotate90_24bpp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlipRotator_Rotate90_1bpp_A4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCV_Rotate90_1bpp_A4_UnpackRotatePack)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
