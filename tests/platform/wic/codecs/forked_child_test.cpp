// The forked child that runs codec calls which may crash: its exit code, its writes
// into shared memory, crashes and hangs told apart, and a host that reaps children
// itself.
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "platform/wic/WICForkedChild.h"

namespace {

int WriteAndReturnSeven(void* shared) {
    *static_cast<volatile int*>(shared) = 1234;
    return 7;
}

int RaiseSegv(void*) {
    raise(SIGSEGV);
    return 0;
}

int Abort(void*) { abort(); }

int SleepLong(void*) {
    sleep(30);
    return 0;
}

int ReturnZero(void*) { return 0; }

TEST(ForkedChild, ExitCodeAndSharedWrites) {
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    KvForkedChildResult r;
    ASSERT_EQ(KvRunForkedChild(WriteAndReturnSeven, page, 10000, &r), S_OK);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 7);
    EXPECT_FALSE(r.signaled);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(*static_cast<int*>(page), 1234);
    munmap(page, 4096);
}

TEST(ForkedChild, CrashesEndTheChildByTheirSignal) {
    const std::pair<int (*)(void*), int> kCases[] = {{RaiseSegv, SIGSEGV}, {Abort, SIGABRT}};
    for (const auto& [body, sig] : kCases) {
        KvForkedChildResult r;
        ASSERT_EQ(KvRunForkedChild(body, nullptr, 10000, &r), S_OK);
        EXPECT_TRUE(r.signaled);
        EXPECT_EQ(r.termSignal, sig);
        EXPECT_FALSE(r.exited);
    }
}

TEST(ForkedChild, OverrunIsKilledAtTheLimit) {
    const auto start = std::chrono::steady_clock::now();
    KvForkedChildResult r;
    ASSERT_EQ(KvRunForkedChild(SleepLong, nullptr, 200, &r), S_OK);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.exited);
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_GE(took, std::chrono::milliseconds(190));
}

TEST(ForkedChild, HostThatIgnoresChildrenLeavesTheOutcomeUnknown) {
    // With SIGCHLD ignored the kernel reaps the child: no status, but no hang either.
    struct sigaction ignore {}, old{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(sigaction(SIGCHLD, &ignore, &old), 0);
    KvForkedChildResult r;
    const HRESULT hr = KvRunForkedChild(ReturnZero, nullptr, 10000, &r);
    sigaction(SIGCHLD, &old, nullptr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_FALSE(r.exited);
    EXPECT_FALSE(r.signaled);
    EXPECT_FALSE(r.timedOut);
}

}  // namespace
