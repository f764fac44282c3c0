// System::Runtime::InteropServices: the exceptions that carry an HRESULT.
// ErrorCode() is the HResult. COMException("", hr) has an empty Message, which the
// managed error text relies on for codes it has no name for.
#pragma once

#include "platform/dotnet/Exception.h"

namespace System::Runtime::InteropServices {

class KESTRAVA_API ExternalException : public SystemException {
public:
    ExternalException();
    explicit ExternalException(std::string message);
    ExternalException(std::string message, std::exception_ptr innerException);
    ExternalException(std::string message, HRESULT errorCode);
    ~ExternalException() override;

    virtual HRESULT ErrorCode() const noexcept { return HResult(); }

protected:
    ExternalException(std::string message, std::exception_ptr innerException, HRESULT errorCode);
};

class KESTRAVA_API COMException : public ExternalException {
public:
    // "Error HRESULT E_FAIL has been returned from a call to a COM component.", E_FAIL.
    COMException();
    explicit COMException(std::string message);
    COMException(std::string message, std::exception_ptr innerException);
    COMException(std::string message, HRESULT errorCode);
    ~COMException() override;
};

}  // namespace System::Runtime::InteropServices
