// The robustness run: each hostile or conformance file in a child process of its own
// under time and memory limits; decoded, refused (an HRESULT) or failed.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/conformance/ChildProcess.h"

namespace kvrobust {

enum class Outcome { Decoded, Refused, Failed };

struct Verdict {
    Outcome outcome = Outcome::Failed;
    std::string reason;  // for a failure: signal, sanitizer, leak, time, memory, exit code
};

struct Limits {
    double seconds = 20;
    bool sanitized = false;  // ASan's options in place of RLIMIT_AS
};

// The child's environment and limits for one run.
kvconformance::ChildOptions ChildOptionsFor(const Limits& limits);
// What a child's end says. Exit 0: decoded; 3: refused; anything else fails.
Verdict Classify(const kvconformance::ChildResult& child, const Limits& limits);

// The files of the run relative to `corpus` (or absolute, for regress/): corpus/fuzz,
// bmpsuite/b, pngsuite x*.png, testpngs/badpal, every conformance file and regress/*.
std::vector<std::string> RobustFiles(const std::string& corpus, const std::string& regress);
// The row a file is counted in: its corpus folder (fuzz/ by subfolder) or "regress".
std::string FolderOf(const std::string& file, const std::string& regress);

constexpr int kExitDecoded = 0;
constexpr int kExitRefused = 3;

}  // namespace kvrobust
