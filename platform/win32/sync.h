// Synchronisation with the Win32 meanings: recursive critical sections,
// interlocked operations, events, one-time initialisation, Sleep.
#pragma once

#include <pthread.h>

#include <atomic>
#include <type_traits>
#include <mutex>

#include "platform/com/types.h"
#include "platform/win32/handle.h"

// ---- Critical sections (recursive, as on Windows) ----

// A default-constructed (or zero-initialised static) section is already usable, so a
// section with static storage works before its owner's initialiser has run.
struct CRITICAL_SECTION {
    pthread_mutex_t mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
};

void InitializeCriticalSection(CRITICAL_SECTION* cs);
BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* cs, DWORD spinCount);
void EnterCriticalSection(CRITICAL_SECTION* cs);
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs);
void LeaveCriticalSection(CRITICAL_SECTION* cs);
void DeleteCriticalSection(CRITICAL_SECTION* cs);

// Holds a critical section for the life of a scope.
class KvCriticalSectionLock {
public:
    explicit KvCriticalSectionLock(CRITICAL_SECTION& cs) : m_cs(cs) { EnterCriticalSection(&m_cs); }
    ~KvCriticalSectionLock() { LeaveCriticalSection(&m_cs); }
    KvCriticalSectionLock(const KvCriticalSectionLock&) = delete;
    KvCriticalSectionLock& operator=(const KvCriticalSectionLock&) = delete;

private:
    CRITICAL_SECTION& m_cs;
};

// ---- Interlocked operations (full barriers). Increment, Decrement and Add give the
// new value where Windows does (Increment, Decrement); Exchange, CompareExchange and
// ExchangeAdd give the value before the operation. ----

namespace kv_detail {
template <class T>
inline T AtomicAddFetch(volatile T* p, T v) { return __atomic_add_fetch(p, v, __ATOMIC_SEQ_CST); }
template <class T>
inline T AtomicFetchAdd(volatile T* p, T v) { return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST); }
template <class T>
inline T AtomicExchange(volatile T* p, T v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
template <class T>
inline T AtomicCompareExchange(volatile T* p, T exchange, T comparand) {
    __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
}  // namespace kv_detail

inline LONG InterlockedIncrement(volatile LONG* p) { return kv_detail::AtomicAddFetch<LONG>(p, 1); }
inline LONG InterlockedDecrement(volatile LONG* p) { return kv_detail::AtomicAddFetch<LONG>(p, -1); }
inline LONG InterlockedExchange(volatile LONG* p, LONG v) { return kv_detail::AtomicExchange(p, v); }
inline LONG InterlockedExchangeAdd(volatile LONG* p, LONG v) { return kv_detail::AtomicFetchAdd(p, v); }
inline LONG InterlockedCompareExchange(volatile LONG* p, LONG exchange, LONG comparand) {
    return kv_detail::AtomicCompareExchange(p, exchange, comparand);
}

// The unsigned overloads Windows' C++ headers also offer.
inline ULONG InterlockedIncrement(volatile ULONG* p) { return kv_detail::AtomicAddFetch<ULONG>(p, 1); }
inline ULONG InterlockedDecrement(volatile ULONG* p) { return kv_detail::AtomicAddFetch<ULONG>(p, ULONG(-1)); }
inline ULONG InterlockedExchange(volatile ULONG* p, ULONG v) { return kv_detail::AtomicExchange(p, v); }
inline ULONG InterlockedExchangeAdd(volatile ULONG* p, ULONG v) { return kv_detail::AtomicFetchAdd(p, v); }
inline ULONG InterlockedCompareExchange(volatile ULONG* p, ULONG exchange, ULONG comparand) {
    return kv_detail::AtomicCompareExchange(p, exchange, comparand);
}

inline LONGLONG InterlockedIncrement64(volatile LONGLONG* p) { return kv_detail::AtomicAddFetch<LONGLONG>(p, 1); }
inline LONGLONG InterlockedDecrement64(volatile LONGLONG* p) { return kv_detail::AtomicAddFetch<LONGLONG>(p, -1); }
inline LONGLONG InterlockedExchange64(volatile LONGLONG* p, LONGLONG v) { return kv_detail::AtomicExchange(p, v); }
inline LONGLONG InterlockedExchangeAdd64(volatile LONGLONG* p, LONGLONG v) {
    return kv_detail::AtomicFetchAdd(p, v);
}
inline LONGLONG InterlockedCompareExchange64(volatile LONGLONG* p, LONGLONG exchange, LONGLONG comparand) {
    return kv_detail::AtomicCompareExchange(p, exchange, comparand);
}

inline void* InterlockedExchangePointer(void* volatile* p, void* v) { return kv_detail::AtomicExchange(p, v); }
inline void* InterlockedCompareExchangePointer(void* volatile* p, void* exchange, void* comparand) {
    return kv_detail::AtomicCompareExchange(p, exchange, comparand);
}

// ---- Waiting and events ----

inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// A handle that WaitForSingleObject can wait on.
struct KvWaitableObject : KvHandleObject {
    // WAIT_OBJECT_0 when signalled within `milliseconds` (INFINITE: no limit), else WAIT_TIMEOUT.
    virtual DWORD Wait(DWORD milliseconds) = 0;
};

// `security` and `name` are ignored (no named events here). Returns null on failure.
HANDLE CreateEvent(void* security, BOOL manualReset, BOOL initialState, const char* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// WAIT_FAILED with ERROR_INVALID_HANDLE for a handle that cannot be waited on.
DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds);

// Sleep(0) yields the processor.
void Sleep(DWORD milliseconds);

// ---- One-time initialisation ----

// Zero-initialised (INIT_ONCE_STATIC_INIT or `INIT_ONCE x{};`) before first use.
struct INIT_ONCE {
    std::atomic<int> state{0};  // 0 not done, 1 done
    std::mutex mutex;
};
#define INIT_ONCE_STATIC_INIT {}

using PINIT_ONCE_FN = BOOL (*)(INIT_ONCE* initOnce, void* parameter, void** context);

// Runs fn exactly once among all callers that see it succeed: while one caller runs
// it, the others wait; when fn returns FALSE (or throws, which is swallowed), the
// call returns FALSE and the next caller tries again. Never throws.
BOOL InitOnceExecuteOnce(INIT_ONCE* initOnce, PINIT_ONCE_FN fn, void* parameter, void** context);
void InitOnceInitialize(INIT_ONCE* initOnce);

// The same for any callable returning bool (or void: success).
template <class F>
bool KvRunOnce(INIT_ONCE& once, F&& fn) noexcept {
    if (once.state.load(std::memory_order_acquire) != 0) {
        return true;
    }
    try {
        std::lock_guard<std::mutex> guard(once.mutex);
        if (once.state.load(std::memory_order_relaxed) != 0) {
            return true;
        }
        bool ok = true;
        if constexpr (std::is_void_v<decltype(fn())>) {
            fn();
        } else {
            ok = static_cast<bool>(fn());
        }
        if (ok) {
            once.state.store(1, std::memory_order_release);
        }
        return ok;
    } catch (...) {
        return false;
    }
}
