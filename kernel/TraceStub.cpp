// Placeholder diagnostics so that every layer links while the log writer, the
// settings reader and the trace scopes are being written. Replaced by them.
#include <cstdarg>
#include <exception>
#include <new>

#include "kernel/Result.h"
#include "platform/com/com_error.h"

namespace KVWICKERNEL_TRACE {

// InitializeSettings below writes none of these, so they stay 0, the value that means off, unless
// other code stores to them.
std::atomic<DWORD> TraceType{0};
std::atomic<DWORD> TraceLevel{0};
std::atomic<DWORD> TraceInfoType{0};

bool IsLogOpen() { return false; }
// The reporters drop their format and arguments, but a call still evaluates its arguments, so side
// effects in them remain.
void LogMessage(const char*, ...) {}
void LogWarning(const char*, ...) {}
void LogError(const char*, ...) {}
void WriteLogText(const char*, int) {}
void OpenLogFile(const char*) {}
void InitializeSettings() {}
void ShutdownSettings() {}
int GetCallDepth() { return 0; }
CallDepthTracer::CallDepthTracer(const char*) {}
CallDepthTracer::~CallDepthTracer() {}
// A null name becomes "" because std::string cannot be built from null. The start flag is ignored;
// report is kept because the inline Reports() returns it.
PerformanceTimer::PerformanceTimer(const char* name, bool, bool report) : m_report(report), m_name(name ? name : "") {}
PerformanceTimer::~PerformanceTimer() {}
void PerformanceTimer::Start() {}
void PerformanceTimer::Stop() {}
// The result is 0 whatever Start, Stop and AddTicks were given, so it cannot serve as a divisor.
double PerformanceTimer::GetElapsedSeconds() const { return 0.0; }
void PerformanceTimer::AppendName(const char*) {}
void PerformanceTimer::AppendNameFormat(const char*, ...) {}
// Stored, unlike the text given to AppendName, because description is a public member that owners
// can read directly.
void PerformanceTimer::SetDescription(const char* text) { description = text ? text : ""; }
void PerformanceTimer::AddTicks(const int64_t*) {}
void PerformanceTimer::AddWorkDone(int64_t) {}
TraceScope::TraceScope(const char*, DWORD) noexcept {}
TraceScope::~TraceScope() {}
static std::atomic<int64_t> g_total{0};
// Accounting does work here: one atomic total covers all storage kinds, and the new total is
// returned. From 0, allocating 4096 returns 4096 and releasing it returns 0. Nothing stops the
// total from going below 0.
int64_t UpdateMemoryUsage(KVWICKERNEL::BlockStorageType, KVWICKERNEL::MemoryAction action, uint64_t bytes) {
    if (action == KVWICKERNEL::MemoryAction::Allocate) return g_total += static_cast<int64_t>(bytes);
    if (action == KVWICKERNEL::MemoryAction::Release) return g_total -= static_cast<int64_t>(bytes);
    return g_total;
}
void LogMemoryEvent(KVWICKERNEL::BlockStorageType, KVWICKERNEL::MemoryAction, uint64_t, int64_t) {}
void LogCurrentMemoryUsage() {}
int64_t GetMemoryUsageTotal() { return g_total; }
// Both name lookups return an empty string rather than null, so the result can go straight to a %s
// format.
const char* GetStorageTypeName(KVWICKERNEL::BlockStorageType) { return ""; }
const char* GetMemoryActionName(KVWICKERNEL::MemoryAction) { return ""; }
bool TimersReport() { return false; }

void ReportError(HRESULT, const char*, const char*, int) {}
void ReportErrorText(const char*, HRESULT, const char*, const char*, int) {}
void ReportErrorFormat(HRESULT, const char*, const char*, int, const char*, ...) {}
void ReportWarningFormat(const char*, const char*, int, const char*, ...) {}
void ReportMessageFormat(const char*, const char*, int, const char*, ...) {}

}  // namespace KVWICKERNEL_TRACE
