// The system format converter's 24bppBGR -> 8bppGray beside OpenCV's cvtColor on the
// same 20-megapixel buffer, one thread each.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

// OpenCV's headers mix enumerations in arithmetic, which C++20 warns about.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-enum-enum-conversion"
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#pragma GCC diagnostic pop

#include "bench/bench_support.h"
#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/wic/WICFormatConverter.h"
#include "platform/wic/wincodec.h"

namespace {

// The frame holds 5472 x 3648 = 19,961,856 pixels. A packed 24-bit row takes 16,416 bytes, so the
// whole source is 59,885,568 bytes.
constexpr UINT kWidth = 5472;
constexpr UINT kHeight = 3648;

// Built on the first call and then shared, so both benchmarks convert identical bytes.
const std::vector<BYTE>& Pixels() {
    static const std::vector<BYTE> pixels = [] {
        return benchsupport::RandomBytes(size_t(kWidth) * kHeight * 3, 42);
    }();
    return pixels;
}

// A plain source over the buffer: CopyPixels copies the rectangle's rows.
class BufferSource final : public KvComObject<IWICBitmapSource> {
public:
    HRESULT GetSize(UINT* w, UINT* h) override {
        *w = kWidth, *h = kHeight;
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
    // A 24-bit format carries its colours in the pixels, so there is no palette to hand over.
    HRESULT CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
    // rc must point to a rectangle inside the image, and buffer must hold its rows at the given
    // stride, because the size argument is not used. With X = 2 and Y = 1, the first row is read
    // from byte (1 * 5472 + 2) * 3 = 16422.
    HRESULT CopyPixels(const WICRect* rc, UINT stride, UINT, BYTE* buffer) override {
        const BYTE* src = Pixels().data();
        for (INT y = 0; y < rc->Height; ++y) {
            std::memcpy(buffer + size_t(y) * stride, src + (size_t(rc->Y + y) * kWidth + rc->X) * 3,
                        size_t(rc->Width) * 3);
        }
        return S_OK;
    }
};

void BM_SystemConverter_BGR24ToGray8(benchmark::State& state) {
    kvwic::KvPixelLayout layout{};
    if (!kvwic::KvFormatConverterLayout(GUID_WICPixelFormat24bppBGR, &layout)) {
        state.SkipWithError("format not supported");
        return;
    }
    KvComPtr<IWICBitmapSource> source(new BufferSource);
    std::vector<BYTE> out(size_t(kWidth) * kHeight);
    for (auto _ : state) {
        // A new converter is made and initialised in each pass, so that setup is part of the
        // measured time together with the conversion.
        KvComPtr<IWICFormatConverter> converter;
        KvWicCreateFormatConverter(&converter);
        const HRESULT hr = converter->Initialize(source, GUID_WICPixelFormat8bppGray, WICBitmapDitherTypeNone,
                                                 nullptr, 0.0, WICBitmapPaletteTypeCustom);
        // The null rectangle asks for the whole image. The grey output has one byte per pixel, so
        // its stride is simply kWidth.
        if (FAILED(hr) || FAILED(converter->CopyPixels(nullptr, kWidth, UINT(out.size()), out.data()))) {
            state.SkipWithError("conversion failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Items are pixels in both benchmarks, which makes their rates directly comparable. The
    // product is taken in 64 bits because 216 iterations already exceed 2^32 pixels.
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_SystemConverter_BGR24ToGray8)->Unit(benchmark::kMillisecond);

void BM_OpenCV_CvtColorBGR2GRAY(benchmark::State& state) {
    // This setting is global to OpenCV in the process and stays in force after the benchmark ends.
    cv::setNumThreads(1);
    // The matrix only wraps the shared vector and copies nothing. The cast is needed because the
    // constructor takes a non-const pointer; cvtColor only reads from src. No step is given, so
    // rows are taken as packed, as they are in Pixels().
    const cv::Mat src(int(kHeight), int(kWidth), CV_8UC3, const_cast<BYTE*>(Pixels().data()));
    // Already has the size and type cvtColor needs, so the call reuses this memory and no
    // allocation is timed.
    cv::Mat dst(int(kHeight), int(kWidth), CV_8UC1);
    for (auto _ : state) {
        cv::cvtColor(src, dst, cv::COLOR_BGR2GRAY);
        benchmark::DoNotOptimize(dst.data);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_OpenCV_CvtColorBGR2GRAY)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
