// System::IO::Stream, the abstract byte stream (a reference type, held by
// std::shared_ptr), and SeekOrigin.
//
// Counts and offsets of Read and Write are int, as in .NET; positions and lengths are
// 64-bit. Calls a stream does not support raise NotSupportedException, failures of
// the medium IOException, calls on a closed stream ObjectDisposedException. Close()
// and Dispose() run Dispose(true) and may be repeated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/dotnet/IDisposable.h"
#include "platform/dotnet/KestravaApi.h"

namespace System::IO {

enum class SeekOrigin : int32_t {
    Begin = 0,
    Current = 1,
    End = 2,
};

class KESTRAVA_API Stream : public IDisposable {
public:
    virtual ~Stream();

    virtual bool CanRead() const = 0;
    virtual bool CanSeek() const = 0;
    virtual bool CanWrite() const = 0;

    virtual int64_t Length() const = 0;
    virtual int64_t Position() const = 0;
    virtual void Position(int64_t value) = 0;

    // Reads up to count bytes into buffer[offset...]; 0 at the end of the stream.
    virtual int Read(std::span<uint8_t> buffer, int offset, int count) = 0;
    // Writes all count bytes of buffer[offset...].
    virtual void Write(std::span<const uint8_t> buffer, int offset, int count) = 0;
    virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;
    virtual void SetLength(int64_t value) = 0;
    virtual void Flush() = 0;

    virtual void Close();
    void Dispose() override;

protected:
    Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Releases what the stream holds; called once or more, never throws.
    virtual void Dispose(bool disposing);

    // .NET's checks of a buffer, offset and count: offset or count negative give
    // ArgumentOutOfRangeException for that name, a range past the buffer's end
    // ArgumentException.
    static void ValidateBufferArguments(size_t bufferLength, int offset, int count);
    static void ValidateSeekOrigin(SeekOrigin origin);
};

}  // namespace System::IO
