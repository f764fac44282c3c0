#include "platform/win32/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/com/com_error.h"
#include "tests/platform/deny_threads.h"
#include "tests/platform/test_threads.h"

namespace {

struct ThreadLimit {
    explicit ThreadLimit(UINT n) : saved(KvParallel::GetMaxThreads()) { KvParallel::SetMaxThreads(n); }
    ~ThreadLimit() { KvParallel::SetMaxThreads(saved); }
    UINT saved;
};

TEST(ParallelFor, RunsEveryIndexExactlyOnce) {
    for (UINT threads : {1u, 3u, 0u}) {
        ThreadLimit limit(threads);
        for (int first : {-5, 0, 17}) {
            const int last = first + 1000;
            std::vector<std::atomic<int>> hits(1000);
            KvParallel::For(first, last, [&](int i) {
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
    int calls = 0;
    KvParallel::For(5, 5, [&](int) { ++calls; });
    KvParallel::For(5, 2, [&](int) { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST(ParallelFor, UsesSeveralThreadsAndTheCaller) {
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
            std::lock_guard<std::mutex> guard(lock);
            ids.insert(std::this_thread::get_id());
        }
        // Each index waits briefly for the others, so four threads must share them.
        waiting.fetch_add(1);
        for (int spin = 0; spin < 2000 && waiting.load() < 4; ++spin) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    EXPECT_GE(ids.size(), 2u);
    EXPECT_TRUE(ids.count(std::this_thread::get_id()));
}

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
        KvParallel::For(0, 10, [](int) { throw _com_error(E_ACCESSDENIED); });
    } catch (const _com_error& e) {
        carried = e.Error();
    }
    EXPECT_EQ(carried, E_ACCESSDENIED);
}

TEST(ParallelFor, StopsStartingIndicesAfterAFailure) {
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
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunWithoutThreads(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
