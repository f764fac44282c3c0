// The .NET exception types the object layer raises and catches, with .NET's default
// messages and HResult values.
//
// Message() is the text given, without the parameter or object name that .NET's
// Message appends; ParamName() and ObjectName() are separate. what() is Message().
// InnerException() is the exception_ptr given, null when none.
#pragma once

#include <exception>
#include <string>

#include "platform/com/types.h"
#include "platform/dotnet/KestravaApi.h"

namespace System {

// Carries a message, an optional inner exception and an HRESULT through one class tree, so a catch
// block can pick a precise type, a base such as SystemException, or plain std::exception. Those
// three values live in Exception; the protected constructors with an HRESULT parameter let a
// derived class hand its own code up to the base. ArgumentException and ObjectDisposedException
// each add a name kept apart from the message. Handlers are tried in the order written, so a catch
// for a derived type has to stand before the one for its base.
class KESTRAVA_API Exception : public std::exception {
public:
    Exception();
    explicit Exception(std::string message);
    Exception(std::string message, std::exception_ptr innerException);
    ~Exception() override;

    const std::string& Message() const noexcept { return m_message; }
    // Test the result for null before passing it to std::rethrow_exception, which requires a
    // non-null pointer.
    std::exception_ptr InnerException() const noexcept { return m_inner; }
    HRESULT HResult() const noexcept { return m_hresult; }
    // The pointer belongs to m_message, so it is valid only while this exception object lives. A
    // reader of the C string stops at an embedded NUL, whereas Message() keeps the whole text.
    const char* what() const noexcept override { return m_message.c_str(); }

protected:
    Exception(std::string message, std::exception_ptr innerException, HRESULT hresult);
    void SetHResult(HRESULT hresult) noexcept { m_hresult = hresult; }

private:
    std::string m_message;
    std::exception_ptr m_inner;
    HRESULT m_hresult;
};

class KESTRAVA_API SystemException : public Exception {
public:
    SystemException();
    explicit SystemException(std::string message);
    SystemException(std::string message, std::exception_ptr innerException);
    ~SystemException() override;

protected:
    SystemException(std::string message, std::exception_ptr innerException, HRESULT hresult);
};

class KESTRAVA_API ArgumentException : public SystemException {
public:
    ArgumentException();
    explicit ArgumentException(std::string message);
    ArgumentException(std::string message, std::exception_ptr innerException);
    // The message comes first and the parameter name second, the reverse of ArgumentNullException
    // and ArgumentOutOfRangeException. Both are strings, so swapped arguments still compile.
    ArgumentException(std::string message, std::string paramName);
    ArgumentException(std::string message, std::string paramName, std::exception_ptr innerException);
    ~ArgumentException() override;

    const std::string& ParamName() const noexcept { return m_paramName; }

protected:
    ArgumentException(std::string message, std::string paramName, std::exception_ptr innerException,
                      HRESULT hresult);

private:
    std::string m_paramName;
};

class KESTRAVA_API ArgumentNullException : public ArgumentException {
public:
    ArgumentNullException();
    // A lone string is the parameter name here, while ArgumentException takes a lone string as the
    // message.
    explicit ArgumentNullException(std::string paramName);
    ArgumentNullException(std::string paramName, std::string message);
    ArgumentNullException(std::string message, std::exception_ptr innerException);
    ~ArgumentNullException() override;
};

class KESTRAVA_API ArgumentOutOfRangeException : public ArgumentException {
public:
    ArgumentOutOfRangeException();
    explicit ArgumentOutOfRangeException(std::string paramName);
    // Name first, then message: FileStream passes "mode" and then the text. With an exception_ptr
    // as second argument, the overload below takes the first string as the message instead.
    ArgumentOutOfRangeException(std::string paramName, std::string message);
    ArgumentOutOfRangeException(std::string message, std::exception_ptr innerException);
    ~ArgumentOutOfRangeException() override;
};

class KESTRAVA_API InvalidOperationException : public SystemException {
public:
    InvalidOperationException();
    explicit InvalidOperationException(std::string message);
    InvalidOperationException(std::string message, std::exception_ptr innerException);
    ~InvalidOperationException() override;

protected:
    InvalidOperationException(std::string message, std::exception_ptr innerException, HRESULT hresult);
};

// Being an InvalidOperationException, this is also caught by handlers for that type, so code that
// treats a closed object differently must catch this one first.
class KESTRAVA_API ObjectDisposedException : public InvalidOperationException {
public:
    explicit ObjectDisposedException(std::string objectName);
    ObjectDisposedException(std::string objectName, std::string message);
    ObjectDisposedException(std::string message, std::exception_ptr innerException);
    ~ObjectDisposedException() override;

    const std::string& ObjectName() const noexcept { return m_objectName; }

private:
    std::string m_objectName;
};

class KESTRAVA_API NotSupportedException : public SystemException {
public:
    NotSupportedException();
    explicit NotSupportedException(std::string message);
    NotSupportedException(std::string message, std::exception_ptr innerException);
    ~NotSupportedException() override;
};

class KESTRAVA_API NotImplementedException : public SystemException {
public:
    NotImplementedException();
    explicit NotImplementedException(std::string message);
    NotImplementedException(std::string message, std::exception_ptr innerException);
    ~NotImplementedException() override;
};

// Unrelated to std::bad_alloc: a handler for one does not catch the other. List raises this type
// when it reaches its element limit, while a failed allocation inside its vector still arrives as
// std::bad_alloc.
class KESTRAVA_API OutOfMemoryException : public SystemException {
public:
    OutOfMemoryException();
    explicit OutOfMemoryException(std::string message);
    OutOfMemoryException(std::string message, std::exception_ptr innerException);
    ~OutOfMemoryException() override;
};

// Not related to ArgumentOutOfRangeException, which is what List raises for a bad index, nor to
// std::out_of_range.
class KESTRAVA_API IndexOutOfRangeException : public SystemException {
public:
    IndexOutOfRangeException();
    explicit IndexOutOfRangeException(std::string message);
    IndexOutOfRangeException(std::string message, std::exception_ptr innerException);
    ~IndexOutOfRangeException() override;
};

class KESTRAVA_API FormatException : public SystemException {
public:
    FormatException();
    explicit FormatException(std::string message);
    FormatException(std::string message, std::exception_ptr innerException);
    ~FormatException() override;
};

class KESTRAVA_API UriFormatException : public FormatException {
public:
    UriFormatException();
    explicit UriFormatException(std::string message);
    UriFormatException(std::string message, std::exception_ptr innerException);
    ~UriFormatException() override;
};

}  // namespace System

namespace System::IO {

// FileStream uses this one type for a missing file, denied access, an existing file and failed
// reads or writes, so its handlers can tell these apart only by the message.
class KESTRAVA_API IOException : public SystemException {
public:
    IOException();
    explicit IOException(std::string message);
    IOException(std::string message, std::exception_ptr innerException);
    ~IOException() override;
};

}  // namespace System::IO
