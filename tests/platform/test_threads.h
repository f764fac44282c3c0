// Threads for tests that need them. Where the system creates no thread (the address
// space or the thread limit exhausted) such a test skips with a message instead of
// failing, or terminating with threads left unjoined.
#pragma once

#include <gtest/gtest.h>

#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace kvtest {

class TestThreads {
public:
    TestThreads() = default;
    TestThreads(const TestThreads&) = delete;
    TestThreads& operator=(const TestThreads&) = delete;
    ~TestThreads() { Join(); }

    // Runs f on a new thread; false when no thread could be created.
    template <class F>
    bool Start(F&& f) {
        try {
            m_threads.emplace_back(std::forward<F>(f));
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }
    void Join() {
        for (std::thread& t : m_threads) {
            if (t.joinable()) {
                t.join();
            }
        }
        m_threads.clear();
    }
    size_t Size() const { return m_threads.size(); }

private:
    std::vector<std::thread> m_threads;
};

}  // namespace kvtest

#define KV_NO_THREAD_MESSAGE "no thread can be created here (address space or thread limit exhausted)"

// Starts the callable on a thread of the group, or joins the group's threads and skips
// the test. For test bodies (and void functions) whose started threads need no
// sibling to finish.
#define KV_START_THREAD_OR_SKIP(group, ...)           \
    do {                                              \
        if (!(group).Start(__VA_ARGS__)) {            \
            (group).Join();                           \
            GTEST_SKIP() << KV_NO_THREAD_MESSAGE;     \
        }                                             \
    } while (0)

// Runs the callable on a thread of its own and waits for it, or skips the test.
#define KV_RUN_ON_THREAD_OR_SKIP(...)                        \
    do {                                                     \
        ::kvtest::TestThreads kvOneThread_;                  \
        KV_START_THREAD_OR_SKIP(kvOneThread_, __VA_ARGS__);  \
        kvOneThread_.Join();                                 \
    } while (0)
