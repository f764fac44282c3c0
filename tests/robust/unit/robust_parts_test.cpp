// The robustness runner's own parts, without the corpus or the engine: what a child's
// end counts as, and which files the run takes and under which folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "tests/robust/Robust.h"

using namespace kvrobust;
using kvconformance::ChildResult;

// Hand-built results stand in for real children. Several rows satisfy two tests at once and so pin
// the order inside Classify: the hang has SIGKILL as well as the timeout and must come out as
// time, and the RSS row also names AddressSanitizer but must come out as memory.
TEST(RobustClassify, EachEnd) {
    const struct {
        const char* name;
        int exitCode, signal;
        bool timedOut;
        const char* err;
        Outcome outcome;
        const char* reason;  // the start of it
    } cases[] = {
        {"decoded", 0, 0, false, "", Outcome::Decoded, ""},
        {"refused", kExitRefused, 0, false, "", Outcome::Refused, ""},
        // A sanitizer report fails the file even when the exit code says refused.
        {"leak", kExitRefused, 0, false, "==7==ERROR: LeakSanitizer: detected memory leaks", Outcome::Failed, "leak"},
        {"asan", -1, SIGABRT, false, "==7==ERROR: AddressSanitizer: heap-buffer-overflow", Outcome::Failed,
         "sanitizer: AddressSanitizer"},
        {"ubsan", 1, 0, false, "x.cpp:3:5: runtime error: signed integer overflow", Outcome::Failed,
         "sanitizer: UndefinedBehaviorSanitizer"},
        {"rss", -1, SIGKILL, false, "==7==ERROR: AddressSanitizer: hard rss limit exhausted (2048Mb vs 2050Mb)",
         Outcome::Failed, "memory: RSS limit"},
        {"throwing new past the cap", -1, SIGABRT, false,
         "==7==ERROR: AddressSanitizer: requested allocation size 0x100000000 exceeds maximum supported size",
         Outcome::Failed, "memory: allocation past the cap"},
        {"bad_alloc", -1, SIGABRT, false, "terminate called after throwing an instance of 'std::bad_alloc'",
         Outcome::Failed, "memory: std::bad_alloc"},
        {"segfault", -1, SIGSEGV, false, "", Outcome::Failed, "signal 11"},
        {"hang", -1, SIGKILL, true, "", Outcome::Failed, "time"},
        {"other exit", 2, 0, false, "", Outcome::Failed, "exit code 2"},
    };
    Limits limits;
    for (const auto& c : cases) {
        ChildResult child;
        // Without this Classify would stop at "not started" and no row would reach the test it is
        // meant for.
        child.started = true;
        child.exitCode = c.exitCode;
        child.signal = c.signal;
        child.timedOut = c.timedOut;
        child.err = c.err;
        const Verdict v = Classify(child, limits);
        EXPECT_EQ(v.outcome, c.outcome) << c.name;
        // Only the start is compared, as the tail may hold numbers or the system's signal text. An
        // empty expected reason matches anything, so the decoded and refused rows are really
        // checked by their outcome.
        EXPECT_TRUE(v.reason.starts_with(c.reason)) << c.name << ": " << v.reason;
    }
    // A result whose started field was never set must count as a failure.
    ChildResult notStarted;
    EXPECT_EQ(Classify(notStarted, limits).outcome, Outcome::Failed);
}

// The same Limits give two different sets of options: a plain build relies on the 4 GiB
// address-space cap, a sanitized one on environment variables alone for memory.
TEST(RobustClassify, LimitsPerBuild) {
    Limits limits;
    limits.sanitized = false;
    kvconformance::ChildOptions plain = ChildOptionsFor(limits);
    EXPECT_EQ(plain.addressSpaceLimit, uint64_t{4} << 30);
    EXPECT_EQ(plain.timeLimitSeconds, 20);
    limits.sanitized = true;
    kvconformance::ChildOptions asan = ChildOptionsFor(limits);
    EXPECT_EQ(asan.addressSpaceLimit, 0u);  // ASan's shadow cannot run under RLIMIT_AS
    // The entries are joined so that each setting is found wherever it stands, even behind options
    // inherited through ASAN_OPTIONS.
    std::string all;
    for (const std::string& e : asan.extraEnvironment) {
        all += e + " ";
    }
    for (const char* wanted : {"allocator_may_return_null=1", "max_allocation_size_mb=1100", "hard_rss_limit_mb=2048",
                               "detect_leaks=1", "KVWICUTIL_SECTION_COMMIT_LIMIT=1G",
                               "KVWICUTIL_MAX_IMAGE_PIXELS=256M"}) {
        EXPECT_NE(all.find(wanted), std::string::npos) << wanted;
    }
}

TEST(RobustFiles, HostileFoldersConformanceFilesAndRegress) {
    // mkdtemp writes the unique name over the X characters, so this must be a writable array and
    // not a string literal pointer.
    char pattern[] = "/tmp/kv_robust_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    const std::string corpus = root + "/corpus", regress = root + "/regress";
    // Files to take are mixed with ones to leave out: the notes SOURCE.txt and README.txt, the
    // rendering under html-reference and the JSON description. The files hold a single letter, as
    // the selection here goes by path.
    for (const char* file : {"fuzz/image-rs-tiff/oom/a.tiff", "fuzz/libpng-crashers/b.png", "fuzz/SOURCE.txt",
                             "bmpsuite/b/badrle.bmp", "bmpsuite/g/pal8.bmp", "bmpsuite/html-reference/pal8.png",
                             "pngsuite/png/xs1n0g01.png", "pngsuite/png/basn0g01.png", "pngsuite/json/basn0g01.json",
                             "libpng-contrib/testpngs/badpal/c.png", "libtiffpic/README.txt"}) {
        // An ofstream does not create missing folders, so they are made first. The temporary
        // stream closes at the end of its statement, so the file is complete before the listing.
        std::filesystem::create_directories(std::filesystem::path(corpus + "/" + file).parent_path());
        std::ofstream(corpus + "/" + file) << "x";
    }
    std::filesystem::create_directories(regress);
    std::ofstream(regress + "/crash-1.pcx") << "x";
    std::ofstream(regress + "/README.md") << "x";
    const std::vector<std::string> files = RobustFiles(corpus, regress);
    // Compared as a whole, so an extra file, a duplicate or a different order fails too. The
    // regress file comes first because its absolute path starts with a slash, which sorts before
    // letters.
    const std::vector<std::string> expected = {
        regress + "/crash-1.pcx",           "bmpsuite/b/badrle.bmp",       "bmpsuite/g/pal8.bmp",
        "fuzz/image-rs-tiff/oom/a.tiff",    "fuzz/libpng-crashers/b.png",  "libpng-contrib/testpngs/badpal/c.png",
        "pngsuite/png/basn0g01.png",        "pngsuite/png/xs1n0g01.png",
    };
    EXPECT_EQ(files, expected);
    // Only the first level below fuzz names the row, so the deeper oom folder is dropped.
    EXPECT_EQ(FolderOf("fuzz/image-rs-tiff/oom/a.tiff", regress), "fuzz/image-rs-tiff");
    EXPECT_EQ(FolderOf("bmpsuite/b/badrle.bmp", regress), "bmpsuite");
    EXPECT_EQ(FolderOf(regress + "/crash-1.pcx", regress), "regress");
    // The EXPECT checks above don't leave the test when they fail, so the temporary tree is
    // removed in that case too.
    std::filesystem::remove_all(root);
}
