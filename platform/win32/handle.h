// Kernel handles: every HANDLE of this platform points to a KvHandleObject
// (files, events, file mappings...). CloseHandle destroys any of them.
#pragma once

#include "platform/com/types.h"
#include "platform/win32/error.h"

struct KvHandleObject {
    virtual ~KvHandleObject() = default;
};

// Null and INVALID_HANDLE_VALUE give null.
inline KvHandleObject* KvHandleFrom(HANDLE h) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    return static_cast<KvHandleObject*>(h);
}

// The handle's object as T, or null (last error ERROR_INVALID_HANDLE) when it is of another kind.
template <class T>
T* KvHandleAs(HANDLE h) {
    T* object = dynamic_cast<T*>(KvHandleFrom(h));
    if (object == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return object;
}

// Destroys the handle's object (its destructor releases what it holds). Null and
// INVALID_HANDLE_VALUE fail with ERROR_INVALID_HANDLE.
BOOL CloseHandle(HANDLE h);
