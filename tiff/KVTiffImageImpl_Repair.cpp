// The JPEG-in-TIFF repairs of KVTiffImageImpl. Some writers store a JPEG page as one
// tile whose offset points just behind the start-of-scan header of a complete JPEG
// stream, or whose size is not a multiple of 16, while JPEGInterchangeFormat points
// at the start of that stream; libtiff decodes neither. The page is rewritten, in a
// copy of the stream, as one strip holding the complete JPEG stream.
#define KV_SOURCE_FILE "KVTiffImageImpl"

#include <algorithm>
#include <memory>

#include "image/IKVWicImage.h"
#include "kernel/Result.h"
#include "kernel/StreamImplCreator.h"
#include "tiff/KVTiffImageImpl.h"
#include "tiff/TiffDirectoryList.h"

namespace {

constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;

constexpr uint16_t kTagImageWidth = 256;
constexpr uint16_t kTagImageLength = 257;
constexpr uint16_t kTagCompression = 259;
constexpr uint16_t kTagPhotometric = 262;
constexpr uint16_t kTagStripOffsets = 273;
constexpr uint16_t kTagSamplesPerPixel = 277;
constexpr uint16_t kTagRowsPerStrip = 278;
constexpr uint16_t kTagStripByteCounts = 279;
constexpr uint16_t kTagTileWidth = 322;
constexpr uint16_t kTagTileLength = 323;
constexpr uint16_t kTagTileOffsets = 324;
constexpr uint16_t kTagTileByteCounts = 325;
constexpr uint16_t kTagJpegIfOffset = 513;
constexpr uint16_t kTagJpegIfByteCount = 514;

constexpr UINT kCompressionJpeg = 7;

// One value of type SHORT or LONG.
bool SingleNumber(const TiffDirectory& directory, uint16_t tag, UINT* value) {
    TiffDirectoryEntry entry;
    if (!directory.GetTag(tag, entry) || entry.Count() != 1) {
        return false;
    }
    if (entry.Type() == kTypeShort) {
        *value = entry.Value16();
        return true;
    }
    if (entry.Type() == kTypeLong) {
        *value = entry.Value32();
        return true;
    }
    return false;
}

bool SingleLong(const TiffDirectory& directory, uint16_t tag, UINT* value) {
    TiffDirectoryEntry entry;
    if (!directory.GetTag(tag, entry) || entry.Count() != 1 || entry.Type() != kTypeLong) {
        return false;
    }
    *value = entry.Value32();
    return true;
}

struct RepairTags {
    UINT width = 0;
    UINT length = 0;
    UINT tileWidth = 0;
    UINT tileLength = 0;
    UINT tileOffset = 0;
    UINT jpegOffset = 0;
    UINT jpegLength = 0;
};

bool ReadRepairTags(const TiffDirectory& directory, RepairTags* tags) {
    return SingleNumber(directory, kTagImageWidth, &tags->width) &&
           SingleNumber(directory, kTagImageLength, &tags->length) &&
           SingleNumber(directory, kTagTileWidth, &tags->tileWidth) &&
           SingleNumber(directory, kTagTileLength, &tags->tileLength) &&
           SingleNumber(directory, kTagTileOffsets, &tags->tileOffset) &&
           SingleLong(directory, kTagJpegIfOffset, &tags->jpegOffset) &&
           SingleLong(directory, kTagJpegIfByteCount, &tags->jpegLength);
}

// The page's directory, read with the engine's IFD reader; the stream is let go
// as soon as the directory is cloned.
HRESULT LoadPageDirectory(IStream* stream, UINT frame, std::shared_ptr<TiffDirectory>* out) {
    KV_FUNCTION_NAME("KVTiffImageImpl::InitializeCore_SCR84678");
    TiffDirectoryList list;
    const HRESULT hr = list.Initialize(stream);
    if (hr == KV_E_UNSUPPORTED_TYPE) {
        return hr;  // big-endian: libtiff reads the original stream itself
    }
    KV_RETURN_IF_FAILED(hr);
    KV_RETURN_IF_FAILED(list.SeekIFD(frame));
    *out = list.GetCurrentDirectory();
    KV_RETURN_IF_FAILED(list.ReleaseStream());
    KV_RETURN_HR_IF(E_UNEXPECTED, *out == nullptr);
    return S_OK;
}

// Reads count bytes at offset; a short read leaves the rest zero.
HRESULT ReadAt(IStream* stream, UINT64 offset, BYTE* buffer, ULONG count) {
    KV_FUNCTION_NAME("KVTiffImageImpl::InitializeCore_SCR84678");
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    KV_RETURN_IF_FAILED(stream->Seek(to, STREAM_SEEK_SET, nullptr));
    for (ULONG i = 0; i < count; ++i) {
        buffer[i] = 0;
    }
    ULONG got = 0;
    KV_RETURN_IF_FAILED(stream->Read(buffer, count, &got));
    return S_OK;
}

// Copies the stream and rewrites the page's directory in the copy as one strip that
// holds the complete JPEG stream. components is 0 to leave Photometric and
// SamplesPerPixel as they are.
HRESULT WriteRepairedCopy(IStream* stream, UINT frame, const TiffDirectory& directory, const RepairTags& tags,
                          int components, IStream** out) {
    KV_FUNCTION_NAME("KVTiffImageImpl::InitializeCore_SCR84678");
    KvComPtr<IStream> copy;
    KV_RETURN_IF_FAILED(KVWICKERNEL::StreamImplCreator::CreateSpooledWriteStream(copy.put()));
    LARGE_INTEGER zero{};
    KV_RETURN_IF_FAILED(stream->Seek(zero, STREAM_SEEK_SET, nullptr));
    KV_RETURN_IF_FAILED(KVWICKERNEL::StreamImplCreator::CopyStream(stream, copy));

    std::shared_ptr<TiffDirectory> rewritten = directory.Clone();
    TiffDirectoryEntry entry;
    rewritten->GetTag(kTagJpegIfOffset, entry);
    entry.SetTag(kTagStripOffsets);
    rewritten->SetTag(kTagStripOffsets, entry);
    rewritten->GetTag(kTagJpegIfByteCount, entry);
    entry.SetTag(kTagStripByteCounts);
    rewritten->SetTag(kTagStripByteCounts, entry);
    rewritten->SetTag(kTagRowsPerStrip, TiffDirectoryEntry::Make(kTagRowsPerStrip, kTypeLong, 1, tags.length));
    for (uint16_t tag = kTagTileWidth; tag <= kTagTileByteCounts; ++tag) {
        rewritten->RemoveTag(tag);
    }
    // The scan header tells how many components the JPEG stream really has.
    auto change = [&](uint16_t tag, auto shouldChange, UINT value) {
        UINT current = 0;
        if (SingleNumber(*rewritten, tag, &current) && shouldChange(current)) {
            rewritten->GetTag(tag, entry);
            entry.SetValue(value);
            rewritten->SetTag(tag, entry);
        }
    };
    if (components == 3) {
        change(kTagPhotometric, [](UINT v) { return v != 2 && v != 6; }, 6);
        change(kTagSamplesPerPixel, [](UINT v) { return v != 3; }, 3);
    } else if (components == 1) {
        change(kTagPhotometric, [](UINT v) { return v == 2 || v == 6; }, 1);
        change(kTagSamplesPerPixel, [](UINT v) { return v == 3; }, 1);
    }

    TiffDirectoryList list;
    KV_RETURN_IF_FAILED(list.Initialize(copy));
    KV_RETURN_IF_FAILED(list.WriteDirectory(frame, rewritten.get()));
    KV_RETURN_IF_FAILED(list.ReleaseStream());
    *out = copy.Detach();
    return S_OK;
}

}  // namespace

HRESULT KVTiffImageImpl::InitializeCore_SCR84678(IStream* stream, UINT frame, IStream** out) {
    KV_FUNCTION_NAME("KVTiffImageImpl::InitializeCore_SCR84678");
    KV_RETURN_HR_IF(E_INVALIDARG, stream == nullptr || out == nullptr);
    *out = nullptr;
    std::shared_ptr<TiffDirectory> directory;
    const HRESULT loaded = LoadPageDirectory(stream, frame, &directory);
    if (loaded == KV_E_UNSUPPORTED_TYPE) {
        return loaded;
    }
    KV_RETURN_IF_FAILED(loaded);

    UINT compression = 0;
    RepairTags tags;
    if (!SingleNumber(*directory, kTagCompression, &compression) || compression != kCompressionJpeg ||
        !ReadRepairTags(*directory, &tags)) {
        return S_FALSE;
    }
    const bool misaligned = tags.tileWidth % 16 != 0 || tags.tileLength % 16 != 0;
    if (tags.tileOffset == tags.jpegOffset && !misaligned) {
        return S_FALSE;
    }
    if (tags.tileWidth < tags.width || tags.tileLength < tags.length) {
        KV_LOG_WARNING("Unable to fix incorrect tile size. Image width %d, height %d, Tile width %d, height %d",
                       int(tags.width), int(tags.length), int(tags.tileWidth), int(tags.tileLength));
        return S_FALSE;
    }
    BYTE marker[2];
    KV_RETURN_IF_FAILED(ReadAt(stream, tags.jpegOffset, marker, 2));
    if (marker[0] != 0xFF || marker[1] != 0xD8) {
        KV_LOG_WARNING("Unable to determine JPEG header type from TIFF_JPEG. JPEGIFOffset = 0x%08X, TileOffset = 0x%08X",
                       tags.jpegOffset, tags.tileOffset);
        return S_FALSE;
    }
    KV_RETURN_IF_FAILED(ReadAt(stream, tags.tileOffset, marker, 2));
    if (marker[0] == 0xFF && marker[1] == 0xD8) {
        if (!misaligned) {
            return S_FALSE;
        }
        const HRESULT hr = InitializeCore_SCR89747(stream, frame, out);
        KV_RETURN_IF_FAILED(hr);
        return hr;
    }
    // The tile data is the middle of a JPEG stream: the 14 bytes in front of it end
    // with its start-of-scan header.
    if (tags.tileOffset < 14) {
        return S_FALSE;
    }
    BYTE scan[14];
    KV_RETURN_IF_FAILED(ReadAt(stream, tags.tileOffset - 14, scan, sizeof scan));
    static constexpr BYTE kScanOne[5] = {0xFF, 0xDA, 0x00, 0x08, 0x01};
    static constexpr BYTE kScanThree[5] = {0xFF, 0xDA, 0x00, 0x0C, 0x03};
    int components = 0;
    if (std::equal(kScanOne, kScanOne + 5, scan + 4)) {
        components = 1;
    } else if (std::equal(kScanThree, kScanThree + 5, scan)) {
        components = 3;
    } else {
        KV_LOG_WARNING("Unable to determine JPEG header type from TIFF_JPEG. JPEGIFOffset = 0x%08X, TileOffset = 0x%08X",
                       tags.jpegOffset, tags.tileOffset);
        return S_FALSE;
    }
    KV_RETURN_IF_FAILED(WriteRepairedCopy(stream, frame, *directory, tags, components, out));
    return S_OK;
}

HRESULT KVTiffImageImpl::InitializeCore_SCR89747(IStream* stream, UINT frame, IStream** out) {
    KV_FUNCTION_NAME("KVTiffImageImpl::InitializeCore_SCR89747");
    KV_RETURN_HR_IF(E_INVALIDARG, stream == nullptr || out == nullptr);
    *out = nullptr;
    std::shared_ptr<TiffDirectory> directory;
    const HRESULT loaded = LoadPageDirectory(stream, frame, &directory);
    if (loaded == KV_E_UNSUPPORTED_TYPE) {
        return loaded;
    }
    KV_RETURN_IF_FAILED(loaded);
    RepairTags tags;
    if (!ReadRepairTags(*directory, &tags)) {
        return S_FALSE;
    }
    KV_RETURN_IF_FAILED(WriteRepairedCopy(stream, frame, *directory, tags, 0, out));
    return S_OK;
}
