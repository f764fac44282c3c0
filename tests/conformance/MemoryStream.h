// A caller's stream over bytes in memory, as a program using kvi.h writes its own
// (the platform makes none): read, write, seek, size and stat.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/com/object.h"
#include "platform/com/stream.h"

namespace kvconformance {

// Reads and writes share one position over a growable byte vector. The position may lie past the
// end: a read there yields nothing, and a write fills the gap with zeros.
class MemoryStream final : public KvComObject<IStream> {
public:
    static KvComPtr<IStream> Create(std::vector<BYTE> data = {}) {
        KvComPtr<IStream> stream;
        MemoryStream* s = new MemoryStream(std::move(data));
        s->QueryInterface(KV_IID_OF(IStream), reinterpret_cast<void**>(&stream));
        return stream;
    }
    // The downcast is unchecked, so pass only a stream made by Create. The reference is to the
    // live buffer: it follows later writes and ends with the stream.
    static const std::vector<BYTE>& Bytes(IStream* stream) { return static_cast<MemoryStream*>(stream)->m_data; }

    HRESULT Read(void* pv, ULONG cb, ULONG* read) override {
        // With 10 bytes and the position at 8, a request for 4 copies 2 and returns S_FALSE. The
        // first test also keeps the subtraction from wrapping when the position is past the end.
        const size_t n = m_pos >= m_data.size() ? 0 : std::min<size_t>(cb, m_data.size() - m_pos);
        if (n != 0) {
            std::memcpy(pv, m_data.data() + m_pos, n);
        }
        m_pos += n;
        if (read != nullptr) {
            *read = static_cast<ULONG>(n);
        }
        return n < cb ? S_FALSE : S_OK;
    }
    HRESULT Write(const void* pv, ULONG cb, ULONG* written) override {
        // Grows only when the write runs past the end, so overwriting in the middle keeps the
        // size. With 10 bytes and the position at 12, writing 4 gives 16 bytes, with 10 and 11
        // zero.
        if (m_pos + cb > m_data.size()) {
            m_data.resize(m_pos + cb);
        }
        if (cb != 0) {
            std::memcpy(m_data.data() + m_pos, pv, cb);
        }
        m_pos += cb;
        if (written != nullptr) {
            *written = cb;
        }
        return S_OK;
    }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
        const int64_t base = origin == STREAM_SEEK_SET   ? 0
                             : origin == STREAM_SEEK_CUR ? static_cast<int64_t>(m_pos)
                                                         : static_cast<int64_t>(m_data.size());
        if (origin > STREAM_SEEK_END) {
            return STG_E_INVALIDFUNCTION;
        }
        // A refused seek returns before m_pos changes. Moving past the end is allowed and does not
        // resize the data.
        const int64_t to = base + move.QuadPart;
        if (to < 0) {
            return STG_E_INVALIDFUNCTION;
        }
        m_pos = static_cast<size_t>(to);
        if (position != nullptr) {
            position->QuadPart = m_pos;
        }
        return S_OK;
    }
    // The position stays where it was, even if the data shrinks below it; added bytes are zero.
    // The limit is tested before the resize, and exactly 4 GiB is accepted.
    HRESULT SetSize(ULARGE_INTEGER size) override {
        if (size.QuadPart > (uint64_t{1} << 32)) {
            return STG_E_MEDIUMFULL;
        }
        m_data.resize(static_cast<size_t>(size.QuadPart));
        return S_OK;
    }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    // Writes go straight into m_data, so there is nothing to flush.
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT Stat(STATSTG* stat, DWORD) override {
        if (stat == nullptr) {
            return STG_E_INVALIDPOINTER;
        }
        // Zeroing also leaves the name pointer null, so the caller has no string to free,
        // whichever flag it passed.
        std::memset(stat, 0, sizeof(*stat));
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = m_data.size();
        return S_OK;
    }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }

private:
    explicit MemoryStream(std::vector<BYTE> data) : m_data(std::move(data)) {}
    std::vector<BYTE> m_data;
    size_t m_pos = 0;
};

}  // namespace kvconformance
