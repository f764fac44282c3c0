// Loading image files: PCX decoding of an A4 page at 300 dpi beside a plain run-length
// expansion of the same bytes in memory, and the load step's black-and-white
// histogram beside OpenCV's calcHist of the same indices.
#include <benchmark/benchmark.h>

// OpenCV's headers mix enumeration types, which C++20 deprecates.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-enum-enum-conversion"
#include <opencv2/imgproc.hpp>
#pragma GCC diagnostic pop

#include <cstring>
#include <random>
#include <vector>

#include "bench/bench_support.h"
#include "bitmap/KestravaImagingFactory.h"
#include "bitmap/KvWicKernelUtil_Base.h"
#include "image/KVPCXImageImpl.h"
#include "image/KVWicImageLoadWrapper.h"
#include "kernel/StreamImplCreator.h"
#include "platform/com/comptr.h"
#include "platform/wic/wicguids.h"

namespace {

// Times two parts of image loading on generated A4 pages. The PCX pair shares one file made in
// memory: one side runs the engine's image class on it, the other expands the run-length data
// without interleaving the planes. The histogram pair works on indices from IndexedPage, as a
// bitmap for the engine and as raw rows for OpenCV. Test data is prepared before the loops, and
// all four report the page's pixels.
constexpr UINT kWidth = 2480;  // an A4 page at 300 dpi
constexpr UINT kHeight = 3508;

// A scanned page: white paper with lines of dark, noisy "text".
std::vector<BYTE> PagePlaneLine(UINT y, UINT plane, std::mt19937& random) {
    std::vector<BYTE> line(kWidth, 0xFF);
    if ((y / 40) % 2 == 1 && y % 40 < 28) {
        for (UINT x = 200; x + 200 < kWidth; ++x) {
            if ((x / 12) % 3 != 0) {
                line[x] = BYTE(20 + (random() & 63) + plane * 10);
            }
        }
    }
    return line;
}

// A version-5 24-bit PCX file, each plane's line encoded on its own as writers do.
std::vector<BYTE> MakePcxPage() {
    std::vector<BYTE> file(128, 0);
    file[0] = 0x0A;
    file[1] = 5;
    file[2] = 1;
    file[3] = 8;
    // The header stores the last coordinate, not the size, low byte first: 2479 is 0x09AF, written
    // as AF 09. The first coordinates stay zero from the initial fill.
    file[8] = BYTE(kWidth - 1);
    file[9] = BYTE((kWidth - 1) >> 8);
    file[10] = BYTE(kHeight - 1);
    file[11] = BYTE((kHeight - 1) >> 8);
    // Three planes of eight bits make 24-bit colour; the next two bytes give the length of one
    // plane's line, 2480.
    file[65] = 3;
    file[66] = BYTE(kWidth);
    file[67] = BYTE(kWidth >> 8);
    file[68] = 1;
    std::mt19937 random(7);
    for (UINT y = 0; y < kHeight; ++y) {
        for (UINT p = 0; p < 3; ++p) {
            const std::vector<BYTE> line = PagePlaneLine(y, p, random);
            for (size_t i = 0; i < line.size();) {
                size_t run = 1;
                // A count has six bits, hence the limit of 63. A blank line of 2480 white bytes
                // becomes 39 runs of 63 and one of 23, or 80 bytes. Runs also end with the line,
                // since each plane's line is a vector of its own.
                while (i + run < line.size() && line[i + run] == line[i] && run < 63) {
                    ++run;
                }
                // A byte with both top bits set would be read as a count, so even a single one
                // needs a prefix: a lone 0xFF is written C1 FF, while a lone 0x50 is written as it
                // is.
                if (run > 1 || (line[i] & 0xC0) == 0xC0) {
                    file.push_back(BYTE(0xC0 | run));
                }
                file.push_back(line[i]);
                i += run;
            }
        }
    }
    return file;
}

// Both PCX benchmarks read this one file, built on the first call and outside their timed loops.
const std::vector<BYTE>& PcxPage() {
    static const std::vector<BYTE> page = MakePcxPage();
    return page;
}

void BM_PcxDecodePage(benchmark::State& state) {
    const std::vector<BYTE>& page = PcxPage();
    for (auto _ : state) {
        KvComPtr<IStream> stream;
        KvComPtr<IKVWicImage> image;
        KvComPtr<IWICBitmapSource> bitmap;
        if (FAILED(KVWICKERNEL::StreamImplCreator::CreateFixedReadOnlyMemoryStream(page.data(), UINT(page.size()),
                                                                                   stream.put())) ||
            FAILED(KVPCXImageImpl::CreateKVPCXImageImpl(image.put())) || FAILED(image->Initialize(stream, 0, true)) ||
            FAILED(image->GetBitmapSource(bitmap.put()))) {
            state.SkipWithError("decoding failed");
            return;
        }
        benchmark::DoNotOptimize(bitmap.get());
    }
    benchsupport::SetPixels(state, kWidth, kHeight);
}

// The same data expanded in one pass over memory, planes left as they are.
void BM_PlainRleExpandPage(benchmark::State& state) {
    const std::vector<BYTE>& page = PcxPage();
    std::vector<BYTE> out(size_t(kWidth) * 3 * kHeight);
    for (auto _ : state) {
        // Run-length data starts right after the 128-byte header.
        const BYTE* in = page.data() + 128;
        const BYTE* end = page.data() + page.size();
        BYTE* o = out.data();
        BYTE* const oEnd = out.data() + out.size();
        while (in < end && o < oEnd) {
            const BYTE b = *in++;
            // FF 50 expands to 63 bytes of 0x50, and C1 FF to a single 0xFF. The count is cut to
            // the space left in out. A count byte at the very end of the input has no value after
            // it and is stored as a plain byte.
            if ((b & 0xC0) == 0xC0 && in < end) {
                const size_t n = std::min<size_t>(b & 0x3F, size_t(oEnd - o));
                std::memset(o, *in++, n);
                o += n;
            } else {
                *o++ = b;
            }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    benchsupport::SetPixels(state, kWidth, kHeight);
}

// An 8-bit page of indices 0 to 255 with a colour palette (so every pixel is counted).
KvComPtr<IWICBitmap> IndexedPage(std::vector<BYTE>* rows) {
    rows->resize(size_t(kWidth) * kHeight);
    benchsupport::FillSmoothNoise(rows->data(), kWidth, kWidth, kHeight, 1);
    KvComPtr<IWICBitmap> bitmap =
        benchsupport::BitmapFromRows(kWidth, kHeight, GUID_WICPixelFormat8bppIndexed, rows->data(), kWidth, kWidth);
    std::vector<WICColor> colors(256);
    for (UINT i = 0; i < 256; ++i) {
        // Index 1 gives 0xFF010305. For 255 the product is 0x010201FB, and the mask cuts it to 24
        // bits, giving 0xFF0201FB.
        colors[i] = 0xFF000000u | (i * 0x010305u & 0xFFFFFF);
    }
    KvComPtr<IWICImagingFactory> factory;
    KvComPtr<IWICPalette> palette;
    if (bitmap && SUCCEEDED(GetImagingFactory(factory.put())) && SUCCEEDED(factory->CreatePalette(palette.put())) &&
        SUCCEEDED(palette->InitializeCustom(colors.data(), 256))) {
        bitmap->SetPalette(palette);
    }
    return bitmap;
}

void BM_HistogramDetectBlackWhite(benchmark::State& state) {
    std::vector<BYTE> rows;
    KvComPtr<IWICBitmap> bitmap = IndexedPage(&rows);
    KviImageInfo info;
    // The image information is fetched once here, so the loop times the detection alone.
    if (!bitmap || FAILED(KVWICKERNEL_UTILITY::GetImageInfo(bitmap, &info))) {
        state.SkipWithError("no page");
        return;
    }
    for (auto _ : state) {
        UINT isBlackWhite = 0;
        const HRESULT hr =
            KVWicImageLoadWrapper::HistogramType::HistogramDetectBlackWhite(bitmap, &info, &isBlackWhite);
        if (FAILED(hr)) {
            state.SkipWithError("detection failed");
            return;
        }
        benchmark::DoNotOptimize(isBlackWhite);
    }
    benchsupport::SetPixels(state, kWidth, kHeight);
}

void BM_OpenCVCalcHist(benchmark::State& state) {
    std::vector<BYTE> rows;
    // Called for the rows it fills; the bitmap is dropped at once.
    IndexedPage(&rows);
    // Wraps rows without copying, so the vector has to outlive the Mat.
    const cv::Mat image(int(kHeight), int(kWidth), CV_8UC1, rows.data());
    const int channels[] = {0};
    const int histSize[] = {256};
    // The upper bound is exclusive: 256 is needed for index 255 to be counted, and it makes the
    // 256 bins one value wide.
    const float range[] = {0, 256};
    const float* ranges[] = {range};
    for (auto _ : state) {
        cv::Mat hist;
        // The empty Mat means no mask, so all pixels count.
        cv::calcHist(&image, 1, channels, cv::Mat(), hist, 1, histSize, ranges);
        benchmark::DoNotOptimize(hist.data);
    }
    benchsupport::SetPixels(state, kWidth, kHeight);
}

}  // namespace

BENCHMARK(BM_PcxDecodePage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRleExpandPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistogramDetectBlackWhite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCVCalcHist)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
