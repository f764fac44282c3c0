/*
 * Closes a handle of any kind through its object's virtual destructor.
 */
#include "platform/win32/handle.h"

BOOL CloseHandle(HANDLE h) {
    KvHandleObject* object = KvHandleFrom(h);
    if (object == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete object;
    return TRUE;
}
