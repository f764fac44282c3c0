// Passes every channel byte of an image through a 256-entry table per channel, given as
// a 256-colour palette; made by CreateBrightnessContrastConverter.
#pragma once

#include <array>

#include "bitmap/FormatConverterUtility.h"

class ColorLookupConverter : public FORMATCONVERTER_UTILITY::ConverterBase {
public:
    // An initialised converter whose table is the brightness-and-contrast curve.
    static HRESULT CreateBrightnessContrastConverter(IWICBitmapSource* source, const GUID& targetFormat,
                                                     double brightness, double contrast, IWICFormatConverter** out);
    // The curve itself: the gray level each byte value becomes.
    static void BuildBrightnessContrastTable(double brightness, double contrast, BYTE table[256]);
    static void ApplyContrast(double y[256], double contrast);
    static void NormalizeToBytes(double y[256], BYTE table[256]);

    ColorLookupConverter() = default;

    HRESULT CopyPalette(IWICPalette* palette) override;
    HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) override;
    HRESULT Initialize(IWICBitmapSource* source, REFWICPixelFormatGUID targetFormat, WICBitmapDitherType dither,
                       IWICPalette* palette, double alphaThresholdPercent,
                       WICBitmapPaletteType paletteTranslate) override;
    HRESULT CanConvert(REFWICPixelFormatGUID source, REFWICPixelFormatGUID target, BOOL* canConvert) override;

    const char* ConverterName() const override { return "ColorLookupConverter"; }

private:
    HRESULT InitializeCore(IWICBitmapSource* source, const GUID& targetFormat, IWICPalette* palette);
    void Reset() override;

    bool m_grayMode = false;
    // The working format is the target format of the common slots: GetPixelFormat gives
    // it, and the held source is the working source.
    std::array<BYTE, 256> m_red{};
    std::array<BYTE, 256> m_green{};
    std::array<BYTE, 256> m_blue{};
    std::array<BYTE, 256> m_gray{};
};
