// An IStream for data of unknown final size: kept in a MemWriteStream while the
// written range stays within 4 MiB, moved once to a delete-on-close temporary file
// when a write or a size change would pass that. Made by
// StreamImplCreator::CreateSpooledWriteStream.
#pragma once

#include <string>

#include "platform/com/object.h"
#include "platform/com/stream.h"

namespace KVWICKERNEL {

class SpooledWriteStream : public KvComObject<IStream> {
public:
    enum State : UINT { Dead = 0, InMemory = 1, InFile = 2 };
    static constexpr UINT64 kThreshold = 0x400000;

    explicit SpooledWriteStream(std::string tempFileName) : m_tempFileName(std::move(tempFileName)) {}
    ~SpooledWriteStream() override;

    // Takes the memory stream's reference and enters the in-memory state.
    void AttachMemoryStream(IStream* memory);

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

    State GetState() const { return m_state; }
    const std::string& TempFileName() const { return m_tempFileName; }

private:
    // The stream operations go to, or null (dead).
    IStream* Current() const;
    HRESULT Internal_Change_To_File();
    void ReleaseStreams();

    State m_state = Dead;
    std::string m_tempFileName;
    UINT64 m_threshold = kThreshold;
    UINT64 m_size = 0;
    UINT64 m_position = 0;
    IStream* m_memory = nullptr;
    IStream* m_file = nullptr;
};

}  // namespace KVWICKERNEL
