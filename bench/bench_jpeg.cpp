// JPEG decoding of a 24-megapixel file (6000 x 4000, 4:2:0, quality 90, made here):
// the engine's frame through CopyPixels in bands of 256 rows beside libjpeg-turbo
// decoding the same bytes straight to BGR; and both at 1/8.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "bench/bench_jpegfile.h"
#include "bench/bench_support.h"
#include "image/LibJpegBitmapDecoder.h"
#include "image/LibJpegWrapper.h"  // jpeglib.h, with the platform's INT32
#include "kernel/StreamImplCreator.h"
#include "platform/com/comptr.h"

namespace {

// Compares the engine's JPEG frame with direct libjpeg-turbo calls on one generated file, at full
// size and at one eighth. Every pass opens the file afresh and decodes it to 24-bit BGR, so header
// parsing and setup are part of the time on both sides. Full-size output goes through a reused
// band of 256 rows instead of a whole-image buffer. The file is made on first use, before any
// timed loop begins.
constexpr UINT kWidth = 6000;
constexpr UINT kHeight = 4000;
constexpr UINT kBand = 256;

const std::vector<BYTE>& TestFile() {
    static const std::vector<BYTE> file = benchsupport::SmoothNoiseJpeg(kWidth, kHeight);
    return file;
}

// Counts source pixels, 24 million per pass, whatever the output scale. The figures at 1/8
// therefore tell how fast the file is consumed, not how many pixels come out. kIsRate divides the
// total by the elapsed time.
void SetPixelRate(benchmark::State& state) {
    state.counters["Mpix/s"] = benchmark::Counter(double(kWidth) * kHeight * double(state.iterations()) / 1e6,
                                                  benchmark::Counter::kIsRate);
}

// libjpeg-turbo to BGR at 1/scale, as many rows per call as the band holds.
void LibJpegTurboBgr(benchmark::State& state, UINT scale) {
    const std::vector<BYTE>& file = TestFile();
    std::vector<BYTE> band;
    std::vector<JSAMPROW> rows(kBand);
    for (auto _ : state) {
        jpeg_decompress_struct cinfo{};
        jpeg_error_mgr err{};
        benchsupport::StartBgrDecompress(cinfo, err, file, scale);
        // The output size is known only after decompression has started: 6000 wide at scale 1, 750
        // at scale 8, which makes the stride 18000 or 2250 bytes.
        const size_t stride = size_t(cinfo.output_width) * 3;
        // The size is the same on each pass, so memory is allocated on the first one only.
        band.resize(stride * kBand);
        while (cinfo.output_scanline < cinfo.output_height) {
            // jpeg_read_scanlines advances output_scanline, which drives the loop. The last band
            // is shorter: 4000 rows leave 160 after 15 full bands, and 500 rows split into 256 and
            // 244.
            const UINT want = std::min<UINT>(kBand, cinfo.output_height - cinfo.output_scanline);
            for (UINT i = 0; i < want; ++i) {
                rows[i] = band.data() + i * stride;
            }
            JDIMENSION got = 0;
            // The library may return fewer rows than requested, so the call repeats with the row
            // pointers moved past those already filled.
            while (got < want) {
                got += jpeg_read_scanlines(&cinfo, rows.data() + got, want - got);
            }
            benchmark::DoNotOptimize(band.data());
        }
        // Finishing requires that all scanlines have been read, which the loop above ensures;
        // destroying then frees the decoder's memory for this pass.
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
    }
    SetPixelRate(state);
}

// Returns null if any step fails, so callers test the result. The local stream and decoder
// references are released on return; the frame has to hold on to whatever it still needs from
// them.
KvComPtr<IWICBitmapFrameDecode> OpenFrame(const std::vector<BYTE>& file) {
    KvComPtr<IStream> stream;
    KvComPtr<IWICBitmapDecoder> decoder;
    KvComPtr<IWICBitmapFrameDecode> frame;
    if (FAILED(KVWICKERNEL::StreamImplCreator::CreateFixedReadOnlyMemoryStream(file.data(), UINT(file.size()),
                                                                                stream.put())) ||
        FAILED(LibJpegBitmapDecoder::Static_Initialize(stream, decoder.put())) ||
        FAILED(decoder->GetFrame(0, frame.put()))) {
        return nullptr;
    }
    return frame;
}

void BM_LibJpegTurbo_Full_BGR(benchmark::State& state) { LibJpegTurboBgr(state, 1); }

void BM_Frame_Full_256RowBands(benchmark::State& state) {
    const std::vector<BYTE>& file = TestFile();
    std::vector<BYTE> band(size_t(kWidth) * 3 * kBand);
    for (auto _ : state) {
        // A new frame for each pass, so the bands are decoded from the start of the file again.
        KvComPtr<IWICBitmapFrameDecode> frame = OpenFrame(file);
        if (frame == nullptr) {
            state.SkipWithError("open failed");
            return;
        }
        for (UINT y = 0; y < kHeight; y += kBand) {
            // The height is clipped at the bottom edge: at y = 3840 it is 160, not 256. The bands
            // go from top to bottom, the order in which the file stores its rows.
            const WICRect rect{0, INT(y), INT(kWidth), INT(std::min(kBand, kHeight - y))};
            if (FAILED(frame->CopyPixels(&rect, kWidth * 3, UINT(band.size()), band.data()))) {
                state.SkipWithError("CopyPixels failed");
                return;
            }
            benchmark::DoNotOptimize(band.data());
        }
    }
    SetPixelRate(state);
}

void BM_LibJpegTurbo_Eighth_BGR(benchmark::State& state) { LibJpegTurboBgr(state, 8); }

void BM_Frame_Eighth(benchmark::State& state) {
    const std::vector<BYTE>& file = TestFile();
    std::vector<BYTE> image;
    for (auto _ : state) {
        KvComPtr<IWICBitmapFrameDecode> frame = OpenFrame(file);
        KvComPtr<IWICBitmapSourceTransform> transform;
        if (frame == nullptr || FAILED(frame.QueryInterface(transform.put()))) {
            state.SkipWithError("open failed");
            return;
        }
        // Asking for 1 x 1 makes GetClosestSize answer with the nearest size the frame offers, and
        // the buffer is sized from that answer. One eighth of the image is 750 x 500.
        UINT width = 1;
        UINT height = 1;
        // Passed by pointer, so CopyPixels may change it; it is set again on each pass. The stride
        // of width * 3 depends on this format.
        GUID format = GUID_WICPixelFormat24bppBGR;
        transform->GetClosestSize(&width, &height);
        image.resize(size_t(width) * 3 * height);
        if (FAILED(transform->CopyPixels(nullptr, width, height, &format, WICBitmapTransformRotate0, width * 3,
                                         UINT(image.size()), image.data()))) {
            state.SkipWithError("CopyPixels failed");
            return;
        }
        benchmark::DoNotOptimize(image.data());
    }
    SetPixelRate(state);
}

}  // namespace

BENCHMARK(BM_LibJpegTurbo_Full_BGR)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frame_Full_256RowBands)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibJpegTurbo_Eighth_BGR)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frame_Eighth)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
