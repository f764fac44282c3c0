/*
 * Pins down the texts, HRESULT codes and base classes of the exception types, along with the extra
 * data some of them carry, such as a parameter name, an object name or an inner exception.
 * Defaults are compared row by row from a table. The other tests build exceptions with explicit
 * arguments, or throw them and look at what a handler for the base class receives.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/com/hresult.h"
#include "platform/dotnet/COMException.h"
#include "platform/dotnet/Exception.h"

namespace {

using namespace System;
using System::IO::IOException;
using System::Runtime::InteropServices::COMException;

struct DefaultCase {
    const char* type;
    // Returns the base class by value, which cuts the derived object down to its Exception part. A
    // row therefore passes only if message and code are stored in the base and not supplied by an
    // override in the derived class.
    std::function<Exception()> make;
    const char* message;
    // Unsigned, so that codes with the top bit set can be written as they are; a signed 32-bit
    // field would make them narrowing errors in the braces.
    uint32_t hresult;
};

TEST(DotNetExceptions, DefaultMessagesAndCodesAreNets) {
    const DefaultCase cases[] = {
        {"ArgumentException", [] { return ArgumentException(); }, "Value does not fall within the expected range.",
         0x80070057},
        {"ArgumentNullException", [] { return ArgumentNullException(); }, "Value cannot be null.", 0x80004003},
        {"ArgumentNullException(param)", [] { return ArgumentNullException("colors"); }, "Value cannot be null.",
         0x80004003},
        {"ArgumentOutOfRangeException", [] { return ArgumentOutOfRangeException("stride"); },
         "Specified argument was out of the range of valid values.", 0x80131502},
        {"InvalidOperationException", [] { return InvalidOperationException(); },
         "Operation is not valid due to the current state of the object.", 0x80131509},
        {"ObjectDisposedException", [] { return ObjectDisposedException("KvBitmapSource"); },
         "Cannot access a disposed object.", 0x80131622},
        {"NotSupportedException", [] { return NotSupportedException(); }, "Specified method is not supported.",
         0x80131515},
        {"NotImplementedException", [] { return NotImplementedException(); },
         "The method or operation is not implemented.", 0x80004001},
        {"OutOfMemoryException", [] { return OutOfMemoryException(); },
         "Insufficient memory to continue the execution of the program.", 0x8007000E},
        {"IndexOutOfRangeException", [] { return IndexOutOfRangeException(); },
         "Index was outside the bounds of the array.", 0x80131508},
        {"COMException", [] { return COMException(); },
         "Error HRESULT E_FAIL has been returned from a call to a COM component.", 0x80004005},
        {"IOException", [] { return IOException(); }, "I/O error occurred.", 0x80131620},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const Exception e = c.make();
        EXPECT_EQ(e.Message(), c.message);
        // what() has to give the same text as Message(). STREQ compares the characters, where
        // EXPECT_EQ would compare two pointers.
        EXPECT_STREQ(e.what(), c.message);
        EXPECT_EQ(static_cast<uint32_t>(e.HResult()), c.hresult);
    }
}

TEST(DotNetExceptions, MessageLeavesParameterNameApart) {
    const ArgumentOutOfRangeException range("sourceRect", "The rectangle falls out of the bitmap's bounds.");
    EXPECT_EQ(range.Message(), "The rectangle falls out of the bitmap's bounds.");
    EXPECT_EQ(range.ParamName(), "sourceRect");

    // The order of arguments differs from the class above: here the message comes first and the
    // name second. Both are strings, so swapping them still compiles.
    const ArgumentException argument("Array rank must be 1.", "pixels");
    EXPECT_EQ(argument.Message(), "Array rank must be 1.");
    EXPECT_EQ(argument.ParamName(), "pixels");

    // The object name comes first. With one argument, as in the table, that argument is the name
    // and the message stays the default.
    const ObjectDisposedException disposed("stream", "Cannot access a closed Stream.");
    EXPECT_EQ(disposed.Message(), "Cannot access a closed Stream.");
    EXPECT_EQ(disposed.ObjectName(), "stream");
}

// Each block throws a derived type and catches a base by reference. If the inheritance were lost,
// the exception would escape the handler and fail the test, so no extra failure line is needed
// after the throw.
TEST(DotNetExceptions, CaughtAsTheirBases) {
    try {
        throw ArgumentNullException("bitmap");
    } catch (const ArgumentException& e) {
        EXPECT_EQ(e.ParamName(), "bitmap");
    }
    try {
        throw ObjectDisposedException("x");
    } catch (const InvalidOperationException& e) {
        EXPECT_EQ(e.Message(), "Cannot access a disposed object.");
    }
    try {
        // Being caught as a FormatException is the whole check, hence the empty handler.
        throw UriFormatException();
    } catch (const FormatException&) {
    }
    try {
        // An explicit empty message stays empty and is not replaced by the default text, while the
        // given code is kept.
        throw COMException("", static_cast<HRESULT>(0x80070002));
    } catch (const SystemException& e) {
        EXPECT_EQ(e.Message(), "");
        EXPECT_EQ(static_cast<uint32_t>(e.HResult()), 0x80070002u);
    }
}

TEST(DotNetExceptions, ComExceptionCarriesItsCodeAndInnerException) {
    // Without a code, a COMException reports E_FAIL, even when it has its own message.
    const COMException plain("Kvi_CopyImage failed.");
    EXPECT_EQ(plain.ErrorCode(), E_FAIL);

    const COMException coded("Kvi_CopyImage failed.", E_OUTOFMEMORY);
    EXPECT_EQ(coded.ErrorCode(), E_OUTOFMEMORY);
    EXPECT_EQ(coded.Message(), "Kvi_CopyImage failed.");
    EXPECT_EQ(coded.InnerException(), nullptr);

    const auto inner = std::make_exception_ptr(IOException("disk"));
    // The second argument may be a code or an inner exception; its type selects the constructor.
    const COMException wrapped("outer", inner);
    ASSERT_NE(wrapped.InnerException(), nullptr);
    try {
        // An exception_ptr cannot be looked into directly, so the inner exception is thrown again
        // to check its type and message.
        std::rethrow_exception(wrapped.InnerException());
    } catch (const IOException& e) {
        EXPECT_EQ(e.Message(), "disk");
    }
}

}  // namespace
