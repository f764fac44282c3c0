/*
 * Presents one PCX stream through the IKVWicImage slots. Initialize keeps a reference to the
 * stream and checks its first three bytes; the first getter that needs more runs LoadProperties,
 * which caches the bitmap and the records that later calls copy out. GetBitmapSource and LoadImage
 * also have the bitmap load its data. A non-null m_stream means bound and a non-null m_bitmap
 * means loaded, and Reset clears both. InitializeForSave never binds, so the save slots pass their
 * first test only on an object that Initialize bound.
 */
#include "image/KVPCXImageImpl.h"

#include <new>

#include "bitmap/KvWicKernelUtil_Base.h"
#include "image/KVWicImageLoadWrapper.h"
#include "image/PCXBitmap.h"
#include "kernel/Result.h"
#include "kernel/StreamImplCreator.h"
#include "platform/com/comptr.h"
#include "platform/win32/error.h"

namespace {

constexpr BYTE kPcxManufacturer = 0x0A;
constexpr BYTE kPcxRunLength = 0x01;

}  // namespace

// On success the caller owns the one remaining reference.
HRESULT KVPCXImageImpl::CreateKVPCXImageImpl(IKVWicImage** out) {
    KV_TRACE_SCOPE("KVPCXImageImpl::CreateKVPCXImageImpl", 4);
    if (out == nullptr) {
        KV_RETURN_HR(E_INVALIDARG);
    }
    KVPCXImageImpl* image = new (std::nothrow) KVPCXImageImpl();
    if (image == nullptr) {
        KV_RETURN_HR(E_OUTOFMEMORY);
    }
    // The count starts at 0, so this reference keeps the object alive through QueryInterface. On
    // success the count goes 1, 2, then 1 after the Release; if QueryInterface fails, that Release
    // brings it to 0 and destroys the object.
    image->AddRef();
    const HRESULT hr = image->QueryInterface(IID_IKVWicImage, reinterpret_cast<void**>(out));
    image->Release();
    KV_RETURN_IF_FAILED(hr);
    return S_OK;
}

KVPCXImageImpl::~KVPCXImageImpl() { Reset(); }

// Returns the object to its unbound state. Pointers are nulled after their release, so a repeated
// call, such as the destructor's after a failed bind, releases nothing twice. The records are
// rebuilt by their constructors rather than zeroed, which puts back cbSize and the save defaults.
void KVPCXImageImpl::Reset() {
    if (m_bitmap != nullptr) {
        m_bitmap->Release();
        m_bitmap = nullptr;
    }
    if (m_stream != nullptr) {
        m_stream->Release();
        m_stream = nullptr;
    }
    m_saveOption = KviSaveOption();
    m_fileInfo = KviFileInfo();
    m_imageInfo = KviImageInfo();
    m_paletteInfo = KviPaletteInfo();
}

// ---------------------------------------------------------------------------------
// Binding

HRESULT KVPCXImageImpl::InitializeForSave(IStream* target, KvWicFileFormat format) {
    KV_TRACE_SCOPE("KVPCXImageImpl::InitializeForSave", 4);
    if (m_stream != nullptr) {
        KV_RETURN_HR(KV_E_ALREADY_INITIALIZED);
    }
    // Must stay below the bound test: run earlier, it would drop the binding that a second call
    // has to leave as it was.
    Reset();
    if (target == nullptr) {
        KV_RETURN_HR(E_INVALIDARG);
    }
    // PCX is never written; asked for it, this class ends the factory's search.
    if (format == KvWicFileFormat_PCX) {
        KV_RETURN_HR(E_NOTIMPL);
    }
    return KV_E_UNSUPPORTED_TYPE;
}

HRESULT KVPCXImageImpl::Initialize(IStream* source, UINT /*frame*/, bool /*stopOnError*/) {
    KV_TRACE_SCOPE("KVPCXImageImpl::Initialize", 4);
    if (m_stream != nullptr) {
        KV_RETURN_HR(KV_E_ALREADY_INITIALIZED);
    }
    if (source == nullptr) {
        Reset();
        KV_RETURN_HR(E_INVALIDARG);
    }
    // Stored before the check because DetectPCX reads through the member. If detection fails,
    // Reset gives the reference back and the object can be bound again.
    m_stream = source;
    m_stream->AddRef();
    const HRESULT hr = DetectPCX();
    if (FAILED(hr)) {
        Reset();
        if (hr == KV_E_UNSUPPORTED_TYPE) {
            return hr;  // not PCX: the factory asks the next class
        }
        KV_RETURN_HR(hr);
    }
    return S_OK;
}

// Rewinds before reading, so the caller's stream position does not matter, and again afterwards,
// so the next reader starts at offset 0.
HRESULT KVPCXImageImpl::DetectPCX() {
    KV_TRACE_SCOPE("KVPCXImageImpl::DetectPCX", 4);
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::SetStream2Original(m_stream));
    BYTE head[3] = {};
    // A short read can succeed, so the count is tested too: a 2-byte stream counts as not PCX
    // instead of as a read error. The bytes 0A 05 01 pass, 0A 05 00 do not.
    ULONG got = 0;
    KV_RETURN_IF_FAILED(m_stream->Read(head, sizeof head, &got));
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::SetStream2Original(m_stream));
    // The version is not looked at: a stream that starts so is PCX, and a bad header
    // fails when the properties load.
    if (got != sizeof head || head[0] != kPcxManufacturer || head[2] != kPcxRunLength) {
        return KV_E_UNSUPPORTED_TYPE;
    }
    return S_OK;
}

// Fills the cache once; callers must have tested m_stream, which is used here without a check.
HRESULT KVPCXImageImpl::LoadProperties() {
    KV_TRACE_SCOPE("KVPCXImageImpl::LoadProperties", 4);
    if (m_bitmap != nullptr) {
        return S_OK;
    }
    // STATFLAG_NONAME keeps Stat from allocating a name that would have to be freed here.
    STATSTG stat{};
    KV_RETURN_IF_FAILED(m_stream->Stat(&stat, STATFLAG_NONAME));
    m_fileInfo.sourceSize = stat.cbSize.QuadPart;
    m_fileInfo.fileFormat = KvWicFileFormat_PCX;
    m_fileInfo.frameCount = 1;
    // The smart pointer releases the new bitmap if one of the steps below fails.
    KvComPtr<IKVWicBitmap> bitmap;
    KV_RETURN_IF_FAILED(PCXBitmap::CreatePCXBitmap(m_stream, bitmap.put()));
    KviImageInfo info;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImageInfo(bitmap, &info));
    KviPaletteInfo palette;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImagePalette(bitmap, &palette));
    info.fileFormat = KvWicFileFormat_PCX;
    m_imageInfo = info;
    m_paletteInfo = palette;
    // Set last, because a non-null m_bitmap makes later calls return at once. After an earlier
    // failure it is still null, so the next call starts over, and the partly filled m_fileInfo is
    // not handed out.
    m_bitmap = bitmap.Detach();
    return S_OK;
}

// ---------------------------------------------------------------------------------
// Reading

HRESULT KVPCXImageImpl::GetFileInfo(KviFileInfo* info) {
    KV_TRACE_SCOPE("KVPCXImageImpl::GetFileInfo", 4);
    // The bound test comes first in the getters: an unbound object given a null pointer answers
    // WINCODEC_ERR_NOTINITIALIZED, not E_INVALIDARG.
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_stream == nullptr);
    KV_RETURN_HR_IF(E_INVALIDARG, info == nullptr);
    KV_RETURN_IF_FAILED(LoadProperties());
    *info = m_fileInfo;
    return S_OK;
}

HRESULT KVPCXImageImpl::GetFileFormat(KvWicFileFormat* format) {
    KV_TRACE_SCOPE("KVPCXImageImpl::GetFileFormat", 4);
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_stream == nullptr);
    KV_RETURN_HR_IF(E_INVALIDARG, format == nullptr);
    // The format is the same for any PCX file, yet the load comes first, so a stream that passed
    // DetectPCX but has a bad header gives an error here instead of a format.
    KV_RETURN_IF_FAILED(LoadProperties());
    *format = m_fileInfo.fileFormat;
    return S_OK;
}

HRESULT KVPCXImageImpl::GetImageInfo(KviImageInfo* info) {
    KV_TRACE_SCOPE("KVPCXImageImpl::GetImageInfo", 4);
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_stream == nullptr);
    KV_RETURN_HR_IF(E_INVALIDARG, info == nullptr);
    KV_RETURN_IF_FAILED(LoadProperties());
    *info = m_imageInfo;
    return S_OK;
}

HRESULT KVPCXImageImpl::GetImagePalette(KviPaletteInfo* palette) {
    KV_TRACE_SCOPE("KVPCXImageImpl::GetImagePalette", 4);
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_stream == nullptr);
    KV_RETURN_HR_IF(E_INVALIDARG, palette == nullptr);
    KV_RETURN_IF_FAILED(LoadProperties());
    *palette = m_paletteInfo;
    return S_OK;
}

HRESULT KVPCXImageImpl::GetThumbnail(IWICBitmap** /*thumbnail*/, KviImageInfo* /*thumbnailInfo*/) {
    KV_TRACE_SCOPE("KVPCXImageImpl::GetThumbnail", 4);
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_stream == nullptr);
    return E_NOTIMPL;
}

HRESULT KVPCXImageImpl::GetBitmapSource(IWICBitmapSource** source) {
    KV_TRACE_SCOPE("KVPCXImageImpl::GetBitmapSource", 4);
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_stream == nullptr);
    KV_RETURN_HR_IF(E_INVALIDARG, source == nullptr);
    KV_RETURN_IF_FAILED(LoadProperties());
    // The data is loaded before the bitmap is handed out. The caller gets its own reference to the
    // cached bitmap, which therefore outlives this object if need be.
    KV_RETURN_IF_FAILED(m_bitmap->LoadData());
    KV_RETURN_IF_FAILED(m_bitmap->QueryInterface(IID_IWICBitmapSource, reinterpret_cast<void**>(source)));
    return S_OK;
}

HRESULT KVPCXImageImpl::GetSegments(std::vector<WICRect>* segments, UINT widthHint, UINT heightHint) {
    KV_TRACE_SCOPE("KVPCXImageImpl::GetSegments", 4);
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_stream == nullptr);
    KV_RETURN_HR_IF(E_INVALIDARG, segments == nullptr || !segments->empty() || widthHint == 0 || heightHint == 0);
    KV_RETURN_IF_FAILED(LoadProperties());
    KvComPtr<ISegmentedBitmapSource> segmented;
    KV_RETURN_IF_FAILED(m_bitmap->QueryInterface(IID_ISegmentedBitmapSource, segmented.put_void()));
    UINT count = 0;
    KV_RETURN_IF_FAILED(segmented->GetSegmentCount(&count));
    // The vector is sized before its storage is passed on, since GetSegments writes through
    // data(). If that call fails, the vector keeps its count elements and must be cleared before
    // it can be passed in again.
    segments->resize(count);
    KV_RETURN_IF_FAILED(segmented->GetSegments(count, segments->data(), nullptr));
    return S_OK;
}

HRESULT KVPCXImageImpl::GetStream(IStream** stream) {
    KV_TRACE_SCOPE("KVPCXImageImpl::GetStream", 4);
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_stream == nullptr);
    KV_RETURN_HR_IF(E_INVALIDARG, stream == nullptr);
    // This is the bound stream itself, so its seek position is shared with this object. The
    // properties are not loaded, so a bad header does not matter here.
    KV_RETURN_IF_FAILED(m_stream->QueryInterface(IID_IStream, reinterpret_cast<void**>(stream)));
    return S_OK;
}

HRESULT KVPCXImageImpl::IsMultiPage(bool* multiPage) {
    KV_TRACE_SCOPE("KVPCXImageImpl::IsMultiPage", 4);
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_stream == nullptr);
    KV_RETURN_HR_IF(E_INVALIDARG, multiPage == nullptr);
    *multiPage = false;
    return S_OK;
}

HRESULT KVPCXImageImpl::LoadImage(const KviLoadOption* option, const KviPostLoadOperation* operations,
                                  IWICBitmap** out) {
    KV_TRACE_SCOPE("KVPCXImageImpl::LoadImageW", 4);
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_stream == nullptr);
    // A null operations pointer is not refused here but goes on to the wrapper; SaveImage, which
    // dereferences it, does refuse it.
    KV_RETURN_HR_IF(E_INVALIDARG, option == nullptr || out == nullptr);
    KV_RETURN_IF_FAILED(LoadProperties());
    KV_RETURN_IF_FAILED(m_bitmap->LoadData());
    KVWicImageLoadWrapper wrapper;
    KV_RETURN_IF_FAILED(wrapper.LoadImage(this, option, operations, out));
    return S_OK;
}

HRESULT KVPCXImageImpl::LoadMetadata(IWICMetadataBlockReader** reader) {
    KV_TRACE_SCOPE("KVPCXImageImpl::LoadMetadata", 4);
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_stream == nullptr);
    KV_RETURN_HR_IF(E_INVALIDARG, reader == nullptr);
    return E_NOTIMPL;
}

HRESULT KVPCXImageImpl::GetBitmapFrameDecode(IWICBitmapFrameDecode** /*frame*/) {
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
}

// ---------------------------------------------------------------------------------
// Writing

HRESULT KVPCXImageImpl::CheckSaveOption(const KviSaveOption* option) {
    KV_TRACE_SCOPE("KVPCXImageImpl::CheckSaveOption", 4);
    // The null test must come first, as the rest reads the record.
    KV_RETURN_HR_IF(E_INVALIDARG, option == nullptr || (option->append && option->overwrite));
    m_saveOption = *option;
    STATSTG stat{};
    KV_RETURN_IF_FAILED(m_stream->Stat(&stat, STATFLAG_NONAME));
    // An empty target has nothing to append to or protect, so any accepted flags become overwrite:
    // append 1, overwrite 0 turns into 0 and 1. Only the member copy changes, not the caller's
    // record.
    if (stat.cbSize.QuadPart == 0) {
        m_saveOption.append = 0;
        m_saveOption.overwrite = 1;
        return S_OK;
    }
    // From here on the target has content. A PCX file holds one image, so a page cannot be added.
    KV_RETURN_HR_IF(WINCODEC_ERR_UNSUPPORTEDOPERATION, m_saveOption.append);
    if (m_saveOption.overwrite) {
        // The zero size empties the target now, before anything is written. The stream's own error
        // goes to the log, while the caller sees E_ACCESSDENIED.
        const HRESULT hr = m_stream->SetSize(ULARGE_INTEGER{});
        if (FAILED(hr)) {
            KV_LOG_ERROR(hr);
            KV_RETURN_HR(E_ACCESSDENIED);
        }
        return S_OK;
    }
    // Neither flag was set, so the existing content stays untouched.
    KV_RETURN_HR(HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
}

HRESULT KVPCXImageImpl::SaveBitmap(IWICBitmapSource* source, const KviSaveOption* saveOption) {
    KV_TRACE_SCOPE("KVPCXImageImpl::SaveBitmap", 4);
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_stream == nullptr);
    KV_RETURN_HR_IF(E_INVALIDARG, source == nullptr);
    // Option errors take precedence over E_NOTIMPL: a non-empty target with neither flag set gives
    // ERROR_FILE_EXISTS.
    KV_RETURN_IF_FAILED(CheckSaveOption(saveOption));
    KV_RETURN_HR(E_NOTIMPL);
}

HRESULT KVPCXImageImpl::SaveImage(IKVWicImage* source, const KviLoadOption* option,
                                  const KviPostLoadOperation* operations, const KviSaveOption* saveOption) {
    KV_TRACE_SCOPE("KVPCXImageImpl::SaveImage", 4);
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_stream == nullptr);
    KV_RETURN_HR_IF(E_INVALIDARG, source == nullptr || option == nullptr || operations == nullptr);
    KV_RETURN_IF_FAILED(CheckSaveOption(saveOption));
    KviFileInfo info;
    // The record is not read afterwards; the call matters because it makes a PCX source load its
    // properties, so one with a bad header fails before any byte is copied.
    KV_RETURN_IF_FAILED(source->GetFileInfo(&info));
    // Only another PCX object's bytes are copied, and only when nothing is to change.
    auto* pcx = dynamic_cast<KVPCXImageImpl*>(source);
    // The cast gives null for any other image class. When it succeeds, pcx->m_stream is non-null,
    // since GetFileInfo has already passed its bound test.
    if (!HasLoadOptionFlags(*option) && !HasPostLoadOperations(*operations) && pcx != nullptr) {
        // Loading the properties, or a holder of the stream from GetStream, may have moved the
        // position; without the rewind the copy could miss the start of the file.
        KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::SetStream2Original(pcx->m_stream));
        KV_RETURN_IF_FAILED(KVWICKERNEL::StreamImplCreator::CopyStream(pcx->m_stream, m_stream));
        return S_OK;
    }
    KV_RETURN_HR(E_NOTIMPL);
}
