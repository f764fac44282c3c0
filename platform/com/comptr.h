// KvComPtr<T>: the one COM smart pointer, in the manner of _com_ptr_t.
//
// Copy AddRefs, move does not. It raises _com_error only when a null pointer is used
// (E_POINTER) or when an interface query fails with anything but E_NOINTERFACE (a
// plain miss leaves it null). put()/operator& release first, then yield T**.
#pragma once

#include <memory>
#include <utility>

#include "platform/com/com_error.h"
#include "platform/com/unknown.h"

// Owns at most one counted reference, kept in m_p, and gives it back through Release, which the
// destructor, Attach and put also use. Pointers of the same interface are shared by AddRef, while
// those of another go through QueryFrom, which asks the object for T. Accessors such as get only
// lend the pointer; Detach gives the reference away. KvIsSameObject builds on the class to compare
// objects across interfaces.
template <class T>
class KvComPtr {
public:
    using Interface = T;

    KvComPtr() noexcept = default;
    KvComPtr(std::nullptr_t) noexcept {}
    // Takes a new reference on p.
    KvComPtr(T* p) noexcept : m_p(p) { AddRefIfAny(); }
    // Passing addRef false adopts a reference the caller already owns, such as one returned by a
    // function.
    KvComPtr(T* p, bool addRef) noexcept : m_p(p) {
        if (addRef) {
            AddRefIfAny();
        }
    }
    KvComPtr(const KvComPtr& other) noexcept : m_p(other.m_p) { AddRefIfAny(); }
    KvComPtr(KvComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}

    // From another interface: QueryInterface.
    template <class U, class = std::enable_if_t<!std::is_same_v<U, T>>>
    explicit KvComPtr(const KvComPtr<U>& other) {
        QueryFrom(other.GetInterfacePtr());
    }
    // A U* that converts to T* is left to the T* constructor, which needs no query.
    template <class U, class = std::enable_if_t<!std::is_same_v<U, T> && !std::is_convertible_v<U*, T*>>>
    explicit KvComPtr(U* other) {
        QueryFrom(other);
    }

    ~KvComPtr() { Release(); }

    KvComPtr& operator=(const KvComPtr& other) noexcept {
        if (m_p != other.m_p) {
            // The new pointer is stored and counted before the old one is released, because that
            // release may destroy an object that was keeping the new one alive.
            T* old = m_p;
            m_p = other.m_p;
            AddRefIfAny();
            if (old) {
                old->Release();
            }
        }
        return *this;
    }
    KvComPtr& operator=(KvComPtr&& other) noexcept {
        // Plain &other would call the overloaded operator& and release the source before it could
        // be moved.
        if (this != std::addressof(other)) {
            Release();
            m_p = std::exchange(other.m_p, nullptr);
        }
        return *this;
    }
    KvComPtr& operator=(T* p) noexcept {
        if (m_p != p) {
            T* old = m_p;
            m_p = p;
            AddRefIfAny();
            if (old) {
                old->Release();
            }
        }
        return *this;
    }
    KvComPtr& operator=(std::nullptr_t) noexcept {
        Release();
        return *this;
    }

    // Adds no reference. The held one is released first, so p must bring a reference of its own.
    void Attach(T* p) noexcept {
        Release();
        m_p = p;
    }
    // The caller must now release the returned pointer.
    T* Detach() noexcept { return std::exchange(m_p, nullptr); }
    void Release() noexcept {
        // m_p is emptied before the call, so code re-entered from the object's destruction sees a
        // null pointer and cannot release twice.
        if (T* p = std::exchange(m_p, nullptr)) {
            p->Release();
        }
    }

    T* GetInterfacePtr() const noexcept { return m_p; }
    T* get() const noexcept { return m_p; }
    // The converted pointer carries no reference and must not outlive its holder unless the
    // receiver adds one.
    operator T*() const noexcept { return m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }

    T* operator->() const {
        if (m_p == nullptr) {
            _com_issue_error(E_POINTER);
        }
        return m_p;
    }
    T& operator*() const {
        if (m_p == nullptr) {
            _com_issue_error(E_POINTER);
        }
        return *m_p;
    }

    // The callee overwrites the slot, so a reference still held there would leak without the
    // release. What it stores must already be counted for this pointer.
    T** put() noexcept {
        Release();
        return &m_p;
    }
    T** operator&() noexcept { return put(); }
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }
    // The address of the pointer without releasing, for in/out parameters.
    T* const* address() const noexcept { return &m_p; }

    // Queries this pointer for U; HRESULT only, no exception.
    template <class U>
    HRESULT QueryInterface(U** out) const noexcept {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        // An empty pointer is an error here, whereas CopyTo succeeds and hands out null.
        if (m_p == nullptr) {
            return E_POINTER;
        }
        return m_p->QueryInterface(KV_IID_OF(U), reinterpret_cast<void**>(out));
    }
    HRESULT CopyTo(T** out) const noexcept {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = m_p;
        if (m_p) {
            m_p->AddRef();
        }
        return S_OK;
    }

    // Compares interface addresses only; two interfaces of one object need KvIsSameObject.
    friend bool operator==(const KvComPtr& a, const KvComPtr& b) noexcept { return a.m_p == b.m_p; }
    friend bool operator==(const KvComPtr& a, std::nullptr_t) noexcept { return a.m_p == nullptr; }

private:
    void AddRefIfAny() noexcept {
        if (m_p) {
            m_p->AddRef();
        }
    }
    template <class U>
    void QueryFrom(U* other) {
        if (other == nullptr) {
            return;
        }
        // Writes straight into m_p, which is still null as only constructors call this. The
        // reference gained by the query becomes this pointer's own.
        const HRESULT hr = other->QueryInterface(KV_IID_OF(T), reinterpret_cast<void**>(&m_p));
        if (FAILED(hr)) {
            // Makes sure a failed query leaves nothing for the destructor to release.
            m_p = nullptr;
            if (hr != E_NOINTERFACE) {
                _com_issue_error(hr);
            }
        }
    }

    T* m_p = nullptr;
};

// Whether two pointers name one COM object (IUnknown identity).
template <class A, class B>
bool KvIsSameObject(A* a, B* b) {
    if (a == nullptr || b == nullptr) {
        return a == nullptr && b == nullptr;
    }
    // Interface addresses of one object may differ under multiple inheritance, so both sides are
    // asked for IUnknown, which COM requires to be the same pointer for one object.
    KvComPtr<IUnknown> ua, ub;
    if (FAILED(a->QueryInterface(KV_IID_OF(IUnknown), ua.put_void())) ||
        FAILED(b->QueryInterface(KV_IID_OF(IUnknown), ub.put_void()))) {
        // A side that cannot give its IUnknown counts as a different object.
        return false;
    }
    return ua.get() == ub.get();
}
