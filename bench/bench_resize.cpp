// Resize: halving a 20-megapixel 24-bit photo (the integer path) beside
// cv::resize INTER_AREA on the same pixels at one thread and at all cores; and the
// streaming area resize of a 1 GiB image pulled row by row from a source without
// storage, with the process's peak memory over the run.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "imageutil/KvOpenCV.h"
#include "imageutil/KvWicImageUtil_Resize.h"
#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/wic/wicguids.h"

namespace {

using namespace KVWICIMAGE_UTILITY::IMAGE_RESIZE;

// Measures two resize paths: halving an in-memory photo, beside OpenCV on the same pixels, and
// shrinking a far larger image that is computed as it is read. GetPhoto holds the shared photo
// both as a bitmap and as plain rows, so the two halving benchmarks start from equal data.
// GeneratedSource feeds the streaming benchmark, which also reads the process's memory figures
// from /proc to report how far the peak rises above the start. Both photo sides are even, so
// halving is an exact 2:1 step to 2736 x 1824.
constexpr UINT kPhotoW = 5472, kPhotoH = 3648;  // 19.96 megapixels
const KviResizeOption kInterpolate{8, 1, {}};

struct Photo {
    KvComPtr<IWICBitmap> bitmap;
    std::vector<BYTE> pixels;  // the same rows, tightly packed
};

// Built once, on the first call, which each caller makes before its timed loop. The rows must
// outlive the benchmarks, since the OpenCV one wraps them without a copy.
const Photo& GetPhoto() {
    static const Photo photo = [] {
        Photo p;
        p.pixels = benchsupport::RandomBytes(size_t(kPhotoW) * kPhotoH * 3, 7);
        p.bitmap = benchsupport::BitmapFromRows(kPhotoW, kPhotoH, GUID_WICPixelFormat24bppBGR, p.pixels.data(),
                                                size_t(kPhotoW) * 3, size_t(kPhotoW) * 3);
        return p;
    }();
    return photo;
}

void BM_Resize_Half_24bpp(benchmark::State& state) {
    const Photo& photo = GetPhoto();
    for (auto _ : state) {
        KvComPtr<IWICBitmap> result;
        if (FAILED(Resize(photo.bitmap, kPhotoW / 2, kPhotoH / 2, &kInterpolate, result.put()))) {
            state.SkipWithError("Resize failed");
            break;
        }
        benchmark::DoNotOptimize(result.get());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPhotoW * kPhotoH);
}
BENCHMARK(BM_Resize_Half_24bpp)->Unit(benchmark::kMillisecond)->UseRealTime();

// arg: OpenCV threads (0 = all cores).
void BM_CvResize_Area_Half_24bpp(benchmark::State& state) {
    const Photo& photo = GetPhoto();
    const int threads = int(state.range(0));
    const int saved = cv::getNumThreads();
    // OpenCV takes 0 as a request to run without threads, so the argument 0 is turned into the
    // core count first.
    cv::setNumThreads(threads == 0 ? int(std::thread::hardware_concurrency()) : threads);
    // The Mat constructor wants a non-const pointer; the matrix is just the source of the resize,
    // so the shared rows are not written.
    cv::Mat source(int(kPhotoH), int(kPhotoW), CV_8UC3, const_cast<BYTE*>(photo.pixels.data()));
    for (auto _ : state) {
        // Allocated inside the loop, as the engine also makes a new result each time. Size and
        // type already fit, so cv::resize writes into it directly.
        cv::Mat target(int(kPhotoH / 2), int(kPhotoW / 2), CV_8UC3);
        cv::resize(source, target, target.size(), 0, 0, cv::INTER_AREA);
        benchmark::DoNotOptimize(target.data);
    }
    // Read before the next line restores the earlier setting, which is global to the process and
    // would otherwise carry over into later benchmarks.
    state.counters["threads"] = cv::getNumThreads();
    cv::setNumThreads(saved);
    state.SetItemsProcessed(int64_t(state.iterations()) * kPhotoW * kPhotoH);
}
BENCHMARK(BM_CvResize_Area_Half_24bpp)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 24-bit source that makes its rows on demand and stores nothing.
class GeneratedSource : public KvComObject<IWICBitmapSource> {
public:
    GeneratedSource(UINT w, UINT h) : m_w(w), m_h(h) {}
    HRESULT GetSize(UINT* w, UINT* h) override {
        *w = m_w;
        *h = m_h;
        return S_OK;
    }
    HRESULT GetPixelFormat(WICPixelFormatGUID* f) override {
        *f = GUID_WICPixelFormat24bppBGR;
        return S_OK;
    }
    HRESULT GetResolution(double* x, double* y) override {
        *x = *y = 96.0;
        return S_OK;
    }
    HRESULT CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
    // Needs a non-null rect, and a buffer large enough for it, as the size argument is ignored and
    // nothing is clipped.
    HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT, BYTE* buffer) override {
        for (INT r = 0; r < rect->Height; ++r) {
            BYTE* row = buffer + size_t(r) * stride;
            const UINT y = UINT(rect->Y + r);
            for (INT x = 0; x < rect->Width * 3; ++x) {
                // The value depends on the absolute position alone, so rows agree however the
                // caller cuts its requests. Byte 6 of row 1 is 6 * 7 + 3 = 45, whether reached
                // with X = 0 and x = 6 or with X = 2 and x = 0.
                row[x] = BYTE((UINT(rect->X) * 3 + UINT(x)) * 7 + y * 3);
            }
        }
        return S_OK;
    }

private:
    UINT m_w, m_h;
};

// Peak resident memory (VmHWM) in bytes; writing 5 to clear_refs resets it.
int64_t PeakResidentBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            // Skips the six characters of the label; stoll passes over the blanks and stops at the
            // unit. The figure is in units of 1024 bytes: 2048 gives 2097152.
            return std::stoll(line.substr(6)) * 1024;
        }
    }
    return -1;
}
int64_t CurrentResidentBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stoll(line.substr(6)) * 1024;
        }
    }
    return -1;
}
// The temporary stream is flushed and closed at the end of the statement, so the reset has been
// written before the function returns.
void ResetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// 20000 x 17896 x 3 bytes = 1.0 GiB of source rows into 6000 x 5000 (a ratio that
// is no whole factor).
void BM_StreamingResize_1GiB_24bpp(benchmark::State& state) {
    constexpr UINT kW = 20000, kH = 17896, kNewW = 6000, kNewH = 5000;
    KvComPtr<IWICBitmapSource> source(new GeneratedSource(kW, kH), true);
    int64_t peakAbove = 0;
    for (auto _ : state) {
        // The baseline is taken before the reset and the resize, so the difference includes the
        // result bitmap itself, about 86 MiB.
        const int64_t before = CurrentResidentBytes();
        ResetPeakResident();
        KvComPtr<IWICBitmap> result;
        if (FAILED(StreamingResize(source, kNewW, kNewH, &kInterpolate, result.put()))) {
            state.SkipWithError("StreamingResize failed");
            break;
        }
        peakAbove = std::max<int64_t>(peakAbove, PeakResidentBytes() - before);
        benchmark::DoNotOptimize(result.get());
    }
    state.counters["source_MiB"] = double(uint64_t(kW) * kH * 3) / 1048576.0;
    state.counters["result_MiB"] = double(uint64_t(kNewW) * kNewH * 3) / 1048576.0;
    state.counters["peak_above_start_MiB"] = double(peakAbove) / 1048576.0;
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 3);
}
// One fixed pass, in place of the library's own choice of a repeat count.
BENCHMARK(BM_StreamingResize_1GiB_24bpp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
