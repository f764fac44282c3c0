// Expands BlackWhite to 24-bit or 32-bit colour (0 bits black, 1 bits white, opaque),
// a whole source byte at a time through a table of ready-made 8-pixel patterns.
#pragma once

#include <array>
#include <vector>

#include "bitmap/FormatConverterUtility.h"

class Promote1bppToNonIndexed : public FORMATCONVERTER_UTILITY::ConverterBase {
public:
    static HRESULT CreateObject(IWICFormatConverter** out);
    // 24 or 32 for the accepted targets, 0 for any other format.
    static UINT GetTargetBitsPerPixel(const GUID& format);

    HRESULT CopyPalette(IWICPalette* palette) override;
    HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) override;
    HRESULT Initialize(IWICBitmapSource* source, REFWICPixelFormatGUID targetFormat, WICBitmapDitherType dither,
                       IWICPalette* palette, double alphaThresholdPercent,
                       WICBitmapPaletteType paletteTranslate) override;
    HRESULT CanConvert(REFWICPixelFormatGUID source, REFWICPixelFormatGUID target, BOOL* canConvert) override;

    const char* ConverterName() const override { return "Promote1bppToNonIndexed"; }

    // Expands width pixels of one packed row through the pattern index.
    static void ExpandRow(BYTE* destination, const BYTE* source, UINT width, const BYTE* const* patterns,
                          UINT bytesPerPixel);

private:
    HRESULT InitializeCore();
    HRESULT BuildLookupTables();
    void Reset() override;

    UINT m_targetBits = 0;
    std::vector<BYTE> m_patterns;
    std::array<const BYTE*, 256> m_patternIndex{};
    UINT m_bytesPerPixel = 0;
    UINT m_bytesPer8Pixels = 0;
};
