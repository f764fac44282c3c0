#include <gtest/gtest.h>

#include "platform/com/com.h"
#include "platform/com/com_error.h"
#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/com/stream.h"

namespace {

struct ITestA : IUnknown {
    using KvBase = IUnknown;
    virtual int A() = 0;

protected:
    ~ITestA() = default;
};
KV_DECLARE_IID(ITestA, "11111111-2222-3333-4444-555555555555");

struct ITestB : ITestA {
    using KvBase = ITestA;
    virtual int B() = 0;

protected:
    ~ITestB() = default;
};
KV_DECLARE_IID(ITestB, "11111111-2222-3333-4444-555555555556");

struct ITestOther : IUnknown {
    using KvBase = IUnknown;
    virtual int C() = 0;

protected:
    ~ITestOther() = default;
};
KV_DECLARE_IID(ITestOther, "11111111-2222-3333-4444-555555555557");

int g_live = 0;

class TestObject : public KvComObject<ITestB> {
public:
    TestObject() { ++g_live; }
    ~TestObject() override { --g_live; }
    int A() override { return 1; }
    int B() override { return 2; }
};

class FailingQuery : public KvComObject<ITestA> {
public:
    int A() override { return 0; }
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == KV_IID_OF(ITestOther)) {
            *ppv = nullptr;
            return E_ACCESSDENIED;
        }
        return KvComObject<ITestA>::QueryInterface(riid, ppv);
    }
};

}  // namespace

TEST(ComObject, CountStartsAtZeroAndQueryGivesFirstReference) {
    auto* obj = new TestObject();
    ITestA* a = nullptr;
    ASSERT_EQ(obj->QueryInterface(KV_IID_OF(ITestA), reinterpret_cast<void**>(&a)), S_OK);
    ITestB* b = nullptr;
    ASSERT_EQ(obj->QueryInterface(KV_IID_OF(ITestB), reinterpret_cast<void**>(&b)), S_OK);
    IUnknown* u = nullptr;
    ASSERT_EQ(obj->QueryInterface(KV_IID_OF(IUnknown), reinterpret_cast<void**>(&u)), S_OK);
    EXPECT_EQ(a->A(), 1);
    EXPECT_EQ(b->B(), 2);
    EXPECT_EQ(a->Release(), 2u);
    EXPECT_EQ(b->Release(), 1u);
    EXPECT_EQ(u->Release(), 0u);
    EXPECT_EQ(g_live, 0);
}

TEST(ComObject, QueryInterfaceErrors) {
    auto* obj = new TestObject();
    obj->AddRef();
    EXPECT_EQ(obj->QueryInterface(KV_IID_OF(ITestA), nullptr), E_POINTER);
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(obj->QueryInterface(KV_IID_OF(ITestOther), &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    obj->Release();
    EXPECT_EQ(g_live, 0);
}

TEST(ComPtr, NullUseThrowsPointerError) {
    KvComPtr<ITestA> empty;
    try {
        empty->A();
        FAIL() << "no exception";
    } catch (const _com_error& e) {
        EXPECT_EQ(e.Error(), E_POINTER);
    }
}

TEST(ComPtr, QueryMissLeavesNullButOtherFailuresThrow) {
    KvComPtr<ITestA> a(new TestObject());
    KvComPtr<ITestOther> miss(a);
    EXPECT_FALSE(miss);
    KvComPtr<ITestB> hit(a);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->B(), 2);

    KvComPtr<ITestA> failing(new FailingQuery());
    try {
        KvComPtr<ITestOther> other(failing);
        FAIL() << "no exception";
    } catch (const _com_error& e) {
        EXPECT_EQ(e.Error(), E_ACCESSDENIED);
    }
}

TEST(ComError, MessageForms) {
    EXPECT_STREQ(_com_error(E_INVALIDARG).ErrorMessage(), "The parameter is incorrect.");
    EXPECT_STREQ(_com_error(static_cast<HRESULT>(0x80040205)).ErrorMessage(), "IDispatch error #5");
    // The code is formatted as a 32-bit unsigned value, without sign extension.
    EXPECT_STREQ(_com_error(static_cast<HRESULT>(0x8123ABCD)).ErrorMessage(), "Unknown error 0x8123ABCD");
}

TEST(ComError, ThreadErrorInfoIsHandedOverOnce) {
    IErrorInfo* info = nullptr;
    ASSERT_EQ(KvCreateErrorInfo("broken", "test", &info), S_OK);
    SetErrorInfo(0, info);
    info->Release();
    IErrorInfo* got = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
    BSTR text = nullptr;
    got->GetDescription(&text);
    EXPECT_STREQ(text, "broken");
    EXPECT_EQ(SysStringLen(text), 6u);
    SysFreeString(text);
    got->Release();
    EXPECT_EQ(GetErrorInfo(0, &got), S_FALSE);
    EXPECT_EQ(got, nullptr);
}

TEST(Guid, ParseFormatAndCreate) {
    constexpr GUID g = KvMakeGuid("6fddc324-4e03-4bfe-b185-3d77768dc908");
    static_assert(g.Data1 == 0x6fddc324 && g.Data2 == 0x4e03 && g.Data4[7] == 0x08);
    char text[39];
    ASSERT_EQ(StringFromGUID2(g, text, 39), 39);
    EXPECT_STREQ(text, "{6FDDC324-4E03-4BFE-B185-3D77768DC908}");
    EXPECT_EQ(StringFromGUID2(g, text, 38), 0);
    GUID a, b;
    ASSERT_EQ(CoCreateGuid(&a), S_OK);
    ASSERT_EQ(CoCreateGuid(&b), S_OK);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.Data3 >> 12, 4);
}

TEST(HResult, Win32Mapping) {
    static_assert(HRESULT_FROM_WIN32(0) == S_OK);
    static_assert(HRESULT_FROM_WIN32(1630) == static_cast<HRESULT>(0x8007065E));
    static_assert(HRESULT_FROM_WIN32(1247) == static_cast<HRESULT>(0x800704DF));
    EXPECT_EQ(KvHResultNames[44].hr, WINCODEC_ERR_INVALIDQUERYCHARACTER);
}
