/*
 * Turns a bitmap source into a packed bottom-up DIB, in a caller's buffer or in a new
 * global-memory block. ComputeShape works out the layout and refuses what a DIB cannot hold; both
 * entry points run it, so the block that CreateHDIBFromImage allocates has exactly the size
 * CopyToDIB asks for. CopyToDIB finishes its checks and allocations first, then writes the table,
 * the header and the rows, exchanging red and blue in place where needed. Nothing is kept between
 * calls.
 */
#include "imageutil/KvWicImageUtil_DIBFunc.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <optional>

#include "bitmap/DibBitmap.h"
#include "bitmap/KestravaImagingFactory.h"
#include "bitmap/KvWicKernelUtil_Base.h"
#include "kernel/ByteOrderSwap3.h"
#include "kernel/Result.h"
#include "kernel/Trace.h"
#include "platform/com/comptr.h"
#include "platform/win32/globalmem.h"

namespace {

constexpr UINT kHeaderSize = sizeof(BITMAPINFOHEADER);

// total = 40 + 4 x entries + rowBytes x height. For 100 x 50 at 8 bits that is 40 + 1024 + 5000 =
// 6064. colors and entries differ for 16bppBGR565 alone, which has no colours but three masks.
struct DibShape {
    UINT colors = 0;      // colour-table entries (2^bits up to 8 bits)
    UINT entries = 0;     // 4-byte entries after the header: colours or masks
    bool masks565 = false;
    UINT rowBytes = 0;
    UINT total = 0;
};

// The layout's sizes are 32-bit and its sides signed 32-bit: anything larger is
// refused here, before a byte is allocated or written.
HRESULT ComputeShape(const KviImageInfo& info, DibShape* shape) {
    KV_FUNCTION_NAME("KVWICIMAGE_UTILITY::DIB_CONVERT::ComputeShape");
    const UINT bits = info.bitsPerPixel;
    if (!(bits == 1 || bits == 2 || bits == 4 || (bits >= 8 && bits % 8 == 0 && bits <= 0xFFFF))) {
        KV_RETURN_HR_MSG(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT, "No DIB holds %u bits per pixel.", bits);
    }
    if (info.width == 0 || info.height == 0 || info.width > UINT(INT_MAX) || info.height > UINT(INT_MAX)) {
        KV_RETURN_HR_MSG(WINCODEC_ERR_IMAGESIZEOUTOFRANGE, "No DIB holds an image of %u x %u.", info.width,
                         info.height);
    }
    shape->colors = bits <= 8 ? (1u << bits) : 0;
    shape->masks565 = info.pixelFormat == GUID_WICPixelFormat16bppBGR565;
    shape->entries = shape->masks565 ? 3 : shape->colors;
    // Rounded up to whole 32-bit units: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 = 4
    // units, so 16 bytes for 15 bytes of pixels. width x bits can pass 32 bits, hence the 64-bit
    // product.
    const uint64_t rowBytes = (uint64_t(info.width) * bits + 31) / 32 * 4;
    const uint64_t total = kHeaderSize + uint64_t(shape->entries) * 4 + rowBytes * info.height;
    if (total > UINT_MAX) {
        KV_RETURN_HR_MSG(WINCODEC_ERR_IMAGESIZEOUTOFRANGE, "A DIB of %u x %u x %u-bpp would exceed 4 GiB.",
                         info.width, info.height, bits);
    }
    shape->rowBytes = UINT(rowBytes);
    shape->total = UINT(total);
    return S_OK;
}

// The indexed source's palette into the table; the number of colours written
// (the rest of the table zero). Failures of the palette reads leave an all-zero
// table and are not reported: the pixels are still worth having.
UINT WritePalette(IWICBitmapSource* source, IWICPalette* palette, UINT colors, BYTE* table) {
    WICColor read[256] = {};
    UINT written = 0;
    UINT count = 0;
    if (SUCCEEDED(source->CopyPalette(palette)) && SUCCEEDED(palette->GetColorCount(&count)) && count > 0) {
        // A palette may hold more colours than the table: a 4-bit image with 256 colours gets the
        // first 16.
        const UINT wanted = std::min(colors, count);
        UINT actual = 0;
        if (SUCCEEDED(palette->GetColors(wanted, read, &actual))) {
            written = std::min(actual, wanted);
        }
    }
    // A failed GetColors may have filled part of the array, so everything past written is cleared
    // again before the copy.
    std::memset(read + written, 0, (256 - written) * sizeof(WICColor));
    // A WICColor is 0xAARRGGBB, which little-endian memory stores as blue, green, red, alpha, the
    // order of a DIB table entry.
    std::memcpy(table, read, size_t(colors) * 4);
    return written;
}

}  // namespace

namespace KVWICIMAGE_UTILITY {
namespace DIB_CONVERT {

HRESULT CopyToDIB(IWICBitmapSource* source, BYTE* buffer, UINT bufferSize, UINT* written) {
    KV_TRACE_SCOPE("KVWICIMAGE_UTILITY::DIB_CONVERT::CopyToDIB", 2);
    if (source == nullptr || buffer == nullptr || bufferSize == 0) {
        return E_INVALIDARG;
    }
    if (written != nullptr) {
        *written = 0;
    }
    KviImageInfo info;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImageInfo(source, &info));
    DibShape shape;
    KV_RETURN_IF_FAILED(ComputeShape(info, &shape));
    if (bufferSize < shape.total) {
        return WINCODEC_ERR_INSUFFICIENTBUFFER;
    }

    const bool indexed = KVWICKERNEL_UTILITY::IsIndexedFormat(info.pixelFormat);
    const GUID& format = info.pixelFormat;
    // Bytes per pixel of the formats that store red first; 0 means the rows stay as read. 3 goes
    // through ByteOrderSwap3, 4 through the plain loop below.
    const UINT swapWidth = format == GUID_WICPixelFormat24bppRGB                                          ? 3
                         : (format == GUID_WICPixelFormat32bppRGBA || format == GUID_WICPixelFormat32bppPRGBA) ? 4
                                                                                                              : 0;
    // Made before anything is written, so that running out of memory leaves the
    // buffer as it was and comes back as an HRESULT.
    std::optional<KVWICKERNEL_SIMD::ByteOrderSwap3> swap3;
    KvComPtr<IWICPalette> palette;
    try {
        if (swapWidth == 3) {
            swap3.emplace();
        }
    } catch (const std::bad_alloc&) {
        KV_RETURN_HR_MSG(E_OUTOFMEMORY, "%s", "Bad allocation");
    }
    if (indexed) {
        KvComPtr<IWICImagingFactory> factory;
        KV_RETURN_IF_FAILED(GetImagingFactory(factory.put()));
        KV_RETURN_IF_FAILED(factory->CreatePalette(palette.put()));
    }
    if (written != nullptr) {
        *written = shape.total;
    }

    BITMAPINFOHEADER header{};
    header.biSize = kHeaderSize;
    header.biWidth = LONG(info.width);
    // A positive height marks the rows as bottom-up, which the row loop has to match.
    header.biHeight = LONG(info.height);
    header.biPlanes = 1;
    header.biBitCount = WORD(info.bitsPerPixel);
    header.biCompression = shape.masks565 ? BI_BITFIELDS : BI_RGB;
    header.biSizeImage = shape.rowBytes * info.height;
    // 96 dpi gives 96 x 39.37 + 0.5 = 3780.02, stored as 3780.
    header.biXPelsPerMeter = KvDpiToPelsPerMeter(info.dpiX);
    header.biYPelsPerMeter = KvDpiToPelsPerMeter(info.dpiY);
    // The whole table is written, so the rows start after 2^bits entries and
    // biClrUsed says so; the palette's own count goes in biClrImportant.
    header.biClrUsed = indexed ? shape.colors : (shape.masks565 ? 3 : 0);
    header.biClrImportant = 0;

    BYTE* table = buffer + kHeaderSize;
    if (indexed) {
        header.biClrImportant = WritePalette(source, palette, shape.colors, table);
    } else if (shape.masks565) {
        std::memcpy(table, KV_DIB_MASKS_565, sizeof(KV_DIB_MASKS_565));
    } else if (shape.colors > 0) {
        KviPaletteInfo gray;
        WICColor entries[256] = {};
        if (SUCCEEDED(KVWICKERNEL_UTILITY::GetStandardGrayPalette(format, &gray))) {
            for (UINT i = 0; i < std::min(gray.count, shape.colors); ++i) {
                entries[i] = gray.colors[i] & 0x00FFFFFFu;  // blue, green, red, 0
            }
        }
        std::memcpy(table, entries, size_t(shape.colors) * 4);
    }
    // Copied after the table because biClrImportant is known once WritePalette has returned.
    std::memcpy(buffer, &header, sizeof(header));

    BYTE* rows = table + size_t(shape.entries) * 4;
    for (UINT i = 0; i < info.height; ++i) {
        BYTE* row = rows + size_t(i) * shape.rowBytes;
        // Source rows count from the top, so the first DIB row is the last source row: for a
        // height of 3 the order is 2, 1, 0.
        const WICRect rect{0, INT(info.height - 1 - i), INT(info.width), 1};
        const HRESULT hr = source->CopyPixels(&rect, shape.rowBytes, shape.rowBytes, row);
        if (FAILED(hr)) {
            KV_LOG_ERROR(hr);
            return i == 0 ? hr : E_UNEXPECTED;
        }
        if (swapWidth == 3) {
            swap3->Swap(info.width * 3, row, row);
        } else if (swapWidth == 4) {
            // Bytes 0 and 2 change places; green and alpha stay, so R, G, B, A becomes B, G, R, A.
            for (UINT x = 0; x < info.width; ++x) {
                std::swap(row[size_t(x) * 4], row[size_t(x) * 4 + 2]);
            }
        }
    }
    return S_OK;
}

HRESULT CreateHDIBFromImage(IWICBitmapSource* source, HGLOBAL* result) {
    KV_FUNCTION_NAME("KVWICIMAGE_UTILITY::DIB_CONVERT::CreateHDIBFromImage");
    if (source == nullptr || result == nullptr) {
        return E_INVALIDARG;
    }
    *result = nullptr;
    KviImageInfo info;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImageInfo(source, &info));
    DibShape shape;
    KV_RETURN_IF_FAILED(ComputeShape(info, &shape));

    // Cleared so that an error left by an earlier call is not taken for one from GlobalAlloc.
    SetLastError(ERROR_SUCCESS);
    HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, shape.total);
    if (dib == nullptr) {
        return KvHResultFromLastError(E_OUTOFMEMORY);
    }
    SetLastError(ERROR_SUCCESS);
    // A movable block is known by its handle; its address holds while it is locked, so the DIB is
    // written between lock and unlock.
    auto* memory = static_cast<BYTE*>(GlobalLock(dib));
    if (memory == nullptr) {
        const HRESULT hr = KvHResultFromLastError(E_FAIL);
        GlobalFree(dib);
        return hr;
    }
    UINT written = 0;
    // CopyToDIB reads the source's shape again and compares it with shape.total, so a source that
    // has grown since gives an error instead of writing past the block.
    const HRESULT hr = CopyToDIB(source, memory, shape.total, &written);
    if (FAILED(hr)) {
        GlobalUnlock(dib);
        GlobalFree(dib);
        KV_RETURN_HR(hr);
    }
    GlobalUnlock(dib);
    *result = dib;
    return S_OK;
}

}  // namespace DIB_CONVERT
}  // namespace KVWICIMAGE_UTILITY
