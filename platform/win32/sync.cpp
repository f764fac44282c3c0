#include "platform/win32/sync.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <new>

namespace {

class KvEventObject final : public KvWaitableObject {
public:
    KvEventObject(bool manualReset, bool signalled) : m_manualReset(manualReset), m_signalled(signalled) {}

    void Set() {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_signalled = true;
        }
        // A manual-reset event releases every waiter; an auto-reset one only one.
        if (m_manualReset) {
            m_cv.notify_all();
        } else {
            m_cv.notify_one();
        }
    }

    void Reset() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_signalled = false;
    }

    DWORD Wait(DWORD milliseconds) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        auto ready = [this] { return m_signalled; };
        if (milliseconds == INFINITE) {
            m_cv.wait(lock, ready);
        } else if (!m_cv.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
            return WAIT_TIMEOUT;
        }
        if (!m_manualReset) {
            m_signalled = false;
        }
        return WAIT_OBJECT_0;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    const bool m_manualReset;
    bool m_signalled;
};

}  // namespace

void InitializeCriticalSection(CRITICAL_SECTION* cs) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&cs->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* cs, DWORD) {
    InitializeCriticalSection(cs);
    return TRUE;
}

void EnterCriticalSection(CRITICAL_SECTION* cs) { pthread_mutex_lock(&cs->mutex); }
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) { return pthread_mutex_trylock(&cs->mutex) == 0 ? TRUE : FALSE; }
void LeaveCriticalSection(CRITICAL_SECTION* cs) { pthread_mutex_unlock(&cs->mutex); }
void DeleteCriticalSection(CRITICAL_SECTION* cs) { pthread_mutex_destroy(&cs->mutex); }

HANDLE CreateEvent(void*, BOOL manualReset, BOOL initialState, const char*) {
    auto* event = new (std::nothrow) KvEventObject(manualReset != FALSE, initialState != FALSE);
    if (event == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return static_cast<KvHandleObject*>(event);
}

BOOL SetEvent(HANDLE h) {
    auto* event = KvHandleAs<KvEventObject>(h);
    if (event == nullptr) {
        return FALSE;
    }
    event->Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE h) {
    auto* event = KvHandleAs<KvEventObject>(h);
    if (event == nullptr) {
        return FALSE;
    }
    event->Reset();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds) {
    auto* object = KvHandleAs<KvWaitableObject>(h);
    if (object == nullptr) {
        return WAIT_FAILED;
    }
    try {
        return object->Wait(milliseconds);
    } catch (...) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return WAIT_FAILED;
    }
}

void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    if (milliseconds == INFINITE) {
        for (;;) {
            pause();
        }
    }
    timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void InitOnceInitialize(INIT_ONCE* initOnce) { initOnce->state.store(0, std::memory_order_relaxed); }

BOOL InitOnceExecuteOnce(INIT_ONCE* initOnce, PINIT_ONCE_FN fn, void* parameter, void** context) {
    if (initOnce == nullptr || fn == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return KvRunOnce(*initOnce, [&] { return fn(initOnce, parameter, context) != FALSE; }) ? TRUE : FALSE;
}
