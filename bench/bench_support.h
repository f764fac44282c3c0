// Inputs the benchmarks share: synthetic pixel rows and engine bitmaps filled from them;
// and the files a benchmark binary makes, removed when it ends.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bitmap/StandaloneBitmap.h"
#include "platform/com/comptr.h"

// After the platform headers, as the benchmarks include it.
#include <unistd.h>

namespace benchsupport {

// bytes random bytes from a fixed seed, so every run measures the same image.
inline std::vector<BYTE> RandomBytes(size_t bytes, UINT seed) {
    std::vector<BYTE> data(bytes);
    std::mt19937 rng(seed);
    for (BYTE& b : data) {
        b = BYTE(rng());
    }
    return data;
}

// Smooth content with noise (rows of width * channels bytes, step bytes apart), so
// that neither a diffusion nor a threshold sees a degenerate image.
inline void FillSmoothNoise(BYTE* first, size_t step, UINT width, UINT height, UINT channels) {
    std::mt19937 random(1);
    for (UINT y = 0; y < height; ++y) {
        BYTE* row = first + static_cast<size_t>(y) * step;
        for (UINT x = 0; x < width * channels; ++x) {
            row[x] = static_cast<BYTE>((x / channels + y) / 8 + (random() & 31));
        }
    }
}

// A new engine bitmap holding height rows of rowBytes bytes each, step bytes apart in
// rows; null when it cannot be made.
inline KvComPtr<IWICBitmap> BitmapFromRows(UINT width, UINT height, const GUID& format, const BYTE* rows,
                                           size_t step, size_t rowBytes) {
    KvComPtr<IWICBitmap> bitmap;
    if (FAILED(StandaloneBitmap::CreateObject(bitmap.put(), width, height, format))) {
        return nullptr;
    }
    const WICRect all{0, 0, static_cast<INT>(width), static_cast<INT>(height)};
    KvComPtr<IWICBitmapLock> lock;
    UINT stride = 0, size = 0;
    BYTE* data = nullptr;
    if (FAILED(bitmap->Lock(&all, WICBitmapLockWrite, lock.put())) || FAILED(lock->GetStride(&stride)) ||
        FAILED(lock->GetDataPointer(&size, &data))) {
        return nullptr;
    }
    for (UINT y = 0; y < height; ++y) {
        std::memcpy(data + static_cast<size_t>(y) * stride, rows + static_cast<size_t>(y) * step, rowBytes);
    }
    return bitmap;
}

// Reports width * height pixels handled per iteration.
inline void SetPixels(benchmark::State& state, UINT width, UINT height) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * width * height);
}

// The memcpy peer of a whole-image copy: source's bytes into one buffer already
// touched, each iteration; reports the bytes copied.
inline void MemcpySameBytes(benchmark::State& state, const std::vector<BYTE>& source) {
    std::vector<BYTE> target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), target.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(target.size()));
}

// The files made by this run, which RunAndRemoveTempFiles removes.
inline std::vector<std::string>& TempFiles() {
    static std::vector<std::string> files;
    return files;
}

// $TMPDIR (else /tmp)/kv_<bench>_<process id><suffix>, listed for removal at exit.
inline std::string TempFile(const char* bench, const char* suffix) {
    const char* tmp = getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/kv_" + bench + "_" + std::to_string(getpid()) + suffix;
    TempFiles().push_back(path);
    return path;
}

// The main of a benchmark binary that makes files: runs the benchmarks, then removes
// the files.
inline int RunAndRemoveTempFiles(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const std::string& path : TempFiles()) {
        unlink(path.c_str());
    }
    return 0;
}

}  // namespace benchsupport
