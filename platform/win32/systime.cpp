/*
 * Fills Win32 time structures and counters from two POSIX clocks. The calendar and file times read
 * CLOCK_REALTIME, which can be set or stepped, while the performance counter and tick count read
 * CLOCK_MONOTONIC, which does not run backwards. Values from the two groups therefore have no
 * common zero and must not be compared. No state is kept between calls.
 */
#include "platform/win32/systime.h"

#include <time.h>

namespace {
// Seconds from 1 January 1601 to 1 January 1970.
constexpr int64_t kFileTimeEpochOffset = 11644473600LL;
}

void GetLocalTime(SYSTEMTIME* out) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
    out->wYear = static_cast<WORD>(local.tm_year + 1900);
    out->wMonth = static_cast<WORD>(local.tm_mon + 1);
    out->wDayOfWeek = static_cast<WORD>(local.tm_wday);
    out->wDay = static_cast<WORD>(local.tm_mday);
    out->wHour = static_cast<WORD>(local.tm_hour);
    out->wMinute = static_cast<WORD>(local.tm_min);
    // A leap second is shown as 59, the range Windows keeps to.
    out->wSecond = static_cast<WORD>(local.tm_sec > 59 ? 59 : local.tm_sec);
    out->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

void GetSystemTimeAsFileTime(FILETIME* out) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The offset is added while the seconds are still signed, so a date between 1601 and 1970
    // gives a positive count before the cast.
    const uint64_t ticks = static_cast<uint64_t>(now.tv_sec + kFileTimeEpochOffset) * 10000000ULL +
                           static_cast<uint64_t>(now.tv_nsec / 100);
    out->dwLowDateTime = static_cast<DWORD>(ticks);
    out->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    count->QuadPart = static_cast<LONGLONG>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    frequency->QuadPart = 1000000000LL;
    return TRUE;
}

ULONGLONG GetTickCount64() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<ULONGLONG>(now.tv_sec) * 1000ULL + static_cast<ULONGLONG>(now.tv_nsec / 1000000);
}
