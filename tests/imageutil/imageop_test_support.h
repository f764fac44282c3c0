// Fixtures of the image-operation tests: engine bitmaps filled from byte rows, pixel
// and palette read-back, and a deterministic photo-like colour pattern.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "bitmap/KestravaImagingFactory.h"
#include "bitmap/KvWicKernelUtil_Base.h"
#include "bitmap/StandaloneBitmap.h"
#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/wic/wicguids.h"
#include "tests/bitmap/rects_test_support.h"

namespace optest {

using rectstest::BitsOf;
using rectstest::ReadPixels;
using rectstest::WritePixels;

// Builds inputs for the image-operation tests and reads results back as plain values that a test
// can compare with ==. The free helpers check each engine call with EXPECT, so a failure is
// recorded and the test runs on, perhaps with a null bitmap. Two hand-written COM objects stand in
// for engine bitmaps: one computes its rows during CopyPixels, the other hands out pointers into
// its own byte array through Lock. Both keep their state in public fields, which a test may set
// before an operation and inspect after it.
inline UINT TightStride(UINT width, UINT bits) { return rectstest::PackedStride(width, bits); }

// The value of pixel x of a packed row of at most 8 bits per pixel.
inline UINT PixelValue(const BYTE* row, UINT x, UINT bits) {
    // Pixels are packed from the high bit down. With 2 bits per pixel, pixel 5 starts at bit 10:
    // byte 1, shifted right by 8 - 2 - 2 = 4, masked with 3. The bit count must divide 8, because
    // a pixel crossing into the next byte would lose its tail.
    const UINT bit = x * bits;
    return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

inline KvComPtr<IWICBitmap> MakeBitmap(UINT w, UINT h, const GUID& format, const std::vector<BYTE>& rows = {}) {
    KvComPtr<IWICBitmap> bitmap;
    EXPECT_EQ(StandaloneBitmap::CreateObject(bitmap.put(), w, h, format), S_OK);
    // Empty rows mean the new bitmap keeps the content it was created with. The null test matters
    // because EXPECT does not stop after a failed creation.
    if (bitmap && !rows.empty()) {
        WritePixels(bitmap, rows);
    }
    return bitmap;
}

inline KvComPtr<IWICPalette> MakePalette(const std::vector<WICColor>& colors) {
    return rectstest::MakeWicPalette(colors);
}

// The source must have a palette, otherwise the CopyPalette expectation fails. Colours come back
// in palette order as 0xAARRGGBB, so index i of the image refers to element i.
inline std::vector<WICColor> PaletteColors(IWICBitmapSource* source) {
    KvComPtr<IWICPalette> palette;
    KvComPtr<IWICImagingFactory> factory;
    EXPECT_EQ(GetImagingFactory(factory.put()), S_OK);
    EXPECT_EQ(factory->CreatePalette(palette.put()), S_OK);
    EXPECT_EQ(source->CopyPalette(palette), S_OK);
    UINT count = 0;
    EXPECT_EQ(palette->GetColorCount(&count), S_OK);
    std::vector<WICColor> colors(count);
    UINT actual = 0;
    EXPECT_EQ(palette->GetColors(count, colors.data(), &actual), S_OK);
    // The vector is sized from the announced count, then cut to the number actually delivered.
    colors.resize(actual);
    return colors;
}

inline GUID FormatOf(IWICBitmapSource* source) {
    GUID format{};
    EXPECT_EQ(source->GetPixelFormat(&format), S_OK);
    return format;
}

// Smooth gradients with a little noise: many distinct colours, as a photograph has.
inline std::vector<BYTE> PhotoBGR(UINT w, UINT h) {
    std::vector<BYTE> rows(static_cast<size_t>(w) * h * 3);
    UINT seed = 12345;
    for (UINT y = 0; y < h; ++y) {
        for (UINT x = 0; x < w; ++x) {
            // The fixed seed and the well-defined wrap of unsigned arithmetic give the same
            // picture on each run. Bits 16 to 19 yield 0 to 15, hence noise from -8 to 7.
            seed = seed * 1103515245u + 12345u;
            const int noise = static_cast<int>((seed >> 16) & 15) - 8;
            BYTE* p = &rows[(static_cast<size_t>(y) * w + x) * 3];
            auto clamp = [](int v) { return static_cast<BYTE>(v < 0 ? 0 : v > 255 ? 255 : v); };
            // Dividing by w - 1 lets the last column reach 255: for w = 5 the steps are 0, 63,
            // 127, 191, 255. A width of 1 divides by 1 instead of by zero. The noise can push a
            // value outside 0 to 255, so it is clamped.
            p[0] = clamp(static_cast<int>(x * 255 / (w > 1 ? w - 1 : 1)) + noise);
            p[1] = clamp(static_cast<int>(y * 255 / (h > 1 ? h - 1 : 1)) - noise);
            p[2] = clamp(static_cast<int>(((x + y) * 7) % 256) + noise);
        }
    }
    return rows;
}

// A source that makes its rows on demand (no storage of its own), records the
// rectangles it is asked for and can be told to fail one request.
class SyntheticSource : public KvComObject<IWICBitmapSource> {
public:
    using RowMaker = std::function<void(UINT y, BYTE* row, UINT bytes)>;

    SyntheticSource(UINT width, UINT height, const GUID& format, RowMaker maker)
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
    // The two resolutions differ, so an operation that swaps them gives a visibly different
    // result.
    HRESULT GetResolution(double* x, double* y) override {
        *x = 200.0;
        *y = 100.0;
        return S_OK;
    }
    HRESULT CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
    HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT size, BYTE* buffer) override {
        // Recorded before any check, so refused and failing requests are listed and counted too.
        requests.push_back(*rect);
        // The current request is already in the list: failAt = 20 fails the twentieth call only,
        // and 0 never matches.
        if (failAt != 0 && requests.size() == failAt) {
            return E_ABORT;
        }
        // Whole rows only: the copies under test always ask for them.
        if (rect->X != 0 || static_cast<UINT>(rect->Width) != width) {
            return E_NOTIMPL;
        }
        const UINT bytes = TightStride(width, BitsOf(format));
        // The last row needs only its pixel bytes, not a full stride: 3 rows of 6 bytes at stride
        // 8 need 8 * 2 + 6 = 22. The product is formed in 64 bits so that it cannot wrap.
        if (stride < bytes || static_cast<UINT64>(stride) * (rect->Height - 1) + bytes > size) {
            return WINCODEC_ERR_INSUFFICIENTBUFFER;
        }
        for (INT r = 0; r < rect->Height; ++r) {
            // The maker gets the row number within the image, not within the rectangle, so a row
            // looks the same however the reads are split.
            maker(static_cast<UINT>(rect->Y + r), buffer + static_cast<size_t>(r) * stride, bytes);
        }
        return S_OK;
    }

    UINT width;
    UINT height;
    GUID format;
    RowMaker maker;
    std::vector<WICRect> requests;
    size_t failAt = 0;  // 1-based request that fails
};

// A bitmap over a plain byte array whose locks point straight into it, padding bits
// and the bytes after each row included, so a test sees every byte an operation
// writes. Pixel format without palette; CopyPixels copies whole row bytes.
class RawBitmap : public KvComObject<IWICBitmap> {
public:
    // The array must reach at least to the last pixel byte of the last row, at stride * (height -
    // 1) plus the packed row size.
    RawBitmap(UINT width, UINT height, const GUID& format, UINT stride, std::vector<BYTE> bytes)
        : width(width), height(height), format(format), stride(stride), bytes(std::move(bytes)) {}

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
        *x = *y = 96.0;
        return S_OK;
    }
    HRESULT CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
    HRESULT CopyPixels(const WICRect* rect, UINT outStride, UINT size, BYTE* buffer) override {
        const UINT rowBytes = TightStride(width, BitsOf(format));
        if (rect->X != 0 || static_cast<UINT>(rect->Width) != width || outStride < rowBytes ||
            static_cast<UINT64>(outStride) * (rect->Height - 1) + rowBytes > size) {
            return E_INVALIDARG;
        }
        for (INT r = 0; r < rect->Height; ++r) {
            std::memcpy(buffer + static_cast<size_t>(r) * outStride,
                        bytes.data() + static_cast<size_t>(rect->Y + r) * stride, rowBytes);
        }
        return S_OK;
    }
    HRESULT Lock(const WICRect* rect, DWORD, IWICBitmapLock** lock) override {
        if (rect->X != 0 || rect->Y < 0 || rect->Height <= 0 || static_cast<UINT>(rect->Y + rect->Height) > height) {
            return E_INVALIDARG;
        }
        // Counts granted locks only; a refused rectangle returns earlier.
        ++locks;
        BYTE* first = bytes.data() + static_cast<size_t>(rect->Y) * stride;
        // The lock takes a reference to this bitmap, and its size runs from the first locked row
        // to the end of the array: with 10 bytes, stride 5 and Y = 1, that is 5 bytes.
        auto* l = new RawLock(KvComPtr<IWICBitmap>(this), first, stride,
                              static_cast<UINT>(bytes.size() - static_cast<size_t>(rect->Y) * stride), *rect, format);
        return l->QueryInterface(KV_IID_OF(IWICBitmapLock), reinterpret_cast<void**>(lock));
    }
    HRESULT SetPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
    HRESULT SetResolution(double, double) override { return S_OK; }

    UINT width;
    UINT height;
    GUID format;
    UINT stride;
    // Must not be resized while a lock is alive, since locks hold raw pointers into it.
    std::vector<BYTE> bytes;
    UINT locks = 0;

private:
    // Writes through the data pointer land in the bitmap at once, so releasing the lock has
    // nothing to copy back.
    class RawLock : public KvComObject<IWICBitmapLock> {
    public:
        RawLock(KvComPtr<IWICBitmap> owner, BYTE* data, UINT stride, UINT size, WICRect rect, GUID format)
            : owner(std::move(owner)), data(data), stride(stride), size(size), rect(rect), format(format) {}
        HRESULT GetSize(UINT* w, UINT* h) override {
            *w = static_cast<UINT>(rect.Width);
            *h = static_cast<UINT>(rect.Height);
            return S_OK;
        }
        HRESULT GetStride(UINT* s) override {
            *s = stride;
            return S_OK;
        }
        HRESULT GetDataPointer(UINT* s, WICInProcPointer* p) override {
            *s = size;
            *p = data;
            return S_OK;
        }
        HRESULT GetPixelFormat(WICPixelFormatGUID* f) override {
            *f = format;
            return S_OK;
        }

    private:
        // Keeps the bitmap, and with it the memory behind data, alive until the lock is released.
        KvComPtr<IWICBitmap> owner;
        BYTE* data;
        UINT stride;
        UINT size;
        WICRect rect;
        GUID format;
    };
};

}  // namespace optest
