/*
 * Starts a program, feeds its stdin and gathers its output in a single poll loop, then clears up
 * whatever it leaves behind. RunChild joins the caller's variables to the inherited ones, opens
 * three pipes, spawns the child as leader of a new process group and closes the child's pipe ends
 * in the parent. It reads until both output pipes close, waits for the child to end without
 * reaping it, kills the rest of the group and only then collects the status. That order matters,
 * because the group is addressed by the child's process id. Two small helpers shorten text and
 * search PATH.
 */
#include "tests/conformance/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>

extern char** environ;

namespace kvconformance {

namespace {

// Variables keep the order in which their names first appear. Among inherited duplicates the first
// wins, while a later extra entry replaces an earlier one. Inherited A=1, B=2 with extra A=3, C=4
// gives A=3, B=2, C=4. An entry without '=' is its own name.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
    std::map<std::string, std::string> env;
    std::vector<std::string> order;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (env.emplace(name, entry).second) {
            order.push_back(name);
        }
    }
    for (const std::string& entry : extra) {
        const std::string name = entry.substr(0, entry.find('='));
        if (env.emplace(name, entry).second) {
            order.push_back(name);
        } else {
            env[name] = entry;
        }
    }
    std::vector<std::string> merged;
    for (const std::string& name : order) {
        merged.push_back(env[name]);
    }
    return merged;
}

// Closed ends are marked -1 and skipped, so this can be called on pipes that were never opened,
// are half closed, or were closed before. Closing the same number twice could hit a descriptor
// opened since.
void CloseBoth(int fds[2]) {
    for (int i = 0; i < 2; ++i) {
        if (fds[i] >= 0) {
            close(fds[i]);
            fds[i] = -1;
        }
    }
}

}  // namespace

// Not being able to start is reported through startError with started left false. A non-zero exit
// code or a death by signal is an ordinary result that the caller has to judge.
ChildResult RunChild(const std::vector<std::string>& argvIn, const ChildOptions& options) {
    ChildResult result;
    if (argvIn.empty()) {
        result.startError = "no program";
        return result;
    }
    // posix_spawn sets no limits: a shell sets it, then becomes the program.
    std::vector<std::string> argv = argvIn;
    if (options.addressSpaceLimit != 0) {
        // ulimit -v counts in KiB, so a limit of 1 GiB becomes 1048576. The final "sh" fills $0,
        // which makes "$@" begin with the program itself. Because of exec the program keeps the
        // shell's process id, so the kill and the exit status below concern the program. If it
        // cannot be run, the shell's exit code shows that, not startError.
        argv = {"/bin/sh", "-c", "ulimit -v " + std::to_string(options.addressSpaceLimit / 1024) + " && exec \"$@\"",
                "sh"};
        argv.insert(argv.end(), argvIn.begin(), argvIn.end());
    }
    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, inPipe[2] = {-1, -1};
    // Close-on-exec keeps the child from inheriting these descriptors; the copies that dup2 makes
    // on 0, 1 and 2 do not carry the flag. If the child kept the write end of its own stdin, it
    // would never see end of file there.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0 || pipe2(inPipe, O_CLOEXEC) != 0) {
        result.startError = std::string("pipe: ") + std::strerror(errno);
        CloseBoth(outPipe);
        CloseBoth(errPipe);
        CloseBoth(inPipe);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own group, so that a kill reaches the programs it starts (the JPEG XR child).
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    // Blocked and ignored signals survive an exec. The mask is emptied and SIGPIPE and SIGCHLD go
    // back to their defaults, so the child does not depend on how the parent has set them.
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // The attributes set above take effect only when their flags are named here.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    for (const std::string& a : argv) {
        // The pointers borrow from argv and env, so neither may change or go away before the spawn
        // call returns.
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    const std::vector<std::string> env = MergedEnvironment(options.extraEnvironment);
    std::vector<char*> envp;
    for (const std::string& e : env) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);

    // The clock starts before the spawn, so start-up counts towards the time limit and the
    // reported seconds.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int rc = argv[0].find('/') == std::string::npos
                       ? posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, args.data(), envp.data())
                       : posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // While the parent held a write end of the output pipes, read would never report end of file
    // and the loop below could not finish.
    close(outPipe[1]);
    close(errPipe[1]);
    close(inPipe[0]);
    outPipe[1] = errPipe[1] = inPipe[0] = -1;
    if (rc != 0) {
        // posix_spawn returns the error number itself and need not set errno.
        result.startError = argv[0] + ": " + std::strerror(rc);
        CloseBoth(outPipe);
        CloseBoth(errPipe);
        CloseBoth(inPipe);
        return result;
    }
    result.started = true;

    size_t inWritten = 0;
    if (options.input.empty()) {
        // With nothing to send, closing at once gives the child an immediate end of file on stdin.
        close(inPipe[1]);
        inPipe[1] = -1;
    } else {
        // A blocking write could hang both sides: the child stuck on a full stdout that nobody
        // reads, the parent stuck on a full stdin.
        fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
    }
    bool outOpen = true, errOpen = true;
    char buffer[65536];
    while (outOpen || errOpen) {
        int timeoutMs = -1;
        if (options.timeLimitSeconds > 0) {
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const double left = options.timeLimitSeconds - elapsed;
            if (left <= 0) {
                result.timedOut = true;
                // A negative id addresses the whole group, whose id is the child's because of
                // setpgroup with 0.
                kill(-pid, SIGKILL);
                break;
            }
            // The added millisecond rounds up: with 0.4 ms left the timeout is 1, where 0 would
            // make poll return at once and spin until the limit.
            timeoutMs = static_cast<int>(left * 1000) + 1;
        }
        pollfd fds[3];
        nfds_t n = 0;
        if (outOpen) {
            fds[n++] = {outPipe[0], POLLIN, 0};
        }
        if (errOpen) {
            fds[n++] = {errPipe[0], POLLIN, 0};
        }
        const bool writing = inPipe[1] >= 0;
        if (writing) {
            fds[n++] = {inPipe[1], POLLOUT, 0};
        }
        const int ready = poll(fds, n, timeoutMs);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (nfds_t i = 0; i < n; ++i) {
            // Hang-ups and errors also show in revents, so the read or write below runs and finds
            // the end of the pipe.
            if (fds[i].revents == 0) {
                continue;
            }
            if (fds[i].fd == inPipe[1]) {
                const ssize_t w = write(inPipe[1], options.input.data() + inWritten, options.input.size() - inWritten);
                if (w > 0) {
                    inWritten += static_cast<size_t>(w);
                }
                if (w < 0 && errno != EAGAIN) {
                    inWritten = options.input.size();
                }
                if (inWritten >= options.input.size()) {
                    close(inPipe[1]);
                    inPipe[1] = -1;
                }
                continue;
            }
            const ssize_t got = read(fds[i].fd, buffer, sizeof(buffer));
            if (got <= 0) {
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                if (fds[i].fd == outPipe[0]) {
                    outOpen = false;
                } else {
                    errOpen = false;
                }
                continue;
            }
            if (fds[i].fd == outPipe[0]) {
                result.out.append(buffer, static_cast<size_t>(got));
            } else if (result.err.size() < options.errLimit) {
                // Reading goes on past errLimit and the excess is dropped, so a talkative child
                // does not stall on a full pipe. With 65000 bytes held and a limit of 65536, a
                // read of 1000 adds 536.
                result.err.append(buffer, std::min(static_cast<size_t>(got), options.errLimit - result.err.size()));
            }
        }
    }
    CloseBoth(outPipe);
    CloseBoth(errPipe);
    CloseBoth(inPipe);
    // The pipes can close before the child ends (it closed them, or a grandchild
    // holds none); the time limit still applies to the wait.
    // Waited for without reaping, so that its group id cannot be reused while what is
    // left of the group (a grandchild it did not wait for) is killed.
    for (;;) {
        // With WNOHANG, waitid also returns 0 when the child is still running and leaves si_pid at
        // 0, hence the cleared struct on each pass. After a timeout the kill has been sent, so the
        // call may block.
        siginfo_t info{};
        const int w = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (result.timedOut ? 0 : WNOHANG));
        if (w == 0 && info.si_pid == pid) {
            break;
        }
        if (w < 0 && errno != EINTR) {
            break;
        }
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!result.timedOut && options.timeLimitSeconds > 0 && elapsed >= options.timeLimitSeconds) {
            result.timedOut = true;
            kill(-pid, SIGKILL);
            continue;
        }
        usleep(2000);
    }
    // Sent after a normal end too. The child has already ended but is not reaped, so its status
    // stays as it was and only leftover members of the group are hit.
    kill(-pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

// The end of the requested lines is found first, then capped at maxBytes, which can cut a line in
// the middle. Trailing line breaks go last, so two lines of "a\nb\nc" give "a\nb".
std::string Head(const std::string& text, size_t lines, size_t maxBytes) {
    size_t pos = 0;
    for (size_t i = 0; i < lines && pos < text.size(); ++i) {
        const size_t nl = text.find('\n', pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
    }
    std::string head = text.substr(0, std::min(pos, maxBytes));
    while (!head.empty() && (head.back() == '\n' || head.back() == '\r')) {
        head.pop_back();
    }
    return head;
}

bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // Allowing start to equal the size lets a trailing colon count: "/bin:" has an empty second
    // entry, and an empty entry means the current directory.
    while (start <= dirs.size()) {
        const size_t colon = dirs.find(':', start);
        const std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
        if (colon == std::string::npos) {
            break;
        }
        start = colon + 1;
    }
    return false;
}

}  // namespace kvconformance
