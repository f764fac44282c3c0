/*
 * Serves reads and writes from one malloc block, with m_size as the logical end and m_capacity as
 * the block's length. Write calls SetSize when its end passes the capacity, then copies the bytes
 * and moves both position and end. The position is independent of the end: SetSize never moves it,
 * so after a shrink it can lie past the end, where Read finds nothing and Write first zeroes the
 * gap.
 */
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

// The pointer is null after SetSize(0), which free accepts.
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
    // Must come before the subtraction below, which is unsigned and would wrap for a position past
    // the end.
    if (m_position >= m_size) {
        return S_FALSE;
    }
    const ULONG n = static_cast<ULONG>(std::min<UINT64>(cb, m_size - m_position));
    std::memcpy(pv, m_data + m_position, n);
    m_position += n;
    if (pcbRead != nullptr) {
        *pcbRead = n;
    }
    // A short read still delivers its bytes: with size 100 and position 90, a request for 20
    // copies 10 and returns S_FALSE.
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
        // Whatever SetSize reports, the caller gets STG_E_CANTSAVE, with position and size
        // unchanged.
        if (FAILED(hr)) {
            KV_LOG_ERROR(hr);
            return STG_E_CANTSAVE;
        }
        m_size = oldSize;  // the write below sets the end
    }
    if (end > m_capacity) {
        return STG_E_CANTSAVE;
    }
    // With size 10 and position 20, a write of 5 bytes zeroes bytes 10 to 19 and leaves the size
    // at 25.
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
    // Filled in before the target is worked out, so a failed seek reports the unchanged position.
    if (plibNewPosition != nullptr) {
        plibNewPosition->QuadPart = m_position;
    }
    UINT64 target = 0;
    const HRESULT targetHr = SeekTarget(dlibMove, dwOrigin, m_position, m_size, &target);
    if (FAILED(targetHr)) {
        return targetHr;
    }
    m_position = target;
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
    // Shrinking keeps the block and its capacity. The bytes cut off stay in memory, which is why
    // growing again within the capacity clears them.
    if (newSize <= m_capacity) {
        if (newSize > m_size) {
            std::memset(m_data + m_size, 0, newSize - m_size);
        }
        m_size = newSize;
        return S_OK;
    }
    // From a capacity of 65536, a new size of 300000 steps to 262144 and then 1048576. From 4 MiB
    // on, the step is a doubling.
    UINT64 c = std::max(m_capacity, kFirstCapacity);
    while (c < newSize) {
        c *= c < kFastGrowthLimit ? 4 : 2;
    }
    // The step after 1 GiB is 0x80000000, which is over the limit, so larger sizes fail here with
    // the stream untouched.
    if (c > kMaxCapacity) {
        return STG_E_ACCESSDENIED;
    }
    // The old block is freed only once the new one is filled, so a failed allocation loses no
    // data.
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
    // The size never exceeds 1 GiB, so one Write takes it.
    ULONG advanced = 0;
    const HRESULT hr = CopyBlockTo(pstm, m_data, m_size, m_position, cb.QuadPart, pcbRead, pcbWritten, &advanced);
    // Applied before hr is checked, so the position follows the reported advance even when the
    // copy fails.
    m_position += advanced;
    KV_RETURN_IF_FAILED(hr);
    return hr;
}

// Writes go straight into the block, so Commit has nothing to flush, and Revert succeeds without
// undoing anything.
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
