// The bitmap lock: direct and own-buffer locks, their strides and shifted sub-byte
// buffers, write-back and DiscardChanges, the one-writer rule, alignment and stride
// requests, and locks from several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "bitmap/KVWicBitmapLockImpl.h"
#include "kvbitmap_test_helpers.h"
#include "platform/win32/mapping.h"
#include "tests/platform/test_threads.h"

using namespace kvtest;

namespace {

// Returns a null pointer when Lock fails, with the code in hr if the caller asked for it. The lock
// lasts as long as the returned pointer, so a call whose result is dropped ends its lock at the
// end of that statement.
KvComPtr<IWICBitmapLock> LockOf(IWICBitmap* bitmap, const WICRect* rect, DWORD mode, HRESULT* hr = nullptr) {
    KvComPtr<IWICBitmapLock> lock;
    const HRESULT result = bitmap->Lock(rect, mode, &lock);
    if (hr != nullptr) {
        *hr = result;
    }
    return lock;
}

struct LockView {
    UINT stride = 0, size = 0;
    BYTE* data = nullptr;
};

// The checks here do not stop the test: if a getter fails without writing, the view keeps zero
// sizes and a null pointer. The data pointer belongs to the lock and must not be used after the
// lock is released.
LockView View(IWICBitmapLock* lock) {
    LockView v;
    EXPECT_EQ(lock->GetStride(&v.stride), S_OK);
    EXPECT_EQ(lock->GetDataPointer(&v.size, &v.data), S_OK);
    return v;
}

void Fill(IWICBitmap* bitmap, BYTE seed) {
    UINT w = 0, h = 0;
    bitmap->GetSize(&w, &h);
    const UINT stride = AsBase(bitmap)->GetStride();
    std::vector<BYTE> pixels(static_cast<size_t>(stride) * h);
    for (size_t i = 0; i < pixels.size(); ++i) {
        // The step of 13 is odd, so 256 successive bytes are all different and a shifted or
        // misplaced row shows up. With seed 3 the bytes run 3, 16, 29 and so on, modulo 256.
        pixels[i] = static_cast<BYTE>(i * 13 + seed);
    }
    // WritePixels is not part of IWICBitmap, so the call goes through the bitmap's own interface.
    auto* kv = static_cast<IKVWicBitmap*>(AsBase(bitmap));
    // A failing ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(kv->WritePixels(nullptr, stride, static_cast<UINT>(pixels.size()), pixels.data()), S_OK);
}

std::vector<BYTE> ReadAll(IWICBitmap* bitmap) {
    UINT w = 0, h = 0;
    bitmap->GetSize(&w, &h);
    const UINT stride = AsBase(bitmap)->GetStride();
    // The buffer starts zeroed, so bytes that CopyPixels might leave alone at the end of a row
    // still compare equal between two snapshots.
    std::vector<BYTE> pixels(static_cast<size_t>(stride) * h);
    EXPECT_EQ(bitmap->CopyPixels(nullptr, stride, static_cast<UINT>(pixels.size()), pixels.data()), S_OK);
    return pixels;
}

TEST(BitmapLock, WholeEightBitBitmapIsDirect) {
    // 13 bytes per row is not a multiple of four, so a padded stride could not be mistaken for the
    // bitmap's own. The size checked below is 13 x 4 = 52.
    KvComPtr<IWICBitmap> bitmap = MakeStandalone(13, 4, GUID_WICPixelFormat8bppGray);
    ASSERT_TRUE(bitmap);
    {
        KvComPtr<IWICBitmapLock> lock = LockOf(bitmap.GetInterfacePtr(), nullptr, WICBitmapLockRead | WICBitmapLockWrite);
        ASSERT_TRUE(lock);
        const LockView v = View(lock.GetInterfacePtr());
        EXPECT_EQ(v.stride, 13u);  // the bitmap's own stride, not padded
        EXPECT_EQ(v.size, 52u);
        v.data[13 * 2 + 5] = 0x77;  // straight into the storage
        // Byte 31 is x 5 in row 2. Reading the bitmap while the write lock is still held shows
        // that the change did not wait for the release, and that an open writer does not block
        // CopyPixels.
        std::vector<BYTE> now = ReadAll(bitmap.GetInterfacePtr());
        EXPECT_EQ(now[13 * 2 + 5], 0x77);
        UINT w = 0, h = 0;
        EXPECT_EQ(lock->GetSize(&w, &h), S_OK);
        EXPECT_EQ(w, 13u);
        EXPECT_EQ(h, 4u);
        GUID format{};
        EXPECT_EQ(lock->GetPixelFormat(&format), S_OK);
        EXPECT_EQ(format, GUID_WICPixelFormat8bppGray);
    }
    // Starts at a nonzero value so that a call which leaves the output untouched fails the check.
    // The lock ended with the block above, which must have cleared its write flag.
    UINT flags = 9;
    AsBase(bitmap.GetInterfacePtr())->GetLockFlags(nullptr, &flags);
    EXPECT_EQ(flags, 0u);
}

// Where the tiles' section cannot be mapped whole, the block storage keeps one view at
// a time and reading another tile unmaps the last one: a lock then works on a buffer
// of its own, and a write through it reaches the bitmap when the lock ends.
TEST(BitmapLock, TilesMappedOneAtATimeAreLockedThroughOwnBuffers) {
    KvInjectMapViewFailures(1);  // the whole-section view
    HRESULT hr = E_FAIL;
    // 128 MiB: tiled (only the pages touched below are ever made).
    KvComPtr<IWICBitmap> bitmap = MakeStandalone(16384, 8192, GUID_WICPixelFormat8bppGray, 512, 512, &hr);
    // Switched off before the ASSERT below, which may return early; otherwise a leftover failure
    // could hit a later mapping.
    KvInjectMapViewFailures(0);
    ASSERT_EQ(hr, S_OK);
    KVWicBitmapBase* base = AsBase(bitmap.GetInterfacePtr());
    ASSERT_TRUE(base->IsTiled());
    ASSERT_EQ(base->GetTileWidth(), 512u);
    const WICRect locked{0, 0, 256, 256};
    // With 512-pixel tiles this rectangle lies in tile column 2, row 2, while the locked one lies
    // in column 0, row 0. Reading it therefore needs a different view from the one the lock's
    // pixels came from.
    const WICRect other{1024, 1024, 256, 256};
    BOOL direct = TRUE;
    // Being unable to give direct access is an answer, not an error, so the call returns a success
    // code with FALSE. Asking for the pointer anyway, as below, does fail.
    EXPECT_EQ(base->CanAccessDirectly(&locked, &direct), S_FALSE);
    EXPECT_FALSE(direct);
    UINT stride = 0, left = 0;
    BYTE* data = nullptr;
    EXPECT_EQ(base->GetDataPointer(&locked, &stride, &left, &data), E_FAIL);
    {
        KvComPtr<IWICBitmapLock> lock =
            LockOf(bitmap.GetInterfacePtr(), &locked, WICBitmapLockRead | WICBitmapLockWrite);
        ASSERT_TRUE(lock);
        const LockView v = View(lock.GetInterfacePtr());
        // Filled with ones so that the zeros expected below prove the copy really wrote the
        // buffer. The copy runs while the lock is held, which is when a pointer into a mapped tile
        // would go stale.
        std::vector<BYTE> elsewhere(256 * 256, 1);
        ASSERT_EQ(bitmap->CopyPixels(&other, 256, UINT(elsewhere.size()), elsewhere.data()), S_OK);
        EXPECT_EQ(elsewhere, std::vector<BYTE>(256 * 256, 0));
        // Rows are stepped by the lock's stride, which may be longer than the 256 bytes of pixels
        // in each row.
        for (UINT y = 0; y < 256; ++y) {
            std::memset(v.data + size_t(y) * v.stride, 0x5A, 256);
        }
    }
    std::vector<BYTE> back(256 * 256);
    ASSERT_EQ(bitmap->CopyPixels(&locked, 256, UINT(back.size()), back.data()), S_OK);
    EXPECT_EQ(back, std::vector<BYTE>(256 * 256, 0x5A));
    // The tile read during the lock must still be zero, so the write-back reached its own tile and
    // no other.
    ASSERT_EQ(bitmap->CopyPixels(&other, 256, UINT(back.size()), back.data()), S_OK);
    EXPECT_EQ(back, std::vector<BYTE>(256 * 256, 0));
}

TEST(BitmapLock, ShiftedSubByteBufferReadsAndWritesBack) {
    KvComPtr<IWICBitmap> bitmap = MakeStandalone(50, 6, GUID_WICPixelFormatBlackWhite);
    ASSERT_TRUE(bitmap);
    Fill(bitmap.GetInterfacePtr(), 3);
    const std::vector<BYTE> before = ReadAll(bitmap.GetInterfacePtr());
    const UINT bstride = AsBase(bitmap.GetInterfacePtr())->GetStride();
    // Covers x 3 to 35 and y 1 to 4. The left edge falls on bit 3 of a byte, so no byte pointer
    // can address its first pixel and the lock needs a buffer whose rows begin at bit 0.
    const WICRect rect{3, 1, 33, 4};
    {
        KvComPtr<IWICBitmapLock> lock = LockOf(bitmap.GetInterfacePtr(), &rect, WICBitmapLockRead | WICBitmapLockWrite);
        ASSERT_TRUE(lock);
        const LockView v = View(lock.GetInterfacePtr());
        EXPECT_EQ(v.stride, 8u);  // (33 + 31) / 32 x 4
        EXPECT_EQ(v.size, 32u);
        for (UINT y = 0; y < 4; ++y) {
            for (UINT x = 0; x < 33; ++x) {
                // Pixel x of lock row y is pixel x + 3 of bitmap row y + 1, so pixel 0 of the
                // buffer must equal pixel (3, 1) of the bitmap.
                ASSERT_TRUE(SamePixel(v.data + y * v.stride, x, before.data() + (y + 1) * bstride, x + 3, 1));
            }
        }
        for (UINT y = 0; y < 4; ++y) {
            // Inverts all 64 bits of each row although only the first 33 are pixels. The other 31
            // are padding, and the write-back must not let them spill into the pixels right of the
            // rectangle.
            for (UINT i = 0; i < 8; ++i) {
                v.data[y * v.stride + i] ^= 0xFF;  // invert the rectangle
            }
        }
        // Nothing reaches the bitmap before the lock is released.
        EXPECT_EQ(ReadAll(bitmap.GetInterfacePtr()), before);
    }
    const std::vector<BYTE> after = ReadAll(bitmap.GetInterfacePtr());
    for (UINT y = 0; y < 6; ++y) {
        for (UINT x = 0; x < 50; ++x) {
            // The limits are the rectangle's ends, 1 + 4 = 5 and 3 + 33 = 36. Pixels sharing a
            // byte with an edge, such as x 2 and x 36, must keep their old value.
            const bool inside = y >= 1 && y < 5 && x >= 3 && x < 36;
            const uint64_t was = PixelBits(before.data() + y * bstride, x, 1);
            EXPECT_EQ(PixelBits(after.data() + y * bstride, x, 1), inside ? was ^ 1 : was) << x << "," << y;
        }
    }
}

TEST(BitmapLock, DiscardChangesWritesNothingButGivesTheFlagBack) {
    KvComPtr<IWICBitmap> bitmap = MakeStandalone(50, 6, GUID_WICPixelFormatBlackWhite);
    ASSERT_TRUE(bitmap);
    Fill(bitmap.GetInterfacePtr(), 9);
    const std::vector<BYTE> before = ReadAll(bitmap.GetInterfacePtr());
    // Starts at bit 5, so this lock works on its own buffer. That matters here: changes made
    // through a direct lock would already be in the bitmap and could not be dropped.
    const WICRect rect{5, 0, 20, 6};
    {
        KvComPtr<IWICBitmapLock> lock = LockOf(bitmap.GetInterfacePtr(), &rect, WICBitmapLockRead | WICBitmapLockWrite);
        ASSERT_TRUE(lock);
        const LockView v = View(lock.GetInterfacePtr());
        std::memset(v.data, 0xFF, v.size);
        // This is a second reference to the same lock. It is declared inside the block so that it
        // goes away together with the first; held any longer, it would keep the lock and its write
        // flag alive.
        KvComPtr<IKVWicBitmapLock> kv;
        ASSERT_EQ(lock->QueryInterface(IID_IKVWicBitmapLock, kv.put_void()), S_OK);
        EXPECT_EQ(kv->DiscardChanges(), S_OK);
    }
    EXPECT_EQ(ReadAll(bitmap.GetInterfacePtr()), before);
    HRESULT hr = E_FAIL;
    // The write flag allows one writer, so this lock succeeds only if the discarded one cleared
    // the flag.
    KvComPtr<IWICBitmapLock> again = LockOf(bitmap.GetInterfacePtr(), &rect, WICBitmapLockWrite, &hr);
    EXPECT_EQ(hr, S_OK);
}

// The own buffer of a write-only lock starts zeroed: what the caller leaves untouched
// is written back as zeros, never as stale heap bytes.
TEST(BitmapLock, WriteOnlyOwnBufferStartsZeroed) {
    KvComPtr<IWICBitmap> bitmap = MakeStandalone(40, 3, GUID_WICPixelFormatBlackWhite);
    ASSERT_TRUE(bitmap);
    const UINT bstride = AsBase(bitmap.GetInterfacePtr())->GetStride();
    // The bitmap is all ones beforehand, so zeros seen in the lock's buffer cannot have been
    // copied from it, and zeros found afterwards must come from the write-back.
    std::vector<BYTE> ones(bstride * 3, 0xFF);
    static_cast<IKVWicBitmap*>(AsBase(bitmap.GetInterfacePtr()))
        ->WritePixels(nullptr, bstride, static_cast<UINT>(ones.size()), ones.data());
    const WICRect rect{3, 0, 30, 3};
    {
        KvComPtr<IWICBitmapLock> lock = LockOf(bitmap.GetInterfacePtr(), &rect, WICBitmapLockWrite);
        ASSERT_TRUE(lock);
        const LockView v = View(lock.GetInterfacePtr());
        for (UINT i = 0; i < v.size; ++i) {
            ASSERT_EQ(v.data[i], 0) << i;
        }
        // Buffer pixels 0 to 3 of the first row are bitmap pixels 3 to 6, because the rectangle
        // starts at x 3.
        v.data[0] = 0xF0;  // the first four pixels of the first row stay set
    }
    const std::vector<BYTE> after = ReadAll(bitmap.GetInterfacePtr());
    for (UINT y = 0; y < 3; ++y) {
        for (UINT x = 0; x < 40; ++x) {
            // Pixels outside x 3 to 32 were never locked and stay set. Inside, only row 0 up to x
            // 6 was written with ones; the rest comes back as zeros.
            const bool keep = x < 3 || x >= 33 || (y == 0 && x < 7);
            EXPECT_EQ(PixelBits(after.data() + y * bstride, x, 1), keep ? 1u : 0u) << x << "," << y;
        }
    }
}

TEST(BitmapLock, OneWriterAtATimeReadersAlways) {
    KvComPtr<IWICBitmap> bitmap = MakeStandalone(16, 16, GUID_WICPixelFormat8bppGray);
    ASSERT_TRUE(bitmap);
    const WICRect left{0, 0, 8, 16};
    const WICRect right{8, 0, 8, 16};
    HRESULT hr = S_OK;
    KvComPtr<IWICBitmapLock> writer = LockOf(bitmap.GetInterfacePtr(), &left, WICBitmapLockWrite, &hr);
    ASSERT_EQ(hr, S_OK);
    // The two rectangles do not overlap, yet the second writer is refused: the write flag stands
    // for the whole bitmap, not for a region.
    LockOf(bitmap.GetInterfacePtr(), &right, WICBitmapLockWrite, &hr);  // any rectangle
    EXPECT_EQ(hr, E_FAIL);
    LockOf(bitmap.GetInterfacePtr(), &right, WICBitmapLockRead | WICBitmapLockWrite, &hr);
    EXPECT_EQ(hr, E_FAIL);
    UINT flags = 0;
    AsBase(bitmap.GetInterfacePtr())->GetLockFlags(nullptr, &flags);
    EXPECT_EQ(flags, KV_LOCKFLAG_WRITE) << "a refused writer leaves the first writer's flag alone";
    // The writer is still active and covers the same rectangle; a read lock does not look at the
    // write flag.
    KvComPtr<IWICBitmapLock> reader = LockOf(bitmap.GetInterfacePtr(), &left, WICBitmapLockRead, &hr);
    EXPECT_EQ(hr, S_OK);
    // Drops the last reference, which ends the lock and clears the flag. Without this the next
    // write lock would get E_FAIL.
    writer = nullptr;
    KvComPtr<IWICBitmapLock> next = LockOf(bitmap.GetInterfacePtr(), &right, WICBitmapLockWrite, &hr);
    EXPECT_EQ(hr, S_OK);
    // The second writer is still held, so a reader of the whole bitmap is let in beside it as
    // well.
    KvComPtr<IWICBitmapLock> reader2 = LockOf(bitmap.GetInterfacePtr(), nullptr, WICBitmapLockRead, &hr);
    EXPECT_EQ(hr, S_OK);
}

TEST(BitmapLock, BadModesAndRectangles) {
    KvComPtr<IWICBitmap> bitmap = MakeStandalone(16, 16, GUID_WICPixelFormat8bppGray);
    ASSERT_TRUE(bitmap);
    // A mode must have the read bit (1) or the write bit (2) and nothing else. 0 asks for neither,
    // 4 and 8 are unknown bits, and 7 is a valid 3 spoiled by bit 4.
    for (DWORD mode : {0u, 4u, 8u, 7u}) {
        HRESULT hr = S_OK;
        LockOf(bitmap.GetInterfacePtr(), nullptr, mode, &hr);
        EXPECT_EQ(hr, E_INVALIDARG) << mode;
    }
    // Ends at 8 + 9 = 17, one pixel past the width of 16. The rectangle is refused as a whole, not
    // clipped.
    const WICRect past{8, 0, 9, 16};
    HRESULT hr = S_OK;
    LockOf(bitmap.GetInterfacePtr(), &past, WICBitmapLockRead, &hr);
    EXPECT_EQ(hr, E_INVALIDARG);
    EXPECT_EQ(bitmap->Lock(nullptr, WICBitmapLockRead, nullptr), E_INVALIDARG);
}

// A host that counts how often the write flag is given back.
class CountingHost final : public KvComObject<IKVWicBitmapLockHost> {
public:
    explicit CountingHost(IKVWicBitmapLockHost* inner) : m_inner(inner) {}
    HRESULT CanAccessDirectly(const WICRect* r, BOOL* d) override { return m_inner->CanAccessDirectly(r, d); }
    HRESULT GetDataPointer(const WICRect* r, UINT* s, UINT* n, BYTE** d) override {
        return m_inner->GetDataPointer(r, s, n, d);
    }
    HRESULT ReleaseDataPointer(const WICRect* r, BYTE* d) override { return m_inner->ReleaseDataPointer(r, d); }
    HRESULT CopyPixels(const WICRect* r, UINT s, UINT n, BYTE* b) override { return m_inner->CopyPixels(r, s, n, b); }
    HRESULT WritePixels(const WICRect* r, UINT s, UINT n, const BYTE* b) override {
        return m_inner->WritePixels(r, s, n, b);
    }
    HRESULT GetLockFlags(const WICRect* r, UINT* f) override { return m_inner->GetLockFlags(r, f); }
    HRESULT ChangeLockFlags(const WICRect* r, UINT req, UINT forb, UINT set, UINT clear, UINT* res) override {
        // Tests the bit instead of comparing the whole mask, so a clear that names other flags too
        // is still counted. The count goes up even if the inner call then fails.
        if (clear & KV_LOCKFLAG_WRITE) {
            ++clears;
        }
        return m_inner->ChangeLockFlags(r, req, forb, set, clear, res);
    }
    // Everything but the host itself is the bitmap's (the lock asks for its format).
    HRESULT QueryInterface(REFIID riid, void** out) override {
        // Requests for the host interface must stay with this wrapper. If they went to the inner
        // host, the lock could get a pointer that bypasses ChangeLockFlags here, and the count
        // would stay at 0.
        if (riid == IID_IKVWicBitmapLockHost || riid == IID_IUnknown) {
            return KvComObject::QueryInterface(riid, out);
        }
        return m_inner->QueryInterface(riid, out);
    }
    int clears = 0;

private:
    // Keeps the wrapped host alive for as long as this object exists.
    KvComPtr<IKVWicBitmapLockHost> m_inner;
};

// The mode uses plain numbers: 1 is read, 2 is write and 3 is both. Where hasAlignment or
// hasStride is false, the test passes a null pointer, which means no request and differs from a
// request for 0.
struct InitCase {
    const char* what;
    WICRect rect;
    DWORD mode;
    bool hasAlignment;
    UINT alignment;
    bool hasStride;
    UINT stride;
    HRESULT want;
    UINT wantStride;  // 0: not checked
};

TEST(BitmapLock, InitializeExRequestsAndFlagGivenBackOnce) {
    KvComPtr<IWICBitmap> bitmap = MakeStandalone(20, 4, GUID_WICPixelFormat24bppBGR);
    ASSERT_TRUE(bitmap);
    KvComPtr<IKVWicBitmapLockHost> inner;
    ASSERT_EQ(bitmap->QueryInterface(IID_IKVWicBitmapLockHost, inner.put_void()), S_OK);
    // Ten pixels of 24 bits make a 30-byte row. A stride of 20 is too short, and 40 leaves 8 when
    // divided by 16. With alignment 16 alone, 30 is rounded up to 32. With no request the lock is
    // direct and shows the bitmap's own stride, 20 x 3 = 60. Alignments 0 and 12 are refused, as
    // neither is a power of two.
    const InitCase cases[] = {
        {"stride 64, alignment 16", {1, 0, 10, 2}, 1, true, 16, true, 64, S_OK, 64},
        {"stride shorter than the row", {1, 0, 10, 2}, 1, true, 16, true, 20, E_INVALIDARG, 0},
        {"stride not a multiple of the alignment", {1, 0, 10, 2}, 1, true, 16, true, 40, E_INVALIDARG, 0},
        {"alignment only: own buffer", {1, 0, 10, 2}, 3, true, 16, false, 0, S_OK, 32},
        {"alignment 0", {0, 0, 10, 2}, 1, true, 0, false, 0, E_INVALIDARG, 0},
        {"alignment 12", {0, 0, 10, 2}, 1, true, 12, false, 0, E_INVALIDARG, 0},
        {"small alignment", {1, 0, 10, 2}, 2, true, 2, true, 32, S_OK, 32},
        {"no requests: direct", {1, 1, 10, 2}, 3, false, 0, false, 0, S_OK, 60},
    };
    for (const InitCase& c : cases) {
        CountingHost* host = new CountingHost(inner.GetInterfacePtr());
        // This reference outlives the lock, so the count can still be read after the lock has let
        // go of the host.
        KvComPtr<IKVWicBitmapLockHost> hostRef(host);
        {
            // The lock lives in an inner block so that it is destroyed, and its flag given back,
            // before the count is checked.
            KvComPtr<IKVWicBitmapLock> lock;
            ASSERT_EQ(KVWicBitmapLockImpl::CreateObject(&lock), S_OK);
            const HRESULT hr = lock->InitializeEx(host, &c.rect, c.mode, c.hasAlignment ? &c.alignment : nullptr,
                                                  c.hasStride ? &c.stride : nullptr);
            ASSERT_EQ(hr, c.want) << c.what;
            if (SUCCEEDED(hr)) {
                const LockView v = View(lock.GetInterfacePtr());
                if (c.wantStride != 0) {
                    EXPECT_EQ(v.stride, c.wantStride) << c.what;
                }
                if (c.hasAlignment) {
                    // The address itself must be a multiple of the requested alignment, not just
                    // the stride.
                    EXPECT_EQ(reinterpret_cast<uintptr_t>(v.data) % c.alignment, 0u) << c.what;
                }
                // A lock can be initialised once. The refused second call must not disturb the
                // first one's state: the count below still has to be exactly 1 for a writer.
                EXPECT_EQ(lock->InitializeEx(host, &c.rect, c.mode, nullptr, nullptr),
                          HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED));
            }
        }
        // The && binds tighter than the ?:, so 1 is expected only for a case that both succeeds
        // and asks to write. Readers and refused requests must not clear a flag they never took.
        EXPECT_EQ(host->clears, SUCCEEDED(c.want) && (c.mode & WICBitmapLockWrite) ? 1 : 0) << c.what;
        UINT flags = 9;
        inner->GetLockFlags(nullptr, &flags);
        // Read from the inner host because all cases share one bitmap; a flag left behind would
        // make the next writing case fail.
        EXPECT_EQ(flags, 0u) << c.what;
    }
}

TEST(BitmapLock, GettersBeforeInitialisation) {
    KvComPtr<IKVWicBitmapLock> lock;
    ASSERT_EQ(KVWicBitmapLockImpl::CreateObject(&lock), S_OK);
    UINT a = 0, b = 0;
    BYTE* p = nullptr;
    GUID g{};
    EXPECT_EQ(lock->GetSize(&a, &b), WINCODEC_ERR_NOTINITIALIZED);
    EXPECT_EQ(lock->GetStride(&a), WINCODEC_ERR_NOTINITIALIZED);
    EXPECT_EQ(lock->GetDataPointer(&a, &p), WINCODEC_ERR_NOTINITIALIZED);
    EXPECT_EQ(lock->GetPixelFormat(&g), WINCODEC_ERR_NOTINITIALIZED);
    // The lock is still uninitialised here, yet the answer is E_INVALIDARG: null outputs are
    // checked before the state.
    EXPECT_EQ(lock->GetSize(&a, nullptr), E_INVALIDARG);
    EXPECT_EQ(lock->GetStride(nullptr), E_INVALIDARG);
    EXPECT_EQ(lock->GetDataPointer(nullptr, &p), E_INVALIDARG);
    EXPECT_EQ(lock->GetPixelFormat(nullptr), E_INVALIDARG);
    // Unlike the getters, discarding on an uninitialised lock succeeds, as there is nothing to
    // drop.
    EXPECT_EQ(lock->DiscardChanges(), S_OK);
    const WICRect r{0, 0, 1, 1};
    EXPECT_EQ(lock->Initialize(nullptr, &r, 1), E_INVALIDARG);
    // The factory reports a null output as E_POINTER, while the lock's methods use E_INVALIDARG.
    EXPECT_EQ(KVWicBitmapLockImpl::CreateObject(nullptr), E_POINTER);
}

TEST(BitmapLock, OwnBuffersAreCountedInTheMemoryTotal) {
    KvComPtr<IWICBitmap> bitmap = MakeStandalone(64, 64, GUID_WICPixelFormatBlackWhite);
    ASSERT_TRUE(bitmap);
    // Taken after the bitmap exists, so its storage cancels out and the difference is the lock's
    // buffer alone.
    const int64_t before = KVWICKERNEL_TRACE::GetMemoryUsageTotal();
    // The left edge at bit 1 forces an own buffer. A row of 40 bits rounds up to two 32-bit words,
    // which gives the 8-byte stride.
    const WICRect rect{1, 0, 40, 10};
    {
        KvComPtr<IWICBitmapLock> lock = LockOf(bitmap.GetInterfacePtr(), &rect, WICBitmapLockRead);
        ASSERT_TRUE(lock);
        EXPECT_EQ(KVWICKERNEL_TRACE::GetMemoryUsageTotal() - before, 80);  // stride 8 x 10 rows
    }
    EXPECT_EQ(KVWICKERNEL_TRACE::GetMemoryUsageTotal(), before);
}

// Writers on several threads exclude each other; readers never fail. Block storage
// is shared by all of them, so the tiled bitmap also checks its serialisation.
TEST(BitmapLock, LocksFromSeveralThreads) {
    const UINT tile = KVWICKERNEL_UTILITY::ChooseGoodTileSize(8);
    KvComPtr<IWICBitmap> tiled = MakeStandalone(16384, 8192, GUID_WICPixelFormat8bppGray, tile, tile);
    KvComPtr<IWICBitmap> normal = MakeStandalone(256, 256, GUID_WICPixelFormat8bppGray);
    ASSERT_TRUE(tiled && normal);
    for (IWICBitmap* bitmap : {tiled.GetInterfacePtr(), normal.GetInterfacePtr()}) {
        std::atomic<int> activeWriters{0};
        std::atomic<int> overlaps{0};
        std::atomic<int> writes{0};
        std::atomic<int> readFailures{0};
        kvtest::TestThreads threads;
        for (int t = 0; t < 6; ++t) {
            // The thread number is captured by value because the loop goes on changing it.
            // Everything else is captured by reference, which works because the threads are joined
            // before these variables go out of scope.
            KV_START_THREAD_OR_SKIP(threads, [&, t] {
                // Rectangles across tile seams, so locks of the tiled bitmap use own buffers.
                const WICRect rect{static_cast<INT>(tile) - 8 + t, static_cast<INT>(tile) - 4, 16, 8};
                const WICRect clipped{t, t, 16, 8};
                // On the tiled bitmap the rectangle runs from tile - 8 + t to tile + 8 + t, so for
                // t from 0 to 5 it crosses the vertical seam, and its 8 rows lie four on each side
                // of the horizontal one.
                const WICRect& r = bitmap == tiled.GetInterfacePtr() ? rect : clipped;
                for (int i = 0; i < 200; ++i) {
                    HRESULT hr = S_OK;
                    // Each thread alternates, making 100 write attempts and 100 read locks.
                    if (i % 2 == 0) {
                        KvComPtr<IWICBitmapLock> lock = LockOf(bitmap, &r, WICBitmapLockRead | WICBitmapLockWrite, &hr);
                        if (hr == S_OK) {
                            // fetch_add returns the count before this writer joined. Anything but
                            // 0 means another thread was between its lock and its release at the
                            // same moment.
                            if (activeWriters.fetch_add(1) != 0) {
                                overlaps.fetch_add(1);
                            }
                            const LockView v = View(lock.GetInterfacePtr());
                            std::memset(v.data, t + 1, v.stride);
                            // Must come before the lock is released at the end of this block. Done
                            // later, the next writer could be let in while the count is still 1
                            // and be reported as a false overlap.
                            activeWriters.fetch_sub(1);
                            writes.fetch_add(1);
                        } else if (hr != E_FAIL) {
                            readFailures.fetch_add(1);
                        }
                    } else {
                        KvComPtr<IWICBitmapLock> lock = LockOf(bitmap, &r, WICBitmapLockRead, &hr);
                        if (hr != S_OK) {
                            readFailures.fetch_add(1);
                        }
                    }
                }
            });
        }
        // The counters are final only once all threads have ended.
        threads.Join();
        EXPECT_EQ(overlaps.load(), 0);
        EXPECT_EQ(readFailures.load(), 0);
        // How many writers are refused depends on timing, so the test asks only that some got
        // through. With none, the overlap check would pass without having tested anything.
        EXPECT_GT(writes.load(), 0);
        UINT flags = 9;
        AsBase(bitmap)->GetLockFlags(nullptr, &flags);
        EXPECT_EQ(flags, 0u);
    }
}

}  // namespace
