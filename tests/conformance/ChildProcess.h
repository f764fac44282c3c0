// Running another program (a reference tool, or a copy of the runner on one file)
// without fork: posix_spawn, its own process group, stdout and stderr captured, a wall
// time limit after which the whole group is killed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvconformance {

struct ChildResult {
    bool started = false;
    std::string startError;   // why it did not start
    int exitCode = -1;        // when it exited
    int signal = 0;           // when a signal ended it
    bool timedOut = false;    // killed at the time limit
    double seconds = 0;
    std::string out;          // stdout (all of it)
    std::string err;          // stderr (the first errLimit bytes)
};

struct ChildOptions {
    double timeLimitSeconds = 0;                // 0: none
    std::vector<std::string> extraEnvironment;  // NAME=VALUE, over the inherited ones
    size_t errLimit = 64 * 1024;
    std::string input;                          // written to stdin
    uint64_t addressSpaceLimit = 0;             // bytes of RLIMIT_AS for the child; 0: none
};

// argv[0] is looked up on PATH when it holds no '/'.
ChildResult RunChild(const std::vector<std::string>& argv, const ChildOptions& options = {});

// The first lines of a text, for reports.
std::string Head(const std::string& text, size_t lines, size_t maxBytes = 2000);

// True when a program of that name is on PATH.
bool OnPath(const std::string& program);

}  // namespace kvconformance
