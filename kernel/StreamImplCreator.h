// The functions through which the engine creates its streams and temporary names.
#pragma once

#include <string>

#include "platform/com/stream.h"

namespace KVWICKERNEL::StreamImplCreator {

// A stream that keeps up to 4 MiB in memory and moves to a delete-on-close temporary
// file (named by MakeTempFile when the stream is made) when it grows past that.
HRESULT CreateSpooledWriteStream(IStream** out);
// A read-only stream over the caller's block (not copied, not freed; it must outlive
// the stream).
HRESULT CreateFixedReadOnlyMemoryStream(const BYTE* data, UINT size, IStream** out);
// Copies src from its current position to its end into dst, through src's CopyTo or,
// when that is not implemented, by reading and writing 1 MiB at a time.
HRESULT CopyStream(IStream* src, IStream* dst);
// CreateFile with these arguments, wrapped in a file stream that owns the handle.
// An open failure is HRESULT_FROM_WIN32(GetLastError()) and is not logged.
HRESULT CreateFileStream(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flagsAndAttributes,
                         IStream** out, bool readOnly);
// A growable memory stream that takes ownership of the malloc block buffer of
// capacity bytes (freeing it also when the stream cannot be made). A null buffer or
// out gives E_INVALIDARG and leaves the block to the caller.
HRESULT CreateFixedMemWriteStream(BYTE* buffer, UINT capacity, IStream** out);
// "<temporary path without its trailing '/'>/{GUID}", no extension; the file is not
// created. Empty when no name can be made.
std::string MakeTempFile();

}  // namespace KVWICKERNEL::StreamImplCreator
