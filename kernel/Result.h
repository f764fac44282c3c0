// The engine's error-return macros. Each logs the reporting function's
// class-qualified name, the source file's name and the line, then returns:
//   "Error: HRESULT 0x%08X. Function: %s (File: %s; Line: %d)."
//   "Error: %s (HRESULT 0x%08X). Function: %s (File: %s; Line: %d)."   (the _MSG forms)
// Every function on the way out logs again.
//
// The function name is the one given to KV_TRACE_SCOPE or KV_FUNCTION_NAME in the
// enclosing function (else __func__). The file name is the source file's base name
// without extension; a file may #define KV_SOURCE_FILE "Other\\Name" to override it.
#pragma once

#include <cstddef>
#include <system_error>
#include <type_traits>

#include "kernel/Trace.h"
#include "platform/com/hresult.h"

template <size_t N>
struct KvSourceName {
    char text[N];
};

template <size_t N>
constexpr KvSourceName<N> KvMakeSourceName(const char (&path)[N]) {
    size_t begin = 0;
    size_t end = N - 1;
    for (size_t i = 0; i + 1 < N; ++i) {
        if (path[i] == '/' || path[i] == '\\') {
            begin = i + 1;
        }
    }
    for (size_t i = N - 1; i > begin; --i) {
        if (path[i - 1] == '.') {
            end = i - 1;
            break;
        }
    }
    KvSourceName<N> out{};
    for (size_t i = begin; i < end; ++i) {
        out.text[i - begin] = path[i];
    }
    return out;
}

#define KV_DEFAULT_SOURCE_FILE                                                   \
    ([]() -> const char* {                                                       \
        static constexpr auto kvName_ = ::KvMakeSourceName(__FILE__);            \
        return kvName_.text;                                                     \
    }())
#ifndef KV_SOURCE_FILE
#define KV_SOURCE_FILE KV_DEFAULT_SOURCE_FILE
#endif

// Shadowed by the local one that KV_TRACE_SCOPE or KV_FUNCTION_NAME declares.
inline constexpr const char* kvFunctionName = nullptr;
#define KV_FUNC (kvFunctionName ? kvFunctionName : __func__)

#define KV_FUNCTION_NAME(name) static constexpr const char* kvFunctionName = name
#define KV_TRACE_SCOPE(name, level)                 \
    KV_FUNCTION_NAME(name);                         \
    ::KVWICKERNEL_TRACE::TraceScope kvTraceScope_(kvFunctionName, (level))

template <class T>
constexpr HRESULT KvVerifyHr(T hr) {
    static_assert(std::is_same_v<T, HRESULT>, "expected an HRESULT");
    return hr;
}

namespace KVWICKERNEL_TRACE {
// The standard lines; no-ops unless the log is open and takes errors (warnings, notes).
[[gnu::noinline, gnu::cold]] void ReportError(HRESULT hr, const char* function, const char* file, int line);
[[gnu::noinline, gnu::cold]] void ReportErrorText(const char* text, HRESULT hr, const char* function,
                                                  const char* file, int line);
[[gnu::noinline, gnu::cold]] void ReportErrorFormat(HRESULT hr, const char* function, const char* file, int line,
                                                    const char* format, ...) __attribute__((format(printf, 5, 6)));
[[gnu::noinline]] void ReportWarningFormat(const char* function, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
[[gnu::noinline]] void ReportMessageFormat(const char* function, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Turns the exception being handled into an HRESULT, as the entry functions do: a
// COM error keeps its code (its description logged), an allocation failure gives
// E_OUTOFMEMORY logged as "Bad allocation", a thread or memory that the system could
// not give (IsResourceExhaustion) E_OUTOFMEMORY with its text, any other exception
// E_FAIL with its text.
HRESULT HResultFromCaughtException(const char* function, const char* file, int line) noexcept;
// True for the codes of a resource the system could not give: EAGAIN (a thread that
// could not be created) and ENOMEM.
bool IsResourceExhaustion(const std::system_error& e) noexcept;
}  // namespace KVWICKERNEL_TRACE

#define KV_LOG_ERROR(hr) ::KVWICKERNEL_TRACE::ReportError((hr), KV_FUNC, KV_SOURCE_FILE, __LINE__)
#define KV_LOG_ERROR_MSG(hr, ...) \
    ::KVWICKERNEL_TRACE::ReportErrorFormat((hr), KV_FUNC, KV_SOURCE_FILE, __LINE__, __VA_ARGS__)
#define KV_LOG_WARNING(...) ::KVWICKERNEL_TRACE::ReportWarningFormat(KV_FUNC, KV_SOURCE_FILE, __LINE__, __VA_ARGS__)
#define KV_LOG_MESSAGE(...) ::KVWICKERNEL_TRACE::ReportMessageFormat(KV_FUNC, KV_SOURCE_FILE, __LINE__, __VA_ARGS__)

#define KV_RETURN_IF_FAILED(expr)                   \
    do {                                            \
        const HRESULT kvHr_ = ::KvVerifyHr(expr);   \
        if (FAILED(kvHr_)) {                        \
            KV_LOG_ERROR(kvHr_);                    \
            return kvHr_;                           \
        }                                           \
    } while (0)

#define KV_RETURN_IF_FAILED_MSG(expr, ...)          \
    do {                                            \
        const HRESULT kvHr_ = ::KvVerifyHr(expr);   \
        if (FAILED(kvHr_)) {                        \
            KV_LOG_ERROR_MSG(kvHr_, __VA_ARGS__);   \
            return kvHr_;                           \
        }                                           \
    } while (0)

// Quiet: for failures that are expected (a query that may miss).
#define KV_RETURN_IF_FAILED_EXPECTED(expr)          \
    do {                                            \
        const HRESULT kvHr_ = ::KvVerifyHr(expr);   \
        if (FAILED(kvHr_)) {                        \
            return kvHr_;                           \
        }                                           \
    } while (0)

#define KV_RETURN_HR(hr)                            \
    do {                                            \
        const HRESULT kvHr_ = ::KvVerifyHr(hr);     \
        KV_LOG_ERROR(kvHr_);                        \
        return kvHr_;                               \
    } while (0)

#define KV_RETURN_HR_MSG(hr, ...)                   \
    do {                                            \
        const HRESULT kvHr_ = ::KvVerifyHr(hr);     \
        KV_LOG_ERROR_MSG(kvHr_, __VA_ARGS__);       \
        return kvHr_;                               \
    } while (0)

#define KV_RETURN_HR_IF(hr, cond)                   \
    do {                                            \
        if (cond) {                                 \
            KV_RETURN_HR(hr);                       \
        }                                           \
    } while (0)

#define KV_RETURN_HR_IF_MSG(hr, cond, ...)          \
    do {                                            \
        if (cond) {                                 \
            KV_RETURN_HR_MSG(hr, __VA_ARGS__);      \
        }                                           \
    } while (0)

#define KV_RETURN_HR_IF_NULL(hr, ptr) KV_RETURN_HR_IF(hr, (ptr) == nullptr)

// Evaluates expr, logs a failure, and yields the HRESULT (a GNU statement expression).
#define KV_LOG_IF_FAILED(expr)                      \
    ({                                              \
        const HRESULT kvHr_ = ::KvVerifyHr(expr);   \
        if (FAILED(kvHr_)) {                        \
            KV_LOG_ERROR(kvHr_);                    \
        }                                           \
        kvHr_;                                      \
    })

// For the entry functions and the OpenCV bridge: try { ... } KV_CATCH_RETURN()
#define KV_CATCH_RETURN() \
    catch (...) { return ::KVWICKERNEL_TRACE::HResultFromCaughtException(KV_FUNC, KV_SOURCE_FILE, __LINE__); }
