/*
 * Walks two parallel tables, one of pixel format GUIDs and one of managed formats, and checks that
 * an index means the same format in both. The lookups are run there and back for each entry, so a
 * row out of step in either table shows up.
 */
#include <gtest/gtest.h>

#include "managed/Core/WICPixelFormats.h"

using namespace Kestrava::Imaging::Core;
using System::Windows::Media::PixelFormat;
using System::Windows::Media::PixelFormats;

TEST(WICPixelFormats, OrderUniquenessAndLookups) {
    EXPECT_EQ(WICPixelFormats[0], GUID_WICPixelFormatBlackWhite);
    EXPECT_EQ(WICPixelFormats[24], GUID_WICPixelFormat64bppRGBA);
    for (size_t i = 0; i < WICPixelFormats.size(); ++i) {
        // Starting at i + 1 compares each pair once and never an entry with itself.
        for (size_t j = i + 1; j < WICPixelFormats.size(); ++j) {
            EXPECT_NE(WICPixelFormats[i], WICPixelFormats[j]) << i << " " << j;
            EXPECT_FALSE(PixelFormatTable[i] == PixelFormatTable[j]) << i << " " << j;
        }
        PixelFormat format;
        ASSERT_TRUE(PixelFormatFromGuid(WICPixelFormats[i], &format)) << i;
        EXPECT_TRUE(format == PixelFormatTable[i]);
        GUID back{};
        ASSERT_TRUE(GuidFromPixelFormat(format, &back));
        EXPECT_EQ(back, WICPixelFormats[i]);
    }
    // Preset to a real format, so that a failed lookup writing to its output would be noticed.
    PixelFormat none = PixelFormats::Bgr24;
    EXPECT_FALSE(PixelFormatFromGuid(GUID_WICPixelFormat8bppAlpha, &none));
    EXPECT_TRUE(none == PixelFormats::Bgr24);
    GUID unchanged = GUID_WICPixelFormat8bppAlpha;
    EXPECT_FALSE(GuidFromPixelFormat(PixelFormats::Default, &unchanged));
    EXPECT_TRUE(PixelFormatTable[6] == PixelFormats::Indexed8);
    EXPECT_EQ(PixelFormatTable[13].BitsPerPixel(), 16);
    static_assert(WICPixelFormats[3] == GUID_WICPixelFormat8bppGray);  // constant data
}
