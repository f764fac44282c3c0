// The checks of a packed DIB before the DIB-backed bitmap reads it in place. They
// report under the pixel-format utilities' file name, with which they are logged.
#include <cinttypes>
#include <cstring>

#include "bitmap/DibBitmap.h"
#include "kernel/Result.h"
#include "kernel/Trace.h"

#undef KV_SOURCE_FILE
#define KV_SOURCE_FILE "KvWicKernelUtil_Base"

namespace {

using KVWICKERNEL_UTILITY::KvDibLayout;

// 40 bytes. biSize has to equal it exactly, so the longer V4 and V5 headers are refused, and the
// colour table or masks are expected right behind these 40 bytes.
constexpr UINT kHeaderSize = sizeof(BITMAPINFOHEADER);

// Zero and depths such as 12 fail. Whole-byte depths pass even when FormatOf has no name for them:
// 40 is accepted and reported as DontCare.
bool IsCopyableBitCount(UINT bits) { return bits == 1 || bits == 2 || bits == 4 || (bits >= 8 && bits % 8 == 0); }

bool SameMasks(const BYTE* at, const DWORD (&masks)[3]) {
    DWORD read[3];
    // Copied out byte by byte, so the address needs no DWORD alignment. The caller must know that
    // 12 bytes are there.
    std::memcpy(read, at, sizeof(read));
    return read[0] == masks[0] && read[1] == masks[1] && read[2] == masks[2];
}

GUID FormatOf(UINT bitCount) {
    switch (bitCount) {
    case 1: return GUID_WICPixelFormat1bppIndexed;
    case 2: return GUID_WICPixelFormat2bppIndexed;
    case 4: return GUID_WICPixelFormat4bppIndexed;
    case 8: return GUID_WICPixelFormat8bppIndexed;
    // The meaning of 16 bits without masks; CheckDib replaces it when the masks say 565.
    case 16: return GUID_WICPixelFormat16bppBGR555;
    case 24: return GUID_WICPixelFormat24bppBGR;
    case 32: return GUID_WICPixelFormat32bppBGR;
    // The engine's DIB conversion writes these depths as the source's raw bytes.
    case 48: return GUID_WICPixelFormat48bppRGB;
    case 64: return GUID_WICPixelFormat64bppRGBA;
    default: return GUID_WICPixelFormatDontCare;
    }
}

HRESULT CheckDib(const BITMAPINFOHEADER* header, UINT cbAllocSize, KvDibLayout* out) {
    KV_FUNCTION_NAME("KVWICKERNEL_UTILITY::ValidateDIB");
    *out = KvDibLayout{};
    if (header == nullptr) {
        return E_INVALIDARG;
    }
    // Names the offending field in the log and gives the one error code used for a malformed DIB.
    auto refuse = [&](const char* field) {
        KV_LOG_WARNING("%s", field);
        return WINCODEC_ERR_BADIMAGE;
    };
    // Must come before the first read of a header field, which a shorter block would not contain.
    if (cbAllocSize < kHeaderSize) {
        return refuse("cbAllocSize");
    }
    if (header->biSize != kHeaderSize) {
        return refuse("BITMAPINFOHEADER::biSize");
    }
    // |INT_MIN| does not fit the field's range: refused like a zero size.
    const int64_t width = header->biWidth < 0 ? -int64_t(header->biWidth) : int64_t(header->biWidth);
    const int64_t height = header->biHeight < 0 ? -int64_t(header->biHeight) : int64_t(header->biHeight);
    // Signs are dropped in 64 bits because a negative height is legal and marks a top-down image.
    // The row order is taken from biHeight again at the end.
    if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX) {
        return refuse("BITMAPINFOHEADER::biWidth, biHeight");
    }
    const UINT bitCount = header->biBitCount;
    if (!IsCopyableBitCount(bitCount)) {
        return refuse("BITMAPINFOHEADER::biBitCount");
    }
    const DWORD compression = header->biCompression;
    const bool bitfields = compression == BI_BITFIELDS;
    // Masks make sense for 16 and 32 bits only, and compressed data cannot be read in place.
    if (compression != BI_RGB && !(bitfields && (bitCount == 16 || bitCount == 32))) {
        return refuse("BITMAPINFOHEADER::biCompression");
    }

    UINT colorsUsed = 0;
    if (bitfields) {
        // The three masks; the engine's own DIBs count them in biClrUsed.
        if (header->biClrUsed != 0 && header->biClrUsed != 3) {
            return refuse("BITMAPINFOHEADER::biClrUsed");
        }
        colorsUsed = 3;
    } else {
        // Above 8 bits the limit is 0, so a 24-bit DIB that announces colours is refused and its
        // pixels can be taken to follow the header directly.
        const UINT maxColors = bitCount <= 8 ? (1u << bitCount) : 0;
        if (header->biClrUsed > maxColors) {
            return refuse("BITMAPINFOHEADER::biClrUsed");
        }
        // A zero count stands for the full table: 16 entries for 4 bits, 256 for 8.
        colorsUsed = header->biClrUsed != 0 ? header->biClrUsed : maxColors;
    }

    // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words, so
    // 16 bytes. The 64-bit product cannot overflow, as width is below 2^31 and the bit count is a
    // 16-bit field.
    const uint64_t rowSize = (uint64_t(width) * bitCount + 31) / 32 * 4;
    if (rowSize > uint64_t(INT_MAX)) {
        return refuse("BITMAPINFOHEADER::biWidth, biHeight");
    }
    // For 10 x 10 pixels of 8 bits with a full table: 40 + 256 * 4 + 10 * 12 = 1184 bytes. Both
    // factors of the last product are below 2^31, so it fits. A larger block is accepted.
    const uint64_t need = kHeaderSize + uint64_t(colorsUsed) * 4 + uint64_t(height) * rowSize;
    if (uint64_t(cbAllocSize) < need) {
        KV_LOG_WARNING("Invalid cbAllocSize. Expect=%" PRIu64 ". Actual=%u.", need, cbAllocSize);
        return WINCODEC_ERR_BADIMAGE;
    }

    GUID format = FormatOf(bitCount);
    if (bitfields) {
        // Readable only now: the size check counted the three masks as colorsUsed = 3, which puts
        // 12 bytes behind the header.
        const BYTE* masks = reinterpret_cast<const BYTE*>(header) + kHeaderSize;
        if (bitCount == 16 && SameMasks(masks, KV_DIB_MASKS_565)) {
            format = GUID_WICPixelFormat16bppBGR565;
        } else if (!(bitCount == 16 && SameMasks(masks, KV_DIB_MASKS_555)) &&
                   !(bitCount == 32 && SameMasks(masks, KV_DIB_MASKS_888))) {
            return refuse("BITMAPINFOHEADER::biCompression");
        }
    }

    // Written only after the last check, so a refused DIB leaves the layout at its defaults. The
    // checks above keep the narrowing casts lossless.
    out->width = UINT(width);
    out->height = UINT(height);
    out->bitCount = bitCount;
    out->colorsUsed = colorsUsed;
    // Masks count in colorsUsed but are no palette: a 565 DIB gets paletteSize 0 and a pixelOffset
    // of 40 + 3 * 4 = 52.
    out->paletteSize = bitCount <= 8 ? colorsUsed : 0;
    out->rowSize = UINT(rowSize);
    out->pixelOffset = kHeaderSize + colorsUsed * 4;
    out->topDown = header->biHeight < 0;
    out->compression = compression;
    out->pixelFormat = format;
    return S_OK;
}

void SetIf(UINT* out, UINT value) {
    if (out != nullptr) {
        *out = value;
    }
}

// On success with a header output the block stays locked, and the caller has to unlock it once the
// pointer is no longer needed. On failure nothing stays locked and the outputs are cleared.
HRESULT CheckHDib(HGLOBAL dib, UINT* cbAllocSize, BITMAPINFOHEADER** header, KvDibLayout* layout) {
    KV_FUNCTION_NAME("KVWICKERNEL_UTILITY::ValidateHDIB");
    SetIf(cbAllocSize, 0);
    if (header != nullptr) {
        *header = nullptr;
    }
    *layout = KvDibLayout{};

    // GlobalSize returns 0 both for an error and for a discarded block. Clearing the last error
    // first lets the next test tell the two apart.
    SetLastError(ERROR_SUCCESS);
    const SIZE_T size = GlobalSize(dib);
    if (size == 0 && GetLastError() != ERROR_SUCCESS) {
        KV_RETURN_HR(HRESULT_FROM_WIN32(GetLastError()));
    }
    // A discarded block has nothing to lock; the layout's sizes are 32-bit, so a
    // block of 4 GiB or more is no DIB of it.
    if (size == 0 || size > SIZE_T(UINT_MAX)) {
        KV_LOG_WARNING("%s", "cbAllocSize");
        KV_RETURN_HR(WINCODEC_ERR_BADIMAGE);
    }
    SetLastError(ERROR_SUCCESS);
    auto* locked = static_cast<BITMAPINFOHEADER*>(GlobalLock(dib));
    if (locked == nullptr) {
        KV_RETURN_HR(KvHResultFromLastError(E_FAIL));
    }
    // The size is that of the allocation, which may be larger than the DIB; the check asks only
    // for enough bytes.
    const HRESULT hr = KVWICKERNEL_UTILITY::ValidateDIB(locked, UINT(size), layout);
    if (FAILED(hr)) {
        // The failure is already in hr, so unlocking cannot disturb what is reported.
        GlobalUnlock(dib);
        KV_RETURN_HR(hr);
    }
    SetIf(cbAllocSize, UINT(size));
    if (header != nullptr) {
        *header = locked;
    } else {
        // Nobody would be left to unlock it.
        GlobalUnlock(dib);
    }
    return S_OK;
}

}  // namespace

namespace KVWICKERNEL_UTILITY {

HRESULT ValidateDIB(const BITMAPINFOHEADER* header, UINT cbAllocSize, KvDibLayout* layout) {
    KV_TRACE_SCOPE("KVWICKERNEL_UTILITY::ValidateDIB", 255);
    if (layout == nullptr) {
        return E_INVALIDARG;
    }
    return CheckDib(header, cbAllocSize, layout);
}

HRESULT ValidateDIB(const BITMAPINFOHEADER* header, UINT cbAllocSize, UINT* width, UINT* height, UINT* bitCount,
                    UINT* colorsUsed) {
    KV_TRACE_SCOPE("KVWICKERNEL_UTILITY::ValidateDIB", 255);
    KvDibLayout layout;
    const HRESULT hr = CheckDib(header, cbAllocSize, &layout);
    // Copied on failure too: callers then receive the layout's default values and not stale ones.
    // Null outputs are skipped.
    SetIf(width, layout.width);
    SetIf(height, layout.height);
    SetIf(bitCount, layout.bitCount);
    SetIf(colorsUsed, layout.colorsUsed);
    return hr;
}

HRESULT ValidateHDIB(HGLOBAL dib, UINT* cbAllocSize, BITMAPINFOHEADER** header, KvDibLayout* layout) {
    KV_TRACE_SCOPE("KVWICKERNEL_UTILITY::ValidateHDIB", 255);
    // The other outputs are cleared here because CheckHDib, which normally does it, is not
    // reached.
    if (layout == nullptr) {
        SetIf(cbAllocSize, 0);
        if (header != nullptr) {
            *header = nullptr;
        }
        return E_INVALIDARG;
    }
    return CheckHDib(dib, cbAllocSize, header, layout);
}

HRESULT ValidateHDIB(HGLOBAL dib, UINT* cbAllocSize, BITMAPINFOHEADER** header, UINT* width, UINT* height,
                     UINT* bitCount, UINT* colorsUsed) {
    KV_TRACE_SCOPE("KVWICKERNEL_UTILITY::ValidateHDIB", 255);
    KvDibLayout layout;
    // The same lock rule applies as in the layout overload: a returned header means a block that
    // is still locked.
    const HRESULT hr = CheckHDib(dib, cbAllocSize, header, &layout);
    SetIf(width, layout.width);
    SetIf(height, layout.height);
    SetIf(bitCount, layout.bitCount);
    SetIf(colorsUsed, layout.colorsUsed);
    return hr;
}

}  // namespace KVWICKERNEL_UTILITY
