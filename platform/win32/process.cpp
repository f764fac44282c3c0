#include "platform/win32/process.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win32/error.h"

namespace {

// Looks a variable up; TEMP and TMP fall back to the temporary folder this
// platform uses, so settings written for Windows keep working.
const char* LookUp(const std::string& name) {
    const char* value = secure_getenv(name.c_str());
    if (value == nullptr && (name == "TEMP" || name == "TMP")) {
        value = secure_getenv("TMPDIR");
        if (value == nullptr || value[0] == '\0') {
            value = "/tmp";
        }
    }
    return value;
}

}  // namespace

DWORD GetCurrentThreadId() { return static_cast<DWORD>(gettid()); }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

DWORD GetModuleFileName(HMODULE module, char* fileName, DWORD size) {
    if (module != nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    char path[PATH_MAX + 1];
    const ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
    if (n <= 0) {
        KvSetLastErrorFromErrno();
        return 0;
    }
    const auto length = static_cast<DWORD>(n);
    if (size == 0 || fileName == nullptr) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (length >= size) {
        memcpy(fileName, path, size - 1);
        fileName[size - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    memcpy(fileName, path, length);
    fileName[length] = '\0';
    return length;
}

DWORD ExpandEnvironmentStrings(const char* source, char* destination, DWORD size) {
    if (source == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string out;
    try {
        for (const char* p = source; *p != '\0';) {
            const char* close = *p == '%' ? strchr(p + 1, '%') : nullptr;
            if (close == nullptr) {
                out += *p++;
                continue;
            }
            const std::string name(p + 1, close);
            const char* value = name.empty() ? nullptr : LookUp(name);
            if (value == nullptr) {
                // Kept as written; the closing % may open the next reference.
                out.append(p, close);
                p = close;
                continue;
            }
            out += value;
            p = close + 1;
        }
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    if (out.size() >= 0xFFFFFFFFu) {
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return 0;
    }
    const auto needed = static_cast<DWORD>(out.size() + 1);
    if (destination != nullptr && size >= needed) {
        memcpy(destination, out.c_str(), needed);
    }
    return needed;
}

void OutputDebugString(const char* text) {
    static const bool enabled = [] {
        const char* flag = secure_getenv("KVWICUTIL_DEBUG_OUTPUT");
        return flag != nullptr && flag[0] != '\0';
    }();
    if (enabled && text != nullptr) {
        const size_t length = strlen(text);
        if (length > 0 && write(STDERR_FILENO, text, length) < 0) {
            return;
        }
    }
}

int MulDiv(int number, int numerator, int denominator) {
    if (denominator == 0) {
        return -1;
    }
    const int64_t product = static_cast<int64_t>(number) * numerator;
    int64_t quotient = product / denominator;
    const int64_t remainder = product % denominator;
    const int64_t absRemainder = remainder < 0 ? -remainder : remainder;
    const int64_t absDenominator = denominator < 0 ? -static_cast<int64_t>(denominator) : denominator;
    if (2 * absRemainder >= absDenominator) {
        quotient += ((product < 0) != (denominator < 0)) ? -1 : 1;
    }
    if (quotient > INT_MAX || quotient < INT_MIN) {
        return -1;
    }
    return static_cast<int>(quotient);
}
