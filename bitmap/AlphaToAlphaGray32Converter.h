// Makes a 32-bit image with alpha from an 8-bit plane (8bppAlpha or 8bppGray): every
// pixel white, the plane's byte its alpha, straight or premultiplied.
#pragma once

#include "bitmap/FormatConverterUtility.h"

class AlphaToAlphaGray32Converter : public FORMATCONVERTER_UTILITY::ConverterBase {
public:
    static HRESULT CreateObject(IWICFormatConverter** out);

    HRESULT CopyPalette(IWICPalette* palette) override;
    HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) override;
    HRESULT Initialize(IWICBitmapSource* source, REFWICPixelFormatGUID targetFormat, WICBitmapDitherType dither,
                       IWICPalette* palette, double alphaThresholdPercent,
                       WICBitmapPaletteType paletteTranslate) override;
    HRESULT CanConvert(REFWICPixelFormatGUID source, REFWICPixelFormatGUID target, BOOL* canConvert) override;

    const char* ConverterName() const override { return "AlphaToAlphaGray32Converter"; }

    static void ConvertRow(BYTE* destination, const BYTE* source, UINT width, bool premultiplied);

private:
    HRESULT InitializeCore();
    void Reset() override;

    KvComPtr<IWICPalette> m_palette;
    UINT m_targetBits = 0;
    bool m_premultiplied = false;
};
