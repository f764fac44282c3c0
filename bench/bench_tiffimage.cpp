// The TIFF image class beside libtiff called directly: an A4 page encoded as G4 and a
// 24-bit page as LZW (libtiff given the same tags and strips, TIFFWriteEncodedStrip);
// the 20-page G4 document appended page by page as raw copies (beside a
// TIFFReadRawStrip / TIFFWriteRawStrip loop in one pair of handles, and the same loop
// reopening both files for each page); and its pages loaded through the class
// (beside TIFFOpen and TIFFReadEncodedStrip). Every target is a file.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "bench/bench_tiffdoc.h"
#include "image/IKVWicImage.h"
#include "kernel/StreamImplCreator.h"
#include "platform/com/comptr.h"
#include "platform/wic/wicguids.h"
#include "platform/win32/file.h"
#include "tiff/KVTiffImageImpl.h"

// After the platform headers, as the other benchmarks include it.
#include <unistd.h>

namespace {

using benchtiff::kPageHeight;
using benchtiff::kPages;
using benchtiff::kPageStride;
using benchtiff::kPageWidth;
using benchtiff::PageTags;
using benchtiff::ReadTags;
using benchtiff::SetTags;

std::string TempPath(const char* name) { return benchsupport::TempFile("bench_tiffimage", name); }

const std::string& G4Path() {
    static const std::string path = [] {
        std::string p = TempPath(".g4.tif");
        return benchtiff::WriteG4Document(p) ? p : std::string();
    }();
    return path;
}

KvComPtr<IStream> OpenRead(const std::string& path) {
    KvComPtr<IStream> stream;
    KVWICKERNEL::StreamImplCreator::CreateFileStream(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0,
                                                     stream.put(), true);
    return stream;
}

// Every new target is made under a free name: ext4 writes a truncated file's pages
// out before it lets the truncation finish, which would time the disk.
KvComPtr<IStream> OpenNew(const std::string& path) {
    unlink(path.c_str());
    KvComPtr<IStream> stream;
    KVWICKERNEL::StreamImplCreator::CreateFileStream(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS,
                                                     FILE_ATTRIBUTE_NORMAL, stream.put(), false);
    return stream;
}

// One page of pixel rows, the bitmap the class encodes and the rows libtiff encodes.
struct EncodeInput {
    UINT width = 0, height = 0;
    KvWicFileFormat format = 0;
    KvComPtr<IWICBitmap> bitmap;
    std::vector<BYTE> tiffRows;  // the rows as the written file holds them
    size_t tiffRowBytes = 0;
};

// The first page of the document as 1-bit BlackWhite (1 = white); the file is
// WhiteIsZero, so libtiff gets the document's own rows.
const EncodeInput& A4Page() {
    static const EncodeInput input = [] {
        EncodeInput in;
        in.width = kPageWidth;
        in.height = kPageHeight;
        in.format = KvWicFileFormat_TIFF_CCITT4;
        std::mt19937 random(7);
        benchtiff::FillLetterPage(in.tiffRows, random);
        in.tiffRowBytes = kPageStride;
        std::vector<BYTE> blackWhite(in.tiffRows);
        for (BYTE& b : blackWhite) {
            b = BYTE(~b);
        }
        in.bitmap = benchsupport::BitmapFromRows(kPageWidth, kPageHeight, GUID_WICPixelFormatBlackWhite,
                                                 blackWhite.data(), kPageStride, kPageStride);
        return in;
    }();
    return input;
}

// A 4000 x 3000 24bppBGR page of smooth content with noise; the file is RGB.
const EncodeInput& ColourPage() {
    static const EncodeInput input = [] {
        EncodeInput in;
        in.width = 4000;
        in.height = 3000;
        in.format = KvWicFileFormat_TIFF_LZW;
        in.tiffRowBytes = size_t(in.width) * 3;
        std::vector<BYTE> bgr(in.tiffRowBytes * in.height);
        benchsupport::FillSmoothNoise(bgr.data(), in.tiffRowBytes, in.width, in.height, 3);
        in.bitmap = benchsupport::BitmapFromRows(in.width, in.height, GUID_WICPixelFormat24bppBGR, bgr.data(),
                                                 in.tiffRowBytes, in.tiffRowBytes);
        in.tiffRows = bgr;
        for (size_t i = 0; i + 2 < in.tiffRows.size(); i += 3) {
            std::swap(in.tiffRows[i], in.tiffRows[i + 2]);
        }
        return in;
    }();
    return input;
}

bool SaveBitmap(const std::string& path, const EncodeInput& in) {
    KvComPtr<IStream> target = OpenNew(path);
    KvComPtr<IKVWicImage> image;
    if (target == nullptr || in.bitmap == nullptr || FAILED(KVTiffImageImpl::CreateKVTiffImageImpl(image.put())) ||
        FAILED(image->InitializeForSave(target, in.format))) {
        return false;
    }
    KviSaveOption option;
    option.overwrite = 1;
    return SUCCEEDED(image->SaveBitmap(in.bitmap, &option));
}

// The class's tags for in, from one save made before timing.
bool WrittenTags(const EncodeInput& in, PageTags* tags) {
    const std::string path = TempPath(".tags.tif");
    if (!SaveBitmap(path, in)) {
        return false;
    }
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    const bool ok = tif != nullptr && ReadTags(tif, tags);
    if (tif != nullptr) {
        TIFFClose(tif);
    }
    unlink(path.c_str());
    return ok;
}

bool LibtiffEncode(const std::string& path, const EncodeInput& in, const PageTags& tags) {
    unlink(path.c_str());
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr) {
        return false;
    }
    SetTags(tif, tags);
    bool ok = true;
    uint32_t strip = 0;
    for (uint32_t y = 0; y < in.height && ok; y += tags.rowsPerStrip, ++strip) {
        const uint32_t rows = std::min(tags.rowsPerStrip, in.height - y);
        ok = TIFFWriteEncodedStrip(tif, strip, const_cast<BYTE*>(in.tiffRows.data() + size_t(y) * in.tiffRowBytes),
                                   tmsize_t(size_t(rows) * in.tiffRowBytes)) >= 0;
    }
    TIFFClose(tif);
    return ok;
}

void EncodeThroughClass(benchmark::State& state, const EncodeInput& in) {
    const std::string path = TempPath(".out.tif");
    for (auto _ : state) {
        if (!SaveBitmap(path, in)) {
            state.SkipWithError("save failed");
            return;
        }
    }
    benchsupport::SetPixels(state, in.width, in.height);
}

void EncodeThroughLibtiff(benchmark::State& state, const EncodeInput& in) {
    PageTags tags;
    if (!WrittenTags(in, &tags)) {
        state.SkipWithError("no tags");
        return;
    }
    const std::string path = TempPath(".peer.tif");
    for (auto _ : state) {
        if (!LibtiffEncode(path, in, tags)) {
            state.SkipWithError("libtiff failed");
            return;
        }
    }
    benchsupport::SetPixels(state, in.width, in.height);
}

void BM_ClassG4EncodeA4(benchmark::State& state) { EncodeThroughClass(state, A4Page()); }
BENCHMARK(BM_ClassG4EncodeA4)->Unit(benchmark::kMillisecond);

void BM_LibtiffG4EncodeA4(benchmark::State& state) { EncodeThroughLibtiff(state, A4Page()); }
BENCHMARK(BM_LibtiffG4EncodeA4)->Unit(benchmark::kMillisecond);

void BM_ClassLzwEncode24Bit(benchmark::State& state) { EncodeThroughClass(state, ColourPage()); }
BENCHMARK(BM_ClassLzwEncode24Bit)->Unit(benchmark::kMillisecond);

void BM_LibtiffLzwEncode24Bit(benchmark::State& state) { EncodeThroughLibtiff(state, ColourPage()); }
BENCHMARK(BM_LibtiffLzwEncode24Bit)->Unit(benchmark::kMillisecond);

// Every page of the document appended to a new file as a G4 page: unchanged pages,
// so the class copies their strips.
bool AppendDocument(const std::string& target) {
    KvComPtr<IStream> source = OpenRead(G4Path());
    KvComPtr<IStream> out = OpenNew(target);
    if (source == nullptr || out == nullptr) {
        return false;
    }
    const KviLoadOption load;
    const KviPostLoadOperation operations;
    KviSaveOption append;
    append.append = 1;
    for (UINT n = 0; n < kPages; ++n) {
        KvComPtr<IKVWicImage> from;
        KvComPtr<IKVWicImage> to;
        if (FAILED(KVTiffImageImpl::CreateKVTiffImageImpl(from.put())) || FAILED(from->Initialize(source, n, true)) ||
            FAILED(KVTiffImageImpl::CreateKVTiffImageImpl(to.put())) ||
            FAILED(to->InitializeForSave(out, KvWicFileFormat_TIFF_CCITT4)) ||
            FAILED(to->SaveImage(from, &load, &operations, &append))) {
            return false;
        }
    }
    return true;
}

// The current page of in copied to out as its raw strips, and its directory written.
bool LibtiffCopyPage(TIFF* in, TIFF* out, std::vector<BYTE>& raw) {
    PageTags tags;
    if (!ReadTags(in, &tags)) {
        return false;
    }
    SetTags(out, tags);
    const uint32_t strips = TIFFNumberOfStrips(in);
    for (uint32_t s = 0; s < strips; ++s) {
        raw.resize(size_t(TIFFGetStrileByteCount(in, s)));
        const tmsize_t got = TIFFReadRawStrip(in, s, raw.data(), tmsize_t(raw.size()));
        if (got < 0 || TIFFWriteRawStrip(out, s, raw.data(), got) < 0) {
            return false;
        }
    }
    return TIFFWriteDirectory(out) == 1;
}

// Both files open once; the source without memory mapping, as the stream reads it.
bool LibtiffCopyDocument(const std::string& target) {
    unlink(target.c_str());
    TIFF* in = TIFFOpen(G4Path().c_str(), "rm");
    TIFF* out = in != nullptr ? TIFFOpen(target.c_str(), "w") : nullptr;
    bool ok = out != nullptr;
    std::vector<BYTE> raw;
    for (UINT n = 0; n < kPages && ok; ++n) {
        ok = (n == 0 || TIFFReadDirectory(in) == 1) && LibtiffCopyPage(in, out, raw);
    }
    if (out != nullptr) {
        TIFFClose(out);
    }
    if (in != nullptr) {
        TIFFClose(in);
    }
    return ok;
}

// As the class is used: both files opened again for each page, the target in "a".
bool LibtiffAppendDocument(const std::string& target) {
    unlink(target.c_str());
    std::vector<BYTE> raw;
    for (UINT n = 0; n < kPages; ++n) {
        TIFF* in = TIFFOpen(G4Path().c_str(), "rm");
        TIFF* out = in != nullptr ? TIFFOpen(target.c_str(), "a") : nullptr;
        const bool ok = out != nullptr && TIFFSetDirectory(in, tdir_t(n)) == 1 && LibtiffCopyPage(in, out, raw);
        if (out != nullptr) {
            TIFFClose(out);
        }
        if (in != nullptr) {
            TIFFClose(in);
        }
        if (!ok) {
            return false;
        }
    }
    return true;
}

void BM_ClassAppendG4Document(benchmark::State& state) {
    if (G4Path().empty()) {
        state.SkipWithError("no input");
        return;
    }
    const std::string path = TempPath(".copy.tif");
    for (auto _ : state) {
        if (!AppendDocument(path)) {
            state.SkipWithError("append failed");
            return;
        }
    }
    benchsupport::SetPixels(state, kPageWidth, kPageHeight * kPages);
}
BENCHMARK(BM_ClassAppendG4Document)->Unit(benchmark::kMillisecond);

void BM_LibtiffRawCopyG4Document(benchmark::State& state) {
    if (G4Path().empty()) {
        state.SkipWithError("no input");
        return;
    }
    const std::string path = TempPath(".peercopy.tif");
    for (auto _ : state) {
        if (!LibtiffCopyDocument(path)) {
            state.SkipWithError("libtiff failed");
            return;
        }
    }
    benchsupport::SetPixels(state, kPageWidth, kPageHeight * kPages);
}
BENCHMARK(BM_LibtiffRawCopyG4Document)->Unit(benchmark::kMillisecond);

void BM_LibtiffAppendG4DocumentPerPage(benchmark::State& state) {
    if (G4Path().empty()) {
        state.SkipWithError("no input");
        return;
    }
    const std::string path = TempPath(".peerappend.tif");
    for (auto _ : state) {
        if (!LibtiffAppendDocument(path)) {
            state.SkipWithError("libtiff failed");
            return;
        }
    }
    benchsupport::SetPixels(state, kPageWidth, kPageHeight * kPages);
}
BENCHMARK(BM_LibtiffAppendG4DocumentPerPage)->Unit(benchmark::kMillisecond);

// Each page opened on its own, as a viewer turning pages does.
bool LoadThroughClass(UINT page) {
    KvComPtr<IStream> stream = OpenRead(G4Path());
    KvComPtr<IKVWicImage> image;
    const KviLoadOption load;
    const KviPostLoadOperation operations;
    KvComPtr<IWICBitmap> bitmap;
    if (stream == nullptr || FAILED(KVTiffImageImpl::CreateKVTiffImageImpl(image.put())) ||
        FAILED(image->Initialize(stream, page, true)) || FAILED(image->LoadImage(&load, &operations, bitmap.put()))) {
        return false;
    }
    benchmark::DoNotOptimize(bitmap.get());
    return true;
}

bool LoadThroughLibtiff(UINT page) { return benchtiff::LibtiffPage(G4Path(), page); }

template <bool (*Load)(UINT)>
void LoadPages(benchmark::State& state) {
    if (G4Path().empty()) {
        state.SkipWithError("no input");
        return;
    }
    for (auto _ : state) {
        for (UINT n = 0; n < kPages; ++n) {
            if (!Load(n)) {
                state.SkipWithError("load failed");
                return;
            }
        }
    }
    benchsupport::SetPixels(state, kPageWidth, kPageHeight * kPages);
}

void BM_ClassLoadG4Pages(benchmark::State& state) { LoadPages<LoadThroughClass>(state); }
BENCHMARK(BM_ClassLoadG4Pages)->Unit(benchmark::kMillisecond);

void BM_LibtiffLoadG4Pages(benchmark::State& state) { LoadPages<LoadThroughLibtiff>(state); }
BENCHMARK(BM_LibtiffLoadG4Pages)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return benchsupport::RunAndRemoveTempFiles(argc, argv); }
