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

// The current system time as a FILETIME.
FILETIME CurrentFileTime();

}  // namespace KVWICKERNEL
