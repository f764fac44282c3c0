// The clipper: a lazy view of a rectangle.
#include <cstring>

#include "tests/platform/wic/wic_test_util.h"

namespace {

// A failed Initialize leaves the clipper unset, so the later valid call still succeeds; only a
// second call after that is refused.
TEST(WicClipper, ServesTheRectangleLazily) {
    std::vector<BYTE> px;
    KvComPtr<IWICBitmap> bmp = wictest::RandomBitmap(20, 10, GUID_WICPixelFormat4bppGray, 4, 10, &px);
    KvComPtr<IWICBitmapClipper> clip;
    ASSERT_EQ(KvWicCreateClipper(clip.put()), S_OK);
    UINT w = 0, h = 0;
    EXPECT_EQ(clip->GetSize(&w, &h), WINCODEC_ERR_NOTINITIALIZED);

    // Against the 20 x 10 source, 16 + 5 = 21 passes the right edge and 6 + 5 = 11 the bottom.
    struct Bad {
        WICRect r;
    } bad[] = {{{-1, 0, 5, 5}}, {{16, 0, 5, 5}}, {{0, 6, 5, 5}}, {{0, 0, 0, 5}}, {{2, 2, 5, -1}}};
    for (const Bad& b : bad) {
        EXPECT_EQ(clip->Initialize(bmp, &b.r), E_INVALIDARG) << b.r.X << "," << b.r.Y;
    }
    EXPECT_EQ(clip->Initialize(bmp, nullptr), E_INVALIDARG);
    const WICRect r{3, 2, 11, 7};
    ASSERT_EQ(clip->Initialize(bmp, &r), S_OK);
    EXPECT_EQ(clip->Initialize(bmp, &r), WINCODEC_ERR_WRONGSTATE);
    ASSERT_EQ(clip->GetSize(&w, &h), S_OK);
    EXPECT_EQ(w, 11u);
    EXPECT_EQ(h, 7u);

    // Lazy: a change to the source after Initialize shows through.
    {
        // The inner scope releases the write lock before the clipper reads the bitmap.
        KvComPtr<IWICBitmapLock> lock;
        ASSERT_EQ(bmp->Lock(nullptr, WICBitmapLockWrite, lock.put()), S_OK);
        UINT size = 0;
        BYTE* data = nullptr;
        ASSERT_EQ(lock->GetDataPointer(&size, &data), S_OK);
        data[3 * 12 + 2] = 0xAB;  // pixels (4, 3) and (5, 3); the bitmap's stride is 12
        px[3 * 10 + 2] = 0xAB;
    }
    BYTE out[7 * 8];
    std::memset(out, 0xEE, sizeof out);
    // Offsets add: (1, 1) inside the clip at (3, 2) is source (4, 3), the edited pair. Nine 4-bit
    // pixels fill 5 bytes, so byte 5 of each output row must stay 0xEE.
    const WICRect sub{1, 1, 9, 5};
    ASSERT_EQ(clip->CopyPixels(&sub, 8, sizeof out, out), S_OK);
    for (UINT y = 0; y < 5; ++y) {
        for (UINT x = 0; x < 9; ++x) {
            ASSERT_EQ(wictest::GetPixel(out + y * 8, x, 4), wictest::GetPixel(px.data() + (y + 3) * 10, x + 4, 4));
        }
        EXPECT_EQ(out[y * 8 + 5], 0xEE);
    }
    // 3 + 9 = 12 passes the clip's width of 11, though the source has pixels there.
    const WICRect past{3, 0, 9, 1};
    EXPECT_EQ(clip->CopyPixels(&past, 8, sizeof out, out), E_INVALIDARG);
    // Eleven 4-bit pixels need 6 bytes a row, so a stride of 5 is too small.
    EXPECT_EQ(clip->CopyPixels(nullptr, 5, sizeof out, out), WINCODEC_ERR_INSUFFICIENTBUFFER);
    KvComPtr<IWICPalette> pal;
    ASSERT_EQ(KvWicCreatePalette(pal.put()), S_OK);
    EXPECT_EQ(clip->CopyPalette(pal), WINCODEC_ERR_PALETTEUNAVAILABLE);
}

}  // namespace
