// Colour changes: a chain of one or two of the engine's format converters,
// materialised into a new bitmap.
#include "imageutil/KvWicImageUtil_ChangeColor.h"

#include "bitmap/FormatConverterResolver.h"
#include "bitmap/KestravaImagingFactory.h"
#include "bitmap/KvWicKernelUtil_Base.h"
#include "imageutil/KvWicImageUtil_CopyImage.h"
#include "imageutil/KvWicImageUtil_CreateImage.h"
#include "kernel/Result.h"
#include "platform/com/comptr.h"
#include "platform/wic/wicguids.h"

namespace KVWICIMAGE_UTILITY {
namespace COLOR_CHANGE {

namespace {

// A resolver on source converting to format, no alpha threshold.
HRESULT MakeConverter(IWICBitmapSource* source, const GUID& format, WICBitmapDitherType dither,
                      IWICPalette* palette, WICBitmapPaletteType translate, IWICFormatConverter** out) {
    // The converter stays in the local pointer until Initialize has succeeded, so a failure
    // releases it and leaves *out as it was.
    KvComPtr<IWICFormatConverter> converter;
    HRESULT hr = FormatConverterResolver::CreateObject(converter.put());
    if (SUCCEEDED(hr)) {
        hr = converter->Initialize(source, format, dither, palette, 0.0, translate);
    }
    if (SUCCEEDED(hr)) {
        *out = converter.Detach();
    }
    return hr;
}

}  // namespace

HRESULT ChangeToGray_8(IWICBitmapSource* source, IWICBitmap** result) {
    KV_FUNCTION_NAME("KVWICIMAGE_UTILITY::COLOR_CHANGE::ChangeToGray_8");
    if (source == nullptr || result == nullptr) {
        return E_INVALIDARG;
    }
    KvComPtr<IWICImagingFactory> factory;
    KV_RETURN_IF_FAILED(GetImagingFactory(factory.put()));
    KvComPtr<IWICFormatConverter> gray;
    KV_RETURN_IF_FAILED(MakeConverter(source, GUID_WICPixelFormat8bppGray, WICBitmapDitherTypeErrorDiffusion, nullptr,
                                      WICBitmapPaletteTypeFixedGray256, gray.put()));
    // CopyImage gives the new bitmap the format of its source, so the converter's 8bppGray becomes
    // the format of the result.
    KV_RETURN_IF_FAILED(IMAGE_COPY::CopyImage(gray, result));
    return S_OK;
}

// The depth is judged before the pointers: 4 answers E_NOTIMPL even for a null source, and for 8
// the pointer checks are left to ChangeToGray_8.
HRESULT ChangeToGray(IWICBitmapSource* source, UINT bitsPerPixel, IWICBitmap** result) {
    KV_TRACE_SCOPE("KVWICIMAGE_UTILITY::COLOR_CHANGE::ChangeToGray", 2);
    switch (bitsPerPixel) {
    case 8:
        return ChangeToGray_8(source, result);
    case 4:
    case 24:
        return E_NOTIMPL;
    default:
        return E_INVALIDARG;
    }
}

HRESULT ChangeToColor(IWICBitmapSource* source, UINT bitsPerPixel, IWICBitmap** result) {
    KV_TRACE_SCOPE("KVWICIMAGE_UTILITY::COLOR_CHANGE::ChangeToColor", 2);
    switch (bitsPerPixel) {
    case 24:
    case 32:
        return ChangeBitDepth(source, bitsPerPixel, result);
    case 16:
        return E_NOTIMPL;
    default:
        return E_INVALIDARG;
    }
}

HRESULT ChangeBitDepth(IWICBitmapSource* source, UINT bitsPerPixel, IWICBitmap** result) {
    KV_TRACE_SCOPE("KVWICIMAGE_UTILITY::COLOR_CHANGE::ChangeBitDepth", 2);
    if (source == nullptr || result == nullptr || (bitsPerPixel != 24 && bitsPerPixel != 32)) {
        return E_INVALIDARG;
    }
    KvComPtr<IWICImagingFactory> factory;
    KV_RETURN_IF_FAILED(GetImagingFactory(factory.put()));
    GUID format = GUID_NULL;
    KV_RETURN_IF_FAILED(source->GetPixelFormat(&format));
    // A format without a known depth is simply converted.
    UINT depth = 0;
    if (FAILED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(format, &depth))) {
        depth = 0;
    }
    // Only 24 has this shortcut. A 32-bit source asked for 32 is still converted, because the
    // depth does not tell whether the colour is premultiplied: 32bppBGRA has to become 32bppPBGRA.
    if (bitsPerPixel == 24 && depth == 24) {
        // 24bppRGB stays 24bppRGB.
        KV_RETURN_IF_FAILED(IMAGE_COPY::CopyImage(source, result));
        return S_OK;
    }
    const GUID& target = bitsPerPixel == 24 ? GUID_WICPixelFormat24bppBGR : GUID_WICPixelFormat32bppPBGRA;
    KvComPtr<IWICFormatConverter> converter;
    KV_RETURN_IF_FAILED(
        MakeConverter(source, target, WICBitmapDitherTypeNone, nullptr, WICBitmapPaletteTypeCustom, converter.put()));
    KV_RETURN_IF_FAILED(IMAGE_COPY::CopyImage(converter, result));
    return S_OK;
}

// Works in two stages: chain reduces the source to black and white, then CopyImage stores those
// two levels in a bitmap of the requested depth. The picture is therefore black and white at 8 and
// 24 bits too.
HRESULT ChangeToBlackWhite(IWICBitmapSource* source, UINT bitsPerPixel, IWICBitmap** result) {
    KV_TRACE_SCOPE("KVWICIMAGE_UTILITY::COLOR_CHANGE::ChangeToBlackWhite", 2);
    if (source == nullptr || result == nullptr || (bitsPerPixel != 1 && bitsPerPixel != 8 && bitsPerPixel != 24)) {
        return E_INVALIDARG;
    }
    KvComPtr<IWICImagingFactory> factory;
    KV_RETURN_IF_FAILED(GetImagingFactory(factory.put()));
    KviImageInfo info;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImageInfo(source, &info));

    KvComPtr<IWICBitmapSource> chain;
    bool blackWhite = false;
    if (info.bitsPerPixel == 1) {
        KviPaletteInfo palette;
        KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImagePalette(source, &palette));
        // In a black-then-white palette, indices 0 and 1 already mean what the bits of BlackWhite
        // mean, so such a source needs no reduction.
        blackWhite = palette.isBlackWhite != 0;
    }
    if (blackWhite) {
        chain = source;
    } else if (info.bitsPerPixel == 1) {
        // Inverted or coloured two-entry palettes: through gray, so that the levels
        // come from the colours rather than from the indices.
        KvComPtr<IWICFormatConverter> gray;
        // With white at index 0, that index becomes gray 255 here and bit 1 in the BlackWhite
        // stage, so it stays white. This step does not dither and leaves the diffusion to the next
        // one.
        KV_RETURN_IF_FAILED(MakeConverter(source, GUID_WICPixelFormat8bppGray, WICBitmapDitherTypeNone, nullptr,
                                          WICBitmapPaletteTypeCustom, gray.put()));
        KvComPtr<IWICFormatConverter> bw;
        KV_RETURN_IF_FAILED(MakeConverter(gray, GUID_WICPixelFormatBlackWhite, WICBitmapDitherTypeErrorDiffusion,
                                          nullptr, WICBitmapPaletteTypeCustom, bw.put()));
        chain = bw;
    } else {
        KvComPtr<IWICFormatConverter> bw;
        KV_RETURN_IF_FAILED(MakeConverter(source, GUID_WICPixelFormatBlackWhite, WICBitmapDitherTypeErrorDiffusion,
                                          nullptr, WICBitmapPaletteTypeCustom, bw.put()));
        chain = bw;
    }

    KviImageInfo record = info;
    record.bitsPerPixel = bitsPerPixel;
    record.pixelFormat = bitsPerPixel == 1   ? GUID_WICPixelFormatBlackWhite
                         : bitsPerPixel == 8 ? GUID_WICPixelFormat8bppGray
                                             : GUID_WICPixelFormat24bppBGR;
    KvComPtr<IWICBitmap> bitmap;
    // Contents::Overwritten fits because the copy below fills the whole bitmap: CopyImage insists
    // on equal sizes, so no pixel is left out.
    KV_RETURN_IF_FAILED(IMAGE_CREATE::CreateImage(&record, bitmap.put(), IMAGE_CREATE::Contents::Overwritten));
    // KeepTarget matters for an indexed target, whose own palette then stays. For 8bppGray and
    // 24bppBGR targets CopyImage ignores the mode and converts without dithering, so black and
    // white come through as 0 and 255.
    KV_RETURN_IF_FAILED(IMAGE_COPY::CopyImage(chain, bitmap, IMAGE_COPY::CopyPaletteMode_KeepTarget));
    *result = bitmap.Detach();
    return S_OK;
}

// The steps run in the order result bitmap, palette, gray correction, conversion. The palette has
// to be final before finalConverter is initialised with it, and *result is set after the last step
// that can fail.
HRESULT ChangeToOptimizedPalette(IWICBitmapSource* source, UINT bitsPerPixel, UINT colorCount,
                                 IWICBitmap** result) {
    KV_TRACE_SCOPE("KVWICIMAGE_UTILITY::COLOR_CHANGE::ChangeToOptimizedPalette", 2);
    if (source == nullptr || result == nullptr || (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8)) {
        return E_INVALIDARG;
    }
    const UINT maxColors = 1u << bitsPerPixel;
    // At 4 bits the limit is 1 << 4 = 16: a colorCount of 0 or 200 becomes 16, while 10 stays 10.
    if (colorCount == 0 || colorCount > maxColors) {
        colorCount = maxColors;
    }
    const GUID& target = bitsPerPixel == 1   ? GUID_WICPixelFormat1bppIndexed
                         : bitsPerPixel == 4 ? GUID_WICPixelFormat4bppIndexed
                                             : GUID_WICPixelFormat8bppIndexed;
    KvComPtr<IWICImagingFactory> factory;
    KV_RETURN_IF_FAILED(GetImagingFactory(factory.put()));
    KvComPtr<IWICFormatConverter> finalConverter;
    KV_RETURN_IF_FAILED(FormatConverterResolver::CreateObject(finalConverter.put()));

    // The result is made before the palette: building a palette reads the whole
    // source, which for a source too large for any bitmap would run for hours only
    // to fail at the creation.
    KviImageInfo resultInfo;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImageInfo(source, &resultInfo));
    resultInfo.pixelFormat = target;
    resultInfo.bitsPerPixel = bitsPerPixel;
    KvComPtr<IWICBitmap> resultBitmap;
    KV_RETURN_IF_FAILED(IMAGE_CREATE::CreateImage(&resultInfo, resultBitmap.put()));

    KvComPtr<IWICPalette> palette;
    KV_RETURN_IF_FAILED(factory->CreatePalette(palette.put()));
    // FALSE asks for no added transparent entry, so the whole colorCount can go to image colours.
    KV_RETURN_IF_FAILED(palette->InitializeFromBitmap(source, colorCount, FALSE));
    UINT made = 0;
    KV_RETURN_IF_FAILED(palette->GetColorCount(&made));
    // colorCount is at most 256 here, so this check also keeps the count passed to GetColors
    // within the colors array.
    if (made > colorCount) {
        return E_FAIL;
    }
    // An image of fewer colours than asked for keeps the palette of just its colours
    // (one entry for an image of one colour), whatever the depth.
    WICColor colors[256] = {};
    UINT actual = 0;
    KV_RETURN_IF_FAILED(palette->GetColors(made, colors, &actual));

    GUID format = GUID_NULL;
    KV_RETURN_IF_FAILED(source->GetPixelFormat(&format));
    // Gray is decided by format or palette, not by looking at pixels: a 24bppBGR image that holds
    // nothing but grays takes the colour path.
    bool gray = KVWICKERNEL_UTILITY::IsFixedGrayFormat(format);
    if (!gray && KVWICKERNEL_UTILITY::IsIndexedFormat(format)) {
        KviPaletteInfo record;
        KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImagePalette(source, &record));
        gray = record.IsGrayPalette();
    }
    if (gray) {
        // Two colours from a gray source are pure black and white, whatever entries the palette
        // was built with; actual becomes 2 even if just one colour was found.
        if (colorCount == 2) {
            colors[0] = 0xFF000000u;
            colors[1] = 0xFFFFFFFFu;
            actual = 2;
        } else {
            for (UINT i = 0; i < actual; ++i) {
                const WICColor c = colors[i];
                // The mean of the three channels, rounded down, makes the entry a true gray:
                // 0xFF646566 gives (100 + 101 + 102) / 3 = 101 and becomes 0xFF656565. Alpha is
                // kept.
                const UINT level = (((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF)) / 3;
                colors[i] = (c & 0xFF000000u) | (level << 16) | (level << 8) | level;
            }
        }
        KV_RETURN_IF_FAILED(palette->InitializeCustom(colors, actual));
    }

    KvComPtr<IWICBitmapSource> input(source);
    // A source already in the target format goes straight to the final converter. Others first
    // become gray or 24bppBGR without dithering, so the error diffusion happens once, against the
    // new palette.
    if (format != target) {
        KvComPtr<IWICFormatConverter> intermediate;
        KV_RETURN_IF_FAILED(MakeConverter(source, gray ? GUID_WICPixelFormat8bppGray : GUID_WICPixelFormat24bppBGR,
                                          WICBitmapDitherTypeNone, nullptr, WICBitmapPaletteTypeCustom,
                                          intermediate.put()));
        input = intermediate;
    }
    // The copy that follows finds the target format on both sides and so adds no conversion.
    // CopyPaletteMode_KeepTarget would instead map the pixels a second time, onto whatever palette
    // the bitmap was created with.
    KV_RETURN_IF_FAILED(finalConverter->Initialize(input, target, WICBitmapDitherTypeErrorDiffusion, palette, 0.0,
                                          WICBitmapPaletteTypeCustom));
    // As the copy into a new image does: the converter's palette, then its indices.
    const HRESULT hr = IMAGE_COPY::CopyImage(finalConverter, resultBitmap, IMAGE_COPY::CopyPaletteMode_Source);
    if (FAILED(hr)) {
        return hr;
    }
    *result = resultBitmap.Detach();
    return S_OK;
}

}  // namespace COLOR_CHANGE
}  // namespace KVWICIMAGE_UTILITY
