/*
 * Supplies the shared machinery of the converters: checked work buffers, reading a source in bands
 * of rows, the opening checks of the COM slots, and palette classification. ConvertRowBands is the
 * main data path: it reads the source in place, in parallel pieces or through RowBands, and hands
 * the rows to the caller's convert function. The ConverterBase methods depend on m_source, which
 * is set before a class's set-up runs and whose presence marks the converter as initialised. The
 * palette helpers build on CopyPaletteInfo, which turns a palette into a record that the format
 * tests can query.
 */
#include "bitmap/FormatConverterUtility.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "kernel/Result.h"
#include "platform/win32/parallel.h"
#include "platform/wic/WICConcurrentReads.h"

namespace FORMATCONVERTER_UTILITY {

namespace {

// The palette record of an indexed format; false when the format is not indexed or
// the palette is missing or unreadable.
bool ReadIndexedPalette(const GUID& format, IWICPalette* palette, KviPaletteInfo* info) {
    // The format is tested first, so a palette passed along with a non-indexed format is never
    // read. A failing palette read becomes a plain false, and its HRESULT is dropped.
    return KVWICKERNEL_UTILITY::IsIndexedFormat(format) && palette != nullptr &&
           SUCCEEDED(CopyPaletteInfo(palette, info));
}

}  // namespace


HRESULT AllocateBuffer(KVWICKERNEL::AlignedBuffer& buffer, uint64_t size) {
    // Freeing before the size test means a refused request also gives up whatever the buffer held
    // before.
    buffer.Free();
    if (size == 0 || size > UINT32_MAX) {
        return E_OUTOFMEMORY;
    }
    buffer.Reset(static_cast<UINT>(size));
    return buffer.data != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT AllocateRows(KVWICKERNEL::AlignedBuffer& buffer, uint64_t stride, UINT rows) {
    const uint64_t size = stride * rows;
    // Dividing back detects a product that wrapped in 64 bits: stride 2^40 with 2^30 rows
    // multiplies to 0, and 0 / 2^40 is not 2^30. A zero stride skips the division and is refused
    // by AllocateBuffer as size 0.
    if (stride != 0 && size / stride != rows) {
        buffer.Free();
        return E_OUTOFMEMORY;
    }
    return AllocateBuffer(buffer, size);
}

HRESULT RowBands::Allocate(const WICRect& rect, uint64_t stride, uint64_t callerRowBytes) {
    const UINT height = static_cast<UINT>(rect.Height);
    const uint64_t whole = stride * height;
    if (stride == 0 || height == 0 || whole / stride != height || whole > UINT32_MAX) {
        return E_OUTOFMEMORY;
    }
    const uint64_t rowBytes = std::max(stride, callerRowBytes);
    // With 4000-byte working rows and 16000-byte caller rows, rowBytes is 16000 and a band gets
    // 1048576 / 16000 = 65 rows. A row longer than kBandBytes divides to 0 and is raised to 1. The
    // check above has already excluded a zero divisor and a zero upper bound.
    m_bandRows = static_cast<UINT>(std::clamp<uint64_t>(kBandBytes / rowBytes, 1, height));
    m_stride = static_cast<UINT>(stride);
    m_rect = rect;
    // The band starts with height 0 at the rectangle's top, so the first Next lands on the first
    // row. Next must therefore be called before Band or Rows describe anything to read.
    m_band = WICRect{rect.X, rect.Y, rect.Width, 0};
    return AllocateRows(m_buffer, stride, m_bandRows);
}

bool RowBands::Next() {
    // The next band begins where the current one ends; the sums are 64-bit so that Y plus Height
    // cannot overflow an INT. For 150 rows in bands of 65 the heights are 65, 65 and 20. After the
    // last band the function returns false and leaves m_band unchanged.
    const int64_t top = int64_t{m_band.Y} + m_band.Height;
    const int64_t end = int64_t{m_rect.Y} + m_rect.Height;
    if (top >= end) {
        return false;
    }
    m_band.Y = static_cast<INT>(top);
    m_band.Height = static_cast<INT>(std::min<int64_t>(m_bandRows, end - top));
    return true;
}

HRESULT ConvertRowBands(IWICBitmapSource* source, const WICRect& rect, uint64_t stride, uint64_t callerRowBytes,
                        const std::function<void(const BYTE* rows, size_t rowStride, UINT firstRow, UINT count)>&
                            convert) {
    KV_FUNCTION_NAME("FORMATCONVERTER_UTILITY::ConvertRowBands");
    const UINT height = static_cast<UINT>(rect.Height);
    const uint64_t rowBytes = std::max(stride, callerRowBytes);
    // Sizes the working rows would refuse are left to the paths below, which refuse them.
    const uint64_t working = stride * height;
    const bool workable = stride != 0 && height != 0 && working / stride == height && working <= UINT32_MAX;
    KvComPtr<IWICBitmapLock> lock;
    const BYTE* pixels = nullptr;
    UINT pixelStride = 0;
    // A failed lock is not an error; control falls through to the copying paths. On success the
    // lock object keeps the pixels available until the function returns. No CopyPixels call is
    // made here, so the bands go to ForBands without asking whether the source allows concurrent
    // reads.
    if (workable &&
        SUCCEEDED(KVWICKERNEL_UTILITY::LockInPlaceForRead(source, rect, lock.put(), &pixels, &pixelStride))) {
        KvParallel::ForBands(height, static_cast<size_t>(rowBytes), [&](UINT begin, UINT end) {
            convert(pixels + static_cast<size_t>(begin) * pixelStride, pixelStride, begin, end - begin);
        });
        return S_OK;
    }
    // The source is asked about concurrent reads last, once there is more than one thread and
    // enough bytes for over two minimum bands.
    const bool parallel = KvParallel::ThreadCount() > 1 && rowBytes * height > 2 * KvParallel::kMinBandBytes &&
                          KvAllowsConcurrentReads(source);
    if (!parallel) {
        RowBands bands;
        KV_RETURN_IF_FAILED(bands.Allocate(rect, stride, callerRowBytes));
        // The same buffer is refilled for each band, so convert must be done with the rows when it
        // returns. A failing read ends the loop, and rows converted earlier stay in the caller's
        // output.
        while (bands.Next()) {
            KV_RETURN_IF_FAILED(source->CopyPixels(&bands.Band(), bands.Stride(), bands.BandSize(), bands.get()));
            convert(bands.get(), bands.Stride(), bands.FirstRow(), bands.Rows());
        }
        return S_OK;
    }
    const uint64_t whole = stride * height;
    // Sizes that were not workable can still arrive here, because RowBands::Allocate makes this
    // check just for the sequential path. It also keeps rowBytes and height nonzero for the
    // division and clamp below.
    if (stride == 0 || height == 0 || whole / stride != height || whole > UINT32_MAX) {
        return E_OUTOFMEMORY;
    }
    // Each band reads through a cache-sized buffer of its own.
    const UINT pieceRows = static_cast<UINT>(std::clamp<uint64_t>(KvParallel::kMinBandBytes / rowBytes, 1, height));
    std::atomic<HRESULT> failure{S_OK};
    KvParallel::ForBands(height, static_cast<size_t>(rowBytes), [&](UINT begin, UINT end) {
        KVWICKERNEL::AlignedBuffer buffer;
        // A band shorter than a piece allocates just its own rows. With pieceRows 4, the band from
        // 10 to 20 is read as pieces at 10, 14 and 18 holding 4, 4 and 2 rows.
        HRESULT hr = AllocateRows(buffer, stride, std::min(pieceRows, end - begin));
        for (UINT y = begin; SUCCEEDED(hr) && y < end; y += pieceRows) {
            // Polled before each piece so that other bands stop soon after a failure; a read
            // already under way still finishes. Relaxed order is enough because the value serves
            // here just to skip work.
            if (FAILED(failure.load(std::memory_order_relaxed))) {
                return;
            }
            const UINT rows = std::min(pieceRows, end - y);
            // y counts from the rectangle's top, so the source needs rect.Y added, while convert
            // receives y as it is.
            const WICRect piece{rect.X, rect.Y + static_cast<INT>(y), rect.Width, static_cast<INT>(rows)};
            hr = source->CopyPixels(&piece, static_cast<UINT>(stride), static_cast<UINT>(stride * rows), buffer.data);
            if (SUCCEEDED(hr)) {
                convert(buffer.data, static_cast<size_t>(stride), y, rows);
            }
        }
        if (FAILED(hr)) {
            HRESULT expected = S_OK;
            // The exchange succeeds only while S_OK is stored, so the first failure recorded wins,
            // which need not be the one nearest the top.
            failure.compare_exchange_strong(expected, hr);
        }
    });
    KV_RETURN_IF_FAILED(failure.load());
    return S_OK;
}

std::unique_ptr<KVWICKERNEL_TRACE::PerformanceTimer> MakeConverterTimer(const char* name, const char* variant,
                                                                        UINT width, UINT height,
                                                                        const char* description) {
    auto timer = std::make_unique<KVWICKERNEL_TRACE::PerformanceTimer>(name, false,
                                                                       KVWICKERNEL_TRACE::TimersReport());
    if (variant != nullptr) {
        timer->AppendName(variant);
    }
    timer->AppendNameFormat(", dimensions: (%d, %d)", static_cast<int>(width), static_cast<int>(height));
    // This is 1000 times 1048576, which gives milliseconds per 2^20 pixels.
    timer->normalizationFactor = 1048576000.0;
    timer->description = description;
    return timer;
}

bool ResolveRect(const WICRect* rect, UINT width, UINT height, WICRect* out) {
    if (rect == nullptr) {
        *out = WICRect{0, 0, static_cast<INT>(width), static_cast<INT>(height)};
        return true;
    }
    // On refusal *out is left untouched, so callers must test the result before using it.
    if (!KVWICKERNEL_UTILITY::ValidateRect(rect, width, height)) {
        return false;
    }
    *out = *rect;
    return true;
}

HRESULT ConverterBase::GetSize(UINT* width, UINT* height) {
    if (!IsInitialized()) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    // Asks the source on each call, unlike CopyStoredSize, which answers from the size kept in
    // m_width and m_height.
    return m_source->GetSize(width, height);
}

HRESULT ConverterBase::GetPixelFormat(WICPixelFormatGUID* format) {
    if (!IsInitialized()) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    if (format == nullptr) {
        return E_INVALIDARG;
    }
    *format = m_targetFormat;
    return S_OK;
}

HRESULT ConverterBase::GetResolution(double* dpiX, double* dpiY) {
    if (!IsInitialized()) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    return m_source->GetResolution(dpiX, dpiY);
}

HRESULT ConverterBase::CopyStoredSize(UINT* width, UINT* height) const {
    if (!IsInitialized()) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    if (width == nullptr || height == nullptr) {
        return E_INVALIDARG;
    }
    *width = m_width;
    *height = m_height;
    return S_OK;
}

void ConverterBase::ResetCommon() {
    // Dropping the source is what makes IsInitialized false and lets InitializeWith accept a new
    // call.
    m_source = nullptr;
    m_targetFormat = GUID_NULL;
    m_sourceFormat = GUID_NULL;
    m_width = 0;
    m_height = 0;
    m_timer.reset();
}

HRESULT ConverterBase::BeginCanConvert(const BOOL* canConvert) const {
    if (!IsInitialized()) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    return canConvert == nullptr ? E_INVALIDARG : S_OK;
}

HRESULT ConverterBase::ReadSourceFormatAndSize() {
    HRESULT hr = m_source->GetPixelFormat(&m_sourceFormat);
    if (SUCCEEDED(hr)) {
        hr = m_source->GetSize(&m_width, &m_height);
    }
    return hr;
}

HRESULT ConverterBase::ConfirmCanConvert(HRESULT refusal) {
    BOOL can = FALSE;
    // Needs m_source set, since BeginCanConvert refuses an uninitialised converter, and
    // m_sourceFormat already read, so it belongs after ReadSourceFormatAndSize.
    const HRESULT hr = CanConvert(m_sourceFormat, m_targetFormat, &can);
    if (FAILED(hr)) {
        return hr;
    }
    return can ? S_OK : refusal;
}

// The order of the checks decides which error a caller sees: a null buffer with too small a
// bufferSize gives bufferError, not E_INVALIDARG. The size test uses the resolved rectangle, so a
// null rect is measured as the whole image. resolved is already filled when a buffer check fails.
HRESULT ConverterBase::BeginCopyPixels(const WICRect* rect, UINT bitsPerPixel, UINT stride, UINT bufferSize,
                                       const BYTE* buffer, HRESULT bufferError, WICRect* resolved) const {
    if (!IsInitialized()) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    if (!ResolveRect(rect, m_width, m_height, resolved)) {
        return E_INVALIDARG;
    }
    if (!KVWICKERNEL_UTILITY::ValidateBufferSize(bitsPerPixel, static_cast<UINT>(resolved->Width),
                                                 static_cast<UINT>(resolved->Height), stride, bufferSize)) {
        return bufferError;
    }
    if (buffer == nullptr) {
        return E_INVALIDARG;
    }
    return S_OK;
}

// Both sizes are written even when the answer is false. The rectangle is not compared with the
// image here, just with the buffer's capacity.
bool ConverterBase::RewritableBuffer(const WICRect* rect, UINT bitsPerPixel, UINT stride, UINT bufferSize,
                                     const BYTE* buffer, UINT* width, UINT* height) const {
    *width = rect ? static_cast<UINT>(rect->Width) : m_width;
    *height = rect ? static_cast<UINT>(rect->Height) : m_height;
    return buffer != nullptr &&
           KVWICKERNEL_UTILITY::ValidateBufferSize(bitsPerPixel, *width, *height, stride, bufferSize);
}

HRESULT ConverterBase::CopyNoPalette(IWICPalette* palette) const {
    if (!IsInitialized()) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    if (palette == nullptr) {
        return E_INVALIDARG;
    }
    return WINCODEC_ERR_PALETTEUNAVAILABLE;
}

HRESULT ConverterBase::CopyHeldPalette(IWICPalette* palette, IWICPalette* held) const {
    if (!IsInitialized()) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    if (palette == nullptr) {
        return E_INVALIDARG;
    }
    if (held == nullptr) {
        return WINCODEC_ERR_PALETTEUNAVAILABLE;
    }
    return palette->InitializeFromPalette(held);
}

// Differs from CopyHeldPalette in passing a null held palette on, so the result is then whatever
// InitializeFromPalette answers.
HRESULT ConverterBase::CopyHeldPaletteUnchecked(IWICPalette* palette, IWICPalette* held) const {
    if (!IsInitialized()) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    if (palette == nullptr) {
        return E_INVALIDARG;
    }
    return palette->InitializeFromPalette(held);
}

HRESULT CopyPaletteInfo(IWICPalette* palette, KviPaletteInfo* info) {
    KV_FUNCTION_NAME("FORMATCONVERTER_UTILITY::CopyPaletteInfo");
    if (palette == nullptr || info == nullptr) {
        return E_INVALIDARG;
    }
    info->Clear();
    UINT count = 0;
    KV_RETURN_IF_FAILED(palette->GetColors(256, info->colors, &count));
    KV_RETURN_HR_IF(WINCODEC_ERR_UNEXPECTEDSIZE, count == 0 || count > 256);
    // The count must be in place before DetectPaletteType classifies the record. After a failure
    // info may be partly filled and should not be used.
    info->count = count;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::DetectPaletteType(info));
    return S_OK;
}

HRESULT GetIntermediateFormatForPalette(IWICPalette* palette, GUID* format) {
    KV_FUNCTION_NAME("FORMATCONVERTER_UTILITY::GetIntermediateFormatForPalette");
    if (palette == nullptr || format == nullptr) {
        return E_INVALIDARG;
    }
    KviPaletteInfo info;
    KV_RETURN_IF_FAILED(CopyPaletteInfo(palette, &info));
    // Alpha is tested before gray, so a gray palette with a transparent entry goes to 32bppBGRA;
    // 8bppGray would lose the transparency.
    if (info.hasAlpha) {
        *format = GUID_WICPixelFormat32bppBGRA;
    } else if (info.IsGrayPalette()) {
        *format = GUID_WICPixelFormat8bppGray;
    } else {
        *format = GUID_WICPixelFormat24bppBGR;
    }
    return S_OK;
}

GUID GetBGROrderFormat(const GUID& format) {
    if (format == GUID_WICPixelFormat32bppRGBA) {
        return GUID_WICPixelFormat32bppBGRA;
    }
    if (format == GUID_WICPixelFormat32bppPRGBA) {
        return GUID_WICPixelFormat32bppPBGRA;
    }
    return format;
}

bool IsBlackWhiteEquivalent(const GUID& format, IWICPalette* palette) {
    if (format == GUID_WICPixelFormatBlackWhite) {
        return true;
    }
    KviPaletteInfo info;
    // The count must be exactly 2: a palette with further entries after black and white does not
    // qualify, since its indices could name other colours.
    return ReadIndexedPalette(format, palette, &info) && info.count == 2 && info.isBlackWhite;
}

bool IsGray8Equivalent(const GUID& format, IWICPalette* palette) {
    if (format == GUID_WICPixelFormat8bppGray) {
        return true;
    }
    KviPaletteInfo info;
    // All 256 entries are required so that an index equals its gray level, for example index 77
    // meaning gray 77. A 16-entry ramp fails, as its indices would have to be scaled.
    return ReadIndexedPalette(format, palette, &info) && info.count == 256 && info.isGrayRamp;
}

}  // namespace FORMATCONVERTER_UTILITY
