/*
 * Runs loop bodies over index and row ranges, records in counters or sets what the bodies saw, and
 * checks the records once the loop has returned. The thread cap is shared by the whole process, so
 * tests that need a certain cap hold a scoped guard that puts the old one back. The cases with
 * denied threads and with the environment cap change the process itself, so they run in a child
 * process whose exit code carries the result.
 */
#include "platform/win32/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "platform/com/com_error.h"
#include "tests/platform/deny_threads.h"
#include "tests/platform/test_threads.h"

namespace {

// The initializer reads the old cap before the body replaces it, so limits can nest, and a test
// that leaves early through a failed ASSERT still restores it.
struct ThreadLimit {
    explicit ThreadLimit(UINT n) : saved(KvParallel::GetMaxThreads()) { KvParallel::SetMaxThreads(n); }
    ~ThreadLimit() { KvParallel::SetMaxThreads(saved); }
    UINT saved;
};

TEST(ParallelFor, RunsEveryIndexExactlyOnce) {
    for (UINT threads : {1u, 3u, 0u}) {
        ThreadLimit limit(threads);
        // Ranges that start below, at and above zero: -5 runs to 994, and i - first still gives 0
        // to 999.
        for (int first : {-5, 0, 17}) {
            const int last = first + 1000;
            std::vector<std::atomic<int>> hits(1000);
            KvParallel::For(first, last, [&](int i) {
                // A failed ASSERT returns from this one call of the body, before an index outside
                // the range could reach the array.
                ASSERT_GE(i, first);
                ASSERT_LT(i, last);
                hits[i - first].fetch_add(1);
            });
            for (size_t k = 0; k < hits.size(); ++k) {
                ASSERT_EQ(hits[k].load(), 1) << "index " << first + int(k) << " threads " << threads;
            }
        }
    }
}

TEST(ParallelFor, EmptyAndReversedRangesRunNothing) {
    // A plain int will do, since the body must not run at all.
    int calls = 0;
    KvParallel::For(5, 5, [&](int) { ++calls; });
    KvParallel::For(5, 2, [&](int) { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST(ParallelFor, UsesSeveralThreadsAndTheCaller) {
    // hardware_concurrency() may return 0 when the count is unknown, which skips as well.
    if (std::thread::hardware_concurrency() < 2) {
        GTEST_SKIP() << "one processor";
    }
    KV_RUN_ON_THREAD_OR_SKIP([] {});  // the loop itself would quietly use the caller alone
    ThreadLimit limit(4);
    std::mutex lock;
    std::set<std::thread::id> ids;
    std::atomic<int> waiting{0};
    KvParallel::For(0, 4, [&](int) {
        {
            // The lock covers the insert alone. Held through the wait below, it would keep the
            // other indices from arriving.
            std::lock_guard<std::mutex> guard(lock);
            ids.insert(std::this_thread::get_id());
        }
        // Each index waits briefly for the others, so four threads must share them.
        waiting.fetch_add(1);
        // Bounded at 2000 sleeps of 100 microseconds or more, so a loop that gets fewer than four
        // threads ends late instead of hanging.
        for (int spin = 0; spin < 2000 && waiting.load() < 4; ++spin) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    // Two are enough: on a machine with two processors the cap of 4 does not raise the count.
    EXPECT_GE(ids.size(), 2u);
    EXPECT_TRUE(ids.count(std::this_thread::get_id()));
}

// A type of its own with a payload: an exception rethrown as a plain std::runtime_error would miss
// the handler below, and the index shows that the contents came through.
struct TileFault : std::runtime_error {
    explicit TileFault(int i) : std::runtime_error("tile"), index(i) {}
    int index;
};

TEST(ParallelFor, CarriesTheExceptionWithItsType) {
    ThreadLimit limit(4);
    try {
        KvParallel::For(0, 100, [](int i) {
            if (i == 37) {
                throw TileFault(i);
            }
        });
        FAIL() << "no exception";
    } catch (const TileFault& e) {
        EXPECT_EQ(e.index, 37);
    }
    EXPECT_THROW(KvParallel::For(0, 10, [](int i) { if (i == 3) throw _com_error(E_POINTER); }), _com_error);
    EXPECT_THROW(KvParallel::For(0, 10, [](int i) { if (i == 9) throw std::bad_alloc(); }), std::bad_alloc);
    HRESULT carried = S_OK;
    try {
        // Here every index throws, perhaps on several threads at once. They throw the same code,
        // so it does not matter which exception reaches the caller.
        KvParallel::For(0, 10, [](int) { throw _com_error(E_ACCESSDENIED); });
    } catch (const _com_error& e) {
        carried = e.Error();
    }
    EXPECT_EQ(carried, E_ACCESSDENIED);
}

TEST(ParallelFor, StopsStartingIndicesAfterAFailure) {
    // With one thread the indices run in order and the counter needs no atomic: 0 to 10 make 11
    // calls.
    ThreadLimit limit(1);
    int ran = 0;
    EXPECT_THROW(KvParallel::For(0, 100, [&](int i) {
                     ++ran;
                     if (i == 10) {
                         throw std::logic_error("stop");
                     }
                 }),
                 std::logic_error);
    EXPECT_EQ(ran, 11);
}

// Where no thread can be created, the caller runs every index and nothing escapes.
void RunWithoutThreads() {
    if (!kvtest::DenyThreadCreation()) {
        // Code 3 tells a failed denial apart from 1, which means that some index ran too often or
        // not at all.
        std::_Exit(3);
    }
    ThreadLimit limit(8);
    std::vector<int> hits(500);
    KvParallel::For(0, 500, [&](int i) { ++hits[i]; });
    std::exit(hits == std::vector<int>(500, 1) ? 0 : 1);
}

TEST(ParallelFor, WithoutThreadsTheCallerRunsEveryIndex) {
    if (!kvtest::CanDenyThreadCreation()) {
        GTEST_SKIP() << "thread creation cannot be denied here (no seccomp)";
    }
    // The threadsafe style starts the test program afresh for the child. A plain fork would copy
    // the state of a worker pool without its threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunWithoutThreads(), ::testing::ExitedWithCode(0), "");
}

TEST(ParallelFor, KeepsItsWorkersBetweenLoops) {
    if (KvParallel::ThreadCount() < 3) {
        GTEST_SKIP() << "fewer than three processors";
    }
    // Read before the limit below, which would otherwise lower it. With 8 processors the bound is
    // 7, as different loops may be served by different workers of the pool.
    const UINT poolSize = KvParallel::ThreadCount() - 1;  // at most, the caller aside
    ThreadLimit limit(3);
    // Kernel thread ids, which (unlike std::thread ids) are not soon reused: loops
    // that started threads of their own would show a new id each time.
    std::mutex lock;
    std::set<pid_t> workers;
    for (int loop = 0; loop < 40; ++loop) {
        std::atomic<int> waiting{0};
        KvParallel::For(0, 3, [&](int) {
            const pid_t self = pid_t(syscall(SYS_gettid));
            // On Linux the main thread's id equals the process id, so this leaves the caller out
            // of the set.
            if (self != getpid()) {
                std::lock_guard<std::mutex> guard(lock);
                workers.insert(self);
            }
            waiting.fetch_add(1);
            for (int spin = 0; spin < 200 && waiting.load() < 3; ++spin) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
    }
    EXPECT_GE(workers.size(), 1u);
    EXPECT_LE(workers.size(), size_t(poolSize));
}

TEST(ParallelFor, NestedAndConcurrentLoopsRunEveryIndex) {
    ThreadLimit limit(4);
    std::vector<std::atomic<int>> hits(64 * 64);
    kvtest::TestThreads others;
    std::vector<std::atomic<int>> otherHits(4 * 1000);
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it. Each thread counts in its
        // own block: t = 2 covers 2000 to 2999.
        KV_START_THREAD_OR_SKIP(others, [&otherHits, t] {
            KvParallel::For(0, 1000, [&](int i) { otherHits[t * 1000 + i].fetch_add(1); });
        });
    }
    // The workers may all be busy with outer indices when an inner loop starts, so it must be able
    // to finish without a free one.
    KvParallel::For(0, 64, [&](int i) { KvParallel::For(0, 64, [&](int j) { hits[i * 64 + j].fetch_add(1); }); });
    others.Join();
    for (const auto& h : hits) {
        ASSERT_EQ(h.load(), 1);
    }
    for (const auto& h : otherHits) {
        ASSERT_EQ(h.load(), 1);
    }
}

TEST(ParallelFor, ThreadCountFollowsTheCap) {
    const UINT system = KvParallel::ThreadCount();
    EXPECT_GE(system, 1u);
    EXPECT_LE(system, std::max(1u, std::thread::hardware_concurrency()));
    {
        ThreadLimit limit(1);
        EXPECT_EQ(KvParallel::ThreadCount(), 1u);
    }
    {
        // The cap only lowers the count; a larger one leaves it at the system's value.
        ThreadLimit limit(system + 5);
        EXPECT_EQ(KvParallel::ThreadCount(), system);
    }
}

// KVWICUTIL_THREADS is read once, so it is set in a fresh process.
void RunWithEnvironmentCap() {
    setenv("KVWICUTIL_THREADS", "2", 1);
    std::mutex lock;
    std::set<std::thread::id> ids;
    KvParallel::For(0, 2000, [&](int) {
        std::lock_guard<std::mutex> guard(lock);
        ids.insert(std::this_thread::get_id());
    });
    std::exit(KvParallel::ThreadCount() <= 2 && ids.size() <= 2 ? 0 : 1);
}

TEST(ParallelFor, EnvironmentCapsTheThreads) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunWithEnvironmentCap(), ::testing::ExitedWithCode(0), "");
}

TEST(ParallelForBands, CoverEveryRowOnceInBandsOfTheMinimumSize) {
    ThreadLimit limit(4);
    struct Case {
        UINT rows;
        size_t bytesPerRow;
    } cases[] = {{0, 100}, {1, 100}, {100, 100}, {3000, 1000}, {3001, 7 * 1024}, {50, 1 << 20}, {7, 0}};
    for (const Case& c : cases) {
        std::vector<std::atomic<int>> hits(c.rows);
        std::atomic<int> bands{0};
        std::atomic<bool> small{false};
        KvParallel::ForBands(c.rows, c.bytesPerRow, [&](UINT begin, UINT end) {
            ASSERT_LT(begin, end);
            ASSERT_LE(end, c.rows);
            // The last band may be short, the others not. With 0 bytes per row a band that ended
            // before row 7 would count as small, so the 7 rows must come as one band.
            if (end != c.rows && (end - begin) * c.bytesPerRow < KvParallel::kMinBandBytes) {
                small = true;
            }
            for (UINT y = begin; y < end; ++y) {
                hits[y].fetch_add(1);
            }
            bands.fetch_add(1);
        });
        for (UINT y = 0; y < c.rows; ++y) {
            ASSERT_EQ(hits[y].load(), 1) << "row " << y << " of " << c.rows;
        }
        EXPECT_FALSE(small) << c.rows << " rows of " << c.bytesPerRow;
        // At most one rather than exactly one, because 0 rows give no band.
        if (size_t(c.rows) * c.bytesPerRow <= KvParallel::kMinBandBytes) {
            EXPECT_LE(bands.load(), 1);
        }
    }
    // Large enough to split: more than one band.
    std::atomic<int> bands{0};
    KvParallel::ForBands(4000, 4000, [&](UINT, UINT) { bands.fetch_add(1); });
    EXPECT_GT(bands.load(), 1);
}

}  // namespace
