/*
 * Turns an opaque colour into a pixel value of at most 8 bits, either by searching the palette
 * record's entries or, when there are none to search, by weighting the channels into one gray
 * level.
 */
#include "bitmap/KvWicKernelUtil_NearestColor.h"

#include "kernel/Result.h"
#include "platform/wic/wincodec.h"

// Part of the pixel-format utilities: its scope carries their file name.
#undef KV_SOURCE_FILE
#define KV_SOURCE_FILE "KvWicKernelUtil_Base"

namespace KVWICKERNEL_UTILITY {

HRESULT GetNearestColor(const KviPaletteInfo* palette, BYTE red, BYTE green, BYTE blue, BYTE* index) {
    KV_TRACE_SCOPE("KVWICKERNEL_UTILITY::GetNearestColor", 255);
    if (palette == nullptr || index == nullptr) {
        return E_INVALIDARG;
    }
    *index = 0;
    const GUID& format = palette->pixelFormat;
    const bool indexed = format == GUID_WICPixelFormat1bppIndexed || format == GUID_WICPixelFormat4bppIndexed ||
                         format == GUID_WICPixelFormat8bppIndexed;
    if (indexed && palette->count != 0) {
        // The cap keeps the loop inside colors and lets the winning index fit a BYTE, whatever
        // count the record carries.
        const UINT count = palette->count < 256 ? palette->count : 256;
        INT best = 0x7FFFFFFF;
        UINT bestIndex = 0;
        for (UINT i = 0; i < count; ++i) {
            const WICColor c = palette->colors[i];
            const INT a = INT((c >> 24) & 0xFF);
            const INT r = INT((c >> 16) & 0xFF);
            const INT g = INT((c >> 8) & 0xFF);
            const INT b = INT(c & 0xFF);
            // Missing opacity weighs like a colour error: a fully transparent exact match costs
            // 255 * 255 = 65025, while an opaque entry 10 off in each channel costs 300 and wins.
            const INT d = (255 - a) * (255 - a) + (blue - b) * (blue - b) + (green - g) * (green - g) +
                          (red - r) * (red - r);
            if (d < best) {
                best = d;
                bestIndex = i;
            }
        }
        *index = BYTE(bestIndex);
        return S_OK;
    }
    // Truncated on purpose: callers and stored images rely on these levels.
    const UINT gray = (77u * red + 150u * green + 29u * blue) >> 8;
    // The weights add up to 256, so white stays 255. Pure red gives 77 * 255 >> 8 = 76, which
    // becomes 0 in one bit, 4 in four bits and 76 in eight.
    if (format == GUID_WICPixelFormat1bppIndexed || format == GUID_WICPixelFormatBlackWhite) {
        *index = gray >= 128 ? 1 : 0;
    } else if (format == GUID_WICPixelFormat4bppIndexed || format == GUID_WICPixelFormat4bppGray) {
        *index = BYTE(gray >> 4);
    } else if (format == GUID_WICPixelFormat8bppIndexed || format == GUID_WICPixelFormat8bppGray) {
        *index = BYTE(gray);
    } else {
        return E_NOTIMPL;
    }
    return S_OK;
}

}  // namespace KVWICKERNEL_UTILITY
