/*
 * Widens 1-bit black and white pixels to 24 or 32 bits by copying prepared patterns instead of
 * testing bits during the copy. Initialization checks the format pair, reads the image size and
 * builds one 8-pixel pattern for each of the 256 byte values. CopyPixels then reads the source in
 * bands of rows, and ExpandRow looks up a pattern for each source byte. The patterns and
 * m_bytesPerPixel have to belong to the same target format, so they are set together and cleared
 * together.
 */
#include "bitmap/Promote1bppToNonIndexed.h"

#include <cstring>

#include "kernel/Result.h"

using FORMATCONVERTER_UTILITY::RowBands;
using FORMATCONVERTER_UTILITY::TimerRun;

HRESULT Promote1bppToNonIndexed::CreateObject(IWICFormatConverter** out) {
    KV_FUNCTION_NAME("Promote1bppToNonIndexed::CreateObject");
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    KV_RETURN_IF_FAILED(FORMATCONVERTER_UTILITY::CreateConverterObject<Promote1bppToNonIndexed>(out));
    return S_OK;
}

// BGR and RGB orders can share one table layout because black and white have three equal channels.
// Premultiplied formats join the straight ones because alpha is 255, which leaves the colours
// unchanged.
UINT Promote1bppToNonIndexed::GetTargetBitsPerPixel(const GUID& format) {
    if (format == GUID_WICPixelFormat24bppBGR || format == GUID_WICPixelFormat24bppRGB) {
        return 24;
    }
    if (format == GUID_WICPixelFormat32bppBGRA || format == GUID_WICPixelFormat32bppRGBA ||
        format == GUID_WICPixelFormat32bppPBGRA || format == GUID_WICPixelFormat32bppPRGBA) {
        return 32;
    }
    return 0;
}

HRESULT Promote1bppToNonIndexed::CopyPalette(IWICPalette* palette) { return CopyNoPalette(palette); }

// The row's first pixel must be the top bit of source[0]. With 13 pixels of 3 bytes, the first
// source byte copies 24 bytes, and the 5 remaining pixels copy 15 bytes from the second byte's
// pattern.
void Promote1bppToNonIndexed::ExpandRow(BYTE* destination, const BYTE* source, UINT width,
                                        const BYTE* const* patterns, UINT bytesPerPixel) {
    const UINT whole = width / 8;
    const size_t patternBytes = static_cast<size_t>(bytesPerPixel) * 8;
    for (UINT i = 0; i < whole; ++i) {
        std::memcpy(destination, patterns[source[i]], patternBytes);
        destination += patternBytes;
    }
    const UINT rest = width - whole * 8;
    // When the width is a multiple of 8, source[whole] lies past the row's last byte and must not
    // be read.
    if (rest != 0) {
        std::memcpy(destination, patterns[source[whole]], static_cast<size_t>(rest) * bytesPerPixel);
    }
}

HRESULT Promote1bppToNonIndexed::CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) {
    KV_FUNCTION_NAME("Promote1bppToNonIndexed::CopyPixels");
    WICRect r;
    const HRESULT hr = BeginCopyPixels(rect, m_targetBits, stride, bufferSize, buffer, WINCODEC_ERR_INSUFFICIENTBUFFER, &r);
    // Of the opening's refusals only the short buffer is logged.
    KV_RETURN_HR_IF(hr, hr == WINCODEC_ERR_INSUFFICIENTBUFFER);
    if (FAILED(hr)) {
        return hr;
    }
    const UINT width = static_cast<UINT>(r.Width);
    const UINT height = static_cast<UINT>(r.Height);

    // The timer also measures the source's read.
    TimerRun run(m_timer.get());
    // Source rows are packed into whole bytes, so 13 pixels take (13 + 7) / 8 = 2. The 64-bit sum
    // cannot wrap.
    const uint64_t sourceStride = (static_cast<uint64_t>(width) + 7) / 8;
    RowBands bands;
    KV_RETURN_IF_FAILED(bands.Allocate(r, sourceStride, static_cast<uint64_t>(width) * m_bytesPerPixel));
    BYTE* out = buffer;
    while (bands.Next()) {
        // If a later band fails, the rows of earlier bands are already in the caller's buffer.
        KV_RETURN_IF_FAILED(m_source->CopyPixels(&bands.Band(), bands.Stride(), bands.BandSize(), bands.get()));
        const BYTE* in = bands.get();
        for (UINT i = 0; i < bands.Rows(); ++i) {
            ExpandRow(out, in, width, m_patternIndex.data(), m_bytesPerPixel);
            // Output advances by the caller's stride, so padding after a row's pixels is left
            // untouched.
            out += stride;
            in += sourceStride;
        }
    }
    m_timer->AddWorkDone(static_cast<int64_t>(width) * height);
    return S_OK;
}

// Dither, palette and threshold are ignored, since both source values have an exact colour in the
// target.
HRESULT Promote1bppToNonIndexed::Initialize(IWICBitmapSource* source, REFWICPixelFormatGUID targetFormat,
                                            WICBitmapDitherType, IWICPalette*, double, WICBitmapPaletteType) {
    KV_TRACE_SCOPE("Promote1bppToNonIndexed::Initialize", 255);
    return InitializeWith(source, targetFormat, nullptr, false, [this] { return InitializeCore(); });
}

HRESULT Promote1bppToNonIndexed::InitializeCore() {
    KV_FUNCTION_NAME("Promote1bppToNonIndexed::InitializeCore");
    KV_RETURN_IF_FAILED(m_source->GetSize(&m_width, &m_height));
    KV_RETURN_IF_FAILED(m_source->GetPixelFormat(&m_sourceFormat));
    const UINT bits = GetTargetBitsPerPixel(m_targetFormat);
    // 1bppIndexed is refused too: its colours depend on a palette, while the patterns are fixed to
    // black and white.
    KV_RETURN_HR_IF(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT,
                    m_sourceFormat != GUID_WICPixelFormatBlackWhite || bits == 0);
    // These sizes must be set before BuildLookupTables, which uses them for its storage and steps.
    // A 24-bit target has 24 bytes per pattern, a 32-bit one 32.
    m_targetBits = bits;
    m_bytesPerPixel = bits == 24 ? 3 : 4;
    m_bytesPer8Pixels = m_bytesPerPixel * 8;
    KV_RETURN_IF_FAILED(BuildLookupTables());
    m_timer = FORMATCONVERTER_UTILITY::MakeConverterTimer("Promote1bppToNonIndexed::TotalTime", nullptr, m_width,
                                                          m_height, "msecs per megapixel");
    return S_OK;
}

HRESULT Promote1bppToNonIndexed::BuildLookupTables() {
    // m_patternIndex will hold raw pointers into this vector, so it takes its full size before the
    // loop and must not be resized while they are in use.
    m_patterns.assign(static_cast<size_t>(256) * m_bytesPer8Pixels, 0);
    for (UINT v = 0; v < 256; ++v) {
        BYTE* pattern = m_patterns.data() + static_cast<size_t>(v) * m_bytesPer8Pixels;
        for (UINT k = 0; k < 8; ++k) {
            BYTE* pixel = pattern + k * m_bytesPerPixel;
            // The leftmost pixel is the highest bit: for v = 0xA0, binary 10100000, pixels 0 and 2
            // are white and the other six black.
            const BYTE level = (v >> (7 - k)) & 1 ? 0xFF : 0x00;
            pixel[0] = pixel[1] = pixel[2] = level;
            if (m_bytesPerPixel == 4) {
                pixel[3] = 0xFF;
            }
        }
        m_patternIndex[v] = pattern;
    }
    return S_OK;
}

HRESULT Promote1bppToNonIndexed::CanConvert(REFWICPixelFormatGUID source, REFWICPixelFormatGUID target,
                                            BOOL* canConvert) {
    const HRESULT opening = BeginCanConvert(canConvert);
    if (FAILED(opening)) {
        return opening;
    }
    *canConvert = source == GUID_WICPixelFormatBlackWhite && GetTargetBitsPerPixel(target) != 0 ? TRUE : FALSE;
    return S_OK;
}

void Promote1bppToNonIndexed::Reset() {
    ResetCommon();
    m_targetBits = 0;
    m_patterns.clear();
    // The pointers led into the patterns just cleared, so they go as well.
    m_patternIndex.fill(nullptr);
    m_bytesPerPixel = 0;
    m_bytesPer8Pixels = 0;
}
