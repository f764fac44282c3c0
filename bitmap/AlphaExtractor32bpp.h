// Takes the fourth byte of every 32-bit pixel (the alpha of the BGRA and RGBA layouts)
// into an 8-bit plane.
#pragma once

#include "bitmap/FormatConverterUtility.h"

class AlphaExtractor32bpp : public FORMATCONVERTER_UTILITY::ConverterBase {
public:
    static HRESULT CreateObject(IWICFormatConverter** out);

    HRESULT CopyPalette(IWICPalette* palette) override;
    HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) override;
    HRESULT Initialize(IWICBitmapSource* source, REFWICPixelFormatGUID targetFormat, WICBitmapDitherType dither,
                       IWICPalette* palette, double alphaThresholdPercent,
                       WICBitmapPaletteType paletteTranslate) override;
    HRESULT CanConvert(REFWICPixelFormatGUID source, REFWICPixelFormatGUID target, BOOL* canConvert) override;

    const char* ConverterName() const override { return "AlphaExtractor32bpp"; }

    static void ExtractRow(BYTE* destination, const BYTE* source, UINT width);

private:
    HRESULT InitializeCore();
    void Reset() override;

    KvComPtr<IWICPalette> m_palette;
    UINT m_targetBits = 0;
};
