/*
 * Runs one named scenario in a fresh process of the test binary and gathers what it leaves behind.
 * Registrars fill a map from name to function during static initialization, in parent and child
 * alike. RunLogChild makes a temporary folder, writes the registry file and spawns the binary with
 * the scenario's name in the environment, where KvLogChild.Run looks it up and calls it. Recorded
 * values come back through values.txt and log texts through the logs folder, both read after the
 * child has ended.
 */
#include "log_child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace {

// A local static is built on first use, so registrars in other source files can run before this
// file's own globals are initialized.
std::map<std::string, LogScenario>& Scenarios() {
    static std::map<std::string, LogScenario> scenarios;
    return scenarios;
}

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that contains the tag is not
    // expanded again. The tag must not be empty, since that would match forever.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
        s.replace(at, from.size(), to);
    }
    return s;
}

std::string ReadWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string ExecutableName() { return std::filesystem::path(KV_TEST_BINARY).filename().string(); }

}  // namespace

// A second registration under the same name replaces the first.
LogScenarioRegistrar::LogScenarioRegistrar(const char* name, LogScenario scenario) { Scenarios()[name] = scenario; }

std::string Dword(const char* name, unsigned v) {
    char buf[64];
    // The fixed parts take 18 characters, so names of up to 45 fit uncut.
    snprintf(buf, sizeof buf, "\"%s\"=dword:%08x\n", name, v);
    return buf;
}

std::string BaseKeyRegistry(const std::string& valueLines) {
    return "[HKEY_LOCAL_MACHINE\\Software\\Kestrava\\KvWicUtil]\n" + valueLines;
}

std::string ChildLogDir() {
    const char* dir = getenv("KV_LOG_DIR");
    return dir != nullptr ? dir : "";
}

void RecordChildValue(const std::string& key, const std::string& value) {
    // Opened in append mode and closed again per call, so a value is on file even if the child
    // dies later. The file lies beside the log folder and is therefore not collected as a log.
    std::ofstream out(ChildLogDir() + "/../values.txt", std::ios::app);
    out << key << '=' << value << '\n';
}

LogRun RunLogChild(const std::string& scenario, const std::string& regText, const std::vector<std::string>& env) {
    LogRun run;
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/kvlogtestXXXXXX";
    // mkdtemp writes the chosen name into the pattern itself, which is the folder's path from here
    // on.
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
        return run;
    }
    const std::filesystem::path base = pattern;
    run.logDir = (base / "logs").string();
    std::filesystem::create_directory(run.logDir);
    const std::string regPath = (base / "registry.reg").string();
    if (!regText.empty()) {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the child starts.
        std::ofstream(regPath, std::ios::binary)
            << ReplaceAll(ReplaceAll(regText, "@DIR@", run.logDir), "@EXE@", ExecutableName());
    }

    std::vector<std::string> strings;
    for (char** e = environ; *e != nullptr; ++e) {
        // Inherited copies are dropped, because getenv in the child could find them before the
        // ones added below.
        if (strncmp(*e, "KVWICUTIL_REGISTRY=", 19) != 0 && strncmp(*e, "KV_LOG_", 7) != 0) {
            strings.emplace_back(*e);
        }
    }
    strings.push_back("KVWICUTIL_REGISTRY=" + regPath);
    strings.push_back("KV_LOG_SCENARIO=" + scenario);
    strings.push_back("KV_LOG_DIR=" + run.logDir);
    for (const std::string& e : env) {
        strings.push_back(ReplaceAll(e, "@DIR@", run.logDir));
    }
    std::vector<char*> envp;
    // These pointers lead into the strings, so the list must be complete before this loop and stay
    // unchanged until the spawn.
    for (std::string& s : strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string binary = KV_TEST_BINARY;
    std::string filter = "--gtest_filter=KvLogChild.Run";
    char* argv[] = {binary.data(), filter.data(), nullptr};

    const std::string outPath = (base / "child.out").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Must follow the open above: stderr then shares stdout's file and offset, and the two outputs
    // do not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "posix_spawn failed: " << strerror(rc);
        return run;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal gives 128 plus its number, for example 134 for SIGABRT (6).
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.childOutput = ReadWhole(outPath);
    if (run.exitCode != 0) {
        ADD_FAILURE() << "child for " << scenario << " failed:\n" << run.childOutput;
    }

    std::ifstream values(base / "values.txt");
    for (std::string line; std::getline(values, line);) {
        const size_t eq = line.find('=');
        // Splits at the first '=', so a value may contain more of them. A repeated key keeps its
        // last value.
        if (eq != std::string::npos) run.values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(run.logDir)) {
        if (!entry.is_regular_file()) continue;
        LogFileText file;
        // The path is relative to the log folder, so a file one level down keeps its "sub/" part.
        file.name = std::filesystem::relative(entry.path(), run.logDir).string();
        file.text = ReadWhole(entry.path());
        for (size_t begin = 0; begin < file.text.size();) {
            size_t end = file.text.find("\r\n", begin);
            // Text after the last CRLF becomes a line without one: "a\r\nbc" gives "a\r\n" and
            // "bc".
            end = end == std::string::npos ? file.text.size() : end + 2;
            file.lines.push_back(file.text.substr(begin, end - begin));
            begin = end;
        }
        run.files.push_back(std::move(file));
    }
    // Directory iteration has no fixed order; sorting puts "(0000)" before "(0001)".
    std::sort(run.files.begin(), run.files.end(),
              [](const LogFileText& a, const LogFileText& b) { return a.name < b.name; });
    std::filesystem::remove_all(base);
    return run;
}

// The child's entry: skipped unless the parent chose a scenario.
TEST(KvLogChild, Run) {
    const char* name = getenv("KV_LOG_SCENARIO");
    if (name == nullptr) {
        GTEST_SKIP() << "runs only as the child of a log or settings test";
    }
    auto it = Scenarios().find(name);
    ASSERT_NE(it, Scenarios().end()) << name;
    // Runs inside a test, so a failed EXPECT in a scenario makes the child's exit code nonzero,
    // which RunLogChild reports in the parent.
    it->second();
}
