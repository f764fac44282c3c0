// Parallel loop on std::thread: the workers and the caller take indices from one
// shared counter, so a slow index never holds up a fixed share of the others.
#include "platform/win32/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace KvParallel {

namespace {

std::atomic<UINT> g_maxThreads{0};

UINT ThreadsFor(long long count) {
    UINT threads = g_maxThreads.load(std::memory_order_relaxed);
    if (threads == 0) {
        threads = std::max(1u, std::thread::hardware_concurrency());
    }
    return count < threads ? static_cast<UINT>(count) : threads;
}

struct LoopState {
    std::atomic<long long> next;
    long long last;
    std::atomic<bool> failed{false};
    std::mutex errorLock;
    std::exception_ptr error;
    const std::function<void(int)>* body;

    void Run() {
        for (;;) {
            if (failed.load(std::memory_order_relaxed)) {
                return;
            }
            const long long i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= last) {
                return;
            }
            try {
                (*body)(static_cast<int>(i));
            } catch (...) {
                std::lock_guard<std::mutex> guard(errorLock);
                if (!error) {
                    error = std::current_exception();
                }
                failed.store(true, std::memory_order_relaxed);
                return;
            }
        }
    }
};

}  // namespace

void SetMaxThreads(UINT threads) { g_maxThreads.store(threads, std::memory_order_relaxed); }

UINT GetMaxThreads() { return g_maxThreads.load(std::memory_order_relaxed); }

void For(int first, int last, const std::function<void(int)>& body) {
    if (last <= first) {
        return;
    }
    const long long count = static_cast<long long>(last) - first;
    const UINT threads = ThreadsFor(count);
    LoopState state;
    state.next.store(first, std::memory_order_relaxed);
    state.last = last;
    state.body = &body;
    std::vector<std::thread> workers;
    try {
        workers.reserve(threads > 0 ? threads - 1 : 0);
        for (UINT t = 1; t < threads; ++t) {
            workers.emplace_back([&state] { state.Run(); });
        }
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the ones running share the work.
    } catch (const std::bad_alloc&) {
    }
    state.Run();
    for (std::thread& worker : workers) {
        worker.join();
    }
    if (state.error) {
        std::rethrow_exception(state.error);
    }
}

}  // namespace KvParallel
