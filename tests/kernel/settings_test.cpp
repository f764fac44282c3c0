/*
 * Runs scenarios in child processes and checks which trace settings and log files result from a
 * given registry text. The helpers in the anonymous namespace compose that text the way regedit
 * writes it, a key header first and then its values. RunLogChild starts a scenario with the text
 * and extra environment; the scenario reports through RecordChildValue, and the parent looks up
 * the same names in run.values, so both sides must spell them alike. Each table row gets its own
 * process because settings are read once per process.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/Result.h"
#include "log_child.h"

namespace {

using namespace KVWICKERNEL_TRACE;

// Values appended after a header belong to that key until the next header, so the order of
// concatenation in the cases matters. An empty sub gives the base key, without a trailing
// backslash.
std::string Key(const std::string& sub) {
    return "[HKEY_LOCAL_MACHINE\\Software\\Kestrava\\KvWicUtil" + (sub.empty() ? "" : "\\" + sub) + "]\n";
}
const std::string kBase = Key("");
const std::string kExe = Key("@EXE@");
const std::string kLog = kLogFileLine;
// The value is not escaped, so v has to be free of quotes and backslashes. Text("SeeAlso", "A")
// gives "SeeAlso"="A" and a newline.
std::string Text(const char* name, const std::string& v) {
    // Appended piece by piece: GCC 12 at -O3 misreads operator+ on a temporary (-Wrestrict).
    std::string out = "\"";
    out.append(name).append("\"=\"").append(v).append("\"\n");
    return out;
}
// REG_EXPAND_SZ as regedit writes it: UTF-16LE bytes with the terminator.
std::string Expand(const char* name, const std::string& v) {
    // Widens each byte to a UTF-16 unit by adding a zero high byte, which is right for ASCII text:
    // "A" becomes 41,00, followed by the terminator 00,00.
    std::string out = "\"";
    out.append(name).append("\"=hex(2):");
    char buf[8];
    // Unsigned, because a negative char would be sign-extended and print as eight hex digits
    // instead of two.
    for (unsigned char c : v) {
        snprintf(buf, sizeof buf, "%02x,00,", c);
        out += buf;
    }
    return out + "00,00\n";
}

}  // namespace

KV_LOG_SCENARIO(ReadSettingsOnce) {
    KV_TRACE_SCOPE("Test::ReadSettingsOnce", 1);
    RecordChildValue("TraceType", std::to_string(TraceType.load()));
    RecordChildValue("TraceLevel", std::to_string(TraceLevel.load()));
    RecordChildValue("TraceInfoType", std::to_string(TraceInfoType.load()));
    RecordChildValue("LogOpen", IsLogOpen() ? "1" : "0");
}

TEST(KvSettings, ReadOncePerProcessFromTable) {
    // The numbers are the expected results. logFiles serves twice: as the file count, and, when
    // above zero, as the sign that the log must be open.
    struct Case {
        const char* name;
        std::string reg;
        unsigned traceType, traceLevel, traceInfoType;
        size_t logFiles;
        std::vector<std::string> env = {};
    };
    // TraceType and TraceLevel stand or fall together, while TraceInfoType counts alone: 3 with
    // level 0 and info 2 must give 0, 0, 2 and one log file.
    const std::vector<Case> cases = {
        {"no registry file", "", 0, 0, 0, 0},
        {"base key", kBase + kLog + Dword("TraceType", 3) + Dword("TraceLevel", 255) + Dword("TraceInfoType", 1), 3,
         255, 1, 1},
        {"empty executable key hides the base key", kBase + kLog + Dword("TraceInfoType", 1) + kExe, 0, 0, 0, 0},
        {"executable key wins", kBase + kLog + Dword("TraceInfoType", 3) + kExe + kLog + Dword("TraceInfoType", 2), 0,
         0, 2, 1},
        {"SeeAlso from the executable key",
         kBase + kLog + Dword("TraceInfoType", 3) + kExe + Text("SeeAlso", "Debug") + Key("Debug") + kLog +
             Dword("TraceType", 1) + Dword("TraceLevel", 1) + Dword("TraceInfoType", 1),
         1, 1, 1, 1},
        {"SeeAlso is relative to the base key",
         kExe + Text("SeeAlso", "A") + Key("A") + Text("SeeAlso", "B") + Key("B") + kLog + Dword("TraceInfoType", 2) +
             Key("A\\B") + kLog + Dword("TraceInfoType", 3),
         0, 0, 2, 1},
        // exe -> A (hop 1) -> B (2) -> A ... -> B (10): B's values, whatever B's SeeAlso says.
        {"SeeAlso loop stops after 10 hops",
         kExe + Text("SeeAlso", "A") + Key("A") + Text("SeeAlso", "B") + kLog + Dword("TraceInfoType", 1) + Key("B") +
             Text("SeeAlso", "A") + kLog + Dword("TraceInfoType", 2),
         0, 0, 2, 1},
        {"SeeAlso to a missing key turns everything off",
         kExe + Text("SeeAlso", "Missing") + kLog + Dword("TraceType", 3) + Dword("TraceLevel", 9) +
             Dword("TraceInfoType", 1),
         0, 0, 0, 0},
        {"empty SeeAlso keeps the key", kExe + Text("SeeAlso", "") + kLog + Dword("TraceInfoType", 2), 0, 0, 2, 1},
        {"SeeAlso as REG_EXPAND_SZ",
         kExe + Expand("SeeAlso", "%KV_TEST_KEY%") + Key("Debug") + kLog + Dword("TraceInfoType", 3), 0, 0, 3, 1,
         {"KV_TEST_KEY=Debug"}},
        {"DWORD LogFile counts as missing", kBase + Dword("LogFile", 1) + Dword("TraceInfoType", 1), 0, 0, 0, 0},
        {"empty LogFile", kBase + Text("LogFile", "") + Dword("TraceInfoType", 1), 0, 0, 0, 0},
        {"REG_EXPAND_SZ LogFile is expanded", kBase + Expand("LogFile", "%KV_TEST_LOGDIR%/kv") +
                                                  Dword("TraceInfoType", 1),
         0, 0, 1, 1, {"KV_TEST_LOGDIR=@DIR@"}},
        {"string TraceType counts as missing",
         kBase + kLog + Text("TraceType", "3") + Dword("TraceLevel", 255), 0, 0, 0, 0},
        {"string TraceType, TraceInfoType kept",
         kBase + kLog + Text("TraceType", "3") + Dword("TraceLevel", 255) + Dword("TraceInfoType", 2), 0, 0, 2, 1},
        {"TraceType without TraceLevel is dropped", kBase + kLog + Dword("TraceType", 3), 0, 0, 0, 0},
        {"TraceType with TraceLevel 0 is dropped",
         kBase + kLog + Dword("TraceType", 3) + Dword("TraceLevel", 0) + Dword("TraceInfoType", 2), 0, 0, 2, 1},
        {"the pair alone opens the log", kBase + kLog + Dword("TraceType", 3) + Dword("TraceLevel", 5), 3, 5, 0, 1},
        {"nothing but LogFile makes no file", kBase + kLog + Dword("TraceInfoType", 0), 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LogRun run = RunLogChild("ReadSettingsOnce", c.reg, c.env);
        // Must stop the test here: a child that ended early may not have recorded its values, and
        // at() throws for a missing name.
        ASSERT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.values.at("TraceType"), std::to_string(c.traceType));
        EXPECT_EQ(run.values.at("TraceLevel"), std::to_string(c.traceLevel));
        EXPECT_EQ(run.values.at("TraceInfoType"), std::to_string(c.traceInfoType));
        EXPECT_EQ(run.values.at("LogOpen"), c.logFiles > 0 ? "1" : "0");
        EXPECT_EQ(run.files.size(), c.logFiles);
    }
}

// Changes to the registry after the first read take effect in the next process only;
// the shutdown closes the log and resets the settings for good.
KV_LOG_SCENARIO(SettingsStayAfterShutdown) {
    InitializeSettings();
    const bool openAtFirst = IsLogOpen();
    setenv("KVWICUTIL_REGISTRY", "/nonexistent", 1);
    // The registry path now leads nowhere, so a second read would find no settings. A log that is
    // still open shows that this call kept the first result.
    InitializeSettings();
    RecordChildValue("StillOpen", openAtFirst && IsLogOpen() ? "1" : "0");
    ShutdownSettings();
    InitializeSettings();
    { KV_TRACE_SCOPE("Test::AfterShutdown", 1); }
    // Together with the scope above, this offers output after the shutdown. The parent finds just
    // the header lines in the file, so neither may add one.
    KV_LOG_ERROR(E_FAIL);
    // The sum folds three settings into one number: "0 closed" needs them reset, while the values
    // from the registry text would give 1 + 1 + 1 = 3.
    RecordChildValue("AfterShutdown", std::to_string(TraceType.load() + TraceLevel.load() + TraceInfoType.load()) +
                                          (IsLogOpen() ? " open" : " closed"));
}

TEST(KvSettings, ShutdownClosesTheLogForGood) {
    const LogRun run = RunLogChild("SettingsStayAfterShutdown", BaseKeyRegistry(kLog + Dword("TraceType", 1) +
                                                                                Dword("TraceLevel", 1) +
                                                                                Dword("TraceInfoType", 1)));
    EXPECT_EQ(run.values.at("StillOpen"), "1");
    EXPECT_EQ(run.values.at("AfterShutdown"), "0 closed");
    ASSERT_EQ(run.files.size(), 1u);
    EXPECT_EQ(run.files[0].lines.size(), 2u);  // the headers only
}
