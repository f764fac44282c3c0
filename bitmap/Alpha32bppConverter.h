// Converts between 32bppBGRA, 32bppRGBA, 32bppPBGRA and 32bppPRGBA in place in the
// caller's buffer: swaps red and blue, premultiplies or divides alpha out.
#pragma once

#include "bitmap/FormatConverterUtility.h"

class Alpha32bppConverter : public FORMATCONVERTER_UTILITY::ConverterBase {
public:
    enum : UINT { Premultiply = 1, Unmultiply = 2, ByteOrderSwap = 4 };

    static HRESULT CreateObject(IWICFormatConverter** out);
    static bool IsSupportedFormat(const GUID& format);
    // The work that turns source into target (a combination of the flags above).
    static UINT SetFlags(const GUID& source, const GUID& target);
    // Rewrites width 4-byte pixels in place.
    static void ConvertRow(BYTE* row, UINT width, UINT flags);

    ~Alpha32bppConverter() override;

    HRESULT GetSize(UINT* width, UINT* height) override;
    HRESULT CopyPalette(IWICPalette* palette) override;
    HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) override;
    HRESULT Initialize(IWICBitmapSource* source, REFWICPixelFormatGUID targetFormat, WICBitmapDitherType dither,
                       IWICPalette* palette, double alphaThresholdPercent,
                       WICBitmapPaletteType paletteTranslate) override;
    HRESULT CanConvert(REFWICPixelFormatGUID source, REFWICPixelFormatGUID target, BOOL* canConvert) override;

    const char* ConverterName() const override { return "Alpha32bppConverter"; }

private:
    HRESULT InitializeCore();
    void Reset() override;

    UINT m_flags = 0;
};
