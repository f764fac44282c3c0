/*
 * Keeps one current error object per thread and supplies a simple implementation of it. Code that
 * fails creates an object with KvCreateErrorInfo and stores it with SetErrorInfo; GetErrorInfo
 * then moves it out, so an error is read once. Since the slot is thread-local, setting and getting
 * must happen on the same thread, and no lock is needed.
 */
#include "platform/com/errorinfo.h"

#include <string>

#include "platform/com/object.h"

namespace {

// Owns one reference whenever it is not null.
thread_local IErrorInfo* t_errorInfo = nullptr;

// Drops the thread's error object when the thread ends.
struct ThreadErrorInfoCleanup {
    ~ThreadErrorInfoCleanup() {
        if (t_errorInfo != nullptr) {
            t_errorInfo->Release();
            t_errorInfo = nullptr;
        }
    }
};
thread_local ThreadErrorInfoCleanup t_cleanup;

class SimpleErrorInfo final : public KvComObject<IErrorInfo> {
public:
    SimpleErrorInfo(std::string description, std::string source)
        : m_description(std::move(description)), m_source(std::move(source)) {}

    HRESULT GetGUID(GUID* pGUID) override {
        if (pGUID == nullptr) {
            return E_INVALIDARG;
        }
        *pGUID = GUID_NULL;
        return S_OK;
    }
    HRESULT GetSource(BSTR* out) override { return Copy(m_source, out); }
    HRESULT GetDescription(BSTR* out) override { return Copy(m_description, out); }
    HRESULT GetHelpFile(BSTR* out) override { return Copy(std::string(), out); }
    HRESULT GetHelpContext(DWORD* out) override {
        if (out == nullptr) {
            return E_INVALIDARG;
        }
        *out = 0;
        return S_OK;
    }

private:
    // Each call allocates a new string that the caller frees with SysFreeString. Empty text still
    // gives a non-null string of length 0, so null means the allocation failed.
    static HRESULT Copy(const std::string& text, BSTR* out) {
        if (out == nullptr) {
            return E_INVALIDARG;
        }
        *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return *out != nullptr ? S_OK : E_OUTOFMEMORY;
    }

    std::string m_description;
    std::string m_source;
};

}  // namespace

HRESULT SetErrorInfo(ULONG /*dwReserved*/, IErrorInfo* perrinfo) {
    (void)&t_cleanup;  // make sure the thread's cleanup object exists
    if (perrinfo != nullptr) {
        // Counted before the old object is released, so setting the object that is already current
        // does not destroy it.
        perrinfo->AddRef();
    }
    IErrorInfo* old = t_errorInfo;
    // The slot is updated before the release below, so code run by the old object's destruction
    // finds the new state.
    t_errorInfo = perrinfo;
    if (old != nullptr) {
        old->Release();
    }
    return S_OK;
}

HRESULT GetErrorInfo(ULONG /*dwReserved*/, IErrorInfo** pperrinfo) {
    if (pperrinfo == nullptr) {
        return E_INVALIDARG;
    }
    *pperrinfo = t_errorInfo;
    // The slot's reference passes to the caller without AddRef or Release; a second call in a row
    // gives S_FALSE.
    t_errorInfo = nullptr;
    return *pperrinfo != nullptr ? S_OK : S_FALSE;
}

HRESULT KvCreateErrorInfo(const char* description, const char* source, IErrorInfo** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    auto* info = new (std::nothrow) SimpleErrorInfo(description ? description : "", source ? source : "");
    if (info == nullptr) {
        return E_OUTOFMEMORY;
    }
    // The count starts at 0, so this query gives the object its first and only reference, owned by
    // the caller.
    return info->QueryInterface(KV_IID_OF(IErrorInfo), reinterpret_cast<void**>(out));
}
