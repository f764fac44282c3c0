/*
 * Opens a path, a memory block or a stream as an IStream, has the image factory choose the image
 * object for it, and forwards loads, saves and conversions to that object. Each public Initialize
 * refuses to run while m_image is set and passes its result through Finish, which drops the image
 * and the recorded source on failure. Loading and converting need an opened image; SaveImage also
 * needs m_openedForWriting, which only the overloads taking a format set. ConvertFile compares the
 * target with the source identity recorded at opening, then builds a second template for the
 * target and lets that one's image pull from this one's.
 */
#include "image/driver/KVWicImageTemplate.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "bitmap/KvWicKernelUtil_Base.h"
#include "image/driver/KvWicImageFactory.h"
#include "kernel/Result.h"
#include "kernel/StreamImplCreator.h"
#include "platform/win32/file.h"

namespace KVWICIMAGE {

namespace {

// The note's path part: at most 267 bytes, cut before a UTF-8 continuation byte.
std::string NotePath(const char* path) {
    // The log line is written before the path is checked, so a null path reaches this point and
    // needs a printable text for %s.
    if (path == nullptr) {
        return "(null)";
    }
    // Reading stops after 268 bytes however long the path is. A result of 268 only means "longer
    // than 267"; a path of exactly 267 bytes is kept whole.
    size_t n = strnlen(path, 268);
    if (n > 267) {
        n = 267;
        // path[n] is the first byte left out. While it is a continuation byte, the cut lies inside
        // a character, so n moves back to that character's lead byte. A three-byte character
        // starting at 266 has path[267] as a continuation byte; n becomes 266 and the whole
        // character is dropped.
        while (n > 0 && (static_cast<unsigned char>(path[n]) & 0xC0) == 0x80) {
            --n;
        }
    }
    return std::string(path, n);
}

// COM gives one IUnknown address per object whichever interface is asked, so two pointers to the
// same object compare equal after this, even when their own values differ. The result carries no
// reference and serves for comparison only. An object refusing the query is represented by the
// pointer passed in.
IUnknown* Identity(IUnknown* object) {
    if (object == nullptr) {
        return nullptr;
    }
    IUnknown* unknown = nullptr;
    if (FAILED(object->QueryInterface(KV_IID_OF(IUnknown), reinterpret_cast<void**>(&unknown)))) {
        return object;
    }
    unknown->Release();  // the object is alive for the caller; only its address is kept
    return unknown;
}

}  // namespace

KVWicImageTemplate::~KVWicImageTemplate() {
    m_image = nullptr;
    m_stopOnError = true;
}

// Hands hr back unchanged. After a failure m_image is null again, so Initialize can be called once
// more, but m_stopOnError has returned to true: a caller wanting false must set it again before
// the next attempt.
HRESULT KVWicImageTemplate::Finish(HRESULT hr) {
    if (FAILED(hr)) {
        m_image = nullptr;
        m_stopOnError = true;
        m_sourceIsFile = false;
        m_sourceStream = nullptr;
    }
    return hr;
}

HRESULT KVWicImageTemplate::Initialize(const char* path, UINT frame) {
    KV_FUNCTION_NAME("KVWICIMAGE::KVWicImageTemplate::Initialize");
    if (m_image != nullptr) {
        return KV_E_ALREADY_INITIALIZED;
    }
    KV_LOG_MESSAGE("File: %s; Frame: %d", NotePath(path).c_str(), static_cast<int>(frame));
    return Finish(InitializeCore(path, frame));
}

HRESULT KVWicImageTemplate::Initialize(const BYTE* buffer, UINT size, UINT frame) {
    KV_FUNCTION_NAME("KVWICIMAGE::KVWicImageTemplate::Initialize");
    if (m_image != nullptr) {
        return KV_E_ALREADY_INITIALIZED;
    }
    KV_LOG_MESSAGE("Data address: %p, Data length: %d; Frame: %d", static_cast<const void*>(buffer),
                   static_cast<int>(size), static_cast<int>(frame));
    return Finish(InitializeCore(buffer, size, frame));
}

HRESULT KVWicImageTemplate::Initialize(IStream* stream, UINT frame) {
    KV_FUNCTION_NAME("KVWICIMAGE::KVWicImageTemplate::Initialize");
    if (m_image != nullptr) {
        return KV_E_ALREADY_INITIALIZED;
    }
    KV_LOG_MESSAGE("Stream address: %p; Frame: %d", static_cast<void*>(stream), static_cast<int>(frame));
    const HRESULT hr = InitializeCore(stream, frame);
    if (SUCCEEDED(hr)) {
        // Recorded only once the image exists, and only by this overload: path and memory sources
        // leave it null, which turns off the comparison in the stream form of ConvertFile.
        m_sourceStream = Identity(stream);
    }
    return Finish(hr);
}

HRESULT KVWicImageTemplate::Initialize(const char* path, KvWicFileFormat format) {
    KV_FUNCTION_NAME("KVWICIMAGE::KVWicImageTemplate::Initialize");
    if (m_image != nullptr) {
        return KV_E_ALREADY_INITIALIZED;
    }
    KV_LOG_MESSAGE("File: %s; KvWicFileFormat: %d", NotePath(path).c_str(), static_cast<int>(format));
    return Finish(InitializeCore(path, format));
}

HRESULT KVWicImageTemplate::Initialize(IStream* stream, KvWicFileFormat format) {
    KV_FUNCTION_NAME("KVWICIMAGE::KVWicImageTemplate::Initialize");
    if (m_image != nullptr) {
        return KV_E_ALREADY_INITIALIZED;
    }
    KV_LOG_MESSAGE("Stream address: %p; KvWicFileFormat: %d", static_cast<void*>(stream), static_cast<int>(format));
    if (stream == nullptr) {
        return Finish(E_INVALIDARG);
    }
    m_openedForWriting = TRUE;
    m_image = nullptr;
    return Finish(CreateImageForSave(m_image.put(), stream, format));
}

HRESULT KVWicImageTemplate::InitializeCore(const char* path, UINT frame) {
    KV_FUNCTION_NAME("KVWICIMAGE::KVWicImageTemplate::InitializeCore");
    if (path == nullptr) {
        return E_INVALIDARG;
    }
    KvComPtr<IStream> stream;
    KV_RETURN_IF_FAILED(KVWICKERNEL::StreamImplCreator::CreateFileStream(
        path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, stream.put(),
        true));
    if (stream == nullptr) {
        return E_INVALIDARG;
    }
    struct stat st {};
    // Device and inode together name the file itself, so ConvertFile recognises it through a
    // relative path, a symbolic link or a hard link, where comparing path strings would not.
    if (stat(path, &st) == 0) {
        m_sourceIsFile = true;
        m_sourceDevice = st.st_dev;
        m_sourceInode = st.st_ino;
    }
    m_image = nullptr;
    // The flag is passed by value at this moment; a later SetStopOnError does not reach the image
    // object made here.
    return CreateImageForLoad(m_image.put(), stream, frame, m_stopOnError);
}

HRESULT KVWicImageTemplate::InitializeCore(const BYTE* buffer, UINT size, UINT frame) {
    KV_FUNCTION_NAME("KVWICIMAGE::KVWicImageTemplate::InitializeCore");
    if (buffer == nullptr || size == 0) {
        return E_INVALIDARG;
    }
    KvComPtr<IStream> stream;
    KV_RETURN_IF_FAILED(KVWICKERNEL::StreamImplCreator::CreateFixedReadOnlyMemoryStream(buffer, size, stream.put()));
    // Goes to the private stream overload, not the public one, so the temporary memory stream is
    // not recorded as a caller's stream.
    return InitializeCore(stream.get(), frame);
}

HRESULT KVWicImageTemplate::InitializeCore(IStream* stream, UINT frame) {
    if (stream == nullptr) {
        return E_INVALIDARG;
    }
    m_image = nullptr;
    return CreateImageForLoad(m_image.put(), stream, frame, m_stopOnError);
}

HRESULT KVWicImageTemplate::InitializeCore(const char* path, KvWicFileFormat format) {
    KV_FUNCTION_NAME("KVWICIMAGE::KVWicImageTemplate::InitializeCore");
    if (path == nullptr) {
        return E_INVALIDARG;
    }
    KvComPtr<IStream> stream;
    const HRESULT opened = KVWICKERNEL::StreamImplCreator::CreateFileStream(
        path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, stream.put(),
        false);
    // Every failure to open the target is reported as E_ACCESSDENIED; the original code survives
    // only in the log.
    if (FAILED(opened)) {
        KV_LOG_ERROR(opened);
        return E_ACCESSDENIED;
    }
    if (stream == nullptr) {
        return E_INVALIDARG;
    }
    m_openedForWriting = TRUE;
    m_image = nullptr;
    return CreateImageForSave(m_image.put(), stream, format);
}

HRESULT KVWicImageTemplate::LoadImageToBitmap(IWICBitmap** out, KviImageInfo* info, const KviLoadOption* loadOption,
                                              const KviPostLoadOperation* operations) {
    KV_FUNCTION_NAME("KVWICIMAGE::KVWicImageTemplate::LoadImageToBitmap");
    if (m_image == nullptr) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    KvComPtr<IWICBitmap> bitmap;
    KV_RETURN_IF_FAILED(m_image->LoadImage(loadOption, operations, bitmap.put()));
    // A bitmap leaves only with a successful call, so a caller trusting the code
    // never leaks it.
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImageInfo(bitmap, info));
    // What info says about the pixels describes the result bitmap, after the post-load step. Only
    // the file format code is taken from the image object's record, and it must be copied after
    // the call above has filled info.
    KviImageInfo imageInfo;
    KV_RETURN_IF_FAILED(m_image->GetImageInfo(&imageInfo));
    info->fileFormat = imageInfo.fileFormat;
    // Logged before the Detach below, after which the local pointer no longer holds the address.
    KV_LOG_MESSAGE("Result bitmap address: %p", static_cast<void*>(bitmap.get()));
    *out = bitmap.Detach();
    return S_OK;
}

HRESULT KVWicImageTemplate::SaveImage(IWICBitmapSource* source, const KviSaveOption* saveOption) {
    KV_FUNCTION_NAME("KVWICIMAGE::KVWicImageTemplate::SaveImage");
    if (m_image == nullptr) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    if (source == nullptr) {
        return E_INVALIDARG;
    }
    // An image opened by frame number is for reading, so saving through it is refused here, before
    // the image object is asked.
    if (!m_openedForWriting) {
        return E_ACCESSDENIED;
    }
    KV_LOG_MESSAGE("IWICBitmapSource address: %p", static_cast<void*>(source));
    return m_image->SaveBitmap(source, saveOption);
}

HRESULT KVWicImageTemplate::ConvertFile(const KviLoadOption* loadOption, const KviPostLoadOperation* operations,
                                        const char* targetPath, KvWicFileFormat format,
                                        const KviSaveOption* saveOption) {
    KV_FUNCTION_NAME("KVWICIMAGE::KVWicImageTemplate::ConvertFile");
    if (m_image == nullptr) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    if (targetPath == nullptr) {
        return E_INVALIDARG;
    }
    // Writing onto the file being read would truncate it under its own reader.
    struct stat st {};
    // A target that does not exist yet fails stat and so cannot be the source. The comparison has
    // to stand before target.Initialize, which opens the path for writing.
    if (m_sourceIsFile && stat(targetPath, &st) == 0 && st.st_dev == m_sourceDevice && st.st_ino == m_sourceInode) {
        KV_LOG_ERROR(HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
        return E_ACCESSDENIED;
    }
    KVWicImageTemplate target;
    KV_RETURN_IF_FAILED(target.Initialize(targetPath, format));
    // The target's image drives the conversion and reads from this template's image. target lives
    // on the stack, so its image reference goes when this returns, on success and failure alike.
    return target.m_image->SaveImage(m_image, loadOption, operations, saveOption);
}

HRESULT KVWicImageTemplate::ConvertFile(const KviLoadOption* loadOption, const KviPostLoadOperation* operations,
                                        IStream* targetStream, KvWicFileFormat format,
                                        const KviSaveOption* saveOption) {
    KV_FUNCTION_NAME("KVWICIMAGE::KVWicImageTemplate::ConvertFile");
    if (m_image == nullptr) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    if (targetStream == nullptr) {
        return E_INVALIDARG;
    }
    // Both sides are Identity results, so the source stream is recognised even when it is passed
    // through a different interface pointer.
    if (m_sourceStream != nullptr && Identity(targetStream) == m_sourceStream) {
        KV_RETURN_HR(E_INVALIDARG);
    }
    KVWicImageTemplate target;
    KV_RETURN_IF_FAILED(target.Initialize(targetStream, format));
    return target.m_image->SaveImage(m_image, loadOption, operations, saveOption);
}

}  // namespace KVWICIMAGE
