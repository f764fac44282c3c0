// The post-load step every image class hands IKVWicImage::LoadImage to. It gets the
// frame's pixels (the frame decoder itself when that is allowed and the frame is not
// indexed, else the image's own bitmap, loaded), turns an indexed image whose used
// colours are exactly black and white into a BlackWhite bitmap, applies the colour
// conversions the load options ask for as lazy converters, runs up to three
// geometry operations and hands out an IWICBitmap, or a DIB-backed bitmap.
//
// With the API's default records only the load, the black-and-white step and the
// hand-out run. A wrapper lives for one LoadImage, on the caller's stack.
#pragma once

#include <vector>

#include "bitmap/KviImageInfo.h"
#include "image/IKVWicImage.h"
#include "platform/wic/wincodec.h"

class KVWicImageLoadWrapper {
public:
    KVWicImageLoadWrapper() = default;
    ~KVWicImageLoadWrapper();
    KVWicImageLoadWrapper(const KVWicImageLoadWrapper&) = delete;
    KVWicImageLoadWrapper& operator=(const KVWicImageLoadWrapper&) = delete;

    // The entry. option and operations may be null (the defaults: continueOnError set,
    // every other byte 0; no operation).
    HRESULT LoadImage(IKVWicImage* image, const KviLoadOption* option, const KviPostLoadOperation* operations,
                      IWICBitmap** out);
    // E_INVALIDARG for a null record or out and for the pairs that contradict each
    // other; then toGray drops useImageBitmap and outputDib sets toBgr24.
    HRESULT CheckLoadOption(KviLoadOption* option, IWICBitmap** out);
    HRESULT PostLoad(IKVWicImage* image, const KviLoadOption& option, const KviPostLoadOperation* operations,
                     IWICBitmap** out);
    // A lazy conversion through the engine's converter resolver; nothing is decoded
    // until the result is read.
    HRESULT LoadConvert(IWICBitmapSource* source, const GUID& targetFormat, IWICPalette* palette,
                        WICBitmapPaletteType paletteTranslate, IWICBitmapSource** out, double alphaThreshold);
    // The predefined palette of a fixed-gray format (FixedGray256 for any other).
    HRESULT DefaultPalette(const GUID& grayFormat, IWICPalette** out);

    static void ChooseTrueColorFormat(GUID* out, bool bgr, bool alpha);
    // The non-zero 2-bit fields of operations, in field order. Always S_OK.
    static HRESULT DecodeOperations(UINT operations, std::vector<UINT>* list);

    struct HistogramType {
        // *isBlackWhite = 1 when the palette is black and white, or when exactly two
        // indices are used and their colours (alpha ignored) are black and white;
        // S_FALSE when not (0 when a count other than two is used).
        static HRESULT HistogramDetectBlackWhite(IWICBitmapSource* source, const KviImageInfo* info,
                                                 UINT* isBlackWhite);
        // Where pixel x of a packed row of bpp bits sits:
        // (byte[x / pixelsPerByte] >> (firstShift - shiftStep x (x mod pixelsPerByte))) & mask.
        static void GetIndexLayout(UINT bpp, UINT* pixelsPerByte, UINT* firstShift, UINT* shiftStep, UINT* mask);
        // Adds how often each index occurs in rows of packed bpp-bit pixels (width
        // pixels at rowBytes apart; padding bits are not counted) to counts[256].
        static void CountIndices(const BYTE* rows, UINT64 rowBytes, UINT rowCount, UINT width, UINT bpp,
                                 UINT64* counts);
    };

private:
    HRESULT EnsureFactory();

    IWICImagingFactory* m_factory = nullptr;  // one reference, taken on first need
};
