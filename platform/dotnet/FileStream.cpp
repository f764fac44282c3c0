/*
 * Implements a stream directly on a POSIX descriptor, turning failed system calls into .NET
 * exceptions. The constructor checks its arguments, opens the file, rejects directories, and
 * records whether the descriptor can seek and, for Append, where the old data ends. Later calls
 * rely on that state: m_fd below 0 means closed, and m_appendStart of 0 or more is a floor that
 * Seek and SetLength respect. The file position is kept by the kernel, not in the object, so Read,
 * Write and Seek all move the same offset.
 */
#include "platform/dotnet/FileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>

#include "platform/dotnet/Exception.h"

namespace System::IO {

namespace {

// Used only for the text of one argument error. The constructor has range-checked the mode by
// then, so the "?" fallback merely gives the function a return on every path.
const char* ModeName(FileMode mode) {
    switch (mode) {
        case FileMode::CreateNew: return "CreateNew";
        case FileMode::Create: return "Create";
        case FileMode::Open: return "Open";
        case FileMode::OpenOrCreate: return "OpenOrCreate";
        case FileMode::Truncate: return "Truncate";
        case FileMode::Append: return "Append";
    }
    return "?";
}

// Used for Name() and error texts, not for opening. The error_code overload keeps a failure, such
// as an unavailable working directory, from throwing; the path is then reported as given. With
// /data as working directory, "x/../a.bin" becomes "/data/a.bin" by text alone, without looking at
// links on disk.
std::string AbsoluteName(const std::string& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) {
        return path;
    }
    return absolute.lexically_normal().string();
}

// The error number is a parameter because errno may be overwritten by cleanup or string building
// before the message is made. ENOTDIR counts as not found, since a parent in the path is not a
// directory.
[[noreturn]] void ThrowOpenError(int error, const std::string& name) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            throw IOException("Could not find file '" + name + "'.");
        case EACCES:
        case EPERM:
        case EISDIR:
            throw IOException("Access to the path '" + name + "' is denied.");
        case EEXIST:
            throw IOException("The file '" + name + "' already exists.");
        default:
            throw IOException(std::string(std::strerror(error)) + ": '" + name + "'.");
    }
}

[[noreturn]] void ThrowIoError(int error) { throw IOException(std::strerror(error)); }

}  // namespace

FileStream::FileStream(const std::string& path, FileMode mode, FileAccess access) : m_access(access) {
    if (path.empty()) {
        throw ArgumentException("Empty path name is not legal.", "path");
    }
    // open() would stop at an embedded NUL and open another file.
    if (path.find('\0') != std::string::npos) {
        throw ArgumentException("Illegal characters in path.", "path");
    }
    // An enum with a fixed underlying type can hold any int32_t through a cast, so a value such as
    // 7 can arrive here. The comparison works because the enumerators run without gaps from
    // CreateNew (1) to Append (6).
    if (mode < FileMode::CreateNew || mode > FileMode::Append) {
        throw ArgumentOutOfRangeException("mode", "Enum value was out of legal range.");
    }
    if (access < FileAccess::Read || access > FileAccess::ReadWrite) {
        throw ArgumentOutOfRangeException("access", "Enum value was out of legal range.");
    }
    const bool writes = access != FileAccess::Read;
    // These modes create, empty or extend a file, so they need write access. Open and OpenOrCreate
    // are the two that may be combined with Read.
    if (!writes && (mode == FileMode::CreateNew || mode == FileMode::Create || mode == FileMode::Truncate ||
                    mode == FileMode::Append)) {
        throw ArgumentException(std::string("Combining FileMode: ") + ModeName(mode) +
                                    " with FileAccess: Read is invalid.",
                                "access");
    }
    if (mode == FileMode::Append && access != FileAccess::Write) {
        throw ArgumentException("Append access can be requested only in write-only mode.", "mode");
    }

    m_name = AbsoluteName(path);
    // Close-on-exec is set in open() itself, so no other thread can fork and exec between opening
    // the file and setting the flag.
    int flags = O_CLOEXEC;
    flags |= access == FileAccess::Read ? O_RDONLY : access == FileAccess::Write ? O_WRONLY : O_RDWR;
    switch (mode) {
        // O_EXCL makes an existing file fail with EEXIST. Create empties an existing file, while
        // Truncate lacks O_CREAT and so fails with ENOENT when there is none.
        case FileMode::CreateNew: flags |= O_CREAT | O_EXCL; break;
        case FileMode::Create: flags |= O_CREAT | O_TRUNC; break;
        case FileMode::Open: break;
        case FileMode::OpenOrCreate: flags |= O_CREAT; break;
        case FileMode::Truncate: flags |= O_TRUNC; break;
        // O_APPEND is not used: appending rests on the seek to the end below and on the
        // m_appendStart floor.
        case FileMode::Append: flags |= O_CREAT; break;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        ThrowOpenError(errno, m_name);
    }
    struct stat st {};
    // Opening a directory read-only succeeds on POSIX, so it has to be refused here. The error is
    // saved before close(), which may change errno, and EISDIR gives the same "denied" text as a
    // directory opened for writing.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        ThrowOpenError(error, m_name);
    }
    m_fd = fd;
    // A zero-byte move from the current position changes nothing but fails on a pipe, which makes
    // it a harmless test for seeking.
    m_canSeek = ::lseek(m_fd, 0, SEEK_CUR) >= 0;
    if (mode == FileMode::Append && m_canSeek) {
        const off_t end = ::lseek(m_fd, 0, SEEK_END);
        if (end < 0) {
            const int error = errno;
            // The destructor does not run when a constructor throws, so the descriptor must be
            // closed here. Inside the constructor this call reaches FileStream's own Dispose, not
            // an override in a derived class.
            Dispose(true);
            ThrowIoError(error);
        }
        m_appendStart = end;
    }
}

FileStream::~FileStream() { FileStream::Dispose(true); }

void FileStream::Dispose(bool disposing) {
    if (m_fd >= 0) {
        ::close(m_fd);
        // Marks the stream closed, so that a second Dispose, or the destructor after one, does not
        // close a number the system may have given to another file.
        m_fd = -1;
    }
    Stream::Dispose(disposing);
}

void FileStream::ThrowIfClosed() const {
    if (m_fd < 0) {
        throw ObjectDisposedException("", "Cannot access a closed file.");
    }
}

void FileStream::ThrowIfCannotSeek() const {
    ThrowIfClosed();
    if (!m_canSeek) {
        throw NotSupportedException("Stream does not support seeking.");
    }
}

bool FileStream::CanRead() const { return m_fd >= 0 && m_access != FileAccess::Write; }
bool FileStream::CanSeek() const { return m_fd >= 0 && m_canSeek; }
bool FileStream::CanWrite() const { return m_fd >= 0 && m_access != FileAccess::Read; }

int64_t FileStream::Length() const {
    ThrowIfCannotSeek();
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) {
        ThrowIoError(errno);
    }
    return st.st_size;
}

int64_t FileStream::Position() const {
    ThrowIfCannotSeek();
    const off_t pos = ::lseek(m_fd, 0, SEEK_CUR);
    if (pos < 0) {
        ThrowIoError(errno);
    }
    return pos;
}

void FileStream::Position(int64_t value) {
    if (value < 0) {
        throw ArgumentOutOfRangeException("value", "Non-negative number required.");
    }
    // Going through Seek applies the Append floor to this setter too. The check above gives a
    // negative value an argument error instead of Seek's IOException.
    Seek(value, SeekOrigin::Begin);
}

int FileStream::Read(std::span<uint8_t> buffer, int offset, int count) {
    ValidateBufferArguments(buffer.size(), offset, count);
    ThrowIfClosed();
    if (!CanRead()) {
        throw NotSupportedException("Stream does not support reading.");
    }
    // A request for nothing returns before read(), so here 0 does not mean end of file. For a
    // positive count it does, and a result below count is normal: callers needing all the bytes
    // must loop.
    if (count == 0) {
        return 0;
    }
    ssize_t n;
    do {
        n = ::read(m_fd, buffer.data() + offset, static_cast<size_t>(count));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        ThrowIoError(errno);
    }
    return static_cast<int>(n);
}

void FileStream::Write(std::span<const uint8_t> buffer, int offset, int count) {
    ValidateBufferArguments(buffer.size(), offset, count);
    ThrowIfClosed();
    if (!CanWrite()) {
        throw NotSupportedException("Stream does not support writing.");
    }
    const uint8_t* p = buffer.data() + offset;
    size_t left = static_cast<size_t>(count);
    // One write() may take only part of the data: of 10 bytes it may accept 4, and the next round
    // offers the other 6. If a later round fails, the bytes already accepted stay in the file and
    // the position has moved past them.
    while (left > 0) {
        const ssize_t n = ::write(m_fd, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ThrowIoError(errno);
        }
        // No progress without an error would repeat this loop forever, so it is reported as an I/O
        // error.
        if (n == 0) {
            ThrowIoError(EIO);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

int64_t FileStream::Seek(int64_t offset, SeekOrigin origin) {
    ValidateSeekOrigin(origin);
    ThrowIfCannotSeek();
    const int whence = origin == SeekOrigin::Begin ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
    const off_t current = ::lseek(m_fd, 0, SEEK_CUR);
    if (current < 0) {
        ThrowIoError(errno);
    }
    // Work out the target first, so a refused seek leaves the position unchanged.
    int64_t base = 0;
    if (whence == SEEK_CUR) {
        base = current;
    } else if (whence == SEEK_END) {
        base = Length();
    }
    if ((offset < 0 && base < -offset) ||
        (offset > 0 && base > std::numeric_limits<int64_t>::max() - offset)) {
        throw IOException("An attempt was made to move the position before the beginning of the stream.");
    }
    const int64_t target = base + offset;
    // With 100 bytes present at opening and 110 now, an offset of -20 from the end gives 90, which
    // is refused; -10 gives 100 and is allowed. Outside Append mode m_appendStart is -1 and this
    // test is skipped.
    if (m_appendStart >= 0 && target < m_appendStart) {
        throw IOException(
            "Unable seek backward to overwrite data that previously existed in a file opened in Append mode.");
    }
    // The target is already absolute, hence SEEK_SET whatever the origin. It may lie past the end:
    // the file does not grow until something is written there.
    const off_t pos = ::lseek(m_fd, static_cast<off_t>(target), SEEK_SET);
    if (pos < 0) {
        ThrowIoError(errno);
    }
    return pos;
}

void FileStream::SetLength(int64_t value) {
    if (value < 0) {
        throw ArgumentOutOfRangeException("value", "Non-negative number required.");
    }
    ThrowIfCannotSeek();
    if (!CanWrite()) {
        throw NotSupportedException("Stream does not support writing.");
    }
    if (m_appendStart >= 0 && value < m_appendStart) {
        throw IOException(
            "Unable to truncate data that previously existed in a file opened in Append mode.");
    }
    int rc;
    do {
        rc = ::ftruncate(m_fd, static_cast<off_t>(value));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ThrowIoError(errno);
    }
    // ftruncate() leaves the offset alone. Cutting 100 bytes to 40 with the position at 70 moves
    // it to 40; growing the file leaves it where it was. The Append floor cannot refuse this seek,
    // as value was checked against it above.
    if (Position() > value) {
        Seek(value, SeekOrigin::Begin);
    }
}

void FileStream::Flush() { ThrowIfClosed(); }

}  // namespace System::IO
