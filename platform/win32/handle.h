// Kernel handles: every HANDLE of this platform points to a KvHandleObject
// (files, events, file mappings...). CloseHandle destroys any of them.
#pragma once

#include "platform/com/types.h"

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
T* KvHandleAs(HANDLE h);

BOOL CloseHandle(HANDLE h);
