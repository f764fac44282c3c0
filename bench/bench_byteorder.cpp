// Red/blue swap of 24-bit rows beside memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "kernel/ByteOrderSwap3.h"
#include "kernel/CpuFeatures.h"

namespace {

using namespace KVWICKERNEL_SIMD;

// The pattern steps by 13 modulo 256, so the first and third byte of a pixel always differ: the
// first pixel is 0, 13, 26 and becomes 26, 13, 0 when swapped.
std::vector<BYTE> Row(size_t bytes) {
    std::vector<BYTE> row(bytes);
    for (size_t i = 0; i < bytes; ++i) row[i] = static_cast<BYTE>(i * 13);
    return row;
}

void BM_Memcpy(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(state.range(0));
    const std::vector<BYTE> src = Row(bytes);
    std::vector<BYTE> dst(bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        // Makes the compiler treat memory as observed, so that the repeated copies are not dropped
        // as dead writes.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

template <class Helper>
void SwapInPlace(benchmark::State& state) {
    const Helper helper;
    // Each pass swaps what the last one left, so the row alternates between the two byte orders
    // and needs no reset inside the timed loop.
    std::vector<BYTE> row = Row(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        helper.SwapInPlace(static_cast<UINT>(row.size()), row.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(row.size()));
}

template <class Helper>
void SwapCopy(benchmark::State& state) {
    const Helper helper;
    const std::vector<BYTE> src = Row(static_cast<size_t>(state.range(0)));
    std::vector<BYTE> dst(src.size());
    for (auto _ : state) {
        helper.SwapCopy(static_cast<UINT>(src.size()), src.data(), dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}

void BM_SwapInPlace_SSE2(benchmark::State& state) { SwapInPlace<ByteOrderSwap3_SSE2_Helper>(state); }
void BM_SwapCopy_SSE2(benchmark::State& state) { SwapCopy<ByteOrderSwap3_SSE2_Helper>(state); }
void BM_SwapInPlace_SSSE3(benchmark::State& state) {
    // SSSE3 instructions fault on a processor without them, so the check comes before the helper
    // runs.
    if (!HasSSSE3()) {
        state.SkipWithError("no SSSE3");
        return;
    }
    SwapInPlace<ByteOrderSwap3_SSSE3_Helper>(state);
}
void BM_SwapCopy_SSSE3(benchmark::State& state) {
    if (!HasSSSE3()) {
        state.SkipWithError("no SSSE3");
        return;
    }
    SwapCopy<ByteOrderSwap3_SSSE3_Helper>(state);
}

// A 2000-pixel row (in cache) and a 12 MiB image (memory bound).
#define KV_SIZES Arg(3 * 2000)->Arg(3 * 2048 * 2048)
// Both sizes are whole numbers of 3-byte pixels: 6000 and 12,582,912 bytes.
BENCHMARK(BM_Memcpy)->KV_SIZES;
BENCHMARK(BM_SwapInPlace_SSE2)->KV_SIZES;
BENCHMARK(BM_SwapCopy_SSE2)->KV_SIZES;
BENCHMARK(BM_SwapInPlace_SSSE3)->KV_SIZES;
BENCHMARK(BM_SwapCopy_SSSE3)->KV_SIZES;

}  // namespace

BENCHMARK_MAIN();
