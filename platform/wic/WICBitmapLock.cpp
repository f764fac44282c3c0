// A lock on a system bitmap. A rectangle that starts on a byte boundary is handed out
// in place (the bitmap's stride); one that does not (1-, 2- and 4-bit formats) gets a
// buffer of the lock's own, rows padded to 4 bytes and shifted to bit 0, filled from
// the bitmap and, for a writing lock, written back on the last release (only the
// rectangle's pixels). The lock keeps its bitmap alive, so the pointer stays valid
// until then.
#include <cstdlib>
#include <cstring>

#include "platform/wic/WICBitmap.h"
#include "platform/wic/WICPixelCopy.h"

namespace kvwic {

namespace {

class KvWicBitmapLock final : public KvComObject<IWICBitmapLock> {
public:
    HRESULT Init(KvWicSystemBitmap* bitmap, const WICRect& rect, DWORD flags) {
        const bool write = (flags & WICBitmapLockWrite) != 0;
        // Claimed first, so the shadow is never filled while another writer holds the
        // bitmap. From here on the destructor gives the claim back; it writes back only
        // a shadow that was filled.
        const HRESULT hr = bitmap->AcquireLock(write);
        if (FAILED(hr)) {
            return hr;
        }
        m_bitmap = bitmap;
        m_rect = rect;
        m_write = write;
        const UINT bpp = bitmap->BitsPerPixel();
        const uint64_t bitX = uint64_t(rect.X) * bpp;
        const uint64_t rowBytes = RowBytes64(bpp, UINT(rect.Width));
        if ((bitX & 7) == 0) {
            const uint64_t size = uint64_t(rect.Height - 1) * bitmap->Stride() + rowBytes;
            if (size > 0xFFFFFFFFull) {
                return WINCODEC_ERR_VALUEOVERFLOW;
            }
            m_data = bitmap->Row(UINT(rect.Y)) + (bitX >> 3);
            m_stride = bitmap->Stride();
            m_size = UINT(size);
        } else {
            const uint64_t stride = (uint64_t(bpp) * UINT(rect.Width) + 31) / 32 * 4;
            const uint64_t size = stride * UINT(rect.Height);
            if (size > 0xFFFFFFFFull) {
                return WINCODEC_ERR_VALUEOVERFLOW;
            }
            m_shadow = static_cast<BYTE*>(std::calloc(size_t(size), 1));
            if (m_shadow == nullptr) {
                return E_OUTOFMEMORY;
            }
            // Filled for write-only locks too, so untouched pixels go back unchanged.
            for (INT r = 0; r < rect.Height; ++r) {
                CopyBits(bitmap->Row(UINT(rect.Y + r)), bitX, m_shadow + size_t(r) * stride, 0,
                         uint64_t(bpp) * UINT(rect.Width));
            }
            m_data = m_shadow;
            m_stride = UINT(stride);
            m_size = UINT(size);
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
    HRESULT GetDataPointer(UINT* size, WICInProcPointer* data) override {
        if (size == nullptr || data == nullptr) {
            return E_INVALIDARG;
        }
        *size = m_size;
        *data = m_data;
        return S_OK;
    }
    HRESULT GetPixelFormat(WICPixelFormatGUID* format) override {
        if (format == nullptr) {
            return E_INVALIDARG;
        }
        *format = m_bitmap->Format();
        return S_OK;
    }

protected:
    ~KvWicBitmapLock() override {
        if (m_bitmap) {
            if (m_write && m_shadow != nullptr) {
                const UINT bpp = m_bitmap->BitsPerPixel();
                for (INT r = 0; r < m_rect.Height; ++r) {
                    CopyBits(m_shadow + size_t(r) * m_stride, 0, m_bitmap->Row(UINT(m_rect.Y + r)),
                             uint64_t(m_rect.X) * bpp, uint64_t(bpp) * UINT(m_rect.Width));
                }
            }
            m_bitmap->ReleaseLock(m_write);
        }
        std::free(m_shadow);
    }

private:
    KvComPtr<KvWicSystemBitmap> m_bitmap;
    WICRect m_rect{};
    bool m_write = false;
    BYTE* m_data = nullptr;
    BYTE* m_shadow = nullptr;
    UINT m_stride = 0;
    UINT m_size = 0;
};

}  // namespace

HRESULT CreateBitmapLock(KvWicSystemBitmap* bitmap, const WICRect& rect, DWORD flags, IWICBitmapLock** lock) {
    return KvCreateComObject<KvWicBitmapLock>(KV_IID_OF(IWICBitmapLock), reinterpret_cast<void**>(lock),
                                              [&](KvWicBitmapLock* l) { return l->Init(bitmap, rect, flags); });
}

}  // namespace kvwic
