// GIF decoding and encoding of an A4 page at 300 dpi (2480 x 3508, 8bppIndexed)
// through the platform's codec, beside giflib called directly (one line at a time).
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <cstring>
#include <random>
#include <vector>

#include "kernel/StreamImplCreator.h"
#include "platform/com/comptr.h"
#include "platform/wic/WICCodecs.h"
#include "platform/wic/WICImagingFactory.h"

namespace {

// Measures GIF decoding and encoding of one synthetic indexed page, through the platform codec and
// through direct giflib calls. GetPage builds the pixels and palette once and has GiflibWrite
// compress them; both decoders then read those same bytes. The encoders start from the same
// indices and colours, and also report their output size, so speed can be weighed against
// compression. Streams, codecs and giflib handles are opened inside the timed loops on both sides.
constexpr UINT kWidth = 2480;
constexpr UINT kHeight = 3508;

struct Page {
    std::vector<BYTE> pixels;
    std::vector<WICColor> colors;
    std::vector<BYTE> gif;  // the page as giflib writes it
};

// Appends to the vector given to EGifOpen. giflib compares the returned count with the one it
// asked for, so n must come back unchanged.
int WriteVector(GifFileType* gif, const GifByteType* data, int n) {
    auto* out = static_cast<std::vector<BYTE>*>(gif->UserData);
    out->insert(out->end(), data, data + n);
    return n;
}

// Writes a single-image GIF in the order giflib demands: screen descriptor, image descriptor, then
// exactly kHeight lines. It reads pixels and colors but not gif, which is why GetPage can pass the
// page's own gif member as the output.
bool GiflibWrite(const Page& page, std::vector<BYTE>* out) {
    int error = 0;
    GifFileType* gif = EGifOpen(out, WriteVector, &error);
    GifColorType table[256];
    for (int i = 0; i < 256; ++i) {
        const WICColor c = page.colors[size_t(i)];
        // WICColor is 0xAARRGGBB and the casts keep the low byte. Entry 10 of the test palette,
        // 0xFF0AF505, becomes red 0x0A, green 0xF5, blue 0x05; alpha is dropped.
        table[i] = GifColorType{GifByteType(c >> 16), GifByteType(c >> 8), GifByteType(c)};
    }
    ColorMapObject* map = GifMakeMapObject(256, table);
    // Must precede the screen descriptor, since that call writes the file header with the version
    // in it.
    EGifSetGifVersion(gif, true);
    bool ok = EGifPutScreenDesc(gif, kWidth, kHeight, 8, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, kWidth, kHeight, false, nullptr) == GIF_OK;
    // EGifPutLine takes a non-const line, so rows go through this scratch copy and the shared page
    // stays unchanged.
    std::vector<GifPixelType> row(kWidth);
    for (UINT y = 0; ok && y < kHeight; ++y) {
        std::memcpy(row.data(), &page.pixels[size_t(y) * kWidth], kWidth);
        ok = EGifPutLine(gif, row.data(), kWidth) == GIF_OK;
    }
    // giflib made its own copy of the map in EGifPutScreenDesc, so this one still belongs to the
    // caller.
    GifFreeMapObject(map);
    // The close call stands first so that it runs even after an earlier failure; with ok on the
    // left, a failed write would leave the handle open.
    return EGifCloseFile(gif, &error) == GIF_OK && ok;
}

struct MemReader {
    const BYTE* data;
    size_t size;
    size_t pos;
};

// Copies at most what is left: with size 100 and pos 90, a request for 20 yields 10. That keeps
// pos from passing size, so the unsigned subtraction cannot wrap. At the end it returns 0, which
// giflib reports as a read error.
int ReadMem(GifFileType* gif, GifByteType* out, int n) {
    auto* r = static_cast<MemReader*>(gif->UserData);
    const size_t take = std::min(size_t(n), r->size - r->pos);
    std::memcpy(out, r->data + r->pos, take);
    r->pos += take;
    return int(take);
}

// Expects the image to be the first record and its rows to run top to bottom, as GiflibWrite lays
// them out. A file with an extension block ahead of the image would return false. out must hold
// kWidth * kHeight bytes.
bool GiflibRead(const Page& page, BYTE* out) {
    MemReader reader{page.gif.data(), page.gif.size(), 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, ReadMem, &error);
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    bool ok = gif != nullptr && DGifGetRecordType(gif, &type) == GIF_OK && type == IMAGE_DESC_RECORD_TYPE &&
              DGifGetImageHeader(gif) == GIF_OK;
    for (UINT y = 0; ok && y < kHeight; ++y) {
        ok = DGifGetLine(gif, out + size_t(y) * kWidth, kWidth) == GIF_OK;
    }
    if (gif != nullptr) {
        DGifCloseFile(gif, &error);
    }
    return ok;
}

// A scanned page reduced to a palette: a light background, lines of "text", noise.
const Page& GetPage() {
    static Page page;
    if (page.pixels.empty()) {
        page.pixels.resize(size_t(kWidth) * kHeight);
        std::mt19937 rng(5);
        for (UINT y = 0; y < kHeight; ++y) {
            // Rows fall into bands of 40, and odd bands carry text after a gap of nine rows: the
            // first text rows are 49 to 79.
            const bool textLine = (y / 40) % 2 == 1 && y % 40 > 8;
            for (UINT x = 0; x < kWidth; ++x) {
                // The random draw happens only where the stroke pattern misses, adding ink to
                // about one in nine of those pixels. Ink gets indices 0 to 23, paper 240 to 247.
                const bool ink = textLine && x > 200 && x < 2280 && ((x / 7 + y / 5) % 5 == 0 || rng() % 9 == 0);
                page.pixels[size_t(y) * kWidth + x] = ink ? BYTE(rng() % 24) : BYTE(240 + rng() % 8);
            }
        }
        for (UINT i = 0; i < 256; ++i) {
            page.colors.push_back(0xFF000000u | (i << 16) | ((255 - i) << 8) | (i / 2));
        }
        // Has to come last, because it reads the pixels and all 256 colours filled in above.
        GiflibWrite(page, &page.gif);
    }
    return page;
}

void BM_GiflibDecode(benchmark::State& state) {
    const Page& page = GetPage();
    std::vector<BYTE> out(page.pixels.size());
    for (auto _ : state) {
        if (!GiflibRead(page, out.data())) {
            state.SkipWithError("giflib failed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

void BM_PlatformGifDecode(benchmark::State& state) {
    const Page& page = GetPage();
    std::vector<BYTE> out(page.pixels.size());
    for (auto _ : state) {
        KvComPtr<IStream> stream;
        KvComPtr<IWICBitmapDecoder> dec;
        KvComPtr<IWICBitmapFrameDecode> frame;
        // The steps depend on one another, and || stops at the first failure, so no later call
        // runs on an object that was not created. The stride is kWidth because a pixel is one
        // byte.
        if (FAILED(KVWICKERNEL::StreamImplCreator::CreateFixedReadOnlyMemoryStream(page.gif.data(),
                                                                                  UINT(page.gif.size()),
                                                                                  stream.put())) ||
            FAILED(KvWicCreateDecoderFromStream(stream, WICDecodeMetadataCacheOnDemand, dec.put())) ||
            FAILED(dec->GetFrame(0, frame.put())) ||
            FAILED(frame->CopyPixels(nullptr, kWidth, UINT(out.size()), out.data()))) {
            state.SkipWithError("decode failed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

void BM_GiflibEncode(benchmark::State& state) {
    const Page& page = GetPage();
    std::vector<BYTE> out;
    for (auto _ : state) {
        // clear keeps the capacity, so once the first pass has reserved the memory, later passes
        // do not allocate it again.
        out.clear();
        out.reserve(page.gif.size() + 4096);
        if (!GiflibWrite(page, &out)) {
            state.SkipWithError("giflib failed");
            return;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
    state.counters["bytes"] = double(out.size());
}

void BM_PlatformGifEncode(benchmark::State& state) {
    const Page& page = GetPage();
    KvComPtr<IWICBitmap> source;
    KvComPtr<IWICPalette> palette;
    // A copy, because the page is const and InitializeCustom takes a non-const pointer.
    std::vector<WICColor> colors = page.colors;
    if (FAILED(KvWicCreateBitmapFromMemory(kWidth, kHeight, GUID_WICPixelFormat8bppIndexed, kWidth,
                                           UINT(page.pixels.size()), page.pixels.data(), source.put())) ||
        FAILED(KvWicCreatePalette(palette.put())) || FAILED(palette->InitializeCustom(colors.data(), 256)) ||
        FAILED(source->SetPalette(palette))) {
        state.SkipWithError("no source");
        return;
    }
    ULARGE_INTEGER size{};
    for (auto _ : state) {
        // The stream writes into a block of fixed size, so this allows 1 MiB more than giflib's
        // result for the same page.
        const UINT capacity = UINT(page.gif.size() + (1u << 20));
        KvComPtr<IStream> stream;
        KvComPtr<IWICBitmapEncoder> enc;
        KvComPtr<IWICBitmapFrameEncode> frame;
        if (FAILED(KVWICKERNEL::StreamImplCreator::CreateFixedMemWriteStream(
                static_cast<BYTE*>(malloc(capacity)), capacity, stream.put())) ||
            FAILED(KvWicCreateEncoder(GUID_ContainerFormatGif, enc.put())) ||
            FAILED(enc->Initialize(stream, WICBitmapEncoderNoCache)) ||
            FAILED(enc->CreateNewFrame(frame.put(), nullptr)) || FAILED(frame->Initialize(nullptr)) ||
            FAILED(frame->WriteSource(source, nullptr)) || FAILED(frame->Commit()) || FAILED(enc->Commit())) {
            state.SkipWithError("encode failed");
            return;
        }
        LARGE_INTEGER zero{};
        // A move of zero from the current position changes nothing but returns that position,
        // which is reported as the output size of the last pass.
        stream->Seek(zero, STREAM_SEEK_CUR, &size);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
    state.counters["bytes"] = double(size.QuadPart);
}

}  // namespace

BENCHMARK(BM_GiflibDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlatformGifDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GiflibEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlatformGifEncode)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
