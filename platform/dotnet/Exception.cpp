/*
 * Implements the .NET-style exception hierarchy, pairing each type with its default message and
 * HRESULT. Constructors funnel upwards: the short forms fill in defaults, a form taking an HRESULT
 * passes it through SystemException, and the Exception constructor at the root stores message,
 * inner exception and code. A derived type therefore chooses its code by what it passes up, and a
 * handler that catches a base type still finds the derived type's code.
 */
#include "platform/dotnet/Exception.h"

#include <utility>

namespace {

// .NET's HResult values of these exception types.
constexpr HRESULT COR_E_EXCEPTION = static_cast<HRESULT>(0x80131500);
// The cast is needed because these literals do not fit a signed 32-bit integer. The results are
// negative, which is what marks an HRESULT as a failure.
constexpr HRESULT COR_E_SYSTEM = static_cast<HRESULT>(0x80131501);
// The same value as E_INVALIDARG, so this code alone cannot tell an ArgumentException from a
// component's own invalid-argument result.
constexpr HRESULT COR_E_ARGUMENT = static_cast<HRESULT>(0x80070057);
// The same value as E_POINTER.
constexpr HRESULT COR_E_ARGUMENTNULL = static_cast<HRESULT>(0x80004003);
constexpr HRESULT COR_E_ARGUMENTOUTOFRANGE = static_cast<HRESULT>(0x80131502);
constexpr HRESULT COR_E_INVALIDOPERATION = static_cast<HRESULT>(0x80131509);
constexpr HRESULT COR_E_OBJECTDISPOSED = static_cast<HRESULT>(0x80131622);
constexpr HRESULT COR_E_NOTSUPPORTED = static_cast<HRESULT>(0x80131515);
// The same value as E_NOTIMPL.
constexpr HRESULT COR_E_NOTIMPLEMENTED = static_cast<HRESULT>(0x80004001);
// The same value as E_OUTOFMEMORY.
constexpr HRESULT COR_E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT COR_E_INDEXOUTOFRANGE = static_cast<HRESULT>(0x80131508);
constexpr HRESULT COR_E_FORMAT = static_cast<HRESULT>(0x80131537);
constexpr HRESULT COR_E_IO = static_cast<HRESULT>(0x80131620);

// Plain pointers to literals are constant-initialised, so an exception thrown while another file's
// globals are being constructed still gets its proper text. Each use makes a fresh std::string
// from them.
constexpr const char* kArgumentDefault = "Value does not fall within the expected range.";
constexpr const char* kArgumentNullDefault = "Value cannot be null.";
constexpr const char* kArgumentOutOfRangeDefault = "Specified argument was out of the range of valid values.";
constexpr const char* kInvalidOperationDefault = "Operation is not valid due to the current state of the object.";
constexpr const char* kObjectDisposedDefault = "Cannot access a disposed object.";
constexpr const char* kUriFormatDefault = "Invalid URI: The format of the URI could not be determined.";

}  // namespace

namespace System {

// Delegates to the constructor with an HRESULT, as do the next two, so the fields are set in one
// place.
Exception::Exception() : Exception("Exception of type 'System.Exception' was thrown.", nullptr, COR_E_EXCEPTION) {}
Exception::Exception(std::string message) : Exception(std::move(message), nullptr, COR_E_EXCEPTION) {}
Exception::Exception(std::string message, std::exception_ptr innerException)
    : Exception(std::move(message), std::move(innerException), COR_E_EXCEPTION) {}
// The strings and exception pointers are taken by value and moved at each level, so a message
// passes up the whole chain without being copied again. A null inner exception means there is no
// cause to report.
Exception::Exception(std::string message, std::exception_ptr innerException, HRESULT hresult)
    : m_message(std::move(message)), m_inner(std::move(innerException)), m_hresult(hresult) {}
Exception::~Exception() = default;

SystemException::SystemException() : SystemException("System error.", nullptr, COR_E_SYSTEM) {}
SystemException::SystemException(std::string message) : SystemException(std::move(message), nullptr, COR_E_SYSTEM) {}
SystemException::SystemException(std::string message, std::exception_ptr innerException)
    : SystemException(std::move(message), std::move(innerException), COR_E_SYSTEM) {}
// Passes the code on unchanged instead of applying COR_E_SYSTEM. Derived types depend on this to
// keep their own HRESULT, and ExternalException to keep one chosen by its caller.
SystemException::SystemException(std::string message, std::exception_ptr innerException, HRESULT hresult)
    : Exception(std::move(message), std::move(innerException), hresult) {}
SystemException::~SystemException() = default;

// The empty braces stand for an empty parameter name, meaning that no parameter is named.
ArgumentException::ArgumentException() : ArgumentException(kArgumentDefault, {}, nullptr, COR_E_ARGUMENT) {}
ArgumentException::ArgumentException(std::string message)
    : ArgumentException(std::move(message), {}, nullptr, COR_E_ARGUMENT) {}
ArgumentException::ArgumentException(std::string message, std::exception_ptr innerException)
    : ArgumentException(std::move(message), {}, std::move(innerException), COR_E_ARGUMENT) {}
// Differs from the overload above only in its second argument. A string literal there selects this
// one, because an exception_ptr cannot be made from it: ArgumentException("...", "colors") names
// the parameter.
ArgumentException::ArgumentException(std::string message, std::string paramName)
    : ArgumentException(std::move(message), std::move(paramName), nullptr, COR_E_ARGUMENT) {}
ArgumentException::ArgumentException(std::string message, std::string paramName, std::exception_ptr innerException)
    : ArgumentException(std::move(message), std::move(paramName), std::move(innerException), COR_E_ARGUMENT) {}
// The parameter name is stored beside the message and is not added to the text here. The hresult
// argument lets the null and out-of-range types below reuse this constructor with their own codes.
ArgumentException::ArgumentException(std::string message, std::string paramName, std::exception_ptr innerException,
                                     HRESULT hresult)
    : SystemException(std::move(message), std::move(innerException), hresult), m_paramName(std::move(paramName)) {}
ArgumentException::~ArgumentException() = default;

ArgumentNullException::ArgumentNullException()
    : ArgumentException(kArgumentNullDefault, {}, nullptr, COR_E_ARGUMENTNULL) {}
// A lone string is the parameter name here, whereas for ArgumentException it is the message:
// ArgumentNullException("stream") keeps the default text and names "stream".
ArgumentNullException::ArgumentNullException(std::string paramName)
    : ArgumentException(kArgumentNullDefault, std::move(paramName), nullptr, COR_E_ARGUMENTNULL) {}
// The order is name, then message, the reverse of ArgumentException. Both are strings, so the
// compiler accepts swapped arguments without complaint.
ArgumentNullException::ArgumentNullException(std::string paramName, std::string message)
    : ArgumentException(std::move(message), std::move(paramName), nullptr, COR_E_ARGUMENTNULL) {}
// With an inner exception the first string is the message again, and the parameter name stays
// empty.
ArgumentNullException::ArgumentNullException(std::string message, std::exception_ptr innerException)
    : ArgumentException(std::move(message), {}, std::move(innerException), COR_E_ARGUMENTNULL) {}
ArgumentNullException::~ArgumentNullException() = default;

ArgumentOutOfRangeException::ArgumentOutOfRangeException()
    : ArgumentException(kArgumentOutOfRangeDefault, {}, nullptr, COR_E_ARGUMENTOUTOFRANGE) {}
// As with ArgumentNullException, a lone string names the parameter and the message is the default.
ArgumentOutOfRangeException::ArgumentOutOfRangeException(std::string paramName)
    : ArgumentException(kArgumentOutOfRangeDefault, std::move(paramName), nullptr, COR_E_ARGUMENTOUTOFRANGE) {}
// Name first, then message; the base constructor takes them the other way round, hence the
// exchange in the call.
ArgumentOutOfRangeException::ArgumentOutOfRangeException(std::string paramName, std::string message)
    : ArgumentException(std::move(message), std::move(paramName), nullptr, COR_E_ARGUMENTOUTOFRANGE) {}
// The type of the second argument decides what the first string means: message here, parameter
// name in the overload above.
ArgumentOutOfRangeException::ArgumentOutOfRangeException(std::string message, std::exception_ptr innerException)
    : ArgumentException(std::move(message), {}, std::move(innerException), COR_E_ARGUMENTOUTOFRANGE) {}
ArgumentOutOfRangeException::~ArgumentOutOfRangeException() = default;

InvalidOperationException::InvalidOperationException()
    : InvalidOperationException(kInvalidOperationDefault, nullptr, COR_E_INVALIDOPERATION) {}
InvalidOperationException::InvalidOperationException(std::string message)
    : InvalidOperationException(std::move(message), nullptr, COR_E_INVALIDOPERATION) {}
InvalidOperationException::InvalidOperationException(std::string message, std::exception_ptr innerException)
    : InvalidOperationException(std::move(message), std::move(innerException), COR_E_INVALIDOPERATION) {}
// Exists so that a derived type can replace COR_E_INVALIDOPERATION; ObjectDisposedException passes
// its own code through it.
InvalidOperationException::InvalidOperationException(std::string message, std::exception_ptr innerException,
                                                     HRESULT hresult)
    : SystemException(std::move(message), std::move(innerException), hresult) {}
InvalidOperationException::~InvalidOperationException() = default;

// The lone string is the object's name, not a message, and it is kept apart from the default text.
// Since the base is InvalidOperationException, a handler for that type also catches this one;
// HResult tells them apart.
ObjectDisposedException::ObjectDisposedException(std::string objectName)
    : InvalidOperationException(kObjectDisposedDefault, nullptr, COR_E_OBJECTDISPOSED),
      m_objectName(std::move(objectName)) {}
// Object name first, then message, both strings, so the order matters at the call.
ObjectDisposedException::ObjectDisposedException(std::string objectName, std::string message)
    : InvalidOperationException(std::move(message), nullptr, COR_E_OBJECTDISPOSED),
      m_objectName(std::move(objectName)) {}
// Here the first string is the message. No object name is given, so m_objectName keeps its
// default.
ObjectDisposedException::ObjectDisposedException(std::string message, std::exception_ptr innerException)
    : InvalidOperationException(std::move(message), std::move(innerException), COR_E_OBJECTDISPOSED) {}
ObjectDisposedException::~ObjectDisposedException() = default;

// This type and the ones below derive directly from SystemException where they pass their code to
// it, so each constructor must repeat the code; leaving it out would give COR_E_SYSTEM instead.
NotSupportedException::NotSupportedException()
    : SystemException("Specified method is not supported.", nullptr, COR_E_NOTSUPPORTED) {}
NotSupportedException::NotSupportedException(std::string message)
    : SystemException(std::move(message), nullptr, COR_E_NOTSUPPORTED) {}
NotSupportedException::NotSupportedException(std::string message, std::exception_ptr innerException)
    : SystemException(std::move(message), std::move(innerException), COR_E_NOTSUPPORTED) {}
NotSupportedException::~NotSupportedException() = default;

// Separate from NotSupportedException in both type and code, so a handler for one does not catch
// the other.
NotImplementedException::NotImplementedException()
    : SystemException("The method or operation is not implemented.", nullptr, COR_E_NOTIMPLEMENTED) {}
NotImplementedException::NotImplementedException(std::string message)
    : SystemException(std::move(message), nullptr, COR_E_NOTIMPLEMENTED) {}
NotImplementedException::NotImplementedException(std::string message, std::exception_ptr innerException)
    : SystemException(std::move(message), std::move(innerException), COR_E_NOTIMPLEMENTED) {}
NotImplementedException::~NotImplementedException() = default;

OutOfMemoryException::OutOfMemoryException()
    : SystemException("Insufficient memory to continue the execution of the program.", nullptr, COR_E_OUTOFMEMORY) {}
OutOfMemoryException::OutOfMemoryException(std::string message)
    : SystemException(std::move(message), nullptr, COR_E_OUTOFMEMORY) {}
OutOfMemoryException::OutOfMemoryException(std::string message, std::exception_ptr innerException)
    : SystemException(std::move(message), std::move(innerException), COR_E_OUTOFMEMORY) {}
OutOfMemoryException::~OutOfMemoryException() = default;

IndexOutOfRangeException::IndexOutOfRangeException()
    : SystemException("Index was outside the bounds of the array.", nullptr, COR_E_INDEXOUTOFRANGE) {}
IndexOutOfRangeException::IndexOutOfRangeException(std::string message)
    : SystemException(std::move(message), nullptr, COR_E_INDEXOUTOFRANGE) {}
IndexOutOfRangeException::IndexOutOfRangeException(std::string message, std::exception_ptr innerException)
    : SystemException(std::move(message), std::move(innerException), COR_E_INDEXOUTOFRANGE) {}
IndexOutOfRangeException::~IndexOutOfRangeException() = default;

// None of the FormatException constructors used here takes an HRESULT, so types derived from it
// share COR_E_FORMAT.
FormatException::FormatException()
    : SystemException("One of the identified items was in an invalid format.", nullptr, COR_E_FORMAT) {}
FormatException::FormatException(std::string message) : SystemException(std::move(message), nullptr, COR_E_FORMAT) {}
FormatException::FormatException(std::string message, std::exception_ptr innerException)
    : SystemException(std::move(message), std::move(innerException), COR_E_FORMAT) {}
FormatException::~FormatException() = default;

// Passes the text explicitly, because the base default would describe a general format error. The
// HRESULT comes from FormatException, so only the type and message identify a URI failure.
UriFormatException::UriFormatException() : FormatException(kUriFormatDefault) {}
UriFormatException::UriFormatException(std::string message) : FormatException(std::move(message)) {}
UriFormatException::UriFormatException(std::string message, std::exception_ptr innerException)
    : FormatException(std::move(message), std::move(innerException)) {}
UriFormatException::~UriFormatException() = default;

}  // namespace System

namespace System::IO {

// SystemException is found in the enclosing System namespace, and COR_E_IO in the unnamed
// namespace at global scope, which is why neither needs a qualifier.
IOException::IOException() : SystemException("I/O error occurred.", nullptr, COR_E_IO) {}
IOException::IOException(std::string message) : SystemException(std::move(message), nullptr, COR_E_IO) {}
IOException::IOException(std::string message, std::exception_ptr innerException)
    : SystemException(std::move(message), std::move(innerException), COR_E_IO) {}
IOException::~IOException() = default;

}  // namespace System::IO
