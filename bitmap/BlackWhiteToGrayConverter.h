// Expands 1-bit black and white to 8-bit gray: every bit becomes 0x00 or 0xFF, eight
// pixels per table lookup.
#pragma once

#include "bitmap/FormatConverterUtility.h"

class BlackWhiteToGrayConverter : public FORMATCONVERTER_UTILITY::ConverterBase {
public:
    static HRESULT CreateObject(IWICFormatConverter** out);
    // Expands width pixels of one packed row through the 256 x 8-byte table.
    static void ExpandRow(BYTE* destination, const BYTE* source, UINT width, const BYTE* table);

    HRESULT GetSize(UINT* width, UINT* height) override;
    HRESULT CopyPalette(IWICPalette* palette) override;
    HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) override;
    HRESULT Initialize(IWICBitmapSource* source, REFWICPixelFormatGUID targetFormat, WICBitmapDitherType dither,
                       IWICPalette* palette, double alphaThresholdPercent,
                       WICBitmapPaletteType paletteTranslate) override;
    HRESULT CanConvert(REFWICPixelFormatGUID source, REFWICPixelFormatGUID target, BOOL* canConvert) override;

    const char* ConverterName() const override { return "BlackWhiteToGrayConverter"; }

private:
    HRESULT InitializeCore();
    HRESULT BuildExpansionTable();
    void Reset() override;

    UINT m_targetBits = 0;
    KvComPtr<IWICPalette> m_sourcePalette;
    KvComPtr<IWICPalette> m_targetPalette;
    // Kept across resets; freed with the object.
    std::unique_ptr<KVWICKERNEL::AlignedBuffer> m_table;
};
