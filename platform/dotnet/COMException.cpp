/*
 * Constructs the exceptions that carry an HRESULT from component calls. Every constructor ends in
 * the protected ExternalException one, which hands message, inner exception and code to
 * SystemException; where the caller gives no code, E_FAIL is used.
 */
#include "platform/dotnet/COMException.h"

#include <utility>

#include "platform/com/hresult.h"

namespace System::Runtime::InteropServices {

ExternalException::ExternalException()
    : ExternalException("External component has thrown an exception.", nullptr, E_FAIL) {}
ExternalException::ExternalException(std::string message) : ExternalException(std::move(message), nullptr, E_FAIL) {}
ExternalException::ExternalException(std::string message, std::exception_ptr innerException)
    : ExternalException(std::move(message), std::move(innerException), E_FAIL) {}
// The code is stored as given, with no check that it denotes a failure.
ExternalException::ExternalException(std::string message, HRESULT errorCode)
    : ExternalException(std::move(message), nullptr, errorCode) {}
ExternalException::ExternalException(std::string message, std::exception_ptr innerException, HRESULT errorCode)
    : SystemException(std::move(message), std::move(innerException), errorCode) {}
ExternalException::~ExternalException() = default;

// Goes to the three-argument base constructor rather than the base default, which would bring the
// other default message.
COMException::COMException()
    : ExternalException("Error HRESULT E_FAIL has been returned from a call to a COM component.", nullptr, E_FAIL) {}
COMException::COMException(std::string message) : ExternalException(std::move(message), nullptr, E_FAIL) {}
COMException::COMException(std::string message, std::exception_ptr innerException)
    : ExternalException(std::move(message), std::move(innerException), E_FAIL) {}
// An empty message is kept as it is; the default text is not put in its place.
COMException::COMException(std::string message, HRESULT errorCode)
    : ExternalException(std::move(message), nullptr, errorCode) {}
COMException::~COMException() = default;

}  // namespace System::Runtime::InteropServices
