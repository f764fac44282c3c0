// Win32 error codes and the thread's last error.
#pragma once

#include "platform/com/hresult.h"

// Must stay 0: it is the value each thread's last error starts with, and what errno 0 maps to.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_INVALID_FUNCTION = 1;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
// Errno ENOTDIR maps here, but ENOENT maps to ERROR_FILE_NOT_FOUND. CreateFile looks at the parent
// folder to choose between the two when a name is missing.
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_BAD_FORMAT = 11;
inline constexpr DWORD ERROR_INVALID_DATA = 13;
inline constexpr DWORD ERROR_OUTOFMEMORY = 14;
inline constexpr DWORD ERROR_NOT_READY = 21;
inline constexpr DWORD ERROR_BAD_LENGTH = 24;
inline constexpr DWORD ERROR_WRITE_FAULT = 29;
inline constexpr DWORD ERROR_READ_FAULT = 30;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_LOCK_VIOLATION = 33;
inline constexpr DWORD ERROR_HANDLE_EOF = 38;
inline constexpr DWORD ERROR_HANDLE_DISK_FULL = 39;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
// The general mapping of EEXIST, for instance when CREATE_NEW meets an existing file.
inline constexpr DWORD ERROR_FILE_EXISTS = 80;
inline constexpr DWORD ERROR_CANNOT_MAKE = 82;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_BROKEN_PIPE = 109;
inline constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;
inline constexpr DWORD ERROR_DISK_FULL = 112;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
// Has no errno of its own: SetFilePointerEx chooses it when lseek reports EINVAL.
inline constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
inline constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
// Not always a failure: CreateFile sets it beside a valid handle when CREATE_ALWAYS or OPEN_ALWAYS
// found the file. CreateDirectory uses it as a real error, in place of ERROR_FILE_EXISTS.
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr DWORD ERROR_MORE_DATA = 234;
inline constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
inline constexpr DWORD ERROR_DIRECTORY = 267;
inline constexpr DWORD ERROR_ARITHMETIC_OVERFLOW = 534;
inline constexpr DWORD ERROR_NOACCESS = 998;
inline constexpr DWORD ERROR_MAPPED_ALIGNMENT = 1132;
inline constexpr DWORD ERROR_NOT_FOUND = 1168;
inline constexpr DWORD ERROR_ALREADY_INITIALIZED = 1247;
inline constexpr DWORD ERROR_COMMITMENT_LIMIT = 1455;
inline constexpr DWORD ERROR_TIMEOUT = 1460;
inline constexpr DWORD ERROR_UNSUPPORTED_TYPE = 1630;

// Read it right after a call has reported failure. Many successful calls, ReadFile among them,
// leave the previous code in place, so a nonzero value alone does not prove an error.
DWORD GetLastError();
void SetLastError(DWORD code);

// errno to Win32: ENOENT 2, ENOTDIR 3, EMFILE 4, EACCES/EPERM 5, EBADF 6, ENOMEM 8,
// EEXIST 80, EINVAL 87, ENOSPC 112, ENAMETOOLONG 206, ... (anything else ERROR_INVALID_FUNCTION).
DWORD KvWin32ErrorFromErrno(int err);
// Sets the last error from errno and returns it.
DWORD KvSetLastErrorFromErrno();
