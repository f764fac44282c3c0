// Relabels the source's pixels with another format of the same bit depth; pixels pass
// through untouched.
#pragma once

#include "bitmap/FormatConverterUtility.h"

// Adds only a palette reference to the base's state and buffers no pixels, so each CopyPixels call
// reads the source again.
class UnmodifiedSameBppConverter : public FORMATCONVERTER_UTILITY::ConverterBase {
public:
    static HRESULT CreateObject(IWICFormatConverter** out);

    HRESULT CopyPalette(IWICPalette* palette) override;
    HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) override;
    HRESULT Initialize(IWICBitmapSource* source, REFWICPixelFormatGUID targetFormat, WICBitmapDitherType dither,
                       IWICPalette* palette, double alphaThresholdPercent,
                       WICBitmapPaletteType paletteTranslate) override;
    // Initialize asks this too, so a pair answered with FALSE here makes initialization fail with
    // an unsupported pixel format error.
    HRESULT CanConvert(REFWICPixelFormatGUID source, REFWICPixelFormatGUID target, BOOL* canConvert) override;

    const char* ConverterName() const override { return "UnmodifiedSameBppConverter"; }

private:
    void Reset() override;

    KvComPtr<IWICPalette> m_palette;
};
