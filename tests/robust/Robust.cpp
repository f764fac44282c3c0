/*
 * Holds the decisions of the robustness run: the limits a child gets, what its end means, which
 * files are taken and under which row each is counted. ChildOptionsFor and Classify belong
 * together, since the first switches on the sanitizer behaviour whose messages the second searches
 * for in the child's error output. RobustFiles and FolderOf must be given the same regress string,
 * because the second recognises such files by the prefix the first put on them.
 */
#include "tests/robust/Robust.h"

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

#include "tests/conformance/Conformance.h"

namespace kvrobust {

namespace {

bool IsNote(const std::string& file) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is the name.
    const std::string name = file.substr(file.rfind('/') + 1);
    return name == "SOURCE.txt" || name == "README.md" || name == "README.txt" || name.starts_with("LICENSE") ||
           name.starts_with("COPYING");
}

}  // namespace

kvconformance::ChildOptions ChildOptionsFor(const Limits& limits) {
    kvconformance::ChildOptions options;
    options.timeLimitSeconds = limits.seconds;
    options.errLimit = 16 * 1024;
    if (limits.sanitized) {
        // malloc above the cap returns null; a throwing new above it aborts, which
        // counts as a failure. Bitmaps in memory sections escape the allocator, hence
        // the engine's own caps.
        const char* inherited = std::getenv("ASAN_OPTIONS");
        // The inherited options go first because ASan lets a later setting override an earlier
        // one, so the run's own limits win.
        std::string asan = inherited != nullptr && *inherited != '\0' ? std::string(inherited) + ":" : "";
        asan += "allocator_may_return_null=1:max_allocation_size_mb=1100:hard_rss_limit_mb=2048:detect_leaks=1";
        options.extraEnvironment = {"ASAN_OPTIONS=" + asan, "KVWICUTIL_SECTION_COMMIT_LIMIT=1G",
                                    "KVWICUTIL_MAX_IMAGE_PIXELS=256M"};
    } else {
        options.addressSpaceLimit = uint64_t{4} << 30;
    }
    return options;
}

Verdict Classify(const kvconformance::ChildResult& child, const Limits& limits) {
    // A verdict starts out as Failed, so the early returns only fill in the reason and an
    // unforeseen end can't pass as a success.
    Verdict v;
    if (!child.started) {
        v.reason = "not started: " + child.startError;
        return v;
    }
    // Tested before the signal, as a child killed for its time also ends by a signal and would
    // otherwise be reported under that.
    if (child.timedOut) {
        v.reason = "time: killed after " + std::to_string(static_cast<int>(limits.seconds)) + " s";
        return v;
    }
    // The first match wins, so the order counts. Memory reports can also contain "ERROR:
    // AddressSanitizer" and must stand above that general entry: "ERROR: AddressSanitizer: hard
    // rss limit exhausted" is filed as memory.
    static const struct {
        const char* text;
        const char* reason;
    } kReports[] = {
        {"hard rss limit exhausted", "memory: RSS limit"},
        {"allocator is out of memory", "memory: allocation past the cap"},
        {"requested allocation size", "memory: allocation past the cap"},
        {"ERROR: LeakSanitizer", "leak"},
        {"ERROR: AddressSanitizer", "sanitizer: AddressSanitizer"},
        {"runtime error:", "sanitizer: UndefinedBehaviorSanitizer"},
        {"std::bad_alloc", "memory: std::bad_alloc escaped"},
    };
    for (const auto& r : kReports) {
        if (child.err.find(r.text) != std::string::npos) {
            v.reason = r.reason;
            return v;
        }
    }
    if (child.signal != 0) {
        v.reason = std::string("signal ") + std::to_string(child.signal) + " (" + strsignal(child.signal) + ")";
        return v;
    }
    if (child.exitCode == kExitDecoded) {
        v.outcome = Outcome::Decoded;
    } else if (child.exitCode == kExitRefused) {
        v.outcome = Outcome::Refused;
    } else {
        v.reason = "exit code " + std::to_string(child.exitCode);
    }
    return v;
}

std::vector<std::string> RobustFiles(const std::string& corpus, const std::string& regress) {
    // The set drops files found by more than one listing and gives the result a fixed, sorted
    // order.
    std::set<std::string> files;
    std::vector<std::string> found;
    kvconformance::ListFiles(corpus, "fuzz", &found);
    kvconformance::ListFiles(corpus, "bmpsuite/b", &found);
    kvconformance::ListFiles(corpus, "libpng-contrib/testpngs/badpal", &found);
    std::vector<std::string> pngsuite;
    kvconformance::ListFiles(corpus, "pngsuite/png", &pngsuite);
    for (const std::string& f : pngsuite) {
        // Takes just the names starting with x here; other pngsuite files can come in through
        // ConformanceFiles below.
        if (f.substr(f.rfind('/') + 1).starts_with("x")) {
            found.push_back(f);
        }
    }
    for (const char* folder : {"pngsuite", "libpng-contrib", "bmpsuite", "giflib", "libjpeg-turbo-testimages",
                               "libtiff-test", "libtiffpic", "jpegxr-jxrlib-fixtures"}) {
        for (const std::string& f : kvconformance::ConformanceFiles(corpus, folder)) {
            found.push_back(f);
        }
    }
    for (const std::string& f : found) {
        if (!IsNote(f)) {
            files.insert(f);
        }
    }
    std::vector<std::string> ours;
    kvconformance::ListFiles(regress, "", &ours);
    for (const std::string& f : ours) {
        if (!IsNote(f)) {
            files.insert(regress + "/" + f);
        }
    }
    return {files.begin(), files.end()};
}

std::string FolderOf(const std::string& file, const std::string& regress) {
    // The added slash keeps a sibling such as "regress2/a.png" from matching.
    if (file.starts_with(regress + "/")) {
        return "regress";
    }
    const size_t first = file.find('/');
    const std::string top = file.substr(0, first);
    // For example "fuzz/libpng-crashers/b.png" is counted under "fuzz/libpng-crashers", while a
    // file directly in fuzz is counted under "fuzz".
    if (top == "fuzz" && first != std::string::npos) {
        const size_t second = file.find('/', first + 1);
        return second == std::string::npos ? top : file.substr(0, second);
    }
    return top;
}

}  // namespace kvrobust
