/*
 * Tests the log from the outside: file names, headers, line layout, thresholds, indentation,
 * timers, memory totals, rollover and shutdown. For nearly every test a KV_LOG_SCENARIO body does
 * the logging in a child process, and the TEST after it starts that child by the scenario's name
 * and examines the files it left. Settings builds the registry text for such a run, while Parse
 * and Messages strip the time and thread prefix so that tests compare the messages alone.
 * KvMemoryUsage needs no log and runs in the parent.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/Result.h"
#include "log_child.h"
#include "tests/platform/test_threads.h"

namespace {

using namespace KVWICKERNEL_TRACE;
using KVWICKERNEL::BlockStorageType;
using KVWICKERNEL::MemoryAction;

// The log base is @DIR@/kv; RunLogChild puts the real folder in when it writes the registry file.
std::string Settings(unsigned traceType, unsigned traceLevel, unsigned traceInfoType) {
    return BaseKeyRegistry(kLogFileLine + Dword("TraceType", traceType) + Dword("TraceLevel", traceLevel) +
                           Dword("TraceInfoType", traceInfoType));
}

// One log line: "hh:mm:ss.mmm [tid] " then the message (indent included) and CRLF.
struct Line {
    bool ok = false;
    std::string tid;
    std::string message;
    // Bytes before the message. It grows with the digits of the thread id, so length checks use it
    // instead of a constant.
    size_t prefixLength = 0;
};

// Any mismatch returns early with ok false and an empty message.
Line Parse(const std::string& raw) {
    Line line;
    // A range that runs past the end counts as a mismatch, so callers need no length check of
    // their own.
    const auto digits = [&](size_t at, size_t n) {
        for (size_t i = at; i < at + n; ++i) {
            if (i >= raw.size() || raw[i] < '0' || raw[i] > '9') return false;
        }
        return true;
    };
    // 22 is the shortest valid line: 14 bytes up to and including '[', a four-digit id, "] " and
    // CRLF. The fixed positions read here rely on it.
    if (raw.size() < 22 || !digits(0, 2) || raw[2] != ':' || !digits(3, 2) || raw[5] != ':' || !digits(6, 2) ||
        raw[8] != '.' || !digits(9, 3) || raw[12] != ' ' || raw[13] != '[') {
        return line;
    }
    const size_t close = raw.find("] ", 14);
    // The id has at least four digits. The search started at 14, so the subtraction cannot go
    // below zero.
    if (close == std::string::npos || close - 14 < 4 || !digits(14, close - 14)) return line;
    if (raw.compare(raw.size() - 2, 2, "\r\n") != 0) return line;
    line.tid = raw.substr(14, close - 14);
    line.prefixLength = close + 2;
    // With a four-digit id, close is 18 and the prefix 20 bytes, so a 26-byte line holds a 4-byte
    // message.
    line.message = raw.substr(line.prefixLength, raw.size() - 2 - line.prefixLength);
    line.ok = true;
    return line;
}

// The messages after the two header lines.
std::vector<std::string> Messages(const LogFileText& file) {
    std::vector<std::string> out;
    for (size_t i = 2; i < file.lines.size(); ++i) {
        const Line line = Parse(file.lines[i]);
        EXPECT_TRUE(line.ok) << file.lines[i];
        // A line that does not parse still adds its empty message, which keeps the number and
        // order of entries in step with the file.
        out.push_back(line.message);
    }
    return out;
}

// Looks for characters cut in the middle or stray bytes. Overlong forms and surrogates are not
// checked.
bool ValidUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte's top bits give the length: 0xC3 >> 5 is 6, so 2 bytes; 0xF0 >> 3 is 30,
        // so 4. A continuation byte such as 0xA9 matches no pattern and gives 0.
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += n;
    }
    return true;
}

}  // namespace

// ---- File name and headers ----

KV_LOG_SCENARIO(NamedLog) {
    if (getenv("KV_TEST_CHDIR") != nullptr) {
        // Done before the first logging call, so that a relative base lands in the folder the
        // parent reads.
        ASSERT_EQ(chdir(ChildLogDir().c_str()), 0);
    }
    KV_TRACE_SCOPE("Test::Named", 1);
    RecordChildValue("pid", std::to_string(getpid()));
    RecordChildValue("open", IsLogOpen() ? "1" : "0");
    KV_LOG_MESSAGE("hello %d", 5);
}

TEST(KvLog, FileNameAndHeaders) {
    struct Case {
        const char* name;
        std::string logFile;
        std::vector<std::string> env;
        // Null means that the log must not open at all; otherwise this is the start of the
        // expected file name.
        const char* expectedFolder;  // "" for none made
    };
    const std::vector<Case> cases = {
        {"a folder of one new level is made", "@DIR@/sub/kv", {}, "sub/"},
        {"a base without '/' is relative to the current folder", "kv", {"KV_TEST_CHDIR=1"}, ""},
        {"a folder two levels deep is not made", "@DIR@/a/b/kv", {}, nullptr},
    };
    char resolved[PATH_MAX];
    // The header shows the executable's resolved path, so symbolic links in KV_TEST_BINARY are
    // resolved before comparing.
    ASSERT_NE(realpath(KV_TEST_BINARY, resolved), nullptr);
    const std::string exe = std::string(resolved).substr(std::string(resolved).rfind('/') + 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LogRun run = RunLogChild(
            "NamedLog", BaseKeyRegistry("\"LogFile\"=\"" + c.logFile + "\"\n" + Dword("TraceInfoType", 1)), c.env);
        if (c.expectedFolder == nullptr) {
            // The child still has to exit normally here: RunLogChild adds a failure for any other
            // exit code.
            EXPECT_EQ(run.values.at("open"), "0");
            EXPECT_TRUE(run.files.empty());
            continue;
        }
        ASSERT_EQ(run.files.size(), 1u);
        const std::string pid = run.values.at("pid");
        const LogFileText& file = run.files[0];
        EXPECT_TRUE(std::regex_match(file.name, std::regex(std::string(c.expectedFolder) + "kv-" + exe +
                                                           "-20\\d\\d-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d_" + pid +
                                                           " \\(0000\\)\\.log")))
            << file.name;
        // Two headers and "hello". With TraceType not set, the scope itself writes no line.
        ASSERT_EQ(file.lines.size(), 3u);
        EXPECT_TRUE(std::regex_match(file.lines[0], std::regex("20\\d\\d-\\d\\d-\\d\\d Kestrava Imaging Library "
                                                               "\\(KvWicUtil\\) 0\\.1\\.0\r\n")))
            << file.lines[0];
        EXPECT_EQ(file.lines[1], "Current Process: " + std::string(resolved) + " (PID=" + pid + ")\r\n");
        const Line line = Parse(file.lines[2]);
        ASSERT_TRUE(line.ok) << file.lines[2];
        // On Linux the main thread's id equals the process id. Short ids are padded to four
        // digits: 57 becomes "0057".
        EXPECT_EQ(line.tid, pid.size() >= 4 ? pid : std::string(4 - pid.size(), '0') + pid);  // the main thread
        EXPECT_TRUE(std::regex_match(line.message, std::regex("Message: hello 5\\. Function: Test::Named "
                                                              "\\(File: log_test; Line: \\d+\\)\\.")))
            << line.message;
    }
}

// ---- Thresholds of the reporters ----

namespace {
HRESULT FailingOperation() {
    KV_TRACE_SCOPE("Test::FailingOperation", 2);
    // Logs the failure and returns it. The error line names this inner scope, not the
    // Test::Reporters scope that called it.
    KV_RETURN_IF_FAILED(E_OUTOFMEMORY);
    return S_OK;
}
}  // namespace

KV_LOG_SCENARIO(AllReporters) {
    KV_TRACE_SCOPE("Test::Reporters", 1);
    KV_LOG_MESSAGE("note %s", "n");
    KV_LOG_WARNING("warn %d", 2);
    EXPECT_EQ(FailingOperation(), E_OUTOFMEMORY);
    KV_LOG_ERROR_MSG(E_INVALIDARG, "bad %d", 7);
    // Direct calls get no "Function:" part and rank as notes: they disappear from TraceInfoType 2
    // on.
    LogMessage("%s", "raw trace text");
}

TEST(KvLog, ReporterThresholdsByTraceInfoType) {
    const std::string note = "Message: note n. Function: Test::Reporters (File: log_test; Line: #).";
    const std::string warning = "Warning: warn 2. Function: Test::Reporters (File: log_test; Line: #).";
    const std::string error = "Error: HRESULT 0x8007000E. Function: Test::FailingOperation (File: log_test; Line: #).";
    const std::string errorText = "Error: bad 7 (HRESULT 0x80070057). Function: Test::Reporters (File: log_test; Line: #).";
    const std::string trace = "raw trace text";
    struct Case {
        unsigned traceInfoType;
        std::vector<std::string> expected;
    };
    // Each step up hides one more kind: 2 drops notes and raw text, 3 also warnings, 4 errors as
    // well.
    const Case cases[] = {
        {1, {note, warning, error, errorText, trace}},
        {2, {warning, error, errorText}},
        {3, {error, errorText}},
        {4, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.traceInfoType);
        const LogRun run = RunLogChild("AllReporters", Settings(0, 0, c.traceInfoType));
        ASSERT_EQ(run.files.size(), 1u);
        std::vector<std::string> messages = Messages(run.files[0]);
        for (std::string& m : messages) {
            // Masks the digits after "Line: ", so that edits to this file do not change the
            // expected texts.
            m = std::regex_replace(m, std::regex("Line: \\d+\\)"), "Line: #)");
        }
        EXPECT_EQ(messages, c.expected);
    }
}

// ---- Line length, UTF-8 cut and indentation ----

KV_LOG_SCENARIO(LongLines) {
    InitializeSettings();
    // Built directly, a tracer writes its name even with TraceType 0. It lives until the scenario
    // ends and keeps the depth at 1 or more.
    CallDepthTracer depth1("Test::Depth1");
    LogMessage("%s", std::string(2000, 'a').c_str());
    std::string twoByte;
    for (int i = 0; i < 600; ++i) twoByte += "\xC3\xA9";
    LogMessage("%s", twoByte.c_str());
    // The extra byte shifts the characters by one, so one of the two texts must meet the limit in
    // mid-character.
    LogMessage("x%s", twoByte.c_str());
    std::string fourByte;
    for (int i = 0; i < 300; ++i) fourByte += "\xF0\x9F\x98\x80";
    // Leads of 0 to 3 bytes cover the four ways a four-byte character can lie across the limit.
    for (const char* lead : {"", "x", "xx", "xxx"}) {
        LogMessage("%s%s", lead, fourByte.c_str());
    }
    {
        CallDepthTracer depth2("Test::Depth2");
        CallDepthTracer depth3("Test::Depth3");
        LogMessage("deep");
    }
    // Far deeper than a line can indent.
    std::vector<std::unique_ptr<CallDepthTracer>> tracers;
    // Takes the depth from 2 up to 1101, more than the 1024 bytes of a line.
    for (int i = 0; i < 1100; ++i) {
        tracers.push_back(std::make_unique<CallDepthTracer>("Test::Deeper"));
    }
    LogMessage("lost");
    while (!tracers.empty()) tracers.pop_back();
    // The tracers were removed last first, so with depth1 alone still alive the count must be back
    // at 1.
    RecordChildValue("depth", std::to_string(GetCallDepth()));
}

TEST(KvLog, LinesAreCutAt1024BytesAndIndentedByDepth) {
    const LogRun run = RunLogChild("LongLines", Settings(0, 0, 1));
    EXPECT_EQ(run.values.at("depth"), "1");
    ASSERT_EQ(run.files.size(), 1u);
    const std::vector<std::string>& lines = run.files[0].lines;
    // In order: headers, Depth1, the ASCII text, two 2-byte texts, four 4-byte texts, three nested
    // lines, the deep names and "lost"; 1114 in total.
    ASSERT_EQ(lines.size(), 2u + 1 + 1 + 2 + 4 + 3 + 1100 + 1);
    for (const std::string& raw : lines) {
        EXPECT_LE(raw.size(), 1024u);
        EXPECT_TRUE(ValidUtf8(raw));
    }
    const Line name = Parse(lines[2]);
    ASSERT_TRUE(name.ok);
    EXPECT_EQ(name.message, "Test::Depth1");  // depth 1: no indent
    const size_t n = name.prefixLength;
    // 1024 less the CRLF and the prefix. One thread writes these lines, so n holds for each of
    // them; a prefix of 20 leaves 1002 bytes.
    const size_t room = 1022 - n;

    const Line ascii = Parse(lines[3]);
    EXPECT_EQ(lines[3].size(), 1024u);
    EXPECT_EQ(ascii.message, std::string(room, 'a'));

    // Multi-byte texts lose at most the bytes of the character that does not fit.
    for (size_t i = 4; i < 10; ++i) {
        const Line cut = Parse(lines[i]);
        ASSERT_TRUE(cut.ok) << i;
        const size_t charBytes = i < 6 ? 2 : 4;
        EXPECT_LE(cut.message.size(), room);
        // No more than one character may be missing: with room for 1002 bytes, 250 four-byte
        // characters fill 1000, and 1000 + 4 exceeds 1002.
        EXPECT_GT(cut.message.size() + charBytes, room) << i;
    }
    // The indent is one space less than the depth. Plain messages share the indent of the
    // innermost scope's name.
    EXPECT_EQ(Parse(lines[10]).message, " Test::Depth2");
    EXPECT_EQ(Parse(lines[11]).message, "  Test::Depth3");
    EXPECT_EQ(Parse(lines[12]).message, "  deep");
    // The indent stops where the line is full; the message is lost, the CRLF stays.
    for (size_t i = 13; i < lines.size(); ++i) {
        const size_t depth = std::min<size_t>(i - 13 + 2, 1101);
        const Line line = Parse(lines[i]);
        ASSERT_TRUE(line.ok) << i;
        // At most 1022 - n spaces, which is exactly the room. With n = 20, depth 1000 gives 999
        // spaces and leaves 3 bytes, so "Tes" remains of the name.
        const size_t indent = std::min(depth, 1023 - n) - 1;
        const std::string expected = std::string(indent, ' ') + (i + 1 < lines.size() ? "Test::Deeper" : "lost");
        EXPECT_EQ(line.message, expected.substr(0, room)) << i;
    }
    EXPECT_EQ(lines.back().size(), 1024u);
}

// ---- Trace levels, timers of scopes, memory lines ----

namespace {
// The second argument is the scope's level; a scope is traced when TraceLevel is at least that
// high.
void Util() { KV_TRACE_SCOPE("Test::Util", 255); }
void Inner() { KV_TRACE_SCOPE("Test::Inner", 4); }
void Storage() {
    KV_TRACE_SCOPE("Test::Storage", 5);
    // Inner has level 4 and its caller 5, so TraceLevel 4 shows a callee whose caller is hidden.
    Inner();
    Util();
}
void Operation() {
    KV_TRACE_SCOPE("Test::Operation", 2);
    Storage();
}
void Entry() {
    KV_TRACE_SCOPE("Kvi_Entry", 1);
    Operation();
    // These run after Operation has returned but with the Kvi_Entry scope still open, so their
    // lines come just before that scope's timer line.
    UpdateMemoryUsage(BlockStorageType::HeapMemory, MemoryAction::Allocate, 1000);
    // Releasing more than was allocated takes the total to -500, which shows that it is signed.
    UpdateMemoryUsage(BlockStorageType::MappedTemp, MemoryAction::Release, 1500);
}
}  // namespace

KV_LOG_SCENARIO(NestedCalls) { Entry(); }

TEST(KvLog, TraceLevelsTimersAndMemoryLines) {
    const std::string t = ": \\d+\\.\\d{3} seconds";
    const std::string allocate = "HeapMemory Allocate 1000 bytes, system total 1000 bytes";
    const std::string release = "MappedTemp Release 1500 bytes, system total -500 bytes";
    struct Case {
        unsigned traceType, traceLevel, traceInfoType;
        std::vector<std::string> expected;  // regular expressions, one per line
    };
    // TraceType adds up bits: 1 writes a name on entering a scope, 2 a time on leaving it, 4 the
    // memory lines. Type 3 therefore gives inner times before outer ones.
    const std::vector<Case> cases = {
        {1, 1, 1, {"Kvi_Entry"}},
        // Storage (5) is above the level: Inner is indented as if it were absent.
        {1, 4, 1, {"Kvi_Entry", " Test::Operation", "  Test::Inner"}},
        {1, 255, 1, {"Kvi_Entry", " Test::Operation", "  Test::Storage", "   Test::Inner", "   Test::Util"}},
        {3, 255, 1, {"Kvi_Entry", " Test::Operation", "  Test::Storage", "   Test::Inner", "   Test::Inner" + t,
                     "   Test::Util", "   Test::Util" + t, "  Test::Storage" + t, " Test::Operation" + t,
                     "Kvi_Entry" + t}},
        {2, 1, 1, {"Kvi_Entry" + t}},
        {7, 2, 1, {"Kvi_Entry", " Test::Operation", " Test::Operation" + t, "Kvi_Entry" + t,
                   "Current memory usage is -500 bytes "}},
        {7, 3, 1, {"Kvi_Entry", " Test::Operation", " Test::Operation" + t, allocate, release, "Kvi_Entry" + t,
                   "Current memory usage is -500 bytes "}},
        // No tracer without bit 1, so no current-usage line; event lines need level 3.
        {4, 1, 1, {}},
        {4, 3, 1, {allocate, release}},
        // Trace lines are notes: TraceInfoType 2 hides them.
        {7, 255, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "TraceType " << c.traceType << " TraceLevel " << c.traceLevel
                                        << " TraceInfoType " << c.traceInfoType);
        const LogRun run = RunLogChild("NestedCalls", Settings(c.traceType, c.traceLevel, c.traceInfoType));
        ASSERT_EQ(run.files.size(), 1u);
        const std::vector<std::string> messages = Messages(run.files[0]);
        // Stops on a different count, since the loop below indexes both lists together.
        ASSERT_EQ(messages.size(), c.expected.size()) << run.files[0].text;
        for (size_t i = 0; i < messages.size(); ++i) {
            // regex_match must cover the whole message, so the leading spaces check the
            // indentation as well.
            EXPECT_TRUE(std::regex_match(messages[i], std::regex(c.expected[i]))) << messages[i];
        }
    }
}

// ---- Timer lines ----

KV_LOG_SCENARIO(TimerLines) {
    InitializeSettings();
    const int64_t quarter = 250000000;  // ticks of 1 ns
    auto timer = [&](const char* name, int64_t work, double factor, const char* description) {
        // This timer is not started, so its time is just the added ticks. Its line is written when
        // it goes out of scope at the end of the call.
        PerformanceTimer t(name, false, true);
        t.AddTicks(&quarter);
        t.AddWorkDone(work);
        t.normalizationFactor = factor;
        if (description != nullptr) t.SetDescription(description);
    };
    // Without work there is nothing to normalize by, so factor and description leave no trace in
    // the line.
    timer("Seconds", 0, 1048576000.0, "msecs per megapixel");
    // A negative factor turns normalizing off, and the description goes with it.
    timer("Work", 4194304, -1.0, "msecs per megapixel");
    // 0.25 s * 1048576000 / 4194304 = 62.5. In other words, 250 ms spread over 4 units of 1048576.
    timer("Rate", 4194304, 1048576000.0, nullptr);
    timer("Full", 4194304, 1048576000.0, "msecs per megapixel");
    { PerformanceTimer idle("NoTicks", false, true); }
    {
        // A timer without a name writes no line, just like NoTicks above, which has no ticks.
        PerformanceTimer unnamed("", false, true);
        unnamed.AddTicks(&quarter);
    }
    {
        // The last argument switches the closing line off, so Quiet must be absent from the log
        // despite its ticks.
        PerformanceTimer quiet("Quiet", false, false);
        quiet.AddTicks(&quarter);
        quiet.AppendNameFormat("%d", 1);
    }
    {
        PerformanceTimer named("Named", false, true);
        named.AddTicks(&quarter);
        named.AppendNameFormat("(%dx%d)", 10, 20);
        named.AppendNameFormat("%s", std::string(1100, 'z').c_str());  // does not fit: dropped
        // A dropped append leaves the name usable: the result is "Named(10x20)!".
        named.AppendName("!");
    }
    {
        // Several threads add to one timer.
        PerformanceTimer shared("Shared", false, true);
        kvtest::TestThreads threads;
        for (int i = 0; i < 4; ++i) {
            KV_START_THREAD_OR_SKIP(threads, [&] {
                const int64_t ticks = 1000;
                // Four threads add 1000 times 1000 ticks, 4000000 ns or 0.004 s, and 4000 units of
                // work. A lost update would lower the work total.
                for (int k = 0; k < 1000; ++k) {
                    shared.AddTicks(&ticks);
                    shared.AddWorkDone(1);
                }
            });
        }
        // Has to come before the block ends, because shared is destroyed there and writes its line
        // with the final totals.
        threads.Join();
    }
    PerformanceTimer measured("Measured", true, false);
    usleep(2000);
    measured.Stop();
    const double once = measured.GetElapsedSeconds();
    // A second Stop must not change the elapsed time, hence the exact comparison below.
    measured.Stop();
    // Judged in the child, as the measured time differs from run to run and this timer writes no
    // line.
    RecordChildValue("measured", once >= 0.002 && measured.GetElapsedSeconds() == once ? "ok" : "bad");
}

TEST(KvLog, TimerLines) {
    const LogRun run = RunLogChild("TimerLines", Settings(0, 0, 1));
    EXPECT_EQ(run.values.at("measured"), "ok");
    ASSERT_EQ(run.files.size(), 1u);
    // The order is that in which the timers were destroyed. NoTicks, the unnamed timer, Quiet and
    // Measured must not appear.
    const std::vector<std::string> expected = {
        "Seconds: 0.250 seconds",
        "Work: 0.250 seconds, work done: 4194304",
        "Rate: 0.250 seconds, work done: 4194304, normalized: 62.500000",
        "Full: 0.250 seconds, work done: 4194304, normalized: 62.500000 (msecs per megapixel)",
        "Named(10x20)!: 0.250 seconds",
        "Shared: 0.004 seconds, work done: 4000",
    };
    EXPECT_EQ(Messages(run.files[0]), expected);
}

TEST(KvMemoryUsage, NamesAndTotals) {
    EXPECT_STREQ(GetStorageTypeName(BlockStorageType::HeapMemory), "HeapMemory");
    EXPECT_STREQ(GetStorageTypeName(BlockStorageType::MappedSysEx), "MappedSysEx");
    EXPECT_STREQ(GetStorageTypeName(static_cast<BlockStorageType>(7)), "");
    EXPECT_STREQ(GetMemoryActionName(MemoryAction::Release), "Release");
    EXPECT_STREQ(GetMemoryActionName(static_cast<MemoryAction>(2)), "");
    // The total belongs to the whole process and other tests may have moved it, so the checks are
    // relative to this value.
    const int64_t start = GetMemoryUsageTotal();
    EXPECT_EQ(UpdateMemoryUsage(BlockStorageType::BasicTemp, MemoryAction::Allocate, 100), start + 100);
    UpdateMemoryUsage(BlockStorageType::BasicTemp, static_cast<MemoryAction>(2), 50);  // changes nothing
    // 100 - 300 gives -200. The unknown action's 50 would show up here if it had been counted.
    EXPECT_EQ(UpdateMemoryUsage(BlockStorageType::BasicTemp, MemoryAction::Release, 300), start - 200);
    // Brings the total back to where it started, so later tests in this process find it unchanged.
    UpdateMemoryUsage(BlockStorageType::BasicTemp, MemoryAction::Allocate, 200);
    EXPECT_EQ(GetMemoryUsageTotal(), start);
}

// ---- Rollover with several writers ----

namespace {
constexpr int kWriterThreads = 8;
// Each line takes at least 208 bytes, so the 48000 lines come to about 10 MB and pass the 4 MiB
// limit more than once.
constexpr int kLinesPerThread = 6000;
constexpr int32_t kRollover = 4 * 1024 * 1024;
}  // namespace

KV_LOG_SCENARIO(Rollover) {
    InitializeSettings();
    const std::string padding(180, '.');
    std::vector<std::thread> threads;
    for (int t = 0; t < kWriterThreads; ++t) {
        // The loop variable t changes, so it is copied. The padding is shared by reference, which
        // works because the threads are joined before it goes away.
        threads.emplace_back([t, &padding] {
            for (int i = 0; i < kLinesPerThread; ++i) {
                // Thread and counter together identify a line, which lets the parent notice lost
                // and repeated ones.
                LogMessage("T%d L%d %s", t, i, padding.c_str());
            }
        });
    }
    for (auto& th : threads) th.join();
}

TEST(KvLog, RolloverWithSeveralWriters) {
    const LogRun run = RunLogChild("Rollover", Settings(0, 0, 1));
    ASSERT_GE(run.files.size(), 2u);
    std::set<std::pair<int, int>> seen;
    size_t total = 0;
    // Cuts off " (0000).log", 11 characters. Later files must repeat the first one's prefix, time
    // included, and differ in the number alone.
    const std::string prefix = run.files[0].name.substr(0, run.files[0].name.size() - 11);
    for (size_t f = 0; f < run.files.size(); ++f) {
        const LogFileText& file = run.files[f];
        char number[32];
        // The files are sorted by name and the numbers zero-padded, so a file's index is also its
        // number.
        snprintf(number, sizeof number, " (%04u).log", static_cast<unsigned>(f));
        EXPECT_EQ(file.name, prefix + number);
        ASSERT_GE(file.lines.size(), 3u);
        EXPECT_NE(file.lines[0].find("Kestrava Imaging Library (KvWicUtil)"), std::string::npos);
        EXPECT_EQ(file.lines[1].rfind("Current Process: ", 0), 0u);
        // The line that crosses 4 MiB is the file's last; then exactly one new file.
        if (f + 1 < run.files.size()) {
            EXPECT_GE(file.text.size(), static_cast<size_t>(kRollover)) << file.name;
            // Without its last line the file is still below the limit, so rollover happens right
            // after the write that crosses it and never splits a line.
            EXPECT_LT(file.text.size() - file.lines.back().size(), static_cast<size_t>(kRollover)) << file.name;
        } else {
            EXPECT_LT(file.text.size(), static_cast<size_t>(kRollover));
        }
        for (const std::string& message : Messages(file)) {
            int t = -1;
            int i = -1;
            int used = 0;
            // %n stores how many bytes were read and does not count in the result, hence 2. For
            // "T0 L0 " it gives 6, and the padding must follow.
            ASSERT_EQ(sscanf(message.c_str(), "T%d L%d %n", &t, &i, &used), 2) << message;
            EXPECT_EQ(message.substr(static_cast<size_t>(used)), std::string(180, '.'));
            // insert reports false for a pair already seen, which means a line was written twice.
            EXPECT_TRUE(seen.insert({t, i}).second);
            ++total;
        }
    }
    // As repeats were ruled out above, a total of 48000 means that no line was lost across the
    // rollovers.
    EXPECT_EQ(total, static_cast<size_t>(kWriterThreads * kLinesPerThread));
}

// ---- Writers during the exit-time shutdown ----

KV_LOG_SCENARIO(ExitWhileLogging) {
    InitializeSettings();
    for (int t = 0; t < 3; ++t) {
        // The threads loop without end and outlive this function's frame, so t is captured by
        // value and nobody joins them.
        std::thread([t] {
            for (unsigned i = 0;; ++i) {
                LogMessage("busy %d %u", t, i);
                usleep(50);
            }
        }).detach();
    }
    // Gives the writers 20 ms; the return then leads to process exit while they are still logging.
    usleep(20000);
}

TEST(KvLog, WritersRacingTheShutdownLeaveWholeLines) {
    const LogRun run = RunLogChild("ExitWhileLogging", Settings(0, 0, 1));
    // A crash during shutdown would show here as 128 plus the signal number.
    EXPECT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.files.size(), 1u);
    const std::vector<std::string> messages = Messages(run.files[0]);
    EXPECT_FALSE(messages.empty());
    for (const std::string& message : messages) {
        int t = -1;
        unsigned i = 0;
        int used = 0;
        EXPECT_EQ(sscanf(message.c_str(), "busy %d %u%n", &t, &i, &used), 2) << message;
        // The format must use up the whole message: "busy 1 25" reads 9 of 9 bytes. Text run
        // together from two writers leaves a rest, and a mismatch leaves used at 0.
        EXPECT_EQ(static_cast<size_t>(used), message.size()) << message;
    }
}
