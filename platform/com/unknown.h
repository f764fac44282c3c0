// IUnknown and the conventions every interface follows.
//
// Interfaces are pure abstract structs with no data members and no virtual
// destructor, methods in the published slot order: an object begins with a pointer
// to a table of function pointers, so a C caller can use them through C vtables.
// Each interface names its direct base as KvBase, which QueryInterface tables walk.
#pragma once

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

struct IUnknown {
    using KvBase = void;
    virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};
KV_DECLARE_IID(IUnknown, "00000000-0000-0000-c000-000000000046");

// Checks that an interface keeps the COM binary layout: only the vtable pointer.
#define KV_ASSERT_COM_LAYOUT(Itf)                                              \
    static_assert(sizeof(Itf) == sizeof(void*), #Itf " must hold only a vtable"); \
    static_assert(std::is_polymorphic_v<Itf> && !std::has_virtual_destructor_v<Itf>)

#include <type_traits>
KV_ASSERT_COM_LAYOUT(IUnknown);

// Typed QueryInterface, in the manner of IID_PPV_ARGS.
template <class T>
HRESULT KvQueryInterface(IUnknown* p, T** out) {
    return p->QueryInterface(KV_IID_OF(T), reinterpret_cast<void**>(out));
}
