/*
 * Serves a rectangle of one colour as a bitmap source without storing any pixels. The constructor
 * fixes size, colour, format and resolution, and nothing changes them later; the getters return
 * them and CopyPixels writes the colour into the caller's buffer on request. Objects are made
 * through CreateObject, which hands out the first reference.
 */
#include "bitmap/ConstantRGBBitmapSource.h"

#include <cstring>
#include <new>

#include "bitmap/KvWicKernelUtil_Base.h"
#include "kernel/Result.h"
#include "platform/com/comptr.h"
#include "platform/wic/wicguids.h"

ConstantRGBBitmapSource::ConstantRGBBitmapSource(UINT width, UINT height, bool alpha, UINT colour, double dpiX,
                                                 double dpiY)
    : m_width(width),
      m_height(height),
      m_colour(colour),
      m_bytesPerPixel(alpha ? 4 : 3),
      m_pixelFormat(alpha ? GUID_WICPixelFormat32bppBGRA : GUID_WICPixelFormat24bppBGR),
      m_dpiX(dpiX),
      m_dpiY(dpiY) {}

HRESULT ConstantRGBBitmapSource::CreateObject(UINT width, UINT height, bool alpha, UINT colour, double dpiX,
                                              double dpiY, IWICBitmapSource** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    auto* source = new (std::nothrow) ConstantRGBBitmapSource(width, height, alpha, colour, dpiX, dpiY);
    if (source == nullptr) {
        return E_OUTOFMEMORY;
    }
    // The count starts at 0: the query gives the first reference; without it the
    // object is not owned by anyone and goes.
    const HRESULT hr = source->QueryInterface(KV_IID_OF(IWICBitmapSource), reinterpret_cast<void**>(out));
    if (FAILED(hr)) {
        delete source;
    }
    return hr;
}

HRESULT ConstantRGBBitmapSource::GetSize(UINT* width, UINT* height) {
    if (width == nullptr || height == nullptr) {
        return E_INVALIDARG;
    }
    *width = m_width;
    *height = m_height;
    return S_OK;
}

HRESULT ConstantRGBBitmapSource::GetPixelFormat(WICPixelFormatGUID* format) {
    if (format == nullptr) {
        return E_INVALIDARG;
    }
    *format = m_pixelFormat;
    return S_OK;
}

HRESULT ConstantRGBBitmapSource::GetResolution(double* dpiX, double* dpiY) {
    if (dpiX == nullptr || dpiY == nullptr) {
        return E_INVALIDARG;
    }
    *dpiX = m_dpiX;
    *dpiY = m_dpiY;
    return S_OK;
}

// Neither of the two formats is indexed, so a valid call is always told that there is no palette.
HRESULT ConstantRGBBitmapSource::CopyPalette(IWICPalette* palette) {
    if (palette == nullptr) {
        return E_INVALIDARG;
    }
    return WINCODEC_ERR_PALETTEUNAVAILABLE;
}

// Since all pixels are alike, the rectangle's position matters only for validation; its width and
// height decide what is written.
HRESULT ConstantRGBBitmapSource::CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) {
    KV_FUNCTION_NAME("ConstantRGBBitmapSource::CopyPixels");
    if (buffer == nullptr) {
        return E_INVALIDARG;
    }
    const WICRect area = rect != nullptr ? *rect : WICRect{0, 0, INT(m_width), INT(m_height)};
    if (!KVWICKERNEL_UTILITY::ValidateRect(&area, m_width, m_height) ||
        !KVWICKERNEL_UTILITY::ValidateBufferSize(m_bytesPerPixel * 8, UINT(area.Width), UINT(area.Height), stride,
                                                 bufferSize)) {
        return E_INVALIDARG;
    }
    // The colour has red in the low byte but the formats store blue first, so the bytes are
    // swapped. 0xFF112233 gives c0 = 0x33 (red) and c2 = 0x11 (blue) and is stored as 11 22 33,
    // followed by FF when there is alpha.
    const BYTE c0 = BYTE(m_colour);
    const BYTE c1 = BYTE(m_colour >> 8);
    const BYTE c2 = BYTE(m_colour >> 16);
    const BYTE c3 = BYTE(m_colour >> 24);
    const size_t width = size_t(area.Width);
    BYTE* first = buffer;
    if (m_bytesPerPixel == 3) {
        for (size_t i = 0; i < width; ++i) {
            first[3 * i] = c2;
            first[3 * i + 1] = c1;
            first[3 * i + 2] = c0;
        }
    } else if (m_bytesPerPixel == 4) {
        for (size_t i = 0; i < width; ++i) {
            first[4 * i] = c2;
            first[4 * i + 1] = c1;
            first[4 * i + 2] = c0;
            first[4 * i + 3] = c3;
        }
    } else {
        // The constructor sets 3 or 4, so this is reached only if another pixel size is added
        // without a fill loop.
        KV_RETURN_HR(E_FAIL);
    }
    // ValidateBufferSize bounds (height - 1) x stride + row bytes below 2^31.
    const size_t rowBytes = width * m_bytesPerPixel;
    // Row 0 is the pattern, so copying begins at row 1. Only the pixel bytes are copied; padding
    // up to the stride keeps the caller's contents.
    for (INT y = 1; y < area.Height; ++y) {
        std::memcpy(buffer + size_t(y) * stride, first, rowBytes);
    }
    return S_OK;
}
