/*
 * Finds a log text for a caught COM error, trying an error object first and the message for the
 * code second.
 */
#include "kernel/ComErrorDescription.h"

#include "platform/com/errorinfo.h"

BSTR GetComErrorDescription(const _com_error& e) noexcept {
    IErrorInfo* info = e.ErrorInfo();
    if (info == nullptr && GetErrorInfo(0, &info) != S_OK) {
        info = nullptr;
    }
    BSTR text = nullptr;
    if (info != nullptr) {
        if (FAILED(info->GetDescription(&text))) {
            text = nullptr;
        }
        info->Release();
    }
    // SysStringLen gives 0 for null too, so missing and empty descriptions share this fallback.
    if (SysStringLen(text) == 0) {
        SysFreeString(text);
        text = nullptr;
        if (HRESULT_FACILITY(e.Error()) != FACILITY_ITF) {
            text = SysAllocString(e.ErrorMessage());
        }
    }
    return text;
}
