// The COM error exception (the platform's _com_error): an HRESULT and an optional
// error object. The smart pointer raises it; the entry functions catch it.
#pragma once

#include <string>

#include "platform/com/errorinfo.h"
#include "platform/com/exports.h"

class KV_INTERNAL_API _com_error {
public:
    explicit _com_error(HRESULT hr, IErrorInfo* perrinfo = nullptr, bool fAddRef = false) noexcept;
    _com_error(const _com_error& other) noexcept;
    _com_error& operator=(const _com_error& other) noexcept;
    virtual ~_com_error();

    HRESULT Error() const noexcept { return m_hr; }
    WORD WCode() const noexcept { return HRESULTToWCode(m_hr); }
    // The error object, with a reference for the caller (null when there is none).
    IErrorInfo* ErrorInfo() const noexcept;
    // The description of the carried error object, or null.
    BSTR Description() const;
    // The system message for the code; else "IDispatch error #%d" for codes in the
    // dispatch range, else "Unknown error 0x%0lX" with the 32-bit unsigned code.
    const char* ErrorMessage() const noexcept;

    static HRESULT WCodeToHRESULT(WORD wCode) noexcept {
        return wCode >= 0xFE00 ? WCODE_HRESULT_LAST : static_cast<HRESULT>(WCODE_HRESULT_FIRST + wCode);
    }
    static WORD HRESULTToWCode(HRESULT hr) noexcept {
        return (hr >= WCODE_HRESULT_FIRST && hr <= WCODE_HRESULT_LAST) ? static_cast<WORD>(hr - WCODE_HRESULT_FIRST)
                                                                      : 0;
    }

private:
    static constexpr HRESULT WCODE_HRESULT_FIRST = static_cast<HRESULT>(0x80040200);
    static constexpr HRESULT WCODE_HRESULT_LAST = static_cast<HRESULT>(0x8004FFFF);

    HRESULT m_hr;
    IErrorInfo* m_errorInfo;
    mutable std::string m_message;
};

// Raises _com_error(hr); the smart pointer's only way out.
[[noreturn]] KV_INTERNAL_API void _com_issue_error(HRESULT hr);
[[noreturn]] KV_INTERNAL_API void _com_issue_errorex(HRESULT hr, IUnknown* punk, REFIID riid);
