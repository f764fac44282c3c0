#include "kernel/StreamImplCreator.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "kernel/AlignedBuffer.h"
#include "kernel/FileStream.h"
#include "kernel/FixedMemoryStream.h"
#include "kernel/MemWriteStream.h"
#include "kernel/Result.h"
#include "kernel/SpooledWriteStream.h"
#include "platform/com/com.h"
#include "platform/win32/file.h"

namespace KVWICKERNEL::StreamImplCreator {

namespace {

constexpr UINT kFirstBlock = 0x10000;
constexpr UINT64 kCopyChunk = 0x100000;

// Gives the new object (count 0) its first reference through QueryInterface; the
// object is deleted when that fails.
template <class T>
HRESULT QueryNew(T* object, IStream** out) {
    object->AddRef();
    const HRESULT hr = object->QueryInterface(KV_IID_OF(IStream), reinterpret_cast<void**>(out));
    object->Release();
    return hr;
}

}  // namespace

HRESULT CreateSpooledWriteStream(IStream** out) {
    KV_FUNCTION_NAME("KVWICKERNEL::StreamImplCreator::CreateSpooledWriteStream");
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    auto* stream = new (std::nothrow) SpooledWriteStream(MakeTempFile());
    KV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, stream);
    stream->AddRef();  // destroys the half-built object on every failure below
    // Zeroed, so that no earlier heap contents can ever reach the stream's data.
    auto* block = static_cast<BYTE*>(std::calloc(kFirstBlock, 1));
    if (block == nullptr) {
        stream->Release();
        KV_RETURN_HR(E_OUTOFMEMORY);
    }
    IStream* memory = nullptr;
    HRESULT hr = CreateFixedMemWriteStream(block, kFirstBlock, &memory);
    if (FAILED(hr)) {
        stream->Release();
        KV_RETURN_HR(hr);
    }
    stream->AttachMemoryStream(memory);
    hr = stream->QueryInterface(KV_IID_OF(IStream), reinterpret_cast<void**>(out));
    stream->Release();
    KV_RETURN_IF_FAILED(hr);
    return S_OK;
}

HRESULT CreateFixedReadOnlyMemoryStream(const BYTE* data, UINT size, IStream** out) {
    KV_FUNCTION_NAME("KVWICKERNEL::StreamImplCreator::CreateFixedReadOnlyMemoryStream");
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    if (data == nullptr && size != 0) {
        return E_INVALIDARG;
    }
    // Read-only: the stream never writes through the pointer.
    auto* stream = new (std::nothrow) FixedMemoryStream(const_cast<BYTE*>(data), size, true);
    KV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, stream);
    KV_RETURN_IF_FAILED(QueryNew(stream, out));
    return S_OK;
}

HRESULT CopyStream(IStream* src, IStream* dst) {
    KV_FUNCTION_NAME("KVWICKERNEL::StreamImplCreator::CopyStream");
    if (src == nullptr || dst == nullptr) {
        return E_INVALIDARG;
    }
    STATSTG stat{};
    KV_RETURN_IF_FAILED(src->Stat(&stat, STATFLAG_NONAME));
    CoTaskMemFree(stat.pwcsName);
    // Only what lies after the current position is left to copy.
    ULARGE_INTEGER position;
    position.QuadPart = 0;
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    if (FAILED(src->Seek(zero, STREAM_SEEK_CUR, &position))) {
        position.QuadPart = 0;
    }
    const UINT64 size = stat.cbSize.QuadPart;
    ULARGE_INTEGER count;
    count.QuadPart = position.QuadPart < size ? size - position.QuadPart : 0;

    const HRESULT hr = src->CopyTo(dst, count, nullptr, nullptr);
    if (hr != E_NOTIMPL) {
        return hr;
    }
    UINT64 remaining = count.QuadPart;
    if (remaining == 0) {
        return S_OK;
    }
    const ULONG chunk = static_cast<ULONG>(std::min(remaining, kCopyChunk));
    AlignedBuffer buffer(chunk);
    KV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, buffer.data);
    while (remaining != 0) {
        const ULONG want = static_cast<ULONG>(std::min<UINT64>(remaining, chunk));
        ULONG got = 0;
        KV_RETURN_IF_FAILED(src->Read(buffer.data, want, &got));
        if (got == 0 || got > want) {
            break;
        }
        ULONG put = 0;
        KV_RETURN_IF_FAILED(dst->Write(buffer.data, got, &put));
        if (put == 0xFFFFFFFFu || put > got) {
            put = 0;
        }
        remaining -= put;
        if (put < got) {
            break;
        }
    }
    return remaining == 0 ? S_OK : E_FAIL;
}

HRESULT CreateFileStream(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flagsAndAttributes,
                         IStream** out, bool readOnly) {
    KV_FUNCTION_NAME("KVWICKERNEL::StreamImplCreator::CreateFileStream");
    if (path == nullptr || out == nullptr) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    HANDLE file = CreateFile(path, access, share, nullptr, disposition, flagsAndAttributes, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        return code != ERROR_SUCCESS ? HRESULT_FROM_WIN32(code) : E_FAIL;
    }
    KV_RETURN_HR_IF_NULL(E_INVALIDARG, file);
    auto* stream = new (std::nothrow) FileStream(file, readOnly);
    if (stream == nullptr) {
        CloseHandle(file);
        KV_RETURN_HR(E_OUTOFMEMORY);
    }
    KV_RETURN_IF_FAILED(QueryNew(stream, out));  // a failure closes the handle with the object
    return S_OK;
}

HRESULT CreateFixedMemWriteStream(BYTE* buffer, UINT capacity, IStream** out) {
    KV_FUNCTION_NAME("KVWICKERNEL::StreamImplCreator::CreateFixedMemWriteStream");
    if (buffer == nullptr || out == nullptr) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    auto* stream = new (std::nothrow) MemWriteStream(buffer, capacity);
    if (stream == nullptr) {
        std::free(buffer);
        KV_RETURN_HR(E_OUTOFMEMORY);
    }
    KV_RETURN_IF_FAILED(QueryNew(stream, out));
    return S_OK;
}

std::string MakeTempFile() {
    KV_FUNCTION_NAME("KVWICKERNEL::StreamImplCreator::MakeTempFile");
    char path[MAX_PATH];
    const DWORD length = GetTempPath(MAX_PATH, path);
    if (length == 0 || length > MAX_PATH) {
        const DWORD code = GetLastError();
        KV_LOG_ERROR(HRESULT_FROM_WIN32(code != ERROR_SUCCESS ? code : ERROR_FILENAME_EXCED_RANGE));
        return {};
    }
    GUID guid;
    const HRESULT hr = CoCreateGuid(&guid);
    if (FAILED(hr)) {
        KV_LOG_ERROR(hr);
        return {};
    }
    char guidText[MAX_PATH];
    if (StringFromGUID2(guid, guidText, MAX_PATH) == 0) {
        return {};
    }
    std::string name(path, length);
    if (name.size() < 2) {
        return {};
    }
    if (name.back() == '/' && name[name.size() - 2] != '/') {
        name.pop_back();
    }
    name += '/';
    name += guidText;
    return name;
}

}  // namespace KVWICKERNEL::StreamImplCreator
