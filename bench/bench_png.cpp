// PNG decoding and encoding of an A4 page at 300 dpi (2480 x 3508) at 1, 8 and 24
// bits per pixel through the platform's codec, beside libpng called directly with the
// same settings (default compression and filters, blue-first rows for 24 bits).
#include <benchmark/benchmark.h>
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <random>
#include <vector>

#include "kernel/StreamImplCreator.h"
#include "platform/com/comptr.h"
#include "platform/wic/WICCodecs.h"
#include "platform/wic/WICImagingFactory.h"

namespace {

// Times the decoding and encoding of one synthetic page, at the depth given by the benchmark
// argument, through libpng and through the platform's WIC interfaces. GetPage builds the page for
// a depth on first use, keeps it in static storage and stores its libpng encoding beside it, which
// both decoders then read. LibpngWrite and LibpngRead drive libpng with callbacks that append to a
// vector or copy from a memory block. Each benchmark calls GetPage before its loop, so making the
// page is not timed.
constexpr UINT kWidth = 2480;
constexpr UINT kHeight = 3508;

struct Page {
    UINT bpp;
    const GUID* format;
    UINT stride;
    std::vector<BYTE> pixels;
    std::vector<BYTE> png;  // the page as libpng writes it
};

// A page that compresses as scans do: a light background, lines of "text" and noise.
std::vector<BYTE> PagePixels(UINT bpp, UINT stride) {
    // Zeroed on creation, which the 1-bit branch relies on: it sets the bits of background pixels
    // and leaves ink pixels at 0.
    std::vector<BYTE> px(size_t(stride) * kHeight);
    // The fixed seed gives the same page in every run, so encoded sizes can be compared between
    // runs.
    std::mt19937 rng(3);
    for (UINT y = 0; y < kHeight; ++y) {
        BYTE* row = &px[size_t(y) * stride];
        // Bands of 40 rows alternate between blank and text, and the first 9 rows of a text band
        // stay blank: rows 49 to 79 carry text, rows 80 to 128 do not.
        const bool textLine = (y / 40) % 2 == 1 && y % 40 > 8;
        for (UINT x = 0; x < kWidth; ++x) {
            // The draw happens just where the tests before it leave the answer open. The grey
            // branch below draws again for the shade, so the 1-bit page gets other noise than the
            // 8-bit and 24-bit pages, which share theirs.
            const bool ink = textLine && x > 200 && x < 2280 && ((x / 7 + y / 5) % 5 == 0 || rng() % 9 == 0);
            if (bpp == 1) {
                if (!ink) {
                    // The leftmost pixel is the high bit: x = 10 sets 0x20 in byte 1.
                    row[x / 8] |= BYTE(0x80 >> (x % 8));
                }
            } else {
                const BYTE v = ink ? BYTE(20 + rng() % 30) : BYTE(235 + rng() % 12);
                for (UINT c = 0; c < bpp / 8; ++c) {
                    // Blue gets v, green v - 9 and red v - 18; the darkest ink, 20, still gives 2,
                    // so nothing wraps.
                    row[size_t(x) * (bpp / 8) + c] = BYTE(v - c * 9);
                }
            }
        }
    }
    return px;
}

void WriteVector(png_structp png, png_bytep data, size_t n) {
    auto* out = static_cast<std::vector<BYTE>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
void FlushNothing(png_structp) {}

// Appends the encoded page to out without clearing it, so a caller that reuses the vector must
// empty it first.
bool LibpngWrite(const Page& page, std::vector<BYTE>* out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    volatile bool ok = false;
    // An error inside libpng jumps back here with a nonzero value; the block is then skipped, ok
    // stays false and the struct is still destroyed below.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_write_fn(png, out, WriteVector, FlushNothing);
        // The bit depth is per sample: 24 bits per pixel are three samples of 8, while grey pages
        // pass 1 or 8 as they are.
        png_set_IHDR(png, info, kWidth, kHeight, page.bpp == 24 ? 8 : int(page.bpp),
                     page.bpp == 24 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        if (page.bpp == 24) {
            png_set_bgr(png);
        }
        for (UINT y = 0; y < kHeight; ++y) {
            png_write_row(png, &page.pixels[size_t(y) * page.stride]);
        }
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    return ok;
}

struct MemReader {
    const BYTE* data;
    size_t size;
    size_t pos;
};

void ReadMem(png_structp png, png_bytep out, size_t n) {
    auto* r = static_cast<MemReader*>(png_get_io_ptr(png));
    // Comparing with the bytes left avoids an overflow in pos + n. pos never passes size, because
    // it advances after this test; png_error does not return but jumps to the setjmp in
    // LibpngRead.
    if (r->size - r->pos < n) {
        png_error(png, "short");
    }
    std::memcpy(out, r->data + r->pos, n);
    r->pos += n;
}

// out must hold stride x kHeight bytes. Reading stops after the last row, without png_read_end, so
// chunks behind the image data are not parsed.
bool LibpngRead(const Page& page, BYTE* out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    MemReader reader{page.png.data(), page.png.size(), 0};
    volatile bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &reader, ReadMem);
        png_read_info(png, info);
        if (page.bpp == 24) {
            png_set_bgr(png);
        }
        // Must follow png_set_bgr, so that the rows read below come out with that change applied.
        png_read_update_info(png, info);
        for (UINT y = 0; y < kHeight; ++y) {
            png_read_row(png, out + size_t(y) * page.stride, nullptr);
        }
        ok = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return ok;
}

const Page& GetPage(UINT bpp) {
    static Page pages[3];
    Page& p = pages[bpp == 1 ? 0 : bpp == 8 ? 1 : 2];
    // An empty pixel vector marks a slot not yet built. Later calls return the same object, so
    // references held by the benchmarks stay valid.
    if (p.pixels.empty()) {
        p.bpp = bpp;
        p.format = bpp == 1 ? &GUID_WICPixelFormatBlackWhite
                   : bpp == 8 ? &GUID_WICPixelFormat8bppGray
                              : &GUID_WICPixelFormat24bppBGR;
        // Rounds up to whole bytes: 310 for 1 bit, 2480 for 8 bits, 7440 for 24 bits.
        p.stride = (kWidth * bpp + 7) / 8;
        p.pixels = PagePixels(bpp, p.stride);
        LibpngWrite(p, &p.png);
    }
    return p;
}

void BM_LibpngDecode(benchmark::State& state) {
    const Page& page = GetPage(UINT(state.range(0)));
    std::vector<BYTE> out(page.pixels.size());
    for (auto _ : state) {
        if (!LibpngRead(page, out.data())) {
            state.SkipWithError("libpng failed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

void BM_PlatformPngDecode(benchmark::State& state) {
    const Page& page = GetPage(UINT(state.range(0)));
    std::vector<BYTE> out(page.pixels.size());
    for (auto _ : state) {
        KvComPtr<IStream> stream;
        KvComPtr<IWICBitmapDecoder> dec;
        KvComPtr<IWICBitmapFrameDecode> frame;
        // Stream, decoder and frame are made anew in each iteration, so their setup counts in the
        // time, as the read struct does for libpng.
        if (FAILED(KVWICKERNEL::StreamImplCreator::CreateFixedReadOnlyMemoryStream(page.png.data(),
                                                                                  UINT(page.png.size()),
                                                                                  stream.put())) ||
            FAILED(KvWicCreateDecoderFromStream(stream, WICDecodeMetadataCacheOnDemand, dec.put())) ||
            FAILED(dec->GetFrame(0, frame.put())) ||
            FAILED(frame->CopyPixels(nullptr, page.stride, UINT(out.size()), out.data()))) {
            state.SkipWithError("decode failed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

void BM_LibpngEncode(benchmark::State& state) {
    const Page& page = GetPage(UINT(state.range(0)));
    std::vector<BYTE> out;
    for (auto _ : state) {
        // clear keeps the capacity, so after the first iteration the vector has room for the same
        // output without growing.
        out.clear();
        out.reserve(page.png.size() + 4096);
        if (!LibpngWrite(page, &out)) {
            state.SkipWithError("libpng failed");
            return;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
    state.counters["bytes"] = double(out.size());
}

void BM_PlatformPngEncode(benchmark::State& state) {
    const Page& page = GetPage(UINT(state.range(0)));
    KvComPtr<IWICBitmap> source;
    if (FAILED(KvWicCreateBitmapFromMemory(kWidth, kHeight, *page.format, page.stride, UINT(page.pixels.size()),
                                           page.pixels.data(), source.put()))) {
        state.SkipWithError("no source");
        return;
    }
    ULARGE_INTEGER size{};
    for (auto _ : state) {
        // The stream has a fixed size; the libpng result plus 1 MiB leaves room for an encoder
        // that compresses less well.
        const UINT capacity = UINT(page.png.size() + (1u << 20));
        KvComPtr<IStream> stream;
        KvComPtr<IWICBitmapEncoder> enc;
        KvComPtr<IWICBitmapFrameEncode> frame;
        if (FAILED(KVWICKERNEL::StreamImplCreator::CreateFixedMemWriteStream(
                static_cast<BYTE*>(malloc(capacity)), capacity, stream.put())) ||
            FAILED(KvWicCreateEncoder(GUID_ContainerFormatPng, enc.put())) ||
            FAILED(enc->Initialize(stream, WICBitmapEncoderNoCache)) ||
            FAILED(enc->CreateNewFrame(frame.put(), nullptr)) || FAILED(frame->Initialize(nullptr)) ||
            FAILED(frame->WriteSource(source, nullptr)) || FAILED(frame->Commit()) || FAILED(enc->Commit())) {
            state.SkipWithError("encode failed");
            return;
        }
        LARGE_INTEGER zero{};
        // A move by zero from the current position changes nothing but reports that position,
        // which becomes the bytes counter after the loop.
        stream->Seek(zero, STREAM_SEEK_CUR, &size);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
    state.counters["bytes"] = double(size.QuadPart);
}

}  // namespace

BENCHMARK(BM_LibpngDecode)->Arg(1)->Arg(8)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlatformPngDecode)->Arg(1)->Arg(8)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibpngEncode)->Arg(1)->Arg(8)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlatformPngEncode)->Arg(1)->Arg(8)->Arg(24)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
