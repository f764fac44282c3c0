// Diagnostics: the three reporters, trace scopes, timers and memory accounting.
//
// Reporters write one line to the optional log file. A reporter of severity s
// (1 note, 2 warning, 3 error) writes when the log is open and
// 1 <= TraceInfoType <= s: TraceInfoType 1 logs everything, 3 errors only.
// Nothing costs more than two comparisons while the log is closed.
//
// Platform code that the settings reader or the log writer calls must never open a
// trace scope or call a reporter: it would re-enter the once-only settings read.
#pragma once

#include <atomic>
#include <cstdarg>
#include <string>

#include "platform/com/types.h"

namespace KVWICKERNEL {

enum class BlockStorageType : int {
    HeapMemory = 1,
    MappedSys = 2,
    MappedTemp = 3,
    BasicTemp = 4,
    CompressedTemp = 5,
    MappedSysEx = 6,
};

enum class MemoryAction : int {
    Allocate = 0,
    Release = 1,
};

}  // namespace KVWICKERNEL

namespace KVWICKERNEL_TRACE {

// Process-wide settings (0 = off), written once by the settings reader.
extern std::atomic<DWORD> TraceType;
extern std::atomic<DWORD> TraceLevel;
extern std::atomic<DWORD> TraceInfoType;

// Set (release) once the settings have been read; the fast path of every trace scope.
extern std::atomic<int> SettingsDone;

// True while a log file is open.
bool IsLogOpen();

void LogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Builds one line (time, thread id, indent, the message cut to fit 1024 bytes with
// its CRLF) and writes it; called by the reporters once their threshold is met.
void FormatLogLine(const char* format, va_list args);
// Writes length bytes of text (up to its terminator for -1) to the log, no prefix.
void WriteLogText(const char* text, int length);
// Opens the next log file for the base path (the LogFile setting; empty at rollover).
void OpenLogFile(const char* base);

// Reads the settings once per process; called by every trace scope. Never throws.
void InitializeSettings();
// Closes the log and resets the settings, as at unload (registered to run at exit).
void ShutdownSettings();
void ShutdownTrace();

// The calling thread's trace-scope depth.
int GetCallDepth();

class CallDepthTracer {
public:
    explicit CallDepthTracer(const char* functionName);
    ~CallDepthTracer();
    CallDepthTracer(const CallDepthTracer&) = delete;
    CallDepthTracer& operator=(const CallDepthTracer&) = delete;
};

class PerformanceTimer {
public:
    PerformanceTimer(const char* name, bool startNow, bool report);
    ~PerformanceTimer();
    PerformanceTimer(const PerformanceTimer&) = delete;
    PerformanceTimer& operator=(const PerformanceTimer&) = delete;

    void Start();
    void Stop();
    double GetElapsedSeconds() const;
    void AppendName(const char* text);
    void AppendNameFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void SetDescription(const char* text);
    void AddTicks(const int64_t* ticks);
    void AddWorkDone(int64_t units);
    bool Reports() const { return m_report; }

    // Owners set these directly.
    double normalizationFactor = -1.0;
    std::string description;

private:
    bool m_report;
    bool m_running = false;
    std::string m_name;
    int64_t m_frequency = 0;
    std::atomic<int64_t> m_accumulated{0};
    int64_t m_start = 0;
    int64_t m_stop = 0;
    std::atomic<int64_t> m_workDone{0};
};

// Opened first by every engine function (through KV_TRACE_SCOPE). Never throws.
class TraceScope {
public:
    // Inline so that an untraced scope costs one flag test and one comparison.
    TraceScope(const char* functionName, DWORD level) noexcept {
        if (SettingsDone.load(std::memory_order_acquire) == 0) [[unlikely]] {
            InitializeSettings();
        }
        if (TraceType.load(std::memory_order_relaxed) != 0) [[unlikely]] {
            Begin(functionName, level);
        }
    }
    ~TraceScope() {
        if (m_tracer != nullptr || m_timer != nullptr) [[unlikely]] {
            End();
        }
    }
    TraceScope(const TraceScope&) = delete;
    TraceScope& operator=(const TraceScope&) = delete;

private:
    void Begin(const char* functionName, DWORD level) noexcept;
    void End() noexcept;

    CallDepthTracer* m_tracer = nullptr;
    PerformanceTimer* m_timer = nullptr;
};

// Memory accounting.
int64_t UpdateMemoryUsage(KVWICKERNEL::BlockStorageType kind, KVWICKERNEL::MemoryAction action, uint64_t bytes);
void LogMemoryEvent(KVWICKERNEL::BlockStorageType kind, KVWICKERNEL::MemoryAction action, uint64_t bytes,
                    int64_t total);
void LogCurrentMemoryUsage();
int64_t GetMemoryUsageTotal();
const char* GetStorageTypeName(KVWICKERNEL::BlockStorageType kind);
const char* GetMemoryActionName(KVWICKERNEL::MemoryAction action);

// True when a timer of the engine's common convention reports
// (TraceLevel >= 4 and TraceType bit 2).
bool TimersReport();

}  // namespace KVWICKERNEL_TRACE
