// A caller's System::IO::Stream seen by the engine as an IStream, for the length of
// one engine call (for the encoder, one whole save). The adapter keeps the stream
// alive and never closes it. No exception of the stream leaves a slot: each becomes
// the code of its slot.
#pragma once

#include <memory>

#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/com/stream.h"
#include "platform/dotnet/Stream.h"

namespace Kestrava::Imaging::Internal {

class StreamAdapter : public KvComObject<IStream> {
public:
    explicit StreamAdapter(std::shared_ptr<System::IO::Stream> stream);

    // A new adapter held once by the caller. Without memory: OutOfMemoryException
    // with the message given, or .NET's own when none is.
    static KvComPtr<IStream> Create(std::shared_ptr<System::IO::Stream> stream, const char* message = nullptr);

    // Reads until cb bytes came or the stream gives 0: S_OK when all came, else
    // S_FALSE. A stream failure is STG_E_READFAULT with the bytes copied so far.
    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
    HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override;
    HRESULT SetSize(ULARGE_INTEGER libNewSize) override;
    HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override;
    HRESULT Commit(DWORD grfCommitFlags) override;
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) override;
    // A second adapter over the same stream, sharing its position.
    HRESULT Clone(IStream** ppstm) override;

protected:
    ~StreamAdapter() override = default;

    std::shared_ptr<System::IO::Stream> m_stream;
};

}  // namespace Kestrava::Imaging::Internal
