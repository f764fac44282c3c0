// The process-wide memory total and its log lines.
#include <cinttypes>
#include <cstdio>

#include "kernel/Trace.h"

namespace KVWICKERNEL_TRACE {

namespace {
std::atomic<int64_t> g_memoryUsageTotal{0};
}

const char* GetStorageTypeName(KVWICKERNEL::BlockStorageType kind) {
    using KVWICKERNEL::BlockStorageType;
    switch (kind) {
    case BlockStorageType::HeapMemory: return "HeapMemory";
    case BlockStorageType::MappedSys: return "MappedSys";
    case BlockStorageType::MappedTemp: return "MappedTemp";
    case BlockStorageType::BasicTemp: return "BasicTemp";
    case BlockStorageType::CompressedTemp: return "CompressedTemp";
    case BlockStorageType::MappedSysEx: return "MappedSysEx";
    }
    return "";
}

const char* GetMemoryActionName(KVWICKERNEL::MemoryAction action) {
    switch (action) {
    case KVWICKERNEL::MemoryAction::Allocate: return "Allocate";
    case KVWICKERNEL::MemoryAction::Release: return "Release";
    }
    return "";
}

int64_t GetMemoryUsageTotal() { return g_memoryUsageTotal.load(); }

int64_t UpdateMemoryUsage(KVWICKERNEL::BlockStorageType kind, KVWICKERNEL::MemoryAction action, uint64_t bytes) {
    const auto delta = static_cast<int64_t>(bytes);
    int64_t total;
    if (action == KVWICKERNEL::MemoryAction::Allocate) {
        total = g_memoryUsageTotal.fetch_add(delta) + delta;
    } else if (action == KVWICKERNEL::MemoryAction::Release) {
        total = g_memoryUsageTotal.fetch_sub(delta) - delta;
    } else {
        return g_memoryUsageTotal.load();
    }
    if ((TraceType.load(std::memory_order_relaxed) & 4) != 0) {
        LogMemoryEvent(kind, action, bytes, total);
    }
    return total;
}

void LogMemoryEvent(KVWICKERNEL::BlockStorageType kind, KVWICKERNEL::MemoryAction action, uint64_t bytes,
                    int64_t total) {
    const DWORD level = TraceLevel.load(std::memory_order_relaxed);
    if (level == 0) {
        return;
    }
    const char* actionName = GetMemoryActionName(action);
    if (actionName[0] == '\0' || level < 3) {
        return;
    }
    char line[128];
    snprintf(line, sizeof line, "%s %s %" PRId64 " bytes, system total %" PRId64 " bytes", GetStorageTypeName(kind),
             actionName, static_cast<int64_t>(bytes), total);
    LogMessage("%s", line);
}

void LogCurrentMemoryUsage() {
    if (TraceLevel.load(std::memory_order_relaxed) < 1 || (TraceType.load(std::memory_order_relaxed) & 4) == 0) {
        return;
    }
    char line[80];
    snprintf(line, sizeof line, "Current memory usage is %" PRId64 " bytes ", g_memoryUsageTotal.load());
    LogMessage("%s", line);
}

}  // namespace KVWICKERNEL_TRACE
