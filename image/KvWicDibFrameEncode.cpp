/*
 * Turns a bitmap source into a bottom-up DIB on a seekable stream. Initialize reads the
 * file-header option, and WriteSource does the rest: it picks a format a DIB can hold, converts
 * when needed, fills the headers and colour table, then writes headers, table and pixels.
 * InitializeBitmapHeader must run before WriteBitmapToStream, which relies on the m_source,
 * m_imageInfo, m_infoHeader and m_paletteInfo it leaves behind. Pixels go out in blocks of rows,
 * so the whole image is not held in memory.
 */
#include "image/KvWicDibFrameEncode.h"

#include <algorithm>
#include <cstring>

#include "bitmap/DibBitmap.h"
#include "bitmap/KestravaImagingFactory.h"
#include "bitmap/KvWicKernelUtil_Base.h"
#include "kernel/AlignedBuffer.h"
#include "kernel/Result.h"
#include "platform/com/com.h"

namespace {

constexpr UINT kBlockRows = 256;
// A block of rows never needs more than this, so a wide one-row image does not ask
// for 256 times its size.
constexpr UINT64 kMaxBlockBytes = UINT64{64} << 20;
char kWriteBmpFileHeader[] = "WriteBmpFileHeader";

// Writes all of it: a write that takes fewer bytes than given is a full medium.
HRESULT WriteAll(IStream* stream, const void* data, UINT64 bytes) {
    const BYTE* p = static_cast<const BYTE*>(data);
    while (bytes != 0) {
        // IStream::Write takes a 32-bit count, so larger data goes out in pieces of at most 1 GiB.
        const ULONG chunk = static_cast<ULONG>(std::min<UINT64>(bytes, 0x40000000));
        ULONG written = 0;
        const HRESULT hr = stream->Write(p, chunk, &written);
        if (FAILED(hr)) {
            return hr;
        }
        if (written != chunk) {
            return STG_E_MEDIUMFULL;
        }
        p += chunk;
        bytes -= chunk;
    }
    return S_OK;
}

HRESULT SeekTo(IStream* stream, UINT64 position) {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(position);
    return stream->Seek(to, STREAM_SEEK_SET, nullptr);
}

// A negative dpi marks an unknown resolution and becomes 0, the header's value for none.
LONG PelsPerMeter(double dpi) { return dpi < 0 ? 0 : KvDpiToPelsPerMeter(dpi); }

}  // namespace

// Sets the fields that are the same for every image; the others depend on the source and are
// filled in during WriteSource.
KvWicDibFrameEncode::KvWicDibFrameEncode(IStream* stream) : m_stream(stream) {
    m_fileHeader.bfType = 0x4D42;
    m_infoHeader.biSize = sizeof(BITMAPINFOHEADER);
    m_infoHeader.biPlanes = 1;
}

HRESULT KvWicDibFrameEncode::CreateEncoderPropertyBag(IPropertyBag2** out) {
    KV_FUNCTION_NAME("KvWicDibFrameEncode::CreateEncoderPropertyBag");
    KV_RETURN_HR_IF(E_INVALIDARG, out == nullptr);
    *out = nullptr;
    KvComPtr<IWICImagingFactory> factory;
    KV_RETURN_IF_FAILED(GetImagingFactory(factory.put()));
    KvComPtr<IWICComponentFactory> components;
    KV_RETURN_IF_FAILED(factory.QueryInterface(components.put()));
    PROPBAG2 option{};
    option.dwType = PROPBAG2_TYPE_DATA;
    option.vt = VT_BOOL;
    option.pstrName = kWriteBmpFileHeader;
    KvComPtr<IPropertyBag2> bag;
    // The bag is created with its one option declared, because a WIC property bag accepts writes
    // just for names it knows.
    KV_RETURN_IF_FAILED(components->CreateEncoderPropertyBag(&option, 1, bag.put()));
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BOOL;
    // The starting value is false, so a caller that changes nothing gets a packed DIB.
    value.boolVal = VARIANT_FALSE;
    KV_RETURN_IF_FAILED(bag->Write(1, &option, &value));
    *out = bag.Detach();
    return S_OK;
}

HRESULT KvWicDibFrameEncode::Initialize(IPropertyBag2* options) {
    if (options != nullptr) {
        PROPBAG2 option{};
        option.dwType = PROPBAG2_TYPE_DATA;
        option.vt = VT_BOOL;
        option.pstrName = kWriteBmpFileHeader;
        VARIANT value;
        VariantInit(&value);
        HRESULT error = S_OK;
        // A failed read is no error: the flag keeps the value it had, and the frame can still be
        // used.
        if (SUCCEEDED(options->Read(1, &option, nullptr, &value, &error))) {
            m_writeFileHeader = value.boolVal != 0;
        }
        VariantClear(&value);
    }
    return S_OK;
}

// The rectangle is ignored and the whole source is written, whatever part the caller names.
HRESULT KvWicDibFrameEncode::WriteSource(IWICBitmapSource* source, WICRect*) {
    KV_FUNCTION_NAME("KvWicDibFrameEncode::WriteSource");
    KV_RETURN_HR_IF(E_INVALIDARG, source == nullptr);
    m_source = nullptr;
    KV_RETURN_IF_FAILED(source->QueryInterface(KV_IID_OF(IWICBitmapSource), m_source.put_void()));
    KV_RETURN_IF_FAILED(InitializeBitmapHeader());
    KV_RETURN_IF_FAILED(WriteBitmapToStream());
    return S_OK;
}

// Replaces format in place with the one to write. Indexed and fixed-gray formats up to 8 bits stay
// as they are. The alpha test comes before the depth cases, so 64bppRGBA becomes 32bppBGRA, while
// 48bppRGB falls through to 24bppBGR.
HRESULT KvWicDibFrameEncode::GetNearestFormat(GUID& format) {
    KV_FUNCTION_NAME("KvWicDibFrameEncode::GetNearestFormat");
    UINT bits = 0;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(format, &bits));
    if (bits <= 8 && (KVWICKERNEL_UTILITY::IsIndexedFormat(format) || KVWICKERNEL_UTILITY::IsFixedGrayFormat(format))) {
        return S_OK;
    }
    if (KVWICKERNEL_UTILITY::IsAlphaFormat(format)) {
        format = GUID_WICPixelFormat32bppBGRA;
    } else if (format == GUID_WICPixelFormat16bppGray) {
        format = GUID_WICPixelFormat8bppGray;
    } else if (format == GUID_WICPixelFormat16bppBGR555 || format == GUID_WICPixelFormat16bppBGR565) {
        // written as they are
    } else if (format == GUID_WICPixelFormat32bppBGR || format == GUID_WICPixelFormat32bppCMYK) {
        format = GUID_WICPixelFormat32bppBGR;
    } else {
        format = GUID_WICPixelFormat24bppBGR;
    }
    return S_OK;
}

HRESULT KvWicDibFrameEncode::InitializeBitmapHeader() {
    KV_FUNCTION_NAME("KvWicDibFrameEncode::InitializeBitmapHeader");
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImageInfo(m_source, &m_imageInfo));
    // The header's width and height are signed, so larger values would turn negative, and a
    // negative height would declare a top-down image. The positive height written here promises
    // bottom-up rows, which WriteBitmapToStream delivers.
    KV_RETURN_HR_IF(WINCODEC_ERR_IMAGESIZEOUTOFRANGE, m_imageInfo.width > INT_MAX || m_imageInfo.height > INT_MAX);
    m_infoHeader.biWidth = static_cast<LONG>(m_imageInfo.width);
    m_infoHeader.biHeight = static_cast<LONG>(m_imageInfo.height);

    GUID written = m_imageInfo.pixelFormat;
    KV_RETURN_IF_FAILED(GetNearestFormat(written));
    if (written != m_imageInfo.pixelFormat) {
        KvComPtr<IWICImagingFactory> factory;
        KV_RETURN_IF_FAILED(GetImagingFactory(factory.put()));
        KvComPtr<IWICFormatConverter> converter;
        KV_RETURN_IF_FAILED(factory->CreateFormatConverter(converter.put()));
        KV_RETURN_IF_FAILED(converter->Initialize(m_source, written, WICBitmapDitherTypeNone, nullptr, 0.0,
                                                  WICBitmapPaletteTypeCustom));
        m_source = static_cast<IWICBitmapSource*>(converter.get());
        // The facts are read again because the header must describe the converted pixels: a 48-bit
        // source now reports 24 bits, and biBitCount and the row length follow from that.
        KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImageInfo(m_source, &m_imageInfo));
    }
    const UINT bits = m_imageInfo.bitsPerPixel;
    m_infoHeader.biBitCount = static_cast<WORD>(bits);
    m_infoHeader.biCompression = BI_RGB;
    // Negative resolutions mean "not set": such a file states none.
    m_infoHeader.biXPelsPerMeter = PelsPerMeter(m_imageInfo.dpiX);
    m_infoHeader.biYPelsPerMeter = PelsPerMeter(m_imageInfo.dpiY);

    m_paletteInfo.Clear();
    const GUID& format = m_imageInfo.pixelFormat;
    if (format == GUID_WICPixelFormat16bppBGR565) {
        m_infoHeader.biCompression = BI_BITFIELDS;
        // The three channel masks travel in the colour table's place, 12 bytes right after the
        // header. 16bppBGR555 needs none, since a 16-bit BI_RGB image already means 5-5-5.
        m_paletteInfo.count = 3;
        std::copy(std::begin(KV_DIB_MASKS_565), std::end(KV_DIB_MASKS_565), m_paletteInfo.colors);
    } else if (bits <= 8) {
        KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImagePalette(m_source, &m_paletteInfo));
        const UINT own = std::min<UINT>(m_paletteInfo.count, 256);
        for (UINT i = 0; i < 256; ++i) {
            // Entries past the palette's own colours are black; reserved bytes are 0.
            m_paletteInfo.colors[i] = i < own ? (m_paletteInfo.colors[i] & 0x00FFFFFF) : 0;
        }
        // The table is written at full size for the depth. A 4-bit image with 5 colours gets 16
        // entries, 64 bytes, the last 11 of them black, so every possible index has an entry.
        m_paletteInfo.count = 1u << bits;
    }
    m_infoHeader.biClrUsed = m_paletteInfo.count;
    m_infoHeader.biClrImportant = m_paletteInfo.count;
    return S_OK;
}

HRESULT KvWicDibFrameEncode::WriteBitmapToStream() {
    KV_FUNCTION_NAME("KvWicDibFrameEncode::WriteBitmapToStream");
    const UINT width = m_imageInfo.width;
    const UINT height = m_imageInfo.height;
    // Rows are padded to a multiple of 4 bytes. At 24 bits and width 5 that is (120 + 31) / 32 * 4
    // = 16 bytes for 15 bytes of pixels. The 64-bit arithmetic keeps wide images from overflowing
    // before the size check.
    const UINT64 stride = (UINT64{m_infoHeader.biBitCount} * width + 31) / 32 * 4;
    const UINT64 imageSize = stride * height;
    const UINT64 entries = UINT64{4} * m_paletteInfo.count;
    const UINT64 headers = (m_writeFileHeader ? sizeof(BITMAPFILEHEADER) : 0) + sizeof(BITMAPINFOHEADER);
    // The file's size fields are 32-bit: refuse before writing anything they cannot state.
    KV_RETURN_HR_IF_MSG(WINCODEC_ERR_IMAGESIZEOUTOFRANGE, headers + entries + imageSize > 0xFFFFFFFFull,
                        "DIB of %llu bytes exceeds the format's 4 GiB", (unsigned long long)(headers + entries + imageSize));
    m_infoHeader.biSizeImage = static_cast<DWORD>(imageSize);
    // Counted from the start of the file header: 14 + 40 + 1024 = 1078 for an 8-bit image, 54 for
    // a 24-bit one.
    m_fileHeader.bfOffBits = static_cast<DWORD>(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) + entries);
    m_fileHeader.bfSize = static_cast<DWORD>(m_fileHeader.bfOffBits + imageSize);

    // A zero width gives a zero stride, which has to be caught before the division below.
    KV_RETURN_HR_IF(E_OUTOFMEMORY, stride == 0);
    // The smallest of 256 rows, the image height and what fits in 64 MiB, but at least one row. A
    // stride of 1 MiB gives 64 rows; a single row above 64 MiB still gets a block of its own.
    const UINT blockRows = static_cast<UINT>(std::min<UINT64>({kBlockRows, std::max<UINT>(height, 1),
                                                              std::max<UINT64>(kMaxBlockBytes / stride, 1)}));
    const UINT blockBytes = static_cast<UINT>(stride * blockRows);  // within the 4 GiB checked above
    // Both buffers are allocated before the first write, so running out of memory leaves the
    // stream untouched.
    KVWICKERNEL::AlignedBuffer read(blockBytes);
    KVWICKERNEL::AlignedBuffer reversed(blockBytes);
    KV_RETURN_HR_IF(E_OUTOFMEMORY, read.data == nullptr || reversed.data == nullptr);

    if (m_writeFileHeader) {
        KV_RETURN_IF_FAILED(WriteAll(m_stream, &m_fileHeader, sizeof m_fileHeader));
    }
    KV_RETURN_IF_FAILED(WriteAll(m_stream, &m_infoHeader, sizeof m_infoHeader));
    if (m_paletteInfo.count != 0) {
        KV_RETURN_IF_FAILED(WriteAll(m_stream, m_paletteInfo.colors, entries));
    }
    LARGE_INTEGER zero{};
    ULARGE_INTEGER dataStart{};
    // A seek by zero reports the current position. Offsets below are relative to it, so the image
    // may start anywhere in the stream.
    KV_RETURN_IF_FAILED(m_stream->Seek(zero, STREAM_SEEK_CUR, &dataStart));

    // Blocks from the top of the image down; each lands bottom row first at its place
    // from the end, so the top block is the last in the file.
    const UINT rowBytes = static_cast<UINT>(stride);
    for (UINT first = 0; first < height; first += blockRows) {
        // The last block may be shorter: 600 rows in blocks of 256 give 256, 256 and 88.
        const UINT rows = std::min(blockRows, height - first);
        const WICRect rect{0, static_cast<INT>(first), static_cast<INT>(width), static_cast<INT>(rows)};
        KV_RETURN_IF_FAILED(m_source->CopyPixels(&rect, rowBytes, rowBytes * rows, read.data));
        for (UINT i = 0; i < rows; ++i) {
            // Flips the block: with 88 rows, row 0 goes to place 87 and row 87 to place 0. Whole
            // strides are copied, padding included.
            std::memcpy(reversed.data + UINT64{rows - 1 - i} * stride, read.data + UINT64{i} * stride, stride);
        }
        // With 600 rows, the first block goes 344 strides past the data start and the last,
        // beginning at row 512, at offset 0. The first seek thus passes the end of what is
        // written, and later blocks fill the gap.
        KV_RETURN_IF_FAILED(SeekTo(m_stream, dataStart.QuadPart + UINT64{height - (first + rows)} * stride));
        KV_RETURN_IF_FAILED(WriteAll(m_stream, reversed.data, UINT64{rows} * stride));
    }
    // Leave the stream after the data, so a caller writing on does not overwrite it.
    KV_RETURN_IF_FAILED(SeekTo(m_stream, dataStart.QuadPart + imageSize));
    return S_OK;
}
