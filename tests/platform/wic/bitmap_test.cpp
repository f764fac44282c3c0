// System bitmaps: creation rules, the CopyPixels contract and locks (in place and
// through a shadow buffer for rectangles that start inside a byte).
#include <cstring>
#include <thread>

#include "tests/platform/wic/wic_test_util.h"
#include "tests/platform/test_threads.h"

namespace {

using wictest::GetPixel;
using wictest::SetPixel;

TEST(WicBitmap, CreateGivesZeroedPixelsPaddedRowsAndDefaults) {
    KvComPtr<IWICBitmap> bmp;
    ASSERT_EQ(KvWicCreateBitmap(33, 3, GUID_WICPixelFormatBlackWhite, WICBitmapCacheOnLoad, bmp.put()), S_OK);
    KvComPtr<IWICBitmapLock> lock;
    ASSERT_EQ(bmp->Lock(nullptr, WICBitmapLockRead, lock.put()), S_OK);
    UINT stride = 0, size = 0;
    BYTE* data = nullptr;
    ASSERT_EQ(lock->GetStride(&stride), S_OK);
    ASSERT_EQ(lock->GetDataPointer(&size, &data), S_OK);
    EXPECT_EQ(stride, 8u);  // 33 bits rounded up to 4 bytes
    // The last row counts without its padding: 33 bits take 5 bytes, so the size is 21 and not 24.
    EXPECT_EQ(size, 2 * 8u + 5);
    // This range includes the padding of the first two rows, which must be zero as well.
    for (UINT i = 0; i < size; ++i) {
        ASSERT_EQ(data[i], 0);
    }
    double dx = 0, dy = 0;
    ASSERT_EQ(bmp->GetResolution(&dx, &dy), S_OK);
    EXPECT_EQ(dx, 96.0);
    KvComPtr<IWICPalette> pal;
    ASSERT_EQ(KvWicCreatePalette(pal.put()), S_OK);
    // A new bitmap has no palette, and copying it reports that instead of succeeding with an empty
    // one.
    EXPECT_EQ(bmp->CopyPalette(pal), WINCODEC_ERR_PALETTEUNAVAILABLE);
    // Not one of the engine's own bitmaps, nor anything else.
    KvComPtr<IWICBitmapLock> notALock;
    EXPECT_EQ(bmp->QueryInterface(IID_IWICBitmapLock, notALock.put_void()), E_NOINTERFACE);
    const IID engineBitmap = KvMakeGuid("0108a054-f8ce-4f27-bc53-6e94b35468fe");
    void* p = nullptr;
    EXPECT_EQ(bmp->QueryInterface(engineBitmap, &p), E_NOINTERFACE);
}

TEST(WicBitmap, CreationArgumentsAreChecked) {
    KvComPtr<IWICBitmap> bmp;
    EXPECT_EQ(KvWicCreateBitmap(0, 5, GUID_WICPixelFormat8bppGray, WICBitmapCacheOnLoad, bmp.put()), E_INVALIDARG);
    EXPECT_EQ(KvWicCreateBitmap(5, 5, GUID_WICPixelFormatDontCare, WICBitmapCacheOnLoad, bmp.put()),
              WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
    // The cast makes a value past the last cache option, WICBitmapCacheOnLoad, which is 2.
    EXPECT_EQ(KvWicCreateBitmap(5, 5, GUID_WICPixelFormat8bppGray, WICBitmapCreateCacheOption(3), bmp.put()),
              E_INVALIDARG);
    // A stride that does not fit in 32 bits, and a size that cannot be allocated.
    EXPECT_EQ(KvWicCreateBitmap(0x7FFFFFFF, 1, GUID_WICPixelFormat128bppRGBAFloat, WICBitmapCacheOnLoad, bmp.put()),
              WINCODEC_ERR_VALUEOVERFLOW);
    // The stride, 0x80000000 after padding, still fits in 32 bits, so this gets past the overflow
    // check and fails on the size of nearly 2^62 bytes.
    EXPECT_EQ(KvWicCreateBitmap(0x7FFFFFFF, 0x7FFFFFFF, GUID_WICPixelFormat8bppGray, WICBitmapCacheOnLoad, bmp.put()),
              E_OUTOFMEMORY);

    BYTE buf[64] = {};
    // stride x height checked in 64 bits: 0x10000 x 0x10001 would wrap to 0x10000 in 32.
    EXPECT_EQ(KvWicCreateBitmapFromMemory(4, 0x10001, GUID_WICPixelFormat8bppGray, 0x10000, sizeof buf, buf, bmp.put()),
              WINCODEC_ERR_INSUFFICIENTBUFFER);
    EXPECT_EQ(KvWicCreateBitmapFromMemory(9, 2, GUID_WICPixelFormat8bppGray, 8, sizeof buf, buf, bmp.put()),
              E_INVALIDARG);  // stride shorter than a row
    // Two rows of 8 bytes need 16, one more than is declared.
    EXPECT_EQ(KvWicCreateBitmapFromMemory(8, 2, GUID_WICPixelFormat8bppGray, 8, 15, buf, bmp.put()),
              WINCODEC_ERR_INSUFFICIENTBUFFER);
    EXPECT_EQ(KvWicCreateBitmapFromMemory(8, 2, GUID_WICPixelFormat8bppGray, 8, 16, nullptr, bmp.put()),
              E_INVALIDARG);
    // The last row needs only its own bytes.
    EXPECT_EQ(KvWicCreateBitmapFromMemory(8, 2, GUID_WICPixelFormat8bppGray, 12, 20, buf, bmp.put()), S_OK);
}

TEST(WicBitmap, FromSourceCopiesPixelsFormatResolutionAndPalette) {
    std::vector<BYTE> px;
    // Ten pixels of 4 bits fill 5 bytes, so px holds the rows without padding, 5 bytes apart.
    KvComPtr<IWICBitmap> src = wictest::RandomBitmap(10, 7, GUID_WICPixelFormat4bppIndexed, 4, 5, &px);
    ASSERT_EQ(src->SetResolution(200.0, 100.0), S_OK);
    KvComPtr<IWICPalette> pal;
    ASSERT_EQ(KvWicCreatePalette(pal.put()), S_OK);
    ASSERT_EQ(pal->InitializePredefined(WICBitmapPaletteTypeFixedGray16, FALSE), S_OK);
    ASSERT_EQ(src->SetPalette(pal), S_OK);

    KvComPtr<IWICBitmap> copy, part;
    ASSERT_EQ(KvWicCreateBitmapFromSource(src, WICBitmapCacheOnLoad, copy.put()), S_OK);
    ASSERT_EQ(KvWicCreateBitmapFromSourceRect(src, 3, 2, 6, 4, part.put()), S_OK);
    // Columns 5 to 10 are asked for, but the last one is 9. The failed call was given the same
    // pointer, so the part is created again before it is examined.
    EXPECT_EQ(KvWicCreateBitmapFromSourceRect(src, 5, 0, 6, 1, part.put()), E_INVALIDARG);
    ASSERT_EQ(KvWicCreateBitmapFromSourceRect(src, 3, 2, 6, 4, part.put()), S_OK);

    // The copy is independent of later changes to the source.
    {
        KvComPtr<IWICBitmapLock> lock;
        // The scope releases this write lock before the copies are read. From here on px is the
        // only record of the original pixels.
        ASSERT_EQ(src->Lock(nullptr, WICBitmapLockWrite, lock.put()), S_OK);
        UINT size = 0;
        BYTE* data = nullptr;
        ASSERT_EQ(lock->GetDataPointer(&size, &data), S_OK);
        std::memset(data, 0, size);
    }
    GUID fmt{};
    ASSERT_EQ(part->GetPixelFormat(&fmt), S_OK);
    EXPECT_EQ(fmt, GUID_WICPixelFormat4bppIndexed);
    double dx = 0, dy = 0;
    ASSERT_EQ(part->GetResolution(&dx, &dy), S_OK);
    EXPECT_EQ(dx, 200.0);
    EXPECT_EQ(dy, 100.0);
    KvComPtr<IWICPalette> got;
    ASSERT_EQ(KvWicCreatePalette(got.put()), S_OK);
    ASSERT_EQ(part->CopyPalette(got), S_OK);
    WICBitmapPaletteType type{};
    // The palette keeps its predefined type on the way through the source, the copy and the second
    // palette object.
    ASSERT_EQ(got->GetType(&type), S_OK);
    EXPECT_EQ(type, WICBitmapPaletteTypeFixedGray16);

    // Six pixels of 4 bits take 3 bytes, so the part's rows are 3 bytes apart and the whole copy's
    // 5.
    BYTE whole[7 * 5], rect[4 * 3];
    ASSERT_EQ(copy->CopyPixels(nullptr, 5, sizeof whole, whole), S_OK);
    ASSERT_EQ(part->CopyPixels(nullptr, 3, sizeof rect, rect), S_OK);
    for (UINT y = 0; y < 7; ++y) {
        for (UINT x = 0; x < 10; ++x) {
            ASSERT_EQ(GetPixel(whole + y * 5, x, 4), GetPixel(px.data() + y * 5, x, 4));
        }
    }
    for (UINT y = 0; y < 4; ++y) {
        for (UINT x = 0; x < 6; ++x) {
            // Pixel (0, 0) of the part is (3, 2) of the source. Pixel 3 sits in the low half of
            // its byte, so the copy has to shift the row by half a byte rather than move whole
            // bytes.
            ASSERT_EQ(GetPixel(rect + y * 3, x, 4), GetPixel(px.data() + (y + 2) * 5, x + 3, 4));
        }
    }
}

TEST(WicBitmap, CopyPixelsContract) {
    std::vector<BYTE> px;
    // 21 pixels of 1 bit take 3 bytes, with 3 bits left over in the last one.
    KvComPtr<IWICBitmap> bmp = wictest::RandomBitmap(21, 4, GUID_WICPixelFormat1bppIndexed, 1, 3, &px);
    BYTE out[4 * 4];
    struct Case {
        WICRect rect;
        UINT stride, size;
        HRESULT expect;
    } cases[] = {
        {{0, 0, 22, 1}, 4, 16, E_INVALIDARG},                      // one pixel past the right edge
        {{-1, 0, 2, 1}, 4, 16, E_INVALIDARG},                      // negative origin
        {{0, 3, 1, 2}, 4, 16, E_INVALIDARG},                       // past the bottom
        {{0, 0, 21, 4}, 2, 16, WINCODEC_ERR_INSUFFICIENTBUFFER},   // stride shorter than 3 bytes
        {{0, 0, 21, 4}, 4, 14, WINCODEC_ERR_INSUFFICIENTBUFFER},   // 3 x 4 + 3 = 15 needed
        {{0, 0, 21, 4}, 4, 15, S_OK},
        {{5, 1, 0, 2}, 4, 0, S_OK},                                // empty: nothing copied
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bmp->CopyPixels(&c.rect, c.stride, c.size, out), c.expect)
            << c.rect.X << "," << c.rect.Y << " " << c.rect.Width << "x" << c.rect.Height;
    }
    // A null rectangle means the whole bitmap, but a null buffer is refused even with a sufficient
    // size.
    EXPECT_EQ(bmp->CopyPixels(nullptr, 4, 16, nullptr), E_INVALIDARG);

    // A rectangle at an odd x lands at bit 0; the rest of its last byte and the bytes
    // after it are untouched.
    std::memset(out, 0xFF, sizeof out);
    const WICRect r{3, 1, 6, 2};
    ASSERT_EQ(bmp->CopyPixels(&r, 4, 8, out), S_OK);
    for (UINT y = 0; y < 2; ++y) {
        for (UINT x = 0; x < 6; ++x) {
            EXPECT_EQ(GetPixel(out + y * 4, x, 1), GetPixel(px.data() + (y + 1) * 3, x + 3, 1));
        }
        // Six pixels fill the upper six bits of the byte, so the lower two, mask 0x03, must still
        // hold the 0xFF fill.
        EXPECT_EQ(out[y * 4] & 0x03, 0x03);
        EXPECT_EQ(out[y * 4 + 1], 0xFF);
    }
}

TEST(WicBitmap, LockInPlaceOnByteBoundaries) {
    std::vector<BYTE> px;
    KvComPtr<IWICBitmap> bmp = wictest::RandomBitmap(10, 6, GUID_WICPixelFormat24bppBGR, 24, 30, &px);
    // At 24 bits a pixel starts on a whole byte whatever its x, so the lock can point straight
    // into the bitmap.
    const WICRect r{2, 1, 5, 3};
    KvComPtr<IWICBitmapLock> lock;
    ASSERT_EQ(bmp->Lock(&r, WICBitmapLockRead | WICBitmapLockWrite, lock.put()), S_OK);
    UINT stride = 0, size = 0, w = 0, h = 0;
    BYTE* data = nullptr;
    ASSERT_EQ(lock->GetStride(&stride), S_OK);
    ASSERT_EQ(lock->GetDataPointer(&size, &data), S_OK);
    ASSERT_EQ(lock->GetSize(&w, &h), S_OK);
    EXPECT_EQ(stride, 32u);  // the bitmap's own padded stride
    // Two full strides and the 15 bytes of the last five pixels: 79.
    EXPECT_EQ(size, 2 * 32u + 15);
    EXPECT_EQ(w, 5u);
    // px has rows of 30 bytes without padding, so the rectangle starts one row down and 2 x 3 = 6
    // bytes in.
    EXPECT_EQ(std::memcmp(data, px.data() + 30 + 6, 15), 0);
    data[stride] = 0x42;  // pixel (2, 2), visible at once
    BYTE pixel[3];
    const WICRect one{2, 2, 1, 1};
    // Reading while the write lock is still held must succeed and show the new byte, since the
    // lock has no buffer of its own.
    ASSERT_EQ(bmp->CopyPixels(&one, 3, 3, pixel), S_OK);
    EXPECT_EQ(pixel[0], 0x42);

    // The pointer stays valid after the caller drops the bitmap.
    bmp = nullptr;
    // The lock keeps the pixel memory alive, so this writes to memory that still exists.
    data[0] = 1;
    EXPECT_EQ(lock->GetDataPointer(&size, &data), S_OK);
}

TEST(WicBitmap, ShadowLockForOneBitRectangleAtOddX) {
    std::vector<BYTE> px;
    KvComPtr<IWICBitmap> bmp = wictest::RandomBitmap(70, 5, GUID_WICPixelFormatBlackWhite, 1, 9, &px);
    std::vector<BYTE> before(9 * 5);
    // Taken through CopyPixels and not from px, so that the whole-byte comparison further down
    // sets like against like, including the two unused bits at the end of each 9-byte row.
    ASSERT_EQ(bmp->CopyPixels(nullptr, 9, 45, before.data()), S_OK);

    // x = 3 lies inside a byte, where no pointer can point, so the lock works on a buffer in which
    // that pixel has moved to bit 0.
    const WICRect r{3, 1, 33, 3};
    {
        KvComPtr<IWICBitmapLock> lock;
        ASSERT_EQ(bmp->Lock(&r, WICBitmapLockRead | WICBitmapLockWrite, lock.put()), S_OK);
        UINT stride = 0, size = 0;
        BYTE* data = nullptr;
        ASSERT_EQ(lock->GetStride(&stride), S_OK);
        ASSERT_EQ(lock->GetDataPointer(&size, &data), S_OK);
        EXPECT_EQ(stride, 8u);  // (33 + 31) / 32 x 4
        // Three full strides: unlike the lock in place, the shadow buffer counts the padding of
        // its last row.
        EXPECT_EQ(size, 24u);
        for (UINT y = 0; y < 3; ++y) {
            for (UINT x = 0; x < 33; ++x) {
                ASSERT_EQ(GetPixel(data + y * stride, x, 1), GetPixel(before.data() + (y + 1) * 9, x + 3, 1));
            }
        }
        // Invert the rectangle and scribble over the padding after its pixels.
        for (UINT y = 0; y < 3; ++y) {
            for (UINT x = 0; x < 33; ++x) {
                SetPixel(data + y * stride, x, 1, GetPixel(data + y * stride, x, 1) ^ 1);
            }
            std::memset(data + y * stride + 5, 0xFF, 3);
            // Byte 4 holds pixel 32 in its top bit; the mask sets the seven bits after it and
            // leaves the pixel alone.
            data[y * stride + 4] |= 0x7F;
        }
        // Not written back until the lock goes.
        std::vector<BYTE> during(45);
        // CopyPixels is not refused during the write lock, but it still sees the old pixels.
        ASSERT_EQ(bmp->CopyPixels(nullptr, 9, 45, during.data()), S_OK);
        EXPECT_EQ(during, before);
    }
    std::vector<BYTE> after(45);
    // The lock went with the scope above, so its pixels are in the bitmap by now.
    ASSERT_EQ(bmp->CopyPixels(nullptr, 9, 45, after.data()), S_OK);
    for (UINT y = 0; y < 5; ++y) {
        for (UINT x = 0; x < 70; ++x) {
            // The rectangle ends before column 3 + 33 = 36 and row 1 + 3 = 4. Padding wrongly
            // written back would show from column 36 on.
            const bool inside = y >= 1 && y < 4 && x >= 3 && x < 36;
            ASSERT_EQ(GetPixel(after.data() + y * 9, x, 1), GetPixel(before.data() + y * 9, x, 1) ^ (inside ? 1 : 0))
                << x << "," << y;
        }
    }

    // A read-only shadow lock writes nothing back.
    {
        KvComPtr<IWICBitmapLock> lock;
        ASSERT_EQ(bmp->Lock(&r, WICBitmapLockRead, lock.put()), S_OK);
        UINT size = 0;
        BYTE* data = nullptr;
        ASSERT_EQ(lock->GetDataPointer(&size, &data), S_OK);
        // The memory can be written to even under a read lock; what matters is that these zeros
        // are dropped on release.
        std::memset(data, 0, size);
    }
    std::vector<BYTE> again(45);
    ASSERT_EQ(bmp->CopyPixels(nullptr, 9, 45, again.data()), S_OK);
    EXPECT_EQ(again, after);
}

TEST(WicBitmap, LocksExcludeWritersAndCheckArguments) {
    KvComPtr<IWICBitmap> bmp;
    ASSERT_EQ(KvWicCreateBitmap(8, 8, GUID_WICPixelFormat8bppGray, WICBitmapCacheOnLoad, bmp.put()), S_OK);
    KvComPtr<IWICBitmapLock> a, b, c;
    // Read is 1 and write is 2, so 0 asks for no access and 4 is an unknown flag.
    EXPECT_EQ(bmp->Lock(nullptr, 0, a.put()), E_INVALIDARG);
    EXPECT_EQ(bmp->Lock(nullptr, 4, a.put()), E_INVALIDARG);
    // Columns 4 to 8, one past the last column of an 8-pixel row.
    const WICRect outside{4, 4, 5, 1};
    EXPECT_EQ(bmp->Lock(&outside, WICBitmapLockRead, a.put()), E_INVALIDARG);
    EXPECT_EQ(bmp->Lock(nullptr, WICBitmapLockRead, nullptr), E_INVALIDARG);

    ASSERT_EQ(bmp->Lock(nullptr, WICBitmapLockRead, a.put()), S_OK);
    ASSERT_EQ(bmp->Lock(nullptr, WICBitmapLockRead, b.put()), S_OK);
    // A conflicting lock fails at once instead of waiting, so one thread can test it without
    // blocking itself.
    EXPECT_EQ(bmp->Lock(nullptr, WICBitmapLockWrite, c.put()), WINCODEC_ERR_ALREADYLOCKED);
    // Both readers have to go before a writer is let in.
    a = nullptr;
    b = nullptr;
    ASSERT_EQ(bmp->Lock(nullptr, WICBitmapLockWrite, c.put()), S_OK);
    // A writer shuts out readers as well as other writers, until its lock is released below.
    EXPECT_EQ(bmp->Lock(nullptr, WICBitmapLockRead, a.put()), WINCODEC_ERR_ALREADYLOCKED);
    EXPECT_EQ(bmp->Lock(nullptr, WICBitmapLockWrite, b.put()), WINCODEC_ERR_ALREADYLOCKED);
    c = nullptr;
    EXPECT_EQ(bmp->Lock(nullptr, WICBitmapLockWrite, b.put()), S_OK);
}

TEST(WicBitmap, ConcurrentReadersAndPaletteChanges) {
    std::vector<BYTE> px;
    KvComPtr<IWICBitmap> bmp = wictest::RandomBitmap(64, 64, GUID_WICPixelFormat8bppIndexed, 8, 64, &px);
    KvComPtr<IWICPalette> gray;
    ASSERT_EQ(KvWicCreatePalette(gray.put()), S_OK);
    ASSERT_EQ(gray->InitializePredefined(WICBitmapPaletteTypeFixedGray256, FALSE), S_OK);
    std::atomic<int> failures{0};
    // Declared after everything the threads use by reference, so on an early return its destructor
    // joins them before those objects go.
    kvtest::TestThreads threads;
    for (int t = 0; t < 4; ++t) {
        KV_START_THREAD_OR_SKIP(threads, [&, t] {
            std::vector<BYTE> out(64 * 64);
            KvComPtr<IWICPalette> pal;
            KvWicCreatePalette(pal.put());
            for (int i = 0; i < 200; ++i) {
                // No thread changes the pixels, so each copy must match px exactly, whatever
                // happens to the palette meanwhile.
                if (FAILED(bmp->CopyPixels(nullptr, 64, UINT(out.size()), out.data())) || out != px) {
                    ++failures;
                }
                // One thread sets the palette while the other three copy it. A copy may come
                // before the first set, so a missing palette is not counted as a failure.
                if (t == 0) {
                    bmp->SetPalette(gray);
                } else {
                    const HRESULT hr = bmp->CopyPalette(pal);
                    if (hr != S_OK && hr != WINCODEC_ERR_PALETTEUNAVAILABLE) {
                        ++failures;
                    }
                }
            }
        });
    }
    // The threads must have ended before the total is read, or late failures would be missed.
    threads.Join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
