/*
 * Checks how an exception becomes a description text, an HRESULT and a log line. The first test
 * calls GetComErrorDescription directly, while the second needs a log and so runs in a child
 * process. There the ExceptionConversion scenario passes the entries of a shared table through
 * Guarded and records the codes. The parent walks the same table to compare those codes and to
 * search the log for the expected texts.
 */
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "kernel/ComErrorDescription.h"
#include "kernel/MakeAligned.h"
#include "kernel/Result.h"
#include "log_child.h"
#include "platform/com/errorinfo.h"

namespace {

// Severity 1, facility 4 and code 0x0300 combine to 0x80040300, the number the "com-itf" case
// expects in its log line.
const HRESULT kItfError = MAKE_HRESULT(1, FACILITY_ITF, 0x0300);

// Takes over the BSTR: copies it, then frees it. A null text becomes "(none)", which keeps it
// apart from an empty description.
std::string Take(BSTR text) {
    std::string out = text != nullptr ? text : "(none)";
    SysFreeString(text);
    return out;
}

// The caller owns the returned reference. The thread case releases it itself; the other calls hand
// it to _com_error and do no Release.
IErrorInfo* NewErrorInfo(const char* description) {
    IErrorInfo* info = nullptr;
    EXPECT_EQ(KvCreateErrorInfo(description, "test", &info), S_OK);
    return info;
}

TEST(ComErrorDescription, CarriedThenThreadErrorThenSystemText) {
    // The error object the exception carries.
    EXPECT_EQ(Take(GetComErrorDescription(_com_error(E_FAIL, NewErrorInfo("carried")))), "carried");

    // None carried: the thread's current error object, which is taken from the thread.
    IErrorInfo* info = NewErrorInfo("from the thread");
    ASSERT_EQ(SetErrorInfo(0, info), S_OK);
    // SetErrorInfo holds its own reference, so this one can go before the description is read.
    info->Release();
    EXPECT_EQ(Take(GetComErrorDescription(_com_error(E_FAIL))), "from the thread");
    IErrorInfo* left = nullptr;
    EXPECT_EQ(GetErrorInfo(0, &left), S_FALSE);
    EXPECT_EQ(left, nullptr);

    // An empty description falls back to the code's message, except for FACILITY_ITF.
    const _com_error notImpl(E_NOTIMPL, NewErrorInfo(""));
    EXPECT_EQ(Take(GetComErrorDescription(notImpl)), notImpl.ErrorMessage());
    EXPECT_EQ(Take(GetComErrorDescription(_com_error(kItfError, NewErrorInfo("")))), "(none)");
}

// Entry-function style frame: the exception becomes the HRESULT.
HRESULT Guarded(const std::function<void()>& work) {
    // This name is the "Function: Kvi_ExceptionTest" part that the parent searches for.
    KV_TRACE_SCOPE("Kvi_ExceptionTest", 1);
    try {
        work();
        return S_OK;
    }
    KV_CATCH_RETURN()
}

struct Case {
    const char* name;
    std::function<void()> raise;
    HRESULT expected;
    const char* logged;  // the text of the error line; null: none expected
};

// The table is static, so the pointer stays valid after the return. Parent and child each build
// their own copy from the same source.
const Case* Cases(size_t* count) {
    static const Case cases[] = {
        {"com", [] { throw _com_error(E_INVALIDARG, NewErrorInfo("Broken thing")); }, E_INVALIDARG,
         "Error: Broken thing (HRESULT 0x80070057)."},
        {"com-itf", [] { throw _com_error(kItfError); }, kItfError, "Error:  (HRESULT 0x80040300)."},
        {"bad_alloc", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY, "Error: Bad allocation (HRESULT 0x8007000E)."},
        {"aligned",
         [] { throw KVWICKERNEL_UTILITY::MakeAligned<int, 16>::BadAllocException(); },
         E_OUTOFMEMORY, "Error: Bad allocation (HRESULT 0x8007000E)."},
        {"std", [] { throw std::runtime_error("disk on fire"); }, E_FAIL,
         "Error: disk on fire (HRESULT 0x80004005)."},
        // What std::thread throws when no thread can be made.
        {"no-thread",
         [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread"); },
         E_OUTOFMEMORY, nullptr},
        {"system", [] { throw std::system_error(std::make_error_code(std::errc::io_error), "disk"); }, E_FAIL,
         nullptr},
        {"long", [] { throw std::runtime_error(std::string(300, 'w')); }, E_FAIL, nullptr},
        {"other", [] { throw 42; }, E_FAIL, nullptr},
    };
    *count = sizeof cases / sizeof cases[0];
    return cases;
}

KV_LOG_SCENARIO(ExceptionConversion) {
    size_t count = 0;
    const Case* cases = Cases(&count);
    for (size_t i = 0; i < count; ++i) {
        // The case name is the key in values.txt, so names must be unique and hold no '='.
        RecordChildValue(cases[i].name, std::to_string(Guarded(cases[i].raise)));
    }
}

TEST(ExceptionToHResult, EachKindGivesItsCodeAndLogsItsText) {
    // TraceInfoType 3 lets error lines through but not notes or warnings.
    const LogRun run = RunLogChild("ExceptionConversion",
                                   BaseKeyRegistry(std::string(kLogFileLine) + "\"TraceType\"=dword:00000001\n" +
                                                   "\"TraceLevel\"=dword:00000001\n" +
                                                   "\"TraceInfoType\"=dword:00000003\n"));
    ASSERT_EQ(run.files.size(), 1u);
    const std::string& log = run.files[0].text;
    size_t count = 0;
    const Case* cases = Cases(&count);
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(cases[i].name);
        // at() throws if the child recorded nothing under this name, so a missing case cannot pass
        // as an empty value.
        EXPECT_EQ(run.values.at(cases[i].name), std::to_string(cases[i].expected));
        if (cases[i].logged != nullptr) {
            // The searched text stops after the file name, so moving code within this file does
            // not break the match.
            EXPECT_NE(log.find(std::string(cases[i].logged) + " Function: Kvi_ExceptionTest (File: exception_test;"),
                      std::string::npos)
                << log;
        }
    }
    // A long text is cut to 127 characters.
    EXPECT_NE(log.find("Error: " + std::string(127, 'w') + " (HRESULT 0x80004005)."), std::string::npos) << log;
}

}  // namespace
