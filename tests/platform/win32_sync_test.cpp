/*
 * Checks the platform layer's locks, interlocked operations, events, one-time initialisation,
 * MulDiv, ids and clocks against fixed values or against what the host's own calls report. The
 * tests do not depend on each other, but inside a test the order of statements matters, because
 * many expectations rest on the state left by the call before. Work for a second thread goes
 * through the KV_..._OR_SKIP macros, and results written by such threads are read after the macro
 * or Join has finished. The one piece of file-level state is a call counter used by the one-time
 * initialisation test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/process.h"
#include "platform/win32/sync.h"
#include "platform/win32/systime.h"
#include "tests/platform/test_threads.h"

TEST(Win32Sync, CriticalSectionIsRecursiveAndExclusive) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EXPECT_TRUE(TryEnterCriticalSection(&cs));  // the owner may enter again
    // Starts as true so that the check below passes only if the other thread really ran and was
    // turned away.
    bool otherEntered = true;
    KV_RUN_ON_THREAD_OR_SKIP([&] { otherEntered = TryEnterCriticalSection(&cs) != FALSE; });
    EXPECT_FALSE(otherEntered);
    // Two leaves balance the two enters. After a single one this thread would still own the
    // section, and the next attempt from another thread would fail.
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    KV_RUN_ON_THREAD_OR_SKIP([&] {
        otherEntered = TryEnterCriticalSection(&cs) != FALSE;
        // The section must be left by the thread that entered it, and before it is deleted below.
        if (otherEntered) LeaveCriticalSection(&cs);
    });
    EXPECT_TRUE(otherEntered);
    DeleteCriticalSection(&cs);

    // A static section works without initialisation.
    static CRITICAL_SECTION s_cs;
    EnterCriticalSection(&s_cs);
    EnterCriticalSection(&s_cs);
    LeaveCriticalSection(&s_cs);
    LeaveCriticalSection(&s_cs);
}

TEST(Win32Sync, InterlockedResults) {
    volatile LONG v = 5;
    EXPECT_EQ(InterlockedIncrement(&v), 6);
    EXPECT_EQ(InterlockedDecrement(&v), 5);
    // Increment and decrement return the new value, while the exchange family returns the old one:
    // 9 replaces 5 and yields 5, then adding 3 yields 9 and leaves 12.
    EXPECT_EQ(InterlockedExchange(&v, 9), 5);
    EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 9);
    EXPECT_EQ(v, 12);
    // The new value comes before the comparand, so this stores 1 only if v is 11.
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 11), 12);  // no match: unchanged
    EXPECT_EQ(v, 12);
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 12), 12);
    EXPECT_EQ(v, 1);

    // Starts at 2^32 so that an operation cutting the value to 32 bits would show. Adding 2^32
    // again gives 0x200000000, which the following exchange returns as the old value.
    volatile LONGLONG w = 0x100000000LL;
    EXPECT_EQ(InterlockedIncrement64(&w), 0x100000001LL);
    EXPECT_EQ(InterlockedDecrement64(&w), 0x100000000LL);
    EXPECT_EQ(InterlockedExchangeAdd64(&w, 0x100000000LL), 0x100000000LL);
    EXPECT_EQ(InterlockedExchange64(&w, -1), 0x200000000LL);
    EXPECT_EQ(InterlockedCompareExchange64(&w, 7, -1), -1);
    EXPECT_EQ(w, 7);

    // Four threads add 10000 each; a lost update would leave the total below 40000.
    volatile LONG counter = 0;
    kvtest::TestThreads threads;
    for (int t = 0; t < 4; ++t) {
        KV_START_THREAD_OR_SKIP(threads, [&] {
            for (int i = 0; i < 10000; ++i) InterlockedIncrement(&counter);
        });
    }
    threads.Join();
    EXPECT_EQ(counter, 40000);
}

TEST(Win32Sync, Events) {
    HANDLE manual = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(manual, nullptr);
    // A zero timeout polls the state without blocking.
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);  // stays set
    EXPECT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 1), WAIT_TIMEOUT);

    // Created already set, so the first wait succeeds at once and uses the signal up.
    HANDLE automatic = CreateEvent(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);  // reset by the wait

    kvtest::TestThreads setter;
    KV_START_THREAD_OR_SKIP(setter, [&] { SetEvent(automatic); });
    // Either order of the two threads works: an early SetEvent leaves the event set until this
    // wait takes it, a late one wakes the wait.
    EXPECT_EQ(WaitForSingleObject(automatic, INFINITE), WAIT_OBJECT_0);
    setter.Join();

    EXPECT_TRUE(CloseHandle(manual));
    EXPECT_TRUE(CloseHandle(automatic));
    EXPECT_FALSE(CloseHandle(nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
    EXPECT_FALSE(SetEvent(nullptr));
    EXPECT_EQ(WaitForSingleObject(INVALID_HANDLE_VALUE, 0), WAIT_FAILED);
}

TEST(Win32Sync, KvHandleAsRejectsOtherKinds) {
    struct Other : KvHandleObject {};
    HANDLE other = static_cast<KvHandleObject*>(new Other);
    // Clears the last error so that the code checked below must come from SetEvent.
    SetLastError(0);
    EXPECT_FALSE(SetEvent(other));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_FAILED);
    EXPECT_NE(KvHandleAs<Other>(other), nullptr);
    EXPECT_TRUE(CloseHandle(other));
}

namespace {
// Counts calls of CountingInit whatever they return; atomic because the callback may run on any of
// the test's threads.
std::atomic<int> g_onceCalls{0};
// The caller's bool decides the result: FALSE reports a failed initialisation, which must leave
// the INIT_ONCE open for another try.
BOOL CountingInit(INIT_ONCE*, void* parameter, void**) {
    ++g_onceCalls;
    return *static_cast<bool*>(parameter) ? TRUE : FALSE;
}
}  // namespace

TEST(Win32Sync, InitOnceRunsOnceAndRetriesFailures) {
    INIT_ONCE once INIT_ONCE_STATIC_INIT;
    bool succeed = false;
    EXPECT_FALSE(InitOnceExecuteOnce(&once, CountingInit, &succeed, nullptr));
    // Changed before the threads start, so they only read it and need no lock.
    succeed = true;
    kvtest::TestThreads threads;
    for (int t = 0; t < 8; ++t) {
        KV_START_THREAD_OR_SKIP(threads,
                                [&] { EXPECT_TRUE(InitOnceExecuteOnce(&once, CountingInit, &succeed, nullptr)); });
    }
    threads.Join();
    EXPECT_EQ(g_onceCalls.load(), 2);  // the failed try, then exactly one success

    INIT_ONCE throwing{};
    EXPECT_FALSE(KvRunOnce(throwing, []() -> bool { throw 1; }));  // swallowed
    int runs = 0;
    // The exception must leave the flag retryable: this call runs the function, the next returns
    // true without running it, and runs stays at 1.
    EXPECT_TRUE(KvRunOnce(throwing, [&] { ++runs; }));
    EXPECT_TRUE(KvRunOnce(throwing, [&] { ++runs; }));
    EXPECT_EQ(runs, 1);
}

TEST(Win32Process, MulDivTable) {
    struct Case {
        int number, numerator, denominator, expected;
    };
    // A result of -1 is both the error value and a legitimate answer: 1 * 1 / -2 is -0.5, which
    // rounds to -1, whereas 1 * 1 / 0 is an error.
    const Case cases[] = {
        {10, 3, 2, 15},
        {1, 1, 2, 1},     // a half rounds away from zero
        {-1, 1, 2, -1},
        {1, 1, -2, -1},
        {-1, -1, 2, 1},
        {5, 1, 3, 2},     // 1.67
        {4, 1, 3, 1},     // 1.33
        {-5, 1, 3, -2},
        {7, 0, 3, 0},
        {1, 1, 0, -1},    // divide by zero
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX},  // the intermediate needs 62 bits
        {INT_MAX, 2, 1, -1},                   // overflow
        {INT_MIN, 1, 1, INT_MIN},
        {INT_MIN, -1, 1, -1},                  // 2^31 does not fit
        {65536, 65536, 1 << 20, 4096},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MulDiv(c.number, c.numerator, c.denominator), c.expected)
            << c.number << " * " << c.numerator << " / " << c.denominator;
    }
}

TEST(Win32Process, IdsTimeAndModule) {
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
    EXPECT_EQ(GetCurrentThreadId(), static_cast<DWORD>(getpid()));  // the main thread
    DWORD other = 0;
    KV_RUN_ON_THREAD_OR_SKIP([&] { other = GetCurrentThreadId(); });
    EXPECT_NE(other, GetCurrentThreadId());

    char path[4096];
    const DWORD length = GetModuleFileName(nullptr, path, sizeof path);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(length, strlen(path));
    EXPECT_NE(std::string(path).find("platform_tests"), std::string::npos);
    // A buffer that is too small gets a truncated, terminated path: 4 characters and the null,
    // with the full size 5 returned.
    char small[5];
    EXPECT_EQ(GetModuleFileName(nullptr, small, sizeof small), sizeof small);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::string(small), std::string(path, 4));

    SYSTEMTIME local;
    GetLocalTime(&local);
    const time_t now = time(nullptr);
    tm expected{};
    localtime_r(&now, &expected);
    EXPECT_EQ(local.wYear, expected.tm_year + 1900);
    EXPECT_EQ(local.wDayOfWeek, expected.tm_wday);
    EXPECT_LT(local.wMilliseconds, 1000);

    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    // A FILETIME counts 100 ns ticks from 1601, so dividing by ten million gives seconds and the
    // subtraction moves the origin to 1970. Two seconds of slack cover the time between the two
    // clock readings.
    const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    const int64_t unixSeconds = static_cast<int64_t>(ticks / 10000000ULL) - 11644473600LL;
    EXPECT_LE(std::llabs(unixSeconds - static_cast<int64_t>(now)), 2);

    LARGE_INTEGER f, a, b;
    EXPECT_TRUE(QueryPerformanceFrequency(&f));
    // At 10^9 ticks a second the counter runs in nanoseconds, so sleeping 2 ms must advance it by
    // at least 2,000,000.
    EXPECT_EQ(f.QuadPart, 1000000000LL);
    QueryPerformanceCounter(&a);
    Sleep(2);
    QueryPerformanceCounter(&b);
    EXPECT_GE(b.QuadPart - a.QuadPart, 2000000LL);
}
