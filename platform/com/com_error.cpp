/*
 * Carries an HRESULT and one counted reference on an optional error object from the point of
 * failure to the catch. Each copy holds its own reference and the destructor gives it back. The
 * message text is built on the first request and kept in the exception, while _com_issue_errorex
 * moves the thread's current error object into the exception it throws.
 */
#include "platform/com/com_error.h"

#include <cstdio>

// With fAddRef false the exception takes over a reference the caller already owns.
_com_error::_com_error(HRESULT hr, IErrorInfo* perrinfo, bool fAddRef) noexcept : m_hr(hr), m_errorInfo(perrinfo) {
    if (m_errorInfo != nullptr && fAddRef) {
        m_errorInfo->AddRef();
    }
}

_com_error::_com_error(const _com_error& other) noexcept : m_hr(other.m_hr), m_errorInfo(other.m_errorInfo) {
    if (m_errorInfo != nullptr) {
        m_errorInfo->AddRef();
    }
}

_com_error& _com_error::operator=(const _com_error& other) noexcept {
    if (this != &other) {
        // The new object gains its reference before the old one is released, since both may be the
        // same object.
        if (other.m_errorInfo != nullptr) {
            other.m_errorInfo->AddRef();
        }
        if (m_errorInfo != nullptr) {
            m_errorInfo->Release();
        }
        m_hr = other.m_hr;
        m_errorInfo = other.m_errorInfo;
        // The cached text belongs to the old code; ErrorMessage rebuilds it when next asked.
        m_message.clear();
    }
    return *this;
}

_com_error::~_com_error() {
    if (m_errorInfo != nullptr) {
        m_errorInfo->Release();
    }
}

IErrorInfo* _com_error::ErrorInfo() const noexcept {
    if (m_errorInfo != nullptr) {
        m_errorInfo->AddRef();
    }
    return m_errorInfo;
}

BSTR _com_error::Description() const {
    BSTR text = nullptr;
    if (m_errorInfo != nullptr) {
        m_errorInfo->GetDescription(&text);
    }
    return text;
}

// The returned pointer belongs to this exception and lasts until it is assigned to or destroyed.
const char* _com_error::ErrorMessage() const noexcept {
    if (m_message.empty()) {
        try {
            if (const char* text = KvSystemMessageText(m_hr)) {
                m_message = text;
            } else {
                char buffer[64];
                const WORD wCode = WCode();
                // Without a system text, 0x80040201 gives WCode 1 and "IDispatch error #1"; a
                // WCode of 0 falls through to the hexadecimal form.
                if (wCode != 0) {
                    std::snprintf(buffer, sizeof buffer, "IDispatch error #%d", static_cast<int>(wCode));
                } else {
                    std::snprintf(buffer, sizeof buffer, "Unknown error 0x%0X", static_cast<uint32_t>(m_hr));
                }
                m_message = buffer;
            }
        } catch (...) {
            return "Unknown error";
        }
    }
    return m_message.c_str();
}

void _com_issue_error(HRESULT hr) { throw _com_error(hr); }

void _com_issue_errorex(HRESULT hr, IUnknown* /*punk*/, REFIID /*riid*/) {
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK) {
        info = nullptr;
    }
    // GetErrorInfo has already handed its reference over, so another AddRef would leak the object.
    throw _com_error(hr, info, false);
}
