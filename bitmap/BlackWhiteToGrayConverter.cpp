/*
 * Unpacks 1-bit rows into bytes of 0x00 or 0xFF as a WIC format converter. InitializeCore gathers
 * the source palette, checks formats and depths, and builds the lookup table if the object has
 * none yet. CopyPixels reads the packed rows in strips, on several threads when the source allows
 * it, and ExpandRow turns them into gray through the table. The threads share the table for
 * reading only, while their working buffers are separate.
 */
#include "bitmap/BlackWhiteToGrayConverter.h"

#include <algorithm>
#include <cstring>

#include "kernel/Result.h"
#include "platform/win32/parallel.h"
#include "platform/wic/WICConcurrentReads.h"

using FORMATCONVERTER_UTILITY::TimerRun;

namespace {

// Caps the working buffer of a band. At 4000 pixels a packed row is 500 bytes, so a strip needs at
// most 128,000.
constexpr UINT kStripRows = 256;
constexpr uint64_t kTableBytes = 256 * 8;

}  // namespace

HRESULT BlackWhiteToGrayConverter::CreateObject(IWICFormatConverter** out) {
    KV_FUNCTION_NAME("BlackWhiteToGrayConverter::CreateObject");
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    KV_RETURN_IF_FAILED(FORMATCONVERTER_UTILITY::CreateConverterObject<BlackWhiteToGrayConverter>(out));
    return S_OK;
}

void BlackWhiteToGrayConverter::ExpandRow(BYTE* destination, const BYTE* source, UINT width, const BYTE* table) {
    // A width of 13 gives one whole byte through the table and a rest of 5 pixels taken bit by
    // bit. Copying a full table entry for the rest would write past the row's width.
    const UINT whole = width / 8;
    for (UINT i = 0; i < whole; ++i) {
        std::memcpy(destination + 8 * static_cast<size_t>(i), table + 8 * static_cast<size_t>(source[i]), 8);
    }
    const UINT rest = width % 8;
    // With a width that is a multiple of 8 there is no further byte to read, so source[whole] is
    // touched only when pixels remain.
    if (rest != 0) {
        const BYTE last = source[whole];
        BYTE* out = destination + 8 * static_cast<size_t>(whole);
        for (UINT i = 0; i < rest; ++i) {
            // The top bit is the leftmost pixel: a last byte of 0xA0 with 3 pixels left gives FF
            // 00 FF. The table is built in the same bit order, and the two must agree.
            out[i] = (last >> (7 - i)) & 1 ? 0xFF : 0x00;
        }
    }
}

HRESULT BlackWhiteToGrayConverter::GetSize(UINT* width, UINT* height) { return CopyStoredSize(width, height); }

HRESULT BlackWhiteToGrayConverter::CopyPalette(IWICPalette* palette) {
    return CopyHeldPalette(palette, m_targetPalette.get());
}

HRESULT BlackWhiteToGrayConverter::CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) {
    KV_FUNCTION_NAME("BlackWhiteToGrayConverter::CopyPixels");
    // Callers rely on E_INVALIDARG for a short buffer, not the insufficient-buffer code.
    WICRect r;
    const HRESULT hr = BeginCopyPixels(rect, m_targetBits, stride, bufferSize, buffer, E_INVALIDARG, &r);
    if (FAILED(hr)) {
        return hr;
    }
    const UINT width = static_cast<UINT>(r.Width);
    const UINT height = static_cast<UINT>(r.Height);
    // This run covers the source reads as well as the expansion.
    TimerRun run(m_timer.get());
    // Rounds up to whole bytes, 13 pixels to 2. The sum is widened first so that adding 7 cannot
    // wrap.
    const UINT tempStride = static_cast<UINT>((static_cast<uint64_t>(width) + 7) / 8);
    const BYTE* table = m_table->data;
    // Rows [begin, end) of the rectangle, read in strips of at most kStripRows rows
    // through working rows of their own.
    auto expandRows = [&](UINT begin, UINT end) -> HRESULT {
        const UINT stripRows = std::min(end - begin, kStripRows);
        KVWICKERNEL::AlignedBuffer temp;
        KV_RETURN_IF_FAILED(FORMATCONVERTER_UTILITY::AllocateRows(temp, tempStride, stripRows));
        BYTE* out = buffer + static_cast<size_t>(begin) * stride;
        for (UINT y0 = begin; y0 < end; y0 += stripRows) {
            // The last strip may be shorter: 600 rows are read as 256, 256 and 88.
            const UINT rows = std::min(stripRows, end - y0);
            // y0 counts from the top of the rectangle, so r.Y is added for the source but not for
            // the buffer. With r.Y at 100, y0 of 256 reads source row 356 and fills buffer row
            // 256. ExpandRow takes the top bit of the first byte as pixel r.X, whatever r.X is.
            const WICRect strip{r.X, r.Y + static_cast<INT>(y0), r.Width, static_cast<INT>(rows)};
            KV_RETURN_IF_FAILED(m_source->CopyPixels(&strip, tempStride, temp.size, temp.data));
            for (UINT i = 0; i < rows; ++i) {
                ExpandRow(out, temp.data + static_cast<size_t>(i) * tempStride, width, table);
                out += stride;
            }
        }
        return S_OK;
    };
    // A source that may be read from several threads is read a band of rows at a time
    // on the engine's threads; others in order.
    if (height > 0 && KvParallel::ThreadCount() > 1 && KvAllowsConcurrentReads(m_source)) {
        KV_RETURN_IF_FAILED(KvParallel::TryBands(height, width, expandRows));
    } else {
        KV_RETURN_IF_FAILED(expandRows(0, height));
    }
    m_timer->AddWorkDone(static_cast<int64_t>(width) * height);
    return S_OK;
}

HRESULT BlackWhiteToGrayConverter::Initialize(IWICBitmapSource* source, REFWICPixelFormatGUID targetFormat,
                                              WICBitmapDitherType, IWICPalette* palette, double,
                                              WICBitmapPaletteType) {
    KV_TRACE_SCOPE("BlackWhiteToGrayConverter::Initialize", 255);
    return InitializeWith(source, targetFormat, palette, false, [&] {
        // Held before InitializeCore runs, because CanConvert judges the target format together
        // with this palette.
        m_targetPalette = palette;
        return InitializeCore();
    });
}

HRESULT BlackWhiteToGrayConverter::InitializeCore() {
    KV_FUNCTION_NAME("BlackWhiteToGrayConverter::InitializeCore");
    KvComPtr<IWICImagingFactory> factory;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImagingFactory(factory.put()));
    KV_RETURN_IF_FAILED(ReadSourceFormatAndSize());
    // An indexed source can only be judged by its colours, so its palette is fetched ahead of the
    // conversion check.
    if (KVWICKERNEL_UTILITY::IsIndexedFormat(m_sourceFormat)) {
        KV_RETURN_IF_FAILED(factory->CreatePalette(m_sourcePalette.put()));
        KV_RETURN_IF_FAILED(m_source->CopyPalette(m_sourcePalette.get()));
    }
    KV_RETURN_IF_FAILED(ConfirmCanConvert(E_INVALIDARG));
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(m_targetFormat, &m_targetBits));
    // The kernel reads packed 1-bit rows and writes one byte per pixel; an equivalent
    // format of another depth (an 8-bit index with two colours) would be misread.
    UINT sourceBits = 0;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(m_sourceFormat, &sourceBits));
    KV_RETURN_HR_IF(E_INVALIDARG, sourceBits != 1 || m_targetBits != 8);
    // The table depends on no format or palette, so one built by an earlier Initialize still
    // holds.
    if (!m_table) {
        KV_RETURN_IF_FAILED(BuildExpansionTable());
    }
    m_timer = FORMATCONVERTER_UTILITY::MakeConverterTimer("BlackWhiteToGrayConverter::TotalTime", nullptr, m_width,
                                                          m_height, "msecs per megapixels");
    return S_OK;
}

HRESULT BlackWhiteToGrayConverter::BuildExpansionTable() {
    // Filled as a local and moved into the member at the end, so a failed allocation leaves
    // m_table empty and a later Initialize tries again.
    auto table = std::make_unique<KVWICKERNEL::AlignedBuffer>();
    if (FAILED(FORMATCONVERTER_UTILITY::AllocateBuffer(*table, kTableBytes))) {
        return E_OUTOFMEMORY;
    }
    BYTE* entry = table->data;
    for (UINT v = 0; v < 256; ++v, entry += 8) {
        for (UINT i = 0; i < 8; ++i) {
            // Entry 0x81 becomes FF 00 00 00 00 00 00 FF.
            entry[i] = (v >> (7 - i)) & 1 ? 0xFF : 0x00;
        }
    }
    m_table = std::move(table);
    return S_OK;
}

HRESULT BlackWhiteToGrayConverter::CanConvert(REFWICPixelFormatGUID source, REFWICPixelFormatGUID target,
                                              BOOL* canConvert) {
    const HRESULT opening = BeginCanConvert(canConvert);
    if (FAILED(opening)) {
        return opening;
    }
    // The answer uses the palettes held at the time, so it may differ before and after Initialize
    // for the same two formats. A refusal is S_FALSE, which FAILED does not catch.
    const bool ok = FORMATCONVERTER_UTILITY::IsBlackWhiteEquivalent(source, m_sourcePalette.get()) &&
                    FORMATCONVERTER_UTILITY::IsGray8Equivalent(target, m_targetPalette.get());
    *canConvert = ok ? TRUE : FALSE;
    return ok ? S_OK : S_FALSE;
}

void BlackWhiteToGrayConverter::Reset() {
    ResetCommon();
    m_targetBits = 0;
    // Dropping the palettes keeps CanConvert from judging a new source by the previous one's
    // colours.
    m_sourcePalette = nullptr;
    m_targetPalette = nullptr;
}
