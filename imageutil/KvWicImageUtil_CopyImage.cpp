// Copies of bitmap sources into engine bitmaps.
#include "imageutil/KvWicImageUtil_CopyImage.h"

#include <algorithm>

#include "bitmap/FormatConverterResolver.h"
#include "bitmap/KVWicBitmapBase.h"
#include "bitmap/KestravaImagingFactory.h"
#include "bitmap/KvWicKernelUtil_Base.h"
#include "imageutil/KvWicImageUtil_CreateImage.h"
#include "kernel/Result.h"
#include "platform/com/comptr.h"
#include "platform/wic/wicguids.h"

namespace KVWICIMAGE_UTILITY {
namespace IMAGE_COPY {

namespace {

// One write lock of rect on target and one CopyPixels of the source into it; the
// lock's release commits the rows.
HRESULT CopyLockedRect(IWICBitmapSource* source, IWICBitmap* target, const WICRect& rect) {
    KV_FUNCTION_NAME("KVWICIMAGE_UTILITY::IMAGE_COPY::CopyImage_Internal");
    KvComPtr<IWICBitmapLock> lock;
    KV_RETURN_IF_FAILED(target->Lock(&rect, WICBitmapLockWrite, lock.put()));
    UINT stride = 0;
    UINT size = 0;
    BYTE* data = nullptr;
    KV_RETURN_IF_FAILED(lock->GetStride(&stride));
    KV_RETURN_IF_FAILED(lock->GetDataPointer(&size, &data));
    // One rect serves both sides, so pixels keep their position, and the rows are laid out with
    // the target's stride. No format is compared: the source has to deliver the target's pixel
    // layout already.
    KV_RETURN_IF_FAILED(source->CopyPixels(&rect, stride, size, data));
    return S_OK;
}

}  // namespace

// The raw copy beneath both CopyImage overloads. It neither converts nor compares sizes and
// formats, so callers must make sure that both sides agree in size and in bits per pixel.
HRESULT CopyImage_Internal(IWICBitmapSource* source, IWICBitmap* target) {
    KV_FUNCTION_NAME("KVWICIMAGE_UTILITY::IMAGE_COPY::CopyImage_Internal");
    if (source == nullptr || target == nullptr) {
        return E_INVALIDARG;
    }
    UINT width = 0;
    UINT height = 0;
    GUID format = GUID_NULL;
    UINT bits = 0;
    KV_RETURN_IF_FAILED(source->GetSize(&width, &height));
    KV_RETURN_IF_FAILED(source->GetPixelFormat(&format));
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(format, &bits));

    if (KVWICKERNEL_UTILITY::ShouldUseTiledBitmap(width, height, bits)) {
        // Strips of one tile row: at most one lock, of bounded size, at a time.
        const UINT strip = std::min(KVWICKERNEL_UTILITY::ChooseGoodTileSize(bits), height);
        // Rounded up so that a short last strip counts: height 1000 with strips of 256 gives 1255
        // / 256 = 4, and the strip at y = 768 has 232 rows. The sum is 64-bit since height + strip
        // could pass 32 bits.
        const UINT strips = static_cast<UINT>((static_cast<UINT64>(height) + strip - 1) / strip);
        for (UINT k = 0; k < strips; ++k) {
            const UINT y = k * strip;
            const UINT rows = std::min(height - y, strip);
            const WICRect rect{0, static_cast<INT>(y), static_cast<INT>(width), static_cast<INT>(rows)};
            KV_RETURN_IF_FAILED(CopyLockedRect(source, target, rect));
        }
        return S_OK;
    }
    UINT targetWidth = 0;
    UINT targetHeight = 0;
    KV_RETURN_IF_FAILED(target->GetSize(&targetWidth, &targetHeight));
    const WICRect rect{0, 0, static_cast<INT>(targetWidth), static_cast<INT>(targetHeight)};
    KV_RETURN_IF_FAILED(CopyLockedRect(source, target, rect));
    return S_OK;
}

// There are three ways through. A non-indexed target is copied raw or converted; an indexed one of
// the same format in Source mode takes palette and indices as they are; other indexed copies first
// settle a palette and then convert to it. Sizes must match, as nothing here scales.
HRESULT CopyImage(IWICBitmapSource* source, IWICBitmap* target, int paletteMode) {
    KV_TRACE_SCOPE("KVWICIMAGE_UTILITY::IMAGE_COPY::CopyImage", 2);
    if (source == nullptr || target == nullptr) {
        return E_INVALIDARG;
    }
    UINT srcWidth = 0, srcHeight = 0, dstWidth = 0, dstHeight = 0;
    KV_RETURN_IF_FAILED(source->GetSize(&srcWidth, &srcHeight));
    KV_RETURN_IF_FAILED(target->GetSize(&dstWidth, &dstHeight));
    if (srcWidth != dstWidth || srcHeight != dstHeight) {
        return WINCODEC_ERR_SOURCERECTDOESNOTMATCHDIMENSIONS;
    }
    GUID srcFormat = GUID_NULL, dstFormat = GUID_NULL;
    UINT srcBpp = 0, dstBpp = 0;
    KV_RETURN_IF_FAILED(source->GetPixelFormat(&srcFormat));
    KV_RETURN_IF_FAILED(target->GetPixelFormat(&dstFormat));
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(srcFormat, &srcBpp));
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(dstFormat, &dstBpp));
    KvComPtr<IWICImagingFactory> factory;
    KV_RETURN_IF_FAILED(GetImagingFactory(factory.put()));
    const bool sameFormat = srcFormat == dstFormat;

    // paletteMode has no effect in this branch; it chooses among palettes for indexed targets
    // only.
    if (!KVWICKERNEL_UTILITY::IsIndexedFormat(dstFormat)) {
        if (sameFormat) {
            KV_RETURN_IF_FAILED(CopyImage_Internal(source, target));
            return S_OK;
        }
        // Diffusion where the target loses levels; 8bppGray keeps every gray level.
        const WICBitmapDitherType dither = dstBpp < 24 && dstFormat != GUID_WICPixelFormat8bppGray
                                               ? WICBitmapDitherTypeErrorDiffusion
                                               : WICBitmapDitherTypeNone;
        KvComPtr<IWICFormatConverter> converter;
        KV_RETURN_IF_FAILED(FormatConverterResolver::CreateObject(converter.put()));
        KV_RETURN_IF_FAILED(
            converter->Initialize(source, dstFormat, dither, nullptr, 0.0, WICBitmapPaletteTypeCustom));
        KV_RETURN_IF_FAILED(CopyImage_Internal(converter, target));
        return S_OK;
    }

    KvComPtr<IWICPalette> palette;
    KV_RETURN_IF_FAILED(factory->CreatePalette(palette.put()));
    if (paletteMode == CopyPaletteMode_Source && sameFormat) {
        // The palette and the raw indices, no conversion.
        KV_RETURN_IF_FAILED(source->CopyPalette(palette));
        KV_RETURN_IF_FAILED(target->SetPalette(palette));
        KV_RETURN_IF_FAILED(CopyImage_Internal(source, target));
        return S_OK;
    }
    if (paletteMode == CopyPaletteMode_KeepTarget) {
        // The source's colours are matched to the palette already on the target, which is why
        // SetPalette is skipped further down.
        KV_RETURN_IF_FAILED(target->CopyPalette(palette));
    } else if (paletteMode == CopyPaletteMode_Optimal || srcBpp > dstBpp) {
        // As many colours as the poorer of the two formats holds; dstBpp is at most 8,
        // so deep sources never shift past 2^8.
        const UINT colors = 1u << std::min(srcBpp, dstBpp);
        // A 24-bit source into an 8-bit target asks for 1 << 8 = 256 colours, an 8-bit source into
        // a 4-bit one for 16.
        KV_RETURN_IF_FAILED(palette->InitializeFromBitmap(source, colors, FALSE));
    } else {
        KviPaletteInfo record;
        // Here the source is no deeper than the target, so its palette fits whole: a 4-bit source
        // brings at most 16 entries to an 8-bit target with room for 256.
        KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImagePalette(source, &record));
        KV_RETURN_IF_FAILED(palette->InitializeCustom(record.colors, record.count));
    }
    KvComPtr<IWICFormatConverter> converter;
    KV_RETURN_IF_FAILED(FormatConverterResolver::CreateObject(converter.put()));
    KV_RETURN_IF_FAILED(converter->Initialize(source, dstFormat, WICBitmapDitherTypeErrorDiffusion, palette, 0.0,
                                              WICBitmapPaletteTypeCustom));
    // The converter produces indices into this palette, so the target needs the same one for them
    // to mean the right colours. With KeepTarget it has it already.
    if (paletteMode != CopyPaletteMode_KeepTarget) {
        KV_RETURN_IF_FAILED(target->SetPalette(palette));
    }
    KV_RETURN_IF_FAILED(CopyImage_Internal(converter, target));
    return S_OK;
}

// Makes the target itself. Built from the source's record, it has the source's size and format, so
// the call to the other overload takes a same-format branch and converts nothing.
HRESULT CopyImage(IWICBitmapSource* source, IWICBitmap** result) {
    KV_FUNCTION_NAME("KVWICIMAGE_UTILITY::IMAGE_COPY::CopyImage");
    if (source == nullptr || result == nullptr) {
        return E_INVALIDARG;
    }
    KviImageInfo info;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImageInfo(source, &info));
    KvComPtr<IWICBitmap> copy;
    KV_RETURN_IF_FAILED(IMAGE_CREATE::CreateImage(&info, copy.put(), IMAGE_CREATE::Contents::Overwritten));
    if (copy == nullptr) {
        return E_INVALIDARG;
    }
    // Should this fail, copy releases the half-filled bitmap and *result keeps its old value.
    KV_RETURN_IF_FAILED(CopyImage(source, copy, CopyPaletteMode_Source));
    *result = copy.Detach();
    return S_OK;
}

}  // namespace IMAGE_COPY
}  // namespace KVWICIMAGE_UTILITY
