/*
 * Pastes a rectangle of one bitmap source into a bitmap. CopyRect checks the arguments, gathers
 * sizes, formats, depths and palettes of both images into one CopyRectParams, and picks a variant
 * from that record. Raw copying and conversion of the rectangle alone touch just the target area,
 * while the two merging variants build a full-size working image and rewrite the whole destination
 * under one palette. The variants take the record as given and do not repeat the bounds check, so
 * it has to pass before any of them runs. Pixels reach their target bitmap through a write lock
 * that ends before the helper returns.
 */
#include "bitmap/KvWicKernelUtil_CopyRect.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "bitmap/FormatConverterResolver.h"
#include "bitmap/KvWicKernelUtil_Base.h"
#include "kernel/Result.h"
#include "platform/com/comptr.h"

namespace KVWICKERNEL_UTILITY {

namespace {

// The two modes under which a whole destination may be rewritten: this one keeps its colours, the
// next takes new ones from the merged image. The merging variants refuse other values with
// E_NOTIMPL.
constexpr KviPaletteCopyMode kKeepPalette = KviPaletteCopyMode(2);
constexpr KviPaletteCopyMode kNewPalette = KviPaletteCopyMode(3);

// Capped because the colours are read from and copied into arrays of 256 entries; a larger count
// in the record would run past them.
UINT ColorCount(const KviPaletteInfo& palette) { return std::min<UINT>(palette.count, 256); }

// Every colour of `inner` occurs in `outer` (true when inner is empty).
bool AllColorsIn(const KviPaletteInfo& inner, const KviPaletteInfo& outer) {
    const WICColor* begin = outer.colors;
    const WICColor* end = outer.colors + ColorCount(outer);
    for (UINT i = 0; i < ColorCount(inner); ++i) {
        // Whole 32-bit words are compared, so a colour with the same red, green and blue but
        // another alpha counts as missing. Repeated colours in inner do no harm.
        if (std::find(begin, end, inner.colors[i]) == end) {
            return false;
        }
    }
    return true;
}

WICRect MakeRect(UINT x, UINT y, UINT width, UINT height) {
    // Callers have checked that the values fit; anything else becomes negative and
    // is refused by the lock.
    return WICRect{INT(x), INT(y), INT(width), INT(height)};
}

// A palette from the factory holding the record's colours.
HRESULT MakeCustomPalette(const char* function, IWICImagingFactory* factory, const KviPaletteInfo& record,
                          IWICPalette** out) {
    // Carries the calling variant's name, so a failure here is reported under that variant and not
    // under the helper.
    const char* kvFunctionName = function;
    KvComPtr<IWICPalette> palette;
    KV_RETURN_IF_FAILED(factory->CreatePalette(palette.put()));
    WICColor colors[256];
    // InitializeCustom takes a non-const pointer and the record is const, hence the local copy.
    // The whole array is copied, but just the counted entries go into the palette.
    std::memcpy(colors, record.colors, sizeof(colors));
    KV_RETURN_IF_FAILED(palette->InitializeCustom(colors, ColorCount(record)));
    *out = palette.Detach();
    return S_OK;
}

// The palette a rebuilt destination gets: its own colours kept, or new ones taken
// from the merged working image.
HRESULT MakeDestinationPalette(const char* function, IWICImagingFactory* factory, const CopyRectParams& params,
                               IWICBitmap* work, IWICPalette** out) {
    const char* kvFunctionName = function;
    KvComPtr<IWICPalette> palette;
    KV_RETURN_IF_FAILED(factory->CreatePalette(palette.put()));
    // Keeping uses the colours recorded before any pixel was written, so it does not matter what
    // the working image holds by now.
    if (params.mode == kKeepPalette) {
        WICColor colors[256];
        std::memcpy(colors, params.dstPalette.colors, sizeof(colors));
        KV_RETURN_IF_FAILED(palette->InitializeCustom(colors, ColorCount(params.dstPalette)));
    } else {
        // The palette size follows the destination's depth: 4 bits ask for 1 << 4 = 16 colours, 8
        // bits for 256. FALSE asks for no extra transparent entry. The pasted rectangle must
        // already be in work, or its colours would have no influence on the choice.
        KV_RETURN_IF_FAILED(palette->InitializeFromBitmap(work, 1u << std::min<UINT>(params.dstBpp, 8), FALSE));
    }
    *out = palette.Detach();
    return S_OK;
}

// A converter from the resolver, set up to give `from` in `format`.
HRESULT MakeConverter(const char* function, IWICBitmapSource* from, REFWICPixelFormatGUID format,
                      WICBitmapDitherType dither, IWICPalette* palette, IWICFormatConverter** out) {
    const char* kvFunctionName = function;
    KvComPtr<IWICFormatConverter> converter;
    KV_RETURN_IF_FAILED(FormatConverterResolver::CreateObject(converter.put()));
    // The palette may be null when the target format has more than 8 bits. The palette type is
    // Custom, so for an indexed target the given palette alone decides which colours exist.
    KV_RETURN_IF_FAILED(converter->Initialize(from, format, dither, palette, 0.0, WICBitmapPaletteTypeCustom));
    *out = converter.Detach();
    return S_OK;
}

// Locks `into` of target for writing and lets source copy `from` into the lock; the
// lock (and with it the write-back of an own buffer) ends on return. Failures to
// lock are logged; the copy's result is logged only when asked.
HRESULT CopyIntoLock(const char* function, IWICBitmap* target, const WICRect& into, IWICBitmapSource* source,
                     const WICRect& from, bool logCopy) {
    const char* kvFunctionName = function;
    KvComPtr<IWICBitmapLock> lock;
    // The lock covers just the target rectangle, so data points at its first pixel and the copy
    // below needs no destination offset. `from` must have the same width and height as `into`.
    KV_RETURN_IF_FAILED(target->Lock(&into, WICBitmapLockWrite, lock.put()));
    UINT stride = 0;
    UINT size = 0;
    BYTE* data = nullptr;
    KV_RETURN_IF_FAILED(lock->GetStride(&stride));
    KV_RETURN_IF_FAILED(lock->GetDataPointer(&size, &data));
    // The stride is the lock's own, which may be longer than a row of the rectangle; the size
    // passed along bounds what the source may write.
    const HRESULT hr = source->CopyPixels(&from, stride, size, data);
    if (FAILED(hr) && logCopy) {
        KV_LOG_ERROR(hr);
    }
    return hr;
}

}  // namespace

// The order of the tests matters. With a width of 10 and a source width of 4, srcWidth - width
// would wrap to 4294967290 and accept nearly any x; the first comparison stops the evaluation
// before that. A zero width or height passes.
bool CopyRectParams::IsRectInBounds() const {
    // Subtractions after the size checks, so no sum can wrap.
    return width <= srcWidth && height <= srcHeight && width <= dstWidth && height <= dstHeight &&
           x <= srcWidth - width && y <= srcHeight - height && dstX <= dstWidth - width &&
           dstY <= dstHeight - height;
}

// When this holds, the destination can be shown in the source's format without losing a colour,
// which is why CopyRect then merges there. An empty destination palette counts as contained.
bool CopyRectParams::IsDstPaletteInSrc() const { return srcBpp > dstBpp && AllColorsIn(dstPalette, srcPalette); }

// The mirror case: each source pixel has an exact match in the destination's palette, so
// converting the rectangle is enough and the other destination pixels stay untouched.
bool CopyRectParams::IsSrcPaletteInDst() const { return srcBpp < dstBpp && AllColorsIn(srcPalette, dstPalette); }

bool CopyRectParams::IsSamePalette() const {
    if (srcBpp != dstBpp) {
        return false;
    }
    // The number of entries comes from the depth and not from the palettes' counts: 16 for 4 bits,
    // 256 from 8 bits up. Entries past a shorter count therefore take part, and a difference there
    // makes the palettes unequal.
    const UINT words = srcBpp >= 8 ? 256 : 1u << srcBpp;
    return std::equal(srcPalette.colors, srcPalette.colors + words, dstPalette.colors);
}

HRESULT CopyRect_Normal(IWICBitmapSource* src, IWICBitmap* dst, const CopyRectParams& params) {
    KV_FUNCTION_NAME("KVWICKERNEL_UTILITY::CopyRect_Normal");
    if (src == nullptr || dst == nullptr) {
        return E_INVALIDARG;
    }
    // Only the depths have to agree, not the formats. Raw values of an 8-bit indexed source can
    // thus land in an 8-bit gray destination, where they are read as gray levels.
    if (params.srcBpp != params.dstBpp) {
        return E_UNEXPECTED;
    }
    return CopyIntoLock(kvFunctionName, dst, MakeRect(params.dstX, params.dstY, params.width, params.height), src,
                        MakeRect(params.x, params.y, params.width, params.height), true);
}

HRESULT CopyRect_FormatConvert(IWICBitmapSource* src, IWICBitmap* dst, const CopyRectParams& params) {
    KV_FUNCTION_NAME("KVWICKERNEL_UTILITY::CopyRect_FormatConvert");
    if (src == nullptr || dst == nullptr) {
        return E_INVALIDARG;
    }
    // An indexed side needs a palette, and the converter below is given none; CopyRect sends such
    // pairs to other variants.
    if (IsIndexedFormat(params.srcFormat) || IsIndexedFormat(params.dstFormat)) {
        KV_RETURN_HR(E_UNEXPECTED);
    }
    KvComPtr<IWICImagingFactory> factory;
    KV_RETURN_IF_FAILED(GetImagingFactory(factory.put()));
    KvComPtr<IWICBitmapClipper> clipper;
    KV_RETURN_IF_FAILED(factory->CreateBitmapClipper(clipper.put()));
    const WICRect area = MakeRect(params.x, params.y, params.width, params.height);
    // Clipping before converting limits the work to the rectangle and moves its corner to (0, 0)
    // of the clipper's output.
    KV_RETURN_IF_FAILED(clipper->Initialize(src, &area));
    KvComPtr<IWICFormatConverter> converter;
    KV_RETURN_IF_FAILED(factory->CreateFormatConverter(converter.put()));
    // Error diffusion hides the steps of a coarse target such as 16-bit colour; finer formats are
    // converted without it.
    const WICBitmapDitherType dither =
        NeedDitherToDestFormat(params.dstFormat) ? WICBitmapDitherTypeErrorDiffusion : WICBitmapDitherTypeNone;
    KV_RETURN_IF_FAILED(
        converter->Initialize(clipper, params.dstFormat, dither, nullptr, 0.0, WICBitmapPaletteTypeCustom));

    // The record is rewritten to describe the converter instead of src: the origin is 0 because
    // the clipper moved it, and the depth equals the destination's, without which CopyRect_Normal
    // would refuse. The size and target position stay.
    CopyRectParams converted = params;
    converted.x = 0;
    converted.y = 0;
    converted.srcBpp = params.dstBpp;
    converted.srcFormat = params.dstFormat;
    KV_RETURN_IF_FAILED(CopyRect_Normal(converter, dst, converted));
    return S_OK;
}

HRESULT CopyRect_UNN(IWICBitmapSource* src, IWICBitmap* dst, const CopyRectParams& params) {
    KV_FUNCTION_NAME("KVWICKERNEL_UTILITY::CopyRect_UNN");
    if (src == nullptr || dst == nullptr) {
        return E_INVALIDARG;
    }
    KvComPtr<IWICImagingFactory> factory;
    KV_RETURN_IF_FAILED(GetImagingFactory(factory.put()));
    KvComPtr<IWICBitmap> bmp;
    // Just the rectangle is taken out of the source, so the later copy starts at (0, 0) and not at
    // (x, y).
    KV_RETURN_IF_FAILED(
        factory->CreateBitmapFromSourceRect(src, params.x, params.y, params.width, params.height, bmp.put()));
    KvComPtr<IWICPalette> palette;
    // Fixed gray destinations of up to 8 bits come through here too and get the palette recorded
    // for them.
    if (params.dstBpp <= 8) {
        KV_RETURN_IF_FAILED(MakeCustomPalette(kvFunctionName, factory, params.dstPalette, palette.put()));
    }
    KvComPtr<IWICFormatConverter> converter;
    KV_RETURN_IF_FAILED(
        MakeConverter(kvFunctionName, bmp, params.dstFormat, WICBitmapDitherTypeNone, palette, converter.put()));
    // Dithering is off and the lock covers just the rectangle, so source colours found in the
    // destination's palette keep their value and pixels outside the rectangle are not rewritten.
    return CopyIntoLock(kvFunctionName, dst, MakeRect(params.dstX, params.dstY, params.width, params.height),
                        converter, MakeRect(0, 0, params.width, params.height), false);
}

HRESULT CopyRect_NUD(IWICBitmapSource* src, IWICBitmap* dst, const CopyRectParams& params) {
    KV_FUNCTION_NAME("KVWICKERNEL_UTILITY::CopyRect_NUD");
    if (src == nullptr || dst == nullptr) {
        return E_INVALIDARG;
    }
    // Only these two modes say which palette the rebuilt destination gets; refused
    // before anything is made, so the destination stays as it was.
    if (params.mode != kKeepPalette && params.mode != kNewPalette) {
        return E_NOTIMPL;
    }
    KvComPtr<IWICImagingFactory> factory;
    KV_RETURN_IF_FAILED(GetImagingFactory(factory.put()));

    // The destination seen in the source's format, as a full-size working copy.
    KvComPtr<IWICPalette> sourcePalette;
    // The source's palette is used for viewing the destination, so that the indices pasted later
    // mean the same colours in the working image as they did in the source.
    if (params.srcBpp <= 8) {
        KV_RETURN_IF_FAILED(MakeCustomPalette(kvFunctionName, factory, params.srcPalette, sourcePalette.put()));
    }
    KvComPtr<IWICFormatConverter> toSource;
    KV_RETURN_IF_FAILED(MakeConverter(kvFunctionName, dst, params.srcFormat, WICBitmapDitherTypeNone, sourcePalette,
                                      toSource.put()));
    KvComPtr<IWICBitmap> work;
    // Loaded at once, for two reasons: the source is pasted into this copy, and the destination is
    // overwritten from it at the end. A lazy view would read the destination while it is being
    // rewritten.
    KV_RETURN_IF_FAILED(factory->CreateBitmapFromSource(toSource, WICBitmapCacheOnLoad, work.put()));

    // The source's pixel values pasted unchanged.
    KV_RETURN_IF_FAILED(CopyIntoLock(kvFunctionName, work,
                                     MakeRect(params.dstX, params.dstY, params.width, params.height), src,
                                     MakeRect(params.x, params.y, params.width, params.height), false));

    // The merged image down into the destination's format and palette.
    KvComPtr<IWICPalette> palette;
    // Has to follow the paste, since new colours are picked from the merged image, old and pasted
    // pixels alike.
    KV_RETURN_IF_FAILED(MakeDestinationPalette(kvFunctionName, factory, params, work, palette.put()));
    KvComPtr<IWICFormatConverter> toDestination;
    KV_RETURN_IF_FAILED(MakeConverter(kvFunctionName, work, params.dstFormat, WICBitmapDitherTypeNone, palette,
                                      toDestination.put()));
    // A failed copy leaves the destination partly written: it is reported, and the
    // palette is left alone.
    KV_RETURN_IF_FAILED(CopyIntoLock(kvFunctionName, dst, MakeRect(0, 0, params.dstWidth, params.dstHeight),
                                     toDestination, MakeRect(0, 0, params.dstWidth, params.dstHeight), false));
    // A fixed gray destination has no palette to take; its pixels already match.
    if (IsIndexedFormat(params.dstFormat)) {
        // Done in both modes and only after the pixels are in. With kKeepPalette it puts back the
        // same colours.
        KV_RETURN_IF_FAILED(dst->SetPalette(palette));
    }
    return S_OK;
}

HRESULT CopyRect_UUD(IWICBitmapSource* src, IWICBitmap* dst, const CopyRectParams& params) {
    KV_FUNCTION_NAME("KVWICKERNEL_UTILITY::CopyRect_UUD");
    if (src == nullptr || dst == nullptr) {
        return E_INVALIDARG;
    }
    // Checked before the first object is made, so a refused mode leaves the destination unchanged.
    if (params.mode != kKeepPalette && params.mode != kNewPalette) {
        return E_NOTIMPL;
    }
    KvComPtr<IWICImagingFactory> factory;
    KV_RETURN_IF_FAILED(GetImagingFactory(factory.put()));

    // The rectangle and the whole destination, both in 24bppRGB.
    KvComPtr<IWICBitmap> bmp;
    // The rectangle is cut out first, so the 24-bit conversion handles only its pixels and the
    // paste reads from (0, 0).
    KV_RETURN_IF_FAILED(
        factory->CreateBitmapFromSourceRect(src, params.x, params.y, params.width, params.height, bmp.put()));
    KvComPtr<IWICFormatConverter> sourceRgb;
    KV_RETURN_IF_FAILED(MakeConverter(kvFunctionName, bmp, GUID_WICPixelFormat24bppRGB, WICBitmapDitherTypeNone,
                                      nullptr, sourceRgb.put()));
    KvComPtr<IWICFormatConverter> destinationRgb;
    KV_RETURN_IF_FAILED(MakeConverter(kvFunctionName, dst, GUID_WICPixelFormat24bppRGB, WICBitmapDitherTypeNone,
                                      nullptr, destinationRgb.put()));
    KvComPtr<IWICBitmap> work;
    // A full copy in memory and not a view: it receives the paste, and it must keep the old pixels
    // while the destination is overwritten below.
    KV_RETURN_IF_FAILED(factory->CreateBitmapFromSource(destinationRgb, WICBitmapCacheOnLoad, work.put()));
    KV_RETURN_IF_FAILED(CopyIntoLock(kvFunctionName, work,
                                     MakeRect(params.dstX, params.dstY, params.width, params.height), sourceRgb,
                                     MakeRect(0, 0, params.width, params.height), true));

    KvComPtr<IWICPalette> palette;
    // Taken from the merged image, as in CopyRect_NUD; here that image is 24bppRGB, so the palette
    // is chosen from true colours.
    KV_RETURN_IF_FAILED(MakeDestinationPalette(kvFunctionName, factory, params, work, palette.put()));
    KvComPtr<IWICFormatConverter> toDestination;
    // Neither palette is known to cover the merged colours, so the rounding error is spread over
    // neighbouring pixels. Pixels outside the pasted rectangle can change as well.
    KV_RETURN_IF_FAILED(MakeConverter(kvFunctionName, work, params.dstFormat, WICBitmapDitherTypeErrorDiffusion,
                                      palette, toDestination.put()));
    // The new palette goes in before the pixels that index it. A fixed gray
    // destination has no palette to take.
    if (params.mode == kNewPalette && IsIndexedFormat(params.dstFormat)) {
        KV_RETURN_IF_FAILED(dst->SetPalette(palette));
    }
    return CopyIntoLock(kvFunctionName, dst, MakeRect(0, 0, params.dstWidth, params.dstHeight), toDestination,
                        MakeRect(0, 0, params.dstWidth, params.dstHeight), true);
}

HRESULT CopyRect(IWICBitmapSource* src, UINT x, UINT y, UINT width, UINT height, IWICBitmap* dst, UINT dstX,
                 UINT dstY, KviPaletteCopyMode mode) {
    KV_TRACE_SCOPE("KVWICKERNEL_UTILITY::CopyRect", 4);
    if (src == nullptr || dst == nullptr) {
        return E_INVALIDARG;
    }
    // A bitmap copied into itself would be read while it is rewritten (and the
    // bit-offset copy does not handle overlap).
    if (KvIsSameObject(src, dst)) {
        return E_INVALIDARG;
    }
    CopyRectParams params;
    params.x = x;
    params.y = y;
    params.width = width;
    params.height = height;
    params.dstX = dstX;
    params.dstY = dstY;
    params.mode = mode;
    // The sizes come first because the bounds check needs nothing else; formats and palettes are
    // not queried for a rectangle that is refused.
    KV_RETURN_IF_FAILED(src->GetSize(&params.srcWidth, &params.srcHeight));
    KV_RETURN_IF_FAILED(dst->GetSize(&params.dstWidth, &params.dstHeight));
    if (!params.IsRectInBounds()) {
        return E_INVALIDARG;
    }
    // Every rectangle below is a WICRect of signed sizes.
    if (params.srcWidth > UINT(INT_MAX) || params.srcHeight > UINT(INT_MAX) || params.dstWidth > UINT(INT_MAX) ||
        params.dstHeight > UINT(INT_MAX)) {
        return E_INVALIDARG;
    }
    KV_RETURN_IF_FAILED(src->GetPixelFormat(&params.srcFormat));
    KV_RETURN_IF_FAILED(dst->GetPixelFormat(&params.dstFormat));
    KV_RETURN_IF_FAILED(GetEquivalentBitDepth(params.srcFormat, &params.srcBpp));
    KV_RETURN_IF_FAILED(GetEquivalentBitDepth(params.dstFormat, &params.dstBpp));
    KV_RETURN_IF_FAILED(GetImagePalette(src, &params.srcPalette));
    KV_RETURN_IF_FAILED(GetImagePalette(dst, &params.dstPalette));

    const bool sameFormat = params.srcFormat == params.dstFormat;
    // Without an indexed side there is no palette to reconcile, so the mode plays no part here.
    if (!IsIndexedFormat(params.srcFormat) && !IsIndexedFormat(params.dstFormat)) {
        return sameFormat ? CopyRect_Normal(src, dst, params) : CopyRect_FormatConvert(src, dst, params);
    }
    // Mode 0 copies raw values and leaves both palettes alone. If the depths differ,
    // CopyRect_Normal answers E_UNEXPECTED.
    if (mode == KviPaletteCopyMode(0)) {
        return CopyRect_Normal(src, dst, params);
    }
    // From here at least one side is indexed, so equal formats mean both are. With equal palettes
    // an index means the same colour on both sides and can be copied as it is; otherwise both
    // images are merged in 24-bit colour.
    if (sameFormat) {
        return params.IsSamePalette() ? CopyRect_Normal(src, dst, params) : CopyRect_UUD(src, dst, params);
    }
    // The source has more than 8 bits, so the destination is the indexed side. Its palette must
    // serve old and new pixels, which calls for mode 2 or 3; other modes end in E_NOTIMPL.
    if (params.srcBpp > 8) {
        return CopyRect_NUD(src, dst, params);
    }
    // An indexed source into a deeper destination: each index becomes a colour, no palette has to
    // change, and any nonzero mode will do.
    if (params.dstBpp > 8) {
        return CopyRect_UNN(src, dst, params);
    }
    // Both sides now have at most 8 bits. For example, an 8-bit source whose 256 colours include
    // the 16 of a 4-bit destination is merged in the source's format.
    if (params.IsDstPaletteInSrc()) {
        return CopyRect_NUD(src, dst, params);
    }
    if (params.IsSrcPaletteInDst()) {
        return CopyRect_UNN(src, dst, params);
    }
    // What is left are pairs where neither palette contains the other, or equal depths in
    // different formats, such as 8bppIndexed and 8bppGray.
    return CopyRect_UUD(src, dst, params);
}

}  // namespace KVWICKERNEL_UTILITY
