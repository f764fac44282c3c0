// TIFF reading: each page of a 20-page A4 300 dpi G4 document, a 24-bit LZW page and a
// JPEG-in-TIFF page decoded through the TIFF layer (file stream, reader, conversion
// chain, TiffBitmap::LoadData) beside libtiff reading the same strips itself.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/bench_tiffdoc.h"
#include "kernel/StreamImplCreator.h"
#include "platform/com/comptr.h"
#include "platform/win32/file.h"
#include "tiff/CTiffStreamReader.h"
#include "tiff/Converter/TiffToWicConverter.h"
#include "tiff/TiffBitmap.h"

namespace {

// The name is listed for removal before any file exists, so a file left half written by a failed
// encode is removed as well.
std::string TempPath(const char* name) { return benchsupport::TempFile("bench_tiff", name); }

using benchtiff::kPageHeight;
using benchtiff::kPages;
using benchtiff::kPageWidth;

const std::string& G4Path() {
    // The document is written on the first call only. Failure is stored as an empty path, which
    // the benchmarks test before their loops.
    static const std::string path = [] {
        std::string p = TempPath(".g4.tif");
        return benchtiff::WriteG4Document(p) ? p : std::string();
    }();
    return path;
}

// One 4000 x 3000 RGB page of smooth content with noise, LZW or JPEG (YCbCr 2 x 2,
// quality 90) in strips of 64 rows.
constexpr UINT kWidth = 4000, kHeight = 3000, kRowsPerStrip = 64;

// Returns the path of the finished file, or an empty string when libtiff cannot open it or write a
// row.
std::string ColourPage(const char* name, bool jpeg) {
    std::string p = TempPath(name);
    TIFF* tif = TIFFOpen(p.c_str(), "w");
    if (tif == nullptr) {
        return std::string();
    }
    std::vector<BYTE> rows(size_t(kWidth) * 3 * kHeight);
    benchsupport::FillSmoothNoise(rows.data(), size_t(kWidth) * 3, kWidth, kHeight, 3);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // 3000 rows make 47 strips: 46 full ones and a last one of 56 rows. For JPEG with 2 x 2
    // subsampling libtiff needs a multiple of 16 rows here, which 64 is.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRowsPerStrip);
    if (jpeg) {
        // The compression must be set before the JPEG quality and colour mode, because libtiff
        // knows those two tags only once the JPEG codec is in place.
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
        // The file holds YCbCr, but this mode lets the rows be handed over as RGB and has libtiff
        // convert them. Without it the RGB rows would be taken for subsampled YCbCr data.
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    } else {
        // No predictor is set, so LZW compresses the pixel bytes as they are.
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    }
    for (UINT y = 0; y < kHeight; ++y) {
        // Rows go in ascending order, as libtiff needs for compressed strips; the last argument,
        // the sample plane, has no effect on contiguous data.
        if (TIFFWriteScanline(tif, rows.data() + size_t(y) * kWidth * 3, y, 0) != 1) {
            TIFFClose(tif);
            return std::string();
        }
    }
    // Closing flushes the last strip and writes the directory, so the path is returned only after
    // it.
    TIFFClose(tif);
    return p;
}

const std::string& LzwPath() {
    static const std::string path = ColourPage(".lzw.tif", false);
    return path;
}

const std::string& JpegPath() {
    static const std::string path = ColourPage(".jpeg.tif", true);
    return path;
}

// One page through the TIFF layer, as the image class loads it.
bool LoadPage(const std::string& path, UINT page) {
    KvComPtr<IStream> stream;
    // Success is judged by whether the stream pointer was filled in. The stream is opened anew for
    // each page, as LibtiffPage opens its file.
    KVWICKERNEL::StreamImplCreator::CreateFileStream(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0,
                                                     stream.put(), true);
    if (stream == nullptr) {
        return false;
    }
    auto reader = std::make_shared<CTiffStreamReader>();
    auto chain = std::make_shared<TiffToWicConverter>();
    KvComPtr<IKVWicBitmap> bitmap;
    // Each step builds on the one before: the reader on the stream, the chain on the reader, the
    // bitmap on the chain, then the load. The short-circuit stops at the first failure. Pages
    // count from 0.
    if (FAILED(reader->Initialize(stream, page, 1)) || FAILED(chain->Initialize(reader)) ||
        FAILED(TiffBitmap::CreateTiffBitmap(chain, bitmap.put())) || FAILED(bitmap->LoadData())) {
        return false;
    }
    benchmark::DoNotOptimize(bitmap.get());
    return true;
}

using benchtiff::LibtiffPage;

void BM_TiffG4Pages(benchmark::State& state) {
    // This first call also writes the document, so that work stays outside the timing; calls
    // inside the loop only fetch the stored path.
    if (G4Path().empty()) {
        state.SkipWithError("no input");
        return;
    }
    for (auto _ : state) {
        // One iteration is the whole document, so the reported time is for 20 pages and the item
        // count is 2480 x 3508 x 20 = 173,996,800 pixels.
        for (UINT n = 0; n < kPages; ++n) {
            if (!LoadPage(G4Path(), n)) {
                state.SkipWithError("load failed");
                return;
            }
        }
    }
    benchsupport::SetPixels(state, kPageWidth, kPageHeight * kPages);
}
BENCHMARK(BM_TiffG4Pages)->Unit(benchmark::kMillisecond);

void BM_LibtiffG4Pages(benchmark::State& state) {
    if (G4Path().empty()) {
        state.SkipWithError("no input");
        return;
    }
    for (auto _ : state) {
        for (UINT n = 0; n < kPages; ++n) {
            if (!LibtiffPage(G4Path(), n, false)) {
                state.SkipWithError("libtiff failed");
                return;
            }
        }
    }
    // The same pixel count as the engine's run, so the two item rates compare directly.
    benchsupport::SetPixels(state, kPageWidth, kPageHeight * kPages);
}
BENCHMARK(BM_LibtiffG4Pages)->Unit(benchmark::kMillisecond);

void BM_TiffLzwPage(benchmark::State& state) {
    if (LzwPath().empty()) {
        state.SkipWithError("no input");
        return;
    }
    for (auto _ : state) {
        if (!LoadPage(LzwPath(), 0)) {
            state.SkipWithError("load failed");
            return;
        }
    }
    benchsupport::SetPixels(state, kWidth, kHeight);
}
BENCHMARK(BM_TiffLzwPage)->Unit(benchmark::kMillisecond);

void BM_LibtiffLzwPage(benchmark::State& state) {
    if (LzwPath().empty()) {
        state.SkipWithError("no input");
        return;
    }
    for (auto _ : state) {
        if (!LibtiffPage(LzwPath(), 0, false)) {
            state.SkipWithError("libtiff failed");
            return;
        }
    }
    benchsupport::SetPixels(state, kWidth, kHeight);
}
BENCHMARK(BM_LibtiffLzwPage)->Unit(benchmark::kMillisecond);

void BM_TiffJpegPage(benchmark::State& state) {
    if (JpegPath().empty()) {
        state.SkipWithError("no input");
        return;
    }
    for (auto _ : state) {
        if (!LoadPage(JpegPath(), 0)) {
            state.SkipWithError("load failed");
            return;
        }
    }
    benchsupport::SetPixels(state, kWidth, kHeight);
}
BENCHMARK(BM_TiffJpegPage)->Unit(benchmark::kMillisecond);

void BM_LibtiffJpegPage(benchmark::State& state) {
    if (JpegPath().empty()) {
        state.SkipWithError("no input");
        return;
    }
    for (auto _ : state) {
        // True asks libtiff for RGB. Otherwise it would return subsampled YCbCr, about 1.5 bytes
        // per pixel instead of 3, and the run would leave out the upsampling and colour
        // conversion.
        if (!LibtiffPage(JpegPath(), 0, true)) {
            state.SkipWithError("libtiff failed");
            return;
        }
    }
    benchsupport::SetPixels(state, kWidth, kHeight);
}
BENCHMARK(BM_LibtiffJpegPage)->Unit(benchmark::kMillisecond);

}  // namespace

// BENCHMARK_MAIN would leave the generated TIFFs behind; this main removes them once all
// benchmarks have run.
int main(int argc, char** argv) { return benchsupport::RunAndRemoveTempFiles(argc, argv); }
