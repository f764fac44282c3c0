// The engine's IWICFormatConverter: every pixel-format conversion goes through it.
// Initialize tries a fixed list of strategies in order; the first that applies builds
// one of the engine's converters or a chain of them through nested resolvers, and when
// none applies the system's converter is used. Every later call goes to that converter.
#pragma once

#include <string>

#include "bitmap/FormatConverterUtility.h"

class FormatConverterResolver : public KvComObject<IWICFormatConverter> {
public:
    static HRESULT CreateObject(IWICFormatConverter** out);
    // One step of a chain: a nested resolver's chosen converter, one reference in out.
    static HRESULT RecursiveCreate(IWICBitmapSource* source, const GUID& format, WICBitmapDitherType dither,
                                   IWICPalette* palette, WICBitmapPaletteType paletteTranslate,
                                   IWICFormatConverter** out, double alphaThresholdPercent);

    // For tests and diagnostics: the strategy an initialised resolver chose and the
    // converters it built, first step first, as "Strategy: A > B" ("Native" names the
    // system converter).
    static HRESULT DescribeChain(IWICFormatConverter* converter, std::string* description);

    FormatConverterResolver() = default;

    HRESULT GetSize(UINT* width, UINT* height) override;
    HRESULT GetPixelFormat(WICPixelFormatGUID* format) override;
    HRESULT GetResolution(double* dpiX, double* dpiY) override;
    HRESULT CopyPalette(IWICPalette* palette) override;
    HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) override;
    HRESULT Initialize(IWICBitmapSource* source, REFWICPixelFormatGUID targetFormat, WICBitmapDitherType dither,
                       IWICPalette* palette, double alphaThresholdPercent,
                       WICBitmapPaletteType paletteTranslate) override;
    HRESULT CanConvert(REFWICPixelFormatGUID source, REFWICPixelFormatGUID target, BOOL* canConvert) override;

private:
    static HRESULT RecursiveCreate(IWICBitmapSource* source, const GUID& format, WICBitmapDitherType dither,
                                   IWICPalette* palette, WICBitmapPaletteType paletteTranslate,
                                   IWICFormatConverter** out, double alphaThresholdPercent, std::string* chain);

    HRESULT InitializeCore();
    HRESULT SameFormat(bool* handled);
    HRESULT Indexed_to_Indexed(bool* handled);
    HRESULT Gray_to_Indexed(bool* handled);
    HRESULT PureAlpha(bool* handled);
    HRESULT BW_to_BGR(bool* handled);
    HRESULT Convert_RGBA(bool* handled);
    HRESULT Color_to_Gray(bool* handled);
    HRESULT BW_to_Gray(bool* handled);
    HRESULT Gray_to_BW(bool* handled);
    HRESULT Convert_Native();
    void Reset();

    // A converter of class T on source with the stored arguments into the chosen one.
    template <class T>
    HRESULT MakeStored(IWICBitmapSource* source, IWICFormatConverter** out);
    // ... with dither none, no palette and Custom translation.
    template <class T>
    HRESULT MakeFixed(IWICBitmapSource* source, const GUID& format, IWICFormatConverter** out);

    KvComPtr<IWICFormatConverter> m_chosen;
    KvComPtr<IWICBitmapSource> m_source;
    GUID m_sourceFormat{};
    GUID m_targetFormat{};
    UINT m_sourceBits = 0;
    UINT m_targetBits = 0;
    WICBitmapDitherType m_dither = WICBitmapDitherTypeNone;
    KvComPtr<IWICPalette> m_sourcePalette;
    KvComPtr<IWICPalette> m_targetPalette;
    double m_alphaThreshold = 0.0;
    WICBitmapPaletteType m_paletteTranslate = WICBitmapPaletteTypeCustom;
    KvComPtr<IWICImagingFactory> m_factory;
    KvComPtr<IWICVendorImagingFactory> m_vendorFactory;
    // What Initialize chose, for DescribeChain.
    const char* m_strategy = nullptr;
    std::string m_chain;
};
