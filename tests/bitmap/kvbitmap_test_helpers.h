// Shared fixtures of the bitmap-base, lock and standalone-bitmap tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "bitmap/KVWicBitmapBase.h"
#include "bitmap/StandaloneBitmap.h"
#include "platform/com/comptr.h"
#include "platform/wic/wicguids.h"

namespace kvtest {

// A decoder-like bitmap: bands (or tiles) of rows delivered one after the other, as a
// TIFF page delivers strips. Row y of the image gets RowPattern(y) unless a filler is
// given.
class BandBitmap : public KVWicBitmapBase {
public:
    BandBitmap() = default;

    // Sets the description the way a subclass initialiser does, with the stride and
    // block size a decoder computes in 32 bits unless given.
    HRESULT Init(UINT width, UINT height, UINT bpp, const GUID& format, UINT lbw, UINT lbh, UINT stride = 0,
                 UINT blockBytes = 0) {
        m_width = width;
        m_height = height;
        m_bitsPerPixel = bpp;
        m_pixelFormat = format;
        m_loadBlockWidth = lbw;
        m_loadBlockHeight = lbh;
        m_stride = stride != 0 ? stride : (bpp * lbw + 7) / 8;  // 32-bit, as decoders do
        m_loadBlockBytes = blockBytes != 0 ? blockBytes : m_stride * lbh;
        return InitLayout();
    }

    HRESULT LoadBlockData(BYTE* buffer) override {
        const UINT k = calls++;
        if (failAt != 0 && calls == failAt) {
            return E_ABORT;
        }
        if (writeRows) {
            for (UINT i = 0; i < m_loadBlockHeight; ++i) {
                const UINT64 y = static_cast<UINT64>(k) * m_loadBlockHeight + i;
                if (y < m_height) {
                    FillRow(buffer + static_cast<size_t>(i) * m_stride, static_cast<UINT>(y), RowBytes());
                }
            }
        }
        return S_OK;
    }

    size_t RowBytes() const { return (static_cast<size_t>(m_width) * m_bitsPerPixel + 7) / 8; }

    // Cheap to make and to check: a fill byte of the row, its index at both ends.
    static void FillRow(BYTE* row, UINT y, size_t bytes) {
        std::memset(row, static_cast<int>((y * 37u + 11u) & 0xFF), bytes);
        if (bytes >= 8) {
            std::memcpy(row, &y, 4);
            const UINT inv = ~y;
            std::memcpy(row + bytes - 4, &inv, 4);
        }
    }

    UINT calls = 0;
    UINT failAt = 0;  // 1-based call that fails
    bool writeRows = true;
};

inline KvComPtr<IWICBitmap> MakeStandalone(UINT w, UINT h, const GUID& format, UINT lbw = 0, UINT lbh = 0,
                                           HRESULT* result = nullptr) {
    KvComPtr<IWICBitmap> bitmap;
    const HRESULT hr = lbw == 0 ? StandaloneBitmap::CreateObject(&bitmap, w, h, format)
                                : StandaloneBitmap::CreateObject(&bitmap, w, h, lbw, lbh, format);
    if (result != nullptr) {
        *result = hr;
    }
    return bitmap;
}

inline KVWicBitmapBase* AsBase(IWICBitmap* bitmap) { return static_cast<KVWicBitmapBase*>(bitmap); }

// Bits of the pixel at x of a packed row (depths up to 64 bits).
inline uint64_t PixelBits(const BYTE* row, UINT x, UINT bpp) {
    uint64_t v = 0;
    const uint64_t first = static_cast<uint64_t>(x) * bpp;
    for (UINT i = 0; i < bpp; ++i) {
        const uint64_t bit = first + i;
        v = (v << 1) | ((row[bit / 8] >> (7 - bit % 8)) & 1);
    }
    return v;
}

// Whether pixel x of two rows (of possibly different offsets) are equal, any depth.
inline bool SamePixel(const BYTE* a, UINT ax, const BYTE* b, UINT bx, UINT bpp) {
    for (UINT i = 0; i < bpp; ++i) {
        const uint64_t abit = static_cast<uint64_t>(ax) * bpp + i;
        const uint64_t bbit = static_cast<uint64_t>(bx) * bpp + i;
        if (((a[abit / 8] >> (7 - abit % 8)) & 1) != ((b[bbit / 8] >> (7 - bbit % 8)) & 1)) {
            return false;
        }
    }
    return true;
}

inline bool PixelIsZero(const BYTE* row, UINT x, UINT bpp) {
    for (UINT i = 0; i < bpp; ++i) {
        const uint64_t bit = static_cast<uint64_t>(x) * bpp + i;
        if ((row[bit / 8] >> (7 - bit % 8)) & 1) {
            return false;
        }
    }
    return true;
}

struct DepthCase {
    const char* name;
    GUID format;
    UINT bpp;
};

inline std::vector<DepthCase> AllDepths() {
    return {
        {"BlackWhite", GUID_WICPixelFormatBlackWhite, 1}, {"2bppGray", GUID_WICPixelFormat2bppGray, 2},
        {"4bppGray", GUID_WICPixelFormat4bppGray, 4},       {"8bppGray", GUID_WICPixelFormat8bppGray, 8},
        {"16bppGray", GUID_WICPixelFormat16bppGray, 16},    {"24bppBGR", GUID_WICPixelFormat24bppBGR, 24},
        {"32bppBGRA", GUID_WICPixelFormat32bppBGRA, 32},    {"48bppRGB", GUID_WICPixelFormat48bppRGB, 48},
        {"64bppRGBA", GUID_WICPixelFormat64bppRGBA, 64},    {"128bppRGBAFloat", GUID_WICPixelFormat128bppRGBAFloat, 128},
    };
}

}  // namespace kvtest
