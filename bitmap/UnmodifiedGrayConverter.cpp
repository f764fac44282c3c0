/*
 * Converts between 8-bit one-channel formats without a lookup table: bytes pass through unchanged,
 * or are complemented when one side rises from black to white and the other falls. InitializeCore
 * finds each side's direction, using CheckPaletteOrder for indexed formats, and keeps the outcome
 * in m_invert. CopyPixels lets the source write straight into the caller's buffer and then flips
 * the bytes in place if needed. Palettes that are not a full 256-step gray ramp are refused, since
 * neither rule would give their colours.
 */
#include "bitmap/UnmodifiedGrayConverter.h"

#include "kernel/Result.h"

namespace {

bool IsOneChannel8(const GUID& format) {
    return format == GUID_WICPixelFormat8bppGray || format == GUID_WICPixelFormat8bppIndexed ||
           format == GUID_WICPixelFormat8bppAlpha;
}

}  // namespace

HRESULT UnmodifiedGrayConverter::CreateObject(IWICFormatConverter** out) {
    KV_FUNCTION_NAME("UnmodifiedGrayConverter::CreateObject");
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    KV_RETURN_IF_FAILED(FORMATCONVERTER_UTILITY::CreateConverterObject<UnmodifiedGrayConverter>(out));
    return S_OK;
}

// A readable palette that is no ramp gives S_OK with NotGrayRamp, so callers must test the order
// as well as the result. Errors are kept for null arguments and failing palette calls.
HRESULT UnmodifiedGrayConverter::CheckPaletteOrder(UINT* order, IWICPalette* palette) {
    KV_TRACE_SCOPE("UnmodifiedGrayConverter::CheckPaletteOrder", 255);
    if (order == nullptr || palette == nullptr) {
        return E_INVALIDARG;
    }
    *order = NotGrayRamp;
    WICBitmapPaletteType type = WICBitmapPaletteTypeCustom;
    KV_RETURN_IF_FAILED_EXPECTED(palette->GetType(&type));
    // The predefined ramp is ascending by definition; its colours need not be read.
    if (type == WICBitmapPaletteTypeFixedGray256) {
        *order = Ascending;
        return S_OK;
    }
    UINT count = 0;
    KV_RETURN_IF_FAILED_EXPECTED(palette->GetColorCount(&count));
    // A ramp needs each of the 256 levels at its own index, so even an evenly stepped 16-gray
    // palette does not count.
    if (count != 256) {
        return S_OK;
    }
    WICColor colors[256] = {};
    UINT actual = 0;
    KV_RETURN_IF_FAILED_EXPECTED(palette->GetColors(256, colors, &actual));
    if (actual < 256) {
        return S_OK;
    }
    UINT direction = NotGrayRamp;
    for (UINT i = 0; i < 256; ++i) {
        const UINT b = colors[i] & 0xFF;
        const UINT g = (colors[i] >> 8) & 0xFF;
        const UINT r = (colors[i] >> 16) & 0xFF;
        // Alpha is not compared. Both tests can never hold at once, because i = 255 - i has no
        // whole-number solution.
        const bool up = b == i && g == i && r == i;
        const bool down = b == 255 - i && g == 255 - i && r == 255 - i;
        const UINT here = up ? Ascending : down ? Descending : NotGrayRamp;
        if (i == 0) {
            direction = here;
        }
        // The first entry fixes the direction. A palette with 0 at index 0 but 254 at index 1
        // starts Ascending, then meets Descending and is rejected.
        if (here == NotGrayRamp || here != direction) {
            return S_OK;
        }
    }
    *order = direction;
    return S_OK;
}

HRESULT UnmodifiedGrayConverter::CopyPalette(IWICPalette* palette) {
    return CopyHeldPaletteUnchecked(palette, m_palette.get());
}

HRESULT UnmodifiedGrayConverter::CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) {
    if (!IsInitialized()) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    // Source and target both have 8 bits per pixel, so the rectangle, stride and size can go to
    // the source unchanged.
    const HRESULT hr = m_source->CopyPixels(rect, stride, bufferSize, buffer);
    if (FAILED(hr)) {
        return hr;
    }
    if (m_invert) {
        UINT width = 0;
        UINT height = 0;
        // Supplies the extent of the pixels to flip. If it refuses, the buffer already holds the
        // source's uninverted bytes.
        if (!RewritableBuffer(rect, 8, stride, bufferSize, buffer, &width, &height)) {
            return WINCODEC_ERR_INSUFFICIENTBUFFER;
        }
        for (UINT y = 0; y < height; ++y) {
            BYTE* row = buffer + static_cast<size_t>(y) * stride;
            for (UINT x = 0; x < width; ++x) {
                // For a byte the complement equals 255 - value: 32 becomes 223. Bytes between the
                // row's width and the stride are not touched.
                row[x] = static_cast<BYTE>(~row[x]);
            }
        }
    }
    return S_OK;
}

HRESULT UnmodifiedGrayConverter::Initialize(IWICBitmapSource* source, REFWICPixelFormatGUID targetFormat,
                                            WICBitmapDitherType, IWICPalette* palette, double,
                                            WICBitmapPaletteType) {
    KV_TRACE_SCOPE("UnmodifiedGrayConverter::Initialize", 255);
    return InitializeWith(source, targetFormat, palette, true, [&] {
        // The caller's palette object is kept, not a copy of its colours. m_invert is decided
        // once, so changing that palette later does not alter the pixels delivered.
        m_palette = palette;
        return InitializeCore();
    });
}

HRESULT UnmodifiedGrayConverter::InitializeCore() {
    KV_FUNCTION_NAME("UnmodifiedGrayConverter::InitializeCore");
    KV_RETURN_IF_FAILED(m_source->GetPixelFormat(&m_sourceFormat));
    if (!IsOneChannel8(m_sourceFormat) || !IsOneChannel8(m_targetFormat)) {
        return E_INVALIDARG;
    }
    KvComPtr<IWICImagingFactory> factory;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImagingFactory(factory.put()));

    // Formats without a palette keep this value, as their levels already rise from 0 to 255.
    UINT sourceOrder = Ascending;
    if (KVWICKERNEL_UTILITY::IsIndexedFormat(m_sourceFormat)) {
        KvComPtr<IWICPalette> sourcePalette;
        KV_RETURN_IF_FAILED(factory->CreatePalette(sourcePalette.put()));
        KV_RETURN_IF_FAILED(m_source->CopyPalette(sourcePalette.get()));
        KV_RETURN_IF_FAILED(CheckPaletteOrder(&sourceOrder, sourcePalette.get()));
    }
    UINT targetOrder = Ascending;
    if (KVWICKERNEL_UTILITY::IsIndexedFormat(m_targetFormat)) {
        // An indexed target needs a palette: with none, CheckPaletteOrder gives E_INVALIDARG and
        // initialization fails.
        KV_RETURN_IF_FAILED(CheckPaletteOrder(&targetOrder, m_palette.get()));
    }
    if (sourceOrder == NotGrayRamp || targetOrder == NotGrayRamp) {
        return E_INVALIDARG;
    }
    KV_RETURN_IF_FAILED(m_source->GetSize(&m_width, &m_height));
    // With an ascending source and a descending target, black is 0 on one side and 255 on the
    // other, so each byte must be flipped.
    m_invert = sourceOrder != targetOrder;
    return S_OK;
}

HRESULT UnmodifiedGrayConverter::CanConvert(REFWICPixelFormatGUID source, REFWICPixelFormatGUID target,
                                            BOOL* canConvert) {
    KV_FUNCTION_NAME("UnmodifiedGrayConverter::CanConvert");
    const HRESULT opening = BeginCanConvert(canConvert);
    if (FAILED(opening)) {
        return opening;
    }
    *canConvert = FALSE;
    // The answer concerns the source format this object holds, not conversions in general; another
    // one gives FALSE with S_OK.
    if (source != m_sourceFormat) {
        return S_OK;
    }
    if (target != GUID_WICPixelFormat8bppGray && target != GUID_WICPixelFormat8bppIndexed) {
        return S_OK;
    }
    if (target == m_targetFormat || target == GUID_WICPixelFormat8bppGray) {
        *canConvert = TRUE;
        return S_OK;
    }
    // Only an 8bppIndexed target that differs from the current one gets here. The held palette
    // decides, and without one the answer stays FALSE.
    if (m_palette) {
        UINT order = NotGrayRamp;
        KV_RETURN_IF_FAILED(CheckPaletteOrder(&order, m_palette.get()));
        *canConvert = order != NotGrayRamp ? TRUE : FALSE;
    }
    return S_OK;
}

void UnmodifiedGrayConverter::Reset() {
    ResetCommon();
    m_invert = false;
    m_palette = nullptr;
}
