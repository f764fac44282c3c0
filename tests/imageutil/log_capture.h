// Captures the engine's log lines while an instance lives: opens a log file in a
// fresh folder with every reporter on, and hands back the lines written. The tests
// of one binary run one at a time, so the process-wide log is theirs meanwhile.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/KvWicKernelSettings.h"
#include "kernel/Trace.h"

namespace optest {

class LogCapture {
public:
    LogCapture() {
        // Read the settings now, so that no later trace scope reads them over ours.
        KVWICKERNEL_TRACE::InitializeSettings();
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/kvoplogXXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
            return;
        }
        m_dir = pattern;
        m_savedInfoType = KVWICKERNEL_TRACE::TraceInfoType.exchange(1);
        KVWICKERNEL_TRACE::OpenLogFile((m_dir + "/kv").c_str());
        EXPECT_TRUE(KVWICKERNEL_TRACE::IsLogOpen());
    }
    ~LogCapture() {
        KVWICKERNEL_TRACE::ShutdownLog();
        KVWICKERNEL_TRACE::TraceInfoType.store(m_savedInfoType);
        if (!m_dir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(m_dir, ec);
        }
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The report lines so far ("Error: ...", "Warning: ...", "Message: ..."), each from
    // its label on; the two header lines of the file are left out.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        if (m_dir.empty()) {
            return lines;
        }
        for (const auto& entry : std::filesystem::directory_iterator(m_dir)) {
            std::ifstream in(entry.path(), std::ios::binary);
            for (std::string line; std::getline(in, line);) {
                for (const char* label : {"Error: ", "Warning: ", "Message: "}) {
                    const size_t at = line.find(label);
                    if (at != std::string::npos) {
                        lines.push_back(line.substr(at));
                        break;
                    }
                }
            }
        }
        return lines;
    }

    // Whether some line holds every one of the given pieces.
    bool Has(std::initializer_list<std::string> pieces) const {
        for (const std::string& line : Lines()) {
            bool all = true;
            for (const std::string& piece : pieces) {
                all = all && line.find(piece) != std::string::npos;
            }
            if (all) {
                return true;
            }
        }
        return false;
    }

private:
    std::string m_dir;
    DWORD m_savedInfoType = 0;
};

}  // namespace optest
