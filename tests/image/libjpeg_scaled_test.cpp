// Scaled JPEG decoding through the frame's IWICBitmapSourceTransform.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/LibJpegWrapper.h"
#include "platform/wic/WICImageLimits.h"
#include "tests/image/libjpeg_test_support.h"
#include "tests/imageutil/log_capture.h"

using namespace jpegtest;

namespace {

// Checks that scaled JPEG pixels obtained through a frame's source transform match djpeg byte for
// byte, and that size answers, decoder reuse, restarts and refusals follow fixed rules. Open turns
// encoded bytes into a frame with its transform and pixel format, and Scaled then requests pixels
// at one of the offered sizes. A size that is not on offer is refused, so callers pass one from
// GetClosestSize or one known from the rounding. The start and restart counters and the pixel cap
// outlive a frame, so tests compare counts with a baseline and put the cap back.
struct Opened {
    KvComPtr<IWICBitmapFrameDecode> frame;
    KvComPtr<IWICBitmapSourceTransform> transform;
    GUID format{};
};

Opened Open(const std::vector<BYTE>& jpeg) {
    Opened o;
    KvComPtr<IStream> stream = MemoryStream(jpeg);
    // EXPECT is used because ASSERT cannot return from a function that has a result. A failed open
    // therefore comes back with a null transform, which callers check before use.
    EXPECT_EQ(OpenFrame(stream, &o.frame), S_OK);
    if (o.frame != nullptr) {
        EXPECT_EQ(o.frame.QueryInterface(o.transform.put()), S_OK);
        o.frame->GetPixelFormat(&o.format);
    }
    return o;
}

// Width and height name the whole scaled image, while rect is in scaled coordinates and sets the
// buffer size: {0, 10, 114, 10} in a 114 x 75 BGR image gives 114 * 10 * 3 = 3420 bytes. Without
// hr a failing call fails the test; with hr the caller judges the result.
std::vector<BYTE> Scaled(Opened& o, UINT width, UINT height, const WICRect* rect, HRESULT* hr = nullptr) {
    const UINT bpp = BytesPerPixel(o.frame);
    const UINT rw = rect != nullptr ? UINT(rect->Width) : width;
    const UINT rh = rect != nullptr ? UINT(rect->Height) : height;
    // The 0xEE fill lets pixels that were never written show up in a comparison instead of passing
    // as black.
    std::vector<BYTE> out(size_t(rw) * rh * bpp, 0xEE);
    const HRESULT result = o.transform->CopyPixels(rect, width, height, &o.format, WICBitmapTransformRotate0, rw * bpp,
                                                   UINT(out.size()), out.data());
    if (hr != nullptr) {
        *hr = result;
    } else {
        EXPECT_EQ(result, S_OK);
    }
    return out;
}

// The library decodes 1/s at M/8.
constexpr UINT kEighths[8] = {8, 4, 3, 2, 2, 2, 2, 1};

void ExpectEveryScaleEqualsDjpeg(const std::vector<BYTE>& jpeg) {
    Opened o = Open(jpeg);
    ASSERT_NE(o.transform, nullptr);
    for (UINT s = 1; s <= 8; ++s) {
        SCOPED_TRACE("scale 1/" + std::to_string(s));
        // djpeg writes RGB and the frame gives BGR, so the reference is swapped; a gray image
        // passes through unchanged. Scale 1/3 becomes 3/8, since 8 / 3 is rounded up.
        const Image expected = SwapRedBlue(Djpeg(jpeg, "-scale " + std::to_string(kEighths[s - 1]) + "/8"));
        // Djpeg returns an empty image when the tool is missing or fails, and the loop must not go
        // on with a 0 x 0 request.
        ASSERT_FALSE(expected.pixels.empty());
        UINT width = expected.width;
        UINT height = expected.height;
        // A size already on offer must come back unchanged.
        EXPECT_EQ(o.transform->GetClosestSize(&width, &height), S_OK);
        EXPECT_EQ(width, expected.width);
        EXPECT_EQ(height, expected.height);
        EXPECT_EQ(Scaled(o, width, height, nullptr), expected.pixels);
    }
}

}  // namespace

TEST(LibJpegScaled, EveryScaleEqualsDjpeg) {
    // Neither 227 nor 149 is a multiple of 8, so the reduced sizes have to be rounded.
    for (UINT channels : {3u, 1u}) {
        SCOPED_TRACE(channels);
        ExpectEveryScaleEqualsDjpeg(EncodeJpeg(Pattern(227, 149, channels)));
    }
    ExpectEveryScaleEqualsDjpeg(EncodeJpeg(Pattern(90, 70, 3), [](jpeg_compress_struct& c) {
        jpeg_simple_progression(&c);
    }));
    const std::string testorig = CorpusFile("libjpeg-turbo-testimages/testorig.jpg");
    if (testorig.empty()) {
        GTEST_SKIP() << "corpus libjpeg-turbo-testimages absent";
    }
    ExpectEveryScaleEqualsDjpeg(ReadFileBytes(testorig));
}

TEST(LibJpegScaled, ClosestSizesFollowTheLibraryRounding) {
    Opened o = Open(EncodeJpeg(Pattern(227, 149, 3)));
    ASSERT_NE(o.transform, nullptr);
    struct Case {
        UINT askW, askH, width, height;
    };
    // Sizes round up: 227 * 3 / 8 = 85.1 gives 86 and 149 * 3 / 8 = 55.9 gives 56. Requests below
    // the smallest size, 0 x 0 included, end at 29 x 19; one above the image ends at full size.
    const Case cases[] = {
        {227, 149, 227, 149}, {114, 75, 114, 75}, {86, 56, 86, 56}, {57, 38, 57, 38},
        {1, 1, 29, 19},       {0, 0, 29, 19},     {500, 500, 227, 149},
    };
    for (const Case& c : cases) {
        UINT width = c.askW;
        UINT height = c.askH;
        EXPECT_EQ(o.transform->GetClosestSize(&width, &height), S_OK);
        EXPECT_EQ(width, c.width) << c.askW << " x " << c.askH;
        EXPECT_EQ(height, c.height) << c.askW << " x " << c.askH;
    }
    // 200 x 120 gives 200 x 120, 100 x 60, 75 x 45, 50 x 30 and 25 x 15. Halfway
    // between two sizes the larger image wins.
    Opened even = Open(EncodeJpeg(Pattern(200, 120, 3)));
    // 88 x 52 is 12 + 8 away from 100 x 60 and 13 + 7 away from 75 x 45, a tie at 20 that goes to
    // the larger size. 63 x 37 ties the same way between 75 x 45 and 50 x 30.
    const Case evenCases[] = {{100, 60, 100, 60}, {150, 90, 200, 120}, {88, 52, 100, 60}, {63, 37, 75, 45}};
    for (const Case& c : evenCases) {
        UINT width = c.askW;
        UINT height = c.askH;
        EXPECT_EQ(even.transform->GetClosestSize(&width, &height), S_OK);
        EXPECT_EQ(width, c.width) << c.askW << " x " << c.askH;
        EXPECT_EQ(height, c.height) << c.askW << " x " << c.askH;
    }
}

TEST(LibJpegScaled, OnlyTheDecodersAskedForAreCreated) {
    const std::vector<BYTE> jpeg = EncodeJpeg(Pattern(227, 149, 3));
    Opened o = Open(jpeg);
    ASSERT_NE(o.transform, nullptr);
    // Taken after Open, so that starts made while opening the frame do not count.
    const UINT64 starts = LibJpegWrapper::KvTestHook_StartCount();
    UINT width = 1;
    UINT height = 1;
    EXPECT_EQ(o.transform->GetClosestSize(&width, &height), S_OK);
    EXPECT_EQ(LibJpegWrapper::KvTestHook_StartCount(), starts);
    Scaled(o, 114, 75, nullptr);
    EXPECT_EQ(LibJpegWrapper::KvTestHook_StartCount(), starts + 1);
    // The second full read needs rows the decoder has already passed, yet it must reuse that
    // decoder.
    Scaled(o, 114, 75, nullptr);
    EXPECT_EQ(LibJpegWrapper::KvTestHook_StartCount(), starts + 1);
    // 1/4 to 1/7 give the same size: one decoder, the smallest scale's.
    const std::vector<BYTE> quarter = Scaled(o, 57, 38, nullptr);
    EXPECT_EQ(LibJpegWrapper::KvTestHook_StartCount(), starts + 2);
    EXPECT_EQ(quarter, SwapRedBlue(Djpeg(jpeg, "-scale 2/8")).pixels);
}

TEST(LibJpegScaled, EarlierRowsRestartTheScaledDecoder) {
    const std::vector<BYTE> jpeg = EncodeJpeg(Pattern(227, 149, 3));
    const Image half = SwapRedBlue(Djpeg(jpeg, "-scale 4/8"));
    Opened o = Open(jpeg);
    ASSERT_NE(o.transform, nullptr);
    // Rows 10 to 19 leave the decoder at row 20.
    WICRect rect{0, 10, 114, 10};
    EXPECT_EQ(Scaled(o, 114, 75, &rect), Crop(half, 0, 10, 114, 10));
    const UINT64 restarts = LibJpegWrapper::KvTestHook_RestartCount();
    // Row 2 lies behind the decoder, which costs one restart. Afterwards it stands at row 7.
    rect = WICRect{3, 2, 50, 5};
    EXPECT_EQ(Scaled(o, 114, 75, &rect), Crop(half, 3, 2, 50, 5));
    EXPECT_EQ(LibJpegWrapper::KvTestHook_RestartCount(), restarts + 1);
    // Rows 7 to 74 follow on directly and end with the last of the 75 rows, so no restart is due.
    rect = WICRect{0, 7, 114, 68};
    EXPECT_EQ(Scaled(o, 114, 75, &rect), Crop(half, 0, 7, 114, 68));
    EXPECT_EQ(LibJpegWrapper::KvTestHook_RestartCount(), restarts + 1);
}

TEST(LibJpegScaled, RequestsOutsideTheOfferAreRefused) {
    Opened o = Open(EncodeJpeg(Pattern(227, 149, 3)));
    ASSERT_NE(o.transform, nullptr);
    // More than the 114 * 75 * 3 = 25650 bytes the scaled image needs, so a refusal below comes
    // from the argument under test and not from a short buffer.
    std::vector<BYTE> buffer(227 * 149 * 3);
    const UINT stride = 114 * 3;
    {
        optest::LogCapture log;
        // 113 is one less than the offered width: CopyPixels does not move to the closest size by
        // itself.
        EXPECT_EQ(o.transform->CopyPixels(nullptr, 113, 75, &o.format, WICBitmapTransformRotate0, stride,
                                          UINT(buffer.size()), buffer.data()),
                  E_INVALIDARG);
        EXPECT_TRUE(log.Has({"Error: IWICBitmapSourceTransform::CopyPixels called with invalid scaled dimensions.",
                             "0x80070057", "LibJpegFrameDecode::TransformTearOff::CopyPixels"}));
    }
    EXPECT_EQ(o.transform->CopyPixels(nullptr, 114, 75, &o.format, WICBitmapTransformFlipHorizontal, stride,
                                      UINT(buffer.size()), buffer.data()),
              E_INVALIDARG);
    GUID rgb = GUID_WICPixelFormat24bppRGB;
    EXPECT_EQ(o.transform->CopyPixels(nullptr, 114, 75, &rgb, WICBitmapTransformRotate0, stride, UINT(buffer.size()),
                                      buffer.data()),
              E_INVALIDARG);
    EXPECT_EQ(o.transform->CopyPixels(nullptr, 114, 75, nullptr, WICBitmapTransformRotate0, stride,
                                      UINT(buffer.size()), buffer.data()),
              E_INVALIDARG);
    // Rows 70 to 75 reach one past the last row, 74.
    const WICRect outside{0, 70, 114, 6};
    EXPECT_EQ(o.transform->CopyPixels(&outside, 114, 75, &o.format, WICBitmapTransformRotate0, stride,
                                      UINT(buffer.size()), buffer.data()),
              E_INVALIDARG);
    EXPECT_EQ(o.transform->CopyPixels(nullptr, 114, 75, &o.format, WICBitmapTransformRotate0, stride,
                                      stride * 75 - 1, buffer.data()),
              WINCODEC_ERR_INSUFFICIENTBUFFER);
    EXPECT_EQ(o.transform->CopyPixels(nullptr, 114, 75, &o.format, WICBitmapTransformRotate0, stride,
                                      UINT(buffer.size()), nullptr),
              E_POINTER);

    // Starts as TRUE, so the FALSE below must have been written by the call. S_FALSE is a success
    // code, so SUCCEEDED alone would not tell the two answers apart.
    BOOL supported = TRUE;
    EXPECT_EQ(o.transform->DoesSupportTransform(WICBitmapTransformRotate90, &supported), S_FALSE);
    EXPECT_FALSE(supported);
    EXPECT_EQ(o.transform->DoesSupportTransform(WICBitmapTransformRotate0, &supported), S_OK);
    EXPECT_TRUE(supported);
    EXPECT_EQ(o.transform->DoesSupportTransform(WICBitmapTransformRotate0, nullptr), E_INVALIDARG);
    GUID closest = GUID_WICPixelFormat32bppCMYK;
    EXPECT_EQ(o.transform->GetClosestPixelFormat(&closest), S_OK);
    EXPECT_EQ(closest, GUID_WICPixelFormat24bppBGR);
    EXPECT_EQ(o.transform->GetClosestPixelFormat(nullptr), E_INVALIDARG);
    UINT width = 0;
    EXPECT_EQ(o.transform->GetClosestSize(&width, nullptr), E_INVALIDARG);
}

TEST(LibJpegScaled, FailedCreationLogsItsScaleAndIsTriedAgain) {
    Opened o = Open(EncodeJpeg(Pattern(227, 149, 3)));
    ASSERT_NE(o.transform, nullptr);
    UINT width = 1;
    UINT height = 1;
    ASSERT_EQ(o.transform->GetClosestSize(&width, &height), S_OK);
    // In place before the cap changes, so the cap is put back on whichever way the test ends.
    struct CapReset {
        ~CapReset() { KvSetMaxImagePixels(0); }
    } reset;
    // The cap is not measured against the requested rectangle: its 10 x 10 = 100 pixels would fit,
    // but the image is far larger.
    KvSetMaxImagePixels(1000);
    {
        optest::LogCapture log;
        HRESULT hr = S_OK;
        const WICRect rect{0, 0, 10, 10};
        Scaled(o, 114, 75, &rect, &hr);
        EXPECT_EQ(hr, WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
        EXPECT_TRUE(log.Has({"Error: Failed to initialize Libjpeg downsampling decoder for scale 2.", "0x88982F51"}));
    }
    // The same request on the same frame now has to succeed, which shows that the failure was not
    // remembered for this scale.
    KvSetMaxImagePixels(0);
    const WICRect rect{0, 0, 10, 10};
    HRESULT hr = E_FAIL;
    Scaled(o, 114, 75, &rect, &hr);
    EXPECT_EQ(hr, S_OK);
}
