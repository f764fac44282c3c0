// Brightness and contrast through the colour-lookup converter, threshold to black
// and white in strips, and borders (margins added by fill, removed by cropping).
#include "imageutil/KvWicImageUtil_Operation.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <atomic>

#include "bitmap/ColorLookupConverter.h"
#include "bitmap/FormatConverterResolver.h"
#include "bitmap/KvWicBitmapInterfaces.h"
#include "bitmap/KestravaImagingFactory.h"
#include "bitmap/KvWicKernelUtil_Base.h"
#include "bitmap/KvWicKernelUtil_CopyRect.h"
#include "bitmap/KvWicKernelUtil_FillRect.h"
#include "imageutil/KvWicImageUtil_CopyImage.h"
#include "imageutil/KvWicImageUtil_CreateImage.h"
#include "kernel/AlignedBuffer.h"
#include "kernel/Result.h"
#include "platform/com/comptr.h"
#include "platform/win32/parallel.h"
#include "platform/wic/WICConcurrentReads.h"
#include "platform/wic/wicguids.h"

namespace KVWICIMAGE_UTILITY {
namespace IMAGE_MISC {

namespace {

constexpr UINT kStripRows = 64;
// Engine bitmaps refuse sides of 2^24 pixels or more.
constexpr INT64 kMaxSide = INT64(1) << 24;

// movemask gives pixel 0 in bit 0; a packed row wants it in bit 7.
constexpr std::array<BYTE, 256> MakeBitReverse() {
    std::array<BYTE, 256> table{};
    for (unsigned v = 0; v < 256; ++v) {
        unsigned r = 0;
        for (unsigned b = 0; b < 8; ++b) {
            r |= ((v >> b) & 1u) << (7 - b);
        }
        table[v] = static_cast<BYTE>(r);
    }
    return table;
}
constexpr std::array<BYTE, 256> kBitReverse = MakeBitReverse();

BYTE PackEight(const BYTE* gray, UINT count, int threshold) {
    BYTE bits = 0;
    for (UINT i = 0; i < count; ++i) {
        if (static_cast<int>(gray[i]) >= threshold) {
            bits |= static_cast<BYTE>(0x80u >> i);
        }
    }
    return bits;
}

// One row of width pixels into packed bits. Bits past the last pixel of a partial
// last byte keep whatever the row held.
void ThresholdRow(const BYTE* gray, UINT width, int threshold, BYTE* out) {
    const UINT whole = width / 8;
    const UINT rest = width % 8;
    if (threshold >= 256) {
        std::fill(out, out + whole, BYTE(0));
        if (rest != 0) {
            out[whole] &= static_cast<BYTE>(~(0xFF00u >> rest));
        }
        return;
    }
    // Every gray value passes a threshold of 0 or less: compare against 0.
    const int t = std::max(threshold, 0);
    const __m128i limit = _mm_set1_epi8(static_cast<char>(t));
    UINT x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gray + x));
        // v >= limit (unsigned) exactly when max(v, limit) == v.
        const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, limit), v));
        out[x / 8] = kBitReverse[mask & 0xFF];
        out[x / 8 + 1] = kBitReverse[(mask >> 8) & 0xFF];
    }
    for (; x + 8 <= width; x += 8) {
        out[x / 8] = PackEight(gray + x, 8, t);
    }
    if (rest != 0) {
        const BYTE keep = static_cast<BYTE>(0xFFu >> rest);
        out[whole] = static_cast<BYTE>((out[whole] & keep) | PackEight(gray + x, rest, t));
    }
}

}  // namespace

HRESULT AdjustBrightnessContrast(IWICBitmapSource* source, double brightness, double contrast, IWICBitmap** out) {
    KV_TRACE_SCOPE("KVWICIMAGE_UTILITY::IMAGE_MISC::AdjustBrightnessContrast", 2);
    if (source == nullptr || out == nullptr) {
        return E_INVALIDARG;
    }
    KvComPtr<IWICFormatConverter> converter;
    KV_RETURN_IF_FAILED(ColorLookupConverter::CreateBrightnessContrastConverter(
        source, GUID_WICPixelFormatDontCare, brightness, contrast, converter.put()));
    // The copy logs its own failures.
    return IMAGE_COPY::CopyImage(converter, out);
}

HRESULT Threshold(IWICBitmapSource* source, int threshold, IWICBitmap** out) {
    KV_TRACE_SCOPE("KVWICIMAGE_UTILITY::IMAGE_MISC::Threshold", 2);
    if (source == nullptr || out == nullptr) {
        return E_INVALIDARG;
    }
    GUID format = GUID_NULL;
    KV_RETURN_IF_FAILED(source->GetPixelFormat(&format));
    if (format == GUID_WICPixelFormatBlackWhite) {
        return IMAGE_COPY::CopyImage(source, out);
    }

    KvComPtr<IWICBitmapSource> gray;
    if (format == GUID_WICPixelFormat8bppGray) {
        gray = source;
    } else {
        KvComPtr<IWICImagingFactory> factory;
        KV_RETURN_IF_FAILED(GetImagingFactory(factory.put()));
        KvComPtr<IWICFormatConverter> converter;
        KV_RETURN_IF_FAILED(FormatConverterResolver::CreateObject(converter.put()));
        KV_RETURN_IF_FAILED(converter->Initialize(source, GUID_WICPixelFormat8bppGray, WICBitmapDitherTypeNone,
                                                  nullptr, 0.0, WICBitmapPaletteTypeCustom));
        gray = converter.get();
    }

    UINT width = 0;
    UINT height = 0;
    KV_RETURN_IF_FAILED(gray->GetSize(&width, &height));
    KviImageInfo info;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImageInfo(gray, &info));
    info.pixelFormat = GUID_WICPixelFormatBlackWhite;
    info.bitsPerPixel = 1;
    KvComPtr<IWICBitmap> result;
    KV_RETURN_IF_FAILED(IMAGE_CREATE::CreateImage(&info, result.put(), IMAGE_CREATE::Contents::Overwritten));
    KV_RETURN_HR_IF_NULL(E_UNEXPECTED, result.get());

    // The result was made at this size, so the rows fit the engine's limits.
    const UINT64 rowBytes = (static_cast<UINT64>(width) + 3) & ~UINT64(3);
    const UINT64 bufferBytes = rowBytes * kStripRows;
    KV_RETURN_HR_IF(WINCODEC_ERR_IMAGESIZEOUTOFRANGE, bufferBytes > UINT_MAX);
    const WICRect whole{0, 0, static_cast<INT>(width), static_cast<INT>(height)};

    // An 8bppGray bitmap whose rows can be had in place is read where it lies.
    KvComPtr<IWICBitmapLock> sourceLock;
    const BYTE* direct = nullptr;
    UINT directStride = 0;
    if (format == GUID_WICPixelFormat8bppGray &&
        FAILED(KVWICKERNEL_UTILITY::LockInPlaceForRead(source, whole, sourceLock.put(), &direct, &directStride))) {
        direct = nullptr;
    }

    {
        KvComPtr<IWICBitmapLock> lock;
        KV_RETURN_IF_FAILED(result->Lock(&whole, WICBitmapLockWrite, lock.put()));
        UINT stride = 0;
        KV_RETURN_IF_FAILED(lock->GetStride(&stride));
        UINT size = 0;
        BYTE* data = nullptr;
        KV_RETURN_IF_FAILED(lock->GetDataPointer(&size, &data));
        KV_RETURN_HR_IF_NULL(E_UNEXPECTED, data);

        // Rows [begin, end) through strips of the gray source; each call has a buffer
        // of its own, so bands may run side by side.
        auto thresholdRows = [&](UINT begin, UINT end) -> HRESULT {
            if (direct != nullptr) {
                for (UINT y = begin; y < end; ++y) {
                    ThresholdRow(direct + static_cast<size_t>(y) * directStride, width, threshold,
                                 data + static_cast<size_t>(y) * stride);
                }
                return S_OK;
            }
            KVWICKERNEL::AlignedBuffer buffer(static_cast<UINT>(bufferBytes));
            if (buffer.data == nullptr) {
                return E_OUTOFMEMORY;
            }
            for (UINT y0 = begin; y0 < end; y0 += kStripRows) {
                const UINT rows = std::min(kStripRows, end - y0);
                const WICRect strip{0, static_cast<INT>(y0), static_cast<INT>(width), static_cast<INT>(rows)};
                const HRESULT hr = gray->CopyPixels(&strip, static_cast<UINT>(rowBytes), buffer.size, buffer.data);
                if (FAILED(hr)) {
                    return hr;
                }
                for (UINT r = 0; r < rows; ++r) {
                    ThresholdRow(buffer.data + r * rowBytes, width, threshold,
                                 data + static_cast<size_t>(y0 + r) * stride);
                }
            }
            return S_OK;
        };
        if (direct != nullptr || KvAllowsConcurrentReads(gray)) {
            std::atomic<HRESULT> failure{S_OK};
            KvParallel::ForBands(height, width, [&](UINT begin, UINT end) {
                if (FAILED(failure.load(std::memory_order_relaxed))) {
                    return;
                }
                const HRESULT hr = thresholdRows(begin, end);
                if (FAILED(hr)) {
                    HRESULT expected = S_OK;
                    failure.compare_exchange_strong(expected, hr);
                }
            });
            KV_RETURN_IF_FAILED(failure.load());
        } else {
            // A converter reads its own source in order: one pass, on this thread.
            KV_RETURN_IF_FAILED(thresholdRows(0, height));
        }
        // Releasing the lock commits the rows to the bitmap.
    }
    *out = result.Detach();
    return S_OK;
}

HRESULT ImageBorder(IWICBitmapSource* source, int left, int top, int right, int bottom, UINT colour,
                    IWICBitmap** out) {
    KV_TRACE_SCOPE("KVWICIMAGE_UTILITY::IMAGE_MISC::ImageBorder", 2);
    if (source == nullptr || out == nullptr) {
        return E_INVALIDARG;
    }
    KviImageInfo info;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImageInfo(source, &info));
    KviPaletteInfo palette;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImagePalette(source, &palette));

    // In 64 bits: margins come from callers and the sums pass 32 bits easily.
    const INT64 w = info.width;
    const INT64 h = info.height;
    const INT64 newWidth = w + left + right;
    const INT64 newHeight = h + top + bottom;
    if (newWidth <= 0 || newHeight <= 0) {
        return E_INVALIDARG;
    }
    if (newWidth >= kMaxSide || newHeight >= kMaxSide) {
        KV_RETURN_HR(WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
    }

    const INT64 x = std::max<INT64>(-INT64(left), 0);
    const INT64 y = std::max<INT64>(-INT64(top), 0);
    const INT64 copyWidth = std::min(w, w + right) - x;
    const INT64 copyHeight = std::min(h, h + bottom) - y;
    // Margins that leave no source column or row: nothing to copy, refused as the
    // rectangle copy refuses an empty rectangle; checked before a result is made and filled.
    KV_RETURN_HR_IF(E_INVALIDARG, copyWidth <= 0 || copyHeight <= 0);

    KviImageInfo target = info;
    target.width = static_cast<UINT>(newWidth);
    target.height = static_cast<UINT>(newHeight);
    KvComPtr<IWICBitmap> result;
    KV_RETURN_IF_FAILED(IMAGE_CREATE::CreateImage(&target, &palette, result.put()));
    KV_RETURN_HR_IF_NULL(E_UNEXPECTED, result.get());

    // Both sides are below 2^24 now, so every coordinate fits a LONG.
    const LONG rw = static_cast<LONG>(newWidth);
    const LONG rh = static_cast<LONG>(newHeight);
    if (left > 0) {
        const RECT r{0, 0, left, rh};
        KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::FillRect(result, &r, colour));
    }
    if (top > 0) {
        const RECT r{0, 0, rw, top};
        KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::FillRect(result, &r, colour));
    }
    if (right > 0) {
        const RECT r{rw - right, 0, rw, rh};
        KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::FillRect(result, &r, colour));
    }
    if (bottom > 0) {
        const RECT r{0, rh - bottom, rw, rh};
        KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::FillRect(result, &r, colour));
    }

    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::CopyRect(
        source, static_cast<UINT>(x), static_cast<UINT>(y), static_cast<UINT>(copyWidth),
        static_cast<UINT>(copyHeight), result, static_cast<UINT>(std::max(left, 0)),
        static_cast<UINT>(std::max(top, 0)), KviPaletteCopyMode(0)));
    *out = result.Detach();
    return S_OK;
}

}  // namespace IMAGE_MISC
}  // namespace KVWICIMAGE_UTILITY
