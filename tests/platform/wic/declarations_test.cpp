// Published identifiers and record layouts that files and callers depend on.
#include <gtest/gtest.h>

#include <cstddef>
#include <set>

#include "platform/wic/wincodec.h"

namespace {

TEST(WicDeclarations, RecordLayoutsMatchTheFileFormats) {
    // The 2-byte bfType comes first, so bfSize is at 2 only with 2-byte packing. Natural alignment
    // would push it to 4 and bfOffBits to 12, and headers read straight from a file would be
    // misread.
    EXPECT_EQ(offsetof(BITMAPFILEHEADER, bfSize), 2u);
    EXPECT_EQ(offsetof(BITMAPFILEHEADER, bfOffBits), 10u);
    EXPECT_EQ(offsetof(BITMAPINFOHEADER, biCompression), 16u);
    EXPECT_EQ(offsetof(BITMAPINFOHEADER, biClrImportant), 36u);
    EXPECT_EQ(offsetof(BITMAPINFO, bmiColors), 40u);
    // dwType, vt, cfType and dwHint take 12 bytes; the 8-byte alignment of a 64-bit pointer then
    // moves pstrName to 16.
    EXPECT_EQ(offsetof(PROPBAG2, pstrName), 16u);
    EXPECT_EQ(sizeof(WICRect), 16u);
}

TEST(WicDeclarations, GuidsParseToTheirPublishedBytes) {
    // The series pixel formats differ only in the last byte.
    EXPECT_EQ(GUID_WICPixelFormat8bppGray.Data1, 0x6fddc324u);
    EXPECT_EQ(GUID_WICPixelFormat8bppGray.Data4[7], 0x08);
    EXPECT_EQ(GUID_WICPixelFormat128bppRGBAFloat.Data4[7], 0x19);
    EXPECT_EQ(GUID_WICPixelFormatDontCare, GUID_WICPixelFormatUndefined);
    EXPECT_EQ(IID_IWICImagingFactory.Data1, 0xec5ec8a9u);
    EXPECT_EQ(KV_IID_OF(IWICBitmap), IID_IWICBitmap);
    EXPECT_NE(KV_IID_OF(IWICBitmap), KV_IID_OF(IWICBitmapSource));
}

TEST(WicDeclarations, PixelFormatTableHoldsEachFormatOnce) {
    std::set<GUID> seen;
    for (const KvWicPixelFormatDesc& d : KvWicPixelFormats()) {
        // insert() reports false in second for a GUID already seen, so a duplicate row fails under
        // its own name.
        EXPECT_TRUE(seen.insert(d.guid).second) << d.name;
        EXPECT_GT(d.bitsPerPixel, 0u) << d.name;
        EXPECT_GT(d.channelCount, 0u) << d.name;
    }
    EXPECT_EQ(KvWicFindPixelFormat(GUID_WICPixelFormatDontCare), nullptr);
}

}  // namespace
