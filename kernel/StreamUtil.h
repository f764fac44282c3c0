// Routines shared by every stream implementation of the engine.
#pragma once

#include "platform/com/stream.h"

namespace KVWICKERNEL {

// The copy loop behind IStream::CopyTo: moves up to cb bytes from src to dst in steps
// of at most 1 MiB through one aligned buffer. read and written may be null.
// S_OK when cb bytes were copied; a Read failure that ended the loop or a Write
// failure is returned; E_FAIL when the source ended early or a write fell short
// without an error.
HRESULT StreamCopyTo(IStream* src, IStream* dst, UINT64 cb, UINT64* read, UINT64* written);

// Fills a stream's STATSTG: an empty CoTaskMemAlloc'ed name unless statFlag has
// STATFLAG_NONAME (the caller frees it), STGTY_STREAM, cbSize = size, all three
// times now, STGM_READWRITE or STGM_READ, the rest 0.
HRESULT FillStreamStat(STATSTG* stat, DWORD statFlag, UINT64 size, bool writable);

// CopyTo of a stream over one memory block of size bytes read from position: one
// Write of the rest of the data or cb, whichever is less (cb = UINT64_MAX copies the
// rest). read and written (may be null) get what was written, and so does *advanced,
// by which the caller moves its position. S_OK; S_FALSE at or past the end; the
// Write's failure, or STG_E_MEDIUMFULL for a short write. Logs nothing: the stream's
// own CopyTo logs the failures under its name. The rest must fit one ULONG.
HRESULT CopyBlockTo(IStream* dst, const BYTE* data, UINT64 size, UINT64 position, UINT64 cb, ULARGE_INTEGER* read,
                    ULARGE_INTEGER* written, ULONG* advanced);

// The target of a Seek by move from origin (STREAM_SEEK_SET, _CUR, _END) over a stream
// at position holding size bytes. STG_E_INVALIDFUNCTION for any other origin, an
// overflow or a target before the start.
HRESULT SeekTarget(LARGE_INTEGER move, DWORD origin, UINT64 position, UINT64 size, UINT64* target);

// The current system time as a FILETIME.
FILETIME CurrentFileTime();

}  // namespace KVWICKERNEL
