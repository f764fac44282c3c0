// An IStream over a Win32 file handle, which it owns and closes when the last
// reference goes (deleting a delete-on-close file). Made by
// StreamImplCreator::CreateFileStream.
#pragma once

#include "platform/com/object.h"
#include "platform/com/stream.h"

namespace KVWICKERNEL {

class FileStream : public KvComObject<IStream> {
public:
    FileStream(HANDLE file, bool readOnly) : m_readOnly(readOnly), m_file(file) {}
    ~FileStream() override;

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
    // A second stream on the same open file: both share one file position.
    HRESULT Clone(IStream** ppstm) override;

private:
    bool m_readOnly;
    HANDLE m_file;
};

}  // namespace KVWICKERNEL
