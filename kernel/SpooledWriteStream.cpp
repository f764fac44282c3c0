#include "kernel/SpooledWriteStream.h"

#include <algorithm>

#include "kernel/Result.h"
#include "kernel/StreamImplCreator.h"
#include "kernel/StreamUtil.h"
#include "platform/win32/file.h"

namespace KVWICKERNEL {

namespace {

void ReleaseAndClear(IStream*& stream) {
    if (stream != nullptr) {
        stream->Release();
        stream = nullptr;
    }
}

HRESULT SeekTo(IStream* stream, UINT64 position, ULARGE_INTEGER* reached) {
    LARGE_INTEGER move;
    move.QuadPart = static_cast<LONGLONG>(position);
    return stream->Seek(move, STREAM_SEEK_SET, reached);
}

}  // namespace

SpooledWriteStream::~SpooledWriteStream() { ReleaseStreams(); }

void SpooledWriteStream::ReleaseStreams() {
    ReleaseAndClear(m_file);  // closing the handle deletes the temporary file
    ReleaseAndClear(m_memory);
}

void SpooledWriteStream::AttachMemoryStream(IStream* memory) {
    ReleaseAndClear(m_memory);
    m_memory = memory;
    m_state = memory != nullptr ? InMemory : Dead;
}

IStream* SpooledWriteStream::Current() const {
    switch (m_state) {
    case InMemory: return m_memory;
    case InFile: return m_file;
    default: return nullptr;
    }
}

HRESULT SpooledWriteStream::Internal_Change_To_File() {
    KV_FUNCTION_NAME("KVWICKERNEL::SpooledWriteStream::Internal_Change_To_File");
    if (m_state == Dead || m_memory == nullptr) {
        return STG_E_ACCESSDENIED;
    }
    if (m_state == InFile) {
        return S_OK;
    }
    ReleaseAndClear(m_file);
    KV_RETURN_IF_FAILED(StreamImplCreator::CreateFileStream(
        m_tempFileName.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, CREATE_ALWAYS,
        FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_TEMPORARY, &m_file, false));

    HRESULT hr = SeekTo(m_memory, 0, nullptr);
    if (FAILED(hr)) {
        ReleaseStreams();
        m_state = Dead;
        KV_LOG_ERROR(hr);
        KV_RETURN_HR(E_UNEXPECTED);
    }
    ULARGE_INTEGER count;
    count.QuadPart = m_size;
    hr = m_memory->CopyTo(m_file, count, nullptr, nullptr);
    if (FAILED(hr)) {
        ReleaseAndClear(m_file);
        // Still in memory: put the memory stream back where the data's reader expects it.
        SeekTo(m_memory, m_position, nullptr);
        KV_RETURN_HR(hr);
    }
    hr = SeekTo(m_file, m_position, nullptr);
    if (FAILED(hr)) {
        ReleaseStreams();
        m_state = Dead;
        KV_LOG_ERROR(hr);
        KV_RETURN_HR(E_UNEXPECTED);
    }
    ReleaseAndClear(m_memory);
    m_state = InFile;
    return S_OK;
}

HRESULT SpooledWriteStream::Read(void* pv, ULONG cb, ULONG* pcbRead) {
    if (pv == nullptr) {
        return STG_E_INVALIDPOINTER;
    }
    if (pcbRead != nullptr) {
        *pcbRead = 0;
    }
    IStream* current = Current();
    if (current == nullptr) {
        return STG_E_ACCESSDENIED;
    }
    if (cb == 0) {
        return S_OK;
    }
    if (m_position >= m_size) {
        return S_FALSE;
    }
    ULONG read = 0;
    const HRESULT hr = current->Read(pv, cb, &read);
    read = std::min(read, cb);
    m_position += read;
    if (pcbRead != nullptr) {
        *pcbRead = read;
    }
    // A failure is not the end of the data: callers must see it.
    if (FAILED(hr)) {
        return hr;
    }
    return read < cb ? S_FALSE : S_OK;
}

HRESULT SpooledWriteStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
    KV_FUNCTION_NAME("KVWICKERNEL::SpooledWriteStream::Write");
    if (pv == nullptr) {
        return STG_E_INVALIDPOINTER;
    }
    if (pcbWritten != nullptr) {
        *pcbWritten = 0;
    }
    if (Current() == nullptr) {
        return STG_E_ACCESSDENIED;
    }
    if (cb == 0) {
        return S_OK;
    }
    if (m_state == InMemory && m_position + cb > m_threshold) {
        const HRESULT hr = Internal_Change_To_File();
        if (FAILED(hr)) {
            KV_LOG_ERROR(hr);
            return STG_E_CANTSAVE;
        }
    }
    IStream* current = Current();
    if (current == nullptr) {
        return STG_E_ACCESSDENIED;
    }
    ULONG written = 0;
    const HRESULT hr = current->Write(pv, cb, &written);
    written = std::min(written, cb);
    m_position += written;
    m_size = std::max(m_size, m_position);
    if (pcbWritten != nullptr) {
        *pcbWritten = written;
    }
    return hr;
}

HRESULT SpooledWriteStream::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) {
    IStream* current = Current();
    if (current == nullptr) {
        if (plibNewPosition != nullptr) {
            plibNewPosition->QuadPart = 0;
        }
        return STG_E_ACCESSDENIED;
    }
    if (plibNewPosition != nullptr) {
        plibNewPosition->QuadPart = m_position;
    }
    UINT64 target = 0;
    const HRESULT targetHr = SeekTarget(dlibMove, dwOrigin, m_position, m_size, &target);
    if (FAILED(targetHr)) {
        return targetHr;
    }
    ULARGE_INTEGER reached;
    reached.QuadPart = m_position;
    const HRESULT hr = SeekTo(current, target, &reached);
    if (SUCCEEDED(hr)) {
        m_position = reached.QuadPart;
        if (plibNewPosition != nullptr) {
            plibNewPosition->QuadPart = m_position;
        }
    }
    return hr;
}

HRESULT SpooledWriteStream::SetSize(ULARGE_INTEGER libNewSize) {
    KV_FUNCTION_NAME("KVWICKERNEL::SpooledWriteStream::SetSize");
    if (libNewSize.u.HighPart != 0) {
        return STG_E_INVALIDFUNCTION;
    }
    if (m_size == 0 && libNewSize.QuadPart == 0) {
        return S_OK;
    }
    if (Current() == nullptr) {
        return STG_E_ACCESSDENIED;
    }
    if (m_state == InMemory && libNewSize.QuadPart > m_threshold) {
        KV_RETURN_IF_FAILED(Internal_Change_To_File());
    }
    IStream* current = Current();
    if (current == nullptr) {
        return STG_E_ACCESSDENIED;
    }
    const HRESULT hr = current->SetSize(libNewSize);
    if (SUCCEEDED(hr)) {
        m_size = libNewSize.QuadPart;
    }
    return hr;
}

HRESULT SpooledWriteStream::CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                   ULARGE_INTEGER* pcbWritten) {
    if (pstm == nullptr) {
        return STG_E_INVALIDPOINTER;
    }
    IStream* current = Current();
    if (current == nullptr) {
        if (pcbRead != nullptr) {
            pcbRead->QuadPart = 0;
        }
        if (pcbWritten != nullptr) {
            pcbWritten->QuadPart = 0;
        }
        return STG_E_ACCESSDENIED;
    }
    ULARGE_INTEGER read;
    read.QuadPart = 0;
    const HRESULT hr = current->CopyTo(pstm, cb, &read, pcbWritten);
    m_position += read.QuadPart;
    if (pcbRead != nullptr) {
        *pcbRead = read;
    }
    return hr;
}

HRESULT SpooledWriteStream::Commit(DWORD) { return E_NOTIMPL; }
HRESULT SpooledWriteStream::Revert() { return E_NOTIMPL; }
HRESULT SpooledWriteStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return E_NOTIMPL; }
HRESULT SpooledWriteStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return E_NOTIMPL; }

HRESULT SpooledWriteStream::Stat(STATSTG* pstatstg, DWORD grfStatFlag) {
    return FillStreamStat(pstatstg, grfStatFlag, m_size, true);
}

HRESULT SpooledWriteStream::Clone(IStream** ppstm) {
    if (ppstm != nullptr) {
        *ppstm = nullptr;
    }
    return E_NOTIMPL;
}

}  // namespace KVWICKERNEL
