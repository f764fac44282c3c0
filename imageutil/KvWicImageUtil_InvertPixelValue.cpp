// Inversion: through the palette for indexed images, bit by bit for the plain gray
// and BGR/RGB formats, after a conversion to 24bppBGR for the rest.
#include "imageutil/KvWicImageUtil_InvertPixelValue.h"

#include <algorithm>

#include "bitmap/FormatConverterResolver.h"
#include "bitmap/KVWicBitmapBase.h"
#include "bitmap/KestravaImagingFactory.h"
#include "bitmap/KvWicKernelUtil_Base.h"
#include "imageutil/KvWicImageUtil_CopyImage.h"
#include "imageutil/KvWicImageUtil_CreateImage.h"
#include "kernel/ComplementBytes.h"
#include "kernel/Result.h"
#include "platform/com/comptr.h"
#include "platform/wic/WICConcurrentReads.h"
#include "platform/win32/parallel.h"
#include "platform/wic/wicguids.h"

namespace KVWICIMAGE_UTILITY {
namespace IMAGE_MISC {

namespace {

// The image's size, pixel format and bit depth. Not logged: callers log a failure.
HRESULT ReadShape(IWICBitmapSource* image, UINT* width, UINT* height, GUID* format, UINT* bits) {
    HRESULT hr = image->GetSize(width, height);
    if (SUCCEEDED(hr)) {
        hr = image->GetPixelFormat(format);
    }
    if (SUCCEEDED(hr)) {
        hr = KVWICKERNEL_UTILITY::GetEquivalentBitDepth(*format, bits);
    }
    return hr;
}

// Formats whose negative is the complement of every pixel bit. In 32bppBGR the
// unused fourth byte is flipped too.
bool IsBitInvertible(const GUID& format) {
    return format == GUID_WICPixelFormatBlackWhite || format == GUID_WICPixelFormat2bppGray ||
           format == GUID_WICPixelFormat4bppGray || format == GUID_WICPixelFormat8bppGray ||
           format == GUID_WICPixelFormat24bppBGR || format == GUID_WICPixelFormat24bppRGB ||
           format == GUID_WICPixelFormat32bppBGR;
}

// Inverts the pixel bits of rows rows at data; the padding bits after a row's last
// pixel (packed from the most significant bit) and the bytes after it keep their
// values. Refuses a lock that does not hold the rows it claims.
HRESULT InvertRows(BYTE* data, UINT stride, UINT size, UINT rows, UINT bitsPerPixel, UINT width) {
    KV_FUNCTION_NAME("KVWICIMAGE_UTILITY::IMAGE_MISC::InvertPixelValues");
    const UINT64 bits = static_cast<UINT64>(bitsPerPixel) * width;
    const UINT64 whole = bits / 8;
    const UINT rest = static_cast<UINT>(bits % 8);
    const UINT64 rowBytes = whole + (rest != 0 ? 1 : 0);
    if (rows == 0 || rowBytes == 0) {
        return S_OK;
    }
    if (data == nullptr || rowBytes > stride ||
        static_cast<UINT64>(rows - 1) * stride + rowBytes > static_cast<UINT64>(size)) {
        KV_RETURN_HR(E_UNEXPECTED);
    }
    const BYTE mask = static_cast<BYTE>(0xFFu << (8 - rest));
    auto invert = [&](UINT begin, UINT end) {
        for (UINT y = begin; y < end; ++y) {
            BYTE* row = data + static_cast<size_t>(y) * stride;
            KVWICKERNEL_SIMD::ComplementBytes(row, static_cast<size_t>(whole));
            if (rest != 0) {
                row[whole] ^= mask;
            }
        }
    };
    // Called inside a band (the inverting copy) this runs on its thread alone.
    KvParallel::ForBands(rows, static_cast<size_t>(rowBytes), invert);
    return S_OK;
}

// One read-write lock of rect, inverted and committed by the lock's release.
HRESULT InvertLockedRect(IWICBitmap* bitmap, const WICRect& rect, UINT bitsPerPixel) {
    KV_FUNCTION_NAME("KVWICIMAGE_UTILITY::IMAGE_MISC::InvertPixelValues");
    KvComPtr<IWICBitmapLock> lock;
    KV_RETURN_IF_FAILED(bitmap->Lock(&rect, WICBitmapLockRead | WICBitmapLockWrite, lock.put()));
    UINT stride = 0;
    UINT size = 0;
    BYTE* data = nullptr;
    KV_RETURN_IF_FAILED(lock->GetStride(&stride));
    KV_RETURN_IF_FAILED(lock->GetDataPointer(&size, &data));
    KV_RETURN_IF_FAILED(InvertRows(data, stride, size, static_cast<UINT>(rect.Height), bitsPerPixel,
                                   static_cast<UINT>(rect.Width)));
    return S_OK;
}

// The whole bitmap; images in block storage strip by strip as their copy is made,
// so no lock needs a buffer of the whole image.
HRESULT InvertBits(IWICBitmap* bitmap, UINT width, UINT height, UINT bitsPerPixel) {
    KV_FUNCTION_NAME("KVWICIMAGE_UTILITY::IMAGE_MISC::InvertPixelValues");
    const UINT strip = KVWICKERNEL_UTILITY::ShouldUseTiledBitmap(width, height, bitsPerPixel)
                           ? std::min(KVWICKERNEL_UTILITY::ChooseGoodTileSize(bitsPerPixel), height)
                           : height;
    for (UINT y = 0; y < height;) {
        const UINT rows = std::min(strip, height - y);
        const WICRect rect{0, static_cast<INT>(y), static_cast<INT>(width), static_cast<INT>(rows)};
        KV_RETURN_IF_FAILED(InvertLockedRect(bitmap, rect, bitsPerPixel));
        y += rows;
    }
    return S_OK;
}

// Rows of a band, in bytes: a few hundred kilobytes, so that a band's rows are
// still in the cache when they are inverted.
constexpr UINT64 kInvertBandBytes = 256 * 1024;

// Copies source into target (a new bitmap of its size and format, in normal
// storage) and inverts the rows a band at a time while they are still in the cache,
// so every byte of the result is written once by the copy and once in the cache.
// Bands run on the engine's threads when the source may be read side by side.
HRESULT CopyInverted(IWICBitmapSource* source, IWICBitmap* target, UINT width, UINT height, UINT bitsPerPixel) {
    KV_FUNCTION_NAME("KVWICIMAGE_UTILITY::IMAGE_MISC::InvertPixelValues");
    const WICRect whole{0, 0, static_cast<INT>(width), static_cast<INT>(height)};
    KvComPtr<IWICBitmapLock> lock;
    KV_RETURN_IF_FAILED(target->Lock(&whole, WICBitmapLockWrite, lock.put()));
    UINT stride = 0;
    UINT size = 0;
    BYTE* data = nullptr;
    KV_RETURN_IF_FAILED(lock->GetStride(&stride));
    KV_RETURN_IF_FAILED(lock->GetDataPointer(&size, &data));
    const UINT64 rowBytes = (static_cast<UINT64>(bitsPerPixel) * width + 7) / 8;
    if (data == nullptr || rowBytes > stride || static_cast<UINT64>(height - 1) * stride + rowBytes > size) {
        KV_RETURN_HR(E_UNEXPECTED);
    }
    // Whole-byte pixels of a source held in memory are inverted as they are read.
    KvComPtr<IWICBitmapLock> sourceLock;
    const BYTE* pixels = nullptr;
    UINT pixelStride = 0;
    if (bitsPerPixel % 8 == 0 &&
        SUCCEEDED(KVWICKERNEL_UTILITY::LockInPlaceForRead(source, whole, sourceLock.put(), &pixels, &pixelStride))) {
        KvParallel::ForBands(height, static_cast<size_t>(rowBytes), [&](UINT begin, UINT end) {
            for (UINT y = begin; y < end; ++y) {
                KVWICKERNEL_SIMD::ComplementCopy(data + static_cast<size_t>(y) * stride, pixels + static_cast<size_t>(y) * pixelStride,
                               static_cast<size_t>(rowBytes));
            }
        });
        return S_OK;
    }
    auto band = [&](UINT begin, UINT end) -> HRESULT {
        const UINT rows = end - begin;
        const WICRect rect{0, static_cast<INT>(begin), static_cast<INT>(width), static_cast<INT>(rows)};
        BYTE* first = data + static_cast<size_t>(begin) * stride;
        const UINT bytes = static_cast<UINT>(static_cast<UINT64>(rows - 1) * stride + rowBytes);
        HRESULT hr = source->CopyPixels(&rect, stride, bytes, first);
        if (SUCCEEDED(hr)) {
            hr = InvertRows(first, stride, bytes, rows, bitsPerPixel, width);
        }
        return hr;
    };
    if (KvAllowsConcurrentReads(source)) {
        KV_RETURN_IF_FAILED(KvParallel::TryBands(height, static_cast<size_t>(rowBytes), band));
        return S_OK;
    }
    // Other sources are read in order, on this thread.
    const UINT64 fit = kInvertBandBytes / std::max<UINT64>(rowBytes, 1);
    const UINT bandRows = static_cast<UINT>(std::clamp<UINT64>(fit, 1, height));
    for (UINT y = 0; y < height; y += bandRows) {
        KV_RETURN_IF_FAILED(band(y, std::min(height, y + bandRows)));
    }
    return S_OK;
}

// The inverted copy of palette of source (or of the bitmap itself).
HRESULT InvertedPaletteOf(IWICBitmapSource* source, IWICImagingFactory* factory, IWICPalette** inverted) {
    KV_FUNCTION_NAME("KVWICIMAGE_UTILITY::IMAGE_MISC::InvertPixelValues");
    KvComPtr<IWICPalette> palette;
    KV_RETURN_IF_FAILED(factory->CreatePalette(palette.put()));
    KV_RETURN_IF_FAILED(source->CopyPalette(palette));
    KV_RETURN_IF_FAILED(InvertPalette_Internal(palette, inverted));
    return S_OK;
}

}  // namespace

HRESULT InvertPalette_Internal(IWICPalette* palette, IWICPalette** inverted) {
    KV_FUNCTION_NAME("KVWICIMAGE_UTILITY::IMAGE_MISC::InvertPalette_Internal");
    if (palette == nullptr || inverted == nullptr) {
        return E_INVALIDARG;
    }
    KvComPtr<IWICImagingFactory> factory;
    KV_RETURN_IF_FAILED(GetImagingFactory(factory.put()));
    KvComPtr<IWICPalette> result;
    KV_RETURN_IF_FAILED(factory->CreatePalette(result.put()));
    UINT count = 0;
    KV_RETURN_IF_FAILED(palette->GetColorCount(&count));
    if (count > 256) {
        return E_UNEXPECTED;
    }
    if (count != 0) {
        WICColor colors[256];
        UINT actual = 0;
        KV_RETURN_IF_FAILED(palette->GetColors(count, colors, &actual));
        KV_RETURN_HR_IF(E_UNEXPECTED, actual != count);
        for (UINT i = 0; i < count; ++i) {
            colors[i] ^= 0x00FFFFFFu;
        }
        KV_RETURN_IF_FAILED(result->InitializeCustom(colors, count));
    }
    *inverted = result.Detach();
    return S_OK;
}

HRESULT InvertPixelValues(IWICBitmapSource* source, IWICBitmap** result) {
    KV_TRACE_SCOPE("KVWICIMAGE_UTILITY::IMAGE_MISC::InvertPixelValues", 2);
    if (source == nullptr || result == nullptr) {
        return E_INVALIDARG;
    }
    KvComPtr<IWICImagingFactory> factory;
    KV_RETURN_IF_FAILED(GetImagingFactory(factory.put()));
    UINT width = 0;
    UINT height = 0;
    GUID format = GUID_NULL;
    UINT bits = 0;
    KV_RETURN_IF_FAILED(ReadShape(source, &width, &height, &format, &bits));

    KvComPtr<IWICBitmap> copy;
    if (KVWICKERNEL_UTILITY::IsIndexedFormat(format)) {
        KvComPtr<IWICPalette> inverted;
        KV_RETURN_IF_FAILED(InvertedPaletteOf(source, factory, inverted.put()));
        KV_RETURN_IF_FAILED(IMAGE_COPY::CopyImage(source, copy.put()));
        KV_RETURN_IF_FAILED(copy->SetPalette(inverted));
        *result = copy.Detach();
        return S_OK;
    }
    KvComPtr<IWICBitmapSource> working(source);
    if (!IsBitInvertible(format)) {
        KvComPtr<IWICFormatConverter> converter;
        KV_RETURN_IF_FAILED(FormatConverterResolver::CreateObject(converter.put()));
        KV_RETURN_IF_FAILED(converter->Initialize(source, GUID_WICPixelFormat24bppBGR, WICBitmapDitherTypeNone, nullptr,
                                                  0.0, WICBitmapPaletteTypeCustom));
        working = converter;
        bits = 24;
    }
    if (KVWICKERNEL_UTILITY::ShouldUseTiledBitmap(width, height, bits)) {
        KV_RETURN_IF_FAILED(IMAGE_COPY::CopyImage(working, copy.put()));
        KV_RETURN_IF_FAILED(InvertBits(copy, width, height, bits));
    } else {
        KviImageInfo info;
        KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImageInfo(working, &info));
        KV_RETURN_IF_FAILED(IMAGE_CREATE::CreateImage(&info, copy.put(), IMAGE_CREATE::Contents::Overwritten));
        KV_RETURN_HR_IF_NULL(E_UNEXPECTED, copy.get());
        KV_RETURN_IF_FAILED(CopyInverted(working, copy, width, height, bits));
    }
    *result = copy.Detach();
    return S_OK;
}

HRESULT InvertPixelValues(IWICBitmap* bitmap) {
    KV_TRACE_SCOPE("KVWICIMAGE_UTILITY::IMAGE_MISC::InvertPixelValues", 2);
    if (bitmap == nullptr) {
        return E_INVALIDARG;
    }
    KvComPtr<IWICImagingFactory> factory;
    KV_RETURN_IF_FAILED(GetImagingFactory(factory.put()));
    UINT width = 0;
    UINT height = 0;
    GUID format = GUID_NULL;
    UINT bits = 0;
    KV_RETURN_IF_FAILED(ReadShape(bitmap, &width, &height, &format, &bits));

    if (KVWICKERNEL_UTILITY::IsIndexedFormat(format)) {
        KvComPtr<IWICPalette> inverted;
        KV_RETURN_IF_FAILED(InvertedPaletteOf(bitmap, factory, inverted.put()));
        return bitmap->SetPalette(inverted);
    }
    if (!IsBitInvertible(format)) {
        return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    }
    KV_RETURN_IF_FAILED(InvertBits(bitmap, width, height, bits));
    return S_OK;
}

}  // namespace IMAGE_MISC
}  // namespace KVWICIMAGE_UTILITY
