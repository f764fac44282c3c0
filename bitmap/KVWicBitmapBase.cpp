/*
 * Holds a bitmap's pixels either in one contiguous block or in tiles, fills that storage from the
 * LoadBlockData of a subclass, and serves copies, writes and locks from it. InitLayout checks the
 * sizes and picks the storage, LoadData then allocates and fills it, and only after that can
 * pixels be read or written. CopyPixels and WritePixels both run through PixelsOp into
 * CopyRectangle, while a lock reaches the same storage through the lock host tear-off and
 * GetDataPointer. The critical section covers tile access, writes and pointer hand-out, and
 * m_loadState decides whether a failed load may be tried again.
 */
#include "bitmap/KVWicBitmapBase.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bitmap/FastCopyPixels.h"
#include "bitmap/KVWicBitmapLockImpl.h"
#include "platform/win32/parallel.h"
#include "platform/win32/pixelmemory.h"
#include "bitmap/KvWicKernelUtil_Base.h"
#include "kernel/Result.h"
#include "platform/com/comptr.h"
#include "platform/win32/error.h"
#include "platform/win32/systime.h"

namespace {

// Compared with stride-free row bytes times height: 8192 pixels at 32 bpp make 32768 bytes a row,
// so 4096 rows reach the threshold exactly and are tiled, while 4095 rows are not.
constexpr UINT64 kTiledThreshold = 0x8000000;  // 128 MiB of pixel rows
constexpr UINT64 kMaxTileBytes = 0x2000000;    // 32 MiB
constexpr UINT kWideTileWidth = 0x2000000;     // pixels, when one tile row exceeds 32 MiB

// While set, InitNormalStorage behaves as if the heap had run out, which drives InitStorage into
// its tiled fallback for images of any size.
std::atomic<bool> g_failNormalStorage{false};

// Row bytes of a run of pixels; both factors are below 2^32, so nothing wraps.
UINT64 RowBytes(UINT64 pixels, UINT64 bitsPerPixel) { return (pixels * bitsPerPixel + 7) / 8; }
// Rounds up so that a partly used last tile or block still counts: 1000 rows in tiles of 256 give
// 4. b must not be zero.
UINT64 CeilDiv(UINT64 a, UINT64 b) { return (a + b - 1) / b; }

// The depths the pixel copy handles.
bool IsCopyableDepth(UINT bpp) { return bpp == 1 || bpp == 2 || bpp == 4 || (bpp >= 8 && bpp % 8 == 0); }

// Raw ticks with no unit of their own; only the difference of two readings means anything.
int64_t ReadCounter() {
    LARGE_INTEGER count{};
    QueryPerformanceCounter(&count);
    return count.QuadPart;
}

// Saturates where a plain cast would wrap: 2^32 bytes would otherwise be reported as 0.
UINT ClampToUint(UINT64 v) { return v > UINT_MAX ? UINT_MAX : static_cast<UINT>(v); }

}  // namespace

namespace KvBitmapTesting {
void FailNormalStorage(bool fail) { g_failNormalStorage.store(fail); }
}  // namespace KvBitmapTesting

// ---------------------------------------------------------------------------------
// Storage utilities

bool KVWICKERNEL_UTILITY::ShouldUseTiledBitmap(UINT width, UINT height, UINT bitsPerPixel) {
    KV_TRACE_SCOPE("KVWICKERNEL_UTILITY::ShouldUseTiledBitmap", 0xFF);
    // The height is a divisor below, so zero has to leave here.
    if (height == 0) {
        return false;
    }
    // rowBytes x height >= threshold, without the product (it can pass 2^64).
    return RowBytes(width, bitsPerPixel) >= CeilDiv(kTiledThreshold, height);
}

// The side shrinks as pixels get deeper, which keeps a square tile small: 1024 pixels at 1 bpp
// make 128 KiB, 512 at 8 bpp make 256 KiB, and 256 at 32 bpp make 256 KiB again.
UINT KVWICKERNEL_UTILITY::ChooseGoodTileSize(UINT bitsPerPixel) {
    KV_TRACE_SCOPE("KVWICKERNEL_UTILITY::ChooseGoodTileSize", 0xFF);
    if (bitsPerPixel < 8) {
        return 1024;
    }
    return bitsPerPixel <= 16 ? 512 : 256;
}

// tileWidth and tileHeight carry the caller's suggestion in and the chosen sides out. For a 32 bpp
// image 20000 pixels wide with a suggestion of 20000 x 64, the good size is 256, the width grows
// to 79 x 256 = 20224 and the height to 256; a tile then takes 80896 x 256 bytes, about 20 MiB,
// and stays as it is.
KVWICKERNEL::BlockStorageType KVWICKERNEL_UTILITY::ChooseBlockStorageType(UINT width, UINT height,
                                                                          UINT bitsPerPixel, UINT* tileWidth,
                                                                          UINT* tileHeight) {
    KV_TRACE_SCOPE("KVWICKERNEL_UTILITY::ChooseBlockStorageType", 0xFF);
    // Without both sides nothing is written, and the caller still learns the storage kind.
    if (tileWidth == nullptr || tileHeight == nullptr) {
        return KVWICKERNEL::BlockStorageType::MappedSysEx;
    }
    // The suggestion is cut to the image before it grows, so an oversized one does not inflate the
    // tile. Growth can still take a side past the image: a width of 100 at 32 bpp ends as 256.
    UINT tw = std::min(*tileWidth, width);
    UINT th = std::min(*tileHeight, height);
    const UINT good = ChooseGoodTileSize(bitsPerPixel);
    // A side above the good size grows to the next multiple (a multiple still grows);
    // saturate at the largest multiple that fits 32 bits.
    auto grow = [good](UINT t) -> UINT {
        // With a good size of 256, 64 and 256 both give 256, 300 gives 512 and 512 gives 768.
        if (t <= good) {
            return good;
        }
        // Widened to 64 bits because the next multiple of a side near 2^32 would wrap to a tiny
        // tile.
        const UINT64 v = (static_cast<UINT64>(t) / good + 1) * good;
        return v > UINT_MAX ? (UINT_MAX / good) * good : static_cast<UINT>(v);
    };
    tw = grow(tw);
    th = grow(th);
    const UINT64 rowBytes = RowBytes(tw, bitsPerPixel);
    // Only the height gives way, so rows stay whole for as long as possible. At 32 bpp a width of
    // 100096 has rows of 400384 bytes: 256 rows take about 98 MiB, 128 about 49 MiB, and 64 rows,
    // about 24 MiB, end the loop.
    while (static_cast<UINT64>(th) * rowBytes > kMaxTileBytes && th >= 2) {
        th /= 2;
    }
    // Reached with a height of 1 only, when a single row is over the limit by itself and no
    // further halving can help.
    if (static_cast<UINT64>(th) * rowBytes > kMaxTileBytes) {
        tw = kWideTileWidth;
    }
    *tileWidth = tw;
    *tileHeight = th;
    return KVWICKERNEL::BlockStorageType::MappedSysEx;
}

// ---------------------------------------------------------------------------------
// Lock host tear-off

HRESULT KVWicBitmapBase::BitmapLockHostTearOff::QueryInterface(REFIID riid, void** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    // The tear-off answers only for its own interface and leaves the rest to the bitmap. A query
    // for IUnknown therefore gives the same pointer from either side, as COM identity demands.
    if (riid == IID_IKVWicBitmapLockHost) {
        AddRef();
        *out = static_cast<IKVWicBitmapLockHost*>(this);
        return S_OK;
    }
    return m_owner->QueryInterface(riid, out);
}

// The bitmap's count governs the lifetime of both objects; m_refCount is a tally on the side that
// decides nothing here, so relaxed ordering is enough. The returned count is the bitmap's.
ULONG KVWicBitmapBase::BitmapLockHostTearOff::AddRef() {
    const ULONG count = m_owner->AddRef();
    m_refCount.fetch_add(1, std::memory_order_relaxed);
    return count;
}

ULONG KVWicBitmapBase::BitmapLockHostTearOff::Release() {
    // The tally has to drop first: after the owner's Release this object may no longer exist.
    m_refCount.fetch_sub(1, std::memory_order_relaxed);
    return m_owner->Release();  // may destroy the owner, and this with it
}

// This and the methods below hold no pixel state and pass straight to the bitmap, so a lock sees
// the same storage, flags and critical section as a direct call.
HRESULT KVWicBitmapBase::BitmapLockHostTearOff::CanAccessDirectly(const WICRect* rect, BOOL* direct) {
    return m_owner->CanAccessDirectly(rect, direct);
}
HRESULT KVWicBitmapBase::BitmapLockHostTearOff::GetDataPointer(const WICRect* rect, UINT* stride, UINT* bytesLeft,
                                                               BYTE** data) {
    return m_owner->GetDataPointer(rect, stride, bytesLeft, data);
}
HRESULT KVWicBitmapBase::BitmapLockHostTearOff::ReleaseDataPointer(const WICRect* rect, BYTE* data) {
    return m_owner->ReleaseDataPointer(rect, data);
}
HRESULT KVWicBitmapBase::BitmapLockHostTearOff::CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize,
                                                           BYTE* buffer) {
    return m_owner->CopyPixels(rect, stride, bufferSize, buffer);
}
HRESULT KVWicBitmapBase::BitmapLockHostTearOff::WritePixels(const WICRect* rect, UINT stride, UINT bufferSize,
                                                            const BYTE* buffer) {
    return m_owner->WritePixels(rect, stride, bufferSize, buffer);
}
HRESULT KVWicBitmapBase::BitmapLockHostTearOff::GetLockFlags(const WICRect* rect, UINT* flags) {
    return m_owner->GetLockFlags(rect, flags);
}
HRESULT KVWicBitmapBase::BitmapLockHostTearOff::ChangeLockFlags(const WICRect* rect, UINT required, UINT forbidden,
                                                                UINT set, UINT clear, UINT* result) {
    return m_owner->ChangeLockFlags(rect, required, forbidden, set, clear, result);
}

// ---------------------------------------------------------------------------------
// Construction and life cycle

KVWicBitmapBase::KVWicBitmapBase() {
    // Comes first because loading, copying and locking all enter it; the destructor deletes it
    // after the storage is gone.
    InitializeCriticalSection(&m_criticalSection);
    // LoadData tests for this very code to tell that InitLayout has not run yet.
    m_layoutResult = WINCODEC_ERR_NOTINITIALIZED;
    MakePixelsOpTimer();
}

KVWicBitmapBase::~KVWicBitmapBase() {
    FreeStorage();
    // The pointer may be null, after Uninitialize or a failed allocation, and delete accepts that.
    delete m_pixelsOpTimer;
    DeleteCriticalSection(&m_criticalSection);
    if (m_palette != nullptr) {
        m_palette->Release();
    }
}

// A timer that cannot be allocated is no error: the pointer stays null, and LoadData and
// CopyRectangle test it before use.
void KVWicBitmapBase::MakePixelsOpTimer() {
    m_pixelsOpTimer = new (std::nothrow)
        KVWICKERNEL_TRACE::PerformanceTimer("KVWicBitmapBase::PixelsOp::Total", false,
                                            KVWICKERNEL_TRACE::TimersReport());
}

// Takes the bitmap back to the state before InitLayout, so that it can be set up again. The
// critical section stays alive, since only the destructor deletes it. The timer stays away until
// the next LoadData makes a new one.
void KVWicBitmapBase::Uninitialize() {
    m_tiled = false;
    m_tileWidth = m_tileHeight = 0;
    m_tilesAcross = m_tilesDown = 0;
    m_width = m_height = m_bitsPerPixel = 0;
    m_dpiX = m_dpiY = -1.0;
    m_pixelFormat = GUID_NULL;
    if (m_palette != nullptr) {
        m_palette->Release();
        m_palette = nullptr;
    }
    m_stride = 0;
    m_loadBlockWidth = m_loadBlockHeight = m_loadBlockBytes = 0;
    m_segmentCount = m_segmentWidth = m_segmentHeight = 0;
    // Can follow the layout reset because freeing relies on m_normalBlockSize, not on the stride
    // and height cleared above.
    FreeStorage();
    // Assigned directly: SetLoadState would refuse to leave a failed or no-storage state.
    m_loadState = LoadStateNotLoaded;
    m_layoutResult = WINCODEC_ERR_NOTINITIALIZED;
    delete m_pixelsOpTimer;  // writes its report line
    m_pixelsOpTimer = nullptr;
}

// The first failure sticks. When LoadIntoBlockStorage runs out of memory it sets
// LoadStateNoStorage, and the LoadStateFailed that LoadIntoStorage asks for on the way out is
// ignored, so LoadData may still try again later.
void KVWicBitmapBase::SetLoadState(int state) {
    if (m_loadState != LoadStateFailed && m_loadState != LoadStateNoStorage) {
        m_loadState = state;
    }
}

// The tear-off is a member of the bitmap, so no object is created and its pointer is good for as
// long as the bitmap lives. Null means that the interface is not offered here.
void* KVWicBitmapBase::QueryExtraInterface(REFIID riid) {
    if (riid == IID_IKVWicBitmapLockHost) {
        m_lockHost.CountQuery();  // QueryInterface adds the bitmap's reference
        return static_cast<IKVWicBitmapLockHost*>(&m_lockHost);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------
// Layout

HRESULT KVWicBitmapBase::InitLayout() {
    // The checks run from cheap to dependent: later ones divide by or multiply values that earlier
    // ones have bounded. As an example of the stride rule, a load block 101 pixels wide at 1 bpp
    // needs at least (101 + 7) / 8 = 13 bytes a row.
    const UINT64 bpp = m_bitsPerPixel;
    HRESULT hr = S_OK;
    if (m_width == 0 || m_height == 0 || m_loadBlockWidth == 0 || m_loadBlockHeight == 0 || bpp == 0) {
        hr = E_INVALIDARG;
    } else if (m_width > INT_MAX || m_height > INT_MAX || m_stride > INT_MAX) {
        // Rectangles and the pixel copy address pixels and rows with 32-bit integers.
        hr = WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    } else if (!IsCopyableDepth(m_bitsPerPixel)) {
        // The copy handles depths of 1, 2 and 4 bits and whole bytes, so 12 bpp is refused here
        // rather than at the first read.
        hr = WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    } else if (m_stride < RowBytes(m_loadBlockWidth, bpp)) {
        // A subclass that computed the stride in 32 bits has wrapped.
        hr = (static_cast<UINT64>(m_loadBlockWidth) * bpp + 7 > UINT_MAX) ? WINCODEC_ERR_IMAGESIZEOUTOFRANGE
                                                                         : E_INVALIDARG;
    } else if (DeliversPixels() && static_cast<UINT64>(m_stride) * m_loadBlockHeight > UINT_MAX) {
        // A bitmap that loads nothing never fills a load block: only its tile
        // suggestion matters, and a block beyond 32 bits is no harm to it.
        hr = WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    } else if (DeliversPixels() && m_loadBlockBytes != static_cast<UINT64>(m_stride) * m_loadBlockHeight) {
        // LoadBlockData writes loadBlockHeight rows at the stride: the block must hold
        // exactly that.
        hr = E_INVALIDARG;
    }
    if (SUCCEEDED(hr)) {
        m_tiled = KVWICKERNEL_UTILITY::ShouldUseTiledBitmap(m_width, m_height, m_bitsPerPixel);
        // This is the choice by size alone; a bitmap that starts untiled can still become tiled in
        // InitStorage when memory is short.
        if (m_tiled) {
            hr = ComputeTiledLayout();
        } else if (m_loadBlockWidth < m_width) {
            // Normal storage keeps whole rows at the stride: load blocks narrower than
            // the image cannot be placed in it.
            hr = E_INVALIDARG;
        } else {
            // Untiled storage offers the whole image as its one segment.
            m_segmentWidth = m_width;
            m_segmentHeight = m_height;
            m_segmentCount = 1;
        }
    }
    // Kept on failure too: LoadData returns this code later and turns the bitmap to
    // LoadStateFailed, even if the caller of InitLayout ignored it.
    m_layoutResult = hr;
    return hr;
}

// Called from InitLayout for large images and from InitStorage when the normal block could not be
// had. The tile sizes and m_tiled change only after the checks have passed, so a refusal leaves
// them as they were.
HRESULT KVWicBitmapBase::ComputeTiledLayout() {
    const UINT64 bpp = m_bitsPerPixel;
    UINT tw = m_loadBlockWidth;
    UINT th = m_loadBlockHeight;
    m_storageKind = KVWICKERNEL_UTILITY::ChooseBlockStorageType(m_width, m_height, m_bitsPerPixel, &tw, &th);
    if (m_loadBlockWidth < m_width) {
        // Load blocks narrower than the image are tiles delivered in tile order; rows
        // at the stride hold one load-block row only, so the tiles are the load blocks.
        tw = m_loadBlockWidth;
        th = m_loadBlockHeight;
    }
    // Rounded up so that the right and bottom remainders get tiles of their own. An image of 20000
    // x 10000 with tiles of 20224 x 256 has 1 column and 40 rows of tiles, the last row holding 16
    // image rows.
    const UINT64 across = CeilDiv(m_width, tw);
    const UINT64 down = CeilDiv(m_height, th);
    // Rows inside a tile keep the bitmap's stride, not the tile's own row length, so a tile takes
    // its height times the stride.
    const UINT64 blockSize = static_cast<UINT64>(th) * m_stride;
    // InitBlockStorage multiplies the same values in 32 bits, so anything beyond that has to be
    // turned away here.
    if (across * down > UINT_MAX || blockSize > UINT_MAX) {
        return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    }
    // Every pixel of a tile inside the image must lie within a row at the stride.
    const UINT64 tileRowBytes = RowBytes(across > 1 ? tw : m_width, bpp);
    // A single column counts only the image's pixels because the tile may be wider than the image.
    // With a stride of 80000 at 32 bpp, 20000 image pixels fit exactly, although the 20224 pixels
    // of the tile would need 80896 bytes.
    if (tileRowBytes > m_stride) {
        return E_INVALIDARG;
    }
    // Matters on the fallback from InitStorage, where the bitmap was untiled until now.
    m_tiled = true;
    m_tileWidth = tw;
    m_tileHeight = th;
    m_tilesAcross = static_cast<UINT>(across);
    m_tilesDown = static_cast<UINT>(down);
    // Strips cover every tile column.
    m_segmentWidth = static_cast<UINT>(std::min<UINT64>(across * tw, INT_MAX));
    // One segment is one full row of tiles, so a caller that works segment by segment does not
    // come back to the same tile.
    m_segmentHeight = th;
    m_segmentCount = m_tilesDown;
    return S_OK;
}

UINT64 KVWicBitmapBase::NormalStorageSize() const {
    if (!DeliversPixels()) {
        return static_cast<UINT64>(m_stride) * m_height;  // its load block is never filled
    }
    // Counts whole load blocks, since LoadBlockData writes a full block even where the image ends
    // inside it. With a stride of 400, blocks of 64 rows and 100 image rows, two blocks take 51200
    // bytes although the image needs 40000.
    return static_cast<UINT64>(m_loadBlockBytes) * CeilDiv(m_height, m_loadBlockHeight) *
           CeilDiv(m_width, m_loadBlockWidth);
}

// ---------------------------------------------------------------------------------
// Storage

HRESULT KVWicBitmapBase::InitStorage() {
    KV_TRACE_SCOPE("KVWicBitmapBase::InitStorage", 5);
    HRESULT hr = S_OK;
    // Normal storage is tried first unless the layout is tiled already. A fallback leaves m_tiled
    // set, so a later retry goes straight to block storage.
    if (!m_tiled) {
        hr = InitNormalStorage();
        if (SUCCEEDED(hr)) {
            return S_OK;
        }
        // A size out of range is final; a heap that is short of memory is not.
        if (hr != WINCODEC_ERR_IMAGESIZEOUTOFRANGE) {
            hr = ComputeTiledLayout();
        }
    }
    if (SUCCEEDED(hr)) {
        hr = InitBlockStorage();
    }
    if (SUCCEEDED(hr)) {
        return S_OK;
    }
    // An impossible size or argument would fail the same way again and is made final. Other errors
    // are taken as a shortage that may pass, and LoadStateNoStorage lets the next LoadData start
    // over.
    SetLoadState(hr == WINCODEC_ERR_IMAGESIZEOUTOFRANGE || hr == E_INVALIDARG ? LoadStateFailed
                                                                              : LoadStateNoStorage);
    KV_RETURN_HR_MSG(hr, "Cannot allocate bitmap storage for %d x %d x %d-bpp.", static_cast<int>(m_width),
                     static_cast<int>(m_height), static_cast<int>(m_bitsPerPixel));
}

HRESULT KVWicBitmapBase::InitNormalStorage() {
    KV_TRACE_SCOPE("KVWicBitmapBase::InitNormalStorage", 5);
    // Allocating over storage that is still held would lose the pointer to it, so FreeStorage has
    // to come first.
    if (HasStorage()) {
        KV_RETURN_HR(HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED));
    }
    const UINT64 size = NormalStorageSize();
    // Zeroed memory is asked for unless m_overwriteStorage is set, which relies on the writer to
    // fill the pixels itself.
    BYTE* block = g_failNormalStorage.load() ? nullptr : KvPixelMemory::Allocate(size, !m_overwriteStorage);
    if (block == nullptr) {
        // The trace level changes only how much the message says; the caller gets E_OUTOFMEMORY
        // either way.
        if (KVWICKERNEL_TRACE::TraceLevel.load() >= 3) {
            KV_RETURN_HR_MSG(E_OUTOFMEMORY, "Cannot allocate normal memory. Size: %" PRId64 ".",
                             static_cast<int64_t>(size));
        }
        KV_RETURN_HR(E_OUTOFMEMORY);
    }
#ifndef NDEBUG
    // Debug builds fill storage that is to be overwritten with a pattern, so that a
    // writer that leaves bytes out shows in the tests (sanitizer builds are debug ones).
    if (m_overwriteStorage) {
        // Has to come before the loop below, or the pattern would cover the zeros written there.
        std::memset(block, 0xA5, size_t(size));
    }
#endif
    // True only when a row ends inside a byte: 101 pixels at 1 bpp need 13 bytes, or 104 bits, and
    // enter the loop, while 104 pixels fill 13 bytes exactly and skip it.
    if (m_overwriteStorage && RowBytes(m_width, m_bitsPerPixel) * 8 != UINT64(m_width) * m_bitsPerPixel) {
        // The bits after a row's last pixel start at zero, as in a zeroed block, for
        // writers that keep the bits of a byte they do not fill.
        for (UINT y = 0; y < m_height; ++y) {
            block[UINT64(y) * m_stride + m_stride - 1] = 0;
        }
    }
    // Balanced by the Release entry in FreeStorage, which reports the same size from
    // m_normalBlockSize.
    KVWICKERNEL_TRACE::UpdateMemoryUsage(KVWICKERNEL::BlockStorageType::HeapMemory,
                                         KVWICKERNEL::MemoryAction::Allocate, size);
    m_normalBlock = block;
    // Remembered because freeing needs the size, and the layout it was computed from may have been
    // reset by then.
    m_normalBlockSize = size;
    return S_OK;
}

HRESULT KVWicBitmapBase::InitBlockStorage() {
    KV_TRACE_SCOPE("KVWicBitmapBase::InitBlockStorage", 5);
    if (HasStorage()) {
        KV_RETURN_HR(HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED));
    }
    // ComputeTiledLayout has checked that both fit 32 bits.
    const UINT blockSize = m_tileHeight * m_stride;
    const UINT blockCount = m_tilesAcross * m_tilesDown;
    // Covers a full row or a full column of tiles, whichever is longer: 3 across and 40 down give
    // 40.
    const UINT cachedCount = std::max(m_tilesAcross, m_tilesDown);
    KVWICKERNEL::IBlockStorage* storage = nullptr;
    const HRESULT hr = KVWICKERNEL::BlockStorageImplFactory::CreateBlockStorage(m_storageKind, blockSize, blockCount,
                                                                               cachedCount, &storage);
    if (FAILED(hr)) {
        if (KVWICKERNEL_TRACE::TraceLevel.load() >= 3) {
            KV_RETURN_HR_MSG(hr,
                             "Cannot create block storage. Type: %d, blockSize: %" PRId64 ", blockCount: %" PRId64
                             ", cachedCount: %" PRId64 ".",
                             static_cast<int>(m_storageKind), static_cast<int64_t>(blockSize),
                             static_cast<int64_t>(blockCount), static_cast<int64_t>(cachedCount));
        }
        KV_RETURN_HR(hr);
    }
    // The bitmap owns the storage from here on, and FreeStorage deletes it.
    m_blockStorage = storage;
    return S_OK;
}

// Can be called any number of times, since each pointer is cleared once released. The destructor,
// Uninitialize and a failed load all depend on that, and the result is always S_OK.
HRESULT KVWicBitmapBase::FreeStorage() {
    KV_TRACE_SCOPE("KVWicBitmapBase::FreeStorage", 5);
    if (m_blockStorage != nullptr) {
        delete m_blockStorage;
        m_blockStorage = nullptr;
    }
    if (m_normalBlock != nullptr) {
        KvPixelMemory::Free(m_normalBlock, m_normalBlockSize);
        m_normalBlock = nullptr;
        KVWICKERNEL_TRACE::UpdateMemoryUsage(KVWICKERNEL::BlockStorageType::HeapMemory,
                                             KVWICKERNEL::MemoryAction::Release, m_normalBlockSize);
        // Cleared last, as both the free and the usage report above still read it.
        m_normalBlockSize = 0;
    }
    return S_OK;
}

// ---------------------------------------------------------------------------------
// Loading

HRESULT KVWicBitmapBase::LoadData() {
    KV_TRACE_SCOPE("KVWicBitmapBase::LoadData", 4);
    // A final failure is not looked into again; later calls get E_FAIL rather than the code of the
    // first one.
    if (m_loadState == LoadStateFailed) {
        return E_FAIL;
    }
    if (m_loadState == LoadStateLoaded) {
        return S_OK;
    }
    if (m_loadState == LoadStateNoStorage) {
        // Memory may be available by now, so the load starts afresh. The direct assignment is
        // needed because SetLoadState does not leave this state.
        m_loadState = LoadStateNotLoaded;
    }
    if (m_layoutResult == WINCODEC_ERR_NOTINITIALIZED) {
        KV_RETURN_HR(WINCODEC_ERR_NOTINITIALIZED);  // InitLayout has not run
    }
    if (FAILED(m_layoutResult)) {
        // The layout will not change by itself, so a bad one is made final and later calls stop at
        // the first test.
        m_loadState = LoadStateFailed;
        KV_RETURN_HR(m_layoutResult);
    }
    KV_RETURN_IF_FAILED(InitStorage());
    const HRESULT hr = LoadIntoStorage();
    if (FAILED(hr)) {
        // Half-filled storage must not stay behind: copies test only for its presence, and a retry
        // would be refused by HasStorage. The load state was already set where the load failed.
        FreeStorage();
        KV_RETURN_HR(hr);
    }
    // Uninitialize deletes the timer, so a bitmap that is set up again gets a new one here.
    if (m_pixelsOpTimer == nullptr) {
        MakePixelsOpTimer();
    }
    if (m_pixelsOpTimer != nullptr) {
        // The suffixes go on once per timer, because a bitmap that is already loaded returns near
        // the top.
        m_pixelsOpTimer->AppendNameFormat(", address: %p", static_cast<void*>(this));
        m_pixelsOpTimer->AppendNameFormat(", dimensions: (%d, %d)", static_cast<int>(m_width),
                                          static_cast<int>(m_height));
        m_pixelsOpTimer->AppendNameFormat(", bpp: %d", static_cast<int>(m_bitsPerPixel));
        m_pixelsOpTimer->normalizationFactor = 1048576000.0;
        m_pixelsOpTimer->SetDescription("msecs per megabyte");
    }
    return S_OK;
}

HRESULT KVWicBitmapBase::LoadIntoStorage() {
    KV_TRACE_SCOPE("KVWicBitmapBase::LoadIntoStorage", 5);
    // Storage exists at this point but its pixels are not complete; IsDataLoaded keeps answering
    // FALSE until the state is LoadStateLoaded.
    SetLoadState(LoadStateLoading);
    // A bitmap that delivers nothing is complete once its zeroed storage exists.
    const HRESULT hr = !DeliversPixels() ? S_OK : m_tiled ? LoadIntoBlockStorage() : LoadIntoNormalStorage();
    if (FAILED(hr)) {
        // Has no effect if the load stopped for lack of memory, since LoadStateNoStorage was set
        // first and holds.
        SetLoadState(LoadStateFailed);
        KV_RETURN_HR(hr);
    }
    SetLoadState(LoadStateLoaded);
    return S_OK;
}

HRESULT KVWicBitmapBase::LoadIntoNormalStorage() {
    KV_TRACE_SCOPE("KVWicBitmapBase::LoadIntoNormalStorage", 5);
    // InitLayout admits untiled storage only for load blocks at least as wide as the image, so the
    // first factor is 1 and the blocks simply follow each other downwards.
    const UINT64 count = CeilDiv(m_width, m_loadBlockWidth) * CeilDiv(m_height, m_loadBlockHeight);
    for (UINT64 k = 0; k < count; ++k) {
        // LoadBlockData gets a destination but no index, so the subclass must deliver its blocks
        // in order, one per call. Blocks lie back to back: with 64 rows at a stride of 400, block
        // 1 starts at byte 25600, which is row 64.
        const HRESULT hr = LoadBlockData(m_normalBlock + k * m_loadBlockBytes);
        if (FAILED(hr)) {
            SetLoadState(LoadStateFailed);
            KV_RETURN_HR(hr);
        }
    }
    return S_OK;
}

HRESULT KVWicBitmapBase::LoadIntoBlockStorage() {
    KV_TRACE_SCOPE("KVWicBitmapBase::LoadIntoBlockStorage", 5);
    // Held for the whole load, since the block storage has no lock of its own; tiled copies from
    // other threads wait until it ends.
    KvCriticalSectionLock guard(m_criticalSection);
    const UINT64 count = CeilDiv(m_width, m_loadBlockWidth) * CeilDiv(m_height, m_loadBlockHeight);
    // Load blocks go straight into the tiles when they fill them exactly: either each
    // tile is one load block, or the tiles are one column of whole bands.
    const bool tilesAreBlocks = m_loadBlockWidth == m_tileWidth && m_loadBlockHeight == m_tileHeight;
    // A tile of 256 rows takes four bands of 64 rows exactly. Bands of 100 rows leave 56 over and
    // need the row-by-row path.
    const bool bandsFillTiles = m_tilesAcross == 1 && m_tileHeight % m_loadBlockHeight == 0;
    if (!tilesAreBlocks && !bandsFillTiles) {
        return LoadBlockStorageByRows(static_cast<UINT>(count));
    }
    const UINT64 tileBytes = static_cast<UINT64>(m_tileHeight) * m_stride;
    const UINT blocks = m_tilesAcross * m_tilesDown;
    UINT64 loaded = 0;
    for (UINT b = 0; b < blocks; ++b) {
        // Each successful access is paired with an Unaccess, on the failure path below as well, so
        // no tile is left in use.
        BYTE* p = m_blockStorage->ModifyAccess(b);
        if (p == nullptr) {
            // The tile could not be had, but no pixel data was at fault, so the load may be tried
            // again.
            SetLoadState(LoadStateNoStorage);
            KV_RETURN_HR(E_OUTOFMEMORY);
        }
        // The count ends the loop inside the last tile. For 10000 rows in bands of 64 there are
        // 157 bands: 39 tiles of 256 rows take four each, and the last tile takes the remaining
        // one.
        for (UINT64 offset = 0; loaded < count && offset + m_loadBlockBytes <= tileBytes;
             offset += m_loadBlockBytes) {
            const HRESULT hr = LoadBlockData(p + offset);
            if (FAILED(hr)) {
                m_blockStorage->Unaccess(b);
                SetLoadState(LoadStateFailed);
                KV_RETURN_HR(hr);
            }
            ++loaded;
        }
        m_blockStorage->Unaccess(b);
    }
    return S_OK;
}

// Bands that do not fill the tiles exactly (a tile height that is not a multiple of
// the band height, or rows split over several tile columns): each band is loaded
// into a buffer of its own and its rows are copied into the tiles they belong to.
HRESULT KVWicBitmapBase::LoadBlockStorageByRows(UINT loadBlockCount) {
    // Runs under the critical section that LoadIntoBlockStorage holds, so tiles can be accessed
    // here without locking.
    KV_FUNCTION_NAME("KVWicBitmapBase::LoadIntoBlockStorage");
    const UINT64 bandBytes = m_loadBlockBytes;
    BYTE* band = KvPixelMemory::Allocate(bandBytes, true);
    if (band == nullptr) {
        SetLoadState(LoadStateNoStorage);
        KV_RETURN_HR(E_OUTOFMEMORY);
    }
    // Freeing needs the size, so the deleter carries it. The owner below then releases the band on
    // each return, including the failures inside the loops.
    auto freeBand = [bandBytes](BYTE* p) { KvPixelMemory::Free(p, bandBytes); };
    std::unique_ptr<BYTE, decltype(freeBand)> bandOwner(band, freeBand);
    const int bpp = static_cast<int>(m_bitsPerPixel);
    const int stride = static_cast<int>(m_stride);
    for (UINT k = 0; k < loadBlockCount; ++k) {
        // The same buffer is filled again for each band, so its rows have to reach the tiles
        // before the next call.
        const HRESULT hr = LoadBlockData(band);
        if (FAILED(hr)) {
            SetLoadState(LoadStateFailed);
            KV_RETURN_HR(hr);
        }
        const UINT64 y0 = static_cast<UINT64>(k) * m_loadBlockHeight;
        // The last band may run past the image; its surplus rows are loaded but not copied.
        const UINT64 y1 = std::min<UINT64>(y0 + m_loadBlockHeight, m_height);
        // With tiles of 256 rows and bands of 100, band 2 holds rows 200 to 299. Tile row 0 takes
        // rows 200 to 255 at its own row 200, and tile row 1 takes rows 256 to 299, which start at
        // band row 56, at its row 0.
        for (UINT64 ty = y0 / m_tileHeight; ty * m_tileHeight < y1; ++ty) {
            const UINT64 tileTop = ty * m_tileHeight;
            const UINT64 top = std::max(y0, tileTop);
            const UINT64 bottom = std::min<UINT64>(y1, tileTop + m_tileHeight);
            for (UINT tx = 0; tx < m_tilesAcross; ++tx) {
                const UINT64 left = static_cast<UINT64>(tx) * m_tileWidth;
                const UINT64 right = std::min<UINT64>(left + m_tileWidth, m_width);
                // Tiles are numbered left to right, then top to bottom, the same way as in
                // CopyRectangle and GetDataPointer.
                const UINT block = tx + static_cast<UINT>(ty) * m_tilesAcross;
                BYTE* p = m_blockStorage->ModifyAccess(block);
                if (p == nullptr) {
                    SetLoadState(LoadStateNoStorage);
                    KV_RETURN_HR(E_OUTOFMEMORY);
                }
                // Image columns serve as band columns unchanged: load blocks narrower than the
                // image become the tiles themselves and do not come this way.
                const WICRect part{static_cast<INT>(left), static_cast<INT>(top - y0), static_cast<INT>(right - left),
                                   static_cast<INT>(bottom - top)};
                FastCopyPixels(p, band, part, 0, static_cast<int>(top - tileTop), stride, stride, bpp);
                m_blockStorage->Unaccess(block);
            }
        }
    }
    return S_OK;
}

// ---------------------------------------------------------------------------------
// Pixel reads and writes

HRESULT KVWicBitmapBase::PixelsOp(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer, int write) {
    // The rectangle is checked before its width and height are used to check the buffer, and both
    // before the lock is taken, so bad arguments cost no waiting.
    if (!KVWICKERNEL_UTILITY::ValidateRect(rect, m_width, m_height) ||
        !KVWICKERNEL_UTILITY::ValidateBufferSize(m_bitsPerPixel, rect->Width, rect->Height, stride, bufferSize)) {
        return E_INVALIDARG;
    }
    if (stride > INT_MAX) {
        return E_INVALIDARG;  // the pixel copy takes 32-bit strides
    }
    // Reads from normal storage run unlocked, beside each other and beside a write.
    const bool locked = m_tiled || write;
    if (locked) {
        // Tiled reads lock as well, because taking and releasing a tile changes the state of the
        // block storage even when no pixel changes.
        EnterCriticalSection(&m_criticalSection);
    }
    // All the locked work sits in this one call, so its early returns still pass through the
    // LeaveCriticalSection below.
    const HRESULT hr = CopyRectangle(rect, stride, buffer, write);
    if (locked) {
        LeaveCriticalSection(&m_criticalSection);
    }
    return hr;
}

HRESULT KVWicBitmapBase::CopyRectangle(const WICRect* rect, UINT stride, BYTE* buffer, int write) {
    // Storage is missing before LoadData has succeeded and again after FreeStorage.
    if (m_tiled ? m_blockStorage == nullptr : m_normalBlock == nullptr) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    const int64_t start = ReadCounter();
    const int bpp = static_cast<int>(m_bitsPerPixel);
    const int storageStride = static_cast<int>(m_stride);
    const int bufferStride = static_cast<int>(stride);
    if (!m_tiled) {
        // Bands of rows on the engine's threads: a large copy is bound by memory
        // bandwidth, which one core does not fill.
        const size_t rowBytes = (static_cast<size_t>(rect->Width) * m_bitsPerPixel + 7) / 8;
        // Each band has rows of its own, so no two threads write the same bytes. For a rectangle
        // at (10, 20) of 100 x 50, a band of rows 25 to 49 uses buffer row 25 and storage row 45.
        KvParallel::ForBands(static_cast<UINT>(rect->Height), rowBytes, [&](UINT begin, UINT end) {
            const INT rows = static_cast<INT>(end - begin);
            const INT first = static_cast<INT>(begin);
            if (write) {
                // The source rectangle is in buffer coordinates for a write and in storage
                // coordinates for a read; the offsets after it belong to the other side, and the
                // two strides swap with them.
                const WICRect source{0, first, rect->Width, rows};
                FastCopyPixels(m_normalBlock, buffer, source, rect->X, rect->Y + first, bufferStride, storageStride,
                               bpp);
            } else {
                const WICRect source{rect->X, rect->Y + first, rect->Width, rows};
                FastCopyPixels(buffer, m_normalBlock, source, 0, first, storageStride, bufferStride, bpp);
            }
        });
    } else {
        const UINT64 x0 = rect->X;
        const UINT64 y0 = rect->Y;
        const UINT64 x1 = x0 + rect->Width;
        const UINT64 y1 = y0 + rect->Height;
        // y1 is one past the last row, hence y1 - 1: with tiles of 256 rows, rows 200 to 255 touch
        // tile row 0 only, and rows 200 to 299 touch 0 and 1. The rectangle must not be empty, as
        // 0 - 1 would wrap here.
        for (UINT64 ty = y0 / m_tileHeight; ty <= (y1 - 1) / m_tileHeight; ++ty) {
            const UINT64 tileTop = ty * m_tileHeight;
            const UINT64 top = std::max(y0, tileTop);
            const UINT64 bottom = std::min(y1, tileTop + m_tileHeight);
            for (UINT64 tx = x0 / m_tileWidth; tx <= (x1 - 1) / m_tileWidth; ++tx) {
                const UINT64 tileLeft = tx * m_tileWidth;
                const UINT64 left = std::max(x0, tileLeft);
                const UINT64 right = std::min(x1, tileLeft + m_tileWidth);
                const UINT block = static_cast<UINT>(tx + ty * m_tilesAcross);
                // A write has to ask for modify access, which tells the storage that the tile's
                // contents change.
                BYTE* tile = write ? m_blockStorage->ModifyAccess(block) : m_blockStorage->ReadAccess(block);
                if (tile == nullptr) {
                    // Tiles handled before this one stay copied, so a failed call may leave the
                    // buffer or the bitmap partly written. None of them is still held, as each was
                    // released at the end of its turn.
                    return E_FAIL;
                }
                const INT width = static_cast<INT>(right - left);
                const INT height = static_cast<INT>(bottom - top);
                if (write) {
                    const WICRect source{static_cast<INT>(left - x0), static_cast<INT>(top - y0), width, height};
                    FastCopyPixels(tile, buffer, source, static_cast<int>(left - tileLeft),
                                   static_cast<int>(top - tileTop), bufferStride, storageStride, bpp);
                } else {
                    const WICRect source{static_cast<INT>(left - tileLeft), static_cast<INT>(top - tileTop), width,
                                         height};
                    FastCopyPixels(buffer, tile, source, static_cast<int>(left - x0), static_cast<int>(top - y0),
                                   storageStride, bufferStride, bpp);
                }
                m_blockStorage->Unaccess(block);
            }
        }
    }
    // Calls that failed above have returned already and do not count towards the timing.
    if (m_pixelsOpTimer != nullptr) {
        const int64_t ticks = ReadCounter() - start;
        m_pixelsOpTimer->AddTicks(&ticks);
        // Work is counted in bytes of pixels without stride padding: 100 x 50 at 1 bpp adds 625.
        m_pixelsOpTimer->AddWorkDone(static_cast<int64_t>(rect->Width) * rect->Height * bpp / 8);
    }
    return S_OK;
}

HRESULT KVWicBitmapBase::CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) {
    if (buffer == nullptr) {
        return E_INVALIDARG;
    }
    // A null rectangle stands for the whole image.
    const WICRect whole{0, 0, static_cast<INT>(m_width), static_cast<INT>(m_height)};
    return PixelsOp(rect != nullptr ? rect : &whole, stride, bufferSize, buffer, 0);
}

HRESULT KVWicBitmapBase::WritePixels(const WICRect* rect, UINT stride, UINT bufferSize, const BYTE* buffer) {
    if (buffer == nullptr) {
        return E_INVALIDARG;
    }
    const WICRect whole{0, 0, static_cast<INT>(m_width), static_cast<INT>(m_height)};
    // PixelsOp only reads the buffer of a write.
    return PixelsOp(rect != nullptr ? rect : &whole, stride, bufferSize, const_cast<BYTE*>(buffer), 1);
}

// ---------------------------------------------------------------------------------
// Description getters

HRESULT KVWicBitmapBase::GetSize(UINT* width, UINT* height) {
    if (width == nullptr || height == nullptr) {
        return E_INVALIDARG;
    }
    *width = m_width;
    *height = m_height;
    return S_OK;
}

HRESULT KVWicBitmapBase::GetPixelFormat(WICPixelFormatGUID* format) {
    if (format == nullptr) {
        return E_INVALIDARG;
    }
    *format = m_pixelFormat;
    return S_OK;
}

HRESULT KVWicBitmapBase::GetResolution(double* dpiX, double* dpiY) {
    if (dpiX == nullptr || dpiY == nullptr) {
        return E_INVALIDARG;
    }
    *dpiX = m_dpiX;
    *dpiY = m_dpiY;
    return S_OK;
}

HRESULT KVWicBitmapBase::SetResolution(double dpiX, double dpiY) {
    m_dpiX = dpiX;
    m_dpiY = dpiY;
    return S_OK;
}

HRESULT KVWicBitmapBase::CopyPalette(IWICPalette* palette) {
    if (palette == nullptr) {
        return E_INVALIDARG;
    }
    // Says that no palette has been set, whatever the pixel format.
    if (m_palette == nullptr) {
        return WINCODEC_ERR_PALETTEUNAVAILABLE;
    }
    // Fills the caller's palette object; the one held here is not handed out, so later changes by
    // the caller do not reach the bitmap.
    return palette->InitializeFromPalette(m_palette);
}

HRESULT KVWicBitmapBase::SetPalette(IWICPalette* palette) {
    KV_FUNCTION_NAME("KVWicBitmapBase::SetPalette");
    if (palette == nullptr) {
        return E_INVALIDARG;
    }
    if (!KVWICKERNEL_UTILITY::IsIndexedFormat(m_pixelFormat)) {
        return WINCODEC_ERR_PALETTEUNAVAILABLE;
    }
    // The palette object is made on the first call and refilled on later ones. It is a raw
    // reference, released by Uninitialize or the destructor.
    if (m_palette == nullptr) {
        KvComPtr<IWICImagingFactory> factory;
        KV_RETURN_IF_FAILED(GetImagingFactory(&factory));
        KV_RETURN_IF_FAILED(factory->CreatePalette(&m_palette));
    }
    KV_RETURN_IF_FAILED(m_palette->InitializeFromPalette(palette));
    return S_OK;
}

HRESULT KVWicBitmapBase::IsDataLoaded(BOOL* loaded) {
    if (loaded == nullptr) {
        return E_INVALIDARG;
    }
    *loaded = m_loadState == LoadStateLoaded ? TRUE : FALSE;
    // LoadStateNoStorage is reported as not loaded but with S_OK, because a later LoadData may
    // still succeed; only a final failure gives E_FAIL.
    return m_loadState == LoadStateFailed ? E_FAIL : S_OK;
}

// ---------------------------------------------------------------------------------
// Direct access

HRESULT KVWicBitmapBase::CanAccessDirectly(const WICRect* rect, BOOL* direct) {
    const UINT64 bpp = m_bitsPerPixel;
    const UINT64 x = rect->X;
    const UINT64 w = rect->Width;
    // A pointer can only address whole bytes, so the left edge must fall on one, and the right
    // edge too unless it is the image's own. At 1 bpp, x = 8 with a width of 5 passes only if the
    // image ends at 13; x = 4 does not pass at all.
    bool ok = bpp % 8 == 0 || ((x * bpp) % 8 == 0 && (x + w == m_width || (w * bpp) % 8 == 0));
    if (m_tiled) {
        // A pointer into a tile is handed out only while every tile stays mapped: with
        // one view at a time, taking another tile would unmap the lock's pixels.
        ok = ok && m_blockStorage != nullptr && m_blockStorage->BlocksStayAddressable() &&
             (x + w - 1) / m_tileWidth == x / m_tileWidth &&
             (static_cast<UINT64>(rect->Y) + rect->Height - 1) / m_tileHeight ==
                 static_cast<UINT64>(rect->Y) / m_tileHeight;
    } else {
        ok = ok && m_normalBlock != nullptr;
    }
    *direct = ok ? TRUE : FALSE;
    // S_FALSE counts as success for SUCCEEDED, so callers have to look at the flag or compare the
    // code.
    return ok ? S_OK : S_FALSE;
}

HRESULT KVWicBitmapBase::GetDataPointer(const WICRect* rect, UINT* stride, UINT* bytesLeft, BYTE** data) {
    const UINT64 bpp = m_bitsPerPixel;
    const UINT64 x = rect->X;
    const UINT64 y = rect->Y;
    // Below 8 bpp all four values must come to whole bytes: multiples of 8 at 1 bpp, even numbers
    // at 4 bpp. A lock of 640 x 100 at 1 bpp is refused for its height, one of 640 x 96 is not.
    if (bpp % 8 != 0 && ((x * bpp) % 8 != 0 || (y * bpp) % 8 != 0 || (static_cast<UINT64>(rect->Width) * bpp) % 8 != 0 ||
                         (static_cast<UINT64>(rect->Height) * bpp) % 8 != 0)) {
        return E_INVALIDARG;
    }
    // The block storage has no lock of its own; a copy may be running on another thread.
    KvCriticalSectionLock guard(m_criticalSection);
    if (!m_tiled) {
        if (m_normalBlock == nullptr) {
            return WINCODEC_ERR_NOTINITIALIZED;
        }
        // The check above makes x * bpp a multiple of 8, so the rounding adds nothing. At 24 bpp
        // with a stride of 400, (10, 2) lies at 30 + 800 = 830. The bytes left run to the end of
        // the image's rows, not to the end of the rectangle.
        const UINT64 offset = (x * bpp + 7) / 8 + y * m_stride;
        *stride = m_stride;
        *bytesLeft = ClampToUint(static_cast<UINT64>(m_height) * m_stride - offset);
        *data = m_normalBlock + offset;
        return S_OK;
    }
    if (m_blockStorage == nullptr) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    // If taking another tile could unmap this one, a pointer would not last as long as the lock.
    if (!m_blockStorage->BlocksStayAddressable()) {
        return E_FAIL;
    }
    const UINT64 tx = x / m_tileWidth;
    const UINT64 ty = y / m_tileHeight;
    // Neighbouring tiles do not follow each other in memory, so one pointer and stride cannot span
    // two. With tiles 256 wide, x = 200 and a width of 56 ends at column 255 and passes; a width
    // of 57 does not.
    if ((x + rect->Width - 1) / m_tileWidth != tx || (y + rect->Height - 1) / m_tileHeight != ty) {
        return E_FAIL;
    }
    const UINT block = static_cast<UINT>(tx + ty * m_tilesAcross);
    // The kind of access follows the bitmap's lock flags, so a write lock must have set its flag
    // before it asks for the pointer. The tile stays accessed after the return, until
    // ReleaseDataPointer.
    BYTE* tile = (m_lockFlags.load() & KV_LOCKFLAG_WRITE) ? m_blockStorage->ModifyAccess(block)
                                                          : m_blockStorage->ReadAccess(block);
    if (tile == nullptr) {
        return E_FAIL;
    }
    // The position is taken relative to the tile's corner, and the bytes left below stop at the
    // end of this tile.
    const UINT64 offset = ((x - tx * m_tileWidth) * bpp + 7) / 8 + (y - ty * m_tileHeight) * m_stride;
    *stride = m_stride;
    *bytesLeft = static_cast<UINT>(static_cast<UINT64>(m_tileHeight) * m_stride - offset);
    *data = tile + offset;
    return S_OK;
}

HRESULT KVWicBitmapBase::ReleaseDataPointer(const WICRect* rect, BYTE* /*data*/) {
    KvCriticalSectionLock guard(m_criticalSection);
    if (m_tiled && m_blockStorage != nullptr) {
        // The tile is found again from the rectangle's top left corner, so the caller must pass
        // the rectangle it gave to GetDataPointer. Normal storage took no access and has nothing
        // to release.
        const UINT block = static_cast<UINT>(static_cast<UINT64>(rect->X) / m_tileWidth +
                                             (static_cast<UINT64>(rect->Y) / m_tileHeight) * m_tilesAcross);
        m_blockStorage->Unaccess(block);
    }
    return S_OK;
}

// ---------------------------------------------------------------------------------
// Lock flags and locks

HRESULT KVWicBitmapBase::GetLockFlags(const WICRect* /*rect*/, UINT* flags) {
    // The flags belong to the whole bitmap, and the rectangle plays no part: locks on separate
    // areas share them.
    if (flags == nullptr) {
        return E_INVALIDARG;
    }
    *flags = m_lockFlags.load();
    return S_OK;
}

HRESULT KVWicBitmapBase::ChangeLockFlags(const WICRect* /*rect*/, UINT required, UINT forbidden, UINT set,
                                         UINT clear, UINT* result) {
    if (result == nullptr) {
        return E_INVALIDARG;
    }
    // Tests and changes the flags in one atomic step. When the exchange fails, current is reloaded
    // with the present value and both conditions are tested again. Of two threads that set a flag
    // they also forbid, one succeeds and the other gets E_FAIL.
    UINT current = m_lockFlags.load();
    while ((current & required) == required && (current & forbidden) == 0) {
        // Clearing comes after setting, so a bit given in both ends up clear.
        const UINT next = (current | set) & ~clear;
        if (m_lockFlags.compare_exchange_weak(current, next)) {
            *result = next;
            return S_OK;
        }
    }
    *result = current;
    return E_FAIL;
}

HRESULT KVWicBitmapBase::Lock(const WICRect* rect, DWORD flags, IWICBitmapLock** lock) {
    KV_FUNCTION_NAME("KVWicBitmapBase::Lock");
    if (lock == nullptr) {
        return E_INVALIDARG;
    }
    // Copied so that a null rectangle can become the whole image and pass the same validation as a
    // given one.
    const WICRect area = rect != nullptr ? *rect : WICRect{0, 0, static_cast<INT>(m_width), static_cast<INT>(m_height)};
    if (!KVWICKERNEL_UTILITY::ValidateRect(&area, m_width, m_height)) {
        return E_INVALIDARG;
    }
    KvComPtr<IKVWicBitmapLock> impl;
    KV_RETURN_IF_FAILED(KVWicBitmapLockImpl::CreateObject(&impl));
    {
        KvComPtr<IKVWicBitmapLockHost> host;
        // Goes through QueryInterface so that the host pointer carries a counted reference to the
        // bitmap; the inner scope drops this one as soon as the lock object has been initialized.
        KV_RETURN_IF_FAILED(QueryInterface(IID_IKVWicBitmapLockHost, reinterpret_cast<void**>(&host)));
        KV_RETURN_IF_FAILED(impl->Initialize(host.GetInterfacePtr(), &area, flags));
    }
    // Gives the caller a reference of its own, as impl lets go of the lock object on return. After
    // an earlier failure the output pointer is not written.
    KV_RETURN_IF_FAILED(impl->QueryInterface(IID_IWICBitmapLock, reinterpret_cast<void**>(lock)));
    return S_OK;
}

// ---------------------------------------------------------------------------------
// Segments

HRESULT KVWicBitmapBase::GetSegmentCount(UINT* count) {
    if (count == nullptr) {
        return E_INVALIDARG;
    }
    *count = m_segmentCount;
    return S_OK;
}

HRESULT KVWicBitmapBase::GetSegmentSize(UINT* width, UINT* height) {
    if (width == nullptr || height == nullptr) {
        return E_INVALIDARG;
    }
    *width = m_segmentWidth;
    *height = m_segmentHeight;
    return S_OK;
}

HRESULT KVWicBitmapBase::GetSegments(UINT count, WICRect* rects, UINT* actual) {
    if (rects == nullptr) {
        return E_INVALIDARG;
    }
    // Written before the size check, so a caller whose array is too short learns how many entries
    // to provide. The array pointer itself may not be null even then.
    if (actual != nullptr) {
        *actual = m_segmentCount;
    }
    if (count < m_segmentCount) {
        return WINCODEC_ERR_INSUFFICIENTBUFFER;
    }
    for (UINT i = 0; i < m_segmentCount; ++i) {
        // Computed in 64 bits so that the product cannot wrap. The last segment is cut to the rows
        // that remain: 10000 rows in segments of 256 end with segment 39 at row 9984, 16 rows
        // high.
        const UINT64 top = static_cast<UINT64>(i) * m_segmentHeight;
        rects[i] = WICRect{0, static_cast<INT>(top), static_cast<INT>(m_segmentWidth),
                           static_cast<INT>(std::min<UINT64>(m_segmentHeight, m_height - top))};
    }
    return S_OK;
}
