/*
 * Translates IStream calls into calls on a System::IO::Stream. Read and Write loop over pieces
 * that fit an int, Seek maps the origins, and CopyTo pumps bytes through a buffer into another
 * IStream. The adapter keeps no position of its own: a read, write, seek or copy moves the stream
 * itself, and the next call starts from there. Exceptions are caught inside each method because a
 * COM caller understands only HRESULTs.
 */
#include "managed/Internal/StreamAdapter.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <span>

#include "platform/com/com.h"
#include "platform/dotnet/Exception.h"

namespace Kestrava::Imaging::Internal {

namespace {

// The most CopyTo buffers at once, however long the copy.
constexpr ULONG kCopyBuffer = 65536;

}  // namespace

StreamAdapter::StreamAdapter(std::shared_ptr<System::IO::Stream> stream) : m_stream(std::move(stream)) {}

KvComPtr<IStream> StreamAdapter::Create(std::shared_ptr<System::IO::Stream> stream, const char* message) {
    // The nothrow form gives null instead of std::bad_alloc, so the failure can be raised as the
    // .NET exception with the caller's message.
    auto* adapter = new (std::nothrow) StreamAdapter(std::move(stream));
    if (adapter == nullptr) {
        throw message != nullptr ? System::OutOfMemoryException(message) : System::OutOfMemoryException();
    }
    return KvComPtr<IStream>(adapter);
}

HRESULT StreamAdapter::Read(void* pv, ULONG cb, ULONG* pcbRead) {
    // The loop keeps its running count in *pcbRead itself, so that pointer is required here, while
    // Write takes a null count.
    if (pv == nullptr || pcbRead == nullptr) {
        return STG_E_INVALIDPOINTER;
    }
    *pcbRead = 0;
    auto* out = static_cast<uint8_t*>(pv);
    try {
        // A stream may give fewer bytes before its end (a pipe, a socket): read on, or
        // the engine would take the gap for the end of the file.
        while (*pcbRead < cb) {
            // The stream counts in int, ULONG goes further: a cb of 4294967295 is asked for as
            // 2147483647, 2147483647 and 1 if each read is filled.
            const int ask = static_cast<int>(std::min<ULONG>(cb - *pcbRead, INT_MAX));
            // The span already starts at the first unfilled byte, hence offset 0. With cb 10 and 4
            // bytes received, the next read asks for 6 at out + 4.
            const int got = m_stream->Read(std::span<uint8_t>(out + *pcbRead, static_cast<size_t>(ask)), 0, ask);
            if (got <= 0) {
                break;
            }
            *pcbRead += static_cast<ULONG>(got);
        }
    } catch (...) {
        // Not the end of the stream: a failure, so that no partial page passes as whole.
        return STG_E_READFAULT;
    }
    // With 60 bytes left, a cb of 100 gives S_FALSE and a count of 60. A cb of 0 gives S_OK
    // without touching the stream.
    return *pcbRead == cb ? S_OK : S_FALSE;
}

HRESULT StreamAdapter::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
    if (pcbWritten != nullptr) {
        *pcbWritten = 0;
    }
    if (pv == nullptr) {
        return STG_E_INVALIDPOINTER;
    }
    const auto* in = static_cast<const uint8_t*>(pv);
    // The count is set only after the last piece, so on a failure it stays 0 even if earlier
    // pieces reached the stream.
    try {
        ULONG done = 0;
        while (done < cb) {
            const int chunk = static_cast<int>(std::min<ULONG>(cb - done, INT_MAX));
            m_stream->Write(std::span<const uint8_t>(in + done, static_cast<size_t>(chunk)), 0, chunk);
            done += static_cast<ULONG>(chunk);
        }
    } catch (...) {
        return STG_E_WRITEFAULT;
    }
    if (pcbWritten != nullptr) {
        *pcbWritten = cb;
    }
    return S_OK;
}

HRESULT StreamAdapter::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) {
    System::IO::SeekOrigin origin;
    // An unknown origin is refused before the stream is touched.
    switch (dwOrigin) {
    case STREAM_SEEK_SET: origin = System::IO::SeekOrigin::Begin; break;
    case STREAM_SEEK_CUR: origin = System::IO::SeekOrigin::Current; break;
    case STREAM_SEEK_END: origin = System::IO::SeekOrigin::End; break;
    default: return STG_E_INVALIDFUNCTION;
    }
    try {
        // The move happens even when the caller passes no place for the new position. A move of 0
        // from the current origin just reports where the stream stands.
        const int64_t position = m_stream->Seek(dlibMove.QuadPart, origin);
        if (plibNewPosition != nullptr) {
            plibNewPosition->QuadPart = static_cast<ULONGLONG>(position);
        }
    } catch (...) {
        return STG_E_INVALIDFUNCTION;
    }
    return S_OK;
}

HRESULT StreamAdapter::SetSize(ULARGE_INTEGER libNewSize) {
    try {
        m_stream->SetLength(static_cast<int64_t>(libNewSize.QuadPart));
    } catch (...) {
        return STG_E_INVALIDFUNCTION;
    }
    return S_OK;
}

HRESULT StreamAdapter::CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                              ULARGE_INTEGER* pcbWritten) {
    // Both counts are cleared before the target is checked, so they are defined on every return.
    if (pcbRead != nullptr) {
        pcbRead->QuadPart = 0;
    }
    if (pcbWritten != nullptr) {
        pcbWritten->QuadPart = 0;
    }
    if (pstm == nullptr) {
        return STG_E_INVALIDPOINTER;
    }
    try {
        // A short copy gets a buffer of its own size. A cb of 200000 gets 65536 bytes and, with
        // full reads, goes in three pieces of 65536 and one of 3392.
        const ULONG size = static_cast<ULONG>(std::min<ULONGLONG>(cb.QuadPart, kCopyBuffer));
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[size == 0 ? 1 : size]);
        ULONGLONG remaining = cb.QuadPart;
        while (remaining > 0) {
            // Never more than is left to copy.
            const int ask = static_cast<int>(std::min<ULONGLONG>(remaining, size));
            const int got = m_stream->Read(std::span<uint8_t>(buffer.get(), static_cast<size_t>(ask)), 0, ask);
            // A source that ends before cb bytes is no error: the result is S_OK and *pcbRead
            // tells how much came.
            if (got <= 0) {
                break;
            }
            if (pcbRead != nullptr) {
                pcbRead->QuadPart += static_cast<ULONGLONG>(got);
            }
            remaining -= static_cast<ULONGLONG>(got);
            ULONG written = 0;
            const HRESULT hr = pstm->Write(buffer.get(), static_cast<ULONG>(got), &written);
            // Added before the result is checked, so the count includes what the target reports
            // for a failing piece.
            if (pcbWritten != nullptr) {
                pcbWritten->QuadPart += written;
            }
            if (FAILED(hr)) {
                return hr;
            }
            if (written != static_cast<ULONG>(got)) {
                return STG_E_WRITEFAULT;  // the target lost bytes: never silently
            }
        }
    } catch (...) {
        return E_FAIL;
    }
    return S_OK;
}

HRESULT StreamAdapter::Commit(DWORD) {
    try {
        m_stream->Flush();
    } catch (...) {
        return E_FAIL;
    }
    return S_OK;
}

HRESULT StreamAdapter::Stat(STATSTG* pstatstg, DWORD grfStatFlag) {
    if (pstatstg == nullptr) {
        return STG_E_INVALIDPOINTER;
    }
    // Fields not filled below, such as the times, read as zero.
    std::memset(static_cast<void*>(pstatstg), 0, sizeof(*pstatstg));
    try {
        pstatstg->cbSize.QuadPart = static_cast<ULONGLONG>(m_stream->Length());
    } catch (...) {
        std::memset(static_cast<void*>(pstatstg), 0, sizeof(*pstatstg));
        return E_FAIL;
    }
    pstatstg->type = STGTY_STREAM;
    if ((grfStatFlag & STATFLAG_NONAME) == 0) {
        // The caller frees the name with CoTaskMemFree, so it must come from the COM allocator.
        // Without memory the name is null and the call still succeeds.
        auto* name = static_cast<char*>(CoTaskMemAlloc(1));
        if (name != nullptr) {
            name[0] = '\0';
        }
        pstatstg->pwcsName = name;
    }
    return S_OK;
}

HRESULT StreamAdapter::Clone(IStream** ppstm) {
    if (ppstm == nullptr) {
        return STG_E_INVALIDPOINTER;
    }
    *ppstm = nullptr;
    auto* clone = new (std::nothrow) StreamAdapter(m_stream);
    if (clone == nullptr) {
        return STG_E_INSUFFICIENTMEMORY;
    }
    // The caller receives a raw pointer, so the reference it will release is added here.
    clone->AddRef();
    *ppstm = clone;
    return S_OK;
}

}  // namespace Kestrava::Imaging::Internal
