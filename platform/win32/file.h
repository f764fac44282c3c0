// Files with the Win32 meanings the engine relies on, over POSIX descriptors.
// Paths are UTF-8 with '/' separators. Every failure sets the last error
// (error.h) and returns FALSE, INVALID_HANDLE_VALUE or 0 as its Win32 original does.
#pragma once

#include "platform/win32/error.h"
#include "platform/win32/handle.h"

inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD FILE_APPEND_DATA = 0x00000004;

inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;

inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
inline constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x00000100;
inline constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000;
inline constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000;
inline constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000;
inline constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000;

inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;

inline constexpr DWORD MAX_PATH = 260;

struct BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
};

// The object behind every file handle: one open descriptor, closed with the handle.
struct KvFileObject : KvHandleObject {
    explicit KvFileObject(int descriptor) : fd(descriptor) {}
    ~KvFileObject() override;
    KvFileObject(const KvFileObject&) = delete;
    KvFileObject& operator=(const KvFileObject&) = delete;
    int fd;
};

// Opens with O_CLOEXEC always. Share modes are accepted and ignored (POSIX has no
// mandatory sharing); a directory is refused with ERROR_ACCESS_DENIED. On success the
// last error is ERROR_ALREADY_EXISTS when CREATE_ALWAYS or OPEN_ALWAYS found the file,
// else 0. FILE_FLAG_DELETE_ON_CLOSE files are made with mode
// 0600, O_EXCL and O_NOFOLLOW and unlinked at once (or made with O_TMPFILE), so no
// name is left behind; opening an existing name delete-on-close does not fail (the
// existing file is replaced the same way: CREATE_ALWAYS removes the old name and makes
// a fresh file, the other dispositions open it and remove the name; a symbolic link is
// refused). CREATE_NEW still fails on an existing name. FILE_APPEND_DATA without GENERIC_WRITE
// opens for appending. `security` and `templ` are ignored.
HANDLE CreateFile(const char* path, DWORD access, DWORD share, void* security, DWORD disposition,
                  DWORD flagsAndAttributes, HANDLE templ);
// Loops over short transfers and EINTR; *read < toRead only at the end of the file.
BOOL ReadFile(HANDLE h, void* buffer, DWORD toRead, DWORD* read, void* overlapped);
// Loops over short transfers and EINTR; a write that cannot complete fails
// (ERROR_DISK_FULL when the disk is full) with *written holding what was written.
BOOL WriteFile(HANDLE h, const void* buffer, DWORD toWrite, DWORD* written, void* overlapped);
BOOL SetFilePointerEx(HANDLE h, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD moveMethod);
// Sets the size to the current position; growth is allocated (posix_fallocate) so
// that a mapped file cannot turn a full disk into SIGBUS.
BOOL SetEndOfFile(HANDLE h);
BOOL FlushFileBuffers(HANDLE h);
BOOL GetFileSizeEx(HANDLE h, LARGE_INTEGER* size);
BOOL GetFileTime(HANDLE h, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite);
BOOL GetFileInformationByHandle(HANDLE h, BY_HANDLE_FILE_INFORMATION* info);
// A second handle on the same open file (dup): the position is shared.
HANDLE KvDuplicateFileHandle(HANDLE h);
// The descriptor behind a file handle, or -1.
int KvFileDescriptor(HANDLE h);
// A file handle that owns descriptor fd (closed with the handle); null when fd < 0
// or out of memory (then fd is closed).
HANDLE KvFileHandleFromDescriptor(int fd);

BOOL DeleteFile(const char* path);
// One level; fails with ERROR_ALREADY_EXISTS when it exists.
BOOL CreateDirectory(const char* path, void* security);

// $TMPDIR (when set and not empty), else /tmp, with a trailing '/'. Returns the length
// without the terminator, or the size needed (with it) when bufferLength is short, 0 on failure.
DWORD GetTempPath(DWORD bufferLength, char* buffer);
// Builds "<path>/<prefix up to 3 chars><hex>.tmp". With unique 0 it picks a free name
// and CREATES the file (empty, mode 0600), as Windows does; the caller owns the file
// and must delete it, or open the name delete-on-close with CREATE_ALWAYS or
// OPEN_EXISTING, which removes it at once (no empty file is left behind). With
// unique != 0 it only builds the name. tempFileName must hold MAX_PATH characters; a
// longer name fails with ERROR_BUFFER_OVERFLOW. Returns the number used, or 0 on failure.
UINT GetTempFileName(const char* path, const char* prefix, UINT unique, char* tempFileName);

// FILETIME (100 ns since 1601) from a POSIX time.
FILETIME KvFileTimeFromUnix(int64_t seconds, int64_t nanoseconds);
