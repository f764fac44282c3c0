// Helpers shared by the imaging-layer tests: bitmaps from byte patterns and naive
// pixel access for reference computations.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "platform/com/comptr.h"
#include "platform/wic/WICImagingFactory.h"

namespace wictest {

// Pixel x of a packed MSB-first row, as an integer of up to 64 bits (byte formats:
// the pixel's bytes little-endian; wider pixels are compared byte by byte instead).
inline uint64_t GetPixel(const BYTE* row, UINT x, UINT bpp) {
    if (bpp < 8) {
        const UINT bit = x * bpp;
        return (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
    }
    uint64_t v = 0;
    const UINT p = bpp / 8;
    for (UINT i = 0; i < p && i < 8; ++i) {
        v |= uint64_t(row[size_t(x) * p + i]) << (8 * i);
    }
    return v;
}

inline void SetPixel(BYTE* row, UINT x, UINT bpp, uint64_t v) {
    if (bpp < 8) {
        const UINT bit = x * bpp, shift = 8 - bpp - bit % 8;
        const BYTE mask = BYTE(((1u << bpp) - 1) << shift);
        row[bit / 8] = BYTE((row[bit / 8] & ~mask) | ((v << shift) & mask));
        return;
    }
    const UINT p = bpp / 8;
    for (UINT i = 0; i < p && i < 8; ++i) {
        row[size_t(x) * p + i] = BYTE(v >> (8 * i));
    }
}

// A new, uninitialised palette.
inline KvComPtr<IWICPalette> NewPalette() {
    KvComPtr<IWICPalette> p;
    EXPECT_EQ(KvWicCreatePalette(p.put()), S_OK);
    return p;
}

// A bitmap of random pixels from a fixed seed; `pixels` receives its rows at `stride`.
inline KvComPtr<IWICBitmap> RandomBitmap(UINT w, UINT h, const GUID& format, UINT bpp, UINT stride,
                                         std::vector<BYTE>* pixels, uint32_t seed = 1) {
    std::mt19937 rng(seed);
    pixels->assign(size_t(stride) * h, 0);
    for (auto& b : *pixels) {
        b = BYTE(rng());
    }
    KvComPtr<IWICBitmap> bmp;
    EXPECT_EQ(KvWicCreateBitmapFromMemory(w, h, format, stride, UINT(pixels->size()), pixels->data(), bmp.put()),
              S_OK);
    (void)bpp;
    return bmp;
}

}  // namespace wictest
