/*
 * Widens an 8-bit plane to four bytes per pixel behind the WIC converter interface. InitializeCore
 * checks the format pair and settles once, from the target format, whether colour is
 * premultiplied. CopyPixels then reads the plane in bands and lets ConvertRow write the pixels
 * straight into the caller's buffer, using that stored choice.
 */
#include "bitmap/AlphaToAlphaGray32Converter.h"

#include "kernel/Result.h"

using FORMATCONVERTER_UTILITY::RowBands;
using FORMATCONVERTER_UTILITY::TimerRun;

HRESULT AlphaToAlphaGray32Converter::CreateObject(IWICFormatConverter** out) {
    KV_FUNCTION_NAME("AlphaToAlphaGray32Converter::CreateObject");
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    KV_RETURN_IF_FAILED(FORMATCONVERTER_UTILITY::CreateConverterObject<AlphaToAlphaGray32Converter>(out));
    return S_OK;
}

HRESULT AlphaToAlphaGray32Converter::CopyPalette(IWICPalette* palette) {
    return CopyHeldPaletteUnchecked(palette, m_palette.get());
}

// Writes four bytes for each one read, so the two rows must not overlap: the output would run over
// plane bytes not yet read.
void AlphaToAlphaGray32Converter::ConvertRow(BYTE* destination, const BYTE* source, UINT width,
                                             bool premultiplied) {
    for (UINT x = 0; x < width; ++x) {
        const BYTE a = source[x];
        // White scaled by its alpha is the alpha itself, so no multiplication is needed. A plane
        // byte of 0x80 gives 80 80 80 80 premultiplied and FF FF FF 80 straight. As the three
        // colour bytes are equal, BGRA and RGBA orders share this code.
        const BYTE c = premultiplied ? a : 0xFF;
        destination[0] = c;
        destination[1] = c;
        destination[2] = c;
        destination[3] = a;
        destination += 4;
    }
}

HRESULT AlphaToAlphaGray32Converter::CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) {
    KV_FUNCTION_NAME("AlphaToAlphaGray32Converter::CopyPixels");
    WICRect r;
    HRESULT hr =
        BeginCopyPixels(rect, m_targetBits, stride, bufferSize, buffer, WINCODEC_ERR_INSUFFICIENTBUFFER, &r);
    if (FAILED(hr)) {
        return hr;
    }
    const UINT width = static_cast<UINT>(r.Width);
    const UINT height = static_cast<UINT>(r.Height);
    RowBands bands;
    // The plane has one byte per pixel, so width doubles as the working stride here and in the
    // read below. The output row size is computed in 64 bits because four times a large width can
    // pass 32.
    hr = bands.Allocate(r, width, 4 * static_cast<uint64_t>(width));
    if (FAILED(hr)) {
        return hr;
    }
    while (bands.Next()) {
        KV_RETURN_IF_FAILED(m_source->CopyPixels(&bands.Band(), width, bands.BandSize(), bands.get()));
        TimerRun run(m_timer.get());
        for (UINT i = 0; i < bands.Rows(); ++i) {
            // FirstRow counts from the top of the requested rectangle, not of the image, because
            // row 0 of the buffer is the rectangle's first row.
            ConvertRow(buffer + static_cast<size_t>(bands.FirstRow() + i) * stride,
                       bands.get() + static_cast<size_t>(i) * width, width, m_premultiplied);
        }
    }
    // Counted in pixels and only after the whole rectangle succeeded. The product is taken in 64
    // bits: 70000 x 70000 is 4.9 billion.
    m_timer->AddWorkDone(static_cast<int64_t>(width) * height);
    return S_OK;
}

HRESULT AlphaToAlphaGray32Converter::Initialize(IWICBitmapSource* source, REFWICPixelFormatGUID targetFormat,
                                                WICBitmapDitherType, IWICPalette* palette, double,
                                                WICBitmapPaletteType) {
    KV_TRACE_SCOPE("AlphaToAlphaGray32Converter::Initialize", 255);
    return InitializeWith(source, targetFormat, palette, false, [&] {
        m_palette = palette;
        return InitializeCore();
    });
}

HRESULT AlphaToAlphaGray32Converter::InitializeCore() {
    KV_FUNCTION_NAME("AlphaToAlphaGray32Converter::InitializeCore");
    KV_RETURN_IF_FAILED(ReadSourceFormatAndSize());
    KV_RETURN_IF_FAILED(ConfirmCanConvert(E_INVALIDARG));
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(m_targetFormat, &m_targetBits));
    // These two formats alone select premultiplied output; other accepted targets get straight
    // alpha.
    m_premultiplied =
        m_targetFormat == GUID_WICPixelFormat32bppPBGRA || m_targetFormat == GUID_WICPixelFormat32bppPRGBA;
    m_timer = FORMATCONVERTER_UTILITY::MakeConverterTimer(
        "AlphaToAlphaGray32Converter::SelfTime", m_premultiplied ? ", Premultiplied" : ", Non-premultiplied",
        m_width, m_height, "msecs per megapixel");
    return S_OK;
}

HRESULT AlphaToAlphaGray32Converter::CanConvert(REFWICPixelFormatGUID source, REFWICPixelFormatGUID target,
                                                BOOL* canConvert) {
    KV_FUNCTION_NAME("AlphaToAlphaGray32Converter::CanConvert");
    const HRESULT opening = BeginCanConvert(canConvert);
    if (FAILED(opening)) {
        return opening;
    }
    *canConvert = FALSE;
    // The source is matched by format, not by depth, so an 8-bit indexed image is refused here
    // with S_FALSE.
    const bool plane = source == GUID_WICPixelFormat8bppGray || source == GUID_WICPixelFormat8bppAlpha;
    if (!plane || !KVWICKERNEL_UTILITY::IsAlphaFormat(target)) {
        return S_FALSE;
    }
    UINT bits = 0;
    // A failed lookup returns its own error with the answer still FALSE. An alpha target of
    // another depth gets FALSE with S_OK.
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(target, &bits));
    *canConvert = bits == 32 ? TRUE : FALSE;
    return S_OK;
}

void AlphaToAlphaGray32Converter::Reset() {
    ResetCommon();
    m_palette = nullptr;
    m_targetBits = 0;
    m_premultiplied = false;
}
