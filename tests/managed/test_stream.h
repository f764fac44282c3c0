// A test stream over bytes that misbehaves on request: short reads, a read that
// throws, no seeking, no writing. Reads are recorded.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "platform/dotnet/Exception.h"
#include "platform/dotnet/Stream.h"

namespace managedtest {

using System::IO::SeekOrigin;
using System::IO::Stream;

// The public fields are the controls. A test sets them before passing the stream on and looks at
// the recorded reads afterwards.
class TestStream : public Stream {
public:
    explicit TestStream(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    bool CanRead() const override { return true; }
    bool CanSeek() const override { return seekable; }
    bool CanWrite() const override { return writable; }
    int64_t Length() const override {
        if (!seekable) throw System::NotSupportedException();
        return int64_t(m_bytes.size());
    }
    int64_t Position() const override { return m_pos; }
    void Position(int64_t value) override { m_pos = value; }
    int Read(std::span<uint8_t> buffer, int offset, int count) override {
        // Recorded before the check that throws, so the failing read is counted as well: with
        // throwOnRead at 3, two reads succeed first.
        reads.push_back(count);
        if (throwOnRead != 0 && int(reads.size()) == throwOnRead) throw System::IO::IOException("gone");
        // The smallest of the request, the limit and what is left: 100 asked for with a limit of 7
        // and 5 bytes left gives 5. At the end this is 0, the sign for end of stream. The position
        // has to lie within the bytes.
        const int n = std::min<int>({count, maxRead, int(m_bytes.size() - size_t(m_pos))});
        std::memcpy(buffer.data() + offset, m_bytes.data() + m_pos, size_t(n));
        m_pos += n;
        return n;
    }
    // New bytes go to the end of the data wherever the position is, and the position stays put.
    void Write(std::span<const uint8_t> buffer, int offset, int count) override {
        if (!writable) throw System::NotSupportedException();
        m_bytes.insert(m_bytes.end(), buffer.data() + offset, buffer.data() + offset + count);
    }
    int64_t Seek(int64_t offset, SeekOrigin origin) override {
        if (!seekable) throw System::NotSupportedException();
        m_pos = (origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? m_pos : int64_t(m_bytes.size())) +
                offset;
        return m_pos;
    }
    void SetLength(int64_t value) override { m_bytes.resize(size_t(value)); }
    void Flush() override {}

    // Far larger than the data used in the tests, so in effect no limit.
    int maxRead = 1 << 30;
    // Counted from 1, with 0 for no failure. Only that one read throws; the next works again.
    int throwOnRead = 0;
    bool seekable = true;
    bool writable = true;
    // The counts asked for, not the counts delivered.
    std::vector<int> reads;
    std::vector<uint8_t> m_bytes;
    int64_t m_pos = 0;
};

}  // namespace managedtest
