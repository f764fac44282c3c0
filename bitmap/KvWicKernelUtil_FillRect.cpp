/*
 * Fills a rectangle of a bitmap with one colour, given with red in the low byte, then green, blue
 * and alpha. FillRect normalises and clips the rectangle, then tries the fast way, which works out
 * the pixel's bits once and writes them straight into a write lock. Where that way does not know
 * the format, the precise way lets a WIC converter turn a constant-colour source into the bitmap's
 * format. Both expect a rectangle already clipped to the image and the image record that belongs
 * to the bitmap.
 */
#include "bitmap/KvWicKernelUtil_FillRect.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "bitmap/ConstantRGBBitmapSource.h"
#include "bitmap/KvWicKernelUtil_Base.h"
#include "kernel/Result.h"
#include "platform/com/comptr.h"
#include "platform/win32/parallel.h"

namespace KVWICKERNEL_UTILITY {

namespace {

// S_FALSE: nothing to do; E_INVALIDARG: no rectangle or one of negative size.
HRESULT CheckFillRect(const KviImageInfo* info, IWICBitmap* bitmap, const WICRect* rect) {
    if (info == nullptr || bitmap == nullptr || rect == nullptr) {
        return E_INVALIDARG;
    }
    // Zero is tested before negative sizes, so a rectangle of width 0 and height -5 counts as
    // empty and not as an error.
    if (rect->Width == 0 || rect->Height == 0) {
        return S_FALSE;
    }
    if (rect->Width < 0 || rect->Height < 0) {
        return E_INVALIDARG;
    }
    return S_OK;
}

// Stores a pixel of `bytes` bytes (2, 3 or 4, given in memory order) count times.
// A pattern of whole pixels is copied in 48-byte chunks (a multiple of 2, 3 and 4),
// which the compiler turns into wide stores.
void FillPixels(BYTE* row, size_t count, const BYTE* pixel, size_t bytes) {
    // The chunk length has to stay a multiple of each pixel size, or the second chunk would start
    // in the middle of a pixel.
    constexpr size_t kChunk = 48;
    BYTE pattern[kChunk];
    for (size_t i = 0; i < kChunk; i += bytes) {
        std::memcpy(pattern + i, pixel, bytes);
    }
    size_t left = count * bytes;
    while (left >= kChunk) {
        std::memcpy(row, pattern, kChunk);
        row += kChunk;
        left -= kChunk;
    }
    // The rest begins on a pixel boundary. Twenty pixels of 3 bytes are 60 bytes: one chunk of 48,
    // then 12 bytes, or 4 pixels, from the pattern's start.
    std::memcpy(row, pattern, left);
}

// Fills whole bytes and merges the fill into the top `bits` bits of the next one.
void FillPacked(BYTE* row, size_t wholeBytes, UINT bits, BYTE fill) {
    std::memset(row, fill, wholeBytes);
    if (bits != 0) {
        // For 3 remaining bits the mask is 0xE0: the top three bits take the fill and the lower
        // five keep the pixels to the right of the rectangle. With 0 bits the next byte is not
        // touched, as it may lie outside the row.
        const BYTE mask = BYTE(0xFF << (8 - bits));
        row[wholeBytes] = BYTE((row[wholeBytes] & ~mask) | (fill & mask));
    }
}

// The value of the colour in a format of 16, 24 or 32 bits, or
// WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT.
HRESULT DirectPixelValue(const GUID& format, UINT bpp, UINT colour, UINT* value) {
    // c0 is red, c1 green, c2 blue and c3 alpha. Results are built so that their low byte comes
    // first in memory.
    const UINT c0 = colour & 0xFF;
    const UINT c1 = (colour >> 8) & 0xFF;
    const UINT c2 = (colour >> 16) & 0xFF;
    const UINT c3 = (colour >> 24) & 0xFF;
    switch (bpp) {
    case 16:
        if (format == GUID_WICPixelFormat16bppBGR555 || format == GUID_WICPixelFormat16bppBGRA5551) {
            *value = ((c0 & 0xF8) << 7) | ((c1 & 0xF8) << 2) | (c2 >> 3);
            return S_OK;
        }
        // Green keeps six bits here. Pure red, 0x0000FF, becomes 0xF8 << 8 = 0xF800, against
        // 0x7C00 in the 555 layout above.
        if (format == GUID_WICPixelFormat16bppBGR565) {
            *value = ((c0 & 0xF8) << 8) | ((c1 & 0xFC) << 3) | (c2 >> 3);
            return S_OK;
        }
        return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    case 24:
        // BGR has blue first in memory, so blue (c2) goes into the low byte; in the RGB case below
        // red does.
        if (format == GUID_WICPixelFormat24bppBGR) {
            *value = (c0 << 16) | (c1 << 8) | c2;
            return S_OK;
        }
        if (format == GUID_WICPixelFormat24bppRGB) {
            *value = (c2 << 16) | (c1 << 8) | c0;
            return S_OK;
        }
        return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    case 32:
        // Straight colour into the premultiplied format too: callers fill opaque
        // colours or alpha 0 there.
        if (format == GUID_WICPixelFormat32bppBGR || format == GUID_WICPixelFormat32bppBGRA ||
            format == GUID_WICPixelFormat32bppPBGRA) {
            *value = (c3 << 24) | (c0 << 16) | (c1 << 8) | c2;
            return S_OK;
        }
        if (format == GUID_WICPixelFormat32bppRGBA || format == GUID_WICPixelFormat32bppPRGBA) {
            *value = (c3 << 24) | (c2 << 16) | (c1 << 8) | c0;
            return S_OK;
        }
        return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    default:
        // The fill step refuses the depth.
        *value = colour;
        return S_OK;
    }
}

}  // namespace

HRESULT FillRect_Fast(const KviImageInfo* info, IWICBitmap* bitmap, const WICRect* rect, UINT colour) {
    KV_TRACE_SCOPE("KVWICKERNEL_UTILITY::FillRect_Fast", 4);
    const HRESULT check = CheckFillRect(info, bitmap, rect);
    // An empty rectangle is a success for the caller, and S_FALSE does not leave this function.
    if (check != S_OK) {
        return check == S_FALSE ? S_OK : check;
    }
    const UINT bpp = info->bitsPerPixel;
    UINT value = 0;
    // Up to 8 bits the pixel is an index: that of the palette entry nearest to the red, green and
    // blue given. Alpha is not passed to the search.
    if (bpp <= 8) {
        KviPaletteInfo palette;
        KV_RETURN_IF_FAILED(GetImagePalette(bitmap, &palette));
        BYTE index = 0;
        KV_RETURN_IF_FAILED(
            GetNearestColor(&palette, BYTE(colour), BYTE(colour >> 8), BYTE(colour >> 16), &index));
        value = index;
    } else {
        KV_RETURN_IF_FAILED(DirectPixelValue(info->pixelFormat, bpp, colour, &value));
    }
    // Depths that DirectPixelValue lets through, such as 48, stop here, before the lock. Nothing
    // has been written yet, so FillRect can still switch to the precise way.
    if (bpp != 1 && bpp != 2 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
        KV_RETURN_HR(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
    }

    KvComPtr<IWICBitmapLock> lock;
    KV_RETURN_IF_FAILED(bitmap->Lock(rect, WICBitmapLockWrite, lock.put()));
    UINT stride = 0;
    UINT size = 0;
    BYTE* data = nullptr;
    KV_RETURN_IF_FAILED(lock->GetStride(&stride));
    KV_RETURN_IF_FAILED(lock->GetDataPointer(&size, &data));
    const UINT width = UINT(rect->Width);
    const UINT height = UINT(rect->Height);
    // A lock that cannot hold its own rectangle is not written past its end.
    KV_RETURN_HR_IF(E_UNEXPECTED, data == nullptr || !ValidateBufferSize(bpp, width, height, stride, size));

    BYTE fill = 0;
    // Below 8 bits the index is repeated to fill a byte: index 2 at 2 bits gives 2 * 0x55 = 0xAA,
    // index 5 at 4 bits gives 0x55.
    switch (bpp) {
    case 1:
        fill = value != 0 ? 0xFF : 0x00;
        break;
    case 2:
        fill = BYTE((value & 3) * 0x55);
        break;
    case 4:
        fill = BYTE((value << 4) | (value & 0x0F));
        break;
    default:
        fill = BYTE(value);
        break;
    }
    // Split low byte first, matching the order in which DirectPixelValue puts the channels
    // together. FillPixels reads just the first bpp / 8 of these bytes.
    const BYTE pixel[4] = {BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24)};
    // Rows are filled independently: bands of them on the engine's threads.
    const size_t rowBytes = (size_t(width) * bpp + 7) / 8;
    KvParallel::ForBands(height, rowBytes, [&](UINT begin, UINT end) {
        for (UINT y = begin; y < end; ++y) {
            BYTE* row = data + size_t(y) * stride;
            switch (bpp) {
            case 1:
                // Ten pixels of 1 bit are one whole byte and 2 bits of the next. The cases below
                // count likewise: 7 pixels of 2 bits are one byte and 6 bits.
                FillPacked(row, width / 8, width % 8, fill);
                break;
            case 2:
                FillPacked(row, width / 4, 2 * (width % 4), fill);
                break;
            case 4:
                FillPacked(row, width / 2, 4 * (width % 2), fill);
                break;
            case 8:
                std::memset(row, fill, width);
                break;
            default:
                FillPixels(row, width, pixel, bpp / 8);
                break;
            }
        }
    });
    // Releasing the lock writes an own buffer back.
    return S_OK;
}

HRESULT FillRect_Precise(const KviImageInfo* info, IWICBitmap* bitmap, const WICRect* rect, UINT colour) {
    KV_TRACE_SCOPE("KVWICKERNEL_UTILITY::FillRect_Precise", 4);
    const HRESULT check = CheckFillRect(info, bitmap, rect);
    if (check != S_OK) {
        return check == S_FALSE ? S_OK : check;
    }
    const GUID format = info->pixelFormat;
    const bool indexed = IsIndexedFormat(format);
    bool alpha = IsAlphaFormat(format);
    KviPaletteInfo paletteInfo;
    if (indexed) {
        KV_RETURN_IF_FAILED(GetImagePalette(bitmap, &paletteInfo));
        // Indexed formats are not among the alpha formats, so for them the palette tells whether
        // the colour's alpha should be carried into the conversion.
        alpha = alpha || paletteInfo.hasAlpha != 0;
    }
    const UINT width = UINT(rect->Width);
    const UINT height = UINT(rect->Height);

    KvComPtr<IWICBitmapSource> source;
    // The source is just as large as the rectangle, not the image, and yields the same colour at
    // each position.
    KV_RETURN_IF_FAILED(
        ConstantRGBBitmapSource::CreateObject(width, height, alpha, colour, info->dpiX, info->dpiY, source.put()));
    KvComPtr<IWICImagingFactory> factory;
    KV_RETURN_IF_FAILED(GetImagingFactory(factory.put()));
    KvComPtr<IWICFormatConverter> converter;
    KV_RETURN_IF_FAILED(factory->CreateFormatConverter(converter.put()));

    // Dithering mixes available colours to imitate one that is missing. It is used for fixed gray
    // formats and for palettes of a predefined type; with a custom palette (type 0) the fill stays
    // undithered.
    const WICBitmapDitherType dither =
        NeedDitherToDestFormat(format) && (IsFixedGrayFormat(format) || paletteInfo.paletteType != 0)
            ? WICBitmapDitherTypeOrdered16x16
            : WICBitmapDitherTypeNone;
    KvComPtr<IWICPalette> palette;
    if (indexed) {
        KV_RETURN_IF_FAILED(factory->CreatePalette(palette.put()));
        // Taken from the bitmap itself, so the indices the converter produces refer to the palette
        // the bitmap already has.
        KV_RETURN_IF_FAILED(bitmap->CopyPalette(palette));
    }
    KV_RETURN_IF_FAILED(converter->Initialize(source, format, dither, palette, 0.0,
                                              WICBitmapPaletteType(paletteInfo.paletteType)));

    KvComPtr<IWICBitmapLock> lock;
    KV_RETURN_IF_FAILED(bitmap->Lock(rect, WICBitmapLockWrite, lock.put()));
    UINT stride = 0;
    UINT size = 0;
    BYTE* data = nullptr;
    KV_RETURN_IF_FAILED(lock->GetStride(&stride));
    KV_RETURN_IF_FAILED(lock->GetDataPointer(&size, &data));
    // Starts at (0, 0) because it addresses the constant source; the lock already stands at the
    // rectangle's place in the bitmap.
    const WICRect whole{0, 0, INT(width), INT(height)};
    KV_RETURN_IF_FAILED(converter->CopyPixels(&whole, stride, size, data));
    return S_OK;
}

HRESULT FillRect(IWICBitmap* bitmap, const RECT* rect, UINT colour) {
    KV_FUNCTION_NAME("KVWICKERNEL_UTILITY::FillRect");
    if (bitmap == nullptr) {
        return E_INVALIDARG;
    }
    KviImageInfo info;
    KV_RETURN_IF_FAILED(GetImageInfo(bitmap, &info));

    // In 64 bits: the clipped size of a rectangle far outside the image does not fit
    // 32 bits; it only has to stay negative.
    auto clamp = [](int64_t v) { return INT(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); };
    WICRect area{0, 0, clamp(info.width), clamp(info.height)};
    if (rect != nullptr) {
        // Swapped edges are put in order first, so a rectangle drawn from right to left fills the
        // same area.
        const int64_t left = std::min(rect->left, rect->right);
        const int64_t right = std::max(rect->left, rect->right);
        const int64_t top = std::min(rect->top, rect->bottom);
        const int64_t bottom = std::max(rect->top, rect->bottom);
        const int64_t x = std::max<int64_t>(left, 0);
        const int64_t y = std::max<int64_t>(top, 0);
        // In an image 100 wide, edges -10 and 20 give x = 0 and width 20. Edges 150 and 200 give
        // min(200, 100) - 150 = -50, and a negative size ends in E_INVALIDARG. A rectangle that
        // just touches the image's edge gets size 0 and succeeds without a change.
        area = WICRect{clamp(x), clamp(y), clamp(std::min<int64_t>(right, info.width) - x),
                       clamp(std::min<int64_t>(bottom, info.height) - y)};
    }

    // CMYK has 32 bits as well, but none of the channel layouts of the fast way fits it, so that
    // attempt is skipped.
    if (info.pixelFormat == GUID_WICPixelFormat32bppCMYK) {
        return FillRect_Precise(&info, bitmap, &area, colour);
    }
    const HRESULT hr = FillRect_Fast(&info, bitmap, &area, colour);
    // Only an unsupported format leads to the second attempt; any other failure is returned as it
    // is.
    if (hr == WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT) {
        return FillRect_Precise(&info, bitmap, &area, colour);
    }
    return hr;
}

}  // namespace KVWICKERNEL_UTILITY
