// The row-band operations on every core and on one, beside OpenCV with its default
// threads and with cv::setNumThreads(1), on an A4 300 dpi page (2480 x 3508) and a
// 20-megapixel 24-bit photo (5472 x 3656). Argument 0 is all threads, 1 is one.
// The engine's results are new bitmaps (their allocation is part of the cost); the
// peers write into matrices allocated anew each time as well (cv::Mat outputs of
// the result's size), except where noted.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/bench_support.h"
#include "bitmap/FormatConverterResolver.h"
#include "imageutil/KvOpenCV.h"
#include "imageutil/KvWicImageUtil_AlphaBlend.h"
#include "imageutil/KvWicImageUtil_ChangeColor.h"
#include "imageutil/KvWicImageUtil_CopyImage.h"
#include "imageutil/KvWicImageUtil_CropRect.h"
#include "imageutil/KvWicImageUtil_InvertPixelValue.h"
#include "imageutil/KvWicImageUtil_Operation.h"
#include "imageutil/KvWicImageUtil_Resize.h"
#include "imageutil/KvWicImageUtil_Rotate.h"
#include "platform/com/comptr.h"
#include "platform/win32/parallel.h"
#include "platform/wic/wicguids.h"

namespace {

using namespace KVWICIMAGE_UTILITY;

constexpr UINT kPageW = 2480, kPageH = 3508;
constexpr UINT kPhotoW = 5472, kPhotoH = 3656;

struct Image {
    cv::Mat pixels;
    KvComPtr<IWICBitmap> bitmap;
};

Image MakeImage(UINT width, UINT height, const GUID& format, int channels) {
    Image image;
    image.pixels.create(int(height), int(width), CV_8UC(channels));
    benchsupport::FillSmoothNoise(image.pixels.data, image.pixels.step, width, height, UINT(channels));
    image.bitmap = benchsupport::BitmapFromRows(width, height, format, image.pixels.data, image.pixels.step,
                                                size_t(width) * channels);
    return image;
}

const Image& Photo24() {
    static const Image image = MakeImage(kPhotoW, kPhotoH, GUID_WICPixelFormat24bppBGR, 3);
    return image;
}
const Image& PhotoGray() {
    static const Image image = MakeImage(kPhotoW, kPhotoH, GUID_WICPixelFormat8bppGray, 1);
    return image;
}
const Image& PageGray() {
    static const Image image = MakeImage(kPageW, kPageH, GUID_WICPixelFormat8bppGray, 1);
    return image;
}
const Image& Page24() {
    static const Image image = MakeImage(kPageW, kPageH, GUID_WICPixelFormat24bppBGR, 3);
    return image;
}

// The engine's thread count for one benchmark: 0 (all) or 1.
struct EngineThreads {
    explicit EngineThreads(benchmark::State& state) : saved(KvParallel::GetMaxThreads()) {
        KvParallel::SetMaxThreads(UINT(state.range(0)));
        state.counters["threads"] = KvParallel::ThreadCount();
    }
    ~EngineThreads() { KvParallel::SetMaxThreads(saved); }
    UINT saved;
};

// OpenCV's thread count for one benchmark: 0 (its default) or 1.
struct OpenCVThreads {
    explicit OpenCVThreads(benchmark::State& state) : saved(cv::getNumThreads()) {
        cv::setNumThreads(state.range(0) == 0 ? -1 : int(state.range(0)));
        state.counters["threads"] = cv::getNumThreads();
    }
    ~OpenCVThreads() { cv::setNumThreads(saved); }
    int saved;
};

// Runs op (returning an HRESULT and a bitmap) each iteration.
template <class Op>
void RunEngine(benchmark::State& state, const Image& image, Op op) {
    if (!image.bitmap) {
        state.SkipWithError("no source bitmap");
        return;
    }
    EngineThreads threads(state);
    for (auto _ : state) {
        KvComPtr<IWICBitmap> result;
        if (FAILED(op(image.bitmap.get(), result.put()))) {
            state.SkipWithError("operation failed");
            break;
        }
        benchmark::DoNotOptimize(result.get());
    }
    benchsupport::SetPixels(state, UINT(image.pixels.cols), UINT(image.pixels.rows));
}

template <class Op>
void RunOpenCV(benchmark::State& state, const Image& image, Op op) {
    OpenCVThreads threads(state);
    for (auto _ : state) {
        cv::Mat out = op(image.pixels);
        benchmark::DoNotOptimize(out.data);
    }
    benchsupport::SetPixels(state, UINT(image.pixels.cols), UINT(image.pixels.rows));
}

const KviResizeOption kInterpolate{8, 1, {}};

// --- resize 50% (the integer reduction), photo
void BM_ResizeHalf_Engine(benchmark::State& state) {
    RunEngine(state, Photo24(), [](IWICBitmap* s, IWICBitmap** r) {
        return IMAGE_RESIZE::Resize(s, kPhotoW / 2, kPhotoH / 2, &kInterpolate, r);
    });
}
void BM_ResizeHalf_OpenCV(benchmark::State& state) {
    RunOpenCV(state, Photo24(), [](const cv::Mat& m) {
        cv::Mat out;
        cv::resize(m, out, cv::Size(int(kPhotoW / 2), int(kPhotoH / 2)), 0, 0, cv::INTER_AREA);
        return out;
    });
}

// --- resize x0.37 (the streaming area resize), photo
constexpr UINT kSmallW = UINT(kPhotoW * 0.37), kSmallH = UINT(kPhotoH * 0.37);
void BM_ResizeStreaming037_Engine(benchmark::State& state) {
    RunEngine(state, Photo24(), [](IWICBitmap* s, IWICBitmap** r) {
        return IMAGE_RESIZE::StreamingResize(s, kSmallW, kSmallH, &kInterpolate, r);
    });
}
void BM_ResizeStreaming037_OpenCV(benchmark::State& state) {
    RunOpenCV(state, Photo24(), [](const cv::Mat& m) {
        cv::Mat out;
        cv::resize(m, out, cv::Size(int(kSmallW), int(kSmallH)), 0, 0, cv::INTER_AREA);
        return out;
    });
}

// --- resize x0.37 (the streaming area resize), 8-bit page
constexpr UINT kSmallPageW = UINT(kPageW * 0.37), kSmallPageH = UINT(kPageH * 0.37);
void BM_ResizeStreaming037Gray_Engine(benchmark::State& state) {
    RunEngine(state, PageGray(), [](IWICBitmap* s, IWICBitmap** r) {
        return IMAGE_RESIZE::StreamingResize(s, kSmallPageW, kSmallPageH, &kInterpolate, r);
    });
}
void BM_ResizeStreaming037Gray_OpenCV(benchmark::State& state) {
    RunOpenCV(state, PageGray(), [](const cv::Mat& m) {
        cv::Mat out;
        cv::resize(m, out, cv::Size(int(kSmallPageW), int(kSmallPageH)), 0, 0, cv::INTER_AREA);
        return out;
    });
}

// --- threshold, 8bppGray photo
void BM_Threshold_Engine(benchmark::State& state) {
    RunEngine(state, PhotoGray(), [](IWICBitmap* s, IWICBitmap** r) { return IMAGE_MISC::Threshold(s, 128, r); });
}
void BM_Threshold_OpenCV(benchmark::State& state) {
    RunOpenCV(state, PhotoGray(), [](const cv::Mat& m) {
        cv::Mat out;
        cv::threshold(m, out, 127, 255, cv::THRESH_BINARY);
        return out;
    });
}

// --- colour to gray, photo: the converter into a buffer the caller holds (as
// cv::cvtColor into a matrix it reuses).
void BM_ColourToGray_Engine(benchmark::State& state) {
    const Image& photo = Photo24();
    KvComPtr<IWICFormatConverter> converter;
    if (!photo.bitmap || FAILED(FormatConverterResolver::CreateObject(converter.put())) ||
        FAILED(converter->Initialize(photo.bitmap.get(), GUID_WICPixelFormat8bppGray, WICBitmapDitherTypeNone,
                                     nullptr, 0.0, WICBitmapPaletteTypeCustom))) {
        state.SkipWithError("no converter");
        return;
    }
    EngineThreads threads(state);
    std::vector<BYTE> out(size_t(kPhotoW) * kPhotoH);
    for (auto _ : state) {
        if (FAILED(converter->CopyPixels(nullptr, kPhotoW, UINT(out.size()), out.data()))) {
            state.SkipWithError("CopyPixels failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    benchsupport::SetPixels(state, kPhotoW, kPhotoH);
}
void BM_ColourToGray_OpenCV(benchmark::State& state) {
    OpenCVThreads threads(state);
    const Image& photo = Photo24();
    cv::Mat out(int(kPhotoH), int(kPhotoW), CV_8UC1);
    for (auto _ : state) {
        cv::cvtColor(photo.pixels, out, cv::COLOR_BGR2GRAY);
        benchmark::DoNotOptimize(out.data);
    }
    benchsupport::SetPixels(state, kPhotoW, kPhotoH);
}

// --- 8bppGray to 24bppBGR (ChangeBitDepth), page
void BM_GrayTo24_Engine(benchmark::State& state) {
    RunEngine(state, PageGray(),
              [](IWICBitmap* s, IWICBitmap** r) { return COLOR_CHANGE::ChangeBitDepth(s, 24, r); });
}
void BM_GrayTo24_OpenCV(benchmark::State& state) {
    RunOpenCV(state, PageGray(), [](const cv::Mat& m) {
        cv::Mat out;
        cv::cvtColor(m, out, cv::COLOR_GRAY2BGR);
        return out;
    });
}

// --- brightness and contrast, photo (OpenCV: the same kind of table through cv::LUT)
void BM_BrightnessContrast_Engine(benchmark::State& state) {
    RunEngine(state, Photo24(), [](IWICBitmap* s, IWICBitmap** r) {
        return IMAGE_MISC::AdjustBrightnessContrast(s, 0.1, 0.5, r);
    });
}
void BM_BrightnessContrast_OpenCV(benchmark::State& state) {
    cv::Mat table(1, 256, CV_8UC1);
    for (int i = 0; i < 256; ++i) {
        table.at<BYTE>(i) = cv::saturate_cast<BYTE>((i - 128) * 1.5 + 128 + 25);
    }
    RunOpenCV(state, Photo24(), [&table](const cv::Mat& m) {
        cv::Mat out;
        cv::LUT(m, table, out);
        return out;
    });
}

// --- invert, 24-bit page, into a new image
void BM_Invert_Engine(benchmark::State& state) {
    RunEngine(state, Page24(), [](IWICBitmap* s, IWICBitmap** r) { return IMAGE_MISC::InvertPixelValues(s, r); });
}
void BM_Invert_OpenCV(benchmark::State& state) {
    RunOpenCV(state, Page24(), [](const cv::Mat& m) {
        cv::Mat out;
        cv::bitwise_not(m, out);
        return out;
    });
}

// --- CopyImage, 8-bit page
void BM_CopyImage_Engine(benchmark::State& state) {
    RunEngine(state, PageGray(), [](IWICBitmap* s, IWICBitmap** r) { return IMAGE_COPY::CopyImage(s, r); });
}
void BM_CopyImage_OpenCV(benchmark::State& state) {
    RunOpenCV(state, PageGray(), [](const cv::Mat& m) { return m.clone(); });
}
// memcpy into a buffer allocated each time, as the engine's result is.
void BM_CopyImage_Memcpy(benchmark::State& state) {
    const Image& page = PageGray();
    const size_t bytes = size_t(kPageW) * kPageH;
    for (auto _ : state) {
        std::vector<BYTE> out(bytes);
        std::memcpy(out.data(), page.pixels.data, bytes);
        benchmark::DoNotOptimize(out.data());
    }
    benchsupport::SetPixels(state, kPageW, kPageH);
}

// --- crop 5% margins, 8-bit page
constexpr LONG kMarginX = kPageW / 20, kMarginY = kPageH / 20;
void BM_Crop_Engine(benchmark::State& state) {
    RunEngine(state, PageGray(), [](IWICBitmap* s, IWICBitmap** r) {
        const RECT rect{kMarginX, kMarginY, LONG(kPageW) - kMarginX, LONG(kPageH) - kMarginY};
        return IMAGE_CROP::CropRect(s, &rect, r);
    });
}
void BM_Crop_OpenCV(benchmark::State& state) {
    RunOpenCV(state, PageGray(), [](const cv::Mat& m) {
        return m(cv::Rect(kMarginX, kMarginY, int(kPageW) - 2 * kMarginX, int(kPageH) - 2 * kMarginY)).clone();
    });
}

// --- alpha blend of a 24-bit page into a 24-bit page through an 8-bit mask, in place
// (the mask's promotion to 24 bits is part of the engine's cost; OpenCV's weights are
// made once, outside the loop).
const Image& Page24B() {
    static const Image image = [] {
        Image other = MakeImage(kPageW, kPageH, GUID_WICPixelFormat24bppBGR, 3);
        cv::flip(other.pixels, other.pixels, 1);
        other.bitmap = benchsupport::BitmapFromRows(kPageW, kPageH, GUID_WICPixelFormat24bppBGR, other.pixels.data,
                                                    other.pixels.step, size_t(kPageW) * 3);
        return other;
    }();
    return image;
}
void BM_AlphaBlend24_Engine(benchmark::State& state) {
    const Image& source = Page24B();
    const Image& mask = PageGray();
    KvComPtr<IWICBitmap> destination;
    if (!source.bitmap || !mask.bitmap || FAILED(IMAGE_COPY::CopyImage(Page24().bitmap.get(), destination.put()))) {
        state.SkipWithError("no bitmaps");
        return;
    }
    EngineThreads threads(state);
    for (auto _ : state) {
        if (FAILED(ALPHA_BLENDING::AlphaBlendRect(destination, 0, 0, source.bitmap.get(), mask.bitmap.get(),
                                                  nullptr))) {
            state.SkipWithError("AlphaBlendRect failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    benchsupport::SetPixels(state, kPageW, kPageH);
}
void BM_AlphaBlend24_OpenCV(benchmark::State& state) {
    OpenCVThreads threads(state);
    cv::Mat sourceWeight;
    PageGray().pixels.convertTo(sourceWeight, CV_32F, 1.0 / 255.0);
    const cv::Mat destinationWeight = 1.0 - sourceWeight;
    cv::Mat destination = Page24().pixels.clone();
    cv::Mat out;
    for (auto _ : state) {
        cv::blendLinear(destination, Page24B().pixels, destinationWeight, sourceWeight, out);
        benchmark::DoNotOptimize(out.data);
    }
    benchsupport::SetPixels(state, kPageW, kPageH);
}

// --- rotate by 90 degrees, 24-bit photo
void BM_Rotate90_Engine(benchmark::State& state) {
    RunEngine(state, Photo24(),
              [](IWICBitmap* s, IWICBitmap** r) { return IMAGE_ROTATE::Rotate(s, 90.0, nullptr, r); });
}
void BM_Rotate90_OpenCV(benchmark::State& state) {
    RunOpenCV(state, Photo24(), [](const cv::Mat& m) {
        cv::Mat out;
        cv::rotate(m, out, cv::ROTATE_90_CLOCKWISE);
        return out;
    });
}

// --- error diffusion of the 8-bit page to black and white. OpenCV has no error
// diffusion: its threshold into 1-byte pixels stands beside it as the cheapest
// pass over the page, not as the same work. Diffusion runs on one thread by design.
void BM_ErrorDiffusion_Engine(benchmark::State& state) {
    RunEngine(state, PageGray(),
              [](IWICBitmap* s, IWICBitmap** r) { return COLOR_CHANGE::ChangeToBlackWhite(s, 1, r); });
}
void BM_ErrorDiffusion_OpenCVThreshold(benchmark::State& state) {
    RunOpenCV(state, PageGray(), [](const cv::Mat& m) {
        cv::Mat out;
        cv::threshold(m, out, 127, 255, cv::THRESH_BINARY);
        return out;
    });
}

}  // namespace

#define KV_BAND_BENCH(name) BENCHMARK(name)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()
KV_BAND_BENCH(BM_ResizeHalf_Engine);
KV_BAND_BENCH(BM_ResizeHalf_OpenCV);
KV_BAND_BENCH(BM_ResizeStreaming037_Engine);
KV_BAND_BENCH(BM_ResizeStreaming037_OpenCV);
KV_BAND_BENCH(BM_ResizeStreaming037Gray_Engine);
KV_BAND_BENCH(BM_ResizeStreaming037Gray_OpenCV);
KV_BAND_BENCH(BM_Threshold_Engine);
KV_BAND_BENCH(BM_Threshold_OpenCV);
KV_BAND_BENCH(BM_ColourToGray_Engine);
KV_BAND_BENCH(BM_ColourToGray_OpenCV);
KV_BAND_BENCH(BM_GrayTo24_Engine);
KV_BAND_BENCH(BM_GrayTo24_OpenCV);
KV_BAND_BENCH(BM_BrightnessContrast_Engine);
KV_BAND_BENCH(BM_BrightnessContrast_OpenCV);
KV_BAND_BENCH(BM_Invert_Engine);
KV_BAND_BENCH(BM_Invert_OpenCV);
KV_BAND_BENCH(BM_CopyImage_Engine);
KV_BAND_BENCH(BM_CopyImage_OpenCV);
BENCHMARK(BM_CopyImage_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
KV_BAND_BENCH(BM_Crop_Engine);
KV_BAND_BENCH(BM_Crop_OpenCV);
KV_BAND_BENCH(BM_AlphaBlend24_Engine);
KV_BAND_BENCH(BM_AlphaBlend24_OpenCV);
KV_BAND_BENCH(BM_Rotate90_Engine);
KV_BAND_BENCH(BM_Rotate90_OpenCV);
KV_BAND_BENCH(BM_ErrorDiffusion_Engine);
KV_BAND_BENCH(BM_ErrorDiffusion_OpenCVThreshold);

BENCHMARK_MAIN();
