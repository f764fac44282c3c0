// JPEG encoding of an A4 page at 300 dpi (24bppBGR and 8bppGray, quality 90) through
// the platform's JPEG encoder, beside libjpeg-turbo called directly with the same
// settings into the same kind of memory stream.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_support.h"
#include "kernel/StreamImplCreator.h"
#include "platform/wic/WICCodecs.h"
#include "platform/wic/WICImagingFactory.h"

#define XMD_H  // INT32 comes from the platform's headers
#include <jpeglib.h>

namespace {

// Two benchmarks each encode one full page per iteration from the same cached pixels, once with
// three channels and once with one. GetPage builds a page on first use and PreparedStream makes
// the output block, both before the timed loop starts. Each pass rewinds its stream and writes
// over the file of the pass before. The libjpeg side reaches its stream through Dest, whose
// callbacks the library calls at the start, when the buffer is full and at the end.
constexpr UINT kWidth = 2480, kHeight = 3508;

struct Page {
    std::vector<BYTE> rows;
    UINT channels;
    KvComPtr<IWICBitmap> bitmap;
};

// Slot 0 holds the gray page and slot 1 the colour one. A non-null bitmap marks a slot as built,
// so rows and noise are made once and both benchmarks read identical pixels. The gray page takes
// 2480 x 3508 = 8,699,840 bytes.
const Page& GetPage(UINT channels) {
    static Page pages[2];
    Page& p = pages[channels == 1 ? 0 : 1];
    if (!p.bitmap) {
        p.channels = channels;
        p.rows.resize(size_t(kWidth) * channels * kHeight);
        benchsupport::FillSmoothNoise(p.rows.data(), size_t(kWidth) * channels, kWidth, kHeight, channels);
        KvWicCreateBitmapFromMemory(kWidth, kHeight,
                                    channels == 1 ? GUID_WICPixelFormat8bppGray : GUID_WICPixelFormat24bppBGR,
                                    kWidth * channels, UINT(p.rows.size()), p.rows.data(), p.bitmap.put());
    }
    return p;
}

// A memory stream large enough for any of the files, its pages touched once. The
// stream owns its malloc block; rewinding keeps the block, so later runs reuse it.
KvComPtr<IStream> PreparedStream() {
    // Sized for three raw channels, 2480 x 3 x 3508 = 26,099,520 bytes, even when the page is
    // gray.
    const size_t bytes = size_t(kWidth) * 3 * kHeight;
    auto* block = static_cast<BYTE*>(std::malloc(bytes));
    // Writing the block here takes its page faults before timing, so the first pass does not pay
    // for them.
    std::memset(block, 0, bytes);
    KvComPtr<IStream> stream;
    KVWICKERNEL::StreamImplCreator::CreateFixedMemWriteStream(block, UINT(bytes), stream.put());
    return stream;
}

void Rewind(IStream* stream) {
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
}

void BM_JpegEncoder(benchmark::State& state) {
    const Page& page = GetPage(UINT(state.range(0)));
    KvComPtr<IStream> stream = PreparedStream();
    for (auto _ : state) {
        Rewind(stream);
        KvComPtr<IWICBitmapEncoder> enc;
        KvComPtr<IWICBitmapFrameEncode> frame;
        // The chain stops at the first failure. The frame is committed before the encoder, as WIC
        // requires to complete the file.
        if (FAILED(KvWicCreateJpegEncoder(enc.put())) || FAILED(enc->Initialize(stream, WICBitmapEncoderNoCache)) ||
            FAILED(enc->CreateNewFrame(frame.put(), nullptr)) || FAILED(frame->Initialize(nullptr)) ||
            FAILED(frame->WriteSource(page.bitmap, nullptr)) || FAILED(frame->Commit()) || FAILED(enc->Commit())) {
            state.SkipWithError("encode failed");
            break;
        }
    }
    benchsupport::SetPixels(state, kWidth, kHeight);
}
BENCHMARK(BM_JpegEncoder)->Arg(3)->Arg(1)->Unit(benchmark::kMillisecond);

// libjpeg-turbo itself: the same defaults (quality 90, 4:2:0 from BGR, one gray
// component), 64 KiB writes into the stream, rows handed over 16 at a time.
struct Dest {
    // Must stay the first member: the callbacks get a pointer to pub from c->dest and cast it back
    // to Dest.
    jpeg_destination_mgr pub;
    IStream* stream;
    std::vector<BYTE> buffer;
};

void DestInit(j_compress_ptr c) {
    Dest* d = reinterpret_cast<Dest*>(c->dest);
    d->pub.next_output_byte = d->buffer.data();
    d->pub.free_in_buffer = d->buffer.size();
}

boolean DestEmpty(j_compress_ptr c) {
    Dest* d = reinterpret_cast<Dest*>(c->dest);
    ULONG written = 0;
    // libjpeg calls this with the buffer full, so the whole 64 KiB goes out whatever
    // free_in_buffer says. DestInit then makes the buffer empty again.
    d->stream->Write(d->buffer.data(), ULONG(d->buffer.size()), &written);
    DestInit(c);
    // TRUE tells libjpeg to go on; FALSE would suspend the compression.
    return TRUE;
}

void DestTerm(j_compress_ptr c) {
    Dest* d = reinterpret_cast<Dest*>(c->dest);
    ULONG written = 0;
    // Writes just the used part: with 60,000 of 65,536 bytes still free, the last 5,536 go out.
    d->stream->Write(d->buffer.data(), ULONG(d->buffer.size() - d->pub.free_in_buffer), &written);
}

void BM_LibjpegTurbo(benchmark::State& state) {
    const Page& page = GetPage(UINT(state.range(0)));
    KvComPtr<IStream> stream = PreparedStream();
    Dest dest{};
    dest.stream = stream;
    dest.buffer.resize(64 * 1024);
    dest.pub.init_destination = DestInit;
    dest.pub.empty_output_buffer = DestEmpty;
    dest.pub.term_destination = DestTerm;
    for (auto _ : state) {
        Rewind(stream);
        jpeg_compress_struct c{};
        jpeg_error_mgr err{};
        c.err = jpeg_std_error(&err);
        jpeg_create_compress(&c);
        c.dest = &dest.pub;
        c.image_width = kWidth;
        c.image_height = kHeight;
        c.input_components = int(page.channels);
        // Must be set before jpeg_set_defaults, which chooses the JPEG colour space and sampling
        // from it.
        c.in_color_space = page.channels == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, 90, TRUE);
        jpeg_start_compress(&c, TRUE);
        const size_t stride = size_t(kWidth) * page.channels;
        JSAMPROW rows[16];
        while (c.next_scanline < c.image_height) {
            // jpeg_write_scanlines advances next_scanline, which drives the loop. As 3508 = 219 x
            // 16 + 4, the last batch has 4 rows.
            const UINT n = std::min<UINT>(16, c.image_height - c.next_scanline);
            for (UINT i = 0; i < n; ++i) {
                rows[i] = const_cast<BYTE*>(page.rows.data()) + (c.next_scanline + i) * stride;
            }
            jpeg_write_scanlines(&c, rows, n);
        }
        // Flushes the remaining data and calls DestTerm, so it has to come before the destroy.
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);
    }
    benchsupport::SetPixels(state, kWidth, kHeight);
}
BENCHMARK(BM_LibjpegTurbo)->Arg(3)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
