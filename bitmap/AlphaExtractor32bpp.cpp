/*
 * Serves as a WIC format converter that keeps one byte in four of 32-bit pixels. Initialize stores
 * the palette and runs InitializeCore, which fills in the formats, size, target depth and timer
 * that CopyPixels later relies on. CopyPixels pulls the source through a working buffer band by
 * band and passes the rows to ExtractRow, which touches no object state.
 */
#include "bitmap/AlphaExtractor32bpp.h"

#include "kernel/Result.h"

using FORMATCONVERTER_UTILITY::RowBands;
using FORMATCONVERTER_UTILITY::TimerRun;

HRESULT AlphaExtractor32bpp::CreateObject(IWICFormatConverter** out) {
    KV_FUNCTION_NAME("AlphaExtractor32bpp::CreateObject");
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    KV_RETURN_IF_FAILED(FORMATCONVERTER_UTILITY::CreateConverterObject<AlphaExtractor32bpp>(out));
    return S_OK;
}

HRESULT AlphaExtractor32bpp::CopyPalette(IWICPalette* palette) {
    return CopyHeldPaletteUnchecked(palette, m_palette.get());
}

void AlphaExtractor32bpp::ExtractRow(BYTE* destination, const BYTE* source, UINT width) {
    for (UINT x = 0; x < width; ++x) {
        // The index is widened before the multiplication, so 4 * x is not computed in 32 bits
        // where size_t is wider. Pixel 2 reads source[11].
        destination[x] = source[4 * static_cast<size_t>(x) + 3];
    }
}

HRESULT AlphaExtractor32bpp::CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) {
    KV_FUNCTION_NAME("AlphaExtractor32bpp::CopyPixels");
    WICRect r;
    HRESULT hr =
        BeginCopyPixels(rect, m_targetBits, stride, bufferSize, buffer, WINCODEC_ERR_INSUFFICIENTBUFFER, &r);
    if (FAILED(hr)) {
        return hr;
    }
    const UINT width = static_cast<UINT>(r.Width);
    const UINT height = static_cast<UINT>(r.Height);
    const uint64_t tempStride = 4 * static_cast<uint64_t>(width);
    RowBands bands;
    // The working rows hold 4 bytes per pixel and the output rows 1, so the two row sizes differ:
    // 400 and 100 bytes for a width of 100.
    hr = bands.Allocate(r, tempStride, width);
    if (FAILED(hr)) {
        return hr;
    }
    while (bands.Next()) {
        // A failed read returns at once, and rows of earlier bands stay written in the caller's
        // buffer.
        KV_RETURN_IF_FAILED(m_source->CopyPixels(&bands.Band(), bands.Stride(), bands.BandSize(), bands.get()));
        // Started after the read and ended with the loop body, so the time spent in the source is
        // not counted.
        TimerRun run(m_timer.get());
        for (UINT i = 0; i < bands.Rows(); ++i) {
            ExtractRow(buffer + static_cast<size_t>(bands.FirstRow() + i) * stride, bands.get() + i * tempStride,
                       width);
        }
    }
    m_timer->AddWorkDone(static_cast<int64_t>(width) * height);
    return S_OK;
}

HRESULT AlphaExtractor32bpp::Initialize(IWICBitmapSource* source, REFWICPixelFormatGUID targetFormat,
                                        WICBitmapDitherType, IWICPalette* palette, double, WICBitmapPaletteType) {
    KV_TRACE_SCOPE("AlphaExtractor32bpp::Initialize", 255);
    return InitializeWith(source, targetFormat, palette, false, [&] {
        m_palette = palette;
        return InitializeCore();
    });
}

HRESULT AlphaExtractor32bpp::InitializeCore() {
    KV_FUNCTION_NAME("AlphaExtractor32bpp::InitializeCore");
    // The order matters: the conversion check needs the source format, and the timer below takes
    // the size read here.
    KV_RETURN_IF_FAILED(ReadSourceFormatAndSize());
    KV_RETURN_IF_FAILED(ConfirmCanConvert(E_INVALIDARG));
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(m_targetFormat, &m_targetBits));
    m_timer = FORMATCONVERTER_UTILITY::MakeConverterTimer("AlphaExtractor32bpp::SelfTime", nullptr, m_width,
                                                          m_height, "msecs per megapixel");
    return S_OK;
}

HRESULT AlphaExtractor32bpp::CanConvert(REFWICPixelFormatGUID source, REFWICPixelFormatGUID target,
                                        BOOL* canConvert) {
    KV_FUNCTION_NAME("AlphaExtractor32bpp::CanConvert");
    const HRESULT opening = BeginCanConvert(canConvert);
    if (FAILED(opening)) {
        return opening;
    }
    // Depth alone decides, 32 bits in and 8 out. An unsuitable pair is reported as FALSE with
    // S_OK, not as an error.
    UINT sourceBits = 0;
    UINT targetBits = 0;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(source, &sourceBits));
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(target, &targetBits));
    *canConvert = sourceBits == 32 && targetBits == 8 ? TRUE : FALSE;
    return S_OK;
}

void AlphaExtractor32bpp::Reset() {
    ResetCommon();
    m_palette = nullptr;
    m_targetBits = 0;
}
