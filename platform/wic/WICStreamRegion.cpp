/*
 * Presents a fixed window of a larger stream as a read-only IStream with its own position. The
 * factory clamps the window to the reader's size, after which offset and size stay as they are and
 * only m_position moves. Read adds the position to the window's offset and asks the reader for
 * that range; CopyTo loops over Read and so moves the same position. Seek, Read and CopyTo share
 * m_position without a lock, so their order is up to the caller.
 */
#include <algorithm>
#include <cstring>

#include "platform/wic/WICDecoderBase.h"

namespace kvwic {

namespace {

class StreamRegion : public KvComObject<IStream> {
public:
    StreamRegion(const KvWicStreamReader& reader, UINT64 offset, UINT64 size)
        : m_reader(reader), m_offset(offset), m_size(size) {}

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        if (pcbRead != nullptr) {
            *pcbRead = 0;
        }
        if (pv == nullptr) {
            return STG_E_INVALIDPOINTER;
        }
        // Seek can leave the position past the end; the test keeps the unsigned subtraction from
        // wrapping. With size 100 and position 90, a request for 20 bytes becomes 10.
        const UINT64 left = m_position < m_size ? m_size - m_position : 0;
        const ULONG want = ULONG(std::min<UINT64>(cb, left));
        ULONG got = 0;
        const HRESULT hr = m_reader.ReadAt(m_offset + m_position, pv, want, &got);
        if (FAILED(hr)) {
            return hr;
        }
        // Reached on success only, so a failed read leaves the position where it was and *pcbRead
        // at 0.
        m_position += got;
        if (pcbRead != nullptr) {
            *pcbRead = got;
        }
        // A short read is S_FALSE, including 0 bytes at the end; a request for 0 bytes is S_OK.
        return got < cb ? S_FALSE : S_OK;
    }
    HRESULT Write(const void*, ULONG, ULONG* written) override {
        if (written != nullptr) {
            *written = 0;
        }
        return STG_E_INVALIDFUNCTION;
    }
    // Negative or overflowing targets fail and leave the position alone; targets past the end are
    // accepted. From STREAM_SEEK_END with size 100, a move of -4 gives 96.
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
        INT64 base = 0;
        switch (origin) {
            case STREAM_SEEK_SET: base = 0; break;
            case STREAM_SEEK_CUR: base = INT64(m_position); break;
            case STREAM_SEEK_END: base = INT64(m_size); break;
            default: return STG_E_INVALIDFUNCTION;
        }
        INT64 target = 0;
        if (__builtin_add_overflow(base, move.QuadPart, &target) || target < 0) {
            return STG_E_INVALIDFUNCTION;
        }
        m_position = UINT64(target);
        if (newPosition != nullptr) {
            newPosition->QuadPart = m_position;
        }
        return S_OK;
    }
    HRESULT SetSize(ULARGE_INTEGER) override { return STG_E_INVALIDFUNCTION; }
    HRESULT CopyTo(IStream* dst, ULARGE_INTEGER cb, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
        if (read != nullptr) {
            read->QuadPart = 0;
        }
        if (written != nullptr) {
            written->QuadPart = 0;
        }
        if (dst == nullptr) {
            return STG_E_INVALIDPOINTER;
        }
        BYTE buf[65536];
        UINT64 left = cb.QuadPart;
        while (left > 0) {
            ULONG got = 0;
            // Copies in blocks of at most 64 KiB: 150000 bytes go as 65536, 65536 and 18928.
            HRESULT hr = Read(buf, ULONG(std::min<UINT64>(left, sizeof buf)), &got);
            if (FAILED(hr)) {
                return hr;
            }
            // The window ended before cb bytes. That is still S_OK, and the caller learns the
            // shortfall from the counts.
            if (got == 0) {
                break;
            }
            if (read != nullptr) {
                read->QuadPart += got;
            }
            ULONG put = 0;
            hr = dst->Write(buf, got, &put);
            // Added before the result is checked, so what a failing Write did accept is still
            // counted.
            if (written != nullptr) {
                written->QuadPart += put;
            }
            if (FAILED(hr)) {
                return hr;
            }
            left -= got;
        }
        return S_OK;
    }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT Stat(STATSTG* st, DWORD) override {
        if (st == nullptr) {
            return STG_E_INVALIDPOINTER;
        }
        // Leaves pwcsName null whatever the flag says, so the caller has no name to free.
        memset(st, 0, sizeof *st);
        st->type = STGTY_STREAM;
        st->cbSize.QuadPart = m_size;
        return S_OK;
    }
    HRESULT Clone(IStream** out) override {
        if (out != nullptr) {
            *out = nullptr;
        }
        return E_NOTIMPL;
    }

private:
    // A copy, so the region does not depend on the lifetime of the caller's reader object.
    KvWicStreamReader m_reader;
    UINT64 m_offset;
    UINT64 m_size;
    UINT64 m_position = 0;
};

}  // namespace

HRESULT KvWicCreateStreamRegion(const KvWicStreamReader& reader, UINT64 offset, UINT64 size, IStream** out) {
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    if (reader.Stream() == nullptr) {
        return E_INVALIDARG;
    }
    // offset is clamped first so that the subtraction below cannot wrap. In a stream of 1000
    // bytes, offset 900 and size 500 give 100 bytes; offset 1200 gives an empty region at 1000.
    offset = std::min(offset, reader.Size());
    size = std::min(size, reader.Size() - offset);
    auto* region = new (std::nothrow) StreamRegion(reader, offset, size);
    if (region == nullptr) {
        return E_OUTOFMEMORY;
    }
    return region->QueryInterface(IID_IStream, reinterpret_cast<void**>(out));
}

}  // namespace kvwic
