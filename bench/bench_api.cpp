// The C interface: Kvi_LoadImageMemory of an A4 300 dpi G4 page and of a
// 12-megapixel JPEG beside libtiff's TIFFReadEncodedStrip and libjpeg-turbo's
// jpeg_read_scanlines on the same bytes; Kvi_ConvertFile of the G4 page into a new
// G4 TIFF (a raw copy) beside libtiff's TIFFReadRawStrip / TIFFWriteRawStrip.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "api/kvi.h"
#include "bench/bench_jpegfile.h"
#include "bench/bench_support.h"
#include "bench/bench_tiffdoc.h"
#include "image/LibJpegWrapper.h"  // jpeglib.h, with the platform's INT32

namespace {

using benchtiff::kPageHeight;
using benchtiff::kPageWidth;
constexpr UINT kJpegWidth = 4000, kJpegHeight = 3000;  // 12 megapixels

std::string TempPath(const char* suffix) { return benchsupport::TempFile("bench_api", suffix); }

// An unopenable file and a short read both come back as an empty vector, so callers need only test
// empty(). The length is the offset at the end of the file, hence the rewind before reading.
std::vector<BYTE> ReadAll(const std::string& path) {
    std::vector<BYTE> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fseek(f, 0, SEEK_END);
        bytes.resize(size_t(std::ftell(f)));
        std::rewind(f);
        if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
            bytes.clear();
        }
        std::fclose(f);
    }
    return bytes;
}

// The document's first page alone, without the page tags.
const std::string& G4Path() {
    // Built on the first call and kept for the whole run, so every benchmark works on one and the
    // same file. An empty string means that libtiff could not create it, and callers test for
    // that.
    static const std::string path = [] {
        const std::string p = TempPath(".tif");
        TIFF* tif = TIFFOpen(p.c_str(), "w");
        if (tif == nullptr) {
            return std::string();
        }
        // The fixed seed gives the same random sequence on every run, which keeps timings
        // comparable between runs.
        std::mt19937 random(7);
        std::vector<BYTE> page;
        benchtiff::FillLetterPage(page, random);
        benchtiff::SetG4PageTags(tif);
        benchtiff::WriteG4Rows(tif, page);
        // Closing writes the TIFF directory and flushes the file, so it has to happen before the
        // path is handed out for reading.
        TIFFClose(tif);
        return p;
    }();
    return path;
}

const std::vector<BYTE>& G4Bytes() {
    static const std::vector<BYTE> bytes = G4Path().empty() ? std::vector<BYTE>() : ReadAll(G4Path());
    return bytes;
}

const std::vector<BYTE>& JpegBytes() {
    static const std::vector<BYTE> bytes = benchsupport::SmoothNoiseJpeg(kJpegWidth, kJpegHeight);
    return bytes;
}

// Shared body of both Kvi_LoadImageMemory benchmarks. Width and height do not steer the load, they
// only go into the reported pixel rate, so they must match the image in bytes.
void LoadMemory(benchmark::State& state, const std::vector<BYTE>& bytes, UINT width, UINT height) {
    if (bytes.empty()) {
        state.SkipWithError("no input");
        return;
    }
    for (auto _ : state) {
        IWICBitmap* bitmap = nullptr;
        if (FAILED(Kvi_LoadImageMemory(bytes.data(), UINT(bytes.size()), 0, &bitmap))) {
            state.SkipWithError("load failed");
            return;
        }
        benchmark::DoNotOptimize(bitmap);
        // The pointer is a raw one, so each iteration has to give its bitmap back. The release is
        // timed along with the load, and no more than one bitmap is alive at a time.
        bitmap->Release();
    }
    benchsupport::SetPixels(state, width, height);
}

void BM_KviLoadImageMemory_G4(benchmark::State& state) { LoadMemory(state, G4Bytes(), kPageWidth, kPageHeight); }
BENCHMARK(BM_KviLoadImageMemory_G4)->Unit(benchmark::kMillisecond);

// libtiff over the same bytes in memory.
struct MemoryTiff {
    // Borrowed, not owned: the vector must outlive the TIFF handle that reads through it.
    const std::vector<BYTE>* bytes;
    toff_t position;
};

// Reads are cut at the end of the data. With 100 bytes, position 90 and size 20, left is 10, so 10
// bytes are copied and the position becomes 100; the next read returns 0.
tmsize_t MemRead(thandle_t h, void* buffer, tmsize_t size) {
    auto* m = static_cast<MemoryTiff*>(h);
    // toff_t is unsigned, so the position is compared before subtracting; otherwise a position
    // beyond the end would wrap to a huge remainder.
    const toff_t left = m->position < m->bytes->size() ? m->bytes->size() - m->position : 0;
    const tmsize_t count = tmsize_t(std::min<toff_t>(toff_t(size), left));
    std::memcpy(buffer, m->bytes->data() + m->position, size_t(count));
    m->position += toff_t(count);
    return count;
}
// The handle is opened for reading, so a write is simply refused with libtiff's error value.
tmsize_t MemWrite(thandle_t, void*, tmsize_t) { return -1; }
toff_t MemSeek(thandle_t h, toff_t offset, int whence) {
    auto* m = static_cast<MemoryTiff*>(h);
    // A negative offset arrives as a huge unsigned number, and the wrapping addition still lands
    // right: position 100 with an offset of -4 gives 96. The result is not held to the data's
    // size; MemRead deals with a position beyond it.
    m->position = whence == SEEK_SET ? offset : whence == SEEK_CUR ? m->position + offset : m->bytes->size() + offset;
    return m->position;
}
// There is nothing to free, as MemoryTiff lives on the benchmark's stack and the bytes in a static
// vector.
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<MemoryTiff*>(h)->bytes->size(); }

void BM_LibtiffReadEncodedStrip_G4(benchmark::State& state) {
    if (G4Bytes().empty()) {
        state.SkipWithError("no input");
        return;
    }
    for (auto _ : state) {
        MemoryTiff memory{&G4Bytes(), 0};
        // The "m" turns memory mapping off, which fits the two null map callbacks: all data goes
        // through MemRead and MemSeek. Opening and parsing the directory are timed, as they are
        // part of loading from memory too.
        TIFF* tif = TIFFClientOpen("g4", "rm", &memory, MemRead, MemWrite, MemSeek, MemClose, MemSize, nullptr,
                                   nullptr);
        if (tif == nullptr) {
            state.SkipWithError("libtiff failed");
            return;
        }
        // Strip 0 stands for the whole page, so the pixel rate holds only while the page is
        // written as a single strip.
        std::vector<BYTE> pixels(size_t(TIFFStripSize(tif)));
        TIFFReadEncodedStrip(tif, 0, pixels.data(), tmsize_t(pixels.size()));
        benchmark::DoNotOptimize(pixels.data());
        TIFFClose(tif);
    }
    benchsupport::SetPixels(state, kPageWidth, kPageHeight);
}
BENCHMARK(BM_LibtiffReadEncodedStrip_G4)->Unit(benchmark::kMillisecond);

void BM_KviLoadImageMemory_Jpeg(benchmark::State& state) { LoadMemory(state, JpegBytes(), kJpegWidth, kJpegHeight); }
BENCHMARK(BM_KviLoadImageMemory_Jpeg)->Unit(benchmark::kMillisecond);

// The whole image decoded to BGR rows of one buffer, as a loaded bitmap holds it.
void BM_LibjpegReadScanlines(benchmark::State& state) {
    const std::vector<BYTE>& file = JpegBytes();
    for (auto _ : state) {
        jpeg_decompress_struct cinfo{};
        jpeg_error_mgr err{};
        benchsupport::StartBgrDecompress(cinfo, err, file);
        // Rows are packed without padding: 4000 pixels take 12000 bytes, and 3000 rows 36,000,000.
        const size_t stride = size_t(cinfo.output_width) * 3;
        std::vector<BYTE> pixels(stride * cinfo.output_height);
        // jpeg_read_scanlines advances output_scanline itself, so it serves as both loop counter
        // and row index.
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = pixels.data() + stride * cinfo.output_scanline;
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        // libjpeg accepts the finish only once all rows have been read, which the loop above
        // ensures.
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(pixels.data());
    }
    benchsupport::SetPixels(state, kJpegWidth, kJpegHeight);
}
BENCHMARK(BM_LibjpegReadScanlines)->Unit(benchmark::kMillisecond);

void BM_KviConvertFile_G4Copy(benchmark::State& state) {
    if (G4Path().empty()) {
        state.SkipWithError("no input");
        return;
    }
    const std::string target = TempPath(".out.tif");
    KviLoadOption load;
    KviSaveOption save;
    // From the second iteration on, the target left by the previous one already exists.
    save.overwrite = 1;
    for (auto _ : state) {
        if (FAILED(Kvi_ConvertFile(G4Path().c_str(), 0, &load, target.c_str(), KvWicFileFormat_TIFF_CCITT4, &save))) {
            state.SkipWithError("conversion failed");
            // Leaves the loop instead of returning, so that the target is still removed below.
            break;
        }
    }
    std::remove(target.c_str());
}
BENCHMARK(BM_KviConvertFile_G4Copy)->Unit(benchmark::kMillisecond);

// The strip's bytes read and written as they are, with the tags a reader needs.
void BM_LibtiffRawStripCopy(benchmark::State& state) {
    if (G4Path().empty()) {
        state.SkipWithError("no input");
        return;
    }
    const std::string target = TempPath(".raw.tif");
    for (auto _ : state) {
        TIFF* in = TIFFOpen(G4Path().c_str(), "r");
        TIFF* out = TIFFOpen(target.c_str(), "w");
        if (in == nullptr || out == nullptr) {
            state.SkipWithError("libtiff failed");
            return;
        }
        // TIFFGetField takes untyped variable arguments, so these types must be exactly those
        // libtiff stores through the pointers: 32-bit integers for the size, floats for the
        // resolution.
        uint32_t width = 0, height = 0;
        float xres = 0, yres = 0;
        TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(in, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetField(in, TIFFTAG_XRESOLUTION, &xres);
        TIFFGetField(in, TIFFTAG_YRESOLUTION, &yres);
        TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(out, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        // The whole height as rows per strip declares a single strip, in line with the one strip
        // copied from the source.
        TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, height);
        TIFFSetField(out, TIFFTAG_XRESOLUTION, xres);
        TIFFSetField(out, TIFFTAG_YRESOLUTION, yres);
        TIFFSetField(out, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        const tstrip_t strips = TIFFNumberOfStrips(in);
        for (tstrip_t s = 0; s < strips; ++s) {
            // libtiff sets this to its own array, which belongs to the open handle and must not be
            // freed here.
            toff_t* counts = nullptr;
            TIFFGetField(in, TIFFTAG_STRIPBYTECOUNTS, &counts);
            std::vector<BYTE> raw(size_t(counts[s]));
            const tmsize_t got = TIFFReadRawStrip(in, s, raw.data(), tmsize_t(raw.size()));
            TIFFWriteRawStrip(out, s, raw.data(), got);
        }
        TIFFClose(in);
        // Closing the output writes its directory, so each timed iteration ends with a complete
        // file.
        TIFFClose(out);
    }
    std::remove(target.c_str());
}
BENCHMARK(BM_LibtiffRawStripCopy)->Unit(benchmark::kMillisecond);

}  // namespace

// A helper runs the benchmarks in place of BENCHMARK_MAIN, because the page made by G4Path is
// still on disk when they end.
int main(int argc, char** argv) { return benchsupport::RunAndRemoveTempFiles(argc, argv); }
