// The driver: a 24-megapixel JPEG converted to JPEG (a byte copy) beside reading and
// writing the same file in 1 MiB blocks; each page of a 20-page G4 document loaded
// through the path form beside libtiff decoding the same pages itself.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/bench_tiffdoc.h"
#include "image/KvWicBaseEncoder.h"
#include "image/driver/KVWicImageTemplate.h"
#include "kernel/StreamImplCreator.h"
#include "platform/wic/wicguids.h"
#include "platform/win32/file.h"

// After the platform headers: fcntl.h defines names those headers use.
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr UINT kWidth = 6000, kHeight = 4000;

const std::string& JpegPath() {
    static const std::string path = [] {
        std::vector<BYTE> rows(size_t(kWidth) * 3 * kHeight);
        benchsupport::FillSmoothNoise(rows.data(), size_t(kWidth) * 3, kWidth, kHeight, 3);
        KvComPtr<IWICBitmap> page = benchsupport::BitmapFromRows(kWidth, kHeight, GUID_WICPixelFormat24bppBGR,
                                                                 rows.data(), size_t(kWidth) * 3, size_t(kWidth) * 3);
        std::string p = benchsupport::TempFile("bench_driver", ".jpg");
        KvComPtr<IStream> file;
        KVWICKERNEL::StreamImplCreator::CreateFileStream(p.c_str(), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS,
                                                         FILE_ATTRIBUTE_NORMAL, file.put(), false);
        std::unique_ptr<KvWicBaseEncoder> encoder(CreateEncoder(KvWicFileFormat_JPEG));
        KviSaveOption option;
        if (file == nullptr || FAILED(encoder->Initialize(file, &option)) || FAILED(encoder->SaveImage(page))) {
            return std::string();
        }
        return p;
    }();
    return path;
}

const std::string& TargetPath() {
    static const std::string path = benchsupport::TempFile("bench_driver", ".jpg.out.jpg");
    return path;
}

void BM_ConvertJpegToJpeg(benchmark::State& state) {
    if (JpegPath().empty()) {
        state.SkipWithError("no input");
        return;
    }
    const KviLoadOption load;
    const KviPostLoadOperation none;
    KviSaveOption save;
    save.overwrite = 1;
    for (auto _ : state) {
        KVWICIMAGE::KVWicImageTemplate driver;
        if (FAILED(driver.Initialize(JpegPath().c_str(), 0u)) ||
            FAILED(driver.ConvertFile(&load, &none, TargetPath().c_str(), KvWicFileFormat_JPEG, &save))) {
            state.SkipWithError("conversion failed");
            break;
        }
    }
}
BENCHMARK(BM_ConvertJpegToJpeg)->Unit(benchmark::kMillisecond);

void BM_CopyIn1MiBBlocks(benchmark::State& state) {
    if (JpegPath().empty()) {
        state.SkipWithError("no input");
        return;
    }
    std::vector<char> block(1 << 20);
    for (auto _ : state) {
        const int in = open(JpegPath().c_str(), O_RDONLY | O_CLOEXEC);
        const int out = open(TargetPath().c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ssize_t got;
        while ((got = read(in, block.data(), block.size())) > 0) {
            if (write(out, block.data(), size_t(got)) != got) {
                break;
            }
        }
        close(in);
        close(out);
    }
}
BENCHMARK(BM_CopyIn1MiBBlocks)->Unit(benchmark::kMillisecond);

using benchtiff::kPageHeight;
using benchtiff::kPages;
using benchtiff::kPageWidth;

const std::string& G4Path() {
    static const std::string path = [] {
        std::string p = benchsupport::TempFile("bench_driver", ".tif");
        return benchtiff::WriteG4Document(p) ? p : std::string();
    }();
    return path;
}

void BM_LoadG4Pages(benchmark::State& state) {
    if (G4Path().empty()) {
        state.SkipWithError("no input");
        return;
    }
    const KviLoadOption load;
    const KviPostLoadOperation none;
    for (auto _ : state) {
        for (UINT n = 0; n < kPages; ++n) {
            KVWICIMAGE::KVWicImageTemplate driver;
            KvComPtr<IWICBitmap> bitmap;
            KviImageInfo info;
            if (FAILED(driver.Initialize(G4Path().c_str(), n)) ||
                FAILED(driver.LoadImageToBitmap(bitmap.put(), &info, &load, &none))) {
                state.SkipWithError("load failed");
                return;
            }
            benchmark::DoNotOptimize(bitmap.get());
        }
    }
}
BENCHMARK(BM_LoadG4Pages)->Unit(benchmark::kMillisecond);

void BM_LibtiffG4Pages(benchmark::State& state) {
    if (G4Path().empty()) {
        state.SkipWithError("no input");
        return;
    }
    for (auto _ : state) {
        for (UINT n = 0; n < kPages; ++n) {
            // Opened per page, as a caller loading one page at a time does.
            TIFF* tif = TIFFOpen(G4Path().c_str(), "r");
            if (tif == nullptr || TIFFSetDirectory(tif, tdir_t(n)) != 1) {
                state.SkipWithError("libtiff failed");
                return;
            }
            std::vector<BYTE> pixels(size_t(TIFFStripSize(tif)));
            TIFFReadEncodedStrip(tif, 0, pixels.data(), tmsize_t(pixels.size()));
            benchmark::DoNotOptimize(pixels.data());
            TIFFClose(tif);
        }
    }
}
BENCHMARK(BM_LibtiffG4Pages)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return benchsupport::RunAndRemoveTempFiles(argc, argv); }
