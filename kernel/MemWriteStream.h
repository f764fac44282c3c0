// A growable in-memory IStream that owns its malloc block. Made by
// StreamImplCreator::CreateFixedMemWriteStream. Capacities grow 64 KiB, 256 KiB,
// 1 MiB, 4 MiB, then double, up to 1 GiB. Bytes past the logical end are zeroed
// whenever the end moves over them, so a block's old contents never reach a reader.
#pragma once

#include "platform/com/object.h"
#include "platform/com/stream.h"

namespace KVWICKERNEL {

class MemWriteStream : public KvComObject<IStream> {
public:
    // Takes ownership of a malloc block of capacity bytes; size and position 0.
    MemWriteStream(BYTE* buffer, UINT64 capacity) : m_data(buffer), m_capacity(capacity) {}
    ~MemWriteStream() override;

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
    HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override;
    HRESULT SetSize(ULARGE_INTEGER libNewSize) override;
    HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override;
    HRESULT Commit(DWORD grfCommitFlags) override;
    HRESULT Revert() override;
    HRESULT LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
    HRESULT UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
    HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) override;
    HRESULT Clone(IStream** ppstm) override;

    UINT64 Capacity() const { return m_capacity; }

private:
    BYTE* m_data;
    UINT64 m_capacity;
    UINT64 m_size = 0;
    UINT64 m_position = 0;
};

}  // namespace KVWICKERNEL
