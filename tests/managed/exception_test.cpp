/*
 * Checks that KestravaImagingException keeps its HRESULT and message when caught through a base
 * class, what its constructors fill in when an argument is left out, and that ErrorCodeTable finds
 * the name of each code it lists.
 */
#include <gtest/gtest.h>

#include <exception>
#include <string>

#include "managed/ErrorFormatter.h"
#include "managed/Internal/ErrorCodeTable.h"
#include "managed/KestravaImagingException.h"

namespace {

using Kestrava::Imaging::ErrorFormatter;
using Kestrava::Imaging::KestravaImagingException;
using Kestrava::Imaging::Internal::ErrorCodeTable;
using System::Runtime::InteropServices::COMException;

// Each base needs a throw of its own, since a try block runs one handler. The cast to a reference
// throws std::bad_cast if the object is not a COMException, so a broken hierarchy fails the test.
TEST(KestravaImagingException, KeepsCodeAndMessageThroughItsBases) {
    const std::string message =
        "Kvi_CopyImage failed." + ErrorFormatter::FromHR(static_cast<HRESULT>(0x8007000E));
    EXPECT_EQ(message, "Kvi_CopyImage failed.(HRESULT: 0x8007000E : (E_OUTOFMEMORY) WINCODEC_ERR_OUTOFMEMORY)");
    try {
        throw KestravaImagingException(message, E_OUTOFMEMORY);
    } catch (const COMException& e) {
        EXPECT_EQ(e.ErrorCode(), E_OUTOFMEMORY);
        EXPECT_EQ(e.Message(), message);
    }
    try {
        throw KestravaImagingException(message, E_OUTOFMEMORY);
    } catch (const std::exception& e) {
        // The message is a std::string, so this compares characters and not pointers.
        EXPECT_EQ(e.what(), message);
        EXPECT_EQ(dynamic_cast<const COMException&>(e).ErrorCode(), E_OUTOFMEMORY);
    }
}

TEST(KestravaImagingException, ConstructorsOfTheBase) {
    // Without a code the exception reports E_FAIL, so its HRESULT is still a failure.
    const KestravaImagingException plain;
    EXPECT_EQ(plain.Message(), "Error HRESULT E_FAIL has been returned from a call to a COM component.");
    EXPECT_EQ(plain.ErrorCode(), E_FAIL);

    const KestravaImagingException text("failed");
    EXPECT_EQ(text.Message(), "failed");
    EXPECT_EQ(text.ErrorCode(), E_FAIL);

    // make_exception_ptr captures the inner error without a throw; only its presence is checked,
    // not its type.
    const KestravaImagingException wrapped("outer", std::make_exception_ptr(std::runtime_error("inner")));
    EXPECT_EQ(wrapped.Message(), "outer");
    EXPECT_NE(wrapped.InnerException(), nullptr);

    // An explicit empty message stays empty and is not replaced by the default text.
    const KestravaImagingException empty("", static_cast<HRESULT>(0x80070002));
    EXPECT_EQ(empty.Message(), "");
    EXPECT_EQ(empty.ErrorCode(), static_cast<HRESULT>(0x80070002));
}

TEST(ErrorCodeTable, IsThePlatformsTableInOrder) {
    EXPECT_EQ(ErrorCodeTable::Count, 45);
    EXPECT_EQ(&ErrorCodeTable::Data[0], &KvHResultNames[0]);  // no second copy
    EXPECT_EQ(ErrorCodeTable::Data[0].hr, E_FAIL);
    EXPECT_STREQ(ErrorCodeTable::Data[0].name, "(E_FAIL) WINCODEC_ERR_GENERIC_ERROR");
    EXPECT_STREQ(ErrorCodeTable::Get(static_cast<HRESULT>(0x88982F93)), "WINCODEC_ERR_INVALIDQUERYCHARACTER");
    EXPECT_STREQ(ErrorCodeTable::Get(static_cast<HRESULT>(0x80070216)),
                 "(INTSAFE_E_ARITHMETIC_OVERFLOW) WINCODEC_ERR_VALUEOVERFLOW");
    // A code that is not listed gives null, so a caller must test the result before using it as
    // text.
    EXPECT_EQ(ErrorCodeTable::Get(0), nullptr);
    EXPECT_EQ(ErrorCodeTable::Get(static_cast<HRESULT>(0x88982F94)), nullptr);  // WIN32ERROR: not in the table
    // Looks every entry up by its own code. Two entries with the same code but different names
    // would fail here, because a lookup can return only one of them.
    for (int i = 0; i < ErrorCodeTable::Count; ++i) {
        EXPECT_STREQ(ErrorCodeTable::Get(ErrorCodeTable::Data[i].hr), ErrorCodeTable::Data[i].name) << i;
    }
}

}  // namespace
