// The JPEG frame's metadata block reader: the file's Exif block as one IFD reader.
#include "bitmap/KestravaImagingFactory.h"
#include "image/LibJpegFrameDecode.h"
#include "kernel/Result.h"
#include "kernel/Trace.h"

namespace {

// Reads the block's TIFF header (byte order, 42, offset of the first IFD), checks that
// the first IFD lies inside the block and leaves the stream there. Offsets in the IFD
// count from the header's first byte, which is the stream's first byte.
HRESULT SeekToFirstIfd(IStream* exif, DWORD* options) {
    KV_FUNCTION_NAME("LibJpegFrameDecode::MetadataTearOff::GetReaderByIndex");
    LARGE_INTEGER zero{};
    ULARGE_INTEGER end{};
    // Seeking to the end yields the block's size, which bounds the IFD offset below; the second
    // seek goes back to the header.
    KV_RETURN_IF_FAILED(exif->Seek(zero, STREAM_SEEK_END, &end));
    KV_RETURN_IF_FAILED(exif->Seek(zero, STREAM_SEEK_SET, nullptr));
    BYTE header[8] = {};
    ULONG got = 0;
    KV_RETURN_IF_FAILED(exif->Read(header, sizeof header, &got));
    // A read may succeed and still deliver fewer bytes than asked for, so the count is tested as
    // well as the HRESULT.
    KV_RETURN_HR_IF_MSG(WINCODEC_ERR_BADMETADATAHEADER, got < sizeof header, "%s",
                        "Exif block shorter than its TIFF header");
    bool bigEndian = false;
    if (header[0] == 'M' && header[1] == 'M') {
        bigEndian = true;
    } else if (!(header[0] == 'I' && header[1] == 'I')) {
        KV_RETURN_HR_MSG(WINCODEC_ERR_BADMETADATAHEADER, "%s", "Exif block names no byte order");
    }
    // The bytes 00 2A give 42 in a big-endian block, 2A 00 in a little-endian one.
    auto u16 = [&](int at) -> UINT {
        return bigEndian ? (UINT{header[at]} << 8) | header[at + 1] : (UINT{header[at + 1]} << 8) | header[at];
    };
    KV_RETURN_HR_IF_MSG(WINCODEC_ERR_BADMETADATAHEADER, u16(2) != 42, "%s", "Exif block's TIFF header lacks 42");
    // The order of the two halves follows the byte order too: little-endian 08 00 00 00 gives
    // u16(6) = 0 and u16(4) = 8, so first is 8. The sum first + 2 is taken in 64 bits and cannot
    // wrap for an offset near 0xFFFFFFFF.
    const UINT64 first = bigEndian ? (UINT64{u16(4)} << 16) | u16(6) : (UINT64{u16(6)} << 16) | u16(4);
    // An IFD starts after the header and holds at least its two-byte entry count.
    KV_RETURN_HR_IF_MSG(WINCODEC_ERR_BADMETADATAHEADER, first < sizeof header || first + 2 > end.QuadPart,
                        "First IFD at %llu lies outside the Exif block of %llu bytes",
                        static_cast<unsigned long long>(first), static_cast<unsigned long long>(end.QuadPart));
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(first);
    KV_RETURN_IF_FAILED(exif->Seek(at, STREAM_SEEK_SET, nullptr));
    *options = bigEndian ? WICPersistOptionBigEndian : WICPersistOptionLittleEndian;
    return S_OK;
}

}  // namespace

// Only the block reader interface is answered here. Any other request, IUnknown included, goes to
// the frame, as COM identity requires of a tear-off.
HRESULT LibJpegFrameDecode::MetadataTearOff::QueryInterface(REFIID riid, void** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    if (riid == KV_IID_OF(IWICMetadataBlockReader)) {
        AddRef();
        *out = static_cast<IWICMetadataBlockReader*>(this);
        return S_OK;
    }
    return m_owner->QueryInterface(riid, out);
}

HRESULT LibJpegFrameDecode::MetadataTearOff::GetContainerFormat(GUID* format) {
    if (format == nullptr) {
        return E_POINTER;
    }
    *format = GUID_ContainerFormatJpeg;
    return S_OK;
}

// Copies the Exif block out of the file at most once and keeps the copy in m_exifStream. Later
// calls return S_OK even when the first found nothing, so callers test the stream pointer and not
// the result.
HRESULT LibJpegFrameDecode::MetadataTearOff::CheckExif() {
    KV_FUNCTION_NAME("LibJpegFrameDecode::MetadataTearOff::CheckExif");
    if (m_exifTried) {
        return S_OK;
    }
    // Tested before m_exifTried is set, so a call made without a wrapper does not use up the
    // single attempt.
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_owner->m_wrapper == nullptr);
    m_exifTried = true;
    m_exifStream = nullptr;
    const HRESULT hr = m_owner->m_wrapper->CopyExifSubStream(m_exifStream.put());
    if (FAILED(hr)) {
        KV_LOG_ERROR(hr);
        m_exifStream = nullptr;
        return S_FALSE;
    }
    return S_OK;
}

HRESULT LibJpegFrameDecode::MetadataTearOff::GetCount(UINT* count) {
    KV_TRACE_SCOPE("LibJpegFrameDecode::MetadataTearOff::GetCount", 2);
    if (count == nullptr) {
        return E_POINTER;
    }
    CheckExif();
    *count = m_exifStream != nullptr ? 1 : 0;
    return S_OK;
}

HRESULT LibJpegFrameDecode::MetadataTearOff::GetReaderByIndex(UINT index, IWICMetadataReader** reader) {
    KV_TRACE_SCOPE("LibJpegFrameDecode::MetadataTearOff::GetReaderByIndex", 2);
    if (reader == nullptr) {
        return E_POINTER;
    }
    *reader = nullptr;
    CheckExif();
    // Without an Exif block any index gives PROPERTYNOTFOUND; with one, index 0 alone is valid.
    KV_RETURN_HR_IF(WINCODEC_ERR_PROPERTYNOTFOUND, m_exifStream == nullptr);
    KV_RETURN_HR_IF(WINCODEC_ERR_VALUEOUTOFRANGE, index != 0);
    KvComPtr<IWICImagingFactory> factory;
    KV_RETURN_IF_FAILED(GetImagingFactory(factory.put()));
    KvComPtr<IWICComponentFactory> components;
    KV_RETURN_IF_FAILED(factory.QueryInterface(components.put()));
    DWORD options = 0;
    // Needed on every call: the one stream is handed to each reader, so its position may have
    // moved since the last call.
    KV_RETURN_IF_FAILED(SeekToFirstIfd(m_exifStream, &options));
    // Each call makes a new reader over the same Exif stream.
    KV_RETURN_IF_FAILED(
        components->CreateMetadataReader(GUID_MetadataFormatIfd, nullptr, options, m_exifStream, reader));
    return S_OK;
}

HRESULT LibJpegFrameDecode::MetadataTearOff::GetEnumerator(IEnumUnknown**) { return E_NOTIMPL; }
