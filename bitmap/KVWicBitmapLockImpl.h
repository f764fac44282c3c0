// KVWicBitmapLockImpl: the IWICBitmapLock of the engine's own bitmaps.
//
// A lock points straight into the bitmap's storage when the bitmap allows it (direct
// lock); otherwise it has a buffer of its own, filled from the bitmap when the lock
// reads and written back when a writing lock ends. A write-only lock's own buffer
// starts zeroed, so a caller that writes part of it writes zeros, never stale heap
// bytes, into the rest of the rectangle. A writing lock holds the bitmap's write flag
// for its whole life: a second writer of the same bitmap fails with E_FAIL at once;
// readers take no flag.
#pragma once

#include <memory>

#include "bitmap/KvWicBitmapInterfaces.h"
#include "platform/com/object.h"

// A heap block counted in the process memory total; alignment 0xFFFFFFFF = none,
// otherwise a power of two (small ones are rounded up to the pointer size). Empty
// on failure. The memory is not cleared.
std::shared_ptr<BYTE> CustomMalloc(UINT64 size, UINT alignment);

class KVWicBitmapLockImpl final : public KvComObject<IKVWicBitmapLock> {
public:
    static HRESULT CreateObject(IKVWicBitmapLock** out);

    // IWICBitmapLock
    HRESULT GetSize(UINT* width, UINT* height) override;
    HRESULT GetStride(UINT* stride) override;
    HRESULT GetDataPointer(UINT* size, WICInProcPointer* data) override;
    HRESULT GetPixelFormat(WICPixelFormatGUID* format) override;

    // IKVWicBitmapLock
    HRESULT Initialize(IKVWicBitmapLockHost* host, const WICRect* rect, DWORD mode) override;
    HRESULT InitializeEx(IKVWicBitmapLockHost* host, const WICRect* rect, DWORD mode, const UINT* alignment,
                         const UINT* stride) override;
    HRESULT DiscardChanges() override;

    // Mode bits beside the caller's WICBitmapLockRead (1) and WICBitmapLockWrite (2).
    static constexpr UINT ModeDirect = 4;
    static constexpr UINT ModeDiscard = 8;

private:
    KVWicBitmapLockImpl() = default;
    ~KVWicBitmapLockImpl() override;
    friend class KvComObject<IKVWicBitmapLock>;

    HRESULT InitializeCore(UINT alignment, UINT stride);
    HRESULT InitializeDirectPointer(UINT alignment, UINT stride);
    HRESULT InitializeOwnBuffer(UINT alignment, UINT stride);
    void Commit();
    void Clear();
    HRESULT GiveBackWriteFlag();

    IKVWicBitmapLockHost* m_host = nullptr;
    UINT m_mode = 0;
    GUID m_pixelFormat = GUID_NULL;
    UINT m_bitsPerPixel = 0;
    WICRect m_rect{};
    UINT m_stride = 0;
    UINT m_size = 0;
    std::shared_ptr<BYTE> m_data;
    bool m_setWriteFlag = false;  // this lock set the bitmap's write bit and must give it back once
};
