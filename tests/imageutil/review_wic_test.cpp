// Edge cases of the banded reads of the integer scale-down stage.
#include <gtest/gtest.h>

#include <vector>

#include "imageop_test_support.h"
#include "imageutil/IntegerScaleDown.h"

namespace {

using namespace optest;

// An output of zero width or height has no block to read: refused as an empty working
// buffer, never a division by zero on the band size.
TEST(ReviewWicScaleDown, EmptyOutputIsRefusedWithoutCrashing) {
    KvComPtr<IWICBitmap> bitmap = MakeBitmap(4, 4, GUID_WICPixelFormat8bppGray);
    const struct {
        UINT width, height;
    } cases[] = {{0, 2}, {2, 0}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        KvComPtr<IWICBitmapSource> stage;
        ASSERT_EQ(CIntegerScaleDown::Create(bitmap, 2, c.width, c.height, stage.put()), S_OK);
        BYTE out[8] = {};
        EXPECT_EQ(stage->CopyPixels(nullptr, 4, sizeof out, out), E_OUTOFMEMORY);
    }
}

}  // namespace
