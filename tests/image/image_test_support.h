// Fixtures of the image-file tests: a fake frame decoder over rows made on demand,
// memory streams, and pixel read-back shared with the bitmap tests.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bitmap/KestravaImagingFactory.h"
#include "bitmap/KvWicKernelUtil_Base.h"
#include "image/IKVWicImage.h"
#include "kernel/StreamImplCreator.h"
#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/wic/wicguids.h"
#include "tests/bitmap/rects_test_support.h"
#include "tests/file_support.h"

namespace imagetest {

using rectstest::BitsOf;
using rectstest::MakeBitmap;
using rectstest::MakeWicPalette;
using rectstest::PackedStride;
using rectstest::PaletteOf;
using rectstest::ReadPixels;

// A frame decoder whose rows come from a function; it records the rectangles and
// strides CopyPixels is asked for and can be told to fail one request.
class FakeFrame : public KvComObject<IWICBitmapFrameDecode> {
public:
    using RowMaker = std::function<void(UINT y, BYTE* row, UINT bytes)>;

    FakeFrame(UINT width, UINT height, const GUID& format, RowMaker maker = {})
        : width(width), height(height), format(format), maker(std::move(maker)) {}

    HRESULT GetSize(UINT* w, UINT* h) override {
        *w = width;
        *h = height;
        return S_OK;
    }
    HRESULT GetPixelFormat(WICPixelFormatGUID* f) override {
        *f = format;
        return S_OK;
    }
    HRESULT GetResolution(double* x, double* y) override {
        *x = dpiX;
        *y = dpiY;
        return S_OK;
    }
    HRESULT CopyPalette(IWICPalette* palette) override {
        if (colors.empty()) {
            return WINCODEC_ERR_PALETTEUNAVAILABLE;
        }
        std::vector<WICColor> copy = colors;
        return palette->InitializeCustom(copy.data(), static_cast<UINT>(copy.size()));
    }
    HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT size, BYTE* buffer) override {
        const WICRect r = rect != nullptr ? *rect : WICRect{0, 0, INT(width), INT(height)};
        requests.push_back(r);
        strides.push_back(stride);
        if (failAt != 0 && requests.size() == failAt) {
            return E_ABORT;
        }
        const UINT bytes = PackedStride(width, BitsOf(format));
        if (r.X != 0 || static_cast<UINT>(r.Width) != width || stride < bytes ||
            static_cast<UINT64>(stride) * (r.Height - 1) + bytes > size) {
            return E_INVALIDARG;
        }
        for (INT i = 0; i < r.Height; ++i) {
            BYTE* row = buffer + static_cast<size_t>(i) * stride;
            if (maker) {
                maker(static_cast<UINT>(r.Y + i), row, bytes);
            } else {
                std::memset(row, static_cast<int>((r.Y + i) & 0xFF), bytes);
            }
        }
        return S_OK;
    }
    HRESULT GetMetadataQueryReader(IWICMetadataQueryReader**) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
    HRESULT GetColorContexts(UINT, IWICColorContext**, UINT*) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
    HRESULT GetThumbnail(IWICBitmapSource**) override { return WINCODEC_ERR_CODECNOTHUMBNAIL; }

    UINT width;
    UINT height;
    GUID format;
    RowMaker maker;
    std::vector<WICColor> colors;  // empty: no palette of its own
    double dpiX = 150.0;
    double dpiY = 75.0;
    std::vector<WICRect> requests;
    std::vector<UINT> strides;
    size_t failAt = 0;  // 1-based request that fails
};

// A read-only memory stream over a copy of the bytes (the copy lives with the
// holder, which must outlive the stream's use).
struct MemoryFile {
    explicit MemoryFile(std::vector<BYTE> data) : bytes(std::move(data)) {
        EXPECT_EQ(KVWICKERNEL::StreamImplCreator::CreateFixedReadOnlyMemoryStream(
                      bytes.data(), static_cast<UINT>(bytes.size()), stream.put()),
                  S_OK);
    }
    std::vector<BYTE> bytes;
    KvComPtr<IStream> stream;
};

using kvtest::ReadFileBytes;

inline std::string CorpusPath(const std::string& relative) { return std::string(KV_CORPUS_DIR) + "/" + relative; }

// The bytes a stream holds from offset 0 to its end, read through Read.
inline std::vector<BYTE> ReadAll(IStream* stream) {
    LARGE_INTEGER zero{};
    EXPECT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    std::vector<BYTE> out;
    BYTE chunk[4096];
    for (;;) {
        ULONG got = 0;
        const HRESULT hr = stream->Read(chunk, sizeof chunk, &got);
        EXPECT_TRUE(SUCCEEDED(hr));
        out.insert(out.end(), chunk, chunk + got);
        if (hr != S_OK || got == 0) {
            break;
        }
    }
    return out;
}

// The reference tools.
inline bool HaveConvert() { return std::system("command -v convert-im6.q16 >/dev/null 2>&1") == 0; }

// What a shell command writes to its standard output; ok is false when it fails.
inline std::vector<BYTE> CommandOutput(const std::string& command, bool* ok) {
    std::vector<BYTE> out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        *ok = false;
        return out;
    }
    BYTE chunk[65536];
    size_t got = 0;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) != 0) {
        out.insert(out.end(), chunk, chunk + got);
    }
    *ok = pclose(pipe) == 0;
    return out;
}

// A file name of the calling test's own (tests of one binary run in parallel
// processes).
inline std::string TempPath(const std::string& name) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return ::testing::TempDir() + "/kvimg_" + std::to_string(getpid()) + "_" +
           (info != nullptr ? std::string(info->name()) : std::string("x")) + "_" + name;
}

using kvtest::WriteFileBytes;

// ImageMagick's decode of a file as 8-bit RGB rows.
inline std::vector<BYTE> ConvertToRgb(const std::string& path, bool* ok) {
    return CommandOutput("convert-im6.q16 '" + path + "' -depth 8 rgb:- 2>/dev/null", ok);
}

// The first frame of a stream through the engine factory's decoders.
inline HRESULT DecodeFrame(IStream* stream, IWICBitmapFrameDecode** frame) {
    KvComPtr<IWICImagingFactory> factory;
    HRESULT hr = GetImagingFactory(factory.put());
    if (FAILED(hr)) {
        return hr;
    }
    KvComPtr<IWICBitmapDecoder> decoder;
    hr = factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand, decoder.put());
    if (FAILED(hr)) {
        return hr;
    }
    return decoder->GetFrame(0, frame);
}

// A source's pixels converted to 24bppBGR by the engine's converter.
inline std::vector<BYTE> ReadAsBgr(IWICBitmapSource* source) {
    KvComPtr<IWICImagingFactory> factory;
    EXPECT_EQ(GetImagingFactory(factory.put()), S_OK);
    KvComPtr<IWICFormatConverter> converter;
    EXPECT_EQ(factory->CreateFormatConverter(converter.put()), S_OK);
    EXPECT_EQ(converter->Initialize(source, GUID_WICPixelFormat24bppBGR, WICBitmapDitherTypeNone, nullptr, 0.0,
                                    WICBitmapPaletteTypeCustom),
              S_OK);
    return ReadPixels(converter);
}

// 24-bit rows with red and blue exchanged (RGB to BGR and back).
inline std::vector<BYTE> SwapRedBlue(std::vector<BYTE> rows) {
    for (size_t i = 0; i + 2 < rows.size(); i += 3) {
        std::swap(rows[i], rows[i + 2]);
    }
    return rows;
}

// An image object over a given bitmap and, optionally, a frame decoder: what the
// post-load step asks of an image class, with the calls counted.
class FakeImage : public KVWicImageUnknown {
public:
    explicit FakeImage(IWICBitmapSource* bitmap, IWICBitmapFrameDecode* frame = nullptr)
        : bitmap(bitmap), frame(frame) {}

    HRESULT InitializeForSave(IStream*, KvWicFileFormat) override { return KV_E_UNSUPPORTED_TYPE; }
    HRESULT Initialize(IStream*, UINT, bool) override { return KV_E_ALREADY_INITIALIZED; }
    HRESULT GetFileInfo(KviFileInfo* info) override {
        *info = KviFileInfo();
        return S_OK;
    }
    HRESULT GetFileFormat(KvWicFileFormat* format) override {
        *format = KvWicFileFormat_BMP;
        return S_OK;
    }
    HRESULT GetImageInfo(KviImageInfo* info) override {
        ++imageInfoCalls;
        return KVWICKERNEL_UTILITY::GetImageInfo(bitmap, info);
    }
    HRESULT GetImagePalette(KviPaletteInfo* palette) override {
        return KVWICKERNEL_UTILITY::GetImagePalette(bitmap, palette);
    }
    HRESULT GetThumbnail(IWICBitmap**, KviImageInfo*) override { return E_NOTIMPL; }
    HRESULT GetBitmapSource(IWICBitmapSource** out) override {
        ++bitmapSourceCalls;
        if (bitmapFailure != S_OK) {
            return bitmapFailure;
        }
        return bitmap.CopyTo(out);
    }
    HRESULT GetSegments(std::vector<WICRect>*, UINT, UINT) override { return E_NOTIMPL; }
    HRESULT GetStream(IStream**) override { return E_NOTIMPL; }
    HRESULT IsMultiPage(bool* multiPage) override {
        *multiPage = false;
        return S_OK;
    }
    HRESULT LoadImage(const KviLoadOption*, const KviPostLoadOperation*, IWICBitmap**) override { return E_NOTIMPL; }
    HRESULT LoadMetadata(IWICMetadataBlockReader**) override { return E_NOTIMPL; }
    HRESULT SaveImage(IKVWicImage*, const KviLoadOption*, const KviPostLoadOperation*,
                      const KviSaveOption*) override {
        return E_NOTIMPL;
    }
    HRESULT SaveBitmap(IWICBitmapSource*, const KviSaveOption*) override { return E_NOTIMPL; }
    HRESULT GetBitmapFrameDecode(IWICBitmapFrameDecode** out) override {
        ++frameCalls;
        if (!frame) {
            return WINCODEC_ERR_UNSUPPORTEDOPERATION;
        }
        return frame.CopyTo(out);
    }

    KvComPtr<IWICBitmapSource> bitmap;
    KvComPtr<IWICBitmapFrameDecode> frame;
    HRESULT bitmapFailure = S_OK;
    int bitmapSourceCalls = 0;
    int frameCalls = 0;
    int imageInfoCalls = 0;
};

}  // namespace imagetest
