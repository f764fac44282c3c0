// Process services with the Win32 meanings: ids, the module path, the environment,
// debugger output, MulDiv.
#pragma once

#include "platform/com/types.h"

// The kernel's thread id (gettid), unique in the system while the thread lives.
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();

// The executable's full path (/proc/self/exe) for a null module; another module
// fails with ERROR_INVALID_HANDLE. Returns the length without the terminator; a
// short buffer receives size - 1 characters and the terminator, and the call
// returns size with ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileName(HMODULE module, char* fileName, DWORD size);

// Replaces each %NAME% by the variable's value; an unknown name (or a lone %) is
// kept as written. %TEMP% and %TMP%, when not set, give $TMPDIR or /tmp. Variables
// are read with secure_getenv: in a set-user-id process none is expanded. Returns
// the size needed including the terminator, writing `destination` only when it
// fits in `size`; 0 on failure.
DWORD ExpandEnvironmentStrings(const char* source, char* destination, DWORD size);

// Writes the text to stderr when KVWICUTIL_DEBUG_OUTPUT is set and not empty;
// otherwise (no debugger listens) does nothing.
void OutputDebugString(const char* text);

// number * numerator / denominator with a 64-bit intermediate, rounded half away
// from zero; -1 when the denominator is 0 or the result does not fit 32 bits.
int MulDiv(int number, int numerator, int denominator);
