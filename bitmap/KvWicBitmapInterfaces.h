// The engine's own bitmap interfaces: the WIC bitmap extended with loading, direct
// pointers, pixel writes and lock flags; the segment interface of bitmaps that are
// best read in horizontal strips; the host a bitmap lock works on; and the lock.
#pragma once

#include "platform/com/unknown.h"
#include "platform/wic/wincodec.h"

// What a bitmap lock needs of its bitmap. The bitmap hands it out as a tear-off whose
// references count on the bitmap, so a lock that holds it keeps the bitmap alive.
struct IKVWicBitmapLockHost : IUnknown {
    using KvBase = IUnknown;
    // direct = TRUE (S_OK) when GetDataPointer can give the rectangle's pixels in place.
    virtual HRESULT CanAccessDirectly(const WICRect* rect, BOOL* direct) = 0;
    virtual HRESULT GetDataPointer(const WICRect* rect, UINT* stride, UINT* bytesLeft, BYTE** data) = 0;
    virtual HRESULT ReleaseDataPointer(const WICRect* rect, BYTE* data) = 0;
    virtual HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) = 0;
    virtual HRESULT WritePixels(const WICRect* rect, UINT stride, UINT bufferSize, const BYTE* buffer) = 0;
    virtual HRESULT GetLockFlags(const WICRect* rect, UINT* flags) = 0;
    // Compare-and-swap on the flag word: while (word & required) == required and
    // (word & forbidden) == 0, word = (word | set) & ~clear; else E_FAIL with the
    // current word in *result.
    virtual HRESULT ChangeLockFlags(const WICRect* rect, UINT required, UINT forbidden, UINT set, UINT clear,
                                    UINT* result) = 0;

protected:
    ~IKVWicBitmapLockHost() = default;
};
KV_DECLARE_IID(IKVWicBitmapLockHost, "ef293c85-3417-4d98-b195-8343044058ec");
KV_ASSERT_COM_LAYOUT(IKVWicBitmapLockHost);

// The lock flag bit a writing lock holds for its whole life.
inline constexpr UINT KV_LOCKFLAG_WRITE = 2;

struct IKVWicBitmap : IWICBitmap {
    using KvBase = IWICBitmap;
    // Brings the pixels into storage once; S_OK at once when loaded, E_FAIL after a
    // failed load.
    virtual HRESULT LoadData() = 0;
    virtual HRESULT IsDataLoaded(BOOL* loaded) = 0;
    virtual HRESULT CanAccessDirectly(const WICRect* rect, BOOL* direct) = 0;
    virtual HRESULT GetDataPointer(const WICRect* rect, UINT* stride, UINT* bytesLeft, BYTE** data) = 0;
    virtual HRESULT ReleaseDataPointer(const WICRect* rect, BYTE* data) = 0;
    virtual HRESULT WritePixels(const WICRect* rect, UINT stride, UINT bufferSize, const BYTE* buffer) = 0;
    virtual HRESULT GetLockFlags(const WICRect* rect, UINT* flags) = 0;
    virtual HRESULT ChangeLockFlags(const WICRect* rect, UINT required, UINT forbidden, UINT set, UINT clear,
                                    UINT* result) = 0;

protected:
    ~IKVWicBitmap() = default;
};
KV_DECLARE_IID(IKVWicBitmap, "0108a054-f8ce-4f27-bc53-6e94b35468fe");
KV_ASSERT_COM_LAYOUT(IKVWicBitmap);

// A bitmap source that tells in which horizontal strips it is best read.
struct ISegmentedBitmapSource : IWICBitmapSource {
    using KvBase = IWICBitmapSource;
    virtual HRESULT GetSegmentCount(UINT* count) = 0;
    virtual HRESULT GetSegmentSize(UINT* width, UINT* height) = 0;
    // rects[i] = {0, i x segmentHeight, segmentWidth, rows of strip i}; *actual (when
    // given) = the segment count, even when count is too small
    // (WINCODEC_ERR_INSUFFICIENTBUFFER).
    virtual HRESULT GetSegments(UINT count, WICRect* rects, UINT* actual) = 0;

protected:
    ~ISegmentedBitmapSource() = default;
};
KV_DECLARE_IID(ISegmentedBitmapSource, "6438d777-e1f3-46c1-8d0f-32e2d615676a");
KV_ASSERT_COM_LAYOUT(ISegmentedBitmapSource);

// The lock the engine's bitmaps hand out from IWICBitmap::Lock.
struct IKVWicBitmapLock : IWICBitmapLock {
    using KvBase = IWICBitmapLock;
    // mode: WICBitmapLockRead (1), WICBitmapLockWrite (2) or both.
    virtual HRESULT Initialize(IKVWicBitmapLockHost* host, const WICRect* rect, DWORD mode) = 0;
    // alignment and stride are optional requests (null = none): the data pointer and
    // the stride must be multiples of *alignment (a power of two), the stride must
    // equal *stride.
    virtual HRESULT InitializeEx(IKVWicBitmapLockHost* host, const WICRect* rect, DWORD mode, const UINT* alignment,
                                 const UINT* stride) = 0;
    // The lock writes nothing back when it ends (its write flag is still given back).
    virtual HRESULT DiscardChanges() = 0;

protected:
    ~IKVWicBitmapLock() = default;
};
KV_DECLARE_IID(IKVWicBitmapLock, "75de0d7c-85f4-4211-804c-11fb0e5d653a");
KV_ASSERT_COM_LAYOUT(IKVWicBitmapLock);
