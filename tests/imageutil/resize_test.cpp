// The resize dispatcher: which engine each request takes, the pixels each engine
// gives (against the reference models and a direct cv::resize of the same buffer),
// and the formats results come back in.
#include <gtest/gtest.h>

#include "imageutil/KvOpenCV.h"
#include "imageutil/KvWicImageUtil_Resize.h"
#include "tests/imageutil/imageop_test_support.h"
#include "tests/imageutil/log_capture.h"
#include "tests/imageutil/resize_test_support.h"

using namespace optest;
using namespace resizetest;
using namespace KVWICIMAGE_UTILITY::IMAGE_RESIZE;

namespace {

// Drives Resize and the functions beneath it with in-memory WIC bitmaps and checks the engine
// taken, the pixels, the palette and the format. A typical test builds a source with MakeBitmap,
// calls Resize with one of the two options here or with null, and then asks
// KvTestHook_GetLastResizeEngine which engine ran. The hook reports the latest request, so it has
// to be read before another Resize. Expected pixels come from the reference models for the integer
// and streaming engines and from CvResize for OpenCV. Other tests call the reduction, streaming
// and limit functions directly, without the dispatcher.
const KviResizeOption kInterpolate{8, 1, {}};
// Differs from kInterpolate only in the second value, 0 instead of 1. Unless the size is
// unchanged, that sends the request to OpenCV's nearest neighbour, and a null option is expected
// to do the same.
const KviResizeOption kNearest{8, 0, {}};

// Holds only for formats with one byte per channel: 24 bits give 3 and 8 bits give 1, but a 16-bit
// gray would count as 2 channels and a 4-bit format as 0.
UINT Channels(const GUID& format) { return BitsOf(format) / 8; }

int CvType(UINT channels) { return CV_8UC(static_cast<int>(channels)); }

// cv::resize of tight rows, as the bridge would call it on the same pixels.
std::vector<BYTE> CvResize(const std::vector<BYTE>& pixels, int w, int h, UINT channels, int dw, int dh,
                           int interpolation) {
    // The Mat wraps the caller's bytes without copying or owning them. Its constructor takes a
    // non-const pointer, hence the cast, though the source is only read.
    cv::Mat source(h, w, CvType(channels), const_cast<BYTE*>(pixels.data()));
    std::vector<BYTE> out(static_cast<size_t>(dw) * dh * channels);
    // Size and type must match what cv::resize will produce. Only then does it write into out;
    // otherwise it would allocate a buffer of its own and out would stay zero.
    cv::Mat target(dh, dw, CvType(channels), out.data());
    cv::resize(source, target, cv::Size(dw, dh), 0, 0, interpolation);
    return out;
}

TEST(Resize, EngineChoice) {
    struct Case {
        UINT w, h;
        GUID format;
        UINT nw, nh;
        const KviResizeOption* options;
        KviResizeEngine engine;
        HRESULT hr;
    };
    // 1000x800 to 250x200 divides both sides by 4 and takes the integer engine, while 250x400
    // gives 4 and 2 and falls to streaming. Going from 600 rows to 1 is beyond the 240-fold
    // streaming limit. The 70000-wide rows show that an integer factor wins over the side limit:
    // 35000 is an exact half and is still reduced, 30000 is not and goes to OpenCV.
    const Case cases[] = {
        {1000, 800, GUID_WICPixelFormat24bppBGR, 1000, 800, &kInterpolate, KviResizeEngine::SameSizeCopy, S_OK},
        {1000, 800, GUID_WICPixelFormat24bppBGR, 250, 200, &kInterpolate, KviResizeEngine::IntegerReduce, S_OK},
        {1000, 800, GUID_WICPixelFormat24bppBGR, 250, 400, &kInterpolate, KviResizeEngine::Streaming, S_OK},
        {1000, 800, GUID_WICPixelFormat24bppBGR, 250, 200, &kNearest, KviResizeEngine::OpenCV, S_OK},
        {1000, 800, GUID_WICPixelFormat24bppBGR, 250, 400, nullptr, KviResizeEngine::OpenCV, S_OK},
        {600, 600, GUID_WICPixelFormat8bppGray, 300, 1, &kInterpolate, KviResizeEngine::OpenCV, S_OK},
        {70000, 100, GUID_WICPixelFormat8bppGray, 35000, 50, &kInterpolate, KviResizeEngine::IntegerReduce, S_OK},
        {70000, 100, GUID_WICPixelFormat8bppGray, 30000, 50, &kInterpolate, KviResizeEngine::OpenCV, S_OK},
        {1000, 800, GUID_WICPixelFormat24bppBGR, 0, 200, &kInterpolate, KviResizeEngine::OpenCV, E_INVALIDARG},
        {1000, 800, GUID_WICPixelFormat24bppBGR, 0, 200, &kNearest, KviResizeEngine::OpenCV, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " -> " << c.nw << "x" << c.nh);
        KvComPtr<IWICBitmap> source = MakeBitmap(c.w, c.h, c.format);
        KvComPtr<IWICBitmap> result;
        EXPECT_EQ(Resize(source, c.nw, c.nh, c.options, result.put()), c.hr);
        // Checked after refusals too: a zero width fails with E_INVALIDARG, yet the engine on
        // record is expected to be OpenCV under both options.
        EXPECT_EQ(KvTestHook_GetLastResizeEngine(), c.engine);
        if (SUCCEEDED(c.hr)) {
            UINT w = 0, h = 0;
            ASSERT_EQ(result->GetSize(&w, &h), S_OK);
            EXPECT_EQ(w, c.nw);
            EXPECT_EQ(h, c.nh);
        } else {
            EXPECT_EQ(result, nullptr);
        }
    }
    KvComPtr<IWICBitmap> source = MakeBitmap(4, 4, GUID_WICPixelFormat8bppGray);
    KvComPtr<IWICBitmap> result;
    // Null source and null output are refused with the same code, even though the size and option
    // are otherwise acceptable.
    EXPECT_EQ(Resize(nullptr, 2, 2, &kInterpolate, result.put()), E_INVALIDARG);
    EXPECT_EQ(Resize(source, 2, 2, &kInterpolate, nullptr), E_INVALIDARG);
}

TEST(Resize, SameSizeWarnsAndCopiesExactly) {
    // An indexed image keeps format, palette and indices, whatever the option.
    const std::vector<WICColor> colors = {0xFF102030, 0xFF405060, 0xFFA0B0C0, 0xFFFFFFFF};
    const std::vector<BYTE> pixels = RandomBytes(7 * 5, 2);  // 4bppIndexed: 4 bytes a row
    std::vector<BYTE> packed(4 * 5);
    // The mask keeps two bits of each nibble, so each index lies in 0..3 and fits the four-colour
    // palette. For example 0xFE becomes 0x32, the indices 3 and 2.
    for (size_t i = 0; i < packed.size(); ++i) packed[i] = pixels[i] & 0x33;
    KvComPtr<IWICBitmap> source = MakeBitmap(7, 5, GUID_WICPixelFormat4bppIndexed, packed);
    ASSERT_EQ(source->SetPalette(MakePalette(colors)), S_OK);
    for (const KviResizeOption* options : {&kInterpolate, &kNearest}) {
        // A fresh capture for each option, so that both calls must write the warning themselves.
        LogCapture log;
        KvComPtr<IWICBitmap> result;
        ASSERT_EQ(Resize(source, 7, 5, options, result.put()), S_OK);
        // Even with nothing to scale, the caller gets a separate bitmap and not another reference
        // to the source.
        EXPECT_NE(result.get(), source.get());
        EXPECT_EQ(FormatOf(result), GUID_WICPixelFormat4bppIndexed);
        EXPECT_EQ(PaletteColors(result), colors);
        EXPECT_EQ(ReadPixels(result), ReadPixels(source));
        EXPECT_TRUE(log.Has({"Warning: Performance warning: calling Resize with output dimensions same as input "
                             "image dimensions.",
                             "KVWICIMAGE_UTILITY::IMAGE_RESIZE::Resize", "File: KvWicImageUtil_Resize;"}));
    }
}

TEST(Resize, IntegerPathIsTheStagedBlockMean) {
    // Factor 4 runs as two stages of 2, each rounding on its own.
    const std::vector<BYTE> pixels = RandomBytes(40 * 32 * 3, 4);
    KvComPtr<IWICBitmap> source = MakeBitmap(40, 32, GUID_WICPixelFormat24bppBGR, pixels);
    KvComPtr<IWICBitmap> result;
    ASSERT_EQ(Resize(source, 10, 8, &kInterpolate, result.put()), S_OK);
    ASSERT_EQ(KvTestHook_GetLastResizeEngine(), KviResizeEngine::IntegerReduce);
    // The order of rounding shows in the pixels. Take a 4x4 block whose 2x2 quarters sum to 2, 2,
    // 0 and 0: the first stage gives 1, 1, 0, 0 and the second (2 + 2) / 4 = 1, whereas a single
    // mean over 16 pixels gives (4 + 8) / 16 = 0.
    EXPECT_EQ(ReadPixels(result), ReferenceBlockMean(ReferenceBlockMean(pixels, 40, 32, 2, 3), 20, 16, 2, 3));
}

TEST(Resize, IntegerReductionStages) {
    // 12 = 2, 2, 3; 8 = 2, 2, 2; 9 is one stage.
    const struct {
        UINT factor;
        std::vector<UINT> stages;
    } cases[] = {{12, {2, 2, 3}}, {8, {2, 2, 2}}, {9, {9}}, {2, {2}}};
    for (const auto& c : cases) {
        // 72 is a multiple of 2, 8, 9 and 12, so no stage has leftover rows or columns. Factor 12
        // runs 144x72, 72x36, 36x18, 12x6.
        const UINT w = 72 * 2, h = 72;
        const std::vector<BYTE> pixels = RandomBytes(static_cast<size_t>(w) * h, c.factor);
        KvComPtr<IWICBitmap> source = MakeBitmap(w, h, GUID_WICPixelFormat8bppGray, pixels);
        KvComPtr<IWICBitmapSource> lazy;
        ASSERT_EQ(IntegerReduceAsBitmapSource(source, c.factor, lazy.put()), S_OK);
        std::vector<BYTE> expected = pixels;
        UINT cw = w, ch = h;
        for (UINT f : c.stages) {
            // Each stage reads the rounded bytes of the one before, so the order of the listed
            // stages matters as well as their product.
            expected = ReferenceBlockMean(expected, cw, ch, f, 1);
            cw /= f;
            ch /= f;
        }
        EXPECT_EQ(ReadPixels(lazy), expected) << "factor " << c.factor;
    }
    KvComPtr<IWICBitmap> source = MakeBitmap(8, 8, GUID_WICPixelFormat8bppGray);
    KvComPtr<IWICBitmapSource> lazy;
    // Factor 1 is an error here, not a plain copy; the dispatcher handles equal sizes separately.
    EXPECT_EQ(IntegerReduceAsBitmapSource(source, 1, lazy.put()), E_INVALIDARG);
    EXPECT_EQ(IntegerReduceAsBitmapSource(nullptr, 2, lazy.put()), E_INVALIDARG);
    KvComPtr<IWICBitmap> bitmap;
    EXPECT_EQ(IntegerReduceAsBitmap(source, 2, nullptr), E_INVALIDARG);
}

TEST(Resize, IntegerReductionRefusesAFactorAboveEitherSide) {
    // A factor of a side still gives one pixel; a larger one would give an empty image.
    const struct {
        UINT w, h, factor;
        HRESULT expected;
    } cases[] = {{1, 42, 16, E_INVALIDARG}, {22, 1, 7, E_INVALIDARG}, {29, 40, 0x80000000u, E_INVALIDARG},
                 {16, 40, 16, S_OK}, {12, 12, 12, S_OK}};
    for (const auto& c : cases) {
        KvComPtr<IWICBitmap> source = MakeBitmap(c.w, c.h, GUID_WICPixelFormat8bppGray);
        KvComPtr<IWICBitmapSource> lazy;
        // One short side is enough for refusal: 1x42 by 16 would leave two rows but no column. The
        // accepted 16x40 by 16 gives 1x2, dropping the last 8 rows.
        EXPECT_EQ(IntegerReduceAsBitmapSource(source, c.factor, lazy.put()), c.expected) << c.w << "x" << c.h;
        if (c.expected == S_OK) {
            UINT w = 0, h = 0;
            ASSERT_EQ(lazy->GetSize(&w, &h), S_OK);
            EXPECT_EQ(w, c.w / c.factor);
            EXPECT_EQ(h, c.h / c.factor);
        } else {
            EXPECT_EQ(lazy, nullptr);
        }
    }
}

TEST(Resize, StreamingPathAgreesWithOpenCVArea) {
    // The ratios are 2.25 and 1.4, so no integer factor applies. Output column 0 overlaps source
    // columns 0, 1 and 2 by 40, 40 and 10 parts of 90, which the model turns into the weights 114,
    // 114 and 28 of 256.
    const UINT w = 90, h = 70, nw = 40, nh = 50;
    const std::vector<BYTE> pixels = PhotoBGR(w, h);
    KvComPtr<IWICBitmap> source = MakeBitmap(w, h, GUID_WICPixelFormat24bppBGR, pixels);
    KvComPtr<IWICBitmap> result;
    ASSERT_EQ(Resize(source, nw, nh, &kInterpolate, result.put()), S_OK);
    ASSERT_EQ(KvTestHook_GetLastResizeEngine(), KviResizeEngine::Streaming);
    const std::vector<BYTE> ours = ReadPixels(result);
    // Must match to the byte, because the model repeats the fixed-point weights and both
    // roundings. The OpenCV comparison below allows 2 levels, since its arithmetic rounds
    // differently.
    EXPECT_EQ(ours, ReferenceAreaResize(pixels, w, h, nw, nh, 3));
    const std::vector<BYTE> cv = CvResize(pixels, w, h, 3, nw, nh, cv::INTER_AREA);
    for (size_t i = 0; i < ours.size(); ++i) {
        ASSERT_NEAR(ours[i], cv[i], 2) << "value " << i;
    }
}

TEST(Resize, OpenCVPathsEqualADirectResize) {
    struct Case {
        UINT w, h;
        GUID format;
        UINT nw, nh;
        const KviResizeOption* options;
        int interpolation;
    };
    // Two rows get here by exceeding a streaming limit, 600-fold in height and 70000 in width, and
    // must average with INTER_AREA. The others have the nearest option or none.
    const Case cases[] = {
        {600, 600, GUID_WICPixelFormat24bppBGR, 300, 1, &kInterpolate, cv::INTER_AREA},
        {100, 80, GUID_WICPixelFormat24bppBGR, 37, 55, &kNearest, cv::INTER_NEAREST},
        {100, 80, GUID_WICPixelFormat32bppBGRA, 250, 7, nullptr, cv::INTER_NEAREST},
        {70000, 4, GUID_WICPixelFormat8bppGray, 30000, 2, &kInterpolate, cv::INTER_AREA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " -> " << c.nw << "x" << c.nh);
        const UINT channels = Channels(c.format);
        const std::vector<BYTE> pixels = RandomBytes(static_cast<size_t>(c.w) * c.h * channels, c.nw);
        KvComPtr<IWICBitmap> source = MakeBitmap(c.w, c.h, c.format, pixels);
        KvComPtr<IWICBitmap> result;
        ASSERT_EQ(Resize(source, c.nw, c.nh, c.options, result.put()), S_OK);
        ASSERT_EQ(KvTestHook_GetLastResizeEngine(), KviResizeEngine::OpenCV);
        EXPECT_EQ(FormatOf(result), c.format);
        EXPECT_EQ(ReadPixels(result), CvResize(pixels, c.w, c.h, channels, c.nw, c.nh, c.interpolation));
    }
}

TEST(Resize, NearestNeighbourKeepsAnIndexedSourceAndItsPalette) {
    const std::vector<WICColor> colors = {0xFF000080, 0xFF00FF00, 0xFFFF0000, 0xFF808080, 0xFFFFFF00};
    std::vector<BYTE> indices = RandomBytes(30 * 20, 8);
    // Keeps the indices inside the five colours. These are all distinct, so a picked colour maps
    // back to a single index and the indices can be compared directly.
    for (BYTE& b : indices) b %= colors.size();
    KvComPtr<IWICBitmap> source = MakeBitmap(30, 20, GUID_WICPixelFormat8bppIndexed, indices);
    ASSERT_EQ(source->SetPalette(MakePalette(colors)), S_OK);
    KvComPtr<IWICBitmap> result;
    ASSERT_EQ(Resize(source, 13, 41, &kNearest, result.put()), S_OK);
    EXPECT_EQ(FormatOf(result), GUID_WICPixelFormat8bppIndexed);
    EXPECT_EQ(PaletteColors(result), colors);
    // Nearest neighbour picks exact palette colours, which map back to their indices.
    EXPECT_EQ(ReadPixels(result), CvResize(indices, 30, 20, 1, 13, 41, cv::INTER_NEAREST));
}

TEST(Resize, FormatsResultsComeBackIn) {
    struct Case {
        GUID source;
        std::vector<WICColor> palette;
        UINT w, h, nw, nh;
        const KviResizeOption* options;
        KviResizeEngine engine;
        GUID result;
    };
    const std::vector<WICColor> grayPair = {0xFF000000, 0xFFFFFFFF};
    const std::vector<WICColor> colourPair = {0xFF0000FF, 0xFFFFFF00};
    // The palette decides the working format of an indexed source: black and white narrows to
    // 8-bit gray, blue and yellow to 24-bit BGR. The 300x1 targets force OpenCV through the
    // 240-fold limit. Bitmaps are made without given pixels, as only engine and format are
    // checked.
    const Case cases[] = {
        // Nearest neighbour converts back to the source's format.
        {GUID_WICPixelFormat4bppGray, {}, 40, 30, 17, 9, &kNearest, KviResizeEngine::OpenCV,
         GUID_WICPixelFormat4bppGray},
        // Beyond the streaming limits only a narrowed source is converted back.
        {GUID_WICPixelFormat16bppGray, {}, 600, 600, 300, 1, &kInterpolate, KviResizeEngine::OpenCV,
         GUID_WICPixelFormat16bppGray},
        {GUID_WICPixelFormat1bppIndexed, grayPair, 600, 600, 300, 1, &kInterpolate, KviResizeEngine::OpenCV,
         GUID_WICPixelFormat8bppGray},
        {GUID_WICPixelFormat1bppIndexed, colourPair, 600, 600, 300, 1, &kInterpolate, KviResizeEngine::OpenCV,
         GUID_WICPixelFormat24bppBGR},
        // The streaming and integer paths never convert back.
        {GUID_WICPixelFormat16bppGray, {}, 60, 60, 25, 35, &kInterpolate, KviResizeEngine::Streaming,
         GUID_WICPixelFormat8bppGray},
        {GUID_WICPixelFormat16bppGray, {}, 60, 60, 30, 30, &kInterpolate, KviResizeEngine::IntegerReduce,
         GUID_WICPixelFormat8bppGray},
        {GUID_WICPixelFormat48bppRGB, {}, 1000, 800, 250, 200, &kInterpolate, KviResizeEngine::IntegerReduce,
         GUID_WICPixelFormat24bppBGR},
        {GUID_WICPixelFormat4bppIndexed, colourPair, 50, 40, 20, 30, &kInterpolate, KviResizeEngine::Streaming,
         GUID_WICPixelFormat24bppBGR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " -> " << c.nw << "x" << c.nh << " bits "
                                        << BitsOf(c.source));
        KvComPtr<IWICBitmap> source = MakeBitmap(c.w, c.h, c.source);
        if (!c.palette.empty()) {
            ASSERT_EQ(source->SetPalette(MakePalette(c.palette)), S_OK);
        }
        KvComPtr<IWICBitmap> result;
        ASSERT_EQ(Resize(source, c.nw, c.nh, c.options, result.put()), S_OK);
        EXPECT_EQ(KvTestHook_GetLastResizeEngine(), c.engine);
        EXPECT_EQ(FormatOf(result), c.result);
    }
}

TEST(Resize, StreamingRefusals) {
    KvComPtr<IWICBitmap> gray4 = MakeBitmap(40, 30, GUID_WICPixelFormat4bppGray);
    KvComPtr<IWICBitmap> result;
    // A source outside the byte-channel formats needs interpolation.
    EXPECT_EQ(StreamingResize(gray4, 20, 20, &kNearest, result.put()), E_INVALIDARG);
    EXPECT_EQ(StreamingResize(gray4, 20, 20, nullptr, result.put()), E_INVALIDARG);
    EXPECT_EQ(StreamingResize(gray4, 20, 20, &kInterpolate, result.put()), S_OK);
    // The accepted call left a bitmap here. Clearing it lets the null check below speak for the
    // refused call.
    result = nullptr;
    // Beyond the limits, logged.
    LogCapture log;
    // 8000 rows from 30 is about 267-fold, past the limit of 240, while the width is unchanged.
    EXPECT_EQ(StreamingResize(gray4, 40, 8000, &kInterpolate, result.put()), E_INVALIDARG);
    EXPECT_EQ(result, nullptr);
    EXPECT_TRUE(log.Has({"Error: HRESULT 0x80070057.", "KVWICIMAGE_UTILITY::IMAGE_RESIZE::StreamingResize"}));
    EXPECT_EQ(StreamingResize(nullptr, 20, 20, &kInterpolate, result.put()), E_INVALIDARG);
}

TEST(Resize, LimitsAndFactors) {
    // The two functions are judged independently: a pair may pass the limits with factor 0,
    // meaning no integer reduction. The side limit lies between 64999 and 65000, and the ratio
    // limit of 240 is inclusive in both directions.
    const struct {
        UINT sw, sh, nw, nh;
        HRESULT limits;
        UINT factor;
    } cases[] = {
        {64999, 100, 64999, 50, S_OK, 0},
        {65000, 100, 64999, 50, E_INVALIDARG, 0},
        {100, 100, 100, 65000, E_INVALIDARG, 0},
        {2400, 10, 10, 10, S_OK, 0},       // 240 times
        {2410, 10, 10, 10, E_INVALIDARG, 0},
        {10, 10, 2400, 10, S_OK, 0},
        {10, 10, 2401, 10, E_INVALIDARG, 0},
        {1000, 800, 250, 200, S_OK, 4},
        {1000, 800, 250, 400, S_OK, 0},    // different factors
        {1000, 800, 300, 200, S_OK, 0},    // not a divisor
        {600, 600, 300, 1, E_INVALIDARG, 0},  // below 2
        {4, 4, 2, 2, S_OK, 2},
        {4, 4, 4, 2, S_OK, 0},             // one axis keeps its size
        {2, 4, 4, 8, S_OK, 0},             // enlargement
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CheckStreamingLimits(c.sw, c.sh, c.nw, c.nh), c.limits) << c.sw << "x" << c.sh << " " << c.nw;
        EXPECT_EQ(GetIntegerReduceFactor(c.sw, c.sh, c.nw, c.nh), c.factor) << c.sw << "x" << c.sh << " " << c.nw;
    }
}

}  // namespace
