/*
 * Checks the GlobalAlloc family of calls: movable blocks reached through a handle and a lock,
 * fixed blocks whose handle is their address, and discarded blocks that have a handle but no
 * memory. The usual path is allocate, lock to get the address, unlock, then free. Several results
 * are ambiguous without the last error, so tests preset it with SetLastError and read it straight
 * after the call. The last test runs the same path on several threads at once.
 */
#include "platform/win32/globalmem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>
#include "tests/platform/test_threads.h"

namespace {

TEST(GlobalMemory, MovableBlockIsZeroedAndCountsLocks) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 100);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalSize(h), 100u);
    EXPECT_EQ(GlobalFlags(h), 0u);

    auto* p = static_cast<BYTE*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    EXPECT_NE(static_cast<void*>(p), h) << "a movable handle is not its address";
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(p[i], 0) << i;
    }
    // A second lock returns the same address and raises the count to 2, so two unlocks are needed
    // before the block is free to move.
    EXPECT_EQ(GlobalLock(h), p) << "the address stays while locked";
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 2u);
    EXPECT_EQ(GlobalHandle(p), h);

    EXPECT_TRUE(GlobalUnlock(h)) << "still locked once";
    SetLastError(1234);
    // FALSE has two meanings here: with ERROR_SUCCESS the last lock was just released, with
    // ERROR_NOT_LOCKED there was none. The preset 1234 proves that the first case clears the
    // error.
    EXPECT_FALSE(GlobalUnlock(h));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "unlocked: FALSE with no error";
    EXPECT_FALSE(GlobalUnlock(h));
    EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);

    EXPECT_EQ(GlobalFree(h), nullptr);
}

// For a fixed block, locking and unlocking are allowed but change nothing: the count stays 0 and
// unlocking reports FALSE without an error.
TEST(GlobalMemory, FixedBlockIsItsOwnAddress) {
    HGLOBAL h = GlobalAlloc(GPTR, 16);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalLock(h), h);
    EXPECT_EQ(GlobalFlags(h), 0u) << "fixed blocks count no locks";
    EXPECT_FALSE(GlobalUnlock(h));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(GlobalHandle(h), h);
    EXPECT_EQ(GlobalSize(h), 16u);
    EXPECT_EQ(GlobalFree(h), nullptr);
}

// The handle is valid although it has no memory. Size 0 is therefore no error, while locking fails
// with ERROR_DISCARDED, and the handle still has to be freed.
TEST(GlobalMemory, ZeroByteMovableBlockIsDiscarded) {
    HGLOBAL h = GlobalAlloc(GHND, 0);
    ASSERT_NE(h, nullptr);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(GlobalSize(h), 0u);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "size 0 of a real block reports no error";
    EXPECT_EQ(GlobalFlags(h), GMEM_DISCARDED);
    EXPECT_EQ(GlobalLock(h), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_DISCARDED);
    EXPECT_EQ(GlobalFree(h), nullptr);
}

// Every failure leaves a non-zero last error, and nothing is touched.
TEST(GlobalMemory, BadHandlesAndRequestsFailWithAnError) {
    HGLOBAL h = GlobalAlloc(GHND, 8);
    ASSERT_EQ(GlobalFree(h), nullptr);  // h is now stale
    int local = 0;
    // Two kinds of bad handle: one that was valid until it was freed, and an address that never
    // came from GlobalAlloc.
    HGLOBAL bad[] = {h, &local};
    for (HGLOBAL b : bad) {
        SetLastError(0);
        EXPECT_EQ(GlobalLock(b), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(0);
        EXPECT_EQ(GlobalSize(b), 0u);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(0);
        EXPECT_FALSE(GlobalUnlock(b));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(0);
        // GlobalFree signals failure by returning the handle it was given; null means success, as
        // it does for a null handle below.
        EXPECT_EQ(GlobalFree(b), b);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(GlobalFlags(b), GMEM_INVALID_HANDLE);
        SetLastError(0);
        EXPECT_EQ(GlobalReAlloc(b, 4, GMEM_MOVEABLE), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    EXPECT_EQ(GlobalFree(nullptr), nullptr);
    EXPECT_EQ(GlobalHandle(&local), nullptr);

    SetLastError(0);
    // A request of 2^62 bytes must fail cleanly as lack of memory, with no overflow when
    // bookkeeping is added to the size.
    EXPECT_EQ(GlobalAlloc(GHND, SIZE_T(1) << 62), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    SetLastError(0);
    EXPECT_EQ(GlobalAlloc(0x8000, 8), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(GlobalMemory, TestHooksFailOneCallOnThisThread) {
    // The argument is the last error the failing call will leave. With 0 a caller meets a failed
    // allocation without an error code, and the preset 77 must be gone.
    KvTestHook_FailNextGlobalAlloc(0);
    SetLastError(77);
    EXPECT_EQ(GlobalAlloc(GHND, 8), nullptr);
    EXPECT_EQ(GetLastError(), 0u);
    HGLOBAL h = GlobalAlloc(GHND, 8);
    ASSERT_NE(h, nullptr) << "only one call fails";

    KvTestHook_FailNextGlobalLock(ERROR_NOACCESS);
    EXPECT_EQ(GlobalLock(h), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOACCESS);
    // The same lock now succeeds, so the hook was used up by a single call.
    EXPECT_NE(GlobalLock(h), nullptr);
    GlobalFree(h);
}

TEST(GlobalMemory, ReAllocKeepsBytesAndZeroesGrowth) {
    HGLOBAL h = GlobalAlloc(GHND, 4);
    auto* p = static_cast<BYTE*>(GlobalLock(h));
    std::memcpy(p, "abcd", 4);
    // Growing to 1 MiB would need another address, but the holder of the lock still uses the old
    // one, so the call fails and the block stays as it was.
    EXPECT_EQ(GlobalReAlloc(h, 1 << 20, GMEM_ZEROINIT), nullptr) << "a locked block does not move";
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    GlobalUnlock(h);

    HGLOBAL grown = GlobalReAlloc(h, 1 << 20, GMEM_MOVEABLE | GMEM_ZEROINIT);
    ASSERT_EQ(grown, h) << "a movable block keeps its handle";
    EXPECT_EQ(GlobalSize(h), SIZE_T(1) << 20);
    // The old address may be stale after a reallocation, so the block is locked again before its
    // bytes are read.
    p = static_cast<BYTE*>(GlobalLock(h));
    EXPECT_EQ(std::memcmp(p, "abcd", 4), 0);
    EXPECT_EQ(p[4], 0);
    EXPECT_EQ(p[(1 << 20) - 1], 0);
    EXPECT_EQ(GlobalHandle(p), h);
    GlobalUnlock(h);

    // Reallocating to 0 bytes discards the memory but keeps the handle, and a later size brings
    // the same handle back to life.
    EXPECT_EQ(GlobalReAlloc(h, 0, GMEM_MOVEABLE), h);
    EXPECT_EQ(GlobalFlags(h), GMEM_DISCARDED);
    EXPECT_EQ(GlobalReAlloc(h, 8, GMEM_ZEROINIT), h);
    EXPECT_NE(GlobalLock(h), nullptr);
    GlobalUnlock(h);

    // Fixed to movable and back.
    HGLOBAL f = GlobalAlloc(GMEM_FIXED, 8);
    // GMEM_MODIFY changes the kind of block and not its size, so the 0 is not a request to
    // discard. The bytes stay where they are: locking m yields the old address f.
    HGLOBAL m = GlobalReAlloc(f, 0, GMEM_MODIFY | GMEM_MOVEABLE);
    ASSERT_NE(m, nullptr);
    EXPECT_NE(m, f);
    EXPECT_EQ(GlobalLock(m), f);
    EXPECT_EQ(GlobalReAlloc(m, 0, GMEM_MODIFY), nullptr) << "locked";
    GlobalUnlock(m);
    EXPECT_EQ(GlobalReAlloc(m, 0, GMEM_MODIFY), f);
    // A fixed block grows only where it may move, and its handle is its new address.
    std::memcpy(f, "wxyz", 4);
    // Without GMEM_MOVEABLE the block may not change its address, so this growth fails and f
    // remains valid.
    EXPECT_EQ(GlobalReAlloc(f, 1 << 20, 0), nullptr);
    HGLOBAL moved = GlobalReAlloc(f, 1 << 20, GMEM_MOVEABLE);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(GlobalLock(moved), moved);
    EXPECT_EQ(std::memcmp(moved, "wxyz", 4), 0);
    EXPECT_EQ(GlobalSize(moved), SIZE_T(1) << 20);
    EXPECT_EQ(GlobalHandle(moved), moved);
    EXPECT_EQ(GlobalFree(moved), nullptr);
    EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(GlobalMemory, ThreadsAllocateLockAndFreeConcurrently) {
    kvtest::TestThreads threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while earlier threads are running;
        // the failure counter is shared and therefore atomic.
        KV_START_THREAD_OR_SKIP(threads, [t, &failures] {
            for (int i = 0; i < 500; ++i) {
                HGLOBAL h = GlobalAlloc(GHND, 32 + i);
                auto* p = static_cast<BYTE*>(GlobalLock(h));
                // Looking the handle up by address while other threads allocate and free checks
                // that a block is never matched with another thread's handle.
                if (p == nullptr || GlobalHandle(p) != h) {
                    ++failures;
                    continue;
                }
                p[0] = BYTE(t);
                GlobalUnlock(h);
                if (GlobalFree(h) != nullptr) {
                    ++failures;
                }
            }
        });
    }
    threads.Join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
