// VARIANT, PROPVARIANT and the property-bag and enumerator interfaces that encoder
// options and metadata readers use. Strings are UTF-8 `char` like all text here:
// VT_LPWSTR and VT_BSTR values hold UTF-8 too.
#pragma once

#include "platform/com/bstr.h"
#include "platform/com/stream.h"
#include "platform/com/unknown.h"

using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;
using CLIPFORMAT = WORD;
using DATE = double;
using PROPID = ULONG;

// All 16 bits are set. Test boolVal against VARIANT_FALSE: C++ true converts to 1, which does not
// equal VARIANT_TRUE.
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// The low 12 bits are the base type and the high bits are flags. VT_VECTOR | VT_UI1 is 0x1011, and
// masking it with VT_TYPEMASK gives 0x0011, VT_UI1 again. The values are part of the binary
// interface and must not be renumbered.
enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
    VT_PTR = 26,
    VT_SAFEARRAY = 27,
    VT_CARRAY = 28,
    VT_USERDEFINED = 29,
    VT_LPSTR = 30,
    VT_LPWSTR = 31,
    VT_RECORD = 36,
    VT_INT_PTR = 37,
    VT_UINT_PTR = 38,
    VT_FILETIME = 64,
    VT_BLOB = 65,
    VT_STREAM = 66,
    VT_STORAGE = 67,
    VT_STREAMED_OBJECT = 68,
    VT_STORED_OBJECT = 69,
    VT_BLOB_OBJECT = 70,
    VT_CF = 71,
    VT_CLSID = 72,
    VT_VERSIONED_STREAM = 73,
    // Has the same value as VT_ILLEGALMASKED and VT_TYPEMASK, so one switch cannot have separate
    // cases for them.
    VT_BSTR_BLOB = 0x0fff,
    VT_VECTOR = 0x1000,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_RESERVED = 0x8000,
    VT_ILLEGAL = 0xffff,
    VT_ILLEGALMASKED = 0x0fff,
    VT_TYPEMASK = 0x0fff,
};

// A named type: an anonymous struct inside the anonymous union is an extension that
// clang warns about under -pedantic.
struct VARIANT_RECORD {
    // Two pointers make this the widest member of VARIANT's union, and so it sets the size of the
    // whole struct.
    void* pvRecord;
    void* pRecInfo;
};

// vt tells which union member is live. Plain assignment copies a BSTR or interface pointer without
// taking ownership, so owned values go through VariantCopy and VariantClear.
struct VARIANT {
    VARTYPE vt;
    // The three reserved words fill the header up to 8 bytes, where the union starts.
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        // Being first, this is the member that empty braces zero: VARIANT{} clears 8 payload
        // bytes, enough for any of the scalars or a single pointer.
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        BYTE* pbVal;
        VARIANT* pvarVal;
        void* byref;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        VARIANT_RECORD record;
    };
};
using VARIANTARG = VARIANT;
// 24 bytes with 64-bit pointers, 16 with 32-bit ones. A member wider than two pointers would break
// the layout that callers rely on.
static_assert(sizeof(VARIANT) == 8 + 2 * sizeof(void*));

struct BLOB {
    ULONG cbSize;
    BYTE* pBlobData;
};

// Counted arrays of VT_VECTOR values; the elements are CoTaskMemAlloc'ed.
#define KV_COUNTED_ARRAY(name, type) \
    struct name {                    \
        ULONG cElems;                \
        type* pElems;                \
    }
// The forward declaration is enough for CAPROPVARIANT, which holds just a pointer. It has to come
// first because PROPVARIANT in turn contains CAPROPVARIANT by value.
struct PROPVARIANT;
// cElems counts elements, not bytes: a CADBL with cElems 3 points at 24 bytes.
KV_COUNTED_ARRAY(CAC, CHAR);
KV_COUNTED_ARRAY(CAUB, UCHAR);
KV_COUNTED_ARRAY(CAI, SHORT);
KV_COUNTED_ARRAY(CAUI, USHORT);
KV_COUNTED_ARRAY(CAL, LONG);
KV_COUNTED_ARRAY(CAUL, ULONG);
KV_COUNTED_ARRAY(CAH, LARGE_INTEGER);
KV_COUNTED_ARRAY(CAUH, ULARGE_INTEGER);
KV_COUNTED_ARRAY(CAFLT, FLOAT);
KV_COUNTED_ARRAY(CADBL, DOUBLE);
KV_COUNTED_ARRAY(CABOOL, VARIANT_BOOL);
KV_COUNTED_ARRAY(CASCODE, SCODE);
KV_COUNTED_ARRAY(CAFILETIME, FILETIME);
KV_COUNTED_ARRAY(CACLSID, CLSID);
KV_COUNTED_ARRAY(CALPSTR, LPSTR);
// Has the same element type as CALPSTR, so only vt tells VT_LPWSTR vectors from VT_LPSTR ones.
KV_COUNTED_ARRAY(CALPWSTR, LPSTR);
KV_COUNTED_ARRAY(CABSTR, BSTR);
// The elements can own strings or further vectors, so freeing or copying such a value has to
// recurse.
KV_COUNTED_ARRAY(CAPROPVARIANT, PROPVARIANT);
#undef KV_COUNTED_ARRAY

// Shares its header and size with VARIANT but not its set of members: blobs, file times and
// counted arrays exist only here. The two are not interchangeable through a cast.
struct PROPVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        // With this member first, the language promises only one zeroed payload byte for
        // PROPVARIANT{}, unlike VARIANT{}. Do not read a wider member after it.
        CHAR cVal;
        UCHAR bVal;
        SHORT iVal;
        USHORT uiVal;
        LONG lVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        LARGE_INTEGER hVal;
        ULARGE_INTEGER uhVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        DATE date;
        FILETIME filetime;
        // Held by pointer, whereas filetime is stored inline; a plain struct copy would share the
        // CLSID.
        CLSID* puuid;
        BSTR bstrVal;
        LPSTR pszVal;
        LPSTR pwszVal;  // UTF-8, like every string of this platform
        IUnknown* punkVal;
        IStream* pStream;
        BLOB blob;
        CAC cac;
        CAUB caub;
        CAI cai;
        CAUI caui;
        CAL cal;
        CAUL caul;
        CAH cah;
        CAUH cauh;
        CAFLT caflt;
        CADBL cadbl;
        CABOOL cabool;
        CASCODE cascode;
        CAFILETIME cafiletime;
        CACLSID cauuid;
        CALPSTR calpstr;
        CALPWSTR calpwstr;
        CABSTR cabstr;
        CAPROPVARIANT capropvar;
        BYTE* pbVal;
        PROPVARIANT* pvarVal;
    };
};
using REFPROPVARIANT = const PROPVARIANT&;
// BLOB and the counted arrays set this size: a ULONG padded to pointer alignment plus a pointer is
// two pointers wide.
static_assert(sizeof(PROPVARIANT) == 8 + 2 * sizeof(void*));

// Frees nothing, so it is meant for fresh storage; a value that is in use goes through
// VariantClear.
void VariantInit(VARIANT* pvarg);
// Frees what the value owns (BSTR, interface reference) and sets it to VT_EMPTY.
HRESULT VariantClear(VARIANT* pvarg);
// The destination must already be a valid VARIANT: the property bag calls this on values it has
// just initialised and on ones that hold an earlier value.
HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc);

// Needed before the first PropVariantClear on raw storage, because clearing goes by vt to decide
// what to free.
void PropVariantInit(PROPVARIANT* pvar);
// Frees what the value owns (strings, blobs, vectors and their elements, interface
// references) and sets it to VT_EMPTY; DISP_E_BADVARTYPE for a type it does not know.
HRESULT PropVariantClear(PROPVARIANT* pvar);
// Deep copy; the destination is overwritten without being cleared.
HRESULT PropVariantCopy(PROPVARIANT* pvarDest, const PROPVARIANT* pvarSrc);

struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
    SCODE scode;
};

struct IErrorLog : IUnknown {
    using KvBase = IUnknown;
    // The order of virtual methods is the vtable order that COM callers use. Do not reorder or
    // insert methods in these interfaces.
    virtual HRESULT AddError(LPCOLESTR pszPropName, EXCEPINFO* pExcepInfo) = 0;

protected:
    // Non-virtual, since a virtual destructor would add vtable entries, and protected, so that
    // delete through the interface does not compile; objects go away through Release.
    ~IErrorLog() = default;
};
KV_DECLARE_IID(IErrorLog, "3127ca40-446e-11ce-8135-00aa004bb851");

enum PROPBAG2_TYPE : DWORD {
    PROPBAG2_TYPE_UNDEFINED = 0,
    PROPBAG2_TYPE_DATA = 1,
    PROPBAG2_TYPE_URL = 2,
    PROPBAG2_TYPE_OBJECT = 3,
    PROPBAG2_TYPE_STREAM = 4,
    PROPBAG2_TYPE_STORAGE = 5,
    PROPBAG2_TYPE_MONIKER = 6,
};

struct PROPBAG2 {
    DWORD dwType;
    VARTYPE vt;
    CLIPFORMAT cfType;
    DWORD dwHint;
    // Ownership depends on the call: a name passed to Read or Write stays the caller's, while one
    // returned by GetPropertyInfo is an allocation the caller must free.
    LPOLESTR pstrName;
    CLSID clsid;
};

struct IPropertyBag2 : IUnknown {
    using KvBase = IUnknown;
    // pPropBag, pvarValue and phrError run in parallel with cProperties entries each; entry i of
    // each belongs to the same property.
    virtual HRESULT Read(ULONG cProperties, PROPBAG2* pPropBag, IErrorLog* pErrLog, VARIANT* pvarValue,
                         HRESULT* phrError) = 0;
    virtual HRESULT Write(ULONG cProperties, PROPBAG2* pPropBag, VARIANT* pvarValue) = 0;
    virtual HRESULT CountProperties(ULONG* pcProperties) = 0;
    virtual HRESULT GetPropertyInfo(ULONG iProperty, ULONG cProperties, PROPBAG2* pPropBag,
                                    ULONG* pcProperties) = 0;
    virtual HRESULT LoadObject(LPCOLESTR pstrName, DWORD dwHint, IUnknown* pUnkObject, IErrorLog* pErrLog) = 0;

protected:
    ~IPropertyBag2() = default;
};
KV_DECLARE_IID(IPropertyBag2, "22f55882-280b-11d0-a8a9-00a0c90c2004");

struct IEnumUnknown : IUnknown {
    using KvBase = IUnknown;
    // Each interface returned carries a reference that the caller releases. Fewer than celt items
    // is S_FALSE, not a failure.
    virtual HRESULT Next(ULONG celt, IUnknown** rgelt, ULONG* pceltFetched) = 0;
    virtual HRESULT Skip(ULONG celt) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumUnknown** ppenum) = 0;

protected:
    ~IEnumUnknown() = default;
};
KV_DECLARE_IID(IEnumUnknown, "00000100-0000-0000-c000-000000000046");

struct IEnumString : IUnknown {
    using KvBase = IUnknown;
    // The strings are allocated for the caller, who frees them with CoTaskMemFree.
    virtual HRESULT Next(ULONG celt, LPOLESTR* rgelt, ULONG* pceltFetched) = 0;
    virtual HRESULT Skip(ULONG celt) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumString** ppenum) = 0;

protected:
    ~IEnumString() = default;
};
KV_DECLARE_IID(IEnumString, "00000101-0000-0000-c000-000000000046");

KV_ASSERT_COM_LAYOUT(IErrorLog);
KV_ASSERT_COM_LAYOUT(IPropertyBag2);
KV_ASSERT_COM_LAYOUT(IEnumUnknown);
KV_ASSERT_COM_LAYOUT(IEnumString);
