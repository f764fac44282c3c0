// Fixtures of the converter tests: an in-memory bitmap source that records its reads
// and can be told to fail, and a palette that counts how often its colours are read.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bitmap/KvWicKernelUtil_Base.h"
#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/wic/wincodec.h"

namespace convtest {

// After construction only custom colours or a copy of another palette can fill it; the other two
// initialisers return E_NOTIMPL.
class TestPalette : public KvComObject<IWICPalette> {
public:
    explicit TestPalette(std::vector<WICColor> colors = {},
                         WICBitmapPaletteType type = WICBitmapPaletteTypeCustom)
        : colors(std::move(colors)), type(type) {}

    HRESULT InitializePredefined(WICBitmapPaletteType, BOOL) override { return E_NOTIMPL; }
    HRESULT InitializeCustom(WICColor* pColors, UINT count) override {
        // A null pointer with count 0 is accepted and empties the palette.
        if (pColors == nullptr && count != 0) {
            return E_INVALIDARG;
        }
        colors.assign(pColors, pColors + count);
        type = WICBitmapPaletteTypeCustom;
        return S_OK;
    }
    HRESULT InitializeFromBitmap(IWICBitmapSource*, UINT, BOOL) override { return E_NOTIMPL; }
    HRESULT InitializeFromPalette(IWICPalette* other) override {
        if (other == nullptr) {
            return E_INVALIDARG;
        }
        // Everything is read into locals and the members change last, so a failed count or colour
        // read leaves this palette as it was. If the other one is a TestPalette, the copy counts
        // as a colour read there.
        UINT count = 0;
        HRESULT hr = other->GetColorCount(&count);
        if (FAILED(hr)) {
            return hr;
        }
        std::vector<WICColor> copy(count);
        UINT actual = 0;
        hr = other->GetColors(count, copy.data(), &actual);
        if (FAILED(hr)) {
            return hr;
        }
        // GetColors may deliver fewer colours than asked for; without the trim the rest would stay
        // as zero entries.
        copy.resize(actual);
        WICBitmapPaletteType otherType = WICBitmapPaletteTypeCustom;
        other->GetType(&otherType);
        colors = copy;
        type = otherType;
        return S_OK;
    }
    HRESULT GetType(WICBitmapPaletteType* out) override {
        *out = type;
        return S_OK;
    }
    HRESULT GetColorCount(UINT* count) override {
        *count = static_cast<UINT>(colors.size());
        return S_OK;
    }
    HRESULT GetColors(UINT count, WICColor* out, UINT* actual) override {
        ++colorReads;
        // Asking for more than is held is no error: with 2 colours and a count of 256, 2 are
        // copied and actual is 2.
        const UINT n = std::min<UINT>(count, static_cast<UINT>(colors.size()));
        std::copy(colors.begin(), colors.begin() + n, out);
        *actual = n;
        return S_OK;
    }
    // This and the next two answer FALSE whatever the colours are, even for a plain
    // black-and-white palette.
    HRESULT IsBlackWhite(BOOL* out) override {
        *out = FALSE;
        return S_OK;
    }
    HRESULT IsGrayscale(BOOL* out) override {
        *out = FALSE;
        return S_OK;
    }
    HRESULT HasAlpha(BOOL* out) override {
        *out = FALSE;
        return S_OK;
    }

    std::vector<WICColor> colors;
    WICBitmapPaletteType type;
    int colorReads = 0;
};

inline std::vector<WICColor> GrayRamp(UINT count, bool descending = false) {
    std::vector<WICColor> colors(count);
    // count must be at least 2, since the step divides by count - 1. The ramp ends exactly on 255
    // only if count - 1 divides 255: 16 entries step by 17, 256 entries by 1.
    const UINT step = 255 / (count - 1);
    for (UINT i = 0; i < count; ++i) {
        const UINT v = descending ? 255 - i * step : i * step;
        colors[i] = 0xFF000000u | (v << 16) | (v << 8) | v;
    }
    return colors;
}
inline std::vector<WICColor> BlackWhite() { return {0xFF000000u, 0xFFFFFFFFu}; }
inline std::vector<WICColor> WhiteBlack() { return {0xFFFFFFFFu, 0xFF000000u}; }

inline KvComPtr<IWICPalette> MakePalette(std::vector<WICColor> colors,
                                         WICBitmapPaletteType type = WICBitmapPaletteTypeCustom) {
    return KvComPtr<IWICPalette>(new TestPalette(std::move(colors), type));
}

// Pixels held in memory at a packed stride; every read is recorded.
class MemorySource : public KvComObject<IWICBitmapSource> {
public:
    MemorySource(UINT width, UINT height, const GUID& format, std::vector<WICColor> palette = {})
        : width(width), height(height), format(format), palette(std::move(palette)) {
        UINT bpp = 0;
        EXPECT_EQ(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(format, &bpp), S_OK);
        bitsPerPixel = bpp;
        // Rounded up to whole bytes: 10 pixels at 1 bit take 2. The product is 64-bit because
        // width x bpp can exceed 32 bits.
        stride = static_cast<UINT>((static_cast<uint64_t>(width) * bpp + 7) / 8);
        pixels.assign(static_cast<size_t>(stride) * height, 0);
    }

    BYTE* Row(UINT y) { return pixels.data() + static_cast<size_t>(y) * stride; }

    HRESULT GetSize(UINT* w, UINT* h) override {
        if (w == nullptr || h == nullptr) {
            return E_INVALIDARG;
        }
        *w = width;
        *h = height;
        return S_OK;
    }
    HRESULT GetPixelFormat(WICPixelFormatGUID* out) override {
        if (FAILED(failPixelFormat)) {
            return failPixelFormat;
        }
        *out = format;
        return S_OK;
    }
    HRESULT GetResolution(double* x, double* y) override {
        *x = dpiX;
        *y = dpiY;
        return S_OK;
    }
    HRESULT CopyPalette(IWICPalette* out) override {
        // An empty palette stands for none, for an indexed format as well.
        if (palette.empty()) {
            return WINCODEC_ERR_PALETTEUNAVAILABLE;
        }
        return out->InitializeCustom(palette.data(), static_cast<UINT>(palette.size()));
    }
    HRESULT CopyPixels(const WICRect* rect, UINT outStride, UINT bufferSize, BYTE* buffer) override {
        const WICRect r = rect ? *rect : WICRect{0, 0, static_cast<INT>(width), static_cast<INT>(height)};
        // Recorded ahead of the forced failure and the checks, so refused reads are listed too; a
        // null rectangle is listed as the whole image.
        reads.push_back(r);
        if (FAILED(failPixels)) {
            return failPixels;
        }
        if (!KVWICKERNEL_UTILITY::ValidateRect(&r, width, height)) {
            return E_INVALIDARG;
        }
        if (!KVWICKERNEL_UTILITY::ValidateBufferSize(bitsPerPixel, r.Width, r.Height, outStride, bufferSize)) {
            return WINCODEC_ERR_INSUFFICIENTBUFFER;
        }
        const uint64_t rowBits = static_cast<uint64_t>(r.Width) * bitsPerPixel;
        for (INT y = 0; y < r.Height; ++y) {
            const BYTE* in = Row(r.Y + y);
            BYTE* out = buffer + static_cast<size_t>(y) * outStride;
            const uint64_t first = static_cast<uint64_t>(r.X) * bitsPerPixel;
            // Whole bytes are copied only if the row's start and length both fall on byte
            // boundaries: at 1 bit, x = 8 and width 16 copy 2 bytes from in + 1, while x = 3 and
            // width 9 take the bit loop.
            if (first % 8 == 0 && rowBits % 8 == 0) {
                std::memcpy(out, in + first / 8, rowBits / 8);
                continue;
            }
            // The loop below only sets bits, so the bytes are cleared first, which also leaves the
            // unused bits of the last byte 0. Bytes from there to outStride are not touched.
            std::memset(out, 0, (rowBits + 7) / 8);
            for (uint64_t b = 0; b < rowBits; ++b) {
                const uint64_t s = first + b;
                if ((in[s / 8] >> (7 - s % 8)) & 1) {
                    out[b / 8] |= static_cast<BYTE>(0x80 >> (b % 8));
                }
            }
        }
        return S_OK;
    }

    UINT width;
    UINT height;
    GUID format;
    std::vector<WICColor> palette;
    UINT bitsPerPixel = 0;
    UINT stride = 0;
    std::vector<BYTE> pixels;
    double dpiX = 96.0;
    double dpiY = 96.0;
    HRESULT failPixelFormat = S_OK;
    HRESULT failPixels = S_OK;
    std::vector<WICRect> reads;
};

// A source of the format with its pixels from a packed byte list, row after row.
inline KvComPtr<MemorySource> MakeSource(UINT width, UINT height, const GUID& format, const std::vector<BYTE>& bytes,
                                         std::vector<WICColor> palette = {}) {
    KvComPtr<MemorySource> source(new MemorySource(width, height, format, std::move(palette)));
    // A short list leaves the remaining pixels 0, and a long one is cut off.
    const size_t n = std::min(bytes.size(), source->pixels.size());
    std::memcpy(source->pixels.data(), bytes.data(), n);
    return source;
}

// Converts the whole image into a packed buffer of the converter's format.
inline std::vector<BYTE> ReadAll(IWICBitmapSource* source, UINT bitsPerPixel, HRESULT* hr = nullptr) {
    UINT w = 0;
    UINT h = 0;
    source->GetSize(&w, &h);
    const UINT stride = static_cast<UINT>((static_cast<uint64_t>(w) * bitsPerPixel + 7) / 8);
    std::vector<BYTE> out(static_cast<size_t>(stride) * h);
    const HRESULT result = source->CopyPixels(nullptr, stride, static_cast<UINT>(out.size()), out.data());
    if (hr != nullptr) {
        *hr = result;
    }
    // Checked even when the caller takes hr, so a read that is meant to fail has to call
    // CopyPixels directly.
    EXPECT_EQ(result, S_OK);
    return out;
}

// The weights add up to 256, so white gives (65280 + 128) >> 8 = 255 and no input goes beyond
// that.
inline int Gray(BYTE b, BYTE g, BYTE r) { return (29 * b + 150 * g + 77 * r + 128) >> 8; }

// Floyd-Steinberg as a textbook full-image pass: each pixel gathers 7/16 from the left,
// 5/16 from above, 3/16 from above right and 1/16 from above left, with +8 rounding.
inline std::vector<BYTE> ReferenceDiffusion(const std::vector<BYTE>& gray, UINT width, UINT height) {
    std::vector<int> error(static_cast<size_t>(width) * height, 0);
    const size_t rowBytes = (width + 7) / 8;
    std::vector<BYTE> out(rowBytes * height, 0);
    for (UINT y = 0; y < height; ++y) {
        for (UINT x = 0; x < width; ++x) {
            // Neighbours outside the image count as 0. At y = 0 the unsigned y - 1 wraps but
            // arrives as the int -1, which the negative test catches; x + 1 = width is stopped by
            // the last test.
            auto e = [&](int xx, int yy) {
                return (xx < 0 || yy < 0 || xx >= int(width)) ? 0 : error[size_t(yy) * width + xx];
            };
            const int sum = 16 * gray[size_t(y) * width + x] + 8 + 7 * e(x - 1, y) + 5 * e(x, y - 1) +
                            3 * e(x + 1, y - 1) + e(x - 1, y - 1);
            // The clamp drops what cannot be carried: gray 255 with four errors of 127 gives 6120
            // / 16 = 382, held to 255.
            const int v = std::clamp(sum / 16, 0, 255);
            const int o = v >= 128 ? 255 : 0;
            if (o) {
                out[y * rowBytes + x / 8] |= 0x80 >> (x % 8);
            }
            // A v of 127 leaves the error 127 and 128 leaves -127, the two extremes. It must be
            // stored before the next x, which reads it as its left neighbour.
            error[size_t(y) * width + x] = v - o;
        }
    }
    return out;
}

}  // namespace convtest
