// Conversion of an image to a packed DIB, and reading a DIB-backed bitmap, beside a
// memcpy of the same pixel bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bitmap/DibBitmap.h"
#include "bitmap/KestravaImagingFactory.h"
#include "imageutil/KvWicImageUtil_DIBFunc.h"
#include "platform/com/comptr.h"

namespace {

constexpr UINT kWidth = 2480;  // an A4 page at 300 dpi
constexpr UINT kHeight = 3508;

KvComPtr<IWICBitmap> MakeSource(const GUID& format) {
    std::vector<BYTE> rows(size_t(kWidth) * 3 * kHeight);
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i] = BYTE(i * 7);
    }
    KvComPtr<IWICImagingFactory> factory;
    GetImagingFactory(factory.put());
    KvComPtr<IWICBitmap> bitmap;
    factory->CreateBitmapFromMemory(kWidth, kHeight, format, kWidth * 3, UINT(rows.size()), rows.data(),
                                    bitmap.put());
    return bitmap;
}

void BM_Memcpy(benchmark::State& state) {
    const size_t bytes = size_t(kWidth) * 3 * kHeight;
    std::vector<BYTE> src(bytes, 1), dst(bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void CreateDib(benchmark::State& state, const GUID& format) {
    auto source = MakeSource(format);
    for (auto _ : state) {
        HGLOBAL dib = nullptr;
        if (FAILED(KVWICIMAGE_UTILITY::DIB_CONVERT::CreateHDIBFromImage(source, &dib))) {
            state.SkipWithError("conversion failed");
            return;
        }
        GlobalFree(dib);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kWidth) * 3 * kHeight);
}

void BM_CreateHDIB_24bppBGR(benchmark::State& state) { CreateDib(state, GUID_WICPixelFormat24bppBGR); }
void BM_CreateHDIB_24bppRGB(benchmark::State& state) { CreateDib(state, GUID_WICPixelFormat24bppRGB); }

void BM_DibBitmapCopyPixels(benchmark::State& state) {
    auto source = MakeSource(GUID_WICPixelFormat24bppBGR);
    HGLOBAL dib = nullptr;
    KVWICIMAGE_UTILITY::DIB_CONVERT::CreateHDIBFromImage(source, &dib);
    KvComPtr<IWICBitmap> bitmap;
    if (FAILED(CDibBitmap::CreateDibBitmap(dib, bitmap.put()))) {
        state.SkipWithError("no DIB bitmap");
        return;
    }
    std::vector<BYTE> out(size_t(kWidth) * 3 * kHeight);
    for (auto _ : state) {
        bitmap->CopyPixels(nullptr, kWidth * 3, UINT(out.size()), out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateHDIB_24bppBGR)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateHDIB_24bppRGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DibBitmapCopyPixels)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
