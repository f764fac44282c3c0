// Binarises 8-bit gray into 1-bit black and white once, during Initialize, by a fixed
// threshold at 128 or Floyd-Steinberg error diffusion, into a bitmap of its own that
// answers every CopyPixels.
#pragma once

#include "bitmap/FormatConverterUtility.h"

class GrayToBlackWhiteConverter : public FORMATCONVERTER_UTILITY::ConverterBase {
public:
    static HRESULT CreateObject(IWICFormatConverter** out);
    // Packs width gray values into bits: 1 (white) for 128 and above.
    static void ThresholdRow(BYTE* destination, const BYTE* gray, UINT width);
    // One row of Floyd-Steinberg diffusion. previous and current hold width errors each
    // and persist from row to row; y is the image row.
    static void DiffuseRow(BYTE* destination, const BYTE* gray, UINT width, UINT y, int32_t* previous,
                           int32_t* current);

    HRESULT GetSize(UINT* width, UINT* height) override;
    HRESULT CopyPalette(IWICPalette* palette) override;
    HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) override;
    HRESULT Initialize(IWICBitmapSource* source, REFWICPixelFormatGUID targetFormat, WICBitmapDitherType dither,
                       IWICPalette* palette, double alphaThresholdPercent,
                       WICBitmapPaletteType paletteTranslate) override;
    HRESULT CanConvert(REFWICPixelFormatGUID source, REFWICPixelFormatGUID target, BOOL* canConvert) override;

    const char* ConverterName() const override { return "GrayToBlackWhiteConverter"; }

private:
    HRESULT InitializeCore();
    HRESULT AllocateResult();
    HRESULT ComputeResultOnce();
    void Reset() override;

    KvComPtr<IWICBitmap> m_result;
    KvComPtr<IWICPalette> m_sourcePalette;
    KvComPtr<IWICPalette> m_targetPalette;
    WICBitmapDitherType m_dither = WICBitmapDitherTypeNone;
};
