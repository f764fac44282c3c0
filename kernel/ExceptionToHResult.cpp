// Turns the exception being handled into the entry functions' HRESULT and logs it.
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <system_error>

#include "kernel/ComErrorDescription.h"
#include "kernel/Result.h"
#include "platform/com/com_error.h"

namespace KVWICKERNEL_TRACE {

namespace {

// An exception's text is logged in at most 127 characters, as the entry functions'
// fixed buffer holds; the cut never splits a UTF-8 sequence.
std::string ExceptionText(const char* what) {
    if (what == nullptr) {
        return "(null)";
    }
    size_t length = 0;
    size_t characters = 0;
    const size_t total = std::strlen(what);
    while (length < total && characters < 127) {
        size_t next = length + 1;
        while (next < total && (static_cast<unsigned char>(what[next]) & 0xC0) == 0x80) {
            ++next;
        }
        length = next;
        ++characters;
    }
    return std::string(what, length);
}

}  // namespace

bool IsResourceExhaustion(const std::system_error& e) noexcept {
    return e.code() == std::errc::resource_unavailable_try_again || e.code() == std::errc::not_enough_memory;
}

HRESULT HResultFromCaughtException(const char* function, const char* file, int line) noexcept {
    try {
        throw;
    } catch (const _com_error& e) {
        const HRESULT hr = e.Error();
        BSTR text = GetComErrorDescription(e);
        ReportErrorText(text != nullptr ? text : "", hr, function, file, line);
        SysFreeString(text);
        return hr;
    } catch (const std::bad_alloc&) {
        ReportErrorText("Bad allocation", E_OUTOFMEMORY, function, file, line);
        return E_OUTOFMEMORY;
    } catch (const std::system_error& e) {
        // A thread that could not be made (std::thread gives EAGAIN) is memory that
        // could not be had, like a failed allocation.
        const HRESULT hr = IsResourceExhaustion(e) ? E_OUTOFMEMORY : E_FAIL;
        try {
            ReportErrorText(ExceptionText(e.what()).c_str(), hr, function, file, line);
        } catch (...) {
            ReportErrorText("", hr, function, file, line);
        }
        return hr;
    } catch (const std::exception& e) {
        try {
            ReportErrorText(ExceptionText(e.what()).c_str(), E_FAIL, function, file, line);
        } catch (...) {
            ReportErrorText("", E_FAIL, function, file, line);
        }
        return E_FAIL;
    } catch (...) {
        ReportError(E_FAIL, function, file, line);
        return E_FAIL;
    }
}

}  // namespace KVWICKERNEL_TRACE
