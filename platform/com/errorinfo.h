// IErrorInfo and the thread's current error object.
#pragma once

#include "platform/com/bstr.h"
#include "platform/com/unknown.h"

struct IErrorInfo : IUnknown {
    using KvBase = IUnknown;
    virtual HRESULT GetGUID(GUID* pGUID) = 0;
    virtual HRESULT GetSource(BSTR* pBstrSource) = 0;
    virtual HRESULT GetDescription(BSTR* pBstrDescription) = 0;
    virtual HRESULT GetHelpFile(BSTR* pBstrHelpFile) = 0;
    virtual HRESULT GetHelpContext(DWORD* pdwHelpContext) = 0;

protected:
    ~IErrorInfo() = default;
};
KV_DECLARE_IID(IErrorInfo, "1cf2b120-547d-101b-8e65-08002b2bd119");

// Replaces the calling thread's error object (null clears it); takes a reference.
HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo);
// Hands the thread's error object to the caller and clears it: S_FALSE (and null)
// when there is none.
HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo);
// A simple error object with a description and a source, for code that raises errors.
HRESULT KvCreateErrorInfo(const char* description, const char* source, IErrorInfo** out);
