// The one exception type of the object layer's engine and imaging failures: a
// COMException whose ErrorCode is the failed call's HRESULT and whose Message names
// the call and its context (see ErrorFormatter). Each constructor passes its
// arguments to the COMException constructor of the same shape.
#pragma once

#include "platform/dotnet/COMException.h"

namespace Kestrava::Imaging {

class KESTRAVA_API KestravaImagingException : public System::Runtime::InteropServices::COMException {
public:
    KestravaImagingException();
    explicit KestravaImagingException(std::string message);
    KestravaImagingException(std::string message, std::exception_ptr innerException);
    // The form the library raises.
    KestravaImagingException(std::string message, HRESULT errorCode);
    ~KestravaImagingException() override;
};

}  // namespace Kestrava::Imaging
