// Parallel loop over a pool of persistent workers: a loop hands its range to as
// many idle workers as it may use, and they and the caller take indices from one
// shared counter, so a slow index never holds up a fixed share of the others.
#include "platform/win32/parallel.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

namespace KvParallel {

namespace {

std::atomic<UINT> g_maxThreads{0};

// Set on the pool's workers, and on a caller while it runs its share of a loop.
thread_local bool t_insideLoop = false;

// quota / period rounded up; 0 when there is no quota.
UINT QuotaCpus(long long quota, long long period) {
    if (quota <= 0 || period <= 0) {
        return 0;
    }
    const long long cpus = (quota + period - 1) / period;
    return cpus > 0x10000 ? 0x10000u : static_cast<UINT>(cpus);
}

// The tightest CPU quota of the process's cgroup and its parents (cgroup v2), or of
// the v1 cpu controller; 0 when none is set or readable.
UINT CgroupCpus() {
    UINT best = 0;
    auto consider = [&best](UINT cpus) {
        if (cpus != 0 && (best == 0 || cpus < best)) {
            best = cpus;
        }
    };
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    std::string v2Path;
    while (std::getline(groups, line)) {
        if (line.rfind("0::", 0) == 0) {
            v2Path = line.substr(3);
        }
    }
    if (!v2Path.empty()) {
        for (std::string path = v2Path;;) {
            std::ifstream max("/sys/fs/cgroup" + (path == "/" ? std::string() : path) + "/cpu.max");
            std::string quota;
            long long period = 0;
            if (max >> quota >> period && quota != "max") {
                consider(QuotaCpus(std::atoll(quota.c_str()), period));
            }
            if (path.empty() || path == "/") {
                break;
            }
            const size_t slash = path.find_last_of('/');
            path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
        }
    }
    for (const char* dir : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
        std::ifstream quotaFile(std::string(dir) + "/cpu.cfs_quota_us");
        std::ifstream periodFile(std::string(dir) + "/cpu.cfs_period_us");
        long long quota = 0, period = 0;
        if (quotaFile >> quota && periodFile >> period) {
            consider(QuotaCpus(quota, period));
        }
    }
    return best;
}

// KVWICUTIL_THREADS as a positive count; 0 when unset or not a number.
UINT EnvironmentCap() {
    const char* text = std::getenv("KVWICUTIL_THREADS");
    if (text == nullptr || *text == '\0') {
        return 0;
    }
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || value <= 0) {
        return 0;
    }
    return value > 0x10000 ? 0x10000u : static_cast<UINT>(value);
}

// Processors and environment, read once: both are fixed for the life of a process
// as far as the engine is concerned.
UINT SystemThreads() {
    static const UINT threads = [] {
        UINT cpus = 0;
        cpu_set_t mask;
        CPU_ZERO(&mask);
        if (sched_getaffinity(0, sizeof(mask), &mask) == 0) {
            cpus = static_cast<UINT>(CPU_COUNT(&mask));
        }
        if (cpus == 0) {
            cpus = std::max(1u, std::thread::hardware_concurrency());
        }
        const UINT quota = CgroupCpus();
        if (quota != 0) {
            cpus = std::min(cpus, quota);
        }
        const UINT cap = EnvironmentCap();
        if (cap != 0) {
            cpus = std::min(cpus, cap);
        }
        return std::max(1u, cpus);
    }();
    return threads;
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

// Waits a moment for ready() by spinning: a loop follows another within a few
// microseconds in a sequence of operations, and a sleeping thread takes tens of
// microseconds to wake, longer than the whole of a small operation's share.
template <class Ready>
bool SpinFor(Ready ready, std::chrono::microseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (ready()) {
                return true;
            }
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        if (std::chrono::steady_clock::now() >= until) {
            return ready();
        }
        // Gives the processor to a thread with work when there are more threads than
        // processors (parallel test runs, other processes).
        std::this_thread::yield();
    }
}

// How long a worker spins for the next loop before it sleeps, and a caller for its
// helpers to finish before it sleeps.
constexpr std::chrono::microseconds kWorkerSpin{100};
constexpr std::chrono::microseconds kCallerSpin{100};

// Workers wait until a loop is posted (spinning a moment, then asleep), join it
// while it has room for them, and wait again. The pool is never destroyed: workers
// may still be asleep in it while the process exits.
class Pool {
public:
    // Posts the loop to up to helpers workers (starting workers as needed), runs the
    // caller's share, and returns once every worker that joined has left.
    void Run(LoopState& state, UINT helpers) {
        std::unique_lock<std::mutex> lock(m_lock);
        StartWorkers(helpers);
        m_job = &state;
        m_room = helpers;
        m_generation.fetch_add(1, std::memory_order_release);
        const bool sleepers = m_sleepers != 0;
        lock.unlock();
        if (sleepers) {
            m_wake.notify_all();
        }
        state.Run();
        lock.lock();
        m_job = nullptr;  // late wakers find nothing to join
        if (m_active.load(std::memory_order_relaxed) == 0) {
            return;
        }
        lock.unlock();
        if (SpinFor([this] { return m_active.load(std::memory_order_acquire) == 0; }, kCallerSpin)) {
            // The last worker to leave decremented under the lock; taking it orders
            // its last writes before the caller's return.
            lock.lock();
            return;
        }
        lock.lock();
        m_callerWaiting = true;
        m_idle.wait(lock, [this] { return m_active.load(std::memory_order_relaxed) == 0; });
        m_callerWaiting = false;
    }

private:
    // Called with m_lock held.
    void StartWorkers(UINT wanted) {
        while (m_workers < wanted) {
            try {
                // The worker counts from the generation before the loop that starts it,
                // so it joins that loop too.
                std::thread worker([this, seen = m_generation.load(std::memory_order_relaxed)] { WorkerMain(seen); });
                worker.detach();
                ++m_workers;
            } catch (const std::system_error&) {
                return;  // fewer workers than asked for: the ones running share the work
            } catch (const std::bad_alloc&) {
                return;
            }
        }
    }

    void WorkerMain(uint64_t seen) {
        t_insideLoop = true;
        auto posted = [&] { return m_generation.load(std::memory_order_acquire) != seen; };
        for (;;) {
            const bool spun = SpinFor(posted, kWorkerSpin);
            std::unique_lock<std::mutex> lock(m_lock);
            if (!spun) {
                ++m_sleepers;
                m_wake.wait(lock, posted);
                --m_sleepers;
            }
            seen = m_generation.load(std::memory_order_relaxed);
            if (m_job == nullptr || m_room == 0) {
                continue;
            }
            LoopState* job = m_job;
            --m_room;
            m_active.fetch_add(1, std::memory_order_relaxed);
            lock.unlock();
            job->Run();
            lock.lock();
            if (m_active.fetch_sub(1, std::memory_order_release) == 1 && m_callerWaiting) {
                m_idle.notify_all();
            }
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    // Under m_lock, except that m_generation and m_active are also read without it
    // by the spinning threads.
    LoopState* m_job = nullptr;
    UINT m_room = 0;
    std::atomic<UINT> m_active{0};
    UINT m_workers = 0;
    UINT m_sleepers = 0;
    bool m_callerWaiting = false;
    std::atomic<uint64_t> m_generation{0};
};

Pool* g_pool = nullptr;
std::mutex g_poolOwner;  // held by the one loop that uses the workers

// A forked child has none of the parent's workers: it starts a pool of its own.
void ForgetPoolInChild() {
    g_pool = nullptr;
    new (&g_poolOwner) std::mutex();
}

// Called with g_poolOwner held; nullptr when there is no memory for the pool.
Pool* ThePool() {
    static const bool registered = [] {
        pthread_atfork(nullptr, nullptr, ForgetPoolInChild);
        return true;
    }();
    (void)registered;
    if (g_pool == nullptr) {
        g_pool = new (std::nothrow) Pool();  // never freed, see Pool
    }
    return g_pool;
}

struct InsideLoop {
    InsideLoop() { t_insideLoop = true; }
    ~InsideLoop() { t_insideLoop = false; }
};

}  // namespace

void SetMaxThreads(UINT threads) { g_maxThreads.store(threads, std::memory_order_relaxed); }

UINT GetMaxThreads() { return g_maxThreads.load(std::memory_order_relaxed); }

UINT ThreadCount() {
    const UINT system = SystemThreads();
    const UINT cap = g_maxThreads.load(std::memory_order_relaxed);
    return cap != 0 && cap < system ? cap : system;
}

void For(int first, int last, const std::function<void(int)>& body) {
    if (last <= first) {
        return;
    }
    const long long count = static_cast<long long>(last) - first;
    UINT threads = ThreadCount();
    if (count < threads) {
        threads = static_cast<UINT>(count);
    }
    LoopState state;
    state.next.store(first, std::memory_order_relaxed);
    state.last = last;
    state.body = &body;
    std::unique_lock<std::mutex> owner(g_poolOwner, std::defer_lock);
    Pool* pool = threads > 1 && !t_insideLoop && owner.try_lock() ? ThePool() : nullptr;
    if (pool != nullptr) {
        InsideLoop inside;
        pool->Run(state, threads - 1);
    } else {
        state.Run();
    }
    if (state.error) {
        std::rethrow_exception(state.error);
    }
}

void ForBands(UINT rows, size_t bytesPerRow, const std::function<void(UINT begin, UINT end)>& body) {
    if (rows == 0) {
        return;
    }
    const UINT threads = ThreadCount();
    const size_t minRows = bytesPerRow == 0 ? rows : (kMinBandBytes + bytesPerRow - 1) / bytesPerRow;
    // Several bands per thread even on large images, so a slow band does not leave the
    // other threads idle at the end.
    const size_t shareRows = (static_cast<size_t>(rows) + threads * 4ull - 1) / (threads * 4ull);
    const size_t bandRows = std::max<size_t>({minRows, shareRows, 1});
    if (threads <= 1 || bandRows >= rows) {
        body(0, rows);
        return;
    }
    const UINT band = static_cast<UINT>(bandRows);
    const int bands = static_cast<int>((rows + band - 1) / band);
    For(0, bands, [&](int i) {
        const UINT begin = static_cast<UINT>(i) * band;
        body(begin, std::min(rows, begin + band));
    });
}

HRESULT TryBands(UINT rows, size_t bytesPerRow, const std::function<HRESULT(UINT begin, UINT end)>& body) {
    std::atomic<HRESULT> failure{S_OK};
    ForBands(rows, bytesPerRow, [&](UINT begin, UINT end) {
        if (FAILED(failure.load(std::memory_order_relaxed))) {
            return;
        }
        const HRESULT hr = body(begin, end);
        if (FAILED(hr)) {
            HRESULT expected = S_OK;
            failure.compare_exchange_strong(expected, hr);
        }
    });
    return failure.load();
}

}  // namespace KvParallel
