/*
 * Moves each constructor's message and cause into COMException; only the form taking an errorCode
 * passes a code on, the others leave it to the base class.
 */
#include "managed/KestravaImagingException.h"

#include <utility>

namespace Kestrava::Imaging {

KestravaImagingException::KestravaImagingException() = default;
KestravaImagingException::KestravaImagingException(std::string message) : COMException(std::move(message)) {}
KestravaImagingException::KestravaImagingException(std::string message, std::exception_ptr innerException)
    : COMException(std::move(message), std::move(innerException)) {}
KestravaImagingException::KestravaImagingException(std::string message, HRESULT errorCode)
    : COMException(std::move(message), errorCode) {}
// This out-of-line virtual destructor gives the vtable a single home under the Itanium C++ ABI.
KestravaImagingException::~KestravaImagingException() = default;

}  // namespace Kestrava::Imaging
