// The engine's parallel loop: runs a body once for every index of a range on a
// few worker threads and the calling thread, and returns when all are done.
//
// Each index in [first, last) runs exactly once, in no particular order, when no
// body throws. When a body throws, no further indices are started, the running ones
// finish, and the first exception is rethrown on the calling thread with its own
// type (a _com_error stays a _com_error, std::bad_alloc stays std::bad_alloc).
#pragma once

#include <functional>

#include "platform/com/types.h"

namespace KvParallel {

// Threads one loop may use, the caller's included: 0 (the default) means one per
// processor. Affects loops started afterwards; for benchmarks and tests.
void SetMaxThreads(UINT threads);
UINT GetMaxThreads();

// Runs body(i) for first <= i < last; nothing when last <= first. Threads that
// cannot be started leave their share to the others.
void For(int first, int last, const std::function<void(int)>& body);

}  // namespace KvParallel
