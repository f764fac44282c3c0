// Cost of the diagnostics on every engine call while logging is off: a trace
// scope and an error report, beside a plain call that does nothing.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "kernel/Result.h"

namespace {

[[gnu::noinline]] int PlainCall(int x) {
    benchmark::DoNotOptimize(x);
    return x;
}

[[gnu::noinline]] int ScopedCall(int x) {
    KV_TRACE_SCOPE("Bench::ScopedCall", 255);
    benchmark::DoNotOptimize(x);
    return x;
}

[[gnu::noinline]] int ReportingCall(int x) {
    KV_FUNCTION_NAME("Bench::ReportingCall");
    KV_LOG_ERROR(E_FAIL);
    benchmark::DoNotOptimize(x);
    return x;
}

void BM_PlainCall(benchmark::State& state) {
    int x = 0;
    for (auto _ : state) {
        x = PlainCall(x + 1);
    }
}
BENCHMARK(BM_PlainCall);

void BM_TraceScopeLoggingOff(benchmark::State& state) {
    int x = 0;
    for (auto _ : state) {
        x = ScopedCall(x + 1);
    }
}
BENCHMARK(BM_TraceScopeLoggingOff);

void BM_LogErrorLoggingOff(benchmark::State& state) {
    int x = 0;
    for (auto _ : state) {
        x = ReportingCall(x + 1);
    }
}
BENCHMARK(BM_LogErrorLoggingOff);

}  // namespace

int main(int argc, char** argv) {
    // Logging off whatever the machine's settings say.
    setenv("KVWICUTIL_REGISTRY", "/nonexistent/KvWicUtil.reg", 1);
    KVWICKERNEL_TRACE::InitializeSettings();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
