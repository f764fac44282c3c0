// The engine's format conversions beside OpenCV on one thread:
// - 24bppBGR to 8bppGray on a 20-megapixel image through the resolver, beside
//   cv::cvtColor(COLOR_BGR2GRAY);
// - 8-bit gray to 1-bit on an A4 page at 300 dpi (2480 x 3508): the fixed threshold
//   beside cv::threshold, and Floyd-Steinberg error diffusion (no OpenCV peer);
// - 1-bit to 8-bit gray on the page, on all threads and one, beside a memcpy of its
//   result;
// - the brightness-and-contrast lookup converter beside cv::LUT, gray and colour.
// The sources are system bitmaps over memory, so a read is a plain row copy.
#include <benchmark/benchmark.h>

// OpenCV's headers mix enumeration types, which C++20 deprecates.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-enum-enum-conversion"
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#pragma GCC diagnostic pop

#include <algorithm>
#include <vector>

#include "bench/bench_support.h"
#include "bitmap/ColorLookupConverter.h"
#include "bitmap/FormatConverterResolver.h"
#include "bitmap/KvWicKernelUtil_Base.h"
#include "platform/com/comptr.h"
#include "platform/win32/parallel.h"

namespace {

constexpr UINT kPhotoWidth = 5472;  // 5472 x 3656: 20.0 megapixels
constexpr UINT kPhotoHeight = 3656;
constexpr UINT kPageWidth = 2480;  // A4 at 300 dpi
constexpr UINT kPageHeight = 3508;

struct Image {
    cv::Mat pixels;
    KvComPtr<IWICBitmap> bitmap;
};

// Smooth content with noise, so that neither the diffusion nor the threshold sees a
// degenerate image.
Image MakeImage(UINT width, UINT height, const GUID& format, int channels) {
    Image image;
    // A freshly created matrix has no gaps between rows, so the step is width times channels: 5472
    // * 3 = 16416 bytes for the photo. The buffer size passed to the factory below, total() *
    // channels, relies on this and gives 60,016,896 bytes.
    image.pixels.create(static_cast<int>(height), static_cast<int>(width), CV_8UC(channels));
    benchsupport::FillSmoothNoise(image.pixels.data, image.pixels.step, width, height, UINT(channels));
    KvComPtr<IWICImagingFactory> factory;
    if (FAILED(KVWICKERNEL_UTILITY::GetImagingFactory(factory.put())) ||
        FAILED(factory->CreateBitmapFromMemory(width, height, format, static_cast<UINT>(image.pixels.step),
                                               static_cast<UINT>(image.pixels.total() * channels),
                                               image.pixels.data, image.bitmap.put()))) {
        // A failure is reported only as a null bitmap beside valid pixels, so the engine's
        // benchmarks have to test the bitmap before using it.
        image.bitmap = nullptr;
    }
    return image;
}

const Image& Photo() {
    // Built on first use, outside the timed loops, and then shared: the engine reads the bitmap
    // and OpenCV the matrix, both holding the same content.
    static const Image image = MakeImage(kPhotoWidth, kPhotoHeight, GUID_WICPixelFormat24bppBGR, 3);
    return image;
}

const Image& Page() {
    static const Image image = MakeImage(kPageWidth, kPageHeight, GUID_WICPixelFormat8bppGray, 1);
    return image;
}

// Creates and initialises a converter in one step and returns null if either fails, so callers
// have a single condition to test. For black and white targets the call already includes the
// conversion itself, which decides whether it belongs inside a timed loop.
KvComPtr<IWICFormatConverter> Resolve(IWICBitmapSource* source, const GUID& target, WICBitmapDitherType dither) {
    KvComPtr<IWICFormatConverter> resolver;
    if (FAILED(FormatConverterResolver::CreateObject(resolver.put())) ||
        FAILED(resolver->Initialize(source, target, dither, nullptr, 0.0, WICBitmapPaletteTypeCustom))) {
        return nullptr;
    }
    return resolver;
}

using benchsupport::SetPixels;

void BM_BgrToGray_Resolver(benchmark::State& state) {
    const Image& photo = Photo();
    // A missing bitmap and a failed Resolve both end as a null resolver, caught by the one test
    // below.
    KvComPtr<IWICFormatConverter> resolver =
        photo.bitmap ? Resolve(photo.bitmap.get(), GUID_WICPixelFormat8bppGray, WICBitmapDitherTypeNone) : nullptr;
    if (!resolver) {
        state.SkipWithError("no resolver");
        return;
    }
    // One byte per pixel without row padding, so the stride passed below is simply the width.
    // Allocating before the loop keeps the 20,005,632 bytes out of the timing.
    std::vector<BYTE> out(static_cast<size_t>(kPhotoWidth) * kPhotoHeight);
    for (auto _ : state) {
        // A null rectangle asks for the whole image. The same resolver serves all iterations, so
        // its creation is not timed.
        const HRESULT hr = resolver->CopyPixels(nullptr, kPhotoWidth, static_cast<UINT>(out.size()), out.data());
        if (FAILED(hr)) {
            state.SkipWithError("CopyPixels failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    SetPixels(state, kPhotoWidth, kPhotoHeight);
}

// The way the engine's operations read an image: horizontal strips of rows, each
// through one CopyPixels, so the converter's working buffer stays in the cache.
void BM_BgrToGray_Resolver_Strips(benchmark::State& state) {
    const Image& photo = Photo();
    KvComPtr<IWICFormatConverter> resolver =
        photo.bitmap ? Resolve(photo.bitmap.get(), GUID_WICPixelFormat8bppGray, WICBitmapDitherTypeNone) : nullptr;
    if (!resolver) {
        state.SkipWithError("no resolver");
        return;
    }
    const UINT rows = static_cast<UINT>(state.range(0));
    std::vector<BYTE> out(static_cast<size_t>(kPhotoWidth) * kPhotoHeight);
    for (auto _ : state) {
        for (UINT y = 0; y < kPhotoHeight; y += rows) {
            // The last strip is cut to the rows that remain: with 256 rows per strip, 14 strips
            // cover 3584 rows and the last one has 72.
            const WICRect strip{0, static_cast<INT>(y), static_cast<INT>(kPhotoWidth),
                                static_cast<INT>(std::min(rows, kPhotoHeight - y))};
            // Each strip lands at its place in the full image, so the result is laid out as by one
            // whole CopyPixels. Row 256 starts at byte 1,400,832.
            BYTE* target = out.data() + static_cast<size_t>(y) * kPhotoWidth;
            if (FAILED(resolver->CopyPixels(&strip, kPhotoWidth, kPhotoWidth * strip.Height, target))) {
                state.SkipWithError("CopyPixels failed");
                return;
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    SetPixels(state, kPhotoWidth, kPhotoHeight);
}

void BM_BgrToGray_OpenCV(benchmark::State& state) {
    // The setting is global to the process and is not put back. Each OpenCV benchmark in this
    // program sets it itself, so none depends on another having run first.
    cv::setNumThreads(1);
    const Image& photo = Photo();
    // The matrix already has the result's size and type, so cvtColor writes into it without
    // allocating, as the engine writes into a buffer made before the loop.
    cv::Mat gray(photo.pixels.rows, photo.pixels.cols, CV_8UC1);
    for (auto _ : state) {
        cv::cvtColor(photo.pixels, gray, cv::COLOR_BGR2GRAY);
        benchmark::DoNotOptimize(gray.data);
    }
    SetPixels(state, kPhotoWidth, kPhotoHeight);
}

// The black-and-white converter binarises the whole page in Initialize; a CopyPixels
// of the result is included, as a caller always makes one.
void BinarisePage(benchmark::State& state, WICBitmapDitherType dither) {
    const Image& page = Page();
    if (!page.bitmap) {
        state.SkipWithError("no source bitmap");
        return;
    }
    // Eight pixels to a byte, rounded up to whole bytes: 2480 pixels take 310 bytes, and the page
    // 1,087,480.
    const UINT stride = (kPageWidth + 7) / 8;
    std::vector<BYTE> out(static_cast<size_t>(stride) * kPageHeight);
    for (auto _ : state) {
        // Made anew in each iteration, because a resolver kept across iterations would leave only
        // the copy of a finished result to be timed.
        KvComPtr<IWICFormatConverter> resolver = Resolve(page.bitmap.get(), GUID_WICPixelFormatBlackWhite, dither);
        if (!resolver || FAILED(resolver->CopyPixels(nullptr, stride, static_cast<UINT>(out.size()), out.data()))) {
            state.SkipWithError("conversion failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    SetPixels(state, kPageWidth, kPageHeight);
}

void BM_GrayToBW_Threshold_Resolver(benchmark::State& state) { BinarisePage(state, WICBitmapDitherTypeNone); }

void BM_GrayToBW_Threshold_OpenCV(benchmark::State& state) {
    cv::setNumThreads(1);
    const Image& page = Page();
    cv::Mat binary(page.pixels.rows, page.pixels.cols, CV_8UC1);
    for (auto _ : state) {
        // THRESH_BINARY sets values strictly above the limit, so 127 becomes 0 and 128 becomes
        // 255. The result keeps one byte per pixel, eight times the size of the packed page that
        // BinarisePage receives.
        cv::threshold(page.pixels, binary, 127, 255, cv::THRESH_BINARY);
        benchmark::DoNotOptimize(binary.data);
    }
    SetPixels(state, kPageWidth, kPageHeight);
}

void BM_GrayToBW_ErrorDiffusion_Resolver(benchmark::State& state) {
    BinarisePage(state, WICBitmapDitherTypeErrorDiffusion);
}

// 1-bit to 8-bit gray on the A4 page (its bits the gray page's bytes), the whole page
// through one CopyPixels, with all the engine's threads (argument 0) and with one.
// No OpenCV operation unpacks bits: the peer is a memcpy of the result's bytes.
void BM_BlackWhiteToGray_Resolver(benchmark::State& state) {
    const Image& page = Page();
    KvComPtr<IWICImagingFactory> factory;
    KvComPtr<IWICBitmap> bits;
    if (!page.bitmap || FAILED(KVWICKERNEL_UTILITY::GetImagingFactory(factory.put())) ||
        FAILED(factory->CreateBitmapFromMemory(kPageWidth, kPageHeight, GUID_WICPixelFormatBlackWhite,
                                               static_cast<UINT>(page.pixels.step),
                                               static_cast<UINT>(page.pixels.total()), page.pixels.data,
                                               bits.put()))) {
        state.SkipWithError("no source bitmap");
        return;
    }
    // The thread limit is shared by the whole engine, so the old value is saved here and put back
    // after the loop, or later benchmarks would run with this one's setting.
    const UINT saved = KvParallel::GetMaxThreads();
    KvParallel::SetMaxThreads(static_cast<UINT>(state.range(0)));
    std::vector<BYTE> out(static_cast<size_t>(kPageWidth) * kPageHeight);
    for (auto _ : state) {
        // The resolver is created inside the loop, so its set-up is part of the measured time, as
        // in BinarisePage.
        KvComPtr<IWICFormatConverter> resolver = Resolve(bits.get(), GUID_WICPixelFormat8bppGray,
                                                         WICBitmapDitherTypeNone);
        if (!resolver ||
            FAILED(resolver->CopyPixels(nullptr, kPageWidth, static_cast<UINT>(out.size()), out.data()))) {
            state.SkipWithError("conversion failed");
            // A return here would skip restoring the thread limit; break does not.
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    KvParallel::SetMaxThreads(saved);
    SetPixels(state, kPageWidth, kPageHeight);
}

void BM_BlackWhiteToGray_Memcpy(benchmark::State& state) {
    // Sized like the 8-bit result, 8,699,840 bytes, not like the 1-bit source. Filling it with
    // ones writes to all of its memory before the helper gets it.
    benchsupport::MemcpySameBytes(state, std::vector<BYTE>(static_cast<size_t>(kPageWidth) * kPageHeight, 1));
}

// The converter is built once and only CopyPixels is timed. The format and bytesPerPixel must
// describe the same pixel layout, since the output stride is computed from the latter: 16416 bytes
// for the photo, 2480 for the page.
void LookupThroughConverter(benchmark::State& state, const Image& image, const GUID& format, UINT bytesPerPixel) {
    KvComPtr<IWICFormatConverter> converter;
    // The values 0.4 and 0.6 are repeated in LookupThroughOpenCV and have to change together, or
    // the two sides would no longer apply the same adjustment.
    if (!image.bitmap || FAILED(ColorLookupConverter::CreateBrightnessContrastConverter(image.bitmap.get(), format,
                                                                                        0.4, 0.6, converter.put()))) {
        state.SkipWithError("no converter");
        return;
    }
    const UINT width = static_cast<UINT>(image.pixels.cols);
    const UINT height = static_cast<UINT>(image.pixels.rows);
    const UINT stride = width * bytesPerPixel;
    std::vector<BYTE> out(static_cast<size_t>(stride) * height);
    for (auto _ : state) {
        if (FAILED(converter->CopyPixels(nullptr, stride, static_cast<UINT>(out.size()), out.data()))) {
            state.SkipWithError("CopyPixels failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    SetPixels(state, width, height);
}

void LookupThroughOpenCV(benchmark::State& state, const Image& image) {
    cv::setNumThreads(1);
    BYTE table[256];
    // The table comes from the engine's own builder, so the peer differs in how the lookup is
    // carried out, not in the values looked up. It is built once, before timing starts.
    ColorLookupConverter::BuildBrightnessContrastTable(0.4, 0.6, table);
    // The matrix only wraps the array without copying it, so the table has to stay alive as long
    // as the lookups run. With a single-channel table, cv::LUT applies the same 256 entries to
    // each channel of a colour image.
    const cv::Mat lut(1, 256, CV_8UC1, table);
    // Same size and type as the source, so cv::LUT reuses this memory in every iteration.
    cv::Mat out(image.pixels.rows, image.pixels.cols, image.pixels.type());
    for (auto _ : state) {
        cv::LUT(image.pixels, lut, out);
        benchmark::DoNotOptimize(out.data);
    }
    SetPixels(state, static_cast<UINT>(image.pixels.cols), static_cast<UINT>(image.pixels.rows));
}

void BM_Lookup_Gray_Converter(benchmark::State& state) {
    LookupThroughConverter(state, Page(), GUID_WICPixelFormat8bppGray, 1);
}
void BM_Lookup_Gray_OpenCV(benchmark::State& state) { LookupThroughOpenCV(state, Page()); }
void BM_Lookup_BGR_Converter(benchmark::State& state) {
    LookupThroughConverter(state, Photo(), GUID_WICPixelFormat24bppBGR, 3);
}
void BM_Lookup_BGR_OpenCV(benchmark::State& state) { LookupThroughOpenCV(state, Photo()); }

}  // namespace

BENCHMARK(BM_BgrToGray_Resolver)->Unit(benchmark::kMillisecond);
// The argument is the number of rows per strip. None of the three divides 3656, so each run also
// includes a shorter last strip: 8 rows for 16 and 64, 72 for 256.
BENCHMARK(BM_BgrToGray_Resolver_Strips)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BgrToGray_OpenCV)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrayToBW_Threshold_Resolver)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrayToBW_Threshold_OpenCV)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrayToBW_ErrorDiffusion_Resolver)->Unit(benchmark::kMillisecond);
// Wall-clock time is used because the default, the CPU time of the main thread, would leave out
// work done on the engine's other threads.
BENCHMARK(BM_BlackWhiteToGray_Resolver)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlackWhiteToGray_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lookup_Gray_Converter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lookup_Gray_OpenCV)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lookup_BGR_Converter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lookup_BGR_OpenCV)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
