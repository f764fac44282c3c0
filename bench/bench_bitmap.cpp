// A full read of a 512 MiB tiled bitmap through CopyPixels, one strip (segment) at a
// time, beside memcpy of the same bytes from a plain heap block into the same strip
// buffer. Two tile layouts: square tiles of the good tile size (as the creation of
// images makes them) and full-width tiles (a bitmap made with one load block).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bitmap/KVWicBitmapBase.h"
#include "bitmap/StandaloneBitmap.h"
#include "platform/com/comptr.h"
#include "platform/wic/wicguids.h"

namespace {

constexpr UINT kWidth = 32768;
constexpr UINT kHeight = 16384;  // 8 bpp: 512 MiB
constexpr size_t kBytes = static_cast<size_t>(kWidth) * kHeight;

struct TiledImage {
    KvComPtr<IWICBitmap> bitmap;
    UINT stripHeight = 0;
};

// Made once per layout and written whole, so that every tile is committed memory.
TiledImage* GetImage(bool squareTiles) {
    static std::unique_ptr<TiledImage> images[2];
    std::unique_ptr<TiledImage>& slot = images[squareTiles ? 1 : 0];
    if (slot) {
        return slot.get();
    }
    auto image = std::make_unique<TiledImage>();
    const UINT tile = KVWICKERNEL_UTILITY::ChooseGoodTileSize(8);
    const HRESULT hr = squareTiles ? StandaloneBitmap::CreateObject(&image->bitmap, kWidth, kHeight, tile, tile,
                                                                    GUID_WICPixelFormat8bppGray)
                                   : StandaloneBitmap::CreateObject(&image->bitmap, kWidth, kHeight,
                                                                    GUID_WICPixelFormat8bppGray);
    if (FAILED(hr)) {
        return nullptr;
    }
    KvComPtr<ISegmentedBitmapSource> segmented;
    UINT w = 0;
    image->bitmap->QueryInterface(IID_ISegmentedBitmapSource, segmented.put_void());
    segmented->GetSegmentSize(&w, &image->stripHeight);
    auto* kv = static_cast<IKVWicBitmap*>(static_cast<KVWicBitmapBase*>(image->bitmap.GetInterfacePtr()));
    std::vector<BYTE> strip(static_cast<size_t>(kWidth) * image->stripHeight);
    for (size_t i = 0; i < strip.size(); ++i) {
        strip[i] = static_cast<BYTE>(i * 7);
    }
    for (UINT y = 0; y < kHeight; y += image->stripHeight) {
        const UINT rows = std::min(image->stripHeight, kHeight - y);
        const WICRect rect{0, static_cast<INT>(y), static_cast<INT>(kWidth), static_cast<INT>(rows)};
        kv->WritePixels(&rect, kWidth, kWidth * rows, strip.data());
    }
    slot = std::move(image);
    return slot.get();
}

void ReadInStrips(benchmark::State& state, bool squareTiles) {
    TiledImage* image = GetImage(squareTiles);
    if (image == nullptr) {
        state.SkipWithError("cannot create the bitmap");
        return;
    }
    std::vector<BYTE> strip(static_cast<size_t>(kWidth) * image->stripHeight);
    for (auto _ : state) {
        for (UINT y = 0; y < kHeight; y += image->stripHeight) {
            const UINT rows = std::min(image->stripHeight, kHeight - y);
            const WICRect rect{0, static_cast<INT>(y), static_cast<INT>(kWidth), static_cast<INT>(rows)};
            if (FAILED(image->bitmap->CopyPixels(&rect, kWidth, kWidth * rows, strip.data()))) {
                state.SkipWithError("CopyPixels failed");
                return;
            }
        }
        benchmark::DoNotOptimize(strip.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
    state.counters["strip_rows"] = image->stripHeight;
}

void BM_TiledCopyPixels_SquareTiles(benchmark::State& state) { ReadInStrips(state, true); }
void BM_TiledCopyPixels_FullWidthTiles(benchmark::State& state) { ReadInStrips(state, false); }

// The peer: the same 512 MiB copied by memcpy, strip by strip, into a strip buffer.
void BM_Memcpy_SameBytes(benchmark::State& state) {
    const UINT stripHeight = static_cast<UINT>(state.range(0));
    std::unique_ptr<BYTE[]> source(new BYTE[kBytes]);
    for (size_t i = 0; i < kBytes; i += 4096) {
        source[i] = static_cast<BYTE>(i);  // commit every page before timing
    }
    std::memset(source.get(), 1, kBytes);
    std::vector<BYTE> strip(static_cast<size_t>(kWidth) * stripHeight);
    for (auto _ : state) {
        for (UINT y = 0; y < kHeight; y += stripHeight) {
            const UINT rows = std::min(stripHeight, kHeight - y);
            std::memcpy(strip.data(), source.get() + static_cast<size_t>(y) * kWidth,
                        static_cast<size_t>(kWidth) * rows);
        }
        benchmark::DoNotOptimize(strip.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
}

BENCHMARK(BM_TiledCopyPixels_SquareTiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiledCopyPixels_FullWidthTiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy_SameBytes)->Arg(512)->Arg(528)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
