// The stream adapter's cost: a 12-megapixel JPEG and an A4 G4 TIFF loaded through an
// adapter over a MemoryStream, beside the memory-block load of the same bytes.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "api/kvi.h"
#include "bench/bench_support.h"
#include "managed/Internal/StreamAdapter.h"
#include "platform/dotnet/MemoryStream.h"

namespace {

using Kestrava::Imaging::Internal::StreamAdapter;

// Saves the bitmap through an adapter and copies the bytes out of the stream behind it, which the
// local shared_ptr keeps reachable after the save. Failure gives an empty vector, which the load
// functions report as "no input".
std::vector<BYTE> Encode(IWICBitmapSource* source, KvWicFileFormat format) {
    auto memory = std::make_shared<System::IO::MemoryStream>();
    KvComPtr<IStream> adapter(new StreamAdapter(memory));
    const KviSaveOption option;
    if (FAILED(Kvi_SaveImageStream(source, adapter, format, &option))) {
        return {};
    }
    return memory->ToArray();
}

const std::vector<BYTE>& Jpeg() {
    // Encoded once, on first use, and shared by both JPEG benchmarks, so they decode identical
    // bytes. A failed encode is kept too and is not tried again.
    static const std::vector<BYTE> bytes = [] {
        constexpr UINT w = 4000, h = 3000;
        std::vector<BYTE> rows(size_t(w) * 3 * h);
        benchsupport::FillSmoothNoise(rows.data(), size_t(w) * 3, w, h, 3);
        KvComPtr<IWICBitmap> page =
            benchsupport::BitmapFromRows(w, h, GUID_WICPixelFormat24bppBGR, rows.data(), size_t(w) * 3, size_t(w) * 3);
        return Encode(page, KvWicFileFormat_JPEG);
    }();
    return bytes;
}

const std::vector<BYTE>& G4() {
    static const std::vector<BYTE> bytes = [] {
        // 2480 pixels fill 310 bytes exactly, so no row has padding bits.
        constexpr UINT w = 2480, h = 3508, stride = (w + 7) / 8;
        std::vector<BYTE> rows(size_t(stride) * h, 0xFF);
        // Lines of dark "words" on white.
        for (UINT top = 200; top + 40 < h - 200; top += 60) {
            for (UINT y = top; y < top + 30; ++y) {
                // Bytes 25 to 269 are written, that is pixels 200 to 2159, which leaves white
                // margins on both sides.
                for (UINT x = 25; x < stride - 40; ++x) {
                    // The conditional binds last, so the XOR belongs to the dark branch alone. At
                    // x = 25, y = 200 the sum 1125 leaves 5 modulo 7, and 0x81 ^ 325 cut to a byte
                    // is 0xC4; at y = 202 the sum 1127 divides by 7 and the byte stays white.
                    rows[size_t(y) * stride + x] = BYTE((x * 37 + y) % 7 == 0 ? 0xFF : 0x81 ^ (x * 13));
                }
            }
        }
        KvComPtr<IWICBitmap> page =
            benchsupport::BitmapFromRows(w, h, GUID_WICPixelFormatBlackWhite, rows.data(), stride, stride);
        return Encode(page, KvWicFileFormat_TIFF_CCITT4);
    }();
    return bytes;
}

void LoadThroughAdapter(benchmark::State& state, const std::vector<BYTE>& bytes) {
    if (bytes.empty()) {
        state.SkipWithError("no input");
        return;
    }
    auto memory = std::make_shared<System::IO::MemoryStream>();
    memory->Write(bytes, 0, int(bytes.size()));
    for (auto _ : state) {
        // Filling the stream and loading from it both move its position, so it is rewound before
        // each load.
        memory->Position(0);
        // A new adapter per iteration puts its creation and release inside the measured time,
        // along with the bitmap's.
        KvComPtr<IStream> adapter(new StreamAdapter(memory));
        KvComPtr<IWICBitmap> bitmap;
        if (FAILED(Kvi_LoadImageStream(adapter, 0, bitmap.put()))) {
            state.SkipWithError("load failed");
            return;
        }
    }
}

void LoadFromMemory(benchmark::State& state, const std::vector<BYTE>& bytes) {
    if (bytes.empty()) {
        state.SkipWithError("no input");
        return;
    }
    for (auto _ : state) {
        KvComPtr<IWICBitmap> bitmap;
        if (FAILED(Kvi_LoadImageMemory(bytes.data(), UINT(bytes.size()), 0, bitmap.put()))) {
            state.SkipWithError("load failed");
            return;
        }
    }
}

// The argument is evaluated before the callee's loop starts, so the one-time encoding is not
// timed.
void BM_JpegThroughAdapter(benchmark::State& state) { LoadThroughAdapter(state, Jpeg()); }
void BM_JpegFromMemory(benchmark::State& state) { LoadFromMemory(state, Jpeg()); }
void BM_G4ThroughAdapter(benchmark::State& state) { LoadThroughAdapter(state, G4()); }
void BM_G4FromMemory(benchmark::State& state) { LoadFromMemory(state, G4()); }
BENCHMARK(BM_JpegThroughAdapter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegFromMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_G4ThroughAdapter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_G4FromMemory)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
