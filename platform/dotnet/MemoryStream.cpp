/*
 * Keeps a stream's bytes in one contiguous block reached through m_data, which points either into
 * m_storage or at the caller's span. Reads, writes and seeks share one position, which may lie
 * beyond the length; the length stays within the capacity. Write and SetLength go through
 * EnsureCapacity before they touch bytes or length, so a refused growth changes nothing. Closing
 * only clears a flag that the reading, writing and seeking calls check, and the bytes remain.
 */
#include "platform/dotnet/MemoryStream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/dotnet/Exception.h"

namespace System::IO {

namespace {

// Upper bound of length, capacity and position; sums of two such values are formed in int64_t and
// cannot overflow.
constexpr int64_t kMaxLength = std::numeric_limits<int32_t>::max();
constexpr int64_t kMinGrowth = 256;
constexpr const char* kLengthRange = "Stream length must be non-negative and less than 2^31 - 1 - origin.";

}  // namespace

MemoryStream::MemoryStream() = default;

MemoryStream::MemoryStream(std::span<uint8_t> buffer, bool writable)
    : m_data(buffer.data()), m_expandable(false), m_writable(writable) {
    if (buffer.size() > static_cast<size_t>(kMaxLength)) {
        throw ArgumentOutOfRangeException("buffer");
    }
    m_capacity = static_cast<int64_t>(buffer.size());
    m_length = m_capacity;
}

MemoryStream::~MemoryStream() { MemoryStream::Dispose(true); }

// Repeated calls have the same effect. Buffer and length are kept, which is what lets ToArray work
// afterwards.
void MemoryStream::Dispose(bool disposing) {
    m_open = false;
    Stream::Dispose(disposing);
}

void MemoryStream::ThrowIfClosed() const {
    if (!m_open) {
        throw ObjectDisposedException("", "Cannot access a closed Stream.");
    }
}

void MemoryStream::ThrowIfNotWritable() const {
    if (!m_writable) {
        throw NotSupportedException("Stream does not support writing.");
    }
}

int64_t MemoryStream::Capacity() const {
    ThrowIfClosed();
    return m_capacity;
}

std::vector<uint8_t> MemoryStream::ToArray() const { return std::vector<uint8_t>(m_data, m_data + m_length); }

bool MemoryStream::CanRead() const { return m_open; }
bool MemoryStream::CanSeek() const { return m_open; }
bool MemoryStream::CanWrite() const { return m_open && m_writable; }

int64_t MemoryStream::Length() const {
    ThrowIfClosed();
    return m_length;
}

int64_t MemoryStream::Position() const {
    ThrowIfClosed();
    return m_position;
}

void MemoryStream::Position(int64_t value) {
    if (value < 0) {
        throw ArgumentOutOfRangeException("value", "Non-negative number required.");
    }
    ThrowIfClosed();
    if (value > kMaxLength) {
        throw ArgumentOutOfRangeException("value", kLengthRange);
    }
    m_position = value;
}

void MemoryStream::EnsureCapacity(int64_t needed) {
    if (needed <= m_capacity) {
        return;
    }
    if (!m_expandable) {
        throw NotSupportedException("Memory stream is not expandable.");
    }
    // Doubling keeps repeated small writes from reallocating each time. From capacity 0, needing
    // 10 gives 256; from 256, needing 257 gives 512 and needing 2000 gives 2000.
    const int64_t grown = std::min(kMaxLength, std::max({needed, kMinGrowth, m_capacity * 2}));
    m_storage.resize(static_cast<size_t>(grown));
    // resize may move the bytes, so the old pointer must not be used past this point.
    m_data = m_storage.data();
    m_capacity = grown;
}

int MemoryStream::Read(std::span<uint8_t> buffer, int offset, int count) {
    ValidateBufferArguments(buffer.size(), offset, count);
    ThrowIfClosed();
    // Negative when the position lies past the end, which then reads as end of stream. With length
    // 10, position 7 and count 5, 3 bytes are copied.
    const int64_t available = m_length - m_position;
    if (available <= 0 || count == 0) {
        return 0;
    }
    const int n = static_cast<int>(std::min<int64_t>(available, count));
    std::memcpy(buffer.data() + offset, m_data + m_position, static_cast<size_t>(n));
    m_position += n;
    return n;
}

void MemoryStream::Write(std::span<const uint8_t> buffer, int offset, int count) {
    ValidateBufferArguments(buffer.size(), offset, count);
    ThrowIfClosed();
    ThrowIfNotWritable();
    const int64_t end = m_position + count;
    if (end > kMaxLength) {
        throw IOException("Stream was too long.");
    }
    // With length 4 and position 10, writing 2 bytes zeroes 4 to 9 and ends at length 12. A count
    // of 0 there still extends the length to 10.
    if (end > m_length) {
        EnsureCapacity(end);
        // A position past the end leaves a gap, which reads as zeros.
        if (m_position > m_length) {
            std::memset(m_data + m_length, 0, static_cast<size_t>(m_position - m_length));
        }
        m_length = end;
    }
    if (count > 0) {
        std::memcpy(m_data + m_position, buffer.data() + offset, static_cast<size_t>(count));
    }
    m_position = end;
}

int64_t MemoryStream::Seek(int64_t offset, SeekOrigin origin) {
    ValidateSeekOrigin(origin);
    ThrowIfClosed();
    // Bounding the offset first keeps base + offset from overflowing. From the end of a 10-byte
    // stream, -3 lands on 7.
    if (offset > kMaxLength || offset < -kMaxLength) {
        throw ArgumentOutOfRangeException("offset", kLengthRange);
    }
    const int64_t base = origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? m_position : m_length;
    const int64_t target = base + offset;
    if (target < 0) {
        throw IOException("An attempt was made to move the position before the beginning of the stream.");
    }
    if (target > kMaxLength) {
        throw ArgumentOutOfRangeException("offset", kLengthRange);
    }
    m_position = target;
    return m_position;
}

void MemoryStream::SetLength(int64_t value) {
    if (value < 0 || value > kMaxLength) {
        throw ArgumentOutOfRangeException("value", kLengthRange);
    }
    ThrowIfClosed();
    ThrowIfNotWritable();
    EnsureCapacity(value);
    // Shrinking leaves the old bytes in the buffer, so growing again must clear them: going from
    // 10 to 4 to 8 zeroes 4 to 7.
    if (value > m_length) {
        std::memset(m_data + m_length, 0, static_cast<size_t>(value - m_length));
    }
    m_length = value;
    m_position = std::min(m_position, value);
}

void MemoryStream::Flush() { ThrowIfClosed(); }

}  // namespace System::IO
