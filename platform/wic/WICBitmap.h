// The system bitmap: pixels in one zero-filled heap block, rows top first, each row
// padded to a multiple of 4 bytes (stride = (width x bits + 31) / 32 x 4).
#pragma once

#include <atomic>
#include <mutex>

#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/wic/WICConcurrentReads.h"
#include "platform/wic/WICPixelFormatTable.h"
#include "platform/wic/wincodec.h"

namespace kvwic {

class KvWicSystemBitmap final : public KvComObject<IWICBitmap>, public KvConcurrentPixelReads {
public:
    // Allocates zeroed pixels for width x height of `format`.
    HRESULT Init(UINT width, UINT height, const KvWicPixelFormatDesc* format);

    HRESULT GetSize(UINT* width, UINT* height) override;
    HRESULT GetPixelFormat(WICPixelFormatGUID* format) override;
    HRESULT GetResolution(double* dpiX, double* dpiY) override;
    HRESULT CopyPalette(IWICPalette* palette) override;
    HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) override;
    HRESULT Lock(const WICRect* rect, DWORD flags, IWICBitmapLock** lock) override;
    HRESULT SetPalette(IWICPalette* palette) override;
    HRESULT SetResolution(double dpiX, double dpiY) override;

    BYTE* Row(UINT y) const { return m_pixels + size_t(y) * m_stride; }
    UINT Stride() const { return m_stride; }
    UINT BitsPerPixel() const { return m_format->bitsPerPixel; }
    const GUID& Format() const { return m_format->guid; }

    // Lock bookkeeping: one writer or any number of readers; WINCODEC_ERR_ALREADYLOCKED
    // when the wanted lock conflicts with a live one.
    HRESULT AcquireLock(bool write);
    void ReleaseLock(bool write);

    // Takes over a copy of `palette` (null clears it).
    HRESULT StorePaletteCopy(IWICPalette* palette);

protected:
    ~KvWicSystemBitmap() override;

private:
    UINT m_width = 0;
    UINT m_height = 0;
    UINT m_stride = 0;
    const KvWicPixelFormatDesc* m_format = nullptr;
    BYTE* m_pixels = nullptr;
    uint64_t m_pixelBytes = 0;

    std::mutex m_lock;  // guards everything below
    double m_dpiX = 96.0;
    double m_dpiY = 96.0;
    KvComPtr<IWICPalette> m_palette;
    UINT m_readers = 0;
    bool m_writer = false;
};

HRESULT CreateBitmapLock(KvWicSystemBitmap* bitmap, const WICRect& rect, DWORD flags, IWICBitmapLock** lock);

}  // namespace kvwic
