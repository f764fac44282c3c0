// FastCopyPixels beside memcpy of the same bytes: byte-aligned 8, 24 and 32 bits per
// pixel (one row-by-row memcpy is the floor), and 1 bit per pixel at odd bit offsets
// (a shift of every byte), on a 4096 x 1024 rectangle inside a wider buffer.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bitmap/FastCopyPixels.h"

namespace {

constexpr int kWidth = 4096;
constexpr int kHeight = 1024;
constexpr int kPad = 64;  // both buffers are wider than the rectangle

struct Buffers {
    int stride;
    std::vector<BYTE> src;
    std::vector<BYTE> dst;
    explicit Buffers(int bpp)
        : stride(int((int64_t(kWidth) * bpp + 7) / 8) + kPad),
          src(size_t(stride) * kHeight, 0x5A),
          dst(size_t(stride) * kHeight, 0) {}
};

int64_t RowBytes(int bpp) { return (int64_t(kWidth) * bpp + 7) / 8; }

void BM_FastCopyAligned(benchmark::State& state) {
    const int bpp = int(state.range(0));
    Buffers b(bpp);
    for (auto _ : state) {
        FastCopyPixels(b.dst.data(), b.src.data(), WICRect{0, 0, kWidth, kHeight}, 0, 0, b.stride, b.stride, bpp);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * RowBytes(bpp) * kHeight);
}

void BM_MemcpyRows(benchmark::State& state) {
    const int bpp = int(state.range(0));
    Buffers b(bpp);
    const size_t row = size_t(RowBytes(bpp));
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y) {
            std::memcpy(b.dst.data() + size_t(y) * b.stride, b.src.data() + size_t(y) * b.stride, row);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(row) * kHeight);
}

// 1 bpp: source at bit 3, destination at bit 0 (left shift) and at bit 5 (right
// shift), with the scalar path beside the vector one.
template <bool Vector>
void BM_FastCopy1bppOdd(benchmark::State& state) {
    const int dstX = int(state.range(0));
    Buffers b(1);
    const auto copy = Vector ? &FastCopyPixels : &KvFastCopyDetail::FastCopyPixelsScalar;
    for (auto _ : state) {
        copy(b.dst.data(), b.src.data(), WICRect{3, 0, kWidth - 8, kHeight}, dstX, 0, b.stride, b.stride, 1);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * RowBytes(1) * kHeight);
}

}  // namespace

BENCHMARK(BM_FastCopyAligned)->Arg(8)->Arg(24)->Arg(32);
BENCHMARK(BM_MemcpyRows)->Arg(8)->Arg(24)->Arg(32);
BENCHMARK(BM_MemcpyRows)->Arg(1);
BENCHMARK_TEMPLATE(BM_FastCopy1bppOdd, true)->Arg(0)->Arg(5);
BENCHMARK_TEMPLATE(BM_FastCopy1bppOdd, false)->Arg(0)->Arg(5);

BENCHMARK_MAIN();
