/*
 * Does the work behind the engine's stream objects: copying, seek arithmetic and stat records, in
 * free functions that keep no state between calls. A stream passes in its position and size and
 * applies the outcome itself: SeekTarget hands back a target and CopyBlockTo a byte count, and
 * neither moves anything. StreamCopyTo instead drives two live streams, whose own positions
 * advance as it reads and writes.
 */
#include "kernel/StreamUtil.h"

#include <time.h>

#include <algorithm>
#include <cstring>

#include "kernel/AlignedBuffer.h"
#include "platform/com/com.h"
#include "platform/win32/file.h"

namespace KVWICKERNEL {

namespace {
constexpr UINT64 kCopyChunk = 0x100000;
}

FILETIME CurrentFileTime() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return KvFileTimeFromUnix(now.tv_sec, now.tv_nsec);
}

HRESULT StreamCopyTo(IStream* src, IStream* dst, UINT64 cb, UINT64* read, UINT64* written) {
    if (src == nullptr || dst == nullptr) {
        return E_INVALIDARG;
    }
    UINT64 readLocal = 0;
    UINT64 writtenLocal = 0;
    // The references let the loop count without null tests; a caller that passed null has its
    // count land in a local.
    UINT64& totalRead = read != nullptr ? *read : readLocal;
    UINT64& totalWritten = written != nullptr ? *written : writtenLocal;
    // Cleared before the zero-byte and out-of-memory exits, so both report 0. The null-stream exit
    // above leaves the caller's counts untouched.
    totalRead = 0;
    totalWritten = 0;
    if (cb == 0) {
        return S_OK;
    }
    // A small copy allocates only what it needs: cb = 10 gives a 10-byte buffer. The minimum also
    // keeps the cast from truncating.
    const ULONG chunk = static_cast<ULONG>(std::min(cb, kCopyChunk));
    AlignedBuffer buffer(chunk);
    if (buffer.data == nullptr) {
        return E_OUTOFMEMORY;
    }
    UINT64 remaining = cb;
    while (remaining != 0) {
        const ULONG want = static_cast<ULONG>(std::min<UINT64>(remaining, chunk));
        ULONG got = 0;
        const HRESULT readHr = src->Read(buffer.data, want, &got);
        // A count larger than the request is taken as 0, so it can neither inflate the totals nor
        // send Write past the end of the buffer.
        if (got == 0xFFFFFFFFu || got > want) {
            got = 0;
        }
        totalRead += got;
        // A failing Read that delivered bytes does not stop the loop: the bytes are written, and a
        // failure is returned only from a Read that gives nothing.
        if (got == 0) {
            if (FAILED(readHr)) {
                return readHr;
            }
            break;
        }
        ULONG put = 0;
        const HRESULT writeHr = dst->Write(buffer.data, got, &put);
        if (put == 0xFFFFFFFFu || put > got) {
            put = 0;
        }
        // Progress is measured by bytes written, not read. For cb = 0x280000 full steps move
        // 0x100000, 0x100000 and 0x80000. After a short write the source has moved further than
        // the destination.
        remaining -= put;
        totalWritten += put;
        if (FAILED(writeHr)) {
            return writeHr;
        }
        if (put < got) {
            break;
        }
    }
    return remaining == 0 ? S_OK : E_FAIL;
}

HRESULT CopyBlockTo(IStream* dst, const BYTE* data, UINT64 size, UINT64 position, UINT64 cb, ULARGE_INTEGER* read,
                    ULARGE_INTEGER* written, ULONG* advanced) {
    *advanced = 0;
    if (read != nullptr) {
        read->QuadPart = 0;
    }
    if (written != nullptr) {
        written->QuadPart = 0;
    }
    if (cb == 0) {
        return S_OK;
    }
    if (position >= size) {
        return S_FALSE;
    }
    // position is below size here, so the subtraction cannot wrap: size 100, position 90 and cb =
    // UINT64_MAX give n = 10.
    const ULONG n = static_cast<ULONG>(std::min<UINT64>(cb, size - position));
    ULONG put = 0;
    const HRESULT hr = dst->Write(data + position, n, &put);
    // The cap keeps position + *advanced within size. The counts are stored before hr is tested,
    // so a partly failed write still moves the caller.
    put = std::min<ULONG>(put, n);
    *advanced = put;
    if (read != nullptr) {
        read->QuadPart = put;
    }
    if (written != nullptr) {
        written->QuadPart = put;
    }
    if (FAILED(hr)) {
        return hr;
    }
    return put < n ? STG_E_MEDIUMFULL : S_OK;
}

HRESULT SeekTarget(LARGE_INTEGER move, DWORD origin, UINT64 position, UINT64 size, UINT64* target) {
    int64_t base;
    switch (origin) {
    case STREAM_SEEK_SET: base = 0; break;
    case STREAM_SEEK_CUR: base = static_cast<int64_t>(position); break;
    case STREAM_SEEK_END: base = static_cast<int64_t>(size); break;
    default: return STG_E_INVALIDFUNCTION;
    }
    int64_t reached;
    // With size 100, a move of -10 from the end reaches 90, while -101 reaches -1 and is refused.
    // A target beyond size is accepted, and *target is written only on success.
    if (__builtin_add_overflow(base, move.QuadPart, &reached) || reached < 0) {
        return STG_E_INVALIDFUNCTION;
    }
    *target = static_cast<UINT64>(reached);
    return S_OK;
}

HRESULT FillStreamStat(STATSTG* stat, DWORD statFlag, UINT64 size, bool writable) {
    if (stat == nullptr) {
        return STG_E_INVALIDPOINTER;
    }
    // Cleared first, so pwcsName is null under STATFLAG_NONAME and after a failed allocation.
    std::memset(stat, 0, sizeof *stat);
    if ((statFlag & STATFLAG_NONAME) == 0) {
        stat->pwcsName = static_cast<LPOLESTR>(CoTaskMemAlloc(1));
        if (stat->pwcsName == nullptr) {
            return E_OUTOFMEMORY;
        }
        stat->pwcsName[0] = '\0';
    }
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = size;
    stat->mtime = stat->ctime = stat->atime = CurrentFileTime();
    stat->grfMode = writable ? STGM_READWRITE : STGM_READ;
    return S_OK;
}

}  // namespace KVWICKERNEL
