// 24-bit colour (24bppBGR or 24bppRGB) to 8-bit gray with the integer luma weights
// 77/150/29 of 256 for red, green and blue, rounded to nearest.
#pragma once

#include <emmintrin.h>

#include "bitmap/FormatConverterUtility.h"

class BGRGrayConverter : public FORMATCONVERTER_UTILITY::ConverterBase {
public:
    // The row kernel's constants: the rounding vector and the weights of a pixel's
    // bytes 0, 1, 2 in memory order, as eight 16-bit lanes and as integers for the tail;
    // and whether the 16-pixel step may use the SSSE3 byte shuffle (same results).
    struct Weights {
        __m128i round;
        __m128i w0;
        __m128i w1;
        __m128i w2;
        int s0;
        int s1;
        int s2;
        bool ssse3;
    };

    static HRESULT CreateObject(IWICFormatConverter** out);
    static void SetWeights(const GUID& sourceFormat, Weights* weights);
    // gray = (c0 w0 + c1 150 + c2 w2 + 128) >> 8 for count pixels: 16 at a time in
    // vectors, the rest one by one.
    static void ConvertRow(BYTE* destination, const BYTE* source, UINT count, const Weights& weights);
    static void ConvertRow16(BYTE* destination, const BYTE* source, const Weights& weights);

    HRESULT CopyPalette(IWICPalette* palette) override;
    HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) override;
    HRESULT Initialize(IWICBitmapSource* source, REFWICPixelFormatGUID targetFormat, WICBitmapDitherType dither,
                       IWICPalette* palette, double alphaThresholdPercent,
                       WICBitmapPaletteType paletteTranslate) override;
    HRESULT CanConvert(REFWICPixelFormatGUID source, REFWICPixelFormatGUID target, BOOL* canConvert) override;

    const char* ConverterName() const override { return "BGRGrayConverter"; }

private:
    HRESULT InitializeCore();
    void Reset() override;

    UINT m_targetBits = 0;
    KvComPtr<IWICPalette> m_targetPalette;
};
