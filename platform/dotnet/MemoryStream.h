// System::IO::MemoryStream.
//
// MemoryStream() owns a growable buffer. MemoryStream(buffer, writable) works over
// the caller's bytes, which must outlive it: capacity and length are the span's size,
// the position 0; it never grows ("Memory stream is not expandable."), but may shrink
// and grow back up to its capacity. Positions and lengths stay below 2^31, as in .NET.
#pragma once

#include <vector>

#include "platform/dotnet/Stream.h"

namespace System::IO {

class KESTRAVA_API MemoryStream : public Stream {
public:
    MemoryStream();
    // A span above INT32_MAX bytes raises ArgumentOutOfRangeException for "buffer".
    explicit MemoryStream(std::span<uint8_t> buffer, bool writable = true);
    ~MemoryStream() override;

    // Dispose() stays public beside the Dispose(bool) override.
    using Stream::Dispose;

    int64_t Capacity() const;
    // The bytes from 0 to the length; works after Close too.
    std::vector<uint8_t> ToArray() const;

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
    void ThrowIfNotWritable() const;
    // Makes room for `needed` bytes: grows an owned buffer, refuses on a fixed one.
    void EnsureCapacity(int64_t needed);

    std::vector<uint8_t> m_storage;  // the owned buffer (growable streams)
    uint8_t* m_data = nullptr;
    int64_t m_capacity = 0;
    int64_t m_length = 0;
    int64_t m_position = 0;
    bool m_expandable = true;
    bool m_writable = true;
    bool m_open = true;
};

}  // namespace System::IO
