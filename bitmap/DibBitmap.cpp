/*
 * Wraps a global-memory DIB as a WIC bitmap that owns the block. Pixel traffic from CopyPixels,
 * SetPixels and the lock object passes through BeginAccess, which checks the rectangle and records
 * the access, and PixelsOp, which moves rows between a top-down buffer and the DIB. The bitmap can
 * exist without a block after a detach: reads then give zeros, and EnsureDib builds a blank block
 * when one is needed. A non-null m_header means that the bitmap holds the block's GlobalLock,
 * which it keeps between calls. Size, bit depth and format stay fixed while blocks are exchanged.
 */
#include "bitmap/DibBitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "bitmap/FastCopyPixels.h"
#include "bitmap/KvWicKernelUtil_Base.h"
#include "kernel/Result.h"
#include "kernel/Trace.h"

using KVWICKERNEL_UTILITY::KvDibLayout;

namespace {

constexpr UINT kHeaderSize = sizeof(BITMAPINFOHEADER);

// FastCopyPixels takes int strides. Every copy here is a single row whose pointer
// is computed beforehand, so a stride only has to reach the row's right edge,
// which is below INT_MAX for any DIB that passed the checks.
int CopyStride(uint64_t stride) { return int(std::min<uint64_t>(stride, uint64_t(INT_MAX))); }

// DIB rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, which round up to 4
// words or 16 bytes. The 64-bit arithmetic keeps wide images from wrapping.
uint64_t DibRowSize(uint64_t width, UINT bitCount) { return (width * bitCount + 31) / 32 * 4; }

}  // namespace

// ---- The lock ----

class CDibBitmap::CDibBitmapLock final : public KvComObject<IWICBitmapLock> {
public:
    CDibBitmapLock() = default;

    // The common start, then the lock's own buffer, filled from the DIB when the
    // lock reads.
    HRESULT Initialize(CDibBitmap* owner, const WICRect* rect, DWORD mode) {
        KV_FUNCTION_NAME("CDibBitmap::CDibBitmapLock::Initialize");
        // The accepted values are read (1), write (2) and both (3); zero and unknown flags are
        // refused before the owner is touched.
        if (mode < 1 || mode > 3) {
            KV_RETURN_HR(E_INVALIDARG);
        }
        // The reference is taken before the first step that needs the owner, and the destructor
        // gives it back however far this function gets.
        owner->AddRef();
        m_owner = owner;
        KV_RETURN_IF_FAILED(owner->BeginAccess(rect, mode, &m_rect));
        // Set only once BeginAccess has succeeded. Otherwise the destructor would call EndAccess
        // for an access that was never granted and disturb the flags of another lock.
        m_started = true;
        m_mode = mode;
        const uint64_t stride = DibRowSize(UINT(m_rect.Width), owner->m_bitCount);
        const uint64_t size = stride * UINT(m_rect.Height);
        // The lock's interface reports its size as a UINT, so a larger buffer could not be
        // described.
        if (size > UINT_MAX) {
            KV_RETURN_HR(WINCODEC_ERR_VALUEOVERFLOW);
        }
        m_stride = UINT(stride);
        m_size = UINT(size);
        // Zeroed, so a write-only lock never writes back bytes nobody set.
        m_buffer = static_cast<BYTE*>(std::calloc(1, size == 0 ? 1 : size));
        // At least one byte is requested, because calloc may return null for a size of 0 and that
        // would look like a failure here.
        if (m_buffer == nullptr) {
            KV_RETURN_HR(E_OUTOFMEMORY);
        }
        if ((mode & WICBitmapLockRead) != 0) {
            const HRESULT hr = owner->PixelsOp(m_rect, m_stride, m_buffer, false);
            if (FAILED(hr)) {
                // Clearing the pointer matters as well as freeing: the destructor writes back
                // whenever a writing lock has a buffer, and would otherwise store a failed read
                // into the DIB.
                std::free(m_buffer);
                m_buffer = nullptr;
                KV_RETURN_HR(hr);
            }
        }
        return S_OK;
    }

    HRESULT GetSize(UINT* width, UINT* height) override {
        if (width == nullptr || height == nullptr) {
            return E_INVALIDARG;
        }
        *width = UINT(m_rect.Width);
        *height = UINT(m_rect.Height);
        return S_OK;
    }
    HRESULT GetStride(UINT* stride) override {
        if (stride == nullptr) {
            return E_INVALIDARG;
        }
        *stride = m_stride;
        return S_OK;
    }
    // The pointer leads to the lock's private copy, not into the DIB. Changes reach the bitmap
    // when the lock is destroyed, and the pointer is invalid from then on.
    HRESULT GetDataPointer(UINT* size, WICInProcPointer* data) override {
        if (size == nullptr || data == nullptr) {
            return E_INVALIDARG;
        }
        *size = m_size;
        *data = m_buffer;
        return S_OK;
    }
    HRESULT GetPixelFormat(WICPixelFormatGUID* format) override {
        if (format == nullptr) {
            return E_INVALIDARG;
        }
        *format = m_owner->m_format;
        return S_OK;
    }

private:
    // The lock's end: a writing lock stores its buffer back, then gives its flags back.
    ~CDibBitmapLock() override {
        KV_FUNCTION_NAME("CDibBitmap::CDibBitmapLock::Release");
        // The order counts: the write-back happens while the access is still recorded, then the
        // flags are returned, and the owner is released last because that may destroy it. A
        // destructor cannot return an error, so a failed write-back is only logged.
        if (m_started) {
            if (m_buffer != nullptr && (m_mode & WICBitmapLockWrite) != 0) {
                // The whole rectangle is stored. In a write-only lock, bytes the user left alone
                // go back as zeros.
                KV_LOG_IF_FAILED(m_owner->PixelsOp(m_rect, m_stride, m_buffer, true));
            }
            m_owner->EndAccess(m_mode);
        }
        std::free(m_buffer);
        if (m_owner != nullptr) {
            m_owner->Release();
        }
    }

    CDibBitmap* m_owner = nullptr;
    WICRect m_rect{};
    UINT m_stride = 0;
    UINT m_size = 0;
    BYTE* m_buffer = nullptr;
    DWORD m_mode = 0;
    bool m_started = false;
};

// ---- The bitmap ----

CDibBitmap::~CDibBitmap() { FreeDib(); }

// On success the bitmap owns the block and will free it; on failure the block remains the
// caller's. ValidateHDIB leaves it locked when it succeeds, so the failing paths after it must
// unlock.
HRESULT CDibBitmap::CreateDibBitmap(HGLOBAL dib, IWICBitmap** out) {
    KV_FUNCTION_NAME("CDibBitmap::CreateDibBitmap");
    if (dib == nullptr || out == nullptr) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    UINT size = 0;
    BITMAPINFOHEADER* header = nullptr;
    KvDibLayout layout;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::ValidateHDIB(dib, &size, &header, &layout));

    auto* bitmap = new (std::nothrow) CDibBitmap;
    if (bitmap == nullptr) {
        GlobalUnlock(dib);
        KV_RETURN_HR(E_OUTOFMEMORY);
    }
    // These values describe the bitmap for its whole life, while TakeDib sets what belongs to a
    // particular block and may change when another is attached.
    bitmap->m_width = layout.width;
    bitmap->m_height = layout.height;
    bitmap->m_bitCount = layout.bitCount;
    bitmap->m_rowSize = layout.rowSize;
    bitmap->m_format = layout.pixelFormat;
    bitmap->TakeDib(dib, header, layout);

    // A temporary reference for the query. The Release below destroys the bitmap if the query
    // failed, and otherwise leaves the caller's reference.
    bitmap->AddRef();
    const HRESULT hr = bitmap->QueryInterface(KV_IID_OF(IWICBitmap), reinterpret_cast<void**>(out));
    if (FAILED(hr)) {
        // The caller keeps the block, unlocked.
        GlobalUnlock(dib);
        // Without this the destructor, run by the Release below, would free a block that still
        // belongs to the caller.
        bitmap->m_dib = nullptr;
        bitmap->m_header = nullptr;
        KV_LOG_ERROR(hr);
    }
    bitmap->Release();
    return hr;
}

// Takes over a block that is already locked. It does not free an earlier one, so FreeDib has to
// come first when a block is being replaced. The resolution also comes from the new header.
void CDibBitmap::TakeDib(HGLOBAL dib, BITMAPINFOHEADER* header, const KvDibLayout& layout) {
    m_dib = dib;
    m_header = header;
    m_colorsUsed = layout.colorsUsed;
    m_paletteSize = layout.paletteSize;
    m_topDown = layout.topDown;
    m_dpiX = header->biXPelsPerMeter / KV_INCHES_PER_METRE;
    m_dpiY = header->biYPelsPerMeter / KV_INCHES_PER_METRE;
}

void CDibBitmap::FreeDib() {
    if (m_dib == nullptr) {
        return;
    }
    if (m_header != nullptr) {
        GlobalUnlock(m_dib);
    }
    GlobalFree(m_dib);
    m_dib = nullptr;
    m_header = nullptr;
}

// Builds a zeroed block with the bitmap's size, format and resolution if there is none. An 8-bit
// image of 100 x 50 needs 40 header bytes, 1024 for the table and 5000 for the rows, 6064 in all.
// A new block is left locked.
HRESULT CDibBitmap::EnsureDib() {
    if (m_dib != nullptr) {
        return S_OK;
    }
    const bool masks565 = m_format == GUID_WICPixelFormat16bppBGR565;
    // The table holds three masks for 565, a full palette up to 8 bits (16 entries at 4 bits), and
    // nothing for other formats.
    const UINT entries = masks565 ? 3 : (m_bitCount <= 8 ? (1u << m_bitCount) : 0);
    const uint64_t pixelBytes = uint64_t(m_height) * m_rowSize;
    const uint64_t total = kHeaderSize + uint64_t(entries) * 4 + pixelBytes;
    if (total > UINT_MAX) {
        return WINCODEC_ERR_VALUEOVERFLOW;
    }
    // Clears any code left by an earlier call, so that the error read after a failure is not a
    // stale one.
    SetLastError(ERROR_SUCCESS);
    HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(total));
    if (dib == nullptr) {
        return KvHResultFromLastError(E_OUTOFMEMORY);
    }
    SetLastError(ERROR_SUCCESS);
    auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(dib));
    if (header == nullptr) {
        const HRESULT hr = KvHResultFromLastError(E_FAIL);
        GlobalFree(dib);
        return hr;
    }
    header->biSize = kHeaderSize;
    header->biWidth = LONG(m_width);
    // A positive height means that the bottom row is stored first, which has to agree with
    // m_topDown = false below.
    header->biHeight = LONG(m_height);
    header->biPlanes = 1;
    header->biBitCount = WORD(m_bitCount);
    header->biCompression = masks565 ? BI_BITFIELDS : BI_RGB;
    header->biSizeImage = UINT(pixelBytes);
    header->biXPelsPerMeter = KvDpiToPelsPerMeter(m_dpiX);
    header->biYPelsPerMeter = KvDpiToPelsPerMeter(m_dpiY);
    // For indexed formats 0 stands for the full table of 2^bits colours, the same number that was
    // allocated.
    header->biClrUsed = masks565 ? 3 : 0;
    header->biClrImportant = 0;
    if (masks565) {
        std::memcpy(reinterpret_cast<BYTE*>(header) + kHeaderSize, KV_DIB_MASKS_565, sizeof(KV_DIB_MASKS_565));
    }
    // The members are set only when the header is complete, so a failure above leaves the bitmap
    // as it was, without a block.
    m_dib = dib;
    m_header = header;
    // m_colorsUsed counts the 4-byte slots between header and pixels, masks included, and so
    // locates the rows; m_paletteSize counts only real colours.
    m_colorsUsed = entries;
    m_paletteSize = m_bitCount <= 8 ? entries : 0;
    m_topDown = false;
    return S_OK;
}

// Does nothing when the lock is already held, so it may be called before each use of m_header.
// Callers that want a missing block created call EnsureDib first.
HRESULT CDibBitmap::EnsureLocked() {
    if (m_dib == nullptr) {
        return E_FAIL;
    }
    if (m_header != nullptr) {
        return S_OK;
    }
    SetLastError(ERROR_SUCCESS);
    m_header = static_cast<BITMAPINFOHEADER*>(GlobalLock(m_dib));
    return m_header != nullptr ? S_OK : KvHResultFromLastError(E_FAIL);
}

BYTE* CDibBitmap::PixelRows() const { return reinterpret_cast<BYTE*>(m_header) + kHeaderSize + m_colorsUsed * 4; }

// y counts from the top of the image. In a bottom-up DIB of height 10, y = 0 is the last stored
// row, 9, and y = 9 is the first.
BYTE* CDibBitmap::DibRow(UINT y) const {
    const UINT row = m_topDown ? y : m_height - 1 - y;
    return PixelRows() + size_t(row) * m_rowSize;
}

// Moves the rectangle in either direction. It does no checking of its own: the rectangle must come
// from BeginAccess and the buffer must hold all its rows.
HRESULT CDibBitmap::PixelsOp(const WICRect& rect, uint64_t stride, BYTE* buffer, bool write) {
    KV_FUNCTION_NAME("CDibBitmap::PixelsOp");
    const uint64_t bits = uint64_t(UINT(rect.Width)) * m_bitCount;
    if (!write && m_dib == nullptr) {
        // No DIB: the pixels read as zero, and the bits after the rectangle's last
        // pixel in its last byte are left alone.
        const size_t whole = size_t(bits / 8);
        const UINT rest = UINT(bits % 8);
        for (UINT i = 0; i < UINT(rect.Height); ++i) {
            BYTE* row = buffer + size_t(i) * stride;
            std::memset(row, 0, whole);
            if (rest != 0) {
                // With 10 pixels of 1 bit, one byte is cleared whole and 2 bits remain; the mask
                // 0xFF >> 2 = 0x3F clears the top two and keeps the other six. The leftmost pixel
                // is in the high bits.
                row[whole] &= BYTE(0xFF >> rest);
            }
        }
        return S_OK;
    }
    // A write needs somewhere to go, so it creates the block, whereas a read without one was
    // answered above without allocating.
    if (write) {
        KV_RETURN_IF_FAILED(EnsureDib());
    }
    KV_RETURN_IF_FAILED(EnsureLocked());
    const int bufferStride = CopyStride(stride);
    const int dibStride = CopyStride(m_rowSize);
    for (UINT i = 0; i < UINT(rect.Height); ++i) {
        BYTE* dibRow = DibRow(UINT(rect.Y) + i);
        BYTE* row = buffer + size_t(i) * stride;
        if (write) {
            // rect.X is passed as a pixel offset and not added to the pointer, because below 8
            // bits per pixel it can fall inside a byte. It applies to the DIB side alone; the
            // buffer side begins at 0.
            FastCopyPixels(dibRow, row, WICRect{0, 0, rect.Width, 1}, rect.X, 0, bufferStride, dibStride,
                           int(m_bitCount));
        } else {
            FastCopyPixels(row, dibRow, WICRect{rect.X, 0, rect.Width, 1}, 0, 0, dibStride, bufferStride,
                           int(m_bitCount));
        }
    }
    return S_OK;
}

// While a write is open, any further access is refused, even a read. On success the mode is
// recorded, and the caller owes a matching EndAccess.
HRESULT CDibBitmap::BeginAccess(const WICRect* rect, DWORD mode, WICRect* resolved) {
    if ((m_lockFlags & WICBitmapLockWrite) != 0) {
        return E_ACCESSDENIED;
    }
    if (rect == nullptr) {
        *resolved = WICRect{0, 0, INT(m_width), INT(m_height)};
    } else if (KVWICKERNEL_UTILITY::ValidateRect(rect, m_width, m_height)) {
        *resolved = *rect;
    } else {
        return E_INVALIDARG;
    }
    m_lockFlags |= mode;
    return S_OK;
}

HRESULT CDibBitmap::AccessPixels(const char* function, const WICRect* rect, UINT stride, UINT size, BYTE* buffer,
                                 bool write) {
    const char* const kvFunctionName = function;
    if (buffer == nullptr) {
        return E_INVALIDARG;
    }
    const DWORD mode = write ? WICBitmapLockWrite : WICBitmapLockRead;
    WICRect resolved{};
    KV_RETURN_IF_FAILED(BeginAccess(rect, mode, &resolved));
    // The last row needs only its pixel bytes, not a full stride: three rows of 10 pixels at 24
    // bits with stride 32 need 2 * 32 + 30 = 94 bytes.
    const uint64_t rowBytes = (uint64_t(UINT(resolved.Width)) * m_bitCount + 7) / 8;
    const uint64_t need = uint64_t(UINT(resolved.Height) - 1) * stride + rowBytes;
    if (rowBytes > stride || need > size) {
        // The access has already been recorded, so it must be ended here too; a write flag left
        // behind would block the bitmap from then on.
        EndAccess(mode);
        return WINCODEC_ERR_INSUFFICIENTBUFFER;
    }
    const HRESULT hr = PixelsOp(resolved, stride, buffer, write);
    // Ended before the result is tested, because the macro below returns on failure.
    EndAccess(mode);
    KV_RETURN_IF_FAILED(hr);
    return S_OK;
}

HRESULT CDibBitmap::CopyPixels(const WICRect* rect, UINT stride, UINT size, BYTE* buffer) {
    return AccessPixels("CDibBitmap::CopyPixels", rect, stride, size, buffer, false);
}

HRESULT CDibBitmap::SetPixels(const WICRect* rect, UINT stride, UINT size, BYTE* buffer) {
    return AccessPixels("CDibBitmap::SetPixels", rect, stride, size, buffer, true);
}

HRESULT CDibBitmap::Lock(const WICRect* rect, DWORD flags, IWICBitmapLock** lock) {
    KV_FUNCTION_NAME("CDibBitmap::Lock");
    if (lock == nullptr) {
        return E_INVALIDARG;
    }
    *lock = nullptr;
    HRESULT ready = EnsureDib();
    if (SUCCEEDED(ready)) {
        ready = EnsureLocked();
    }
    // A writing lock needs memory to write back to; a reading one reads zeros without.
    if (FAILED(ready) && (flags & WICBitmapLockWrite) != 0) {
        KV_RETURN_HR(ready);
    }
    auto* created = new (std::nothrow) CDibBitmapLock;
    if (created == nullptr) {
        KV_RETURN_HR(E_OUTOFMEMORY);
    }
    // This reference covers setup. If Initialize or the query fails, the Release below destroys
    // the lock, whose destructor undoes whatever had been started; on success the query's
    // reference keeps it.
    created->AddRef();
    HRESULT hr = created->Initialize(this, rect, flags);
    if (SUCCEEDED(hr)) {
        hr = created->QueryInterface(KV_IID_OF(IWICBitmapLock), reinterpret_cast<void**>(lock));
    }
    created->Release();
    KV_RETURN_IF_FAILED(hr);
    return S_OK;
}

HRESULT CDibBitmap::GetSize(UINT* width, UINT* height) {
    if (width == nullptr || height == nullptr) {
        return E_INVALIDARG;
    }
    *width = m_width;
    *height = m_height;
    return S_OK;
}

HRESULT CDibBitmap::GetPixelFormat(WICPixelFormatGUID* format) {
    if (format == nullptr) {
        return E_INVALIDARG;
    }
    *format = m_format;
    return S_OK;
}

HRESULT CDibBitmap::GetResolution(double* dpiX, double* dpiY) {
    if (dpiX == nullptr || dpiY == nullptr) {
        return E_INVALIDARG;
    }
    *dpiX = m_dpiX;
    *dpiY = m_dpiY;
    return S_OK;
}

HRESULT CDibBitmap::CopyPalette(IWICPalette* palette) {
    KV_FUNCTION_NAME("CDibBitmap::CopyPalette");
    if (palette == nullptr) {
        return E_INVALIDARG;
    }
    if (!KVWICKERNEL_UTILITY::IsIndexedFormat(m_format)) {
        return WINCODEC_ERR_PALETTEUNAVAILABLE;
    }
    KV_RETURN_IF_FAILED(EnsureDib());
    KV_RETURN_IF_FAILED(EnsureLocked());
    WICColor table[256];
    // The table follows the header directly. Its entries are stored as blue, green, red, reserved,
    // which read as a little-endian integer is WICColor's 0xAARRGGBB, so a plain copy is enough. A
    // newly built block has zeros here, and the step below turns them into opaque black.
    std::memcpy(table, reinterpret_cast<BYTE*>(m_header) + kHeaderSize, size_t(m_paletteSize) * 4);
    // The fourth byte of an entry is reserved and written as 0 by every other DIB
    // writer; read as alpha, it would make their images wholly transparent. Only a
    // table that sets it somewhere (as the engine's own DIBs do) carries alpha.
    const bool carriesAlpha =
        std::any_of(table, table + m_paletteSize, [](WICColor c) { return (c & 0xFF000000u) != 0; });
    if (!carriesAlpha) {
        for (UINT i = 0; i < m_paletteSize; ++i) {
            table[i] |= 0xFF000000u;
        }
    }
    KV_RETURN_IF_FAILED(palette->InitializeCustom(table, m_paletteSize));
    return S_OK;
}

HRESULT CDibBitmap::SetPalette(IWICPalette* palette) {
    KV_FUNCTION_NAME("CDibBitmap::SetPalette");
    if (palette == nullptr) {
        return E_INVALIDARG;
    }
    if (!KVWICKERNEL_UTILITY::IsIndexedFormat(m_format)) {
        return WINCODEC_ERR_PALETTEUNAVAILABLE;
    }
    UINT count = 0;
    KV_RETURN_IF_FAILED(palette->GetColorCount(&count));
    KV_RETURN_IF_FAILED(EnsureDib());
    KV_RETURN_IF_FAILED(EnsureLocked());
    // The table keeps its size (biClrUsed is left alone), so the rows stay where
    // they are; biClrImportant tells how many entries are the palette's.
    WICColor colors[256] = {};
    // Colours beyond the table's size are dropped and missing ones become zero: 16 colours put
    // into a 256-entry table leave 240 zero entries and biClrImportant at 16.
    const UINT wanted = std::min(count, m_paletteSize);
    UINT actual = 0;
    if (wanted > 0) {
        KV_RETURN_IF_FAILED(palette->GetColors(wanted, colors, &actual));
        actual = std::min(actual, wanted);
    }
    std::memcpy(reinterpret_cast<BYTE*>(m_header) + kHeaderSize, colors, size_t(m_paletteSize) * 4);
    m_header->biClrImportant = actual;
    return S_OK;
}

HRESULT CDibBitmap::SetResolution(double dpiX, double dpiY) {
    KV_FUNCTION_NAME("CDibBitmap::SetResolution");
    m_dpiX = dpiX;
    m_dpiY = dpiY;
    // Without a block the members alone hold the resolution, and EnsureDib writes it into the
    // header of the next one.
    if (m_dib != nullptr) {
        KV_RETURN_IF_FAILED(EnsureLocked());
        m_header->biXPelsPerMeter = KvDpiToPelsPerMeter(dpiX);
        m_header->biYPelsPerMeter = KvDpiToPelsPerMeter(dpiY);
    }
    return S_OK;
}

// The bitmap takes ownership only on success; after a refusal the caller still has the block,
// unlocked. No access may be open, since a lock that writes back later would write into the new
// block.
HRESULT CDibBitmap::AttachBitmapFrom(HGLOBAL dib) {
    KV_FUNCTION_NAME("CDibBitmap::AttachBitmapFrom");
    if (m_lockFlags != 0) {
        return WINCODEC_ERR_ALREADYLOCKED;
    }
    // Attaching the block already held must stop here, or FreeDib below would free it just before
    // it is taken again.
    if (dib == m_dib) {
        return S_OK;
    }
    if (dib == nullptr) {
        FreeDib();
        return S_OK;
    }
    UINT size = 0;
    BITMAPINFOHEADER* header = nullptr;
    KvDibLayout layout;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::ValidateHDIB(dib, &size, &header, &layout));
    // Everything is compared before the old block is freed, so a refused attachment leaves the
    // bitmap unchanged.
    if (layout.width != m_width || layout.height != m_height || layout.bitCount != m_bitCount) {
        GlobalUnlock(dib);
        return WINCODEC_ERR_UNEXPECTEDSIZE;
    }
    // Same depth but other masks (555 and 565) would change the format under the
    // bitmap's users.
    if (layout.pixelFormat != m_format) {
        GlobalUnlock(dib);
        return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    }
    FreeDib();
    TakeDib(dib, header, layout);
    return S_OK;
}

// Hands the block to the caller, who must free it. The bitmap keeps its size, format and
// resolution and goes on without a block; if it had none already, the caller gets a blank one.
HRESULT CDibBitmap::DetachBitmapTo(HGLOBAL* dib) {
    KV_FUNCTION_NAME("CDibBitmap::DetachBitmapTo");
    if (dib == nullptr) {
        return E_INVALIDARG;
    }
    if (m_lockFlags != 0) {
        return WINCODEC_ERR_ALREADYLOCKED;
    }
    KV_RETURN_IF_FAILED(EnsureDib());
    // Gives back the lock the bitmap was holding, so the caller receives the block without it.
    if (m_header != nullptr) {
        GlobalUnlock(m_dib);
    }
    *dib = m_dib;
    // Forgetting the handle keeps the destructor from freeing memory that now belongs to the
    // caller.
    m_dib = nullptr;
    m_header = nullptr;
    return S_OK;
}
