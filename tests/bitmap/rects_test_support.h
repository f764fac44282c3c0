// Fixtures of the rectangle fill and copy tests: engine bitmaps with given pixels and
// palettes, and packed reads of their pixels. The image-operation tests share the
// pixel and palette helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bitmap/KvWicKernelUtil_Base.h"
#include "bitmap/StandaloneBitmap.h"
#include "kvbitmap_test_helpers.h"
#include "platform/com/comptr.h"

namespace rectstest {

inline UINT BitsOf(const GUID& format) {
    UINT bits = 0;
    EXPECT_EQ(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(format, &bits), S_OK);
    return bits;
}

inline UINT PackedStride(UINT width, UINT bits) { return UINT((uint64_t(width) * bits + 7) / 8); }

inline KvComPtr<IWICImagingFactory> Factory() {
    KvComPtr<IWICImagingFactory> factory;
    EXPECT_EQ(GetImagingFactory(factory.put()), S_OK);
    return factory;
}

inline KvComPtr<IWICPalette> MakeWicPalette(const std::vector<WICColor>& colors) {
    KvComPtr<IWICPalette> palette;
    EXPECT_EQ(Factory()->CreatePalette(palette.put()), S_OK);
    std::vector<WICColor> copy = colors;
    EXPECT_EQ(palette->InitializeCustom(copy.data(), UINT(copy.size())), S_OK);
    return palette;
}

// Every pixel of the bitmap, rows packed one after the other.
inline std::vector<BYTE> ReadPixels(IWICBitmapSource* bitmap) {
    UINT w = 0, h = 0;
    EXPECT_EQ(bitmap->GetSize(&w, &h), S_OK);
    GUID format{};
    EXPECT_EQ(bitmap->GetPixelFormat(&format), S_OK);
    const UINT stride = PackedStride(w, BitsOf(format));
    std::vector<BYTE> out(size_t(stride) * h);
    // The whole rectangle spelled out: test sources need not accept a null one.
    const WICRect rect{0, 0, INT(w), INT(h)};
    EXPECT_EQ(bitmap->CopyPixels(&rect, stride, UINT(out.size()), out.data()), S_OK);
    return out;
}

inline void WritePixels(IWICBitmap* bitmap, const std::vector<BYTE>& pixels) {
    UINT w = 0, h = 0;
    ASSERT_EQ(bitmap->GetSize(&w, &h), S_OK);
    GUID format{};
    ASSERT_EQ(bitmap->GetPixelFormat(&format), S_OK);
    const size_t rowBytes = PackedStride(w, BitsOf(format));
    ASSERT_EQ(pixels.size(), rowBytes * h);
    KvComPtr<IWICBitmapLock> lock;
    const WICRect rect{0, 0, INT(w), INT(h)};
    ASSERT_EQ(bitmap->Lock(&rect, WICBitmapLockWrite, lock.put()), S_OK);
    UINT stride = 0, size = 0;
    BYTE* data = nullptr;
    ASSERT_EQ(lock->GetStride(&stride), S_OK);
    ASSERT_EQ(lock->GetDataPointer(&size, &data), S_OK);
    for (UINT y = 0; y < h; ++y) {
        std::memcpy(data + size_t(y) * stride, pixels.data() + y * rowBytes, rowBytes);
    }
}

// An engine bitmap with the given palette (indexed formats) and pixels (packed rows;
// empty leaves them zero).
inline KvComPtr<IWICBitmap> MakeBitmap(UINT w, UINT h, const GUID& format, const std::vector<WICColor>& palette = {},
                                       const std::vector<BYTE>& pixels = {}) {
    KvComPtr<IWICBitmap> bitmap;
    EXPECT_EQ(StandaloneBitmap::CreateObject(bitmap.put(), w, h, format), S_OK);
    if (!palette.empty()) {
        EXPECT_EQ(bitmap->SetPalette(MakeWicPalette(palette)), S_OK);
    }
    if (!pixels.empty()) {
        WritePixels(bitmap, pixels);
    }
    return bitmap;
}

inline std::vector<WICColor> PaletteOf(IWICBitmap* bitmap) {
    KvComPtr<IWICPalette> palette;
    EXPECT_EQ(Factory()->CreatePalette(palette.put()), S_OK);
    EXPECT_EQ(bitmap->CopyPalette(palette), S_OK);
    UINT count = 0;
    EXPECT_EQ(palette->GetColorCount(&count), S_OK);
    std::vector<WICColor> colors(count);
    UINT actual = 0;
    if (count != 0) {
        EXPECT_EQ(palette->GetColors(count, colors.data(), &actual), S_OK);
    }
    return colors;
}

// Pixel (x, y) of packed rows, its bytes read big-endian (as kvtest::PixelBits).
inline uint64_t PixelAt(const std::vector<BYTE>& pixels, UINT width, UINT bits, UINT x, UINT y) {
    return kvtest::PixelBits(pixels.data() + size_t(y) * PackedStride(width, bits), x, bits);
}

}  // namespace rectstest
