// The diagnostics read their settings once per process, so each case runs in a
// child: the test binary again, filtered to KvLogChild.Run, with KVWICUTIL_REGISTRY
// naming a temporary .reg file and a scenario chosen by name.
#pragma once

#include <map>
#include <string>
#include <vector>

struct LogFileText {
    std::string name;                // file name only
    std::string text;                // whole contents
    std::vector<std::string> lines;  // split after each "\r\n", which each line keeps
};

struct LogRun {
    int exitCode = -1;
    std::string childOutput;
    std::string logDir;
    std::vector<LogFileText> files;  // sorted by name
    std::map<std::string, std::string> values;  // what the child recorded
};

// regText: the file's contents with @DIR@ (the log folder) and @EXE@ (this
// executable's file name) replaced; empty: no registry file at all. env: extra
// NAME=value pairs, with @DIR@ replaced too.
LogRun RunLogChild(const std::string& scenario, const std::string& regText,
                   const std::vector<std::string>& env = {});

// In the child: records a value for the parent.
void RecordChildValue(const std::string& key, const std::string& value);
// In the child: the log folder.
std::string ChildLogDir();

using LogScenario = void (*)();
struct LogScenarioRegistrar {
    LogScenarioRegistrar(const char* name, LogScenario scenario);
};
#define KV_LOG_SCENARIO(name)                                                  \
    static void name##_Scenario();                                             \
    static LogScenarioRegistrar name##_Registrar(#name, &name##_Scenario);     \
    static void name##_Scenario()

// Settings every log test uses: "[base key]" plus the given value lines.
std::string BaseKeyRegistry(const std::string& valueLines);
// A REG_DWORD value line of a .reg file.
std::string Dword(const char* name, unsigned v);
// The log folder and base path of BaseKeyRegistry's LogFile.
inline constexpr const char* kLogFileLine = "\"LogFile\"=\"@DIR@/kv\"\n";
