// The thumbnail: the longer side becomes 160, the other rounds half away from zero
// and never drops below 1; small images keep their size through the equal-size copy.
#include <gtest/gtest.h>

#include "imageutil/KvWicImageUtil_Resize.h"
#include "imageutil/KvWicImageUtil_Thumbnail.h"
#include "tests/imageutil/imageop_test_support.h"

using namespace optest;
using KVWICIMAGE_UTILITY::IMAGE_MISC::GetThumbnail;
using KVWICIMAGE_UTILITY::IMAGE_RESIZE::KviResizeEngine;
using KVWICIMAGE_UTILITY::IMAGE_RESIZE::KvTestHook_GetLastResizeEngine;

namespace {

TEST(GetThumbnail, Sizes) {
    // Rows cover both orientations and both sides of the 160 limit: 100x400 gives 100 * 160 / 400
    // = 40, while 161x1 gives 0.99, which rounds to 1 without needing the minimum.
    const struct {
        UINT w, h, tw, th;
    } cases[] = {
        {1000, 10, 160, 2},   // 1.6 rounds up
        {10000, 10, 160, 1},  // 0.16 rounds to 0, raised to 1
        {160, 100, 160, 100},
        {200, 200, 160, 160},
        {100, 400, 40, 160},
        {320, 5, 160, 3},     // 2.5: halves go away from zero
        {161, 1, 160, 1},
    };
    for (const auto& c : cases) {
        KvComPtr<IWICBitmap> source = MakeBitmap(c.w, c.h, GUID_WICPixelFormat8bppGray);
        KvComPtr<IWICBitmap> thumbnail;
        // An assertion rather than an expectation, because the lines below dereference the
        // thumbnail.
        ASSERT_EQ(GetThumbnail(source, thumbnail.put()), S_OK) << c.w << "x" << c.h;
        UINT w = 0, h = 0;
        ASSERT_EQ(thumbnail->GetSize(&w, &h), S_OK);
        EXPECT_EQ(w, c.tw) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.th) << c.w << "x" << c.h;
    }
}

TEST(GetThumbnail, SmallImageIsAnExactCopyThroughTheEqualSizePath) {
    std::vector<BYTE> pixels(160 * 100 * 3);
    // The factor 7 makes neighbouring bytes differ, and rows 480 bytes apart differ by 3360 mod
    // 256 = 32, so swapped channels or shifted rows would show.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<BYTE>(i * 7);
    KvComPtr<IWICBitmap> source = MakeBitmap(160, 100, GUID_WICPixelFormat24bppBGR, pixels);
    KvComPtr<IWICBitmap> thumbnail;
    ASSERT_EQ(GetThumbnail(source, thumbnail.put()), S_OK);
    // The hook reports the latest resize, so read it before anything else resizes; matching pixels
    // alone would not prove which path ran.
    EXPECT_EQ(KvTestHook_GetLastResizeEngine(), KviResizeEngine::SameSizeCopy);
    // The caller must get a separate bitmap, not another reference to the source.
    EXPECT_NE(thumbnail.get(), source.get());
    EXPECT_EQ(ReadPixels(thumbnail), pixels);
}

TEST(GetThumbnail, Refusals) {
    KvComPtr<IWICBitmap> source = MakeBitmap(4, 4, GUID_WICPixelFormat8bppGray);
    KvComPtr<IWICBitmap> thumbnail;
    // Each call has just one bad argument, so neither null check can hide the other.
    EXPECT_EQ(GetThumbnail(nullptr, thumbnail.put()), E_INVALIDARG);
    EXPECT_EQ(GetThumbnail(source, nullptr), E_INVALIDARG);
}

}  // namespace
