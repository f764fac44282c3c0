// ConstantRGBBitmapSource: a bitmap source of one colour, 24bppBGR or 32bppBGRA.
// The precise rectangle fill converts it into the bitmap's format, so that a colour
// the format cannot show exactly is dithered like any other converted image.
#pragma once

#include "platform/com/object.h"
#include "platform/wic/wincodec.h"

class ConstantRGBBitmapSource final : public KvComObject<IWICBitmapSource> {
public:
    // colour is 0xAABBGGRR (red in the low byte). With alpha the source is 32bppBGRA
    // and carries the alpha byte, else 24bppBGR. One reference in out.
    static HRESULT CreateObject(UINT width, UINT height, bool alpha, UINT colour, double dpiX, double dpiY,
                                IWICBitmapSource** out);

    HRESULT GetSize(UINT* width, UINT* height) override;
    HRESULT GetPixelFormat(WICPixelFormatGUID* format) override;
    HRESULT GetResolution(double* dpiX, double* dpiY) override;
    HRESULT CopyPalette(IWICPalette* palette) override;
    HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) override;

private:
    ConstantRGBBitmapSource(UINT width, UINT height, bool alpha, UINT colour, double dpiX, double dpiY);
    ~ConstantRGBBitmapSource() override = default;

    UINT m_width;
    UINT m_height;
    UINT m_colour;
    UINT m_bytesPerPixel;  // 3 or 4
    GUID m_pixelFormat;
    double m_dpiX;
    double m_dpiY;
};
