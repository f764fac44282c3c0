// The forked child of codec calls that may crash (see WICForkedChild.h).
#include "platform/wic/WICForkedChild.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

int64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

[[noreturn]] void RunChild(int (*body)(void*), void* context, int devNull, pid_t parent) {
    // Only async-signal-safe calls before the body: this is a copy of one thread of
    // a process whose other threads may have held any lock.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) {
        _exit(127);  // the caller is gone already
    }
    if (devNull >= 0) {
        dup2(devNull, STDIN_FILENO);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
    }
    // A crash ends the child plainly instead of running the host's handlers in it.
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    static const int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
    for (int sig : kCrashSignals) {
        sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    _exit(body(context) & 0xFF);
}

void Decode(int status, KvForkedChildResult* result) {
    if (WIFEXITED(status)) {
        result->exited = true;
        result->exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result->signaled = true;
        result->termSignal = WTERMSIG(status);
    }
}

// Reaps the child; false when it is not ours to reap any more (ECHILD).
bool Reap(pid_t pid, int options, int* status, bool* done) {
    for (;;) {
        const pid_t r = waitpid(pid, status, options);
        if (r == pid) {
            *done = true;
            return true;
        }
        if (r == 0) {
            *done = false;
            return true;
        }
        if (errno != EINTR) {
            *done = true;
            return false;
        }
    }
}

void Kill(pid_t pid, KvForkedChildResult* result) {
    kill(pid, SIGKILL);
    int status = 0;
    bool done = false;
    Reap(pid, 0, &status, &done);
    result->timedOut = true;
}

// Waits through a process descriptor: exact, no polling.
bool WaitWithPidfd(pid_t pid, int64_t deadline, KvForkedChildResult* result) {
    const int fd = int(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        return false;
    }
    for (;;) {
        const int64_t left = deadline - NowMs();
        if (left <= 0) {
            close(fd);
            Kill(pid, result);
            return true;
        }
        pollfd p{fd, POLLIN, 0};
        const int n = poll(&p, 1, int(left > 1000000 ? 1000000 : left));
        if (n > 0) {
            break;
        }
        if (n < 0 && errno != EINTR) {
            close(fd);
            return false;
        }
    }
    close(fd);
    int status = 0;
    bool done = false;
    if (Reap(pid, 0, &status, &done)) {
        Decode(status, result);
    }
    return true;
}

// Without process descriptors: polls, sleeping a little longer each time.
void WaitByPolling(pid_t pid, int64_t deadline, KvForkedChildResult* result) {
    int64_t sleepUs = 50;
    for (;;) {
        int status = 0;
        bool done = false;
        const bool ours = Reap(pid, WNOHANG, &status, &done);
        if (done) {
            if (ours) {
                Decode(status, result);
            }
            return;
        }
        if (NowMs() >= deadline) {
            Kill(pid, result);
            return;
        }
        timespec ts{0, sleepUs * 1000};
        nanosleep(&ts, nullptr);
        sleepUs = sleepUs < 10000 ? sleepUs * 2 : 10000;
    }
}

}  // namespace

HRESULT KvRunForkedChild(int (*body)(void*), void* context, UINT timeoutMs, KvForkedChildResult* result) {
    if (body == nullptr || result == nullptr) {
        return E_INVALIDARG;
    }
    *result = KvForkedChildResult{};
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t parent = getpid();
    const int64_t deadline = NowMs() + timeoutMs;
    const pid_t pid = fork();
    if (pid == 0) {
        RunChild(body, context, devNull, parent);
    }
    const int forkErrno = errno;
    if (devNull >= 0) {
        close(devNull);
    }
    if (pid < 0) {
        return forkErrno == ENOMEM || forkErrno == EAGAIN ? E_OUTOFMEMORY : E_FAIL;
    }
    if (!WaitWithPidfd(pid, deadline, result)) {
        WaitByPolling(pid, deadline, result);
    }
    return S_OK;
}
