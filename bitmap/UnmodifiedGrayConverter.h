// Converts between the 8-bit one-channel layouts (8bppGray, 8bppAlpha, 8bppIndexed with
// a 256-gray ramp): the source's bytes, inverted when the two ramps run opposite ways.
#pragma once

#include "bitmap/FormatConverterUtility.h"

class UnmodifiedGrayConverter : public FORMATCONVERTER_UTILITY::ConverterBase {
public:
    // Palette order: not a 256-gray ramp, ascending (entry i is gray i), descending.
    enum : UINT { NotGrayRamp = 0, Ascending = 1, Descending = 2 };

    static HRESULT CreateObject(IWICFormatConverter** out);
    static HRESULT CheckPaletteOrder(UINT* order, IWICPalette* palette);

    HRESULT CopyPalette(IWICPalette* palette) override;
    HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) override;
    HRESULT Initialize(IWICBitmapSource* source, REFWICPixelFormatGUID targetFormat, WICBitmapDitherType dither,
                       IWICPalette* palette, double alphaThresholdPercent,
                       WICBitmapPaletteType paletteTranslate) override;
    HRESULT CanConvert(REFWICPixelFormatGUID source, REFWICPixelFormatGUID target, BOOL* canConvert) override;

    const char* ConverterName() const override { return "UnmodifiedGrayConverter"; }

private:
    HRESULT InitializeCore();
    void Reset() override;

    bool m_invert = false;
    KvComPtr<IWICPalette> m_palette;
};
