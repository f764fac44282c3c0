// System::IO::FileStream over a POSIX file descriptor, with FileMode and FileAccess.
//
// The path is a byte string passed to open() unchanged (close-on-exec, mode 0666
// less the umask); Name() is its absolute, lexically normalised form. There is no
// buffering of its own: Read is one read(), Write writes every byte, Flush has
// nothing to do. A descriptor that cannot seek (a pipe) gives CanSeek false, and
// Length, Position, Seek and SetLength then raise NotSupportedException. Append
// opens at the end and refuses to seek or truncate before it (IOException).
#pragma once

#include <string>

#include "platform/dotnet/Stream.h"

namespace System::IO {

enum class FileMode : int32_t {
    CreateNew = 1,
    Create = 2,
    Open = 3,
    OpenOrCreate = 4,
    Truncate = 5,
    Append = 6,
};

enum class FileAccess : int32_t {
    Read = 1,
    Write = 2,
    ReadWrite = 3,
};

class KESTRAVA_API FileStream : public Stream {
public:
    // Argument faults raise ArgumentException or ArgumentOutOfRangeException ("path",
    // "mode", "access"); a file that cannot be opened raises IOException.
    FileStream(const std::string& path, FileMode mode, FileAccess access);
    ~FileStream() override;

    // Dispose() stays public beside the Dispose(bool) override.
    using Stream::Dispose;

    const std::string& Name() const noexcept { return m_name; }

    bool CanRead() const override;
    bool CanSeek() const override;
    bool CanWrite() const override;

    int64_t Length() const override;
    int64_t Position() const override;
    void Position(int64_t value) override;

    int Read(std::span<uint8_t> buffer, int offset, int count) override;
    void Write(std::span<const uint8_t> buffer, int offset, int count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    void SetLength(int64_t value) override;
    void Flush() override;

protected:
    void Dispose(bool disposing) override;

private:
    void ThrowIfClosed() const;
    void ThrowIfCannotSeek() const;

    int m_fd = -1;
    std::string m_name;
    FileAccess m_access;
    bool m_canSeek = false;
    int64_t m_appendStart = -1;  // Append mode: the file's size when opened
};

}  // namespace System::IO
