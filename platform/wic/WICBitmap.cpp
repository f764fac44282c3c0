// System bitmaps: what the imaging factory's CreateBitmap, CreateBitmapFromSource,
// CreateBitmapFromSourceRect and CreateBitmapFromMemory make.
//
// Every system bitmap owns its pixels in one zero-filled block; rows are padded to a
// multiple of 4 bytes (the stride a lock reports for an in-place rectangle). A new
// bitmap has 96 x 96 dpi and no palette until one is set or copied from the source.
// Width and height are 1 to 2^31 - 1; the pixels at most 1 TiB.
// WICBitmapNoCache and WICBitmapCacheOnDemand copy the source's pixels at once like
// WICBitmapCacheOnLoad: the bitmap never reads its source again.
#include "platform/wic/WICBitmap.h"

#include <cstdlib>
#include <cstring>

#include "platform/wic/WICImagingFactory.h"
#include "platform/wic/WICPixelCopy.h"
#include "platform/win32/pixelmemory.h"

namespace kvwic {

// A bitmap whose Init failed still holds a null pointer and a size of 0 here, because Init records
// the size only once it has the block.
KvWicSystemBitmap::~KvWicSystemBitmap() { KvPixelMemory::Free(m_pixels, m_pixelBytes); }

// Runs once per object, from NewBitmap; a second call would overwrite m_pixels and lose the first
// block. Everything set here stays fixed afterwards, which is why the size and format getters take
// no lock.
HRESULT KvWicSystemBitmap::Init(UINT width, UINT height, const KvWicPixelFormatDesc* format) {
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) {
        return E_INVALIDARG;
    }
    // Rounds the row's bits up to whole 32-bit units: 5 pixels of 24 bits are 120 bits, (120 + 31)
    // / 32 = 4 units, so 16 bytes. The 64-bit product keeps wide rows from wrapping.
    const uint64_t stride = (uint64_t(width) * format->bitsPerPixel + 31) / 32 * 4;
    // The stride is kept and reported as a 32-bit UINT, so a longer row can't be described even if
    // memory would allow it.
    if (stride > 0xFFFFFFFFull) {
        return WINCODEC_ERR_VALUEOVERFLOW;
    }
    // Above 1 TiB the request is refused outright rather than passed to the allocator.
    const uint64_t total = stride * height;
    // The product can't wrap: stride is below 2^32 and height below 2^31, so total stays under
    // 2^63.
    if (total > (uint64_t(1) << 40)) {
        return E_OUTOFMEMORY;
    }
    m_pixels = KvPixelMemory::Allocate(total, true);
    if (m_pixels == nullptr) {
        return E_OUTOFMEMORY;
    }
    m_pixelBytes = total;
    m_width = width;
    m_height = height;
    m_stride = UINT(stride);
    m_format = format;
    return S_OK;
}

HRESULT KvWicSystemBitmap::GetSize(UINT* width, UINT* height) {
    if (width == nullptr || height == nullptr) {
        return E_INVALIDARG;
    }
    *width = m_width;
    *height = m_height;
    return S_OK;
}

HRESULT KvWicSystemBitmap::GetPixelFormat(WICPixelFormatGUID* format) {
    if (format == nullptr) {
        return E_INVALIDARG;
    }
    *format = m_format->guid;
    return S_OK;
}

HRESULT KvWicSystemBitmap::GetResolution(double* dpiX, double* dpiY) {
    if (dpiX == nullptr || dpiY == nullptr) {
        return E_INVALIDARG;
    }
    // One lock covers both reads, so a concurrent SetResolution can't leave the caller with the
    // old X and the new Y.
    std::lock_guard<std::mutex> g(m_lock);
    *dpiX = m_dpiX;
    *dpiY = m_dpiY;
    return S_OK;
}

HRESULT KvWicSystemBitmap::SetResolution(double dpiX, double dpiY) {
    std::lock_guard<std::mutex> g(m_lock);
    m_dpiX = dpiX;
    m_dpiY = dpiY;
    return S_OK;
}

HRESULT KvWicSystemBitmap::CopyPalette(IWICPalette* palette) {
    if (palette == nullptr) {
        return E_INVALIDARG;
    }
    KvComPtr<IWICPalette> held;
    {
        // Only the reference is taken under the mutex. The caller's palette is foreign code, and
        // calling it with m_lock held could deadlock if it came back into this bitmap.
        std::lock_guard<std::mutex> g(m_lock);
        held = m_palette;
    }
    if (!held) {
        return WINCODEC_ERR_PALETTEUNAVAILABLE;
    }
    return palette->InitializeFromPalette(held);
}

// Builds the copy before locking and then swaps the pointer, so a failure leaves the old palette
// in place. The stored palette isn't edited, so a CopyPalette already holding the old one finishes
// with consistent colours.
HRESULT KvWicSystemBitmap::StorePaletteCopy(IWICPalette* palette) {
    KvComPtr<IWICPalette> copy;
    if (palette != nullptr) {
        HRESULT hr = KvWicCreatePalette(copy.put());
        if (SUCCEEDED(hr)) {
            hr = copy->InitializeFromPalette(palette);
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    std::lock_guard<std::mutex> g(m_lock);
    m_palette = copy;
    return S_OK;
}

// Null is refused here although StorePaletteCopy accepts it, so callers of the interface can't
// clear a palette this way.
HRESULT KvWicSystemBitmap::SetPalette(IWICPalette* palette) {
    if (palette == nullptr) {
        return E_INVALIDARG;
    }
    return StorePaletteCopy(palette);
}

HRESULT KvWicSystemBitmap::CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) {
    WICRect r;
    const UINT bpp = m_format->bitsPerPixel;
    // From here on r is the rectangle to use, since rect itself may be null.
    const HRESULT hr = ValidateCopy(rect, m_width, m_height, bpp, stride, bufferSize, buffer, &r);
    if (FAILED(hr)) {
        return hr;
    }
    // Offsets are in bits because a rectangle may start inside a byte: X = 3 at 4 bits per pixel
    // is bit 12, the middle of the second byte. The output row starts at bit 0 regardless.
    const uint64_t bitX = uint64_t(r.X) * bpp;
    const uint64_t bits = uint64_t(r.Width) * bpp;
    for (INT y = 0; y < r.Height; ++y) {
        CopyBits(Row(UINT(r.Y + y)), bitX, buffer + size_t(y) * stride, 0, bits);
    }
    return S_OK;
}

HRESULT KvWicSystemBitmap::Lock(const WICRect* rect, DWORD flags, IWICBitmapLock** lock) {
    if (lock == nullptr) {
        return E_INVALIDARG;
    }
    *lock = nullptr;
    // Accepts read, write or both; no flags at all, or any other bit, is an error.
    if (flags == 0 || (flags & ~DWORD(WICBitmapLockRead | WICBitmapLockWrite)) != 0) {
        return E_INVALIDARG;
    }
    // A null rect means the whole bitmap. The casts can't go negative because Init limits both
    // sides to 0x7FFFFFFF.
    WICRect r{0, 0, INT(m_width), INT(m_height)};
    if (rect != nullptr) {
        r = *rect;
        if (!RectInside(r, m_width, m_height) || r.Width == 0 || r.Height == 0) {
            return E_INVALIDARG;
        }
    }
    return CreateBitmapLock(this, r, flags, lock);
}

// Fails at once instead of waiting. With two readers live, a third read lock raises the count to
// 3, while a write lock is refused until the count is back to 0.
HRESULT KvWicSystemBitmap::AcquireLock(bool write) {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_writer || (write && m_readers != 0)) {
        return WINCODEC_ERR_ALREADYLOCKED;
    }
    if (write) {
        m_writer = true;
    } else {
        ++m_readers;
    }
    return S_OK;
}

// Must get the same write value as the matching AcquireLock, or the wrong state is undone.
void KvWicSystemBitmap::ReleaseLock(bool write) {
    std::lock_guard<std::mutex> g(m_lock);
    if (write) {
        // Skipping a count of 0 keeps the unsigned m_readers from wrapping to 4294967295, which
        // would block writers.
        m_writer = false;
    } else if (m_readers != 0) {
        --m_readers;
    }
}

namespace {

HRESULT NewBitmap(UINT width, UINT height, REFWICPixelFormatGUID format, KvComPtr<KvWicSystemBitmap>& out) {
    // The bitmap keeps this pointer, not a copy, so the descriptor must outlive it.
    const KvWicPixelFormatDesc* desc = KvWicFindPixelFormat(format);
    if (desc == nullptr) {
        return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    }
    KvComPtr<KvWicSystemBitmap> bmp;
    const HRESULT hr = KvCreateComObject<KvWicSystemBitmap>(
        KV_IID_OF(IWICBitmap), reinterpret_cast<void**>(bmp.put()),
        [&](KvWicSystemBitmap* b) { return b->Init(width, height, desc); });
    if (FAILED(hr)) {
        return hr;
    }
    out = bmp;
    return S_OK;
}

// Copies the source rectangle into a new bitmap with the source's format, resolution
// and palette. Reads in bands so that no single CopyPixels call passes 2 GiB.
HRESULT CopyFromSource(IWICBitmapSource* source, const WICRect* rect, IWICBitmap** ppBitmap) {
    UINT sw = 0, sh = 0;
    HRESULT hr = source->GetSize(&sw, &sh);
    if (FAILED(hr)) {
        return hr;
    }
    WICRect r{0, 0, INT(sw), INT(sh)};
    if (rect != nullptr) {
        r = *rect;
    }
    // The size limits come first: a source width of 0x80000000 has already become a negative
    // r.Width above, and the test stops before looking at r. An empty source also ends here.
    if (sw > 0x7FFFFFFFu || sh > 0x7FFFFFFFu || !RectInside(r, sw, sh) || r.Width == 0 || r.Height == 0) {
        return E_INVALIDARG;
    }
    GUID format{};
    hr = source->GetPixelFormat(&format);
    if (FAILED(hr)) {
        return hr;
    }
    KvComPtr<KvWicSystemBitmap> bmp;
    hr = NewBitmap(UINT(r.Width), UINT(r.Height), format, bmp);
    if (FAILED(hr)) {
        return hr;
    }
    double dpiX = 0, dpiY = 0;
    hr = source->GetResolution(&dpiX, &dpiY);
    if (FAILED(hr)) {
        return hr;
    }
    bmp->SetResolution(dpiX, dpiY);

    KvComPtr<IWICPalette> palette;
    hr = KvWicCreatePalette(palette.put());
    if (FAILED(hr)) {
        return hr;
    }
    // A source without a palette is normal for any format. Other failures matter only for indexed
    // formats; a 24-bit copy just goes on without one. The lookup below can't give null, as
    // NewBitmap has already found the same format.
    hr = source->CopyPalette(palette);
    if (SUCCEEDED(hr)) {
        hr = bmp->StorePaletteCopy(palette);
        if (FAILED(hr)) {
            return hr;
        }
    } else if (hr != WINCODEC_ERR_PALETTEUNAVAILABLE && KvWicFindPixelFormat(format)->IsIndexed()) {
        return hr;  // an indexed copy without its colours would be useless
    }

    const UINT stride = bmp->Stride();
    // With a stride of 8192 a band is 2147483647 / 8192 = 262143 rows. The minimum of 1 is for
    // strides above 0x7FFFFFFF, where a band of 0 would keep the loop from advancing.
    const UINT band = UINT(std::max<uint64_t>(1, 0x7FFFFFFFull / stride));
    for (INT y = 0; y < r.Height; y += INT(band)) {
        const INT h = INT(std::min<int64_t>(band, r.Height - y));
        // The rectangle's corner is added only on the source side; the bitmap's rows count from 0.
        const WICRect part{r.X, r.Y + y, r.Width, h};
        // Reads straight into the bitmap's own rows. If a later band fails, the half-filled bitmap
        // is dropped and the caller's pointer stays null.
        hr = source->CopyPixels(&part, stride, UINT(uint64_t(stride) * UINT(h)), bmp->Row(UINT(y)));
        if (FAILED(hr)) {
            return hr;
        }
    }
    *ppBitmap = bmp.Detach();
    return S_OK;
}

}  // namespace

}  // namespace kvwic

using kvwic::KvWicSystemBitmap;

HRESULT KvWicCreateBitmap(UINT width, UINT height, REFWICPixelFormatGUID format, WICBitmapCreateCacheOption option,
                          IWICBitmap** ppBitmap) {
    if (ppBitmap == nullptr) {
        return E_INVALIDARG;
    }
    *ppBitmap = nullptr;
    // The option is only range-checked; it doesn't change the result.
    if (option > WICBitmapCacheOnLoad) {
        return E_INVALIDARG;
    }
    KvComPtr<KvWicSystemBitmap> bmp;
    const HRESULT hr = kvwic::NewBitmap(width, height, format, bmp);
    if (FAILED(hr)) {
        return hr;
    }
    *ppBitmap = bmp.Detach();
    return S_OK;
}

HRESULT KvWicCreateBitmapFromSource(IWICBitmapSource* source, WICBitmapCreateCacheOption option,
                                    IWICBitmap** ppBitmap) {
    if (ppBitmap == nullptr) {
        return E_INVALIDARG;
    }
    *ppBitmap = nullptr;
    if (source == nullptr || option > WICBitmapCacheOnLoad) {
        return E_INVALIDARG;
    }
    return kvwic::CopyFromSource(source, nullptr, ppBitmap);
}

HRESULT KvWicCreateBitmapFromSourceRect(IWICBitmapSource* source, UINT x, UINT y, UINT width, UINT height,
                                        IWICBitmap** ppBitmap) {
    if (ppBitmap == nullptr) {
        return E_INVALIDARG;
    }
    *ppBitmap = nullptr;
    // These limits keep the INT casts below from turning negative. A zero width or height passes
    // here and is refused in CopyFromSource.
    if (source == nullptr || x > 0x7FFFFFFFu || y > 0x7FFFFFFFu || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) {
        return E_INVALIDARG;
    }
    const WICRect r{INT(x), INT(y), INT(width), INT(height)};
    return kvwic::CopyFromSource(source, &r, ppBitmap);
}

HRESULT KvWicCreateBitmapFromMemory(UINT width, UINT height, REFWICPixelFormatGUID format, UINT stride,
                                    UINT bufferSize, const BYTE* buffer, IWICBitmap** ppBitmap) {
    if (ppBitmap == nullptr) {
        return E_INVALIDARG;
    }
    *ppBitmap = nullptr;
    if (buffer == nullptr) {
        return E_INVALIDARG;
    }
    // Looked up before NewBitmap does so again, because the buffer checks need the bits per pixel.
    const KvWicPixelFormatDesc* desc = KvWicFindPixelFormat(format);
    if (desc == nullptr) {
        return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    }
    const uint64_t rowBytes = kvwic::RowBytes64(desc->bitsPerPixel, width);
    // A height of 0 must be caught before the sum below, where height - 1 would wrap to
    // 4294967295.
    if (width == 0 || height == 0 || stride < rowBytes) {
        return E_INVALIDARG;
    }
    // The last row needs only its own bytes, not a whole stride.
    if (uint64_t(height - 1) * stride + rowBytes > bufferSize) {
        // Three rows of 15 bytes at a stride of 16 need 2 x 16 + 15 = 47 bytes, so a buffer of 46
        // ends here.
        return WINCODEC_ERR_INSUFFICIENTBUFFER;
    }
    KvComPtr<KvWicSystemBitmap> bmp;
    const HRESULT hr = kvwic::NewBitmap(width, height, format, bmp);
    if (FAILED(hr)) {
        return hr;
    }
    // Goes row by row because the caller's stride may differ from the bitmap's. Only rowBytes are
    // copied, so the caller's padding isn't read and the bitmap's own padding stays zero.
    for (UINT y = 0; y < height; ++y) {
        std::memcpy(bmp->Row(y), buffer + size_t(y) * stride, size_t(rowBytes));
    }
    *ppBitmap = bmp.Detach();
    return S_OK;
}
