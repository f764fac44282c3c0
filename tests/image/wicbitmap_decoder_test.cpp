// The WIC frame bitmap over the platform's PNG and GIF frames: what it loads equals
// the frame's own CopyPixels, format and palette included.
#include <gtest/gtest.h>

#include <filesystem>

#include "image/WicBitmap.h"
#include "tests/image/image_test_support.h"

namespace {

using namespace imagetest;

// Wraps the decoded frame, loads it, then reads the frame a second time directly and compares the
// two. A failing ASSERT returns from this helper only, so a caller's loop still goes on to the
// next file, and the trace names the file that failed.
void ExpectSameAsFrame(const std::vector<BYTE>& bytes, const std::string& name) {
    SCOPED_TRACE(name);
    MemoryFile file(bytes);
    KvComPtr<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(DecodeFrame(file.stream, frame.put()), S_OK);
    KvComPtr<IKVWicBitmap> bitmap;
    ASSERT_EQ(WicBitmap::CreateWicBitmap(frame, bitmap.put()), S_OK);
    ASSERT_EQ(bitmap->LoadData(), S_OK);
    GUID frameFormat{}, bitmapFormat{};
    ASSERT_EQ(frame->GetPixelFormat(&frameFormat), S_OK);
    ASSERT_EQ(bitmap->GetPixelFormat(&bitmapFormat), S_OK);
    EXPECT_EQ(bitmapFormat, frameFormat);
    UINT fw = 0, fh = 0, bw = 0, bh = 0;
    ASSERT_EQ(frame->GetSize(&fw, &fh), S_OK);
    ASSERT_EQ(bitmap->GetSize(&bw, &bh), S_OK);
    EXPECT_EQ(bw, fw);
    EXPECT_EQ(bh, fh);
    EXPECT_EQ(ReadPixels(bitmap), ReadPixels(frame));
    if (KVWICKERNEL_UTILITY::IsIndexedFormat(frameFormat)) {
        // CopyPalette fills an existing palette object, so one is made first; its single colour 0
        // is replaced by the frame's colours.
        KvComPtr<IWICPalette> framePalette = MakeWicPalette({0});
        ASSERT_EQ(frame->CopyPalette(framePalette), S_OK);
        UINT count = 0;
        ASSERT_EQ(framePalette->GetColorCount(&count), S_OK);
        // The count is asked for first because GetColors writes into a buffer the caller has
        // sized.
        std::vector<WICColor> colors(count);
        UINT actual = 0;
        ASSERT_EQ(framePalette->GetColors(count, colors.data(), &actual), S_OK);
        EXPECT_EQ(PaletteOf(bitmap), colors);
    }
}

TEST(WicBitmapDecoder, PngAndGifFramesLoadAsTheyCopy) {
    const std::string png = CorpusPath("pngsuite/png");
    const std::string gif = CorpusPath("giflib/pic");
    // Both directories must be there; if either is missing the whole test is skipped, not failed.
    if (!std::filesystem::exists(png) || !std::filesystem::exists(gif)) {
        GTEST_SKIP() << "corpus not present: " << png << ", " << gif;
    }
    for (const char* name : {"basn0g01.png", "basn0g08.png", "basn0g16.png", "basn2c08.png", "basn3p04.png",
                             "basn6a08.png", "basi3p08.png", "basn4a16.png"}) {
        ExpectSameAsFrame(ReadFileBytes(png + "/" + name), name);
    }
    for (const char* name : {"porsche.gif", "treescap-interlaced.gif", "fire.gif", "welcome2.gif"}) {
        ExpectSameAsFrame(ReadFileBytes(gif + "/" + name), name);
    }
}

TEST(WicBitmapDecoder, TallFramesLoadInSeveralBlocks) {
    // Unlike the absent corpus above, a missing converter fails the test.
    if (!HaveConvert()) {
        FAIL() << "convert-im6.q16 is missing: install the imagemagick package";
    }
    for (const char* type : {"png", "gif"}) {
        const std::string path = TempPath(std::string("tall.") + type);
        // 700 rows do not fit one load block of at most 256 rows, so the load has to join 256, 256
        // and 188 rows without a seam.
        const std::string cmd = "convert-im6.q16 -size 37x700 gradient:red-blue -swirl 90 '" + path + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        ExpectSameAsFrame(ReadFileBytes(path), type);
        // The bytes were read into memory for the call above, so the file is no longer needed.
        std::remove(path.c_str());
    }
}

}  // namespace
