/*
 * Presents one page of a TIFF stream as an image object, or writes pages to a TIFF stream. A
 * single stream member serves both roles: a bind for reading or for saving fills it, and a second
 * bind is refused until it is cleared. Reading is lazy: the bind opens the reader, the first
 * getter builds the converter chain and bitmap and caches their properties, and page count and
 * stream size wait until they are asked for. Saving first settles append or overwrite against the
 * target, then copies the compressed page or converts and encodes pixels.
 */
#include "tiff/KVTiffImageImpl.h"

#include <cstring>
#include <new>

#include "bitmap/KvWicKernelUtil_Base.h"
#include "image/KVWicImageLoadWrapper.h"
#include "imageutil/KvWicImageUtil_ChangeColor.h"
#include "kernel/Result.h"
#include "platform/wic/wicguids.h"
#include "tiff/CMetadataReaderCollection.h"
#include "tiff/CTiffStreamReader.h"
#include "tiff/CTiffStreamWriter.h"
#include "tiff/Converter/TiffToWicConverter.h"
#include "tiff/TiffBitmap.h"
#include "tiff/TiffBitmapSource.h"

namespace {

// Classic TIFF: the byte-order mark, then 42 in that byte order. BigTIFF carries 43 there, so it
// does not match and is answered as not TIFF.
constexpr BYTE kLittleEndianSignature[4] = {0x49, 0x49, 0x2A, 0x00};
constexpr BYTE kBigEndianSignature[4] = {0x4D, 0x4D, 0x00, 0x2A};

// The gate for binding to a save target. A value missing from this list is refused even if the
// writer could encode it, so a new save format has to be added here too.
bool IsWrittenFormat(KvWicFileFormat format) {
    switch (format) {
        case KvWicFileFormat_TIFF:
        case KvWicFileFormat_TIFF_LZW:
        case KvWicFileFormat_TIFF_CCITT4:
        case KvWicFileFormat_TIFF_JPEG:
        case KvWicFileFormat_TIFF_PackBits:
        case KvWicFileFormat_TIFF_Deflate: return true;
        default: return false;
    }
}

}  // namespace

// The bound checks that every reading slot starts with.
#define KV_TIFF_IMAGE_GETTER(out)                                        \
    do {                                                                 \
        KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_stream == nullptr); \
        KV_RETURN_HR_IF(E_INVALIDARG, (out) == nullptr);                 \
        KV_RETURN_IF_FAILED(LoadProperties());                           \
    } while (0)

HRESULT KVTiffImageImpl::CreateKVTiffImageImpl(IKVWicImage** out) {
    KV_FUNCTION_NAME("KVTiffImageImpl::CreateKVTiffImageImpl");
    KV_RETURN_HR_IF(E_INVALIDARG, out == nullptr);
    KVTiffImageImpl* image = new (std::nothrow) KVTiffImageImpl();
    KV_RETURN_HR_IF(E_OUTOFMEMORY, image == nullptr);
    // Keeps the object alive across QueryInterface whatever its outcome. Release then drops this
    // reference, and on success the caller is left with the one QueryInterface added.
    image->AddRef();
    const HRESULT hr = image->QueryInterface(IID_IKVWicImage, reinterpret_cast<void**>(out));
    image->Release();
    KV_RETURN_IF_FAILED(hr);
    return S_OK;
}

KVTiffImageImpl::KVTiffImageImpl() = default;

KVTiffImageImpl::~KVTiffImageImpl() {
    Clear();
    m_bitmap = nullptr;
    m_reader.reset();
    m_stream = nullptr;
}

// Returns the object to the unbound state, after which either bind is accepted again. Binds that
// fail partway call it too, so no half-set stream or reader stays behind.
void KVTiffImageImpl::Clear() {
    m_fileInfo.sourceSize = 0;
    m_fileInfo.frameCount = 0;
    m_fileInfo.fileFormat = 0;
    // The size field outlives the reset: its present value is put back over whatever the fresh
    // record holds.
    const UINT infoSize = m_imageInfo.cbSize;
    m_imageInfo = KviImageInfo();
    m_imageInfo.cbSize = infoSize;
    m_paletteInfo.Clear();
    m_saveOption = KviSaveOption();
    // The bitmap holds a chain on the reader: it goes first.
    m_bitmap = nullptr;
    m_reader.reset();
    m_stream = nullptr;
    m_frameIndex = 0xFFFFFFFF;
    m_fileInfoLoaded = false;
    m_stopOnError = true;
}

// ---------------------------------------------------------------------------------
// Binding

HRESULT KVTiffImageImpl::InitializeForSave(IStream* target, KvWicFileFormat format) {
    KV_FUNCTION_NAME("KVTiffImageImpl::InitializeForSave");
    // Tested ahead of the argument checks because those call Clear: a second bind must be turned
    // away without dropping the stream already in use.
    KV_RETURN_HR_IF(KV_E_ALREADY_INITIALIZED, m_stream != nullptr);
    if (target == nullptr) {
        Clear();
        KV_RETURN_HR(E_INVALIDARG);
    }
    if (!IsWrittenFormat(format)) {
        Clear();
        return KV_E_UNSUPPORTED_TYPE;  // the factory asks the next class
    }
    m_stream = target;
    m_saveFormat = format;
    // A reading call on a target bound for saving finds no reader, and LoadProperties then opens
    // one at this index, the first page.
    m_frameIndex = 0;
    return S_OK;
}

HRESULT KVTiffImageImpl::Initialize(IStream* source, UINT frame, bool stopOnError) {
    KV_FUNCTION_NAME("KVTiffImageImpl::Initialize");
    KV_RETURN_HR_IF(KV_E_ALREADY_INITIALIZED, m_stream != nullptr);
    KV_RETURN_HR_IF(E_INVALIDARG, source == nullptr);
    // Checked before the repair, which would otherwise walk the chain that far.
    KV_RETURN_HR_IF(E_INVALIDARG, frame > kMaxFrame);
    // Runs before any member is set, so a stream of another type leaves the object unbound without
    // a Clear.
    const HRESULT detected = DetectTiff(source);
    if (detected == KV_E_UNSUPPORTED_TYPE) {
        return detected;  // not TIFF: the factory asks the next class
    }
    KV_RETURN_IF_FAILED(detected);
    // Must be set before InitializeCore, which hands it to the reader; Clear puts it back to true.
    m_stopOnError = stopOnError;

    // The repair's outcome matters only when it hands back a copy.
    KvComPtr<IStream> repaired;
    IStream* stream = source;
    // S_OK is required exactly. S_FALSE, a failure, or S_OK without a stream all leave the
    // caller's own stream in use.
    if (InitializeCore_SCR84678(source, frame, repaired.put()) == S_OK && repaired != nullptr) {
        stream = repaired;
    }
    const HRESULT hr = InitializeCore(stream, frame);
    if (FAILED(hr)) {
        Clear();
        KV_RETURN_HR(hr);
    }
    return S_OK;
}

// Compares the first four bytes. The stream is reset before the read and again before the verdict,
// so the next class asked does not start four bytes in. A stream of three bytes gives got = 3 and
// counts as another type, not as a read error.
HRESULT KVTiffImageImpl::DetectTiff(IStream* stream) {
    KV_FUNCTION_NAME("KVTiffImageImpl::DetectTiff");
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::SetStream2Original(stream));
    BYTE head[4] = {};
    ULONG got = 0;
    KV_RETURN_IF_FAILED(stream->Read(head, sizeof head, &got));
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::SetStream2Original(stream));
    if (got != sizeof head ||
        (std::memcmp(head, kLittleEndianSignature, 4) != 0 && std::memcmp(head, kBigEndianSignature, 4) != 0)) {
        return KV_E_UNSUPPORTED_TYPE;
    }
    return S_OK;
}

// Stores stream and reader before the reader has proved usable, so on failure the members are half
// set and the caller has to run Clear, as Initialize does. The frame index is stored on success
// only.
HRESULT KVTiffImageImpl::InitializeCore(IStream* stream, UINT frame) {
    KV_FUNCTION_NAME("KVTiffImageImpl::InitializeCore");
    KV_RETURN_HR_IF(E_INVALIDARG, stream == nullptr || frame > kMaxFrame);
    m_stream = stream;
    auto reader = std::make_shared<CTiffStreamReader>();
    m_reader = reader;
    KV_RETURN_IF_FAILED(reader->Initialize(stream, frame, m_stopOnError ? 1 : 0));
    m_frameIndex = frame;
    return S_OK;
}

// Builds the page's chain and bitmap once. m_bitmap doubles as the "loaded" mark and is assigned
// last, so a call that fails at any step leaves it null and the next getter tries again.
HRESULT KVTiffImageImpl::LoadProperties() {
    KV_FUNCTION_NAME("KVTiffImageImpl::LoadProperties");
    if (m_bitmap != nullptr) {
        return S_OK;
    }
    // Reached when the object was bound for saving. The reader becomes a member only after it has
    // opened, so a target that is still empty or unreadable can be tried again later.
    if (m_reader == nullptr) {
        auto reader = std::make_shared<CTiffStreamReader>();
        KV_RETURN_IF_FAILED(reader->Initialize(m_stream, m_frameIndex, m_stopOnError ? 1 : 0));
        m_reader = reader;
    }
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::SetStream2Original(m_stream));
    auto chain = std::make_shared<TiffToWicConverter>();
    KV_RETURN_IF_FAILED(chain->Initialize(m_reader));
    const KvWicFileFormat format = chain->GetHeader()->CompressionToCodec();
    KvComPtr<IKVWicBitmap> bitmap;
    KV_RETURN_IF_FAILED(TiffBitmap::CreateTiffBitmap(chain, bitmap.put()));
    KvComPtr<IWICBitmapSource> source;
    KV_RETURN_IF_FAILED(bitmap.QueryInterface(source.put()));
    KviImageInfo info;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImageInfo(source, &info));
    KviPaletteInfo palette;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImagePalette(source, &palette));
    // GetImageInfo sees just a bitmap source, so the codec comes from the page header instead.
    // SaveImage compares this field with its save format to decide whether the compressed data can
    // be copied.
    info.fileFormat = format;
    // From here nothing can fail: the cached records and the bitmap change together or not at all.
    m_imageInfo = info;
    m_paletteInfo = palette;
    m_fileInfo.fileFormat = format;
    m_bitmap = bitmap;
    return S_OK;
}

// Kept apart from LoadProperties so that callers wanting only format, size or palette do not pay
// for counting pages. Both values are fetched into locals first; if either call fails, the cached
// record is unchanged and the next call repeats the work.
HRESULT KVTiffImageImpl::DelayLoadFileInfo() {
    KV_FUNCTION_NAME("KVTiffImageImpl::DelayLoadFileInfo");
    if (m_fileInfoLoaded) {
        return S_OK;
    }
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_reader == nullptr);
    UINT pages = 0;
    KV_RETURN_IF_FAILED(m_reader->GetPageCount(&pages));
    UINT64 size = 0;
    KV_RETURN_IF_FAILED(m_reader->GetStreamSize(&size));
    m_fileInfo.frameCount = pages;
    m_fileInfo.sourceSize = size;
    m_fileInfoLoaded = true;
    return S_OK;
}

// ---------------------------------------------------------------------------------
// Reading

HRESULT KVTiffImageImpl::GetFileInfo(KviFileInfo* info) {
    KV_FUNCTION_NAME("KVTiffImageImpl::GetFileInfo");
    KV_TIFF_IMAGE_GETTER(info);
    // Both loads are needed before the copy: the macro's LoadProperties fills in the format, this
    // one the page count and the stream size.
    KV_RETURN_IF_FAILED(DelayLoadFileInfo());
    std::memcpy(static_cast<void*>(info), &m_fileInfo, sizeof *info);
    return S_OK;
}

HRESULT KVTiffImageImpl::GetFileFormat(KvWicFileFormat* format) {
    KV_FUNCTION_NAME("KVTiffImageImpl::GetFileFormat");
    KV_TIFF_IMAGE_GETTER(format);
    *format = m_fileInfo.fileFormat;
    return S_OK;
}

HRESULT KVTiffImageImpl::GetImageInfo(KviImageInfo* info) {
    KV_FUNCTION_NAME("KVTiffImageImpl::GetImageInfo");
    KV_TIFF_IMAGE_GETTER(info);
    std::memcpy(static_cast<void*>(info), &m_imageInfo, sizeof *info);
    return S_OK;
}

HRESULT KVTiffImageImpl::GetImagePalette(KviPaletteInfo* palette) {
    KV_FUNCTION_NAME("KVTiffImageImpl::GetImagePalette");
    KV_TIFF_IMAGE_GETTER(palette);
    std::memcpy(static_cast<void*>(palette), &m_paletteInfo, sizeof *palette);
    return S_OK;
}

HRESULT KVTiffImageImpl::GetThumbnail(IWICBitmap** /*thumbnail*/, KviImageInfo* /*thumbnailInfo*/) {
    KV_FUNCTION_NAME("KVTiffImageImpl::GetThumbnail");
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_stream == nullptr);
    return E_NOTIMPL;
}

HRESULT KVTiffImageImpl::GetBitmapSource(IWICBitmapSource** source) {
    KV_FUNCTION_NAME("KVTiffImageImpl::GetBitmapSource");
    KV_TIFF_IMAGE_GETTER(source);
    // A page whose data cannot be loaded is reported here, before the caller holds a source.
    KV_RETURN_IF_FAILED(m_bitmap->LoadData());
    KV_RETURN_IF_FAILED(m_bitmap.QueryInterface(source));
    return S_OK;
}

HRESULT KVTiffImageImpl::GetSegments(std::vector<WICRect>* segments, UINT widthHint, UINT heightHint) {
    KV_FUNCTION_NAME("KVTiffImageImpl::GetSegments");
    KV_TIFF_IMAGE_GETTER(segments);
    // The vector must arrive empty, so clear it before passing it again. The hints need only be
    // non-zero; the rectangles are those the bitmap itself reports.
    KV_RETURN_HR_IF(E_INVALIDARG, !segments->empty() || widthHint == 0 || heightHint == 0);
    KvComPtr<ISegmentedBitmapSource> segmented;
    KV_RETURN_IF_FAILED(m_bitmap->QueryInterface(IID_ISegmentedBitmapSource, segmented.put_void()));
    UINT count = 0;
    KV_RETURN_IF_FAILED(segmented->GetSegmentCount(&count));
    // The bitmap writes into the caller's array, so the vector needs its full length first: a
    // count of 3 means three rectangles in place before the second call.
    segments->resize(count);
    KV_RETURN_IF_FAILED(segmented->GetSegments(count, segments->data(), nullptr));
    return S_OK;
}

// Does not load the page, so it also works on a save target that holds no data yet. After a repair
// the stream handed out is the repaired copy, not the one given to Initialize.
HRESULT KVTiffImageImpl::GetStream(IStream** stream) {
    KV_FUNCTION_NAME("KVTiffImageImpl::GetStream");
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_stream == nullptr);
    KV_RETURN_HR_IF(E_INVALIDARG, stream == nullptr);
    KV_RETURN_IF_FAILED(m_stream->QueryInterface(IID_IStream, reinterpret_cast<void**>(stream)));
    return S_OK;
}

HRESULT KVTiffImageImpl::IsMultiPage(bool* multiPage) {
    KV_FUNCTION_NAME("KVTiffImageImpl::IsMultiPage");
    KV_TIFF_IMAGE_GETTER(multiPage);
    KV_RETURN_IF_FAILED(DelayLoadFileInfo());
    *multiPage = m_fileInfo.frameCount > 1;
    return S_OK;
}

HRESULT KVTiffImageImpl::LoadImage(const KviLoadOption* option, const KviPostLoadOperation* operations,
                                   IWICBitmap** out) {
    KV_FUNCTION_NAME("KVTiffImageImpl::LoadImageW");
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_stream == nullptr);
    KV_RETURN_HR_IF(E_INVALIDARG, option == nullptr || out == nullptr);
    KV_RETURN_IF_FAILED(LoadProperties());
    KVWicImageLoadWrapper wrapper;
    KV_RETURN_IF_FAILED(wrapper.LoadImage(this, option, operations, out));
    return S_OK;
}

HRESULT KVTiffImageImpl::LoadMetadata(IWICMetadataBlockReader** reader) {
    KV_FUNCTION_NAME("KVTiffImageImpl::LoadMetadata");
    KV_TIFF_IMAGE_GETTER(reader);
    // Declared ahead of the interface pointers, so it is destroyed after them and covers their
    // whole use, including their release.
    [[maybe_unused]] ImagingFactoryGuard guard;
    KvComPtr<IWICImagingFactory> factory;
    KV_RETURN_IF_FAILED(GetImagingFactory(factory.put()));
    KvComPtr<IWICComponentFactory> components;
    KV_RETURN_IF_FAILED(factory.QueryInterface(components.put()));

    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::SetStream2Original(m_stream));
    // The platform's IFD reader parses from the stream's current position, so the stream is moved
    // to this page's directory first. With an offset of 8, parsing starts right behind the
    // eight-byte file header.
    UINT64 offset = 0;
    KV_RETURN_IF_FAILED(m_reader->GetIFDOffset(&offset));
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    KV_RETURN_IF_FAILED(m_stream->Seek(to, STREAM_SEEK_SET, nullptr));
    // The platform's reader parses little-endian numbers unless told otherwise.
    const DWORD options = TIFFIsBigEndian(m_reader->Handle()) ? WICPersistOptionBigEndian : WICPersistOptionDefault;
    KvComPtr<IWICMetadataReader> ifd;
    KV_RETURN_IF_FAILED(
        components->CreateMetadataReader(GUID_MetadataFormatIfd, nullptr, options, m_stream, ifd.put()));

    // Wraps the single IFD reader as a block reader for the TIFF container. The local pointer lets
    // go at return, and the reference from the final QueryInterface keeps the collection alive for
    // the caller.
    KvComPtr<CMetadataReaderCollection> collection(new (std::nothrow) CMetadataReaderCollection());
    KV_RETURN_HR_IF(E_OUTOFMEMORY, collection == nullptr);
    KV_RETURN_IF_FAILED(collection->Initialize(GUID_ContainerFormatTiff));
    KV_RETURN_IF_FAILED(collection->AddReader(ifd));
    KV_RETURN_IF_FAILED(collection->QueryInterface(IID_IWICMetadataBlockReader, reinterpret_cast<void**>(reader)));
    return S_OK;
}

HRESULT KVTiffImageImpl::GetBitmapFrameDecode(IWICBitmapFrameDecode** frame) {
    KV_FUNCTION_NAME("KVTiffImageImpl::GetBitmapFrameDecode");
    // Unlike the getters, this does not open a reader on demand, so an object bound for saving is
    // refused until a getter has opened one.
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_stream == nullptr || m_reader == nullptr);
    KV_RETURN_HR_IF(E_INVALIDARG, frame == nullptr);
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::SetStream2Original(m_stream));
    // A chain of its own on the shared reader: the decoder reads bands on demand.
    auto chain = std::make_shared<TiffToWicConverter>();
    KV_RETURN_IF_FAILED(chain->Initialize(m_reader));
    KvComPtr<IWICBitmapFrameDecode> decoder;
    KV_RETURN_IF_FAILED(CTiffBitmapSource::CreateTiffSource(chain, decoder.put()));
    KV_RETURN_IF_FAILED(decoder.QueryInterface(frame));
    return S_OK;
}

// ---------------------------------------------------------------------------------
// Writing

HRESULT KVTiffImageImpl::CheckSaveOption(const KviSaveOption* option) {
    // Settles m_saveOption and prepares the target; both save paths read the settled flags
    // afterwards, not the caller's. An empty target is always written fresh, append checks the
    // existing pages, overwrite empties the stream, and neither flag on a target with data gives
    // ERROR_FILE_EXISTS. The caller must have checked m_stream.
    KV_FUNCTION_NAME("KVTiffImageImpl::CheckSaveOption");
    KV_RETURN_HR_IF(E_INVALIDARG, option == nullptr || (option->append && option->overwrite));
    if (option != &m_saveOption) {
        m_saveOption = *option;
    }
    STATSTG stat{};
    KV_RETURN_IF_FAILED(m_stream->Stat(&stat, STATFLAG_NONAME));
    // Nothing to append to: a request to append to a stream of 0 bytes turns into overwrite, and
    // the writer is later opened with append false.
    if (stat.cbSize.QuadPart == 0) {
        m_saveOption.append = 0;
        m_saveOption.overwrite = 1;
        return S_OK;
    }
    if (m_saveOption.append) {
        // The existing data must open, its first page must be readable, and the chain
        // must end cleanly: libtiff's append walks the chain without a loop check.
        CTiffStreamReader existing;
        KV_RETURN_IF_FAILED(existing.Initialize(m_stream, 0, m_stopOnError ? 1 : 0));
        TIFF* handle = existing.Handle();
        // Directory indexes start at 0: with 3 pages, directory 2 is selected and must be the
        // last. If it still names a following directory, the append is refused before anything is
        // written.
        const tdir_t pages = TIFFNumberOfDirectories(handle);
        KV_RETURN_HR_IF_MSG(WINCODEC_ERR_BADIMAGE,
                            pages == 0 || TIFFSetDirectory(handle, pages - 1) != 1 || TIFFLastDirectory(handle) != 1,
                            "The target's directory chain does not end after %u pages", unsigned(pages));
        return S_OK;
    }
    if (m_saveOption.overwrite) {
        // The old content is gone from here on, so argument checks belong ahead of this call. Any
        // failure reaches the caller as E_ACCESSDENIED; the stream's own code goes to the log.
        const HRESULT hr = m_stream->SetSize(ULARGE_INTEGER{});
        if (FAILED(hr)) {
            KV_LOG_ERROR(hr);
            KV_RETURN_HR(E_ACCESSDENIED);
        }
        return S_OK;
    }
    KV_RETURN_HR(HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
}

HRESULT KVTiffImageImpl::SaveBitmap(IWICBitmapSource* source, const KviSaveOption* saveOption) {
    KV_FUNCTION_NAME("KVTiffImageImpl::SaveBitmap");
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_stream == nullptr);
    KV_RETURN_HR_IF(E_INVALIDARG, source == nullptr || saveOption == nullptr);
    // Must come first: SaveImageCore takes the append flag and the quality from m_saveOption.
    KV_RETURN_IF_FAILED(CheckSaveOption(saveOption));
    KV_RETURN_IF_FAILED(SaveImageCore(source));
    return S_OK;
}

HRESULT KVTiffImageImpl::SaveImage(IKVWicImage* source, const KviLoadOption* option,
                                   const KviPostLoadOperation* operations, const KviSaveOption* saveOption) {
    KV_FUNCTION_NAME("KVTiffImageImpl::SaveImage");
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_stream == nullptr);
    KV_RETURN_HR_IF(E_INVALIDARG, source == nullptr || option == nullptr || operations == nullptr);
    KV_RETURN_IF_FAILED_EXPECTED(CheckSaveOption(saveOption));
    KviImageInfo sourceInfo;
    KV_RETURN_IF_FAILED(source->GetImageInfo(&sourceInfo));

    // Raw copy needs an unaltered page and an equal codec: LZW to LZW without load options or
    // operations is copied, while LZW to Deflate, or any requested operation, goes through
    // decoding. The cast gives null for images of other classes, which have no libtiff handle to
    // copy from.
    auto* tiff = dynamic_cast<KVTiffImageImpl*>(source);
    if (!HasLoadOptionFlags(*option) && !HasPostLoadOperations(*operations) && tiff != nullptr &&
        tiff->m_reader != nullptr && sourceInfo.fileFormat == m_saveFormat) {
        // The page's compressed data is copied as it is.
        HRESULT hr = S_OK;
        {
            // The inner scope destroys this writer before SaveImageCore opens another on the same
            // stream.
            CTiffStreamWriter writer;
            KV_RETURN_IF_FAILED(writer.Initialize(m_stream, m_saveOption.append != 0));
            hr = writer.SaveTiffToTiff(tiff->m_reader->Handle());
        }
        if (hr == S_OK) {
            return S_OK;
        }
        // A page that cannot be copied raw is decoded and encoded again; the abandoned
        // writer left the target as it was.
        if (hr != KV_E_UNSUPPORTED_TYPE) {
            KV_RETURN_HR(hr);
        }
    }
    KvComPtr<IWICBitmap> bitmap;
    KV_RETURN_IF_FAILED(source->LoadImage(option, operations, bitmap.put()));
    KV_RETURN_IF_FAILED(SaveImageCore(bitmap));
    return S_OK;
}

// Brings the pixels into a form the chosen codec can hold, then encodes them. For the formats
// other than CCITT4 and JPEG, the source goes to the writer as it is.
HRESULT KVTiffImageImpl::SaveImageCore(IWICBitmapSource* source) {
    KV_FUNCTION_NAME("KVTiffImageImpl::SaveImageCore");
    KvComPtr<IWICBitmapSource> current(source);
    GUID format = GUID_NULL;
    KV_RETURN_IF_FAILED(current->GetPixelFormat(&format));
    UINT bits = 0;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(format, &bits));

    KvComPtr<IWICBitmap> converted;
    // CCITT Group 4 codes bilevel images only, so anything deeper than one bit is reduced first.
    if (m_saveFormat == KvWicFileFormat_TIFF_CCITT4 && bits != 1) {
        KV_RETURN_IF_FAILED(KVWICIMAGE_UTILITY::COLOR_CHANGE::ChangeToBlackWhite(current, 1, converted.put()));
    } else if (m_saveFormat == KvWicFileFormat_TIFF_JPEG) {
        // Gray of another depth, such as 16 bits, becomes 8-bit gray; 8-bit gray passes unchanged.
        if (KVWICKERNEL_UTILITY::IsFixedGrayFormat(format) && bits != 8) {
            KV_RETURN_IF_FAILED(KVWICIMAGE_UTILITY::COLOR_CHANGE::ChangeToGray(current, 8, converted.put()));
        } else if (KVWICKERNEL_UTILITY::IsIndexedFormat(format)) {
            KviPaletteInfo palette;
            KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImagePalette(current, &palette));
            if (palette.IsGrayPalette()) {
                KV_RETURN_IF_FAILED(KVWICIMAGE_UTILITY::COLOR_CHANGE::ChangeToGray(current, 8, converted.put()));
            } else {
                KV_RETURN_IF_FAILED(KVWICIMAGE_UTILITY::COLOR_CHANGE::ChangeToColor(current, 24, converted.put()));
            }
        }
    }
    if (converted != nullptr) {
        current = KvComPtr<IWICBitmapSource>(converted.get());
    }

    // Checking the options may have read the target or cut it to zero length, and SetSize does not
    // move the seek pointer, so the position is reset before the writer starts.
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::SetStream2Original(m_stream));
    CTiffStreamWriter writer;
    KV_RETURN_IF_FAILED(writer.Initialize(m_stream, m_saveOption.append != 0));
    KV_LOG_MESSAGE("IWICBitmapSource address: %p", static_cast<void*>(current.get()));
    KV_RETURN_IF_FAILED(writer.SaveBitmapToTiff(current, m_saveFormat, m_saveOption.quality));
    return S_OK;
}
