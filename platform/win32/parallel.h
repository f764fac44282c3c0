// The engine's parallel loop: runs a body once for every index of a range on the
// engine's worker threads and the calling thread, and returns when all are done.
//
// Each index in [first, last) runs exactly once, in no particular order, when no
// body throws. When a body throws, no further indices are started, the running ones
// finish, and the first exception is rethrown on the calling thread with its own
// type (a _com_error stays a _com_error, std::bad_alloc stays std::bad_alloc).
//
// The workers are started on first use and kept for the life of the process. A loop
// started from inside a loop's body, or while another thread's loop holds the
// workers, runs on its calling thread alone, so loops never nest or wait on each
// other.
#pragma once

#include <cstddef>
#include <functional>

#include "platform/com/hresult.h"
#include "platform/com/types.h"

namespace KvParallel {

// Cap on the threads one loop may use, the caller's included; 0 (the default) means
// no cap beyond ThreadCount's others. Affects loops started afterwards; for
// benchmarks and tests.
void SetMaxThreads(UINT threads);
UINT GetMaxThreads();

// Threads the engine's loops use: the processors the process may run on (its
// affinity mask and its cgroup's CPU quota), capped by the KVWICUTIL_THREADS
// environment variable (read once; 1 gives the serial path) and by SetMaxThreads.
// Always at least 1.
UINT ThreadCount();

// Runs body(i) for first <= i < last; nothing when last <= first. Threads that
// cannot be started leave their share to the others.
void For(int first, int last, const std::function<void(int)>& body);

// Output bytes a band of rows is given at least, so that small images stay on one
// thread and each band's set-up is paid over a worthwhile amount of work.
constexpr size_t kMinBandBytes = 256 * 1024;

// Splits rows [0, rows) into bands of whole rows, each of about kMinBandBytes of
// output or more (bytesPerRow being one row's output), and runs body(begin, end) for
// each band over For. With one thread, or one band, body(0, rows) runs on the
// calling thread. Bodies must write disjoint rows and read nothing other bands write.
void ForBands(UINT rows, size_t bytesPerRow, const std::function<void(UINT begin, UINT end)>& body);

// ForBands for bodies that can fail: once a band returns a failure no further band
// starts, and the first failure is returned (S_OK when every band succeeded).
HRESULT TryBands(UINT rows, size_t bytesPerRow, const std::function<HRESULT(UINT begin, UINT end)>& body);

}  // namespace KvParallel
