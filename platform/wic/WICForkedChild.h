// Runs a codec library call that may crash on hostile data in a forked child, so a
// fault ends the child and never the caller.
//
// The child is a fork of the calling thread: it sees a copy of the caller's memory
// and shares only what is mapped shared (a memory section's views). The body must
// keep to what is safe after fork in a threaded process: the codec library over
// memory, malloc (glibc's works after fork), writes into shared views. It takes no
// engine lock, logs nothing and does not return into the caller's code: the child
// ends with _exit and its exit code. Its standard output and error go to /dev/null
// (libraries print diagnostics; a sanitizer report of the child is expected there).
#pragma once

#include "platform/com/hresult.h"

struct KvForkedChildResult {
    bool exited = false;    // the child ended by _exit (exitCode is valid)
    int exitCode = -1;
    bool signaled = false;  // killed by a signal (termSignal), a crash included
    int termSignal = 0;
    bool timedOut = false;  // ran past the time limit and was killed
    // None of the three: the child was reaped by someone else (a SIGCHLD handler of
    // the host, or SIGCHLD ignored); the caller must judge by what the child wrote.
};

// The child runs body(context) and ends with _exit of its result (0..255); signals
// that report a crash take their default action in it. The caller waits at most
// timeoutMs, then kills the child with SIGKILL and reaps it. E_OUTOFMEMORY or E_FAIL
// when no child could be started; S_OK otherwise, with the outcome in *result.
HRESULT KvRunForkedChild(int (*body)(void* context), void* context, UINT timeoutMs, KvForkedChildResult* result);
