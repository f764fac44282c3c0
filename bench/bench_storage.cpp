// Kind 6 block storage (the one large bitmaps use) against memcpy of the same bytes:
// every block of a 512 MiB store written into fresh storage (first-touch page faults
// included on both sides) and read back, in row order and in a random order.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "kernel/BlockStorage.h"

namespace {

using KVWICKERNEL::BlockStorageType;
using KVWICKERNEL::IBlockStorage;

// 512 MiB is 536,870,912 bytes, and both registered block sizes divide it exactly: 65536 gives
// 8192 blocks and 1 MiB gives 512. A size that left a remainder would make SetRates count bytes
// that no block covers.
constexpr UINT64 kStoreBytes = UINT64(512) << 20;

// A permutation of 0 to count - 1, so each block is visited exactly once and both orders move the
// same bytes. The fixed seed gives the storage run and its memcpy peer the same shuffle for the
// same count.
std::vector<UINT> Order(UINT count, bool random) {
    std::vector<UINT> order(count);
    std::iota(order.begin(), order.end(), 0u);
    if (random) {
        std::mt19937 rng(1);
        std::shuffle(order.begin(), order.end(), rng);
    }
    return order;
}

// The factory hands back a raw pointer, which the unique_ptr takes over; null means the store
// could not be made, and callers must test for it.
std::unique_ptr<IBlockStorage> MakeStore(UINT blockSize, UINT count) {
    IBlockStorage* raw = nullptr;
    if (FAILED(KVWICKERNEL::BlockStorageImplFactory::CreateBlockStorage(BlockStorageType::MappedSysEx, blockSize,
                                                                        count, 0, &raw))) {
        return nullptr;
    }
    return std::unique_ptr<IBlockStorage>(raw);
}

// Call this after the timing loop, when iterations() has its final value. The extra counter uses
// units of 10^6 bytes, and kIsRate divides it by elapsed time: one iteration of 0.5 s shows about
// 1074 MB/s.
void SetRates(benchmark::State& state) {
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(kStoreBytes);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
}

// Args: block size, random order (0/1).
void BM_StorageWrite(benchmark::State& state) {
    const UINT blockSize = static_cast<UINT>(state.range(0));
    const UINT count = static_cast<UINT>(kStoreBytes / blockSize);
    const auto order = Order(count, state.range(1) != 0);
    // One block is the source for every write, so the cost measured lies mostly on the destination
    // side.
    std::vector<BYTE> source(blockSize, 0x5A);
    for (auto _ : state) {
        // A new store is made in each iteration so that every timed pass meets untouched pages;
        // making it is not timed.
        state.PauseTiming();
        auto store = MakeStore(blockSize, count);
        if (!store) {
            // SkipWithError does not leave the loop by itself, hence the break.
            state.SkipWithError("cannot create the storage");
            break;
        }
        state.ResumeTiming();
        for (UINT index : order) {
            store->WriteBlock(index, source.data(), blockSize);
        }
        state.PauseTiming();
        store.reset();
        // The timer must be running again before the loop comes round, because the next
        // PauseTiming, or the end of the loop, stops it.
        state.ResumeTiming();
    }
    SetRates(state);
}

void BM_MemcpyWrite(benchmark::State& state) {
    const UINT blockSize = static_cast<UINT>(state.range(0));
    const UINT count = static_cast<UINT>(kStoreBytes / blockSize);
    const auto order = Order(count, state.range(1) != 0);
    std::vector<BYTE> source(blockSize, 0x5A);
    for (auto _ : state) {
        state.PauseTiming();
        // Fresh pages, as the storage's are.
        BYTE* target = static_cast<BYTE*>(std::malloc(kStoreBytes));
        if (target == nullptr) {
            state.SkipWithError("cannot allocate");
            break;
        }
        state.ResumeTiming();
        for (UINT index : order) {
            std::memcpy(target + static_cast<size_t>(index) * blockSize, source.data(), blockSize);
        }
        // Letting the pointer escape and clobbering memory keeps the compiler from dropping copies
        // into a buffer that is freed unread.
        benchmark::DoNotOptimize(target);
        benchmark::ClobberMemory();
        state.PauseTiming();
        std::free(target);
        state.ResumeTiming();
    }
    SetRates(state);
}

void BM_StorageRead(benchmark::State& state) {
    const UINT blockSize = static_cast<UINT>(state.range(0));
    const UINT count = static_cast<UINT>(kStoreBytes / blockSize);
    const auto order = Order(count, state.range(1) != 0);
    auto store = MakeStore(blockSize, count);
    if (!store) {
        state.SkipWithError("cannot create the storage");
        return;
    }
    std::vector<BYTE> buffer(blockSize, 0x5A);
    // Every block is written before timing starts, so the reads measure no first write.
    for (UINT i = 0; i < count; ++i) {
        store->WriteBlock(i, buffer.data(), blockSize);
    }
    for (auto _ : state) {
        for (UINT index : order) {
            store->ReadBlock(index, buffer.data(), blockSize);
        }
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    SetRates(state);
}

void BM_MemcpyRead(benchmark::State& state) {
    const UINT blockSize = static_cast<UINT>(state.range(0));
    const UINT count = static_cast<UINT>(kStoreBytes / blockSize);
    const auto order = Order(count, state.range(1) != 0);
    // Filling the vector touches all its pages, so the timed copies read memory that is already
    // resident, as the storage peer does.
    std::vector<BYTE> store(kStoreBytes, 0x5A);
    std::vector<BYTE> buffer(blockSize);
    for (auto _ : state) {
        for (UINT index : order) {
            std::memcpy(buffer.data(), store.data() + static_cast<size_t>(index) * blockSize, blockSize);
        }
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    SetRates(state);
}

// Registers the four combinations of block size and order. The order of Args must match the
// benchmarks' use of range(0) for the size and range(1) for the shuffle.
void Sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"block", "random"});
    for (int64_t block : {int64_t(65536), int64_t(1) << 20}) {
        for (int64_t random : {0, 1}) {
            b->Args({block, random});
        }
    }
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_StorageWrite)->Apply(Sizes);
BENCHMARK(BM_MemcpyWrite)->Apply(Sizes);
BENCHMARK(BM_StorageRead)->Apply(Sizes);
BENCHMARK(BM_MemcpyRead)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
