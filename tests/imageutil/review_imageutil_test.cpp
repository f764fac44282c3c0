// Refusals logged by the highlight and border operations: the standard error line
// with the HRESULT, the function and the file, and no other text.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "imageop_test_support.h"
#include "imageutil/KvWicImageUtil_Highlight.h"
#include "imageutil/KvWicImageUtil_Operation.h"
#include "log_capture.h"

namespace {

using namespace optest;

// Runs operations that must refuse their arguments and checks that the first captured log line
// begins with the standard error text. StandardLine builds that prefix from the HRESULT, function
// and file, and stops before the line number, so code can move without breaking the test.
std::string StandardLine(HRESULT hr, const char* function, const char* file) {
    char text[256];
    std::snprintf(text, sizeof text, "Error: HRESULT 0x%08X. Function: %s (File: %s; Line: ",
                  static_cast<unsigned>(hr), function, file);
    return text;
}

TEST(ReviewOperationLogs, RefusalsWriteTheStandardErrorLine) {
    KvComPtr<IWICBitmap> bgr = MakeBitmap(8, 4, GUID_WICPixelFormat24bppBGR);
    KvComPtr<IWICBitmap> gray = MakeBitmap(100, 4, GUID_WICPixelFormat8bppGray);
    const struct {
        const char* name;
        std::function<HRESULT()> call;
        HRESULT hr;
        const char* function;
        const char* file;
    } cases[] = {
        {"highlight list with a rectangle past the image",
         [&] {
             // The second rectangle is 9 wide on an image 8 wide; the first one fits, so one bad
             // entry must fail the whole list.
             const WICRect rects[] = {{0, 0, 4, 1}, {0, 0, 9, 1}};
             const BYTE c[] = {1, 2};
             return KVWICIMAGE_UTILITY::HIGHLIGHT::Highlight(bgr, 2, rects, c, c, c);
         },
         E_INVALIDARG, "KVWICIMAGE_UTILITY::HIGHLIGHT::Highlight", "KvWicImageUtil_Highlight"},
        {"border wider than 2^24",
         [&] {
             KvComPtr<IWICBitmap> out;
             // The 100 source columns come on top of 1 << 24, so the total exceeds 2^24.
             return KVWICIMAGE_UTILITY::IMAGE_MISC::ImageBorder(gray, 1 << 24, 0, 0, 0, 0, out.put());
         },
         WINCODEC_ERR_IMAGESIZEOUTOFRANGE, "KVWICIMAGE_UTILITY::IMAGE_MISC::ImageBorder", "KvWicImageUtil_Operation"},
        {"border leaving no source column",
         [&] {
             // Minus 100 cancels the whole width of 100; the 5 added elsewhere must not rescue the
             // request.
             KvComPtr<IWICBitmap> out;
             return KVWICIMAGE_UTILITY::IMAGE_MISC::ImageBorder(gray, -100, 0, 5, 0, 0, out.put());
         },
         E_INVALIDARG, "KVWICIMAGE_UTILITY::IMAGE_MISC::ImageBorder", "KvWicImageUtil_Operation"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_EQ(c.call(), c.hr);
        const std::vector<std::string> lines = log.Lines();
        ASSERT_FALSE(lines.empty());
        // rfind with start position 0 can match only at the beginning, so this is a prefix test.
        EXPECT_EQ(lines.front().rfind(StandardLine(c.hr, c.function, c.file), 0), 0u) << lines.front();
    }
}

}  // namespace
