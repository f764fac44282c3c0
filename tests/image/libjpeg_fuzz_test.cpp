// Known crashers and fuzzing seeds of libjpeg-turbo: each file gives an error or an
// image, full size and at 1/8, never a crash, a hang or an allocation past the caps.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/image/libjpeg_test_support.h"

using namespace jpegtest;

namespace {

// Reads the whole image in bands of 16 rows; the first failure ends it.
HRESULT ReadInBands(UINT width, UINT height, UINT bytesPerPixel,
                    const std::function<HRESULT(const WICRect&, UINT, UINT, BYTE*)>& copy) {
    // The buffer holds 16 rows whatever the height, so a file that claims a huge image does not
    // make the test itself allocate all of it.
    const UINT stride = width * bytesPerPixel;
    std::vector<BYTE> band(size_t(stride) * 16);
    for (UINT y = 0; y < height; y += 16) {
        // The last band is cut to the rows that are left: a height of 40 is read as 16, 16 and 8.
        const WICRect rect{0, INT(y), INT(width), INT(std::min(16u, height - y))};
        const HRESULT hr = copy(rect, stride, UINT(band.size()), band.data());
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

void Exercise(const std::vector<BYTE>& bytes) {
    KvComPtr<IStream> stream = MemoryStream(bytes);
    KvComPtr<IWICBitmapFrameDecode> frame;
    // Being refused on opening is a valid outcome for a damaged file.
    if (FAILED(OpenFrame(stream, &frame))) {
        return;
    }
    UINT width = 0;
    UINT height = 0;
    ASSERT_EQ(frame->GetSize(&width, &height), S_OK);
    const UINT bpp = BytesPerPixel(frame);
    // Once a frame has opened, its size and format must be usable; zero would make the stride and
    // the buffer empty.
    ASSERT_NE(bpp, 0u);
    // The result is ignored on purpose, since damaged pixel data may fail, and the scaled read
    // below is tried all the same.
    ReadInBands(width, height, bpp, [&](const WICRect& r, UINT stride, UINT size, BYTE* buffer) {
        return frame->CopyPixels(&r, stride, size, buffer);
    });
    KvComPtr<IWICBitmapSourceTransform> transform;
    ASSERT_EQ(frame.QueryInterface(transform.put()), S_OK);
    // Asking for 1 x 1 makes GetClosestSize return the smallest size on offer, which is then used
    // as the target size.
    UINT w = 1;
    UINT h = 1;
    if (FAILED(transform->GetClosestSize(&w, &h))) {
        return;
    }
    GUID format{};
    frame->GetPixelFormat(&format);
    ReadInBands(w, h, bpp, [&](const WICRect& r, UINT stride, UINT size, BYTE* buffer) {
        return transform->CopyPixels(&r, w, h, &format, WICBitmapTransformRotate0, stride, size, buffer);
    });
    KvComPtr<IWICMetadataBlockReader> block;
    ASSERT_EQ(frame.QueryInterface(block.put()), S_OK);
    UINT count = 0;
    EXPECT_EQ(block->GetCount(&count), S_OK);
}

}  // namespace

TEST(LibJpegFuzz, SeedCorporaGiveAnErrorOrAnImage) {
    const std::string root = CorpusFile("fuzz/libjpeg-turbo-seed-corpora");
    if (root.empty()) {
        GTEST_SKIP() << "corpus fuzz/libjpeg-turbo-seed-corpora absent";
    }
    size_t files = 0;
    for (const char* sub : {"bugs/decompress", "afl-testcases/jpeg", "afl-testcases/jpeg_turbo"}) {
        const std::string dir = root + "/" + sub;
        // A folder may be absent, but the count at the end demands at least one file overall.
        if (!std::filesystem::exists(dir)) {
            continue;
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
            if (!entry.is_regular_file()) {
                continue;
            }
            SCOPED_TRACE(entry.path().string());
            // A failed ASSERT in Exercise returns only from there, so the remaining files are
            // still run.
            Exercise(ReadFileBytes(entry.path().string()));
            ++files;
        }
    }
    EXPECT_GT(files, 0u);
}
