/*
 * Implements the handle-based Win32 file calls on top of Linux file descriptors. CreateFile turns
 * access and disposition into open flags, opens through one of two routines, and wraps the
 * descriptor in a KvFileObject that closes it on destruction. The other handle calls get the
 * descriptor back through FileFrom, which rejects foreign or closed handles. The file position
 * lives in the kernel, so reads, writes, seeks and SetEndOfFile on one handle all act on the same
 * position. Failures become a return value plus the thread's last error, mostly by way of errno,
 * which must survive until it is translated.
 */
#include "platform/win32/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

// Seconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochInFileTimeSeconds = 11644473600LL;

// Returns FALSE so that a caller can set the code and leave in one statement.
BOOL FailWith(DWORD code) {
    SetLastError(code);
    return FALSE;
}

BOOL FailFromErrno() {
    KvSetLastErrorFromErrno();
    return FALSE;
}

// The file object of a handle, or null with ERROR_INVALID_HANDLE.
KvFileObject* FileFrom(HANDLE h) {
    // The dynamic_cast turns a handle to some other kind of object into null, so it ends in the
    // same error as an invalid one.
    auto* file = dynamic_cast<KvFileObject*>(KvHandleFrom(h));
    if (file == nullptr || file->fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return file;
}

int AccessFlags(DWORD access) {
    const bool read = (access & GENERIC_READ) != 0;
    const bool write = (access & GENERIC_WRITE) != 0;
    // Plain write access wins over append: GENERIC_WRITE with FILE_APPEND_DATA opens without
    // O_APPEND and can overwrite. GENERIC_READ with FILE_APPEND_DATA gives O_RDWR | O_APPEND,
    // where the kernel puts each write at the end.
    const bool append = !write && (access & FILE_APPEND_DATA) != 0;
    if (append) {
        return (read ? O_RDWR : O_WRONLY) | O_APPEND;
    }
    if (read && write) {
        return O_RDWR;
    }
    // Access without any of the tested bits, including 0, still opens for reading, since a
    // descriptor needs some mode.
    return write ? O_WRONLY : O_RDONLY;
}

// The access mode is a small field, not a set of bits, and O_RDONLY is 0, so it has to be masked
// out and compared.
bool IsWritable(int flags) { return (flags & O_ACCMODE) != O_RDONLY; }

// Closes fd and returns -1 with errno kept.
int CloseKeepErrno(int fd) {
    // close may set errno itself and would hide the error that the caller is about to report.
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
}

// Refuses directories (as Windows does) once the descriptor is open.
int CheckOpened(int fd) {
    // A failed open passes straight through with its errno, so this can be wrapped around
    // OpenRetry directly.
    if (fd < 0) {
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        return CloseKeepErrno(fd);
    }
    // A read-only open of a directory succeeds on Linux, so the type has to be checked afterwards.
    // EISDIR later becomes ERROR_ACCESS_DENIED.
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return CloseKeepErrno(fd);
    }
    return fd;
}

// Repeats an open that a signal interrupted. The mode matters only with O_CREAT, so callers
// opening existing files pass 0.
int OpenRetry(const char* path, int flags, mode_t mode) {
    int fd;
    do {
        fd = open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// A delete-on-close file: the name never outlives the open. A new file is made with
// O_EXCL and O_NOFOLLOW (mode 0600) so that nothing planted under the name is
// followed or reused; the name is removed at once.
int OpenDeleteOnClose(const char* path, int accessFlags, DWORD disposition, bool* existed) {
    const int base = accessFlags | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
    // Other processes may create or remove the name between the steps below. A lost race starts a
    // new pass, and the limit of eight keeps a constantly changing name from looping forever.
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (disposition != OPEN_EXISTING && disposition != TRUNCATE_EXISTING) {
            const int fd = OpenRetry(path, base | O_CREAT | O_EXCL, 0600);
            if (fd >= 0) {
                // The data stays reachable through the descriptor after the name is gone; the
                // kernel frees it when the last descriptor closes.
                if (unlink(path) != 0) {
                    return CloseKeepErrno(fd);
                }
                return fd;
            }
            // Only a name that is already taken leads on to the handling of existing files, and
            // for CREATE_NEW that is the final answer.
            if (errno != EEXIST || disposition == CREATE_NEW) {
                return -1;
            }
        }
        *existed = true;
        struct stat st;
        // lstat examines the link itself where stat would follow it, so that a symbolic link can
        // be refused with ELOOP below.
        if (lstat(path, &st) != 0) {
            if (errno == ENOENT && disposition != OPEN_EXISTING && disposition != TRUNCATE_EXISTING) {
                continue;  // removed meanwhile: create it
            }
            return -1;
        }
        if (S_ISLNK(st.st_mode)) {
            errno = ELOOP;
            return -1;
        }
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return -1;
        }
        if (disposition == CREATE_ALWAYS) {
            // Replace: drop the old name first, so an old file that cannot be removed
            // is never truncated, then make a fresh one.
            if (unlink(path) != 0 && errno != ENOENT) {
                return -1;
            }
            // The next pass creates the file with O_EXCL. The existed flag stays set, so
            // CreateFile still reports ERROR_ALREADY_EXISTS for the replaced file.
            continue;
        }
        // Reached for OPEN_EXISTING, TRUNCATE_EXISTING and OPEN_ALWAYS. O_NOFOLLOW in base still
        // refuses a link that took the name after lstat.
        const int fd = OpenRetry(path, base | (disposition == TRUNCATE_EXISTING ? O_TRUNC : 0), 0);
        if (fd < 0) {
            if (errno == ENOENT && disposition == OPEN_ALWAYS) {
                continue;
            }
            return -1;
        }
        // CheckOpened has already closed the descriptor when it fails; closing it again could hit
        // one that another thread has just opened.
        if (CheckOpened(fd) < 0) {
            return -1;
        }
        if (unlink(path) != 0) {
            return CloseKeepErrno(fd);
        }
        return fd;
    }
    errno = EEXIST;
    return -1;
}

int OpenNormal(const char* path, int accessFlags, DWORD disposition, mode_t mode, bool* existed) {
    // Unlike the delete-on-close path, this one has no O_NOFOLLOW, so opening an existing name
    // follows symbolic links.
    const int base = accessFlags | O_CLOEXEC | O_NOCTTY;
    switch (disposition) {
    case CREATE_NEW:
        return CheckOpened(OpenRetry(path, base | O_CREAT | O_EXCL, mode));
    case OPEN_EXISTING:
        return CheckOpened(OpenRetry(path, base, 0));
    case TRUNCATE_EXISTING:
        return CheckOpened(OpenRetry(path, base | O_TRUNC, 0));
    default:
        break;
    }
    // CREATE_ALWAYS and OPEN_ALWAYS report whether the file was there.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // O_CREAT alone would not tell a new file from an old one. Trying O_EXCL first and a plain
        // open second gives the answer, and a file just created needs no directory check.
        int fd = OpenRetry(path, base | O_CREAT | O_EXCL, mode);
        if (fd >= 0) {
            return fd;
        }
        if (errno != EEXIST) {
            return -1;
        }
        fd = OpenRetry(path, base | (disposition == CREATE_ALWAYS ? O_TRUNC : 0), 0);
        if (fd >= 0) {
            *existed = true;
            return CheckOpened(fd);
        }
        // ENOENT here means that the file vanished after the first open saw it, so the next pass
        // tries to create it again.
        if (errno != ENOENT) {
            return -1;
        }
    }
    // A dangling symbolic link also ends here: O_EXCL finds the name taken, the plain open finds
    // no target, and all eight passes repeat that.
    errno = EEXIST;
    return -1;
}

// Windows tells a missing file from a missing folder on the way to it.
void SetOpenError(const char* path) {
    if (errno == ENOENT) {
        std::string parent(path);
        const size_t slash = parent.find_last_of('/');
        // "a/b.txt" gives "a", "/b.txt" gives "/", and a bare "b.txt" gives the current folder. If
        // that parent is a folder, ENOENT goes on to become ERROR_FILE_NOT_FOUND.
        parent = slash == std::string::npos ? "." : slash == 0 ? "/" : parent.substr(0, slash);
        struct stat st;
        if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return;
        }
    }
    KvSetLastErrorFromErrno();
}

FILETIME FromTimespec(const struct statx_timestamp& t) { return KvFileTimeFromUnix(t.tv_sec, t.tv_nsec); }

bool StatFile(int fd, struct statx* out) {
    // AT_EMPTY_PATH makes statx describe fd itself. Asking for STATX_BTIME does not guarantee a
    // birth time, so callers must test stx_mask before using stx_btime.
    return statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, out) == 0;
}

}  // namespace

KvFileObject::~KvFileObject() {
    if (fd >= 0) {
        close(fd);  // never retried: the descriptor is gone even after EINTR
    }
}

// A FILETIME counts ticks of 100 ns since 1601. Unix time 0 becomes 11644473600 * 10000000 =
// 116444736000000000 ticks, split into high 0x019DB1DE and low 0xD53E8000. Times outside the
// representable range give 0.
FILETIME KvFileTimeFromUnix(int64_t seconds, int64_t nanoseconds) {
    int64_t ticks = 0;
    // The upper bound keeps the multiplication within int64_t. Being strict, it leaves at least
    // 14775807 ticks spare, enough for the at most 9999999 that the nanoseconds of one second add.
    if (seconds >= -kUnixEpochInFileTimeSeconds && seconds < INT64_MAX / 10000000 - kUnixEpochInFileTimeSeconds) {
        ticks = (seconds + kUnixEpochInFileTimeSeconds) * 10000000 + nanoseconds / 100;
        if (ticks < 0) {
            ticks = 0;
        }
    }
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
    return ft;
}

// Takes ownership of fd: if the object cannot be allocated, the descriptor is closed here. Failure
// is null, not INVALID_HANDLE_VALUE, so CreateFile and KvDuplicateFileHandle convert it.
HANDLE KvFileHandleFromDescriptor(int fd) {
    if (fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto* file = new (std::nothrow) KvFileObject(fd);
    if (file == nullptr) {
        close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The handle carries the address of the KvHandleObject base, which may differ from that of the
    // derived object. FileFrom gets back to the derived type with its cast.
    return static_cast<KvHandleObject*>(file);
}

HANDLE CreateFile(const char* path, DWORD access, DWORD /*share*/, void* /*security*/, DWORD disposition,
                  DWORD flagsAndAttributes, HANDLE /*templ*/) {
    // The range test relies on the dispositions being consecutive numbers from CREATE_NEW to
    // TRUNCATE_EXISTING.
    if (path == nullptr || disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (path[0] == '\0') {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const int accessFlags = AccessFlags(access);
    // POSIX leaves O_TRUNC on a read-only open unspecified, so the combination is refused before
    // the file is touched.
    if (disposition == TRUNCATE_EXISTING && !IsWritable(accessFlags)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    bool existed = false;
    int fd;
    if (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) {
        fd = OpenDeleteOnClose(path, accessFlags, disposition, &existed);
    } else {
        // The mode applies only if the file is created, and the umask reduces it: 0666 under umask
        // 022 gives 0644. Even with 0444 the descriptor that creates the file keeps its write
        // access.
        const mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
        fd = OpenNormal(path, accessFlags, disposition, mode, &existed);
    }
    if (fd < 0) {
        SetOpenError(path);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = KvFileHandleFromDescriptor(fd);
    if (h == nullptr) {
        return INVALID_HANDLE_VALUE;
    }
    const bool reportsExisting = disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
    // The last error is set on success too, because it is how a caller learns whether the file was
    // already there. ERROR_SUCCESS clears any older code.
    SetLastError(reportsExisting && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

BOOL ReadFile(HANDLE h, void* buffer, DWORD toRead, DWORD* read, void* overlapped) {
    // Cleared before any check, so that the count is defined on each failure path.
    if (read != nullptr) {
        *read = 0;
    }
    KvFileObject* file = FileFrom(h);
    if (file == nullptr) {
        return FALSE;
    }
    if (overlapped != nullptr) {
        return FailWith(ERROR_NOT_SUPPORTED);
    }
    if (buffer == nullptr && toRead != 0) {
        return FailWith(ERROR_INVALID_PARAMETER);
    }
    DWORD done = 0;
    // Keeps reading until the request is full or the file ends, so TRUE with a short count means
    // end of file, and TRUE with 0 means it was already there. On a pipe this waits for the full
    // count or for the writers to close.
    while (done < toRead) {
        const ssize_t n = ::read(file->fd, static_cast<char*>(buffer) + done, toRead - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Bytes read before the error are in the buffer and the position has moved past them,
            // so they are counted although the call fails.
            if (read != nullptr) {
                *read = done;
            }
            return FailFromErrno();
        }
        if (n == 0) {
            break;  // end of file
        }
        done += static_cast<DWORD>(n);
    }
    if (read != nullptr) {
        *read = done;
    }
    return TRUE;
}

BOOL WriteFile(HANDLE h, const void* buffer, DWORD toWrite, DWORD* written, void* overlapped) {
    if (written != nullptr) {
        *written = 0;
    }
    KvFileObject* file = FileFrom(h);
    if (file == nullptr) {
        return FALSE;
    }
    if (overlapped != nullptr) {
        return FailWith(ERROR_NOT_SUPPORTED);
    }
    if (buffer == nullptr && toWrite != 0) {
        return FailWith(ERROR_INVALID_PARAMETER);
    }
    DWORD done = 0;
    BOOL ok = TRUE;
    // write may accept only part of the data, so the loop continues from the first unwritten byte.
    while (done < toWrite) {
        const ssize_t n = ::write(file->fd, static_cast<const char*>(buffer) + done, toWrite - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ok = FailFromErrno();
            break;
        }
        if (n == 0) {
            // No progress without an error: the device has no room.
            ok = FailWith(ERROR_DISK_FULL);
            break;
        }
        done += static_cast<DWORD>(n);
    }
    // Runs after success and failure alike: if 4096 of 10000 bytes went out before an error, the
    // caller gets FALSE and 4096.
    if (written != nullptr) {
        *written = done;
    }
    return ok;
}

BOOL SetFilePointerEx(HANDLE h, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD moveMethod) {
    KvFileObject* file = FileFrom(h);
    if (file == nullptr) {
        return FALSE;
    }
    int whence;
    switch (moveMethod) {
    case FILE_BEGIN: whence = SEEK_SET; break;
    case FILE_CURRENT: whence = SEEK_CUR; break;
    case FILE_END: whence = SEEK_END; break;
    default: return FailWith(ERROR_INVALID_PARAMETER);
    }
    // A target beyond the end is accepted and does not change the size; a later write or
    // SetEndOfFile does. FILE_END with -10 on a 100-byte file gives 90, and FILE_CURRENT with 0
    // just queries the position.
    const off_t pos = lseek(file->fd, static_cast<off_t>(distance.QuadPart), whence);
    if (pos < 0) {
        // lseek refuses a negative target with EINVAL; Windows names it.
        return errno == EINVAL ? FailWith(ERROR_NEGATIVE_SEEK) : FailFromErrno();
    }
    if (newPosition != nullptr) {
        newPosition->QuadPart = static_cast<LONGLONG>(pos);
    }
    return TRUE;
}

// Makes the current position the new length, growing or cutting the file. Callers therefore move
// the position with SetFilePointerEx first; it stays where it is.
BOOL SetEndOfFile(HANDLE h) {
    KvFileObject* file = FileFrom(h);
    if (file == nullptr) {
        return FALSE;
    }
    const int flags = fcntl(file->fd, F_GETFL);
    if (flags < 0) {
        return FailFromErrno();
    }
    // Checked up front so that a read-only handle gives ERROR_ACCESS_DENIED rather than a code
    // derived from the errno of ftruncate.
    if (!IsWritable(flags)) {
        return FailWith(ERROR_ACCESS_DENIED);
    }
    const off_t pos = lseek(file->fd, 0, SEEK_CUR);
    if (pos < 0) {
        return FailFromErrno();
    }
    struct stat st;
    if (fstat(file->fd, &st) != 0) {
        return FailFromErrno();
    }
    if (pos > st.st_size) {
        // Reserve the blocks now: a mapped file whose pages cannot be backed raises
        // SIGBUS on first touch instead of failing here.
        int rc;
        do {
            // posix_fallocate returns its error and does not set errno, hence the copy into errno
            // below. With a size of 100 and a position of 4096 it reserves 3996 bytes from offset
            // 100; the test above keeps the length from being 0, which it rejects.
            rc = posix_fallocate(file->fd, st.st_size, pos - st.st_size);
        } while (rc == EINTR);
        // These three codes are taken to mean that space cannot be reserved on this file, and
        // ftruncate then extends it without reserved blocks. Others, such as ENOSPC, fail the
        // call.
        if (rc != 0 && rc != EOPNOTSUPP && rc != ENOSYS && rc != EINVAL) {
            errno = rc;
            return FailFromErrno();
        }
    }
    int rc;
    do {
        // Does the cutting, and the growing where nothing could be reserved. After a successful
        // reservation the size already equals pos.
        rc = ftruncate(file->fd, pos);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? TRUE : FailFromErrno();
}

BOOL FlushFileBuffers(HANDLE h) {
    KvFileObject* file = FileFrom(h);
    if (file == nullptr) {
        return FALSE;
    }
    int rc;
    do {
        rc = fsync(file->fd);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? TRUE : FailFromErrno();
}

BOOL GetFileSizeEx(HANDLE h, LARGE_INTEGER* size) {
    KvFileObject* file = FileFrom(h);
    if (file == nullptr) {
        return FALSE;
    }
    if (size == nullptr) {
        return FailWith(ERROR_INVALID_PARAMETER);
    }
    struct stat st;
    // Asks for the size without seeking, so the file position is left alone.
    if (fstat(file->fd, &st) != 0) {
        return FailFromErrno();
    }
    size->QuadPart = static_cast<LONGLONG>(st.st_size);
    return TRUE;
}

BOOL GetFileTime(HANDLE h, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite) {
    KvFileObject* file = FileFrom(h);
    if (file == nullptr) {
        return FALSE;
    }
    struct statx stx;
    if (!StatFile(file->fd, &stx)) {
        return FailFromErrno();
    }
    if (creation != nullptr) {
        // Not every file system records a birth time; the last write is the closest.
        *creation = FromTimespec((stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_mtime);
    }
    if (lastAccess != nullptr) {
        *lastAccess = FromTimespec(stx.stx_atime);
    }
    if (lastWrite != nullptr) {
        *lastWrite = FromTimespec(stx.stx_mtime);
    }
    return TRUE;
}

BOOL GetFileInformationByHandle(HANDLE h, BY_HANDLE_FILE_INFORMATION* info) {
    KvFileObject* file = FileFrom(h);
    if (file == nullptr) {
        return FALSE;
    }
    if (info == nullptr) {
        return FailWith(ERROR_INVALID_PARAMETER);
    }
    struct statx stx;
    if (!StatFile(file->fd, &stx)) {
        return FailFromErrno();
    }
    std::memset(info, 0, sizeof *info);
    constexpr DWORD kDirectory = 0x10;
    // CreateFile refuses directories, but KvFileHandleFromDescriptor accepts any descriptor, so a
    // directory can still arrive here.
    info->dwFileAttributes = S_ISDIR(stx.stx_mode) ? kDirectory : FILE_ATTRIBUTE_NORMAL;
    // Read-only means that nobody has a write bit: 0444 qualifies, 0644 does not.
    // FILE_ATTRIBUTE_NORMAL is dropped because it is valid only on its own.
    if ((stx.stx_mode & 0222) == 0) {
        info->dwFileAttributes = (info->dwFileAttributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_READONLY;
    }
    info->ftCreationTime = FromTimespec((stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_mtime);
    info->ftLastAccessTime = FromTimespec(stx.stx_atime);
    info->ftLastWriteTime = FromTimespec(stx.stx_mtime);
    // Folds the device number into 32 bits: major 8, minor 1 gives 0x800001. Together with the
    // inode in the file index it lets a caller tell whether two handles refer to the same file.
    info->dwVolumeSerialNumber = (stx.stx_dev_major << 20) ^ stx.stx_dev_minor;
    info->nFileSizeHigh = static_cast<DWORD>(stx.stx_size >> 32);
    info->nFileSizeLow = static_cast<DWORD>(stx.stx_size & 0xFFFFFFFFu);
    info->nNumberOfLinks = stx.stx_nlink;
    info->nFileIndexHigh = static_cast<DWORD>(stx.stx_ino >> 32);
    info->nFileIndexLow = static_cast<DWORD>(stx.stx_ino & 0xFFFFFFFFu);
    return TRUE;
}

HANDLE KvDuplicateFileHandle(HANDLE h) {
    KvFileObject* file = FileFrom(h);
    if (file == nullptr) {
        return INVALID_HANDLE_VALUE;
    }
    // The new descriptor shares the open file with the old one, so a seek or read through either
    // handle moves the position of both. Each handle is still closed separately.
    const int fd = fcntl(file->fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        KvSetLastErrorFromErrno();
        return INVALID_HANDLE_VALUE;
    }
    HANDLE dup = KvFileHandleFromDescriptor(fd);
    return dup != nullptr ? dup : INVALID_HANDLE_VALUE;
}

// Lends the descriptor without giving it up: the handle still closes it, so callers must not, and
// it is valid only while the handle lives.
int KvFileDescriptor(HANDLE h) {
    KvFileObject* file = FileFrom(h);
    return file != nullptr ? file->fd : -1;
}

BOOL DeleteFile(const char* path) {
    if (path == nullptr) {
        return FailWith(ERROR_INVALID_PARAMETER);
    }
    // Removes the name only; handles already open keep working on the data. A directory gives
    // EISDIR on Linux and so ERROR_ACCESS_DENIED.
    return unlink(path) == 0 ? TRUE : FailFromErrno();
}

BOOL CreateDirectory(const char* path, void* /*security*/) {
    if (path == nullptr) {
        return FailWith(ERROR_INVALID_PARAMETER);
    }
    if (mkdir(path, 0777) == 0) {
        return TRUE;
    }
    // Two codes differ from the general mapping: an existing name is ERROR_ALREADY_EXISTS, not
    // ERROR_FILE_EXISTS, and ENOENT can only concern a folder on the way.
    switch (errno) {
    case EEXIST: return FailWith(ERROR_ALREADY_EXISTS);
    case ENOENT: return FailWith(ERROR_PATH_NOT_FOUND);
    default: return FailFromErrno();
    }
}

DWORD GetTempPath(DWORD bufferLength, char* buffer) {
    // Read at every call, so that a changed $TMPDIR takes effect at once.
    const char* dir = secure_getenv("TMPDIR");
    // secure_getenv also returns null when the process runs with raised privileges, so such a
    // process uses /tmp whatever its environment says.
    if (dir == nullptr || dir[0] == '\0') {
        dir = "/tmp";
    }
    std::string path(dir);
    if (path.back() != '/') {
        path += '/';
    }
    // Keeps length + 1 below from wrapping to 0 in a DWORD.
    if (path.size() >= 0xFFFFFFFFu) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    const DWORD length = static_cast<DWORD>(path.size());
    // The two results count differently. For "/tmp/" a buffer of 6 or more is filled and 5 is
    // returned, without the terminator; a smaller or null one is left untouched and 6 is returned,
    // the size needed.
    if (buffer == nullptr || bufferLength < length + 1) {
        return length + 1;
    }
    std::memcpy(buffer, path.c_str(), length + 1);
    return length;
}

UINT GetTempFileName(const char* path, const char* prefix, UINT unique, char* tempFileName) {
    if (path == nullptr || tempFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string base(path[0] != '\0' ? path : ".");
    if (base.back() != '/') {
        base += '/';
    }
    if (prefix != nullptr) {
        // Uses at most three characters of the prefix and reads no further, so a longer one is cut
        // and not refused.
        base.append(prefix, strnlen(prefix, 3));
    }
    auto build = [&](UINT number, std::string* out) {
        char hex[8];
        // The mask limits the number to four hex digits, which fit in hex with the terminator.
        // Path "/tmp", prefix "abcd" and number 0x1A2B give "/tmp/abc1A2B.tmp".
        std::snprintf(hex, sizeof hex, "%X", number & 0xFFFFu);
        *out = base + hex + ".tmp";
        // Strictly less leaves room for the terminator, so a tempFileName of MAX_PATH bytes is
        // large enough.
        return out->size() < MAX_PATH;
    };
    std::string name;
    // With a number from the caller the name is only built: no file is created and nothing checks
    // whether one exists.
    if (unique != 0) {
        if (!build(unique, &name)) {
            SetLastError(ERROR_BUFFER_OVERFLOW);
            return 0;
        }
        std::memcpy(tempFileName, name.c_str(), name.size() + 1);
        return unique & 0xFFFFu;
    }
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Time and process id merely spread the starting points to make collisions rare; O_EXCL below
    // is what makes the name unique.
    UINT number = static_cast<UINT>((now.tv_nsec / 1000) ^ getpid()) & 0xFFFFu;
    for (UINT tries = 0; tries < 0xFFFF; ++tries) {
        // 0 is skipped because returning it means failure. After 0xFFFF the increment gives
        // 0x10000, which masks to 0 and becomes 1, so the 0xFFFF tries cover each nonzero number
        // once.
        number = (number & 0xFFFFu) == 0 ? 1 : (number & 0xFFFFu);
        if (!build(number, &name)) {
            SetLastError(ERROR_BUFFER_OVERFLOW);
            return 0;
        }
        // Creating the file claims the name in one step. The empty file is left in place after
        // closing, so that no other caller is given the same name.
        const int fd = OpenRetry(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
            std::memcpy(tempFileName, name.c_str(), name.size() + 1);
            SetLastError(ERROR_SUCCESS);
            return number;
        }
        // Only a taken name is worth another number; an error such as a missing folder would
        // repeat for all of them.
        if (errno != EEXIST) {
            KvSetLastErrorFromErrno();
            return 0;
        }
        ++number;
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}
