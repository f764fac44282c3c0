// Rotation through the engine beside OpenCV on the same pixels, at one thread and at
// all cores (the argument; 0 = all): a 30-degree bilinear turn of a 24-bit
// 12-megapixel photo against cv::warpAffine into a new matrix (the bridge's
// overhead: working bitmap, destination bitmap, locks), the tiled warp against
// cv::warpAffine on an 8-bit image both can take, and a quarter turn of a 1-bit A4
// page at 300 dpi beside a memcpy of its bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/bench_support.h"
#include "imageutil/KvOpenCV.h"
#include "imageutil/KvWicImageUtil_Rotate.h"
#include "imageutil/TiledAffineWarp.h"
#include "platform/com/comptr.h"
#include "platform/win32/parallel.h"
#include "platform/wic/wicguids.h"

namespace {

// Compares rotation by the engine with OpenCV or a plain copy. Three lazily built static inputs (a
// colour photo, a grey image with its matrices, and a 1-bit page) are shared by the benchmarks of
// each pair, so both sides work on the same data. Each benchmark first calls SetThreads, which
// applies the argument to OpenCV and to the engine's own thread pool setting, then fetches its
// input before the timed loop. The rotation results are made anew in each iteration, while the
// warp and copy outputs are allocated once.
constexpr UINT kPhotoW = 4240, kPhotoH = 2832;  // 12 megapixels
constexpr UINT kPageW = 2480, kPageH = 3508;    // A4 at 300 dpi

// Bytes in a row without padding, rounded up: 310 for the 2480-pixel page at 1 bit, 12720 for the
// photo at 24 bits.
UINT TightStride(UINT w, UINT bits) { return (w * bits + 7) / 8; }

// An engine bitmap holding the given tight rows.
KvComPtr<IWICBitmap> MakeBitmap(UINT w, UINT h, const GUID& format, UINT bits, const std::vector<BYTE>& rows) {
    const UINT tight = TightStride(w, bits);
    return benchsupport::BitmapFromRows(w, h, format, rows.data(), tight, tight);
}

std::vector<BYTE> RandomRows(size_t bytes, UINT seed) { return benchsupport::RandomBytes(bytes, seed); }

void SetThreads(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    // For OpenCV 0 would mean no threading, while a negative count restores its default, so 0 is
    // mapped to -1. The engine's setting takes the 0 unchanged.
    cv::setNumThreads(threads == 0 ? -1 : threads);
    KvParallel::SetMaxThreads(static_cast<UINT>(threads));
}

struct Photo {
    KvComPtr<IWICBitmap> bitmap;
    cv::Mat pixels;  // the same rows, read back from the bitmap
};

// The matrix is filled first and the bitmap is then built from a copy of its bytes, so both hold
// the same image.
const Photo& GetPhoto() {
    static const Photo photo = [] {
        Photo p;
        // A smooth photo-like image: blurred noise.
        p.pixels = cv::Mat(kPhotoH, kPhotoW, CV_8UC3);
        cv::randu(p.pixels, 0, 256);
        cv::GaussianBlur(p.pixels, p.pixels, cv::Size(7, 7), 0);
        // Reads the matrix as one block of 4240 x 2832 x 3 bytes. This holds because a newly
        // created Mat has no gaps between its rows.
        std::vector<BYTE> rows(p.pixels.data, p.pixels.data + p.pixels.total() * 3);
        p.bitmap = MakeBitmap(kPhotoW, kPhotoH, GUID_WICPixelFormat24bppBGR, 24, rows);
        return p;
    }();
    return photo;
}

void BM_Rotate30_Engine(benchmark::State& state) {
    SetThreads(state);
    const Photo& photo = GetPhoto();
    const KviRotateOption option{12, 1, 0, 1, 0, 0x00FFFFFF};
    for (auto _ : state) {
        KvComPtr<IWICBitmap> result;
        if (FAILED(KVWICIMAGE_UTILITY::IMAGE_ROTATE::Rotate(photo.bitmap, 30.0, &option, result.put()))) {
            state.SkipWithError("Rotate failed");
            break;
        }
        benchmark::DoNotOptimize(result.get());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPhotoW * kPhotoH);
}

void BM_Rotate30_OpenCV(benchmark::State& state) {
    SetThreads(state);
    const Photo& photo = GetPhoto();
    // Pixel centres lie on whole coordinates, so the middle of 4240 columns is 2119.5, not 2120.
    const cv::Point2f center((kPhotoW - 1) * 0.5f, (kPhotoH - 1) * 0.5f);
    // Positive angles turn counter-clockwise in OpenCV, so -30 is a clockwise turn.
    cv::Mat matrix = cv::getRotationMatrix2D(center, -30.0, 1.0);
    const cv::Rect2f box = cv::RotatedRect(center, cv::Size2f(kPhotoW, kPhotoH), 30.0f).boundingRect2f();
    // The box that holds the turned photo is about 5087.95 x 4572.58 and rounds to 5088 x 4573.
    const cv::Size size(int(box.width + 0.5f), int(box.height + 0.5f));
    // Moves the photo's centre to the centre of the larger output; without it corners would fall
    // outside. Here the shift is 2543.5 - 2119.5 = 424 across and 2286 - 1415.5 = 870.5 down.
    matrix.at<double>(0, 2) += (size.width - 1) * 0.5 - center.x;
    matrix.at<double>(1, 2) += (size.height - 1) * 0.5 - center.y;
    for (auto _ : state) {
        cv::Mat out;  // a new image each time, as the engine makes one
        cv::warpAffine(photo.pixels, out, matrix, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                       cv::Scalar(255, 255, 255, 0));
        benchmark::DoNotOptimize(out.data);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPhotoW * kPhotoH);
}

// The tiled warp against the warp it stands in for, where both can run.
struct GrayPair {
    cv::Mat source;
    cv::Mat matrix;
    cv::Mat inverse;
};

// Keeps the turn in both directions: warpAffine takes the source-to-target matrix and inverts it
// itself, whereas TiledAffineWarp is handed the inverse. The two must describe the same turn for
// the comparison to hold.
const GrayPair& GetGray() {
    static const GrayPair pair = [] {
        GrayPair p;
        p.source = cv::Mat(4000, 6000, CV_8UC1);
        cv::randu(p.source, 0, 256);
        cv::GaussianBlur(p.source, p.source, cv::Size(5, 5), 0);
        p.matrix = cv::getRotationMatrix2D(cv::Point2f(2999.5f, 1999.5f), -30.0, 1.0);
        cv::invertAffineTransform(p.matrix, p.inverse);
        return p;
    }();
    return pair;
}

void BM_Warp30_Tiled(benchmark::State& state) {
    SetThreads(state);
    const GrayPair& pair = GetGray();
    // Same size as the source, so the turned corners are cut off and uncovered areas get the fill
    // value 0. It is written once here, before timing starts.
    cv::Mat out(pair.source.size(), CV_8UC1, cv::Scalar(0));
    for (auto _ : state) {
        // The object is built in each iteration, so its construction is timed together with Run.
        TiledAffineWarp(pair.source, out, pair.inverse, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0)).Run();
        benchmark::DoNotOptimize(out.data);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * pair.source.total());
}

void BM_Warp30_OpenCV(benchmark::State& state) {
    SetThreads(state);
    const GrayPair& pair = GetGray();
    cv::Mat out(pair.source.size(), CV_8UC1, cv::Scalar(0));
    for (auto _ : state) {
        cv::warpAffine(pair.source, out, pair.matrix, out.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                       cv::Scalar(0));
        benchmark::DoNotOptimize(out.data);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * pair.source.total());
}

struct Page {
    KvComPtr<IWICBitmap> bitmap;
    std::vector<BYTE> rows;
};

const Page& GetPage() {
    static const Page page = [] {
        Page p;
        p.rows = RandomRows(size_t(TightStride(kPageW, 1)) * kPageH, 3);
        for (BYTE& b : p.rows) {
            // About one byte in eight has its low three bits clear and becomes ink: 8 turns into
            // 296 mod 256 = 40, and 0 stays fully black. The others become eight white pixels.
            b = (b & 7) == 0 ? BYTE(b * 37) : 0xFF;  // mostly white, some ink
        }
        p.bitmap = MakeBitmap(kPageW, kPageH, GUID_WICPixelFormatBlackWhite, 1, p.rows);
        return p;
    }();
    return page;
}

void BM_QuarterTurn_A4_1bpp_Engine(benchmark::State& state) {
    SetThreads(state);
    // A plain pointer is enough, because the static page keeps the bitmap alive until the program
    // ends.
    IWICBitmap* page = GetPage().bitmap;
    for (auto _ : state) {
        KvComPtr<IWICBitmap> result;
        if (FAILED(KVWICIMAGE_UTILITY::IMAGE_ROTATE::Rotate(page, 90.0, nullptr, result.put()))) {
            state.SkipWithError("Rotate failed");
            break;
        }
        benchmark::DoNotOptimize(result.get());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPageW * kPageH);
}

// The copy runs on the calling thread whatever the argument says. Its target is reused, so unlike
// the engine's time this one contains no allocation.
void BM_QuarterTurn_A4_1bpp_Memcpy(benchmark::State& state) {
    SetThreads(state);
    const std::vector<BYTE>& page = GetPage().rows;
    std::vector<BYTE> out(page.size());
    for (auto _ : state) {
        std::memcpy(out.data(), page.data(), page.size());
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler treat the copied bytes as used, so the memcpy cannot be dropped.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPageW * kPageH);
}

}  // namespace

// Wall-clock time is used because the CPU time of the main thread would leave out work done on
// other threads.
BENCHMARK(BM_Rotate30_Engine)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Rotate30_OpenCV)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Warp30_Tiled)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Warp30_OpenCV)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QuarterTurn_A4_1bpp_Engine)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QuarterTurn_A4_1bpp_Memcpy)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
