// The object layer's decoder, converter and encoder beside libtiff called directly:
// the pages of a 10-page A4 G4 document decoded through KviBitmapDecoder (beside
// TIFFReadEncodedStrip over every page); one G4 page converted into a G4 TIFF, which
// the engine copies raw (beside a TIFFReadRawStrip / TIFFWriteRawStrip copy); and an
// 8-bit A4 page saved as LZW through KviBitmapEncoder (beside TIFFWriteEncodedStrip
// with the tags the encoder wrote). Every source and target is a file.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/bench_tiffdoc.h"
#include "managed/Internal/KvBitmapSourceAccess.h"
#include "managed/KviBitmapDecoder.h"
#include "managed/KviBitmapEncoder.h"
#include "managed/KviBitmapFrame.h"
#include "managed/KviImageConverter.h"
#include "platform/wic/wicguids.h"

// After the platform headers, as the other benchmarks include it.
#include <unistd.h>

namespace {

using benchtiff::kPageHeight;
using benchtiff::kPageWidth;
using Kestrava::Imaging::KviBitmapCodec;
using Kestrava::Imaging::KviBitmapDecoder;
using Kestrava::Imaging::KviBitmapEncoder;
using Kestrava::Imaging::KviBitmapFrame;
using Kestrava::Imaging::KviContainerFormat;
using Kestrava::Imaging::KviImageConverter;

// Three comparisons run here, each pairing the object layer with libtiff on the same input:
// decoding a document, copying one of its pages raw, and saving a gray page. The inputs are
// function-local statics built on first use, and the benchmarks ask for them before their loops,
// so building them is not timed. A failed input shows as an empty path or a null frame, which the
// benchmarks turn into a skip. The work functions return false on failure, and the loop then stops
// with an error instead of reporting a time.
constexpr UINT kDocumentPages = 10;

std::string TempPath(const char* name) { return benchsupport::TempFile("bench_kvicodecs", name); }

// The document is written once, on the first call, and the path is kept for the whole run. An
// empty string means the write failed; callers test for it before they open anything.
const std::string& G4Path() {
    static const std::string path = [] {
        std::string p = TempPath(".g4.tif");
        return benchtiff::WriteG4Document(p, kDocumentPages) ? p : std::string();
    }();
    return path;
}

// ---- Decoding every page ----

bool DecodeThroughDecoder() {
    // A new decoder for each call, so opening the file and reading its structure count towards the
    // time, as TIFFOpen does on the libtiff side.
    auto decoder = std::make_shared<KviBitmapDecoder>(System::Uri(G4Path()),
                                                      System::Windows::Media::Imaging::BitmapCreateOptions::None);
    const auto frames = decoder->Frames();
    if (frames->Count() != int(kDocumentPages)) {
        return false;
    }
    for (int n = 0; n < frames->Count(); ++n) {
        const auto bitmap = (*frames)[n]->DecodeCoreBitmap();
        // A missing bitmap or a wrong height fails the run, so a decode that stops early cannot
        // pass as a fast one.
        if (!bitmap || bitmap->PixelHeight() != int(kPageHeight)) {
            return false;
        }
        benchmark::DoNotOptimize(bitmap.get());
    }
    return true;
}

// Opened once, without memory mapping, as the engine's file stream reads it.
bool DecodeThroughLibtiff() {
    TIFF* tif = TIFFOpen(G4Path().c_str(), "rm");
    if (tif == nullptr) {
        return false;
    }
    bool ok = true;
    std::vector<BYTE> pixels;
    UINT pages = 0;
    // TIFFOpen has already loaded the first directory, so the body runs once before
    // TIFFReadDirectory moves on to the next page.
    do {
        const tmsize_t strip = TIFFStripSize(tif);
        const uint32_t strips = TIFFNumberOfStrips(tif);
        // Gives the last strip a full strip's room even if it holds fewer rows, so strip s can
        // start at strip x s.
        pixels.resize(size_t(strip) * strips);
        for (uint32_t s = 0; s < strips && ok; ++s) {
            // A short last strip returns fewer bytes than asked for, which is fine; -1 marks an
            // error.
            ok = TIFFReadEncodedStrip(tif, s, pixels.data() + size_t(strip) * s, strip) >= 0;
        }
        benchmark::DoNotOptimize(pixels.data());
        ++pages;
    } while (ok && TIFFReadDirectory(tif) == 1);
    TIFFClose(tif);
    // TIFFReadDirectory ends the loop both after the last page and on an error, so the page count
    // tells the two apart.
    return ok && pages == kDocumentPages;
}

// The decoding function is a template argument, so both benchmarks share one loop and differ in
// nothing but the work inside it.
template <bool (*Decode)()>
void DecodePages(benchmark::State& state) {
    if (G4Path().empty()) {
        state.SkipWithError("no input");
        return;
    }
    for (auto _ : state) {
        if (!Decode()) {
            state.SkipWithError("decode failed");
            return;
        }
    }
    // Each iteration decodes the whole document, so it is counted as one image ten pages high.
    benchsupport::SetPixels(state, kPageWidth, kPageHeight * kDocumentPages);
}

void BM_DecoderG4Pages(benchmark::State& state) { DecodePages<DecodeThroughDecoder>(state); }
BENCHMARK(BM_DecoderG4Pages)->Unit(benchmark::kMillisecond);

void BM_LibtiffG4Pages(benchmark::State& state) { DecodePages<DecodeThroughLibtiff>(state); }
BENCHMARK(BM_LibtiffG4Pages)->Unit(benchmark::kMillisecond);

// ---- Converting a G4 page raw ----

// Targets are removed first on both sides: ext4 writes a truncated file's pages out
// before the truncation finishes, which would time the disk.
bool ConvertThroughConverter(KviImageConverter& converter, const std::string& target) {
    unlink(target.c_str());
    try {
        converter.ConvertFile(G4Path(), 0, target, KviContainerFormat::Tiff, KviBitmapCodec::FaxGroup4);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// Copies the first directory, the same page 0 the converter is given, without decoding it. raw
// belongs to the caller, so its capacity carries over from strip to strip and from pass to pass.
// Each handle that was opened is closed on success and on failure alike.
bool CopyThroughLibtiff(const std::string& target, std::vector<BYTE>& raw) {
    unlink(target.c_str());
    TIFF* in = TIFFOpen(G4Path().c_str(), "rm");
    TIFF* out = in != nullptr ? TIFFOpen(target.c_str(), "w") : nullptr;
    benchtiff::PageTags tags;
    bool ok = out != nullptr && benchtiff::ReadTags(in, &tags);
    if (ok) {
        // The tags have to be on the output before its first strip is written, since libtiff needs
        // the layout to place strips.
        benchtiff::SetTags(out, tags);
        for (uint32_t s = 0; s < TIFFNumberOfStrips(in) && ok; ++s) {
            raw.resize(size_t(TIFFGetStrileByteCount(in, s)));
            const tmsize_t got = TIFFReadRawStrip(in, s, raw.data(), tmsize_t(raw.size()));
            // Writes the count that was actually read. The strip stays compressed, so it fits the
            // output only because SetTags gave that the same tags.
            ok = got >= 0 && TIFFWriteRawStrip(out, s, raw.data(), got) >= 0;
        }
        ok = ok && TIFFWriteDirectory(out) == 1;
    }
    if (out != nullptr) {
        TIFFClose(out);
    }
    if (in != nullptr) {
        TIFFClose(in);
    }
    return ok;
}

void BM_ConverterRawG4Page(benchmark::State& state) {
    if (G4Path().empty()) {
        state.SkipWithError("no input");
        return;
    }
    const std::string target = TempPath(".converted.tif");
    // Made once outside the loop, so a pass times ConvertFile and the removal of the old target,
    // not the converter's construction.
    KviImageConverter converter;
    for (auto _ : state) {
        if (!ConvertThroughConverter(converter, target)) {
            state.SkipWithError("conversion failed");
            return;
        }
    }
    benchsupport::SetPixels(state, kPageWidth, kPageHeight);
}
BENCHMARK(BM_ConverterRawG4Page)->Unit(benchmark::kMillisecond);

void BM_LibtiffRawG4Page(benchmark::State& state) {
    if (G4Path().empty()) {
        state.SkipWithError("no input");
        return;
    }
    const std::string target = TempPath(".copied.tif");
    std::vector<BYTE> raw;
    for (auto _ : state) {
        if (!CopyThroughLibtiff(target, raw)) {
            state.SkipWithError("libtiff failed");
            return;
        }
    }
    benchsupport::SetPixels(state, kPageWidth, kPageHeight);
}
BENCHMARK(BM_LibtiffRawG4Page)->Unit(benchmark::kMillisecond);

// ---- Saving an 8-bit page as LZW ----

struct GrayPage {
    // The same pixels as the frame, kept for the libtiff side, which encodes straight from memory.
    std::vector<BYTE> rows;  // kPageWidth bytes each
    std::shared_ptr<KviBitmapFrame> frame;
};

// Built once. If the bitmap cannot be made, frame stays null and both LZW benchmarks skip.
const GrayPage& A4Gray() {
    static const GrayPage page = [] {
        GrayPage p;
        p.rows.resize(size_t(kPageWidth) * kPageHeight);
        benchsupport::FillSmoothNoise(p.rows.data(), kPageWidth, kPageWidth, kPageHeight, 1);
        KvComPtr<IWICBitmap> bitmap = benchsupport::BitmapFromRows(kPageWidth, kPageHeight, GUID_WICPixelFormat8bppGray,
                                                                   p.rows.data(), kPageWidth, kPageWidth);
        if (bitmap) {
            // Detach passes this reference on to Wrap, so source no longer releases it when the
            // block ends.
            KvComPtr<IWICBitmapSource> source(bitmap.get());
            p.frame = std::make_shared<KviBitmapFrame>(
                Kestrava::Imaging::Internal::KvBitmapSourceAccess::Wrap(source.Detach()), KviBitmapCodec::TiffLzw);
        }
        return p;
    }();
    return page;
}

bool SaveThroughEncoder(KviBitmapEncoder& encoder, const std::string& target) {
    unlink(target.c_str());
    try {
        encoder.Save(target);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// Writes the page strip by strip in the layout given by tags, whose rowsPerStrip must be above
// zero for the loop to advance.
bool EncodeThroughLibtiff(const std::string& target, const GrayPage& page, const benchtiff::PageTags& tags) {
    unlink(target.c_str());
    TIFF* tif = TIFFOpen(target.c_str(), "w");
    if (tif == nullptr) {
        return false;
    }
    benchtiff::SetTags(tif, tags);
    bool ok = true;
    uint32_t strip = 0;
    for (uint32_t y = 0; y < kPageHeight && ok; y += tags.rowsPerStrip, ++strip) {
        // The last strip takes what is left: 250 rows in strips of 100 would go out as 100, 100
        // and 50.
        const uint32_t rows = std::min(tags.rowsPerStrip, kPageHeight - y);
        ok = TIFFWriteEncodedStrip(tif, strip, const_cast<BYTE*>(page.rows.data() + size_t(y) * kPageWidth),
                                   tmsize_t(size_t(rows) * kPageWidth)) >= 0;
    }
    // Closing a file opened for writing also writes its directory, so no separate
    // TIFFWriteDirectory is needed here.
    TIFFClose(tif);
    return ok;
}

// The frame must not be null; both callers check it first. The encoder shares the frame with the
// cached page, so no pixels are copied here.
std::unique_ptr<KviBitmapEncoder> LzwEncoder(const GrayPage& page) {
    auto encoder = std::make_unique<KviBitmapEncoder>(KviContainerFormat::Tiff);
    encoder->Overwrite(true);
    encoder->Frames()->Add(page.frame);
    return encoder;
}

void BM_EncoderLzwGrayA4(benchmark::State& state) {
    const GrayPage& page = A4Gray();
    if (!page.frame) {
        state.SkipWithError("no input");
        return;
    }
    const std::string target = TempPath(".encoded.tif");
    // One encoder serves every pass, so the loop times repeated saves of the same frame.
    const auto encoder = LzwEncoder(page);
    for (auto _ : state) {
        if (!SaveThroughEncoder(*encoder, target)) {
            state.SkipWithError("save failed");
            return;
        }
    }
    benchsupport::SetPixels(state, kPageWidth, kPageHeight);
}
BENCHMARK(BM_EncoderLzwGrayA4)->Unit(benchmark::kMillisecond);

void BM_LibtiffLzwGrayA4(benchmark::State& state) {
    const GrayPage& page = A4Gray();
    if (!page.frame) {
        state.SkipWithError("no input");
        return;
    }
    // The layout the encoder writes, from one save before timing.
    const std::string written = TempPath(".tags.tif");
    benchtiff::PageTags tags;
    const auto encoder = LzwEncoder(page);
    TIFF* tif = SaveThroughEncoder(*encoder, written) ? TIFFOpen(written.c_str(), "r") : nullptr;
    // Any compression but LZW skips the benchmark, since the two sides would then be doing
    // different work.
    const bool read = tif != nullptr && benchtiff::ReadTags(tif, &tags) && tags.compression == COMPRESSION_LZW;
    if (tif != nullptr) {
        // Closed before the result is tested, so the skip path does not leave the file open.
        TIFFClose(tif);
    }
    if (!read) {
        state.SkipWithError("no tags");
        return;
    }
    const std::string target = TempPath(".peer.tif");
    for (auto _ : state) {
        if (!EncodeThroughLibtiff(target, page, tags)) {
            state.SkipWithError("libtiff failed");
            return;
        }
    }
    benchsupport::SetPixels(state, kPageWidth, kPageHeight);
}
BENCHMARK(BM_LibtiffLzwGrayA4)->Unit(benchmark::kMillisecond);

}  // namespace

// These benchmarks leave files under their TempPath names, so the run goes through benchsupport
// and not BENCHMARK_MAIN.
int main(int argc, char** argv) { return benchsupport::RunAndRemoveTempFiles(argc, argv); }
