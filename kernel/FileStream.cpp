#include "kernel/FileStream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "kernel/Result.h"
#include "kernel/StreamUtil.h"
#include "platform/win32/file.h"

namespace KVWICKERNEL {

namespace {

// The thread's last error as an HRESULT; a failure always, even if none was set.
HRESULT LastErrorHr() {
    const DWORD code = GetLastError();
    return code != ERROR_SUCCESS ? HRESULT_FROM_WIN32(code) : E_FAIL;
}

}  // namespace

FileStream::~FileStream() {
    if (m_file != nullptr && m_file != INVALID_HANDLE_VALUE) {
        CloseHandle(m_file);
    }
}

HRESULT FileStream::Read(void* pv, ULONG cb, ULONG* pcbRead) {
    if (pv == nullptr) {
        return E_INVALIDARG;
    }
    if (pcbRead != nullptr) {
        *pcbRead = 0;
    }
    if (cb == 0) {
        return S_OK;
    }
    DWORD read = 0;
    HRESULT failure = S_OK;
    if (!ReadFile(m_file, pv, cb, &read, nullptr) && GetLastError() != ERROR_HANDLE_EOF) {
        failure = LastErrorHr();
    }
    if (pcbRead != nullptr) {
        *pcbRead = read;
    }
    if (read < cb) {
        return FAILED(failure) ? failure : S_FALSE;
    }
    return S_OK;
}

HRESULT FileStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
    if (pv == nullptr) {
        return E_INVALIDARG;
    }
    if (pcbWritten != nullptr) {
        *pcbWritten = 0;
    }
    if (m_readOnly) {
        return STG_E_ACCESSDENIED;
    }
    if (cb == 0) {
        return S_OK;
    }
    DWORD written = 0;
    const BOOL ok = WriteFile(m_file, pv, cb, &written, nullptr);
    const HRESULT failure = ok ? S_OK : LastErrorHr();
    if (pcbWritten != nullptr) {
        *pcbWritten = written;
    }
    if (written >= cb) {
        return S_OK;
    }
    // A short write is never success: the platform's cause (disk full and the like).
    return FAILED(failure) ? failure : STG_E_WRITEFAULT;
}

HRESULT FileStream::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) {
    LARGE_INTEGER newPosition;
    newPosition.QuadPart = 0;
    if (!SetFilePointerEx(m_file, dlibMove, &newPosition, dwOrigin)) {
        return LastErrorHr();
    }
    if (plibNewPosition != nullptr) {
        plibNewPosition->QuadPart = static_cast<ULONGLONG>(newPosition.QuadPart);
    }
    return S_OK;
}

HRESULT FileStream::SetSize(ULARGE_INTEGER libNewSize) {
    if (m_readOnly) {
        return STG_E_ACCESSDENIED;
    }
    LARGE_INTEGER current;
    if (!GetFileSizeEx(m_file, &current)) {
        return LastErrorHr();
    }
    if (current.QuadPart == 0 && libNewSize.QuadPart == 0) {
        return S_OK;
    }
    if (libNewSize.QuadPart > static_cast<ULONGLONG>(INT64_MAX)) {
        return E_INVALIDARG;
    }
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    LARGE_INTEGER saved;
    if (!SetFilePointerEx(m_file, zero, &saved, FILE_CURRENT)) {
        return LastErrorHr();
    }
    LARGE_INTEGER target;
    target.QuadPart = static_cast<LONGLONG>(libNewSize.QuadPart);
    if (!SetFilePointerEx(m_file, target, nullptr, FILE_BEGIN)) {
        return LastErrorHr();
    }
    HRESULT hr = SetEndOfFile(m_file) ? S_OK : LastErrorHr();
    if (!SetFilePointerEx(m_file, saved, nullptr, FILE_BEGIN) && SUCCEEDED(hr)) {
        hr = LastErrorHr();
    }
    return hr;
}

HRESULT FileStream::CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) {
    KV_FUNCTION_NAME("KVWICKERNEL::FileStream::CopyTo");
    // As the memory streams do (and so a spooled stream in either state): a count
    // beyond the end copies the rest, and at the end nothing is copied, S_FALSE.
    UINT64 count = cb.QuadPart;
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    LARGE_INTEGER position;
    LARGE_INTEGER size;
    if (pstm != nullptr && count != 0 && SetFilePointerEx(m_file, zero, &position, FILE_CURRENT) &&
        GetFileSizeEx(m_file, &size)) {
        const UINT64 left = position.QuadPart < size.QuadPart ? static_cast<UINT64>(size.QuadPart - position.QuadPart)
                                                              : 0;
        if (left == 0) {
            if (pcbRead != nullptr) {
                pcbRead->QuadPart = 0;
            }
            if (pcbWritten != nullptr) {
                pcbWritten->QuadPart = 0;
            }
            return S_FALSE;
        }
        count = std::min(count, left);
    }
    KV_RETURN_IF_FAILED(StreamCopyTo(this, pstm, count, pcbRead != nullptr ? &pcbRead->QuadPart : nullptr,
                                     pcbWritten != nullptr ? &pcbWritten->QuadPart : nullptr));
    return S_OK;
}

HRESULT FileStream::Commit(DWORD) { return FlushFileBuffers(m_file) ? S_OK : LastErrorHr(); }

HRESULT FileStream::Revert() { return S_OK; }
HRESULT FileStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return STG_E_INVALIDFUNCTION; }
HRESULT FileStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return STG_E_INVALIDFUNCTION; }

HRESULT FileStream::Stat(STATSTG* pstatstg, DWORD grfStatFlag) {
    if (pstatstg == nullptr) {
        return E_INVALIDARG;
    }
    std::memset(pstatstg, 0, sizeof *pstatstg);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(m_file, &info)) {
        return LastErrorHr();
    }
    const UINT64 size = (static_cast<UINT64>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    const HRESULT hr = FillStreamStat(pstatstg, grfStatFlag, size, !m_readOnly);
    if (FAILED(hr)) {
        return hr;
    }
    pstatstg->mtime = info.ftLastWriteTime;
    pstatstg->ctime = info.ftCreationTime;
    pstatstg->atime = info.ftLastAccessTime;
    return S_OK;
}

HRESULT FileStream::Clone(IStream** ppstm) {
    KV_FUNCTION_NAME("KVWICKERNEL::FileStream::Clone");
    if (ppstm == nullptr) {
        return E_INVALIDARG;
    }
    *ppstm = nullptr;
    HANDLE duplicate = KvDuplicateFileHandle(m_file);
    if (duplicate == nullptr || duplicate == INVALID_HANDLE_VALUE) {
        KV_RETURN_HR(E_INVALIDARG);
    }
    auto* clone = new (std::nothrow) FileStream(duplicate, m_readOnly);
    if (clone == nullptr) {
        CloseHandle(duplicate);
        KV_RETURN_HR(E_OUTOFMEMORY);
    }
    clone->AddRef();
    const HRESULT hr = clone->QueryInterface(KV_IID_OF(IStream), reinterpret_cast<void**>(ppstm));
    clone->Release();
    KV_RETURN_IF_FAILED(hr);
    return S_OK;
}

}  // namespace KVWICKERNEL
