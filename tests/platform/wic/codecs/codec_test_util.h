// Helpers shared by the codec tests: streams over bytes or files, the corpus, whole
// frames decoded to bytes, reference pixels from libpng, and seeded damage.
//
//   KV_REQUIRE_CORPUS("bmpsuite/g");                     // skips when absent
//   auto bytes = codectest::ReadFile(codectest::Corpus("bmpsuite/g/pal8.bmp"));
//   KvComPtr<IWICBitmapDecoder> dec;
//   ASSERT_EQ(KvWicCreateDecoderFromStream(codectest::Stream(bytes), {}, dec.put()), S_OK);
//   codectest::Pixels px = codectest::DecodeFrame(dec, 0);             // own format
//   codectest::Pixels rgba = codectest::DecodeFrameRGBA(dec, 0);       // 32bppRGBA
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "kernel/FixedMemoryStream.h"
#include "platform/com/comptr.h"
#include "platform/wic/WICCodecs.h"
#include "platform/wic/WICImagingFactory.h"
#include "platform/wic/WICPixelFormatTable.h"

namespace codectest {

using Bytes = std::vector<BYTE>;

// Appends bytes. Out of line: at -O3, GCC 12 misreads an insert into a vector whose
// size it knows (a false -Warray-bounds).
[[gnu::noinline]] inline void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

namespace detail {
struct Holder {
    Bytes bytes;
};
// A read-only memory stream that owns its bytes.
class OwnedStream : private Holder, public KVWICKERNEL::FixedMemoryStream {
public:
    explicit OwnedStream(Bytes b)
        : Holder{std::move(b)}, FixedMemoryStream(Holder::bytes.data(), UINT(Holder::bytes.size()), true) {}
};
}  // namespace detail

// A stream over a copy of the bytes, at position 0.
inline KvComPtr<IStream> Stream(const Bytes& bytes) {
    KvComPtr<IStream> s;
    auto* obj = new detail::OwnedStream(bytes);
    EXPECT_EQ(obj->QueryInterface(IID_IStream, s.put_void()), S_OK);
    return s;
}

inline std::string Corpus(const std::string& relative) { return std::string(KV_CORPUS_DIR) + "/" + relative; }

// Skips the test when the corpus folder (or file) is absent.
#define KV_REQUIRE_CORPUS(relative)                                                        \
    do {                                                                                   \
        if (!std::filesystem::exists(::codectest::Corpus(relative))) {                     \
            GTEST_SKIP() << "corpus not present: " << ::codectest::Corpus(relative);       \
        }                                                                                  \
    } while (0)

inline Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Files of a folder with the extension (".bmp"), sorted.
inline std::vector<std::string> ListFiles(const std::string& dir, const std::string& ext) {
    std::vector<std::string> out;
    if (!std::filesystem::is_directory(dir)) {
        return out;
    }
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.is_regular_file() && (ext.empty() || e.path().extension() == ext)) {
            out.push_back(e.path().string());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A frame's pixels at a tight stride (whole bytes per row).
struct Pixels {
    HRESULT hr = E_FAIL;
    UINT width = 0;
    UINT height = 0;
    GUID format{};
    UINT stride = 0;
    Bytes data;
    const BYTE* Row(UINT y) const { return data.data() + size_t(y) * stride; }
};

inline UINT BitsOf(const GUID& format) {
    const KvWicPixelFormatDesc* d = KvWicFindPixelFormat(format);
    return d ? d->bitsPerPixel : 0;
}

// The whole source in its own format.
inline Pixels CopyAll(IWICBitmapSource* src) {
    Pixels p;
    p.hr = src->GetSize(&p.width, &p.height);
    if (SUCCEEDED(p.hr)) {
        p.hr = src->GetPixelFormat(&p.format);
    }
    if (FAILED(p.hr)) {
        return p;
    }
    p.stride = UINT((uint64_t(BitsOf(p.format)) * p.width + 7) / 8);
    p.data.assign(size_t(p.stride) * p.height, 0);
    p.hr = src->CopyPixels(nullptr, p.stride, UINT(p.data.size()), p.data.data());
    return p;
}

// The source through the platform converter to 32bppRGBA.
inline Pixels CopyAllRGBA(IWICBitmapSource* src) {
    KvComPtr<IWICFormatConverter> conv;
    Pixels p;
    p.hr = KvWicCreateFormatConverter(conv.put());
    if (SUCCEEDED(p.hr)) {
        p.hr = conv->Initialize(src, GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                WICBitmapPaletteTypeCustom);
    }
    if (FAILED(p.hr)) {
        return p;
    }
    return CopyAll(conv.get());
}

inline KvComPtr<IWICBitmapFrameDecode> Frame(IWICBitmapDecoder* dec, UINT index) {
    KvComPtr<IWICBitmapFrameDecode> f;
    EXPECT_EQ(dec->GetFrame(index, f.put()), S_OK);
    return f;
}

inline Pixels DecodeFrame(IWICBitmapDecoder* dec, UINT index) {
    KvComPtr<IWICBitmapFrameDecode> f;
    Pixels p;
    p.hr = dec->GetFrame(index, f.put());
    return FAILED(p.hr) ? p : CopyAll(f.get());
}

inline Pixels DecodeFrameRGBA(IWICBitmapDecoder* dec, UINT index) {
    KvComPtr<IWICBitmapFrameDecode> f;
    Pixels p;
    p.hr = dec->GetFrame(index, f.put());
    return FAILED(p.hr) ? p : CopyAllRGBA(f.get());
}

// Reads a source top to bottom in bands of at most 4 MiB, as the engine's bitmaps do,
// until a band fails or 64 MiB have been read; gives the first failure or S_OK.
inline HRESULT ReadInBands(IWICBitmapSource* src) {
    UINT w = 0, h = 0;
    GUID format{};
    HRESULT hr = src->GetSize(&w, &h);
    if (SUCCEEDED(hr)) {
        hr = src->GetPixelFormat(&format);
    }
    if (FAILED(hr) || w == 0 || h == 0) {
        return hr;
    }
    const uint64_t rowBytes = (uint64_t(BitsOf(format)) * w + 7) / 8;
    if (rowBytes == 0 || rowBytes > (uint64_t(1) << 26)) {
        return E_OUTOFMEMORY;  // not a row this helper reads
    }
    const UINT band = UINT(std::max<uint64_t>(1, std::min<uint64_t>(h, (uint64_t(4) << 20) / rowBytes)));
    Bytes buffer(size_t(rowBytes * band));
    uint64_t read = 0;
    for (UINT y = 0; y < h && read < (uint64_t(64) << 20); y += band) {
        const WICRect r{0, INT(y), INT(w), INT(std::min(band, h - y))};
        hr = src->CopyPixels(&r, UINT(rowBytes), UINT(buffer.size()), buffer.data());
        if (FAILED(hr)) {
            return hr;
        }
        read += rowBytes * UINT(r.Height);
    }
    return S_OK;
}

// Decodes every frame of the bytes (own format, then through the converter to
// 32bppRGBA) in bands; for robustness runs, where any HRESULT will do and only a
// crash, hang or leak is a fault.
inline void DecodeEverything(const Bytes& bytes) {
    KvComPtr<IWICBitmapDecoder> dec;
    if (FAILED(KvWicCreateDecoderFromStream(Stream(bytes), WICDecodeMetadataCacheOnDemand, dec.put()))) {
        return;
    }
    UINT count = 0;
    if (FAILED(dec->GetFrameCount(&count))) {
        return;
    }
    for (UINT i = 0; i < count && i < 64; ++i) {
        KvComPtr<IWICBitmapFrameDecode> f;
        if (FAILED(dec->GetFrame(i, f.put()))) {
            continue;
        }
        (void)ReadInBands(f.get());
        KvComPtr<IWICFormatConverter> conv;
        if (SUCCEEDED(KvWicCreateFormatConverter(conv.put())) &&
            SUCCEEDED(conv->Initialize(f.get(), GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                       WICBitmapPaletteTypeCustom))) {
            (void)ReadInBands(conv.get());
        }
    }
}

// Seeded damage: `count` copies, each cut at a random length or with a few bytes
// changed (past the first `keep` bytes, so that the signature still matches).
inline std::vector<Bytes> Damaged(const Bytes& original, int count, uint32_t seed, size_t keep = 2) {
    std::mt19937 rng(seed);
    std::vector<Bytes> out;
    if (original.size() <= keep) {
        return out;
    }
    for (int i = 0; i < count; ++i) {
        Bytes b = original;
        if (i % 2 == 0) {
            b.resize(keep + rng() % (original.size() - keep));
        } else {
            const int flips = 1 + int(rng() % 4);
            for (int k = 0; k < flips; ++k) {
                b[keep + rng() % (b.size() - keep)] = BYTE(rng());
            }
        }
        out.push_back(std::move(b));
    }
    return out;
}

namespace detail {
// libpng longjmps: nothing with a destructor lives in this frame.
inline bool ReadPngRows(FILE* fp, png_structp png, png_infop info, png_uint_32* w, png_uint_32* h,
                        png_bytepp* rows) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_init_io(png, fp);
    png_read_png(png, info,
                 PNG_TRANSFORM_EXPAND | PNG_TRANSFORM_STRIP_16 | PNG_TRANSFORM_GRAY_TO_RGB | PNG_TRANSFORM_PACKING,
                 nullptr);
    *w = png_get_image_width(png, info);
    *h = png_get_image_height(png, info);
    *rows = png_get_rows(png, info);
    return true;
}
}  // namespace detail

// A PNG file as 8-bit RGBA (expanded, 16 bits reduced, gray as RGB, alpha 255 when the
// file has none); no gamma or colour transform. hr fails when libpng refuses it.
inline Pixels ReadPngRGBA(const std::string& path) {
    Pixels p;
    FILE* fp = fopen(path.c_str(), "rb");
    if (fp == nullptr) {
        return p;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    png_uint_32 w = 0, h = 0;
    png_bytepp rows = nullptr;
    if (info != nullptr && detail::ReadPngRows(fp, png, info, &w, &h, &rows)) {
        const UINT channels = png_get_channels(png, info);
        p.width = w;
        p.height = h;
        p.format = GUID_WICPixelFormat32bppRGBA;
        p.stride = w * 4;
        p.data.assign(size_t(p.stride) * h, 255);
        for (png_uint_32 y = 0; y < h; ++y) {
            for (png_uint_32 x = 0; x < w; ++x) {
                for (UINT c = 0; c < channels && c < 4; ++c) {
                    p.data[size_t(y) * p.stride + x * 4 + c] = rows[y][x * channels + c];
                }
            }
        }
        p.hr = S_OK;
    }
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    fclose(fp);
    return p;
}

// The first pixel of two RGBA images that differs by more than `tolerance` in a
// channel, as text; empty when none does. With anyColourUnderZeroAlpha, pixels that
// are fully transparent in both compare equal whatever their colour (renderings often
// store such pixels as black).
inline std::string FirstDifference(const Pixels& a, const Pixels& b, int tolerance = 0,
                                   bool anyColourUnderZeroAlpha = false) {
    if (a.width != b.width || a.height != b.height) {
        return "size " + std::to_string(a.width) + "x" + std::to_string(a.height) + " vs " +
               std::to_string(b.width) + "x" + std::to_string(b.height);
    }
    for (UINT y = 0; y < a.height; ++y) {
        for (UINT x = 0; x < a.width; ++x) {
            const BYTE* pa = a.Row(y) + x * 4;
            const BYTE* pb = b.Row(y) + x * 4;
            if (anyColourUnderZeroAlpha && pa[3] == 0 && pb[3] == 0) {
                continue;
            }
            bool same = true;
            for (int c = 0; c < 4; ++c) {
                same = same && std::abs(int(pa[c]) - int(pb[c])) <= tolerance;
            }
            if (!same) {
                char text[128];
                snprintf(text, sizeof text, "pixel (%u,%u): %u %u %u %u vs %u %u %u %u", x, y, pa[0], pa[1], pa[2],
                         pa[3], pb[0], pb[1], pb[2], pb[3]);
                return text;
            }
        }
    }
    return {};
}

}  // namespace codectest
