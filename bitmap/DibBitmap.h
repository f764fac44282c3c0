// The DIB-backed bitmap: an IWICBitmap whose pixels live in a packed DIB (a
// BITMAPINFOHEADER, its colour table or bit-field masks, then the rows, each padded
// to 4 bytes) in a movable global-memory block. It reads and writes that memory in
// place and can hand the DIB back out (IDetachableBitmap) or take another one in.
//
// Accepted DIBs (KVWICKERNEL_UTILITY::ValidateDIB):
//   - BI_RGB with 1, 2, 4 or a multiple of 8 bits per pixel; rows start after
//     biClrUsed colour entries (2^bits when biClrUsed is 0 and bits <= 8). Formats:
//     1/2/4/8 bits indexed, 16 16bppBGR555, 24 24bppBGR, 32 32bppBGR, 48 48bppRGB,
//     64 64bppRGBA, other multiples of 8 DontCare (raw bytes).
//   - BI_BITFIELDS with 16 bits and the 555 or 565 masks (16bppBGR555 or
//     16bppBGR565), or 32 bits and the 8-8-8 masks (32bppBGR): the three masks
//     follow the header and the rows follow the masks; biClrUsed is 0 or 3 (the
//     engine's own DIBs count the masks as three entries).
//   - Bottom-up (positive biHeight) or top-down (negative) rows; |biWidth| and
//     |biHeight| up to INT_MAX, a row at most INT_MAX bytes.
// RLE, JPEG, PNG and other compressions, other bit counts and other masks are
// refused with WINCODEC_ERR_BADIMAGE and a warning naming the field.
#pragma once

#include <cmath>
#include <climits>

#include "platform/com/object.h"
#include "platform/win32/error.h"
#include "platform/win32/globalmem.h"
#include "platform/wic/wincodec.h"

// A bitmap whose DIB can be taken out and put back.
struct IDetachableBitmap : IWICBitmap {
    using KvBase = IWICBitmap;
    // Takes ownership of dib (a DIB of the same width, height and bit depth);
    // null only frees the current one.
    virtual HRESULT AttachBitmapFrom(HGLOBAL dib) = 0;
    // Hands the (unlocked) DIB to the caller, making a zeroed one first when the
    // bitmap has none; the bitmap keeps its size, format and resolution.
    virtual HRESULT DetachBitmapTo(HGLOBAL* dib) = 0;

protected:
    ~IDetachableBitmap() = default;
};
KV_DECLARE_IID(IDetachableBitmap, "afade17c-84df-4ec0-aa5c-e4623000401c");
KV_ASSERT_COM_LAYOUT(IDetachableBitmap);

// A bitmap whose pixels can be set from a caller's buffer.
struct ISetPixels : IUnknown {
    using KvBase = IUnknown;
    virtual HRESULT SetPixels(const WICRect* rect, UINT stride, UINT size, BYTE* buffer) = 0;

protected:
    ~ISetPixels() = default;
};
KV_DECLARE_IID(ISetPixels, "554b441d-32a6-4420-8033-be172dbed6ba");
KV_ASSERT_COM_LAYOUT(ISetPixels);

inline constexpr double KV_INCHES_PER_METRE = 39.37;
// The standard bit-field masks.
inline constexpr DWORD KV_DIB_MASKS_565[3] = {0x0000F800, 0x000007E0, 0x0000001F};
inline constexpr DWORD KV_DIB_MASKS_555[3] = {0x00007C00, 0x000003E0, 0x0000001F};
inline constexpr DWORD KV_DIB_MASKS_888[3] = {0x00FF0000, 0x0000FF00, 0x000000FF};

// floor(dpi x 39.37 + 0.5) as a DIB's pixels per metre; values outside the field's
// range are clamped and NaN gives 0, so no conversion is undefined.
inline LONG KvDpiToPelsPerMeter(double dpi) {
    const double v = std::floor(dpi * KV_INCHES_PER_METRE + 0.5);
    if (!(v == v)) {
        return 0;
    }
    if (v >= double(INT_MAX)) {
        return INT_MAX;
    }
    if (v <= double(INT_MIN)) {
        return INT_MIN;
    }
    return LONG(v);
}

// HRESULT_FROM_WIN32(GetLastError()), or whenNone when no error code was set (a
// failure must never read as S_OK).
inline HRESULT KvHResultFromLastError(HRESULT whenNone) {
    const DWORD error = GetLastError();
    return error == ERROR_SUCCESS ? whenNone : HRESULT_FROM_WIN32(error);
}

namespace KVWICKERNEL_UTILITY {

// Everything the checks learn about a DIB.
struct KvDibLayout {
    UINT width = 0;         // |biWidth|
    UINT height = 0;        // |biHeight|
    UINT bitCount = 0;
    UINT colorsUsed = 0;    // 4-byte entries between the header and the rows (masks included)
    UINT paletteSize = 0;   // colour entries of an indexed DIB (0 above 8 bits)
    UINT rowSize = 0;       // ((width x bitCount + 31) / 32) x 4
    UINT pixelOffset = 0;   // 40 + 4 x colorsUsed
    bool topDown = false;   // negative biHeight: image row y is DIB row y
    DWORD compression = 0;  // BI_RGB or BI_BITFIELDS
    GUID pixelFormat{};     // from bitCount and masks
};

// The four outputs are set to 0 first. E_INVALIDARG for a null header; every
// refusal is WINCODEC_ERR_BADIMAGE with a warning.
HRESULT ValidateDIB(const BITMAPINFOHEADER* header, UINT cbAllocSize, UINT* width, UINT* height, UINT* bitCount,
                    UINT* colorsUsed);
HRESULT ValidateDIB(const BITMAPINFOHEADER* header, UINT cbAllocSize, KvDibLayout* layout);

// GlobalSize and GlobalLock, then ValidateDIB. On success the block stays locked
// and *header points at it; on failure it is unlocked and *header is null.
HRESULT ValidateHDIB(HGLOBAL dib, UINT* cbAllocSize, BITMAPINFOHEADER** header, UINT* width, UINT* height,
                     UINT* bitCount, UINT* colorsUsed);
HRESULT ValidateHDIB(HGLOBAL dib, UINT* cbAllocSize, BITMAPINFOHEADER** header, KvDibLayout* layout);

}  // namespace KVWICKERNEL_UTILITY

class CDibBitmap final : public KvComObject<IDetachableBitmap, ISetPixels> {
public:
    // On success the bitmap owns dib (it unlocks and frees it when destroyed or when
    // another DIB is attached); on failure the caller keeps it, unlocked.
    static HRESULT CreateDibBitmap(HGLOBAL dib, IWICBitmap** out);

    // IWICBitmapSource
    HRESULT GetSize(UINT* width, UINT* height) override;
    HRESULT GetPixelFormat(WICPixelFormatGUID* format) override;
    HRESULT GetResolution(double* dpiX, double* dpiY) override;
    HRESULT CopyPalette(IWICPalette* palette) override;
    HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT size, BYTE* buffer) override;
    // IWICBitmap
    HRESULT Lock(const WICRect* rect, DWORD flags, IWICBitmapLock** lock) override;
    HRESULT SetPalette(IWICPalette* palette) override;
    HRESULT SetResolution(double dpiX, double dpiY) override;
    // IDetachableBitmap
    HRESULT AttachBitmapFrom(HGLOBAL dib) override;
    HRESULT DetachBitmapTo(HGLOBAL* dib) override;
    // ISetPixels
    HRESULT SetPixels(const WICRect* rect, UINT stride, UINT size, BYTE* buffer) override;

    class CDibBitmapLock;

private:
    friend class CDibBitmapLock;

    CDibBitmap() = default;
    ~CDibBitmap() override;

    // Takes a validated, locked DIB.
    void TakeDib(HGLOBAL dib, BITMAPINFOHEADER* header, const KVWICKERNEL_UTILITY::KvDibLayout& layout);
    void FreeDib();
    HRESULT EnsureDib();
    HRESULT EnsureLocked();
    BYTE* PixelRows() const;
    // The DIB row that holds image row y.
    BYTE* DibRow(UINT y) const;
    HRESULT PixelsOp(const WICRect& rect, uint64_t stride, BYTE* buffer, bool write);
    // The common start of every lock and pixel access: refuses while a write lock
    // lives, resolves a null rectangle to the whole bitmap and sets the mode's flags.
    HRESULT BeginAccess(const WICRect* rect, DWORD mode, WICRect* resolved);
    void EndAccess(DWORD mode) { m_lockFlags &= ~mode; }
    HRESULT AccessPixels(const char* function, const WICRect* rect, UINT stride, UINT size, BYTE* buffer,
                         bool write);

    UINT m_width = 0;
    UINT m_height = 0;
    UINT m_bitCount = 0;
    HGLOBAL m_dib = nullptr;
    BITMAPINFOHEADER* m_header = nullptr;
    double m_dpiX = 0;
    double m_dpiY = 0;
    UINT m_rowSize = 0;
    UINT m_lockFlags = 0;
    GUID m_format{};
    UINT m_colorsUsed = 0;   // entries before the rows in the current DIB
    UINT m_paletteSize = 0;  // colour entries of an indexed DIB
    bool m_topDown = false;
};
