// JPEG XR decoding of corpus files through the platform's decoder (which runs jxrlib
// in a forked child that decodes the whole frame into a memory section),
// beside jxrlib called in-process on the same bytes and jxrlib run in a forked child
// the same way (the peer once the child's cost is set apart), and what a child and its
// section cost by themselves (BM_ChildCost).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/StreamImplCreator.h"
#include "platform/com/comptr.h"
#include "platform/wic/WICCodecs.h"
#include "platform/wic/WICForkedChild.h"
#include "platform/wic/WICPixelFormatTable.h"
#include "platform/win32/mapping.h"

#define GUID_DEFINED  // the platform's GUID has jxrlib's layout
#define _GUIDDEF_H_
#include <JXRGlue.h>
#undef min
#undef max

namespace {

const char* const kFiles[] = {
    "sample.jxr",                                         // 100 x 100 32bppBGRA, planar alpha
    "first-tiles/BF-1scene-nozstack-compressionlossless.jxr",  // 587 x 246 24bppBGR
    "first-tiles/FL_3channel_noZ_compression85pct.jxr",   // 2040 x 2040 16bppGray
};

std::vector<BYTE> Load(const char* name) {
    const std::string path = std::string(KV_CORPUS_DIR) + "/jpegxr-jxrlib-fixtures/" + name;
    std::vector<BYTE> bytes;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        int c;
        while ((c = fgetc(f)) != EOF) {
            bytes.push_back(BYTE(c));
        }
        fclose(f);
    }
    return bytes;
}

// Rows of width pixels of format, packed.
UINT PackedStride(const GUID& format, UINT width) {
    return UINT((uint64_t(KvWicFindPixelFormat(format)->bitsPerPixel) * width + 7) / 8);
}

// The size and packed stride of the file's frame as the platform's decoder reports
// them; false when the file is absent or the decoder refuses it.
bool ProbeFrame(std::vector<BYTE>& file, UINT* width, UINT* height, UINT* stride) {
    KvComPtr<IStream> stream;
    KvComPtr<IWICBitmapDecoder> dec;
    KvComPtr<IWICBitmapFrameDecode> frame;
    KVWICKERNEL::StreamImplCreator::CreateFixedReadOnlyMemoryStream(file.data(), UINT(file.size()), stream.put());
    GUID format{};
    if (file.empty() || FAILED(KvWicCreateJxrDecoder(stream, WICDecodeMetadataCacheOnDemand, dec.put())) ||
        FAILED(dec->GetFrame(0, frame.put())) || FAILED(frame->GetSize(width, height)) ||
        FAILED(frame->GetPixelFormat(&format))) {
        return false;
    }
    *stride = PackedStride(format, *width);
    return true;
}

void BM_JxrDecoder(benchmark::State& state) {
    std::vector<BYTE> file = Load(kFiles[state.range(0)]);
    if (file.empty()) {
        state.SkipWithError("corpus not present");
        return;
    }
    state.SetLabel(kFiles[state.range(0)]);
    std::vector<BYTE> pixels;
    UINT w = 0, h = 0;
    for (auto _ : state) {
        KvComPtr<IStream> stream;
        KvComPtr<IWICBitmapDecoder> dec;
        KvComPtr<IWICBitmapFrameDecode> frame;
        KVWICKERNEL::StreamImplCreator::CreateFixedReadOnlyMemoryStream(file.data(), UINT(file.size()), stream.put());
        GUID format{};
        if (FAILED(KvWicCreateJxrDecoder(stream, WICDecodeMetadataCacheOnDemand, dec.put())) ||
            FAILED(dec->GetFrame(0, frame.put())) || FAILED(frame->GetSize(&w, &h)) ||
            FAILED(frame->GetPixelFormat(&format))) {
            state.SkipWithError("decode failed");
            break;
        }
        const UINT stride = PackedStride(format, w);
        pixels.resize(size_t(stride) * h);
        if (FAILED(frame->CopyPixels(nullptr, stride, UINT(pixels.size()), pixels.data()))) {
            state.SkipWithError("copy failed");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * w * h);
}
BENCHMARK(BM_JxrDecoder)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JxrlibInProcess(benchmark::State& state) {
    std::vector<BYTE> file = Load(kFiles[state.range(0)]);
    if (file.empty()) {
        state.SkipWithError("corpus not present");
        return;
    }
    state.SetLabel(kFiles[state.range(0)]);
    std::vector<BYTE> pixels;
    I32 w = 0, h = 0;
    for (auto _ : state) {
        struct WMPStream* stream = nullptr;
        PKImageDecode* dec = nullptr;
        PKPixelFormatGUID format{};
        if (CreateWS_Memory(&stream, file.data(), file.size()) != WMP_errSuccess ||
            PKImageDecode_Create_WMP(&dec) != WMP_errSuccess || dec->Initialize(dec, stream) != WMP_errSuccess) {
            state.SkipWithError("jxrlib refused the file");
            break;
        }
        dec->GetSize(dec, &w, &h);
        dec->GetPixelFormat(dec, &format);
        if (dec->WMP.bHasAlpha) {
            dec->WMP.wmiSCP.uAlphaMode = 2;
        }
        const UINT stride = PackedStride(format, UINT(w));
        pixels.resize(size_t(stride) * h);
        const PKRect all{0, 0, w, h};
        dec->Copy(dec, &all, pixels.data(), stride);
        dec->Release(&dec);  // closes the stream it was given
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * w * h);
}
BENCHMARK(BM_JxrlibInProcess)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Fill {
    BYTE* pixels;
    size_t bytes;
};

int FillRows(void* context) {
    const Fill* f = static_cast<const Fill*>(context);
    memset(f->pixels, 1, f->bytes);
    return 0;
}

// What the child costs beside jxrlib's own work, for a frame of the file's size: a
// section of the frame's bytes that a forked child fills (its pages are new each
// time), and the copy out of it.
void BM_ChildCost(benchmark::State& state) {
    std::vector<BYTE> file = Load(kFiles[state.range(0)]);
    UINT w = 0, h = 0, stride = 0;
    if (!ProbeFrame(file, &w, &h, &stride)) {
        state.SkipWithError("corpus not present");
        return;
    }
    state.SetLabel(kFiles[state.range(0)]);
    const size_t bytes = size_t(stride) * h;
    std::vector<BYTE> out(bytes);
    for (auto _ : state) {
        HANDLE section = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, DWORD(bytes + 64), nullptr);
        BYTE* view = static_cast<BYTE*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0));
        if (view == nullptr) {
            state.SkipWithError("no section");
            break;
        }
        Fill fill{view + 64, bytes};
        KvForkedChildResult r;
        KvRunForkedChild(FillRows, &fill, 60000, &r);
        memcpy(out.data(), view + 64, bytes);
        UnmapViewOfFile(view);
        CloseHandle(section);
    }
}
BENCHMARK(BM_ChildCost)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

struct InChild {
    const std::vector<BYTE>* file;
    BYTE* pixels;
    UINT stride;
};

int DecodeInChild(void* context) {
    const InChild* job = static_cast<const InChild*>(context);
    struct WMPStream* stream = nullptr;
    PKImageDecode* dec = nullptr;
    I32 w = 0, h = 0;
    if (CreateWS_Memory(&stream, const_cast<BYTE*>(job->file->data()), job->file->size()) != WMP_errSuccess ||
        PKImageDecode_Create_WMP(&dec) != WMP_errSuccess || dec->Initialize(dec, stream) != WMP_errSuccess) {
        return 1;
    }
    dec->GetSize(dec, &w, &h);
    if (dec->WMP.bHasAlpha) {
        dec->WMP.wmiSCP.uAlphaMode = 2;
    }
    const PKRect all{0, 0, w, h};
    return dec->Copy(dec, &all, job->pixels, job->stride) == WMP_errSuccess ? 0 : 1;
}

// jxrlib alone, isolated as the decoder isolates it: one forked child decoding into a
// new section, then the copy out. The decoder's own cost is what it takes beyond this.
void BM_JxrlibInChild(benchmark::State& state) {
    std::vector<BYTE> file = Load(kFiles[state.range(0)]);
    UINT w = 0, h = 0, stride = 0;
    if (!ProbeFrame(file, &w, &h, &stride)) {
        state.SkipWithError("corpus not present");
        return;
    }
    state.SetLabel(kFiles[state.range(0)]);
    const size_t bytes = size_t(stride) * h;
    std::vector<BYTE> out(bytes);
    for (auto _ : state) {
        HANDLE section = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, DWORD(bytes + 64), nullptr);
        BYTE* view = static_cast<BYTE*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0));
        InChild job{&file, view + 64, stride};
        KvForkedChildResult r;
        if (view == nullptr || FAILED(KvRunForkedChild(DecodeInChild, &job, 60000, &r)) || r.exitCode != 0) {
            state.SkipWithError("child failed");
            break;
        }
        memcpy(out.data(), view + 64, bytes);
        UnmapViewOfFile(view);
        CloseHandle(section);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * w * h);
}
BENCHMARK(BM_JxrlibInChild)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
