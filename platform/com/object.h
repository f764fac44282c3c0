// Reference-counting base for the engine's COM objects.
//
// The count starts at 0: the creator's QueryInterface gives the first reference
// (construct, initialise, query, delete on failure). QueryInterface with a null out
// gives E_POINTER; a miss nulls the out and gives E_NOINTERFACE.
#pragma once

#include <atomic>
#include <new>
#include <type_traits>

#include "platform/com/unknown.h"

namespace kvcom_detail {

// Walks Itf and its KvBase chain; returns the subobject pointer when riid names one.
template <class Itf, class Obj>
void* FindInChain(Obj* self, REFIID riid) {
    if constexpr (std::is_same_v<Itf, void> || std::is_same_v<Itf, IUnknown>) {
        return nullptr;
    } else {
        if (riid == KV_IID_OF(Itf)) {
            return static_cast<Itf*>(self);
        }
        return FindInChain<typename Itf::KvBase>(static_cast<Itf*>(self), riid);
    }
}

}  // namespace kvcom_detail

template <class Primary, class... Others>
class KvComObject : public Primary, public Others... {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        *ppv = nullptr;
        void* found = nullptr;
        if (riid == KV_IID_OF(IUnknown)) {
            found = static_cast<IUnknown*>(static_cast<Primary*>(this));
        } else {
            found = kvcom_detail::FindInChain<Primary>(this, riid);
            ((found = found ? found : kvcom_detail::FindInChain<Others>(this, riid)), ...);
            if (found == nullptr) {
                found = QueryExtraInterface(riid);
            }
        }
        if (found == nullptr) {
            return E_NOINTERFACE;
        }
        AddRef();
        *ppv = found;
        return S_OK;
    }

    ULONG AddRef() override { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }

    ULONG Release() override {
        const ULONG left = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    // The object's own IUnknown identity.
    IUnknown* GetUnknown() { return static_cast<IUnknown*>(static_cast<Primary*>(this)); }

protected:
    KvComObject() = default;
    virtual ~KvComObject() = default;
    KvComObject(const KvComObject&) = delete;
    KvComObject& operator=(const KvComObject&) = delete;

    // Interfaces outside the inheritance list (tear-offs, private ids). The returned
    // pointer is AddRef'ed by QueryInterface through this object's count.
    virtual void* QueryExtraInterface(REFIID /*riid*/) { return nullptr; }

    ULONG RefCount() const { return m_refCount.load(std::memory_order_relaxed); }

private:
    std::atomic<ULONG> m_refCount{0};
};

// Construct, let `init` initialise the object, query `riid` into ppv; deletes the
// object when any step fails, so the caller never sees a half-made object.
template <class T, class Init>
HRESULT KvCreateComObject(REFIID riid, void** ppv, Init&& init) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    T* obj = new (std::nothrow) T();
    if (obj == nullptr) {
        return E_OUTOFMEMORY;
    }
    obj->AddRef();  // keeps the object alive through init and the query
    HRESULT hr = init(obj);
    if (SUCCEEDED(hr)) {
        hr = obj->QueryInterface(riid, ppv);
    }
    obj->Release();
    return hr;
}
