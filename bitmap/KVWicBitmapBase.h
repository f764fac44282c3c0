// KVWicBitmapBase: the abstract base of the engine's own bitmaps, and the utilities
// that decide their storage.
//
// A subclass's initialiser fills the description fields (size, format, resolution,
// palette, stride and load geometry) and calls InitLayout; LoadData then makes the
// storage and asks the subclass for one load block after the other (LoadBlockData).
// Afterwards every read and write goes through PixelsOp.
//
// Storage: an image of 128 MiB of pixel rows or more keeps its pixels in tiles of a
// block storage (kind MappedSysEx); smaller ones in one zero-filled heap block, which
// falls back to tiles when it cannot be allocated. Inside a tile (and in the heap
// block) rows follow each other at the bitmap's stride.
#pragma once

#include <atomic>

#include "bitmap/KvWicBitmapInterfaces.h"
#include "kernel/BlockStorage.h"
#include "kernel/Trace.h"
#include "platform/com/object.h"
#include "platform/win32/sync.h"
#include "platform/wic/WICConcurrentReads.h"
#include "platform/wic/wincodec.h"

namespace KVWICKERNEL_UTILITY {

// True when ((width x bitsPerPixel + 7) / 8) x height reaches 128 MiB (64-bit).
bool ShouldUseTiledBitmap(UINT width, UINT height, UINT bitsPerPixel);
// 1024 below 8 bits per pixel, 512 for 8 to 16, 256 above.
UINT ChooseGoodTileSize(UINT bitsPerPixel);
// Turns the suggested tile size (in) into the tile size (out): clamped to the image,
// grown to the next multiple of the good tile size above it, its height halved while
// a tile exceeds 32 MiB. Always MappedSysEx.
KVWICKERNEL::BlockStorageType ChooseBlockStorageType(UINT width, UINT height, UINT bitsPerPixel, UINT* tileWidth,
                                                     UINT* tileHeight);

}  // namespace KVWICKERNEL_UTILITY

namespace KvBitmapTesting {
// Makes every normal-storage allocation fail (tests of the fall-back to block storage).
void FailNormalStorage(bool fail);
}  // namespace KvBitmapTesting

class KVWicBitmapBase : public KvComObject<IKVWicBitmap, ISegmentedBitmapSource>, public KvConcurrentPixelReads {
public:
    // Load states.
    enum : int {
        LoadStateNotLoaded = 0,
        LoadStateLoading = 1,
        LoadStateLoaded = 2,
        LoadStateFailed = 3,          // final until Uninitialize
        LoadStateNoStorage = 4,       // the next LoadData tries again
    };

    // IWICBitmapSource
    HRESULT GetSize(UINT* width, UINT* height) override;
    HRESULT GetPixelFormat(WICPixelFormatGUID* format) override;
    HRESULT GetResolution(double* dpiX, double* dpiY) override;
    HRESULT CopyPalette(IWICPalette* palette) override;
    HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) override;

    // IWICBitmap
    HRESULT Lock(const WICRect* rect, DWORD flags, IWICBitmapLock** lock) override;
    HRESULT SetPalette(IWICPalette* palette) override;
    HRESULT SetResolution(double dpiX, double dpiY) override;

    // IKVWicBitmap
    HRESULT LoadData() override;
    HRESULT IsDataLoaded(BOOL* loaded) override;
    // These three do not validate their arguments: the caller (the bitmap's Lock and
    // its lock) passes a rectangle inside the image and valid out pointers. Block
    // storage that cannot keep every tile mapped gives no direct pointers.
    HRESULT CanAccessDirectly(const WICRect* rect, BOOL* direct) override;
    HRESULT GetDataPointer(const WICRect* rect, UINT* stride, UINT* bytesLeft, BYTE** data) override;
    HRESULT ReleaseDataPointer(const WICRect* rect, BYTE* data) override;
    HRESULT WritePixels(const WICRect* rect, UINT stride, UINT bufferSize, const BYTE* buffer) override;
    HRESULT GetLockFlags(const WICRect* rect, UINT* flags) override;
    HRESULT ChangeLockFlags(const WICRect* rect, UINT required, UINT forbidden, UINT set, UINT clear,
                            UINT* result) override;

    // ISegmentedBitmapSource
    HRESULT GetSegmentCount(UINT* count) override;
    HRESULT GetSegmentSize(UINT* width, UINT* height) override;
    HRESULT GetSegments(UINT count, WICRect* rects, UINT* actual) override;

    // The subclass writes the next load block (loadBlockBytes bytes, rows at the
    // stride) into buffer. Called once per load block, in order, on the thread that
    // called LoadData.
    virtual HRESULT LoadBlockData(BYTE* buffer) = 0;
    // Back to the empty state; a subclass that initialises again calls it first.
    virtual void Uninitialize();

    // Read-only views for tests and the engine's own callers.
    bool IsTiled() const { return m_tiled; }
    UINT GetTileWidth() const { return m_tileWidth; }
    UINT GetTileHeight() const { return m_tileHeight; }
    UINT GetTilesAcross() const { return m_tilesAcross; }
    UINT GetTilesDown() const { return m_tilesDown; }
    UINT GetStride() const { return m_stride; }
    int GetLoadState() const { return m_loadState; }

protected:
    KVWicBitmapBase();
    ~KVWicBitmapBase() override;

    // Chooses the storage, the tile grid and the segments from the description fields.
    // It refuses a description whose load geometry the storage cannot hold: a stride
    // shorter than a load-block row, loadBlockBytes other than stride x
    // loadBlockHeight, load blocks narrower than the image in normal storage (E_INVALIDARG);
    // sizes beyond 32 bits or beyond a WICRect (WINCODEC_ERR_IMAGESIZEOUTOFRANGE); a
    // bit depth the pixel copy does not handle (WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT).
    // A refused layout also makes every later LoadData fail, finally.
    HRESULT InitLayout();

    // Reads (write 0) or writes (write 1) a rectangle between the storage and buffer.
    HRESULT PixelsOp(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer, int write);

    void* QueryExtraInterface(REFIID riid) override;

    // False for a bitmap whose LoadBlockData delivers nothing (its storage starts
    // zeroed): LoadData then only makes the storage, and the load block is only a tile
    // suggestion (its byte count is not checked).
    virtual bool DeliversPixels() const { return true; }

    // Set before LoadData by a bitmap whose every pixel its maker writes before handing
    // it out: normal storage then skips the zero-fill (block storage stays zeroed).
    bool m_overwriteStorage = false;

    // Description, filled by the subclass's initialiser before InitLayout.
    UINT m_width = 0;
    UINT m_height = 0;
    UINT m_bitsPerPixel = 0;
    double m_dpiX = -1.0;
    double m_dpiY = -1.0;
    IWICPalette* m_palette = nullptr;  // one owned reference, or null
    GUID m_pixelFormat = GUID_NULL;
    UINT m_stride = 0;                 // bytes per pixel row in storage
    UINT m_loadBlockWidth = 0;
    UINT m_loadBlockHeight = 0;
    UINT m_loadBlockBytes = 0;         // must be m_stride x m_loadBlockHeight
    int m_loadState = LoadStateNotLoaded;

private:
    class BitmapLockHostTearOff final : public IKVWicBitmapLockHost {
    public:
        explicit BitmapLockHostTearOff(KVWicBitmapBase* owner) : m_owner(owner) {}
        HRESULT QueryInterface(REFIID riid, void** out) override;
        ULONG AddRef() override;
        ULONG Release() override;
        HRESULT CanAccessDirectly(const WICRect* rect, BOOL* direct) override;
        HRESULT GetDataPointer(const WICRect* rect, UINT* stride, UINT* bytesLeft, BYTE** data) override;
        HRESULT ReleaseDataPointer(const WICRect* rect, BYTE* data) override;
        HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) override;
        HRESULT WritePixels(const WICRect* rect, UINT stride, UINT bufferSize, const BYTE* buffer) override;
        HRESULT GetLockFlags(const WICRect* rect, UINT* flags) override;
        HRESULT ChangeLockFlags(const WICRect* rect, UINT required, UINT forbidden, UINT set, UINT clear,
                                UINT* result) override;
        // Mirrors the references taken through the host; the bitmap's count decides.
        void CountQuery() { m_refCount.fetch_add(1, std::memory_order_relaxed); }

    private:
        std::atomic<LONG> m_refCount{0};
        KVWicBitmapBase* m_owner;
    };

    HRESULT ComputeTiledLayout();
    HRESULT InitStorage();
    HRESULT InitNormalStorage();
    HRESULT InitBlockStorage();
    HRESULT FreeStorage();
    HRESULT LoadIntoStorage();
    HRESULT LoadIntoNormalStorage();
    HRESULT LoadIntoBlockStorage();
    HRESULT LoadBlockStorageByRows(UINT loadBlockCount);
    HRESULT CopyRectangle(const WICRect* rect, UINT stride, BYTE* buffer, int write);
    void SetLoadState(int state);
    void MakePixelsOpTimer();
    bool HasStorage() const { return m_normalBlock != nullptr || m_blockStorage != nullptr; }
    UINT64 NormalStorageSize() const;

    std::atomic<UINT> m_lockFlags{0};
    // Serialises writes and every use of the block storage, which has no lock of its
    // own. Recursive: a lock's direct pointer may be taken while a copy is running.
    CRITICAL_SECTION m_criticalSection;
    BYTE* m_normalBlock = nullptr;
    UINT64 m_normalBlockSize = 0;
    bool m_tiled = false;
    UINT m_tileWidth = 0;
    UINT m_tileHeight = 0;
    UINT m_tilesAcross = 0;
    UINT m_tilesDown = 0;
    KVWICKERNEL::BlockStorageType m_storageKind = KVWICKERNEL::BlockStorageType::MappedSysEx;
    KVWICKERNEL::IBlockStorage* m_blockStorage = nullptr;
    UINT m_segmentCount = 0;
    UINT m_segmentWidth = 0;
    UINT m_segmentHeight = 0;
    KVWICKERNEL_TRACE::PerformanceTimer* m_pixelsOpTimer = nullptr;
    HRESULT m_layoutResult = S_OK;  // a refused layout, final until Uninitialize
    BitmapLockHostTearOff m_lockHost{this};
};
