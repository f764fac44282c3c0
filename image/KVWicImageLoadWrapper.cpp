/*
 * Turns an opened image into a finished bitmap: it takes the pixels from the image, recognises
 * black and white, converts colours, applies resize, crop and rotation, and can wrap the result in
 * a DIB. LoadImage copies the options and normalises them through CheckLoadOption, then PostLoad
 * runs its steps in a fixed order on one current source that a step may replace. Colour
 * conversions are stacked lazily, so their pixels are computed when a later step or the final copy
 * reads them. The wrapper keeps one imaging factory, fetched on first use, for its converters and
 * palettes.
 */
#include "image/KVWicImageLoadWrapper.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "bitmap/DibBitmap.h"
#include "bitmap/KestravaImagingFactory.h"
#include "bitmap/KvWicBitmapInterfaces.h"
#include "bitmap/KvWicKernelUtil_Base.h"
#include "imageutil/KvWicImageUtil_ChangeColor.h"
#include "imageutil/KvWicImageUtil_CopyImage.h"
#include "imageutil/KvWicImageUtil_CropRect.h"
#include "imageutil/KvWicImageUtil_DIBFunc.h"
#include "imageutil/KvWicImageUtil_Resize.h"
#include "imageutil/KvWicImageUtil_Rotate.h"
#include "kernel/AlignedBuffer.h"
#include "kernel/Result.h"
#include "platform/com/comptr.h"
#include "platform/win32/globalmem.h"
#include "platform/wic/wicguids.h"

namespace {

using KVWICKERNEL_UTILITY::IsIndexedFormat;

// The histogram reads at most 256 rows at a time, and fewer when 256 rows of a very
// wide image would pass this.
constexpr UINT kHistogramStripRows = 256;
// 64 MiB, or 67108864 bytes. At 1000000 bytes a row, 256 rows would need 256000000 bytes, so the
// strip shrinks to 67 rows.
constexpr UINT64 kHistogramStripBytes = UINT64{64} << 20;

// What the step makes of an image after loading.
enum ImageKind {
    // PostLoad sorts the image into one of these once and picks the conversions by it. A
    // conversion that changes the nature of the pixels can update the kind, which later steps test
    // again.
    KindBlackWhite = 1,
    KindGray = 2,
    KindIndexedColor = 3,
    KindTrueColor = 4,
    KindCmyk = 5,
    KindAlpha = 7,
};

HRESULT PixelFormatOf(IWICBitmapSource* source, GUID* format) { return source->GetPixelFormat(format); }

// The source as an IWICBitmap: itself when it is one, else a materialised copy.
HRESULT AsBitmap(IWICBitmapSource* source, IWICBitmap** out) {
    KV_FUNCTION_NAME("KVWicImageLoadWrapper::PostLoad");
    // A frame decoder or a format converter does not offer IWICBitmap and falls through to the
    // copy, which is where its pixels are actually produced.
    if (SUCCEEDED(source->QueryInterface(IID_IWICBitmap, reinterpret_cast<void**>(out)))) {
        return S_OK;
    }
    KV_RETURN_IF_FAILED(KVWICIMAGE_UTILITY::IMAGE_COPY::CopyImage(source, out));
    return S_OK;
}

// The crop rectangle of the operations record, its right and bottom edges computed
// in 64 bits: a rectangle whose edges do not fit an int is refused.
HRESULT CropRectangle(const KviPostLoadOperation& operations, RECT* rect) {
    // For example, cropX 2147483647 with cropWidth 1 gives a right edge of 2147483648, which an
    // int cannot hold. The rectangle is written only after both edges have passed; whether it lies
    // inside the image is not examined here.
    const int64_t right = static_cast<int64_t>(operations.cropX) + operations.cropWidth;
    const int64_t bottom = static_cast<int64_t>(operations.cropY) + operations.cropHeight;
    if (right < INT_MIN || right > INT_MAX || bottom < INT_MIN || bottom > INT_MAX) {
        return E_INVALIDARG;
    }
    rect->left = operations.cropX;
    rect->top = operations.cropY;
    rect->right = static_cast<LONG>(right);
    rect->bottom = static_cast<LONG>(bottom);
    return S_OK;
}

}  // namespace

KVWicImageLoadWrapper::~KVWicImageLoadWrapper() {
    // m_factory is a plain pointer that owns one reference, so it must be released by hand, and it
    // stays null when no step needed a factory.
    if (m_factory != nullptr) {
        m_factory->Release();
    }
}

// Must run before m_factory is used. Repeated calls keep the first factory, so the single Release
// in the destructor balances the single fetch.
HRESULT KVWicImageLoadWrapper::EnsureFactory() {
    if (m_factory != nullptr) {
        return S_OK;
    }
    return GetImagingFactory(&m_factory);
}

// An image with alpha needs the 32-bit layout, since the 24-bit ones have no room for it; bgr
// selects only the byte order.
void KVWicImageLoadWrapper::ChooseTrueColorFormat(GUID* out, bool bgr, bool alpha) {
    if (bgr) {
        *out = alpha ? GUID_WICPixelFormat32bppBGRA : GUID_WICPixelFormat24bppBGR;
    } else {
        *out = alpha ? GUID_WICPixelFormat32bppRGBA : GUID_WICPixelFormat24bppRGB;
    }
}

// Splits the value into three two-bit fields, lowest bits first, and that order is the order of
// execution. For example, 0x39 is 11 10 01 in binary and gives the fields 1, 2, 3. Empty fields
// are skipped, higher bits are ignored, and a repeated operation stays in the list twice.
HRESULT KVWicImageLoadWrapper::DecodeOperations(UINT operations, std::vector<UINT>* list) {
    list->clear();
    for (int shift = 0; shift <= 4; shift += 2) {
        const UINT field = (operations >> shift) & 3;
        if (field != KviPostLoadOperation_None) {
            list->push_back(field);
        }
    }
    return S_OK;
}

// Describes how indices are packed in a byte, the leftmost pixel in the highest bits: pixel x sits
// at firstShift - shiftStep * x. At 4 bits, byte 0xA3 holds index 10 (shift 4) and then index 3
// (shift 0). A depth other than 1, 2 or 4 is treated as one index per byte.
void KVWicImageLoadWrapper::HistogramType::GetIndexLayout(UINT bpp, UINT* pixelsPerByte, UINT* firstShift,
                                                           UINT* shiftStep, UINT* mask) {
    switch (bpp) {
    case 1:
        *pixelsPerByte = 8, *firstShift = 7, *shiftStep = 1, *mask = 1;
        break;
    case 2:
        *pixelsPerByte = 4, *firstShift = 6, *shiftStep = 2, *mask = 3;
        break;
    case 4:
        *pixelsPerByte = 2, *firstShift = 4, *shiftStep = 4, *mask = 15;
        break;
    default:
        *pixelsPerByte = 1, *firstShift = 0, *shiftStep = 0, *mask = 255;
        break;
    }
}

// Adds to counts without clearing it, so that the caller can feed an image strip by strip. The
// caller provides 256 zeroed counters before the first strip.
void KVWicImageLoadWrapper::HistogramType::CountIndices(const BYTE* rows, UINT64 rowBytes, UINT rowCount, UINT width,
                                                         UINT bpp, UINT64* counts) {
    UINT pixelsPerByte = 0, firstShift = 0, shiftStep = 0, mask = 0;
    GetIndexLayout(bpp, &pixelsPerByte, &firstShift, &shiftStep, &mask);
    // Whole bytes are counted by value (one step per byte, whatever the depth) and
    // spread over their pixels' indices afterwards; the pixels of a last, partly
    // used byte one by one.
    const UINT fullBytes = width / pixelsPerByte;
    // At 1 bit and a width of 13, one byte is full and 5 pixels remain; they are read with shifts
    // 7 down to 3, and the 3 padding bits are never counted.
    const UINT rest = width % pixelsPerByte;
    // Four tables, so that runs of equal bytes do not wait on one counter.
    UINT64 byteCounts[4][256] = {};
    for (UINT r = 0; r < rowCount; ++r) {
        // rowBytes is 64 bits wide, so the offset of a row cannot overflow in the multiplication.
        const BYTE* row = rows + r * rowBytes;
        UINT i = 0;
        for (; i + 4 <= fullBytes; i += 4) {
            ++byteCounts[0][row[i]];
            ++byteCounts[1][row[i + 1]];
            ++byteCounts[2][row[i + 2]];
            ++byteCounts[3][row[i + 3]];
        }
        // The up to three full bytes left over by the unrolled loop go to the first table; the
        // tables are summed later, so it does not matter which one takes them.
        for (; i < fullBytes; ++i) {
            ++byteCounts[0][row[i]];
        }
        // When the width fills whole bytes, rest is 0 and row[fullBytes], which would lie past the
        // row, is not read.
        for (UINT x = 0; x < rest; ++x) {
            const UINT shift = firstShift - shiftStep * x;
            ++counts[(row[fullBytes] >> shift) & mask];
        }
    }
    for (UINT value = 0; value < 256; ++value) {
        const UINT64 n = byteCounts[0][value] + byteCounts[1][value] + byteCounts[2][value] + byteCounts[3][value];
        if (n == 0) {
            continue;
        }
        // A byte value seen n times contributes n to each index it holds: at 4 bits, 0xA3 seen 10
        // times adds 10 to counts[10] and 10 to counts[3].
        for (UINT x = 0; x < pixelsPerByte; ++x) {
            counts[(value >> (firstShift - shiftStep * x)) & mask] += n;
        }
    }
}

// Answers first from the palette alone and reads pixels only when that does not settle it. S_OK
// means black and white and S_FALSE means not; both count as success, so a caller must look at the
// flag. The info record must describe this very source, because the depth and dimensions used for
// the buffer come from it.
HRESULT KVWicImageLoadWrapper::HistogramType::HistogramDetectBlackWhite(IWICBitmapSource* source,
                                                                         const KviImageInfo* info,
                                                                         UINT* isBlackWhite) {
    KV_TRACE_SCOPE("KVWicImageLoadWrapper::HistogramType::HistogramDetectBlackWhite", 2);
    if (source == nullptr || info == nullptr || isBlackWhite == nullptr || !IsIndexedFormat(info->pixelFormat)) {
        KV_RETURN_HR(E_INVALIDARG);
    }
    const UINT bpp = info->bitsPerPixel;
    KV_RETURN_HR_IF(E_INVALIDARG, bpp != 1 && bpp != 2 && bpp != 4 && bpp != 8);
    KviPaletteInfo palette;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImagePalette(source, &palette));
    // A transparent entry makes the image more than black and white: BlackWhite
    // would lose it. Alpha equal in every entry says nothing and is ignored.
    if ((palette.isBlackWhite || palette.isInvertedBlackWhite) && !palette.hasAlpha) {
        *isBlackWhite = 1;
        return S_OK;
    }

    // Counts in 64 bits: one index may fill more than 2^32 pixels of a large image.
    UINT64 counts[256] = {};
    const UINT width = info->width;
    const UINT height = info->height;
    // Rounds up to whole bytes: 13 pixels at 1 bit give (13 + 7) / 8 = 2. The 64-bit product keeps
    // a very large width from wrapping before the range check.
    const UINT64 rowBytes = (static_cast<UINT64>(width) * bpp + 7) / 8;
    // CopyPixels takes the stride as a UINT and WICRect holds its values as INT, so larger values
    // could not be passed on below.
    KV_RETURN_HR_IF(WINCODEC_ERR_IMAGESIZEOUTOFRANGE, rowBytes > UINT_MAX || width > INT_MAX || height > INT_MAX);
    UINT stripRows = std::min(height, kHistogramStripRows);
    if (rowBytes != 0 && rowBytes * stripRows > kHistogramStripBytes) {
        // At least one row is read at a time, even when a single row exceeds the strip limit.
        stripRows = static_cast<UINT>(std::max<UINT64>(1, kHistogramStripBytes / rowBytes));
    }
    if (width != 0 && height != 0) {
        // Fits a UINT: the buffer either stays within the strip limit or holds one row, whose size
        // was checked above.
        const UINT64 bufferBytes = rowBytes * stripRows;
        KVWICKERNEL::AlignedBuffer buffer(static_cast<UINT>(bufferBytes));
        KV_RETURN_HR_IF(E_OUTOFMEMORY, buffer.data == nullptr);
        for (UINT y = 0; y < height; y += stripRows) {
            // The last strip may be shorter: a height of 600 is read as 256, 256 and 88 rows.
            const UINT rows = std::min(stripRows, height - y);
            const WICRect rect{0, static_cast<INT>(y), static_cast<INT>(width), static_cast<INT>(rows)};
            KV_RETURN_IF_FAILED(source->CopyPixels(&rect, static_cast<UINT>(rowBytes),
                                                   static_cast<UINT>(rowBytes * rows), buffer.data));
            CountIndices(buffer.data, rowBytes, rows, width, bpp, counts);
        }
    }

    UINT used[2] = {};
    UINT usedCount = 0;
    // Only the first two used indices are remembered, but the count goes on, so that three or more
    // used colours are told apart from exactly two.
    for (UINT i = 0; i < (1u << bpp); ++i) {
        if (counts[i] != 0) {
            if (usedCount < 2) {
                used[usedCount] = i;
            }
            ++usedCount;
        }
    }
    // An image that uses a single index, or has no pixels at all, also ends here and is not taken
    // as black and white.
    if (usedCount != 2) {
        *isBlackWhite = 0;
        return S_FALSE;
    }
    const UINT a = palette.colors[used[0]] & 0xFFFFFF;
    const UINT b = palette.colors[used[1]] & 0xFFFFFF;
    // The colours are compared without their top byte, which is compared separately. Entries
    // 0xFF000000 and 0xFFFFFFFF match as black and white; 0x00000000 and 0xFFFFFFFF do not, since
    // their alpha differs.
    const bool sameAlpha = (palette.colors[used[0]] >> 24) == (palette.colors[used[1]] >> 24);
    if (sameAlpha && ((a == 0 && b == 0xFFFFFF) || (a == 0xFFFFFF && b == 0))) {
        *isBlackWhite = 1;
        return S_OK;
    }
    return S_FALSE;
}

// Builds a format converter on top of the source without reading pixels. The converter holds its
// source, so a chain of conversions stays alive through its last link. No dithering is applied.
HRESULT KVWicImageLoadWrapper::LoadConvert(IWICBitmapSource* source, const GUID& targetFormat, IWICPalette* palette,
                                           WICBitmapPaletteType paletteTranslate, IWICBitmapSource** out,
                                           double alphaThreshold) {
    KV_TRACE_SCOPE("KVWicImageLoadWrapper::LoadConvert", 2);
    if (out == nullptr) {
        KV_RETURN_HR(E_INVALIDARG);
    }
    KV_RETURN_IF_FAILED(EnsureFactory());
    KvComPtr<IWICFormatConverter> converter;
    KV_RETURN_IF_FAILED(m_factory->CreateFormatConverter(converter.put()));
    KV_RETURN_IF_FAILED(converter->Initialize(source, targetFormat, WICBitmapDitherTypeNone, palette, alphaThreshold,
                                              paletteTranslate));
    KV_RETURN_IF_FAILED(converter->QueryInterface(IID_IWICBitmapSource, reinterpret_cast<void**>(out)));
    return S_OK;
}

HRESULT KVWicImageLoadWrapper::DefaultPalette(const GUID& grayFormat, IWICPalette** out) {
    KV_TRACE_SCOPE("KVWicImageLoadWrapper::DefaultPalette", 0xFF);
    if (out == nullptr) {
        KV_RETURN_HR(E_INVALIDARG);
    }
    const WICBitmapPaletteType type = KVWICKERNEL_UTILITY::IndexedFormat2FixedGrayPalette(
        KVWICKERNEL_UTILITY::FixedGrayFormat2IndexedFormat(grayFormat));
    // A format without a predefined gray palette succeeds without writing out, so the caller must
    // set its pointer to null beforehand to tell the two outcomes apart.
    if (type == WICBitmapPaletteTypeCustom) {
        return S_OK;
    }
    KV_RETURN_IF_FAILED(EnsureFactory());
    KvComPtr<IWICPalette> palette;
    KV_RETURN_IF_FAILED(m_factory->CreatePalette(palette.put()));
    KV_RETURN_IF_FAILED(palette->InitializePredefined(type, FALSE));
    *out = palette.Detach();
    return S_OK;
}

// Refuses contradictory options first and only then fills in implied ones, changing the record it
// is given. It also checks out on behalf of LoadImage.
HRESULT KVWicImageLoadWrapper::CheckLoadOption(KviLoadOption* option, IWICBitmap** out) {
    KV_TRACE_SCOPE("KVWicImageLoadWrapper::CheckLoadOption", 0xFF);
    if (option == nullptr || out == nullptr) {
        KV_RETURN_HR(E_INVALIDARG);
    }
    const KviLoadOption& o = *option;
    const bool contradicts = (o.toColor && (o.useImageBitmap || o.blackWhiteToGray || o.toGray)) ||
                             (o.toGray && (o.toBgr24 || o.toRgb24)) || (o.toBgr24 && o.toRgb24) ||
                             (o.toRgb24 && o.outputDib) || (o.outputDib && o.reservedFlag);
    KV_RETURN_HR_IF(E_INVALIDARG, contradicts);
    if (option->toGray) {
        // Clearing this lets PostLoad consider reading straight from the frame decoder.
        option->useImageBitmap = 0;
    }
    if (option->outputDib) {
        // A DIB is built from BGR pixels, so the flag is implied. The check above has already
        // refused toRgb24 together with outputDib, so the two byte orders cannot both be set here.
        option->toBgr24 = 1;
    }
    return S_OK;
}

HRESULT KVWicImageLoadWrapper::LoadImage(IKVWicImage* image, const KviLoadOption* option,
                                         const KviPostLoadOperation* operations, IWICBitmap** out) {
    KV_TRACE_SCOPE("KVWicImageLoadWrapper::LoadImage", 2);
    // A private copy, because CheckLoadOption modifies it and the caller's record is const. The
    // continueOnError default applies only without an option record; a given record replaces it
    // entirely.
    KviLoadOption working;
    working.continueOnError = 1;
    if (option != nullptr) {
        working = *option;
    }
    if (image == nullptr) {
        KV_RETURN_HR(E_INVALIDARG);
    }
    KV_RETURN_IF_FAILED(CheckLoadOption(&working, out));
    KV_RETURN_IF_FAILED(PostLoad(image, working, operations, out));
    return S_OK;
}

HRESULT KVWicImageLoadWrapper::PostLoad(IKVWicImage* image, const KviLoadOption& option,
                                        const KviPostLoadOperation* operations, IWICBitmap** out) {
    KV_TRACE_SCOPE("KVWicImageLoadWrapper::PostLoad", 2);
    if (image == nullptr || out == nullptr) {
        KV_RETURN_HR(E_INVALIDARG);
    }
    KV_RETURN_IF_FAILED(EnsureFactory());
    std::vector<UINT> fields;
    // Without a record the list is empty. The later uses of operations all sit inside loops over
    // this list, so a null pointer is not dereferenced.
    DecodeOperations(operations != nullptr ? operations->operations : 0, &fields);

    // 1. The pixels: the frame decoder itself, when nothing needs the image's bitmap
    // (a crop or a real flip materialises anyway) and the frame is not indexed.
    KvComPtr<IWICBitmapSource> current;
    // A resize does not rule out the direct route, since it accepts any bitmap source.
    bool direct = !option.useImageBitmap && !option.continueOnError;
    for (UINT field : fields) {
        if (field == KviPostLoadOperation_Crop ||
            (field == KviPostLoadOperation_FlipRotate && operations->transform != 0)) {
            direct = false;
        }
    }
    if (direct) {
        KvComPtr<IWICBitmapFrameDecode> frame;
        // If the image cannot supply its frame, current stays null and the bitmap source is used
        // instead of failing.
        if (SUCCEEDED(image->GetBitmapFrameDecode(frame.put()))) {
            GUID format{};
            KV_RETURN_IF_FAILED(frame->GetPixelFormat(&format));
            if (!IsIndexedFormat(format)) {
                current = frame;
            }
        }
    }
    if (!current) {
        KV_RETURN_IF_FAILED(image->GetBitmapSource(current.put()));
        KvComPtr<IKVWicBitmap> engineBitmap;
        // The engine's own bitmap is told to load its pixels now, so a decoding error surfaces
        // here and not in the middle of a later step. Sources without this interface are used as
        // they are.
        if (SUCCEEDED(current->QueryInterface(IID_IKVWicBitmap, engineBitmap.put_void()))) {
            KV_RETURN_IF_FAILED(engineBitmap->LoadData());
        }
    }

    // 2. Black and white: an indexed image whose palette, or whose used colours, are
    // exactly black and white.
    GUID format{};
    KV_RETURN_IF_FAILED(PixelFormatOf(current, &format));
    // Stays 0 for formats that are not indexed, for which the detection does not run.
    UINT isBlackWhite = 0;
    if (IsIndexedFormat(format)) {
        KviImageInfo info;
        KV_RETURN_IF_FAILED(image->GetImageInfo(&info));
        KV_RETURN_IF_FAILED(HistogramType::HistogramDetectBlackWhite(current, &info, &isBlackWhite));
        // When one of these options asks for gray or colour, the image keeps its indexed format,
        // but isBlackWhite remains set and step 3 still classifies it as black and white.
        if (isBlackWhite && !option.blackWhiteToGray && !option.toColor) {
            KvComPtr<IWICBitmap> blackWhite;
            KV_RETURN_IF_FAILED(KVWICIMAGE_UTILITY::COLOR_CHANGE::ChangeToBlackWhite(current, 1, blackWhite.put()));
            current = KvComPtr<IWICBitmapSource>(blackWhite);
            KV_RETURN_IF_FAILED(PixelFormatOf(current, &format));
        }
    }

    // 3. The kind of image.
    KviPaletteInfo palette;
    // The order of the tests matters: the black and white result comes before the test for indexed
    // formats, which such an image may also pass. A format that no test recognises stays true
    // colour.
    int kind = KindTrueColor;
    if (format == GUID_WICPixelFormatBlackWhite || isBlackWhite) {
        kind = KindBlackWhite;
    } else if (KVWICKERNEL_UTILITY::IsFixedGrayFormat(format)) {
        kind = KindGray;
    } else if (IsIndexedFormat(format)) {
        // The palette is read only on this branch; its alpha flag decides the target format when
        // an indexed colour image is expanded in step 4.
        KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImagePalette(current, &palette));
        kind = palette.IsGrayPalette() ? KindGray : KindIndexedColor;
    } else if (format == GUID_WICPixelFormat32bppCMYK) {
        kind = KindCmyk;
    } else if (KVWICKERNEL_UTILITY::IsAlphaFormat(format)) {
        kind = KindAlpha;
    }

    // 4. Colour conversions, lazily chained on the current source.
    auto convert = [&](const GUID& target, WICBitmapPaletteType translate) -> HRESULT {
        KvComPtr<IWICBitmapSource> converted;
        const HRESULT hr = LoadConvert(current, target, nullptr, translate, converted.put(), 0.0);
        // current moves on only after success. The new converter already refers to the old source,
        // so replacing current does not end the chain.
        if (SUCCEEDED(hr)) {
            current = std::move(converted);
        }
        return hr;
    };
    // Only the first matching branch runs. CheckLoadOption has refused toColor together with
    // blackWhiteToGray, so the first two branches do not compete.
    if (kind == KindBlackWhite && option.blackWhiteToGray) {
        KV_RETURN_IF_FAILED(convert(GUID_WICPixelFormat8bppGray, WICBitmapPaletteTypeCustom));
        kind = KindGray;
    } else if ((kind == KindBlackWhite || kind == KindGray) && option.toColor) {
        // Goes straight to the requested byte order, so that step 5 finds nothing left to convert.
        KV_RETURN_IF_FAILED(convert(option.toRgb24 ? GUID_WICPixelFormat24bppRGB : GUID_WICPixelFormat24bppBGR,
                                    WICBitmapPaletteTypeCustom));
        kind = KindTrueColor;
    } else if (kind == KindIndexedColor && option.expandPalette) {
        if (option.toGray) {
            KV_RETURN_IF_FAILED(convert(GUID_WICPixelFormat8bppGray, WICBitmapPaletteTypeFixedGray256));
            kind = KindGray;
        } else {
            GUID target{};
            // BGR order is used unless toRgb24 is set, and a palette with alpha is expanded to 32
            // bits to keep its transparency.
            ChooseTrueColorFormat(&target, !option.toRgb24, palette.hasAlpha != 0);
            KV_RETURN_IF_FAILED(convert(target, WICBitmapPaletteTypeCustom));
            kind = KindTrueColor;
        }
    } else if (kind == KindIndexedColor && option.toGray) {
        // The palette's colours become their grays; the image stays indexed.
        KviPaletteInfo grayed;
        KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImagePalette(current, &grayed));
        bool changed = false;
        for (UINT i = 0; i < grayed.count; ++i) {
            const UINT c = grayed.colors[i];
            const UINT blue = c & 0xFF, green = (c >> 8) & 0xFF, red = (c >> 16) & 0xFF;
            if (blue != green || green != red) {
                // The plain average of the three parts: red 255, green 128 and blue 64 sum to 447,
                // and 447 / 3 = 149 becomes the value of all three. Entries that are already gray
                // are left alone.
                const UINT v = (blue + green + red) / 3;
                grayed.colors[i] = (v << 16) | (v << 8) | v;
                changed = true;
            }
        }
        // A palette that was gray throughout needs no bitmap. Otherwise one is required, because a
        // plain IWICBitmapSource has no way to set a palette.
        if (changed) {
            KvComPtr<IWICBitmap> bitmap;
            KV_RETURN_IF_FAILED(AsBitmap(current, bitmap.put()));
            KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::SetImagePalette(bitmap, &grayed));
            current = KvComPtr<IWICBitmapSource>(bitmap);
        }
    } else if ((kind == KindTrueColor || kind == KindCmyk || kind == KindAlpha) && option.toGray) {
        KV_RETURN_IF_FAILED(convert(GUID_WICPixelFormat8bppGray, WICBitmapPaletteTypeCustom));
    }

    // 5. Byte order of colour images.
    if (kind == KindTrueColor || kind == KindCmyk) {
        KV_RETURN_IF_FAILED(PixelFormatOf(current, &format));
        // An image already in the requested order is not converted again. A 32-bit image from the
        // palette expansion is reduced to 24 bits here if either flag is set; with neither, the
        // format stays as it is.
        if (format != GUID_WICPixelFormat24bppBGR && option.toBgr24) {
            KV_RETURN_IF_FAILED(convert(GUID_WICPixelFormat24bppBGR, WICBitmapPaletteTypeCustom));
        } else if (format != GUID_WICPixelFormat24bppRGB && option.toRgb24) {
            KV_RETURN_IF_FAILED(convert(GUID_WICPixelFormat24bppRGB, WICBitmapPaletteTypeCustom));
        }
    }

    // 6. Geometry, in field order.
    for (UINT field : fields) {
        KvComPtr<IWICBitmap> result;
        if (field == KviPostLoadOperation_Resize) {
            KviResizeOption resize{};
            resize.cbSize = sizeof resize;
            resize.allowInterpolation = 1;
            KV_RETURN_IF_FAILED(KVWICIMAGE_UTILITY::IMAGE_RESIZE::Resize(current, operations->resizeWidth,
                                                                        operations->resizeHeight, &resize,
                                                                        result.put()));
        } else if (field == KviPostLoadOperation_Crop) {
            RECT rect{};
            KV_RETURN_IF_FAILED(CropRectangle(*operations, &rect));
            KvComPtr<IWICBitmap> bitmap;
            KV_RETURN_IF_FAILED(AsBitmap(current, bitmap.put()));
            KV_RETURN_IF_FAILED(KVWICIMAGE_UTILITY::IMAGE_CROP::CropRect(bitmap, &rect, result.put()));
        } else {
            // A two-bit field that is neither empty, resize nor crop has one value left, the flip
            // or rotation. A transform of 0 takes this path too, although it did not rule out the
            // direct route in step 1.
            KvComPtr<IWICBitmap> bitmap;
            KV_RETURN_IF_FAILED(AsBitmap(current, bitmap.put()));
            KV_RETURN_IF_FAILED(KVWICIMAGE_UTILITY::IMAGE_ROTATE::FlipRotate(
                bitmap, static_cast<WICBitmapTransformOptions>(operations->transform), result.put()));
        }
        current = KvComPtr<IWICBitmapSource>(result);
    }

    // 7. A DIB-backed result owns the DIB; a DIB that cannot be wrapped is freed.
    if (option.outputDib) {
        HGLOBAL dib = nullptr;
        KV_RETURN_IF_FAILED(KVWICIMAGE_UTILITY::DIB_CONVERT::CreateHDIBFromImage(current, &dib));
        // The DIB now holds the pixels, so the reference to the previous chain is dropped before
        // the wrapper is made.
        current = nullptr;
        KvComPtr<IWICBitmap> dibBitmap;
        const HRESULT hr = CDibBitmap::CreateDibBitmap(dib, dibBitmap.put());
        // Only a failed wrap frees the memory here; after success the bitmap owns it, and freeing
        // it would leave the bitmap pointing at released memory.
        if (FAILED(hr)) {
            GlobalFree(dib);
            KV_RETURN_HR(hr);
        }
        current = KvComPtr<IWICBitmapSource>(dibBitmap);
    }

    // 8. Hand-out: a lazy converter or a frame decoder is materialised first.
    IWICBitmap* result = nullptr;
    // The query adds a reference that outlives current and passes to the caller.
    HRESULT hr = current->QueryInterface(IID_IWICBitmap, reinterpret_cast<void**>(&result));
    // Only E_NOINTERFACE leads to a copy; another error is returned. out is written after the last
    // check, so a failure in this method leaves the caller's pointer untouched.
    if (hr == E_NOINTERFACE) {
        hr = KVWICIMAGE_UTILITY::IMAGE_COPY::CopyImage(current, &result);
    }
    KV_RETURN_IF_FAILED(hr);
    *out = result;
    return S_OK;
}
