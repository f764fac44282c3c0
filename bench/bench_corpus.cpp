// The corpus's TIFF, JPEG and PNG files, page 0 of each, through Kvi_LoadImageMemory
// beside the raw library decoding the same bytes in memory (TIFFReadEncodedStrip or
// Tile, jpeg_read_scanlines, png_read_image). Each format's set holds the files both
// decode, held in memory before the timing starts. Skipped without ../shared/corpus.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <png.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "api/kvi.h"
#include "image/LibJpegWrapper.h"  // jpeglib.h, with the platform's INT32
#include "platform/com/comptr.h"

namespace {

using Bytes = std::vector<BYTE>;

void Walk(const std::string& dir, std::vector<std::string>* out) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        return;
    }
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string path = dir + "/" + name;
        struct stat st{};
        if (stat(path.c_str(), &st) != 0) {
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            Walk(path, out);
        } else if (S_ISREG(st.st_mode)) {
            out->push_back(path);
        }
    }
    closedir(d);
}

bool EndsWith(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// --- libtiff over a memory block -----------------------------------------------------

struct TiffMemory {
    const Bytes* bytes;
    toff_t at = 0;
};

tsize_t TiffRead(thandle_t h, tdata_t buffer, tsize_t size) {
    auto* m = static_cast<TiffMemory*>(h);
    const toff_t left = m->at < m->bytes->size() ? m->bytes->size() - m->at : 0;
    const toff_t n = std::min<toff_t>(left, static_cast<toff_t>(size));
    std::memcpy(buffer, m->bytes->data() + m->at, n);
    m->at += n;
    return static_cast<tsize_t>(n);
}
tsize_t TiffWrite(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t TiffSeek(thandle_t h, toff_t offset, int whence) {
    auto* m = static_cast<TiffMemory*>(h);
    const toff_t base = whence == SEEK_CUR ? m->at : whence == SEEK_END ? m->bytes->size() : 0;
    m->at = base + offset;
    return m->at;
}
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<TiffMemory*>(h)->bytes->size(); }
int TiffMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void TiffUnmap(thandle_t, tdata_t, toff_t) {}

void TiffQuiet(const char*, const char*, va_list) {}

// Every strip or tile of the first page into one buffer; false when libtiff fails.
bool RawTiff(const Bytes& bytes) {
    TiffMemory m{&bytes};
    TIFF* tif = TIFFClientOpen("memory", "rm", &m, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap,
                               TiffUnmap);
    if (tif == nullptr) {
        return false;
    }
    bool ok = true;
    const bool tiled = TIFFIsTiled(tif) != 0;
    const tmsize_t size = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    const uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    if (size <= 0 || size > (tmsize_t{1} << 28)) {
        ok = false;
    } else {
        std::vector<BYTE> buffer(static_cast<size_t>(size));
        for (uint32_t i = 0; i < count && ok; ++i) {
            ok = (tiled ? TIFFReadEncodedTile(tif, i, buffer.data(), size)
                        : TIFFReadEncodedStrip(tif, i, buffer.data(), size)) >= 0;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    TIFFClose(tif);
    return ok;
}

// --- libjpeg ----------------------------------------------------------------------------

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void JpegFail(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }
void JpegSilent(j_common_ptr) {}

bool RawJpeg(const Bytes& bytes) {
    jpeg_decompress_struct cinfo;
    JpegError error;
    cinfo.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = JpegFail;
    error.mgr.output_message = JpegSilent;
    std::vector<BYTE> rows;
    if (setjmp(error.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    const size_t stride = size_t{cinfo.output_width} * static_cast<size_t>(cinfo.output_components);
    rows.resize(stride * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = rows.data() + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(rows.data());
    return true;
}

// --- libpng -------------------------------------------------------------------------------

struct PngMemory {
    const Bytes* bytes;
    size_t at = 0;
};

void PngRead(png_structp png, png_bytep out, png_size_t size) {
    auto* m = static_cast<PngMemory*>(png_get_io_ptr(png));
    if (m->bytes->size() - m->at < size) {
        png_error(png, "end of data");
    }
    std::memcpy(out, m->bytes->data() + m->at, size);
    m->at += size;
}
void PngQuiet(png_structp, png_const_charp) {}

// The image as stored (palette expanded, tRNS to alpha, as a viewer needs it).
bool RawPng(const Bytes& bytes) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, PngQuiet);
    png_infop info = png_create_info_struct(png);
    PngMemory m{&bytes};
    std::vector<BYTE> pixels;
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &m, PngRead);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t stride = png_get_rowbytes(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    pixels.resize(stride * height);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) {
        rows[y] = pixels.data() + stride * y;
    }
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(pixels.data());
    return true;
}

bool EngineLoad(const Bytes& bytes) {
    KvComPtr<IWICBitmap> bitmap;
    const HRESULT hr = Kvi_LoadImageMemory(bytes.data(), static_cast<UINT>(bytes.size()), 0, bitmap.put());
    benchmark::DoNotOptimize(bitmap.get());
    return SUCCEEDED(hr);
}

enum Format { kTiff, kJpeg, kPng };

// The format's files that both the engine and the raw library decode.
const std::vector<Bytes>& Files(Format format) {
    static std::vector<Bytes> sets[3];
    static bool made = false;
    if (!made) {
        made = true;
        TIFFSetErrorHandler(TiffQuiet);
        TIFFSetWarningHandler(TiffQuiet);
        const std::string corpus = KV_CORPUS_DIR;
        std::vector<std::string> paths;
        for (const char* folder : {"libtiff-test/images", "libtiffpic", "libjpeg-turbo-testimages", "pngsuite/png",
                                   "libpng-contrib"}) {
            Walk(corpus + "/" + folder, &paths);
        }
        std::sort(paths.begin(), paths.end());
        for (const std::string& path : paths) {
            Format f;
            bool (*raw)(const Bytes&);
            if (EndsWith(path, ".tif") || EndsWith(path, ".tiff")) {
                f = kTiff;
                raw = RawTiff;
            } else if (EndsWith(path, ".jpg")) {
                f = kJpeg;
                raw = RawJpeg;
            } else if (EndsWith(path, ".png") && path.find("/x") == std::string::npos) {
                f = kPng;
                raw = RawPng;
            } else {
                continue;
            }
            std::ifstream in(path, std::ios::binary);
            Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (!bytes.empty() && bytes.size() < (size_t{1} << 31) && raw(bytes) && EngineLoad(bytes)) {
                sets[f].push_back(std::move(bytes));
            }
        }
    }
    return sets[format];
}

template <bool (*Decode)(const Bytes&)>
void Run(benchmark::State& state, Format format) {
    const std::vector<Bytes>& files = Files(format);
    if (files.empty()) {
        state.SkipWithError("../shared/corpus not found");
        return;
    }
    size_t bytes = 0;
    for (auto _ : state) {
        for (const Bytes& file : files) {
            Decode(file);
            bytes += file.size();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["files"] = static_cast<double>(files.size());
}

void BM_CorpusTiffEngine(benchmark::State& state) { Run<EngineLoad>(state, kTiff); }
void BM_CorpusTiffLibtiff(benchmark::State& state) { Run<RawTiff>(state, kTiff); }
void BM_CorpusJpegEngine(benchmark::State& state) { Run<EngineLoad>(state, kJpeg); }
void BM_CorpusJpegLibjpeg(benchmark::State& state) { Run<RawJpeg>(state, kJpeg); }
void BM_CorpusPngEngine(benchmark::State& state) { Run<EngineLoad>(state, kPng); }
void BM_CorpusPngLibpng(benchmark::State& state) { Run<RawPng>(state, kPng); }

BENCHMARK(BM_CorpusTiffEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CorpusTiffLibtiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CorpusJpegEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CorpusJpegLibjpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CorpusPngEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CorpusPngLibpng)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
