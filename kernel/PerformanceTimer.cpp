// Timers of engine work: seconds, work done and a normalised rate.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "kernel/Trace.h"
#include "platform/win32/systime.h"

namespace KVWICKERNEL_TRACE {

namespace {

constexpr size_t kLineChars = 1024;

int64_t ReadCounter() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

// Appends to line (of kLineChars) at *length, cut to the room left and never
// inside a UTF-8 sequence.
void AppendPiece(char* line, size_t* length, const char* format, ...) __attribute__((format(printf, 3, 4)));
void AppendPiece(char* line, size_t* length, const char* format, ...) {
    const size_t room = kLineChars - 1 - *length;
    if (room == 0) {
        return;
    }
    char piece[kLineChars];
    va_list args;
    va_start(args, format);
    const int full = vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    if (full <= 0) {
        return;
    }
    size_t n = std::min(static_cast<size_t>(full), sizeof piece - 1);
    if (n > room) {
        n = room;
        while (n > 0 && (static_cast<unsigned char>(piece[n]) & 0xC0) == 0x80) {
            --n;
        }
    }
    std::copy(piece, piece + n, line + *length);
    *length += n;
    line[*length] = '\0';
}

}  // namespace

bool TimersReport() {
    return TraceLevel.load(std::memory_order_relaxed) >= 4 && (TraceType.load(std::memory_order_relaxed) & 2) != 0;
}

PerformanceTimer::PerformanceTimer(const char* name, bool startNow, bool report)
    : m_report(report), m_name(name != nullptr ? name : "") {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    m_frequency = frequency.QuadPart;
    if (startNow) {
        Start();
    }
}

PerformanceTimer::~PerformanceTimer() {
    Stop();
    const int64_t ticks = m_accumulated.load();
    if (!m_report || ticks == 0 || m_name.empty()) {
        return;
    }
    const double seconds = GetElapsedSeconds();
    const int64_t work = m_workDone.load();
    char line[kLineChars] = {};
    size_t length = 0;
    AppendPiece(line, &length, "%s: %.3f seconds", m_name.c_str(), seconds);
    if (work > 0) {
        AppendPiece(line, &length, ", work done: %" PRId64, work);
        if (normalizationFactor > 0.0) {
            AppendPiece(line, &length, ", normalized: %f", seconds / static_cast<double>(work) * normalizationFactor);
            if (!description.empty()) {
                AppendPiece(line, &length, " (%s)", description.c_str());
            }
        }
    }
    LogMessage("%s", line);
}

void PerformanceTimer::Start() {
    if (!m_running) {
        m_start = ReadCounter();
        m_running = true;
    }
}

void PerformanceTimer::Stop() {
    if (m_running) {
        m_stop = ReadCounter();
        m_accumulated.fetch_add(m_stop - m_start);
        m_start = 0;
        m_stop = 0;
        m_running = false;
    }
}

double PerformanceTimer::GetElapsedSeconds() const {
    int64_t ticks = m_accumulated.load();
    if (m_running) {
        ticks += ReadCounter() - m_start;
    }
    return m_frequency > 0 ? static_cast<double>(ticks) / static_cast<double>(m_frequency) : 0.0;
}

void PerformanceTimer::AppendName(const char* text) {
    if (!m_report || text == nullptr) {
        return;
    }
    try {
        m_name += text;
    } catch (...) {
        // A name that cannot grow keeps what it had.
    }
}

void PerformanceTimer::AppendNameFormat(const char* format, ...) {
    if (!m_report || format == nullptr) {
        return;
    }
    char text[kLineChars];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(text, kLineChars - 1, format, args);
    va_end(args);
    // A text that does not fit is not appended at all.
    if (n > 0 && static_cast<size_t>(n) <= kLineChars - 2) {
        AppendName(text);
    }
}

void PerformanceTimer::SetDescription(const char* text) {
    try {
        description = text != nullptr ? text : "";
    } catch (...) {
    }
}

void PerformanceTimer::AddTicks(const int64_t* ticks) {
    if (ticks != nullptr) {
        m_accumulated.fetch_add(*ticks);
    }
}

void PerformanceTimer::AddWorkDone(int64_t units) { m_workDone.fetch_add(units); }

}  // namespace KVWICKERNEL_TRACE
