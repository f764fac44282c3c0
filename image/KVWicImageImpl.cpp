/*
 * Opens one encoded image from a stream, or writes one to a stream, behind a single COM object.
 * Reading starts with Initialize, which picks a decoder and fetches the requested frame; the
 * property getters then build the bitmap and its records on first demand through LoadProperties.
 * Writing starts with InitializeForSave, after which SaveImage or SaveBitmap checks the target
 * with CheckSaveOption and encodes through SaveImageCore, unless the source bytes can be copied as
 * they are. Both sides share m_stream, and a null m_stream marks the object as not yet
 * initialised.
 */
#include "image/KVWicImageImpl.h"

#include <memory>
#include <new>

#include "bitmap/KestravaImagingFactory.h"
#include "bitmap/KvWicKernelUtil_Base.h"
#include "image/DIBStream.h"
#include "image/KVWicImageLoadWrapper.h"
#include "image/KvWicBaseEncoder.h"
#include "image/LibJpegBitmapDecoder.h"
#include "image/WicBitmap.h"
#include "kernel/Result.h"
#include "kernel/StreamImplCreator.h"

namespace {

// Gate for InitializeForSaveCore: a format outside this list is refused with KV_E_UNSUPPORTED_TYPE
// before the target stream is stored. A format added here also needs an encoder that CreateEncoder
// can return, or SaveImageCore fails.
bool IsWrittenHere(KvWicFileFormat format) {
    switch (format) {
    case KvWicFileFormat_BMP:
    case KvWicFileFormat_DIB:
    case KvWicFileFormat_GIF:
    case KvWicFileFormat_TIFF:
    case KvWicFileFormat_TIFF_LZW:
    case KvWicFileFormat_TIFF_CCITT4:
    case KvWicFileFormat_PNG:
    case KvWicFileFormat_JPEG: return true;
    default: return false;
    }
}

}  // namespace

HRESULT KVWicImageImpl::CreateKVWicImageImpl(IKVWicImage** out) {
    KV_FUNCTION_NAME("KVWicImageImpl::CreateKVWicImageImpl");
    KV_RETURN_HR_IF(E_INVALIDARG, out == nullptr);
    // The lambda adds no setup, so the new object has no stream yet: until Initialize or
    // InitializeForSave succeeds, the getters return WINCODEC_ERR_NOTINITIALIZED.
    KV_RETURN_IF_FAILED(KvCreateComObject<KVWicImageImpl>(KV_IID_OF(IKVWicImage), reinterpret_cast<void**>(out),
                                                          [](KVWicImageImpl*) { return S_OK; }));
    return S_OK;
}

KVWicImageImpl::~KVWicImageImpl() { Reset(); }

// Brings m_stream back to null, so that a failed Initialize or InitializeForSave can be tried
// again on the same object. The destructor uses it as well to drop the references.
void KVWicImageImpl::Reset() {
    m_fileInfo = KviFileInfo();
    m_imageInfo = KviImageInfo();
    m_paletteInfo = KviPaletteInfo();
    m_saveOption = KviSaveOption();
    m_frameIndex = 0xFFFFFFFF;
    m_stream = nullptr;
    m_bitmap = nullptr;
    m_decoder = nullptr;
    m_frame = nullptr;
}

HRESULT KVWicImageImpl::InitializeForSave(IStream* target, KvWicFileFormat format) {
    // m_stream is set by reading and by saving alike, so an object opened for one cannot be opened
    // for the other, nor opened twice. This refusal comes before any Reset and leaves the existing
    // binding intact.
    if (m_stream != nullptr) {
        return KV_E_ALREADY_INITIALIZED;
    }
    const HRESULT hr = InitializeForSaveCore(target, format);
    if (FAILED(hr)) {
        Reset();
    }
    return hr;
}

HRESULT KVWicImageImpl::InitializeForSaveCore(IStream* stream, KvWicFileFormat format) {
    if (stream == nullptr) {
        return E_INVALIDARG;
    }
    if (!IsWrittenHere(format)) {
        return KV_E_UNSUPPORTED_TYPE;
    }
    // Nothing is stored until both checks have passed. The target's content and position are left
    // alone here and dealt with when an image is saved.
    m_stream = stream;
    m_saveFormat = format;
    m_frameIndex = 0;
    return S_OK;
}

HRESULT KVWicImageImpl::Initialize(IStream* source, UINT frame, bool) {
    if (m_stream != nullptr) {
        return KV_E_ALREADY_INITIALIZED;
    }
    const HRESULT hr = InitializeCore(source, frame);
    // InitializeCore stores the stream, and perhaps a decoder, before it can fail. Without the
    // Reset a failed object would keep a non-null m_stream and answer the next attempt with
    // KV_E_ALREADY_INITIALIZED.
    if (FAILED(hr)) {
        Reset();
    }
    return hr;
}

// Tries three routes in order: the JPEG decoder, a fixed-up DIB or BMP stream through the platform
// decoder, and the stream as given through the platform decoder. Frame 65535 passes the range
// check and 65536 does not; whether the frame exists is found out later.
HRESULT KVWicImageImpl::InitializeCore(IStream* stream, UINT frame) {
    KV_FUNCTION_NAME("KVWicImageImpl::InitializeCore");
    KV_RETURN_HR_IF(E_INVALIDARG, stream == nullptr || frame > 0xFFFF);
    m_stream = stream;
    m_frameIndex = frame;

    // JPEG goes to the engine's own decoder and is never offered to the platform.
    DWORD capability = 0;
    // A failed query, or a capability with its low three bits clear, sends the stream on to the
    // routes below. Once the query accepts, a later JPEG failure is returned as it is, with no
    // second try by another decoder.
    if (SUCCEEDED(LibJpegBitmapDecoder::Static_QueryCapability(stream, &capability)) && (capability & 7) != 0) {
        m_fileInfo.fileFormat = KvWicFileFormat_JPEG;
        KV_RETURN_IF_FAILED(LibJpegBitmapDecoder::Static_Initialize(m_stream, m_decoder.put()));
        KV_RETURN_IF_FAILED(m_decoder->GetFrameCount(&m_fileInfo.frameCount));
        KV_RETURN_IF_FAILED(m_decoder->GetFrame(m_frameIndex, m_frame.put()));
        return S_OK;
    }

    bool detected = false;
    if (SUCCEEDED(DIBStream::DetectDIB(stream)) || SUCCEEDED(DIBStream::DetectBMP(stream))) {
        // The member is cleared because TryToFixDIBStream fills it with its own stream; the
        // caller's stream stays reachable through the parameter. If that call or DetectWIC fails,
        // detected stays false and the original stream gets its own try.
        m_stream = nullptr;
        if (SUCCEEDED(DIBStream::TryToFixDIBStream(stream, m_stream.put())) && SUCCEEDED(DetectWIC())) {
            detected = true;
        }
    }
    if (!detected) {
        // The probes above may have moved the read position, so the stream is rewound before the
        // platform looks at it.
        KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::SetStream2Original(stream));
        m_stream = stream;
        const HRESULT hr = DetectWIC();
        // A failure of this last try, a missing frame included, reaches the caller as
        // WINCODEC_ERR_UNKNOWNIMAGEFORMAT; the underlying code goes to the log.
        if (FAILED(hr)) {
            KV_LOG_ERROR(hr);
            KV_RETURN_HR(WINCODEC_ERR_UNKNOWNIMAGEFORMAT);
        }
    }
    m_frame = nullptr;
    KV_RETURN_IF_FAILED(m_decoder->GetFrame(m_frameIndex, m_frame.put()));
    return S_OK;
}

// Creates the platform decoder for m_stream and fills m_fileInfo, so m_stream and m_frameIndex
// must be set first. It can run twice within one InitializeCore, the second run replacing what the
// first left.
HRESULT KVWicImageImpl::DetectWIC() {
    KV_FUNCTION_NAME("KVWicImageImpl::DetectWIC");
    KvComPtr<IWICImagingFactory> factory;
    KV_RETURN_IF_FAILED(GetImagingFactory(factory.put()));
    KV_RETURN_IF_FAILED(factory->CreateDecoderFromStream(m_stream, nullptr, WICDecodeMetadataCacheOnDemand,
                                                         m_decoder.put()));
    GUID container{};
    KV_RETURN_IF_FAILED(m_decoder->GetContainerFormat(&container));
    // 0 stands for no known format: a container that the lookup maps to nothing is refused even
    // though the platform has a decoder for it.
    KvWicFileFormat format = 0;
    KVWICKERNEL_UTILITY::GetFormatFromCLSID(container, &format);
    if (format == 0) {
        return KV_E_UNSUPPORTED_TYPE;
    }
    m_fileInfo.fileFormat = format;
    KV_RETURN_IF_FAILED(m_decoder->GetFrameCount(&m_fileInfo.frameCount));
    // Frame indices count from 0: with 3 frames, index 2 is accepted and index 3 gives
    // WINCODEC_ERR_FRAMEMISSING.
    return m_frameIndex < m_fileInfo.frameCount ? S_OK : WINCODEC_ERR_FRAMEMISSING;
}

HRESULT KVWicImageImpl::LoadProperties() {
    KV_FUNCTION_NAME("KVWicImageImpl::LoadProperties");
    if (m_bitmap != nullptr) {
        return S_OK;
    }
    STATSTG stat{};
    KV_RETURN_IF_FAILED(m_stream->Stat(&stat, STATFLAG_NONAME));
    // For a DIB or BMP, m_stream may be the one made by TryToFixDIBStream, and the size is then
    // that stream's size.
    m_fileInfo.sourceSize = stat.cbSize.QuadPart;
    KvComPtr<IKVWicBitmap> bitmap;
    KV_RETURN_IF_FAILED(WicBitmap::CreateWicBitmap(m_frame, bitmap.put()));
    KvComPtr<IWICBitmapSource> source;
    KV_RETURN_IF_FAILED(bitmap.QueryInterface(source.put()));
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImageInfo(source, &m_imageInfo));
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImagePalette(source, &m_paletteInfo));
    m_imageInfo.fileFormat = m_fileInfo.fileFormat;
    // Assigned last, because a non-null m_bitmap means that all records are ready. If a step above
    // fails it stays null, and the next getter starts the loading again instead of handing out
    // partly filled records.
    m_bitmap = bitmap;
    return S_OK;
}

// The getters share one preamble: bound, an out pointer, the properties loaded.
#define KV_WIC_IMAGE_GETTER(out)                                   \
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_stream == nullptr); \
    KV_RETURN_HR_IF(E_INVALIDARG, (out) == nullptr);              \
    KV_RETURN_IF_FAILED(LoadProperties())

HRESULT KVWicImageImpl::GetFileInfo(KviFileInfo* info) {
    KV_FUNCTION_NAME("KVWicImageImpl::GetFileInfo");
    KV_WIC_IMAGE_GETTER(info);
    *info = m_fileInfo;
    return S_OK;
}

HRESULT KVWicImageImpl::GetFileFormat(KvWicFileFormat* format) {
    KV_FUNCTION_NAME("KVWicImageImpl::GetFileFormat");
    KV_WIC_IMAGE_GETTER(format);
    *format = m_fileInfo.fileFormat;
    return S_OK;
}

HRESULT KVWicImageImpl::GetImageInfo(KviImageInfo* info) {
    KV_FUNCTION_NAME("KVWicImageImpl::GetImageInfo");
    KV_WIC_IMAGE_GETTER(info);
    *info = m_imageInfo;
    return S_OK;
}

HRESULT KVWicImageImpl::GetImagePalette(KviPaletteInfo* palette) {
    KV_FUNCTION_NAME("KVWicImageImpl::GetImagePalette");
    KV_WIC_IMAGE_GETTER(palette);
    *palette = m_paletteInfo;
    return S_OK;
}

HRESULT KVWicImageImpl::GetThumbnail(IWICBitmap** thumbnail, KviImageInfo* thumbnailInfo) {
    KV_FUNCTION_NAME("KVWicImageImpl::GetThumbnail");
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_stream == nullptr);
    KV_RETURN_HR_IF(E_INVALIDARG, thumbnail == nullptr || thumbnailInfo == nullptr);
    KV_RETURN_IF_FAILED(LoadProperties());
    // Even a valid call on a readable image ends here, and neither out parameter has been written.
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
}

HRESULT KVWicImageImpl::GetBitmapSource(IWICBitmapSource** source) {
    KV_FUNCTION_NAME("KVWicImageImpl::GetBitmapSource");
    KV_WIC_IMAGE_GETTER(source);
    KV_RETURN_IF_FAILED(m_bitmap.QueryInterface(source));
    return S_OK;
}

HRESULT KVWicImageImpl::GetSegments(std::vector<WICRect>* segments, UINT widthHint, UINT heightHint) {
    KV_FUNCTION_NAME("KVWicImageImpl::GetSegments");
    KV_WIC_IMAGE_GETTER(segments);
    // The vector must arrive empty and both hints must be nonzero.
    KV_RETURN_HR_IF(E_INVALIDARG, !segments->empty() || widthHint == 0 || heightHint == 0);
    KvComPtr<ISegmentedBitmapSource> segmented;
    KV_RETURN_IF_FAILED(m_bitmap.QueryInterface(segmented.put()));
    UINT count = 0;
    KV_RETURN_IF_FAILED(segmented->GetSegmentCount(&count));
    segments->resize(count);
    return segmented->GetSegments(count, segments->data(), nullptr);
}

// Skips LoadProperties, so it also works on an object opened for saving. It hands out m_stream,
// which after a DIB fix-up is not the stream that was given to Initialize.
HRESULT KVWicImageImpl::GetStream(IStream** stream) {
    KV_FUNCTION_NAME("KVWicImageImpl::GetStream");
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_stream == nullptr);
    KV_RETURN_HR_IF(E_INVALIDARG, stream == nullptr);
    KV_RETURN_IF_FAILED(m_stream.QueryInterface(stream));
    return S_OK;
}

HRESULT KVWicImageImpl::IsMultiPage(bool* multiPage) {
    KV_FUNCTION_NAME("KVWicImageImpl::IsMultiPage");
    KV_WIC_IMAGE_GETTER(multiPage);
    *multiPage = m_fileInfo.frameCount > 1;
    return S_OK;
}

HRESULT KVWicImageImpl::LoadImage(const KviLoadOption* option, const KviPostLoadOperation* operations,
                                  IWICBitmap** out) {
    KV_FUNCTION_NAME("KVWicImageImpl::LoadImageW");
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_stream == nullptr);
    KV_RETURN_HR_IF(E_INVALIDARG, option == nullptr || out == nullptr);
    KV_RETURN_IF_FAILED(LoadProperties());
    // The wrapper works through this object's own getters, taking the frame or bitmap source and
    // the image record from it, and lives only for this call.
    KVWicImageLoadWrapper wrapper;
    return wrapper.LoadImage(this, option, operations, out);
}

HRESULT KVWicImageImpl::LoadMetadata(IWICMetadataBlockReader** reader) {
    KV_FUNCTION_NAME("KVWicImageImpl::LoadMetadata");
    KV_WIC_IMAGE_GETTER(reader);
    // The reader comes from the frame, not from the bitmap; a frame without one fails the query
    // and that error is passed on.
    KV_RETURN_IF_FAILED_EXPECTED(m_frame.QueryInterface(reader));
    return S_OK;
}

HRESULT KVWicImageImpl::GetBitmapFrameDecode(IWICBitmapFrameDecode** frame) {
    KV_FUNCTION_NAME("KVWicImageImpl::GetBitmapFrameDecode");
    KV_WIC_IMAGE_GETTER(frame);
    KV_RETURN_IF_FAILED(m_frame.QueryInterface(frame));
    return S_OK;
}

HRESULT KVWicImageImpl::SaveImage(IKVWicImage* source, const KviLoadOption* option,
                                  const KviPostLoadOperation* operations, const KviSaveOption* saveOption) {
    KV_FUNCTION_NAME("KVWicImageImpl::SaveImage");
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_stream == nullptr);
    // Every record is read below: refuse a missing one before the target is truncated.
    KV_RETURN_HR_IF(E_INVALIDARG, source == nullptr || option == nullptr || operations == nullptr);
    // This may already cut the target to zero length, so a failure further down leaves an empty
    // target.
    KV_RETURN_IF_FAILED_EXPECTED(CheckSaveOption(saveOption));
    KviFileInfo sourceInfo;
    KV_RETURN_IF_FAILED(source->GetFileInfo(&sourceInfo));

    // A requested change to the pixels, or a source of another class, goes through a full
    // LoadImage. The class test also protects the static_cast below, which needs a real
    // KVWicImageImpl to read m_bitmap.
    const bool sameClass = dynamic_cast<KVWicImageImpl*>(source) != nullptr;
    if (HasLoadOptionFlags(*option) || HasPostLoadOperations(*operations) || !sameClass) {
        KvComPtr<IWICBitmap> bitmap;
        KV_RETURN_IF_FAILED(source->LoadImage(option, operations, bitmap.put()));
        return SaveImageCore(bitmap);
    }
    // Bytes are copied only for a single-frame source: a conversion converts one page.
    if (m_saveFormat == sourceInfo.fileFormat && sourceInfo.frameCount == 1) {
        KvComPtr<IStream> from;
        KV_RETURN_IF_FAILED(source->GetStream(from.put()));
        KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::SetStream2Original(from));
        // The target may have been left anywhere by its caller: the copy starts at 0.
        KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::SetStream2Original(m_stream));
        return KVWICKERNEL::StreamImplCreator::CopyStream(from, m_stream);
    }
    // Another format: encode the pixels already loaded, else straight from the frame.
    KVWicImageImpl* other = static_cast<KVWicImageImpl*>(source);
    BOOL loaded = FALSE;
    // GetFileInfo above made the source create its m_bitmap, but that does not tell whether the
    // pixels were read, so the bitmap itself is asked.
    if (other->m_bitmap != nullptr) {
        KV_RETURN_IF_FAILED(other->m_bitmap->IsDataLoaded(&loaded));
    }
    if (loaded) {
        KvComPtr<IWICBitmapSource> bitmapSource;
        KV_RETURN_IF_FAILED(source->GetBitmapSource(bitmapSource.put()));
        return SaveImageCore(bitmapSource);
    }
    KvComPtr<IWICBitmapFrameDecode> frame;
    KV_RETURN_IF_FAILED(source->GetBitmapFrameDecode(frame.put()));
    return SaveImageCore(frame);
}

HRESULT KVWicImageImpl::SaveBitmap(IWICBitmapSource* source, const KviSaveOption* saveOption) {
    KV_FUNCTION_NAME("KVWicImageImpl::SaveBitmap");
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_stream == nullptr);
    KV_RETURN_HR_IF(E_INVALIDARG, source == nullptr);
    KV_RETURN_IF_FAILED_EXPECTED(CheckSaveOption(saveOption));
    return SaveImageCore(source);
}

// Keeps a copy of the options for the encoder and decides by the target's size. An empty target is
// treated as overwrite whatever the flags say. A target of, say, 10 bytes is cut to 0 with
// overwrite, refused as unsupported with append, and reported as an existing file with neither.
HRESULT KVWicImageImpl::CheckSaveOption(const KviSaveOption* option) {
    KV_FUNCTION_NAME("KVWicImageImpl::CheckSaveOption");
    if (option == nullptr || (option->append && option->overwrite)) {
        return E_INVALIDARG;
    }
    m_saveOption = *option;
    STATSTG stat{};
    KV_RETURN_IF_FAILED(m_stream->Stat(&stat, STATFLAG_NONAME));
    if (stat.cbSize.QuadPart == 0) {
        m_saveOption.append = 0;
        m_saveOption.overwrite = 1;
        return S_OK;
    }
    if (m_saveOption.append) {
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    if (m_saveOption.overwrite) {
        ULARGE_INTEGER zero{};
        // SetSize does not move the seek pointer, so whoever writes next must rewind the stream
        // first, as SaveImage's copy and SaveImageCore both do.
        const HRESULT hr = m_stream->SetSize(zero);
        if (FAILED(hr)) {
            KV_LOG_ERROR(hr);
            return E_ACCESSDENIED;
        }
        return S_OK;
    }
    return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
}

// Common end of SaveImage and SaveBitmap. CheckSaveOption must have run before, since the encoder
// receives m_saveOption as that method left it.
HRESULT KVWicImageImpl::SaveImageCore(IWICBitmapSource* source) {
    KV_FUNCTION_NAME("KVWicImageImpl::SaveImageCore");
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::SetStream2Original(m_stream));
    std::unique_ptr<KvWicBaseEncoder> encoder(CreateEncoder(m_saveFormat));
    KV_RETURN_HR_IF(WINCODEC_ERR_UNKNOWNIMAGEFORMAT, encoder == nullptr);
    KV_RETURN_IF_FAILED(encoder->Initialize(m_stream, &m_saveOption));
    KV_LOG_MESSAGE("IWICBitmapSource address: %p", static_cast<void*>(source));
    return encoder->SaveImage(source);
}
