// Alpha masks and alpha images: a mask from an image's alpha channel or from a
// colour-distance ramp, and a premultiplied copy of an image whose alpha is a mask.
// Both stream the image row by row through one aligned row buffer.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "bitmap/FormatConverterResolver.h"
#include "bitmap/KestravaImagingFactory.h"
#include "bitmap/KvWicKernelUtil_Base.h"
#include "bitmap/KvWicKernelUtil_FillRect.h"
#include "imageutil/KvWicImageUtil_AlphaBlend.h"
#include "imageutil/KvWicImageUtil_CopyImage.h"
#include "imageutil/KvWicImageUtil_CreateImage.h"
#include "imageutil/KvWicImageUtil_InvertPixelValue.h"
#include "kernel/AlignedBuffer.h"
#include "kernel/Result.h"
#include "platform/com/comptr.h"
#include "platform/wic/WICConcurrentReads.h"
#include "platform/wic/wicguids.h"
#include "platform/win32/parallel.h"

// The masks and the blend are one operation group in the log.
#undef KV_SOURCE_FILE
#define KV_SOURCE_FILE "KvWicImageUtil_AlphaBlend"

namespace KVWICIMAGE_UTILITY {
namespace ALPHA_BLENDING {

namespace {

// Indexed pixels hold no alpha themselves, so their palette entries decide. The palette is not
// consulted for other formats, so CreateAlphaImage may pass a default-constructed record for
// those.
bool HasAlpha(const KviImageInfo& info, const KviPaletteInfo& palette) {
    return KVWICKERNEL_UTILITY::IsAlphaFormat(info.pixelFormat) ||
           (KVWICKERNEL_UTILITY::IsIndexedFormat(info.pixelFormat) && palette.hasAlpha);
}

// The ramp value of a squared distance d2 within the squared radius limit.
BYTE RampValue(INT64 d2, INT64 limit) {
    // A limit of 0 (distance -1) admits no pixel, not even the key colour itself.
    if (limit <= 0 || d2 > limit) {
        return 0;
    }
    // The value is 255 at the key colour and falls linearly with the distance to 0 at the radius.
    // With option->distance 9 the limit is 100: d2 = 25 gives q = 0.25, v = floor(127.5 + 0.5) =
    // 128 and a mask value of 127; d2 = 100 gives v = 255 and so 0, which joins the 0 returned
    // beyond the limit without a step.
    const double q = static_cast<double>(d2) / static_cast<double>(limit);
    double v = std::floor(255.0 * std::sqrt(q) + 0.5);
    v = std::clamp(v, 0.0, 255.0);
    return static_cast<BYTE>(255 - static_cast<int>(v));
}

// The distance ramp into the whole of mask, read from a 24bppBGR reader.
HRESULT FillRamp(IWICBitmapSource* reader, IWICBitmap* mask, UINT width, UINT height,
                 const KviAlphaMaskOption* option) {
    KV_FUNCTION_NAME("KVWICIMAGE_UTILITY::ALPHA_BLENDING::CreateAlphaMask");
    const WICRect all{0, 0, static_cast<INT>(width), static_cast<INT>(height)};
    KvComPtr<IWICBitmapLock> lock;
    KV_RETURN_IF_FAILED(mask->Lock(&all, WICBitmapLockWrite, lock.put()));
    UINT stride = 0;
    UINT size = 0;
    BYTE* data = nullptr;
    KV_RETURN_IF_FAILED(lock->GetStride(&stride));
    KV_RETURN_IF_FAILED(lock->GetDataPointer(&size, &data));
    // The last row needs only its width bytes, not a full stride: width 5, height 3 and stride 8
    // need 2 * 8 + 5 = 21 bytes. The sum is 64-bit so that it cannot wrap, and height 0 is let
    // through first because height - 1 would.
    if (height != 0 && (data == nullptr || stride < width ||
                        static_cast<UINT64>(height - 1) * stride + width > static_cast<UINT64>(size))) {
        KV_RETURN_HR(E_UNEXPECTED);
    }

    BYTE key[4];
    // Copied out as bytes, the colour has the channel order of a 24bppBGR pixel: a 32-bit
    // 0x00FF8000 lies in memory as 00 80 FF 00, giving blue 0, green 128 and red 255. The fourth
    // byte takes no part in the distance.
    std::memcpy(key, &option->transparentColor, sizeof key);
    const int kB = key[0];
    const int kG = key[1];
    const int kR = key[2];
    // The + 1 keeps a pixel at exactly the given distance above 0. With distance 0 the limit is 1,
    // so the key colour alone gets 255.
    const INT64 radius = static_cast<INT64>(option->distance) + 1;
    const INT64 limit = radius * radius;

    const UINT64 rowBytes = static_cast<UINT64>(width) * 3;
    // Rows are read packed, three bytes a pixel, and CopyPixels takes stride and size as 32-bit
    // values. A width of 1431655766 would need 4294967298 bytes and stops here instead of being
    // cut short by the casts.
    if (rowBytes > 0xFFFFFFFFull) {
        return E_OUTOFMEMORY;
    }
    // Rows [begin, end), each read into a row buffer of the call's own.
    auto maskRows = [&](UINT begin, UINT end) -> HRESULT {
        // Bands may run at the same time, so a buffer shared between calls would mix their rows.
        KVWICKERNEL::AlignedBuffer row(static_cast<UINT>(rowBytes));
        if (row.data == nullptr && rowBytes != 0) {
            return E_OUTOFMEMORY;
        }
        for (UINT y = begin; y < end; ++y) {
            const WICRect line{0, static_cast<INT>(y), static_cast<INT>(width), 1};
            KV_RETURN_IF_FAILED(
                reader->CopyPixels(&line, static_cast<UINT>(rowBytes), static_cast<UINT>(rowBytes), row.data));
            BYTE* out = data + static_cast<size_t>(y) * stride;
            const BYTE* p = row.data;
            for (UINT x = 0; x < width; ++x, p += 3) {
                const int dB = p[0] - kB;
                const int dG = p[1] - kG;
                const int dR = p[2] - kR;
                out[x] = RampValue(dR * dR + dG * dG + dB * dB, limit);
            }
        }
        return S_OK;
    };
    if (KvAllowsConcurrentReads(reader)) {
        // Bands of rows on the engine's threads.
        KV_RETURN_IF_FAILED(KvParallel::TryBands(height, width, maskRows));
    } else {
        KV_RETURN_IF_FAILED(maskRows(0, height));  // a converter is read in order
    }
    return S_OK;
}

// Writes the mask into the alpha bytes of the locked 32bppPBGRA result, scaling
// the straight colour by the new alpha where the alpha changes.
class AlphaApplier {
public:
    // The image pointer is borrowed without a reference, so the image must outlive the applier.
    // The converter and its buffer wait for the first pixel that needs a straight colour.
    AlphaApplier(IWICBitmapSource* image, UINT width) : m_image(image), m_width(width) {}

    // Row y of the result at px from the mask row m.
    HRESULT ApplyRow(UINT y, BYTE* px, const BYTE* m) {
        KV_FUNCTION_NAME("KVWICIMAGE_UTILITY::ALPHA_BLENDING::CreateAlphaImage");
        bool haveStraight = false;
        for (UINT x = 0; x < m_width; ++x) {
            BYTE* p = px + static_cast<size_t>(x) * 4;
            const UINT mv = m[x];
            const UINT a = p[3];
            // A pixel whose alpha already equals the mask stays byte for byte as it is, which
            // spares it another rounding.
            if (mv == a) {
                continue;
            }
            // An opaque pixel's colour is its straight colour; any other is read
            // unpremultiplied, as a 32bppBGRA conversion gives it.
            const BYTE* c = p;
            // The straight colour is read from the source image again because premultiplied bytes
            // have lost precision, and at alpha 0 hold no colour at all. For an opaque pixel c
            // stays on p itself, which works in place since each channel is read before it is
            // overwritten.
            if (a != 255) {
                if (!haveStraight) {
                    KV_RETURN_IF_FAILED(ReadStraightRow(y));
                    haveStraight = true;
                }
                c = m_straight.data + static_cast<size_t>(x) * 4;
            }
            for (int i = 0; i < 3; ++i) {
                // Adding 128 before the division rounds instead of cutting off: 150 at mask 100
                // gives 15128 / 255 = 59, where 15000 / 255 would give 58. Mask 255 returns the
                // colour unchanged and mask 0 gives 0.
                p[i] = static_cast<BYTE>((c[i] * mv + 128) / 255);
            }
            p[3] = static_cast<BYTE>(mv);
        }
        return S_OK;
    }

private:
    HRESULT ReadStraightRow(UINT y) {
        KV_FUNCTION_NAME("KVWICIMAGE_UTILITY::ALPHA_BLENDING::CreateAlphaImage");
        const UINT rowBytes = m_width * 4;  // checked by the caller
        // Set up on the first call and kept for later rows. A failure in here can leave
        // m_converter set, and the next call would then skip the setup, so the applier must be
        // dropped after a failure, as CreateAlphaImage does by returning.
        if (!m_converter) {
            KV_RETURN_IF_FAILED(FormatConverterResolver::CreateObject(m_converter.put()));
            KV_RETURN_IF_FAILED(m_converter->Initialize(m_image, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                                        nullptr, 0.0, WICBitmapPaletteTypeCustom));
            m_straight.Reset(rowBytes);
            if (m_straight.data == nullptr) {
                return E_OUTOFMEMORY;
            }
        }
        const WICRect line{0, static_cast<INT>(y), static_cast<INT>(m_width), 1};
        KV_RETURN_IF_FAILED(m_converter->CopyPixels(&line, rowBytes, rowBytes, m_straight.data));
        return S_OK;
    }

    IWICBitmapSource* m_image;
    UINT m_width;
    KvComPtr<IWICFormatConverter> m_converter;
    KVWICKERNEL::AlignedBuffer m_straight;
};

}  // namespace

// The mask is built in a local bitmap and handed to *mask at the very end, so a failure leaves the
// caller's pointer untouched. Mode 0 takes the alpha channel, every other mode the colour-distance
// ramp, and the inversion can follow either.
HRESULT CreateAlphaMask(IWICBitmapSource* image, IWICBitmap** mask, const KviAlphaMaskOption* option) {
    KV_TRACE_SCOPE("KVWICIMAGE_UTILITY::ALPHA_BLENDING::CreateAlphaMask", 2);
    if (image == nullptr || mask == nullptr || option == nullptr) {
        return E_INVALIDARG;
    }
    KviImageInfo info;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImageInfo(image, &info));
    KviPaletteInfo palette;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImagePalette(image, &palette));
    KvComPtr<IWICImagingFactory> factory;
    KV_RETURN_IF_FAILED(GetImagingFactory(factory.put()));
    KvComPtr<IWICFormatConverter> converter;
    KV_RETURN_IF_FAILED(factory->CreateFormatConverter(converter.put()));

    KviImageInfo maskInfo = info;
    maskInfo.bitsPerPixel = 8;
    maskInfo.pixelFormat = GUID_WICPixelFormat8bppGray;
    KvComPtr<IWICBitmap> result;
    KV_RETURN_IF_FAILED(IMAGE_CREATE::CreateImage(&maskInfo, result.put()));

    if (option->mode == 0) {
        if (HasAlpha(info, palette)) {
            KV_RETURN_IF_FAILED(converter->Initialize(image, GUID_WICPixelFormat8bppAlpha, WICBitmapDitherTypeNone,
                                                      nullptr, 0.0, WICBitmapPaletteTypeCustom));
            // CopyImage_Internal moves bytes without comparing formats, so the 8bppAlpha values
            // land unchanged in the 8bppGray bitmap. CopyImage would see two different formats and
            // put another converter between them.
            KV_RETURN_IF_FAILED(IMAGE_COPY::CopyImage_Internal(converter, result));
        } else {
            KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::FillRect(result, nullptr, 0xFFFFFFFFu));
        }
    } else {
        KvComPtr<IWICBitmapSource> reader(image);
        if (info.pixelFormat != GUID_WICPixelFormat24bppBGR) {
            KV_RETURN_IF_FAILED(converter->Initialize(image, GUID_WICPixelFormat24bppBGR, WICBitmapDitherTypeNone,
                                                      nullptr, 0.0, WICBitmapPaletteTypeCustom));
            reader = converter;
        }
        const HRESULT hr = FillRamp(reader, result, info.width, info.height, option);
        if (hr == E_OUTOFMEMORY) {
            return hr;  // the row buffer: not logged
        }
        KV_RETURN_IF_FAILED(hr);
    }

    // Inversion turns the ramp round: the key colour goes from 255 to 0 and colours outside the
    // radius from 0 to 255, which makes the key colour the transparent one.
    if (option->negative != 0) {
        KV_RETURN_IF_FAILED(IMAGE_MISC::InvertPixelValues(result.get()));
    }
    *mask = result.Detach();
    return S_OK;
}

HRESULT CreateAlphaImage(IWICBitmapSource* image, IWICBitmapSource* mask, IWICBitmap** out,
                         const KviAlphaMaskOption* option) {
    KV_TRACE_SCOPE("KVWICIMAGE_UTILITY::ALPHA_BLENDING::CreateAlphaImage", 2);
    // A null mask is allowed and means that one is made from the image; option is required even
    // when a mask is given.
    if (image == nullptr || out == nullptr || option == nullptr) {
        return E_INVALIDARG;
    }
    UINT width = 0;
    UINT height = 0;
    GUID format = GUID_NULL;
    KV_RETURN_IF_FAILED(image->GetSize(&width, &height));
    KV_RETURN_IF_FAILED(image->GetPixelFormat(&format));
    KvComPtr<IWICImagingFactory> factory;
    KV_RETURN_IF_FAILED(GetImagingFactory(factory.put()));
    KvComPtr<IWICFormatConverter> resolver;
    KV_RETURN_IF_FAILED(FormatConverterResolver::CreateObject(resolver.put()));

    KvComPtr<IWICBitmapSource> alpha(mask);
    if (!alpha) {
        bool opaque = false;
        if (option->mode == 0) {
            KviImageInfo info;
            KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImageInfo(image, &info));
            KviPaletteInfo palette;
            if (KVWICKERNEL_UTILITY::IsIndexedFormat(format)) {
                KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImagePalette(image, &palette));
            }
            opaque = !HasAlpha(info, palette);
        }
        KvComPtr<IWICBitmap> made;
        // With mode 0, an image without alpha gets an all-255 mask here, without CreateAlphaMask
        // and whatever option->negative says.
        if (opaque) {
            double dpiX = 96.0;
            double dpiY = 96.0;
            KV_RETURN_IF_FAILED(image->GetResolution(&dpiX, &dpiY));
            KV_RETURN_IF_FAILED(
                IMAGE_CREATE::CreateImage(width, height, GUID_WICPixelFormat8bppGray, made.put(), dpiX, dpiY));
            KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::FillRect(made, nullptr, 0xFFFFFFFFu));
        } else {
            KV_RETURN_IF_FAILED(CreateAlphaMask(image, made.put(), option));
        }
        // made is released at the end of this block, so alpha has to hold a reference of its own.
        alpha = made.get();
    }

    UINT maskWidth = 0;
    UINT maskHeight = 0;
    KV_RETURN_IF_FAILED(alpha->GetSize(&maskWidth, &maskHeight));
    // The loop below asks the mask for each image row at the image's width, so a mask of another
    // size is refused rather than scaled.
    if (maskWidth != width || maskHeight != height) {
        return WINCODEC_ERR_UNEXPECTEDSIZE;
    }

    KV_RETURN_IF_FAILED(resolver->Initialize(image, GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr,
                                             0.0, WICBitmapPaletteTypeCustom));
    KvComPtr<IWICBitmap> result;
    // The premultiplied copy is a bitmap of its own, so it can be edited in place while the
    // applier still reads straight colours from the unchanged source.
    KV_RETURN_IF_FAILED(IMAGE_COPY::CopyImage(resolver, result.put()));
    KvComPtr<IWICFormatConverter> maskReader;
    KV_RETURN_IF_FAILED(FormatConverterResolver::CreateObject(maskReader.put()));
    // A given mask may be in another format; reading it as 8bppGray yields the one byte a pixel
    // that ApplyRow takes.
    KV_RETURN_IF_FAILED(maskReader->Initialize(alpha, GUID_WICPixelFormat8bppGray, WICBitmapDitherTypeNone, nullptr,
                                               0.0, WICBitmapPaletteTypeCustom));

    {
        const WICRect all{0, 0, static_cast<INT>(width), static_cast<INT>(height)};
        KvComPtr<IWICBitmapLock> lock;
        // Read access is needed too, as ApplyRow looks at the alpha already there. The inner scope
        // ends the lock before the bitmap is handed out.
        KV_RETURN_IF_FAILED(result->Lock(&all, WICBitmapLockRead | WICBitmapLockWrite, lock.put()));
        UINT stride = 0;
        UINT size = 0;
        BYTE* data = nullptr;
        KV_RETURN_IF_FAILED(lock->GetStride(&stride));
        const UINT64 pixelBytes = static_cast<UINT64>(width) * 4;
        // A 32-bit stride that holds width * 4, computed in 64 bits, also proves that the
        // applier's 32-bit m_width * 4 cannot wrap.
        if (stride < pixelBytes) {
            return E_UNEXPECTED;
        }
        KV_RETURN_IF_FAILED(lock->GetDataPointer(&size, &data));
        if (height != 0 &&
            (data == nullptr || static_cast<UINT64>(height - 1) * stride + pixelBytes > static_cast<UINT64>(size))) {
            KV_RETURN_HR(E_UNEXPECTED);
        }
        KVWICKERNEL::AlignedBuffer row(width);
        if (row.data == nullptr && width != 0) {
            return E_OUTOFMEMORY;
        }
        AlphaApplier applier(image, width);
        for (UINT y = 0; y < height; ++y) {
            const WICRect line{0, static_cast<INT>(y), static_cast<INT>(width), 1};
            KV_RETURN_IF_FAILED(maskReader->CopyPixels(&line, width, width, row.data));
            const HRESULT hr = applier.ApplyRow(y, data + static_cast<size_t>(y) * stride, row.data);
            if (hr == E_OUTOFMEMORY) {
                return hr;
            }
            KV_RETURN_IF_FAILED(hr);
        }
    }
    *out = result.Detach();
    return S_OK;
}

}  // namespace ALPHA_BLENDING
}  // namespace KVWICIMAGE_UTILITY
