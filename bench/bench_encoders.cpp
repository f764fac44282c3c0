// Encoding a page: the engine's BMP writer beside one Write of the same bytes, and
// the GIF encoder (optimised palette and encoding) beside giflib's own quantizer and
// writer on the same pixels.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <cstdlib>
#include <memory>

#include "bench/bench_support.h"
#include "image/KvWicBaseEncoder.h"
#include "kernel/StreamImplCreator.h"
#include "platform/wic/wicguids.h"

namespace {

// Times two pairs of page writers, with each result set beside a lower-level yardstick. The BMP
// pair writes into a preallocated stream that is rewound before every pass, and reports bytes per
// second for the same byte count. The GIF pair starts from the same FillSmoothNoise call and
// reports pixels, since compressed sizes may differ. Page and plane setup stays outside the timed
// loops, while encoders and GIF outputs are made anew inside them.
constexpr UINT kWidth = 2480, kHeight = 3508;  // A4 at 300 dpi

// The function-local static builds the page on the first call and hands the same bitmap to later
// callers, so the BMP and GIF runs encode one image.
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
    // A BMP has 54 bytes of headers before its pixels. A row is 2480 * 3 = 7440 bytes, already a
    // multiple of four, so no row padding enters the sum: 54 + 7440 * 3508 = 26,099,574 bytes.
    const UINT64 bytes = 54 + UINT64(kWidth) * 3 * kHeight;
    KvComPtr<IStream> stream = PreparedStream(bytes);
    KviSaveOption option;
    for (auto _ : state) {
        LARGE_INTEGER zero{};
        // The block has room for one page, so each pass must start again at offset 0 instead of
        // where the last one ended.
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

void BM_GifWrite(benchmark::State& state) {
    KvComPtr<IWICBitmap> page = Page24();
    KviSaveOption option;
    for (auto _ : state) {
        KvComPtr<IStream> stream;
        KVWICKERNEL::StreamImplCreator::CreateSpooledWriteStream(stream.put());
        std::unique_ptr<KvWicBaseEncoder> encoder(CreateEncoder(KvWicFileFormat_GIF));
        if (FAILED(encoder->Initialize(stream, &option)) || FAILED(encoder->SaveImage(page))) {
            state.SkipWithError("save failed");
            break;
        }
    }
    benchsupport::SetPixels(state, kWidth, kHeight);
}
BENCHMARK(BM_GifWrite)->Unit(benchmark::kMillisecond);

// giflib's write callback. UserData is the pointer given to EGifOpen, here the caller's running
// total. Returning the full count matters, because giflib takes a different number as a failed
// write.
int DiscardOutput(GifFileType* gif, const GifByteType* data, int bytes) {
    auto* total = static_cast<size_t*>(gif->UserData);
    *total += size_t(bytes);
    benchmark::DoNotOptimize(data);
    return bytes;
}

void BM_GiflibQuantizeAndSpew(benchmark::State& state) {
    // giflib takes planes: split the page's BGR rows once, outside the loop.
    std::vector<BYTE> rows(size_t(kWidth) * 3 * kHeight);
    benchsupport::FillSmoothNoise(rows.data(), size_t(kWidth) * 3, kWidth, kHeight, 3);
    const size_t n = size_t(kWidth) * kHeight;
    std::vector<GifByteType> r(n), g(n), b(n);
    for (size_t i = 0; i < n; ++i) {
        b[i] = rows[3 * i];
        g[i] = rows[3 * i + 1];
        r[i] = rows[3 * i + 2];
    }
    std::vector<GifByteType> indices(n);
    for (auto _ : state) {
        // Input and output at once: the limit going in, the number of colours found coming out. It
        // is therefore set again on each pass.
        int colours = 256;
        GifColorType map[256];
        if (GifQuantizeBuffer(kWidth, kHeight, &colours, r.data(), g.data(), b.data(), indices.data(), map) !=
            GIF_OK) {
            state.SkipWithError("quantize failed");
            break;
        }
        size_t total = 0;
        int error = 0;
        GifFileType* gif = EGifOpen(&total, DiscardOutput, &error);
        // EGifSpew takes the screen size and global colour map from these fields, so they must be
        // filled in before it runs.
        gif->SWidth = kWidth;
        gif->SHeight = kHeight;
        gif->SColorResolution = 8;
        // GifMakeMapObject accepts powers of two only, so the full 256 entries are passed and not
        // the count left in colours.
        gif->SColorMap = GifMakeMapObject(256, map);
        // Zeroed fields place the image at offset 0, 0, not interlaced and with no local colour
        // map, so the global map applies.
        SavedImage image{};
        image.ImageDesc.Width = kWidth;
        image.ImageDesc.Height = kHeight;
        image.RasterBits = indices.data();
        SavedImage* saved = GifMakeSavedImage(gif, &image);
        saved->RasterBits = static_cast<GifByteType*>(malloc(n));
        memcpy(saved->RasterBits, indices.data(), n);
        EGifSpew(gif);  // closes and frees
        benchmark::DoNotOptimize(total);
    }
    benchsupport::SetPixels(state, kWidth, kHeight);
}
BENCHMARK(BM_GiflibQuantizeAndSpew)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
