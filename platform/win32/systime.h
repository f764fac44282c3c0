// Time with the Win32 meanings: local and system time, the performance counter.
#pragma once

#include "platform/com/types.h"

// Local wall-clock time with milliseconds (wDayOfWeek 0 = Sunday).
void GetLocalTime(SYSTEMTIME* time);
// UTC, in 100 ns units since 1 January 1601.
void GetSystemTimeAsFileTime(FILETIME* time);
// CLOCK_MONOTONIC in nanoseconds; the frequency is therefore 1000000000.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
// Milliseconds of CLOCK_MONOTONIC.
ULONGLONG GetTickCount64();
