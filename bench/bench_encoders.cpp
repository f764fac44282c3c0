// Encoding a page: the engine's BMP writer beside one Write of the same bytes.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/bench_support.h"
#include "image/KvWicBaseEncoder.h"
#include "kernel/StreamImplCreator.h"
#include "platform/wic/wicguids.h"

namespace {

constexpr UINT kWidth = 2480, kHeight = 3508;  // A4 at 300 dpi

KvComPtr<IWICBitmap> Page24() {
    static KvComPtr<IWICBitmap> page = [] {
        std::vector<BYTE> rows(size_t(kWidth) * 3 * kHeight);
        benchsupport::FillSmoothNoise(rows.data(), size_t(kWidth) * 3, kWidth, kHeight, 3);
        return benchsupport::BitmapFromRows(kWidth, kHeight, GUID_WICPixelFormat24bppBGR, rows.data(),
                                            size_t(kWidth) * 3, size_t(kWidth) * 3);
    }();
    return page;
}

// A memory stream of the page's size, reused so that the first touch of its pages is
// not measured.
KvComPtr<IStream> PreparedStream(UINT64 bytes) {
    KvComPtr<IStream> stream;
    BYTE* block = static_cast<BYTE*>(malloc(bytes));
    memset(block, 0, bytes);
    KVWICKERNEL::StreamImplCreator::CreateFixedMemWriteStream(block, UINT(bytes), stream.put());
    return stream;
}

void BM_BmpWrite(benchmark::State& state) {
    KvComPtr<IWICBitmap> page = Page24();
    const UINT64 bytes = 54 + UINT64(kWidth) * 3 * kHeight;
    KvComPtr<IStream> stream = PreparedStream(bytes);
    KviSaveOption option;
    for (auto _ : state) {
        LARGE_INTEGER zero{};
        stream->Seek(zero, STREAM_SEEK_SET, nullptr);
        std::unique_ptr<KvWicBaseEncoder> encoder(CreateEncoder(KvWicFileFormat_BMP));
        if (FAILED(encoder->Initialize(stream, &option)) || FAILED(encoder->SaveImage(page))) {
            state.SkipWithError("save failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_BmpWrite)->Unit(benchmark::kMillisecond);

void BM_OneWriteOfTheSameBytes(benchmark::State& state) {
    const UINT64 bytes = 54 + UINT64(kWidth) * 3 * kHeight;
    std::vector<BYTE> data(bytes, 7);
    KvComPtr<IStream> stream = PreparedStream(bytes);
    for (auto _ : state) {
        LARGE_INTEGER zero{};
        stream->Seek(zero, STREAM_SEEK_SET, nullptr);
        ULONG written = 0;
        stream->Write(data.data(), ULONG(bytes), &written);
        benchmark::DoNotOptimize(written);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_OneWriteOfTheSameBytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
