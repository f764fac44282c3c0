// Trace scopes and the per-thread call depth.
#include <new>

#include "kernel/Trace.h"

namespace KVWICKERNEL_TRACE {

namespace {
thread_local int t_callDepth = 0;
}

int GetCallDepth() { return t_callDepth; }

CallDepthTracer::CallDepthTracer(const char* functionName) {
    ++t_callDepth;
    LogMessage("%s", functionName != nullptr ? functionName : "");
}

CallDepthTracer::~CallDepthTracer() {
    if (t_callDepth > 0 && --t_callDepth == 0) {
        LogCurrentMemoryUsage();
    }
}

void TraceScope::Begin(const char* functionName, DWORD level) noexcept {
    const DWORD traceLevel = TraceLevel.load(std::memory_order_relaxed);
    if (traceLevel == 0 || level > traceLevel || !IsLogOpen()) {
        return;
    }
    const DWORD type = TraceType.load(std::memory_order_relaxed);
    // A failed allocation only loses this trace or timing.
    if ((type & 1) != 0) {
        m_tracer = new (std::nothrow) CallDepthTracer(functionName);
    }
    if ((type & 2) != 0) {
        try {
            m_timer = new PerformanceTimer(functionName, true, true);
        } catch (...) {
            m_timer = nullptr;
        }
    }
}

void TraceScope::End() noexcept {
    // The timer's line is written at the scope's own depth, before the depth drops.
    delete m_timer;
    m_timer = nullptr;
    delete m_tracer;
    m_tracer = nullptr;
}

}  // namespace KVWICKERNEL_TRACE
