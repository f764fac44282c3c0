// The log file and the reporters.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "kernel/KvWicKernelSettings.h"
#include "kernel/KvWicVersion.h"
#include "kernel/Result.h"
#include "platform/win32/process.h"
#include "platform/win32/sync.h"
#include "platform/win32/systime.h"

namespace KVWICKERNEL_TRACE {

namespace {

constexpr int kLineBytes = 1024;
constexpr int32_t kRolloverBytes = 0x400000;

// None of the log state has a destructor: other threads may still log while exit()
// runs the static destructors. The critical section is usable from load time.
CRITICAL_SECTION g_logLock;
// The open log's descriptor, -1 while closed. Changed only under g_logLock.
std::atomic<int> g_logFd{-1};
std::atomic<int32_t> g_byteCount{0};
int g_sequence = 0;                // under g_logLock
char g_namePrefix[kLineBytes + 1];  // under g_logLock

// Threshold of a reporter of severity s (1 note, 2 warning, 3 error): it writes
// when 1 <= TraceInfoType <= s, and only while the log is open.
inline bool Accepts(DWORD severity) {
    return TraceInfoType.load(std::memory_order_relaxed) - 1u < severity &&
           g_logFd.load(std::memory_order_relaxed) >= 0;
}

inline const char* Text(const char* s) { return s != nullptr ? s : ""; }

// Length of s[0, length) shortened so that it does not end inside a UTF-8 sequence,
// given that s[length] is the first byte cut off.
int BackOffUtf8(const char* s, int length) {
    int kept = length;
    while (kept > 0 && length - kept < 3 && (static_cast<unsigned char>(s[kept]) & 0xC0) == 0x80) {
        --kept;
    }
    return (static_cast<unsigned char>(s[kept]) & 0xC0) == 0x80 ? length : kept;
}

const char* FileNamePart(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

void WriteHeaderLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void WriteHeaderLine(const char* format, ...) {
    if (g_logFd.load(std::memory_order_relaxed) < 0) {
        return;
    }
    char line[kLineBytes + PATH_MAX];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n > 0) {
        WriteLogText(line, std::min(n, static_cast<int>(sizeof line) - 1));
    }
}

// The body of the three plain reporters.
void LogAtSeverity(DWORD severity, const char* format, va_list args) {
    if (Accepts(severity)) {
        FormatLogLine(format, args);
    }
}

}  // namespace

bool IsLogOpen() { return g_logFd.load(std::memory_order_relaxed) >= 0; }

void FormatLogLine(const char* format, va_list args) {
    if (g_logFd.load(std::memory_order_relaxed) < 0) {
        return;
    }
    const int depth = GetCallDepth();
    SYSTEMTIME now;
    GetLocalTime(&now);
    // Room for the message's first cut-off byte, to keep UTF-8 sequences whole.
    char line[kLineBytes + 4];
    int n = snprintf(line, kLineBytes, "%02hu:%02hu:%02hu.%03hu [%04d] ", now.wHour, now.wMinute, now.wSecond,
                     now.wMilliseconds, static_cast<int>(GetCurrentThreadId()));
    if (n < 0) {
        return;
    }
    n = std::min(n, kLineBytes - 2);
    const int indent = std::min(depth, kLineBytes - 1 - n) - 1;
    if (indent > 0) {
        memset(line + n, ' ', static_cast<size_t>(indent));
        n += indent;
    }
    const int room = kLineBytes - 2 - n;
    int kept = 0;
    if (room > 0) {
        const int full = vsnprintf(line + n, static_cast<size_t>(room) + 2, format, args);
        if (full > room) {
            kept = BackOffUtf8(line + n, room);
        } else if (full > 0) {
            kept = full;
        }
    }
    line[n + kept] = '\r';
    line[n + kept + 1] = '\n';
    WriteLogText(line, n + kept + 2);
}

void LogMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogAtSeverity(1, format, args);
    va_end(args);
}

void LogWarning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogAtSeverity(2, format, args);
    va_end(args);
}

void LogError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogAtSeverity(3, format, args);
    va_end(args);
}

void WriteLogText(const char* text, int length) {
    if (text == nullptr) {
        return;
    }
    const size_t count = length < 0 ? strlen(text) : static_cast<size_t>(length);
    if (count == 0) {
        return;
    }
    // Held around the write and the switch, so that no writer uses a descriptor
    // that the switch (or the shutdown) closes; recursive: the switching writer
    // writes the new file's headers.
    KvCriticalSectionLock lock(g_logLock);
    const int fd = g_logFd.load(std::memory_order_relaxed);
    if (fd < 0) {
        return;
    }
    ssize_t written;
    do {
        written = write(fd, text, count);
    } while (written < 0 && errno == EINTR);
    if (written <= 0) {
        return;
    }
    const int32_t before = g_byteCount.fetch_add(static_cast<int32_t>(written));
    if (before < kRolloverBytes && static_cast<int64_t>(before) + written >= kRolloverBytes) {
        OpenLogFile("");
    }
}

void OpenLogFile(const char* base) {
    KvCriticalSectionLock lock(g_logLock);
    SYSTEMTIME now;
    GetLocalTime(&now);
    char exePath[PATH_MAX + 1];
    if (GetModuleFileName(nullptr, exePath, sizeof exePath) == 0) {
        exePath[0] = '\0';
    }
    const int pid = static_cast<int>(GetCurrentProcessId());
    if (g_namePrefix[0] == '\0') {
        base = Text(base);
        snprintf(g_namePrefix, sizeof g_namePrefix, "%s-%s-%hu-%02hu-%02hu_%02hu-%02hu-%02hu_%d", base,
                 FileNamePart(exePath), now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, pid);
        // One level only; it may well exist already.
        if (const char* slash = strrchr(base, '/'); slash != nullptr && slash != base) {
            const std::string directory(base, slash);
            mkdir(directory.c_str(), 0755);
        }
    }
    char name[sizeof g_namePrefix + 16];
    snprintf(name, sizeof name, "%s (%04d).log", g_namePrefix, g_sequence);
    ++g_sequence;
    // The name is predictable: never follow a planted link, never leak into children.
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    const int previous = g_logFd.exchange(fd);
    g_byteCount.exchange(0);
    if (previous >= 0) {
        close(previous);
    }
    WriteHeaderLine("%hu-%02hu-%02hu Kestrava Imaging Library (KvWicUtil) %s\r\n", now.wYear, now.wMonth, now.wDay,
                    KVWICUTIL_VERSION_TEXT);
    WriteHeaderLine("Current Process: %s (PID=%d)\r\n", exePath, pid);
}

void ShutdownLog() {
    KvCriticalSectionLock lock(g_logLock);
    g_namePrefix[0] = '\0';
    const int fd = g_logFd.exchange(-1);
    if (fd >= 0) {
        close(fd);
    }
}

void ReportError(HRESULT hr, const char* function, const char* file, int line) {
    if (!Accepts(3)) {
        return;
    }
    LogError("Error: HRESULT 0x%08X. Function: %s (File: %s; Line: %d).", static_cast<unsigned>(hr), Text(function),
             Text(file), line);
}

void ReportErrorText(const char* text, HRESULT hr, const char* function, const char* file, int line) {
    if (!Accepts(3)) {
        return;
    }
    LogError("Error: %s (HRESULT 0x%08X). Function: %s (File: %s; Line: %d).", Text(text), static_cast<unsigned>(hr),
             Text(function), Text(file), line);
}

void ReportErrorFormat(HRESULT hr, const char* function, const char* file, int line, const char* format, ...) {
    if (!Accepts(3)) {
        return;
    }
    char text[kLineBytes];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    LogError("Error: %s (HRESULT 0x%08X). Function: %s (File: %s; Line: %d).", text, static_cast<unsigned>(hr),
             Text(function), Text(file), line);
}

void ReportWarningFormat(const char* function, const char* file, int line, const char* format, ...) {
    if (!Accepts(2)) {
        return;
    }
    char text[kLineBytes];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    LogWarning("Warning: %s. Function: %s (File: %s; Line: %d).", text, Text(function), Text(file), line);
}

void ReportMessageFormat(const char* function, const char* file, int line, const char* format, ...) {
    if (!Accepts(1)) {
        return;
    }
    char text[kLineBytes];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    LogMessage("Message: %s. Function: %s (File: %s; Line: %d).", text, Text(function), Text(file), line);
}

}  // namespace KVWICKERNEL_TRACE
