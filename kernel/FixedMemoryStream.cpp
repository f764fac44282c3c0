#include "kernel/FixedMemoryStream.h"

#include <algorithm>
#include <cstring>

#include "kernel/Result.h"
#include "kernel/StreamUtil.h"

namespace KVWICKERNEL {

HRESULT FixedMemoryStream::Read(void* pv, ULONG cb, ULONG* pcbRead) {
    if (pv == nullptr) {
        return E_INVALIDARG;
    }
    if (pcbRead != nullptr) {
        *pcbRead = 0;
    }
    if (cb == 0) {
        return S_OK;
    }
    // Computed from the bytes left, so that no cb can wrap past the end.
    const UINT n = m_position < m_size ? std::min<UINT>(cb, m_size - m_position) : 0;
    if (n != 0) {
        std::memcpy(pv, m_data + m_position, n);
        m_position += n;
    }
    if (pcbRead != nullptr) {
        *pcbRead = n;
    }
    return n < cb ? S_FALSE : S_OK;
}

HRESULT FixedMemoryStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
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
    HRESULT hr = S_OK;
    UINT64 end = static_cast<UINT64>(m_position) + cb;
    if (end > m_capacity) {
        end = m_capacity;
        hr = STG_E_MEDIUMFULL;
    }
    if (m_position > m_size) {
        // A write past the end: the gap must not show what the block held before.
        std::memset(m_data + m_size, 0, m_position - m_size);
    }
    const UINT n = static_cast<UINT>(end - m_position);
    if (n != 0) {
        std::memcpy(m_data + m_position, pv, n);
    }
    m_position = static_cast<UINT>(end);
    m_size = std::max(m_size, m_position);
    if (pcbWritten != nullptr) {
        *pcbWritten = n;
    }
    return hr;
}

HRESULT FixedMemoryStream::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) {
    if (plibNewPosition != nullptr) {
        plibNewPosition->QuadPart = m_position;
    }
    int64_t base;
    switch (dwOrigin) {
    case STREAM_SEEK_SET: base = 0; break;
    case STREAM_SEEK_CUR: base = m_position; break;
    case STREAM_SEEK_END: base = m_size; break;
    default: return E_INVALIDARG;
    }
    int64_t target;
    if (__builtin_add_overflow(base, dlibMove.QuadPart, &target)) {
        return INTSAFE_E_ARITHMETIC_OVERFLOW;
    }
    if (target < 0) {
        return E_INVALIDARG;
    }
    if ((static_cast<uint64_t>(target) >> 32) != 0) {
        return INTSAFE_E_ARITHMETIC_OVERFLOW;
    }
    if (static_cast<uint64_t>(target) > m_capacity) {
        return E_INVALIDARG;
    }
    m_position = static_cast<UINT>(target);
    if (plibNewPosition != nullptr) {
        plibNewPosition->QuadPart = m_position;
    }
    return S_OK;
}

HRESULT FixedMemoryStream::SetSize(ULARGE_INTEGER libNewSize) {
    if (libNewSize.u.HighPart != 0) {
        return E_INVALIDARG;
    }
    if (m_readOnly) {
        return STG_E_ACCESSDENIED;
    }
    const UINT newSize = libNewSize.u.LowPart;
    if (m_capacity == 0 && newSize == 0) {
        return S_OK;
    }
    if (newSize > m_capacity) {
        return STG_E_MEDIUMFULL;
    }
    if (newSize > m_size) {
        std::memset(m_data + m_size, 0, newSize - m_size);
    }
    m_size = newSize;
    return S_OK;
}

HRESULT FixedMemoryStream::CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                  ULARGE_INTEGER* pcbWritten) {
    KV_FUNCTION_NAME("KVWICKERNEL::FixedMemoryStream::CopyTo");
    if (pstm == nullptr) {
        return E_INVALIDARG;
    }
    ULONG advanced = 0;
    const HRESULT hr = CopyBlockTo(pstm, m_data, m_size, m_position, cb.QuadPart, pcbRead, pcbWritten, &advanced);
    m_position += advanced;
    KV_RETURN_IF_FAILED(hr);
    return hr;
}

HRESULT FixedMemoryStream::Commit(DWORD) { return S_OK; }
HRESULT FixedMemoryStream::Revert() { return S_OK; }
HRESULT FixedMemoryStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return STG_E_INVALIDFUNCTION; }
HRESULT FixedMemoryStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return STG_E_INVALIDFUNCTION; }

HRESULT FixedMemoryStream::Stat(STATSTG* pstatstg, DWORD) {
    if (pstatstg == nullptr) {
        return E_INVALIDARG;
    }
    // Never a name, whatever the flag.
    return FillStreamStat(pstatstg, STATFLAG_NONAME, m_size, !m_readOnly);
}

HRESULT FixedMemoryStream::Clone(IStream** ppstm) {
    if (ppstm != nullptr) {
        *ppstm = nullptr;
    }
    return E_NOTIMPL;
}

}  // namespace KVWICKERNEL
