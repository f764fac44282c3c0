// An IStream over a caller's memory block, which must outlive the stream and is
// never freed by it. Made by StreamImplCreator::CreateFixedReadOnlyMemoryStream.
#pragma once

#include "platform/com/object.h"
#include "platform/com/stream.h"

namespace KVWICKERNEL {

class FixedMemoryStream : public KvComObject<IStream> {
public:
    // capacity = size = length, position 0.
    FixedMemoryStream(BYTE* data, UINT length, bool readOnly)
        : m_readOnly(readOnly), m_data(data), m_capacity(length), m_size(length) {}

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

private:
    bool m_readOnly;
    BYTE* m_data;
    UINT m_capacity;
    UINT m_position = 0;
    UINT m_size;
};

}  // namespace KVWICKERNEL
