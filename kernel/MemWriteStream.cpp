#include "kernel/MemWriteStream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kernel/Result.h"
#include "kernel/StreamUtil.h"

namespace KVWICKERNEL {

namespace {
constexpr UINT64 kFirstCapacity = 0x10000;
constexpr UINT64 kFastGrowthLimit = 0x400000;
constexpr UINT64 kMaxCapacity = 0x7FFFFFFF;
}  // namespace

MemWriteStream::~MemWriteStream() { std::free(m_data); }

HRESULT MemWriteStream::Read(void* pv, ULONG cb, ULONG* pcbRead) {
    if (pv == nullptr) {
        return STG_E_INVALIDPOINTER;
    }
    if (pcbRead != nullptr) {
        *pcbRead = 0;
    }
    if (cb == 0) {
        return S_OK;
    }
    if (m_position >= m_size) {
        return S_FALSE;
    }
    const ULONG n = static_cast<ULONG>(std::min<UINT64>(cb, m_size - m_position));
    std::memcpy(pv, m_data + m_position, n);
    m_position += n;
    if (pcbRead != nullptr) {
        *pcbRead = n;
    }
    return n < cb ? S_FALSE : S_OK;
}

HRESULT MemWriteStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
    KV_FUNCTION_NAME("KVWICKERNEL::MemWriteStream::Write");
    if (pv == nullptr) {
        return STG_E_INVALIDPOINTER;
    }
    if (pcbWritten != nullptr) {
        *pcbWritten = 0;
    }
    if (cb == 0) {
        return S_OK;
    }
    const UINT64 end = m_position + cb;  // the position is below 2^63: no wrap
    if (end > m_capacity) {
        ULARGE_INTEGER newSize;
        newSize.QuadPart = end;
        const UINT64 oldSize = m_size;
        const HRESULT hr = SetSize(newSize);
        if (FAILED(hr)) {
            KV_LOG_ERROR(hr);
            return STG_E_CANTSAVE;
        }
        m_size = oldSize;  // the write below sets the end
    }
    if (end > m_capacity) {
        return STG_E_CANTSAVE;
    }
    if (m_position > m_size) {
        // A write past the end: the gap must not show what the block held before.
        std::memset(m_data + m_size, 0, m_position - m_size);
    }
    std::memcpy(m_data + m_position, pv, cb);
    m_position = end;
    m_size = std::max(m_size, m_position);
    if (pcbWritten != nullptr) {
        *pcbWritten = cb;
    }
    return S_OK;
}

HRESULT MemWriteStream::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) {
    if (plibNewPosition != nullptr) {
        plibNewPosition->QuadPart = m_position;
    }
    int64_t base;
    switch (dwOrigin) {
    case STREAM_SEEK_SET: base = 0; break;
    case STREAM_SEEK_CUR: base = static_cast<int64_t>(m_position); break;
    case STREAM_SEEK_END: base = static_cast<int64_t>(m_size); break;
    default: return STG_E_INVALIDFUNCTION;
    }
    int64_t target;
    if (__builtin_add_overflow(base, dlibMove.QuadPart, &target) || target < 0) {
        return STG_E_INVALIDFUNCTION;
    }
    m_position = static_cast<UINT64>(target);
    if (plibNewPosition != nullptr) {
        plibNewPosition->QuadPart = m_position;
    }
    return S_OK;
}

HRESULT MemWriteStream::SetSize(ULARGE_INTEGER libNewSize) {
    if (libNewSize.u.HighPart != 0) {
        return STG_E_INVALIDFUNCTION;
    }
    const UINT64 newSize = libNewSize.QuadPart;
    if (m_capacity == 0 && newSize == 0) {
        return S_OK;
    }
    if (newSize == 0) {
        std::free(m_data);
        m_data = nullptr;
        m_capacity = 0;
        m_size = 0;
        return S_OK;
    }
    if (newSize <= m_capacity) {
        if (newSize > m_size) {
            std::memset(m_data + m_size, 0, newSize - m_size);
        }
        m_size = newSize;
        return S_OK;
    }
    UINT64 c = std::max(m_capacity, kFirstCapacity);
    while (c < newSize) {
        c *= c < kFastGrowthLimit ? 4 : 2;
    }
    if (c > kMaxCapacity) {
        return STG_E_ACCESSDENIED;
    }
    auto* block = static_cast<BYTE*>(std::malloc(c));
    if (block == nullptr) {
        return STG_E_ACCESSDENIED;
    }
    if (m_size != 0) {
        std::memcpy(block, m_data, m_size);
    }
    std::memset(block + m_size, 0, c - m_size);
    std::free(m_data);
    m_data = block;
    m_capacity = c;
    m_size = newSize;
    return S_OK;
}

HRESULT MemWriteStream::CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) {
    KV_FUNCTION_NAME("KVWICKERNEL::MemWriteStream::CopyTo");
    if (pstm == nullptr) {
        return STG_E_INVALIDPOINTER;
    }
    if (pcbRead != nullptr) {
        pcbRead->QuadPart = 0;
    }
    if (pcbWritten != nullptr) {
        pcbWritten->QuadPart = 0;
    }
    if (cb.QuadPart == 0) {
        return S_OK;
    }
    if (m_position >= m_size) {
        return S_FALSE;
    }
    // The rest of the data or cb, whichever is less: cb = UINT64_MAX copies the rest.
    // The size never exceeds 1 GiB, so one Write takes it.
    const ULONG n = static_cast<ULONG>(std::min<UINT64>(cb.QuadPart, m_size - m_position));
    ULONG written = 0;
    const HRESULT hr = pstm->Write(m_data + m_position, n, &written);
    written = std::min<ULONG>(written, n);
    m_position += written;
    if (pcbRead != nullptr) {
        pcbRead->QuadPart = written;
    }
    if (pcbWritten != nullptr) {
        pcbWritten->QuadPart = written;
    }
    KV_RETURN_IF_FAILED(hr);
    KV_RETURN_HR_IF(STG_E_MEDIUMFULL, written < n);
    return S_OK;
}

HRESULT MemWriteStream::Commit(DWORD) { return S_OK; }
HRESULT MemWriteStream::Revert() { return S_OK; }
HRESULT MemWriteStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return STG_E_INVALIDFUNCTION; }
HRESULT MemWriteStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return STG_E_INVALIDFUNCTION; }

HRESULT MemWriteStream::Stat(STATSTG* pstatstg, DWORD grfStatFlag) {
    return FillStreamStat(pstatstg, grfStatFlag, m_size, true);
}

HRESULT MemWriteStream::Clone(IStream** ppstm) {
    if (ppstm != nullptr) {
        *ppstm = nullptr;
    }
    return STG_E_INVALIDFUNCTION;
}

}  // namespace KVWICKERNEL
