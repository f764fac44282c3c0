/*
 * Keeps one last-error code per thread and translates errno values into Win32 codes for it.
 */
#include "platform/win32/error.h"

#include <cerrno>

namespace {
// Each thread has its own slot, so a failure in one thread cannot overwrite the code another is
// about to read.
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

DWORD KvWin32ErrorFromErrno(int err) {
    switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    // Several errno values may share a code, so the mapping cannot be reversed.
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ELOOP: return ERROR_CANNOT_MAKE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EFBIG: return ERROR_DISK_FULL;
    case EIO: return ERROR_WRITE_FAULT;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EOVERFLOW: return ERROR_ARITHMETIC_OVERFLOW;
    // On Linux EOPNOTSUPP has the same value as ENOTSUP; a separate case for it would not compile.
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    default: return ERROR_INVALID_FUNCTION;
    }
}

DWORD KvSetLastErrorFromErrno() {
    // Call this straight after the failing call, since later library calls may change errno. An
    // errno of 0 stores ERROR_SUCCESS.
    const DWORD code = KvWin32ErrorFromErrno(errno);
    SetLastError(code);
    return code;
}
