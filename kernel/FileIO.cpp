/*
 * Keeps uncompressed blocks in a temporary file, block index at byte offset index times block
 * size. Initialize with mode 1 creates and sizes the file; with mode 0 it creates none. ReadBlock
 * and WriteBlock first move the file pointer with Seek and then transfer one block, so they share
 * that pointer and calls on one object must not overlap. The file lives as long as its handle.
 */
#include <cstring>

#include "kernel/BlockIO.h"
#include "kernel/Result.h"
#include "platform/win32/file.h"

namespace {

// The last Win32 error as an HRESULT, never a success.
HRESULT HResultFromLastError() {
    const DWORD error = GetLastError();
    // HRESULT_FROM_WIN32 turns ERROR_SUCCESS into S_OK, which would make a failure look like a
    // success.
    return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}

}  // namespace

namespace KVWICKERNEL {

FileIO::~FileIO() { CloseFile(); }

void FileIO::CloseFile() {
    if (m_file != INVALID_HANDLE_VALUE) {
        CloseHandle(m_file);  // deletes the temporary file
        m_file = INVALID_HANDLE_VALUE;
    }
}

HRESULT FileIO::Initialize(UINT mode, UINT blockSize, UINT64 fileSize) {
    KV_FUNCTION_NAME("KVWICKERNEL::FileIO::Initialize");
    if (m_initialized) {
        return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
    }
    if (blockSize == 0) {
        return E_INVALIDARG;
    }
    if (mode == 1) {
        KV_RETURN_IF_FAILED(CreateTempFile());
        KV_RETURN_IF_FAILED(SetFileHandleSize(fileSize));
    } else if (mode != 0) {
        return E_INVALIDARG;
    }
    m_blockSize = blockSize;
    // Set last, so that after a failure the object stays uninitialized and Initialize can be
    // called again.
    m_initialized = true;
    return S_OK;
}

HRESULT FileIO::CreateTempFile() {
    char directory[MAX_PATH];
    const DWORD length = GetTempPath(MAX_PATH, directory);
    // A result above MAX_PATH is the size that would have been needed; the buffer then holds no
    // usable path.
    if (length == 0 || length > MAX_PATH) {
        return HResultFromLastError();
    }
    char name[MAX_PATH];
    // The 0 asks the system for a unique name and makes it create the file, which is why
    // CreateFile below must accept an existing one.
    if (GetTempFileName(directory, "TMP", 0, name) == 0) {
        return HResultFromLastError();
    }
    HANDLE file = CreateFile(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // Read before DeleteFile, which may change the last error.
        const HRESULT hr = HResultFromLastError();
        DeleteFile(name);  // the empty file GetTempFileName made
        return hr;
    }
    // Any earlier file is given up only once the new one is open.
    CloseFile();
    m_file = file;
    return S_OK;
}

// SetEndOfFile cuts or extends at the file pointer, so the pointer goes to the wanted size, the
// end is set there, and the pointer returns to the start. A size of 0 leaves the file empty, to
// grow as blocks are written.
HRESULT FileIO::SetFileHandleSize(UINT64 size) {
    KV_FUNCTION_NAME("KVWICKERNEL::FileIO::SetFileHandleSize");
    if (size == 0) {
        return S_OK;
    }
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    LARGE_INTEGER start{};
    if (size > static_cast<UINT64>(INT64_MAX) || !SetFilePointerEx(m_file, end, nullptr, FILE_BEGIN) ||
        !SetEndOfFile(m_file) || !SetFilePointerEx(m_file, start, nullptr, FILE_BEGIN)) {
        // The size is tested again because an oversized value short-circuits the condition above
        // before any system call, so there is no last error to report. The code is also fetched
        // before CloseFile can change it.
        const HRESULT hr = size > static_cast<UINT64>(INT64_MAX) ? E_INVALIDARG : HResultFromLastError();
        CloseFile();
        KV_RETURN_HR(hr);
    }
    return S_OK;
}

HRESULT FileIO::Seek(UINT index) {
    KV_TRACE_SCOPE("KVWICKERNEL::FileIO::Seek", 0xFE);
    LARGE_INTEGER offset{};
    // Widened before multiplying: block 70000 of 65536 bytes starts at 4587520000, which does not
    // fit in 32 bits.
    offset.QuadPart = static_cast<LONGLONG>(static_cast<UINT64>(m_blockSize) * index);
    if (!SetFilePointerEx(m_file, offset, nullptr, FILE_BEGIN)) {
        return HResultFromLastError();
    }
    return S_OK;
}

HRESULT FileIO::ReadBlock(UINT index, BYTE* data) {
    KV_TRACE_SCOPE("KVWICKERNEL::FileIO::ReadBlock", 0xFE);
    if (!m_initialized) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    if (data == nullptr) {
        return E_INVALIDARG;
    }
    KV_RETURN_IF_FAILED(Seek(index));
    DWORD read = 0;
    if (!ReadFile(m_file, data, m_blockSize, &read, nullptr)) {
        return HResultFromLastError();
    }
    if (read < m_blockSize) {
        // Past the end of the file: the missing bytes read as zeros, never as stale memory.
        KV_LOG_WARNING("Read bytes: %d; Block size: %d", static_cast<int>(read), static_cast<int>(m_blockSize));
        std::memset(data + read, 0, m_blockSize - read);
    }
    return S_OK;
}

HRESULT FileIO::WriteBlock(UINT index, const BYTE* data) {
    KV_TRACE_SCOPE("KVWICKERNEL::FileIO::WriteBlock", 0xFE);
    if (!m_initialized) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    if (data == nullptr) {
        return E_INVALIDARG;
    }
    KV_RETURN_IF_FAILED(Seek(index));
    DWORD written = 0;
    // The platform's write loops over short transfers, so a write that stops early
    // fails (a full disk gives ERROR_DISK_FULL): the block is not stored.
    if (!WriteFile(m_file, data, m_blockSize, &written, nullptr)) {
        return HResultFromLastError();
    }
    if (written < m_blockSize) {
        KV_LOG_WARNING("Write bytes: %d; Block size: %d", static_cast<int>(written), static_cast<int>(m_blockSize));
        return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
    }
    return S_OK;
}

}  // namespace KVWICKERNEL
