// What the engine's format converters share: the utilities of FORMATCONVERTER_UTILITY,
// the creation helper the resolver builds every converter with, and the common slots,
// buffers and timers of the converter classes.
#pragma once

#include <cstdlib>
#include <functional>
#include <memory>

#include "bitmap/KvWicKernelUtil_Base.h"
#include "kernel/AlignedBuffer.h"
#include "kernel/Trace.h"
#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/win32/error.h"
#include "platform/wic/wincodec.h"

namespace FORMATCONVERTER_UTILITY {

HRESULT CopyPaletteInfo(IWICPalette* palette, KviPaletteInfo* info);
// The format an image with this palette can be held in without an index.
HRESULT GetIntermediateFormatForPalette(IWICPalette* palette, GUID* format);
// 32bppRGBA -> 32bppBGRA, 32bppPRGBA -> 32bppPBGRA, any other format itself.
GUID GetBGROrderFormat(const GUID& format);
// BlackWhite, or an indexed format whose palette is exactly black then white.
bool IsBlackWhiteEquivalent(const GUID& format, IWICPalette* palette);
// 8bppGray, or an indexed format whose palette is the ascending 256-gray ramp.
bool IsGray8Equivalent(const GUID& format, IWICPalette* palette);

using CreateObjectFunction = HRESULT (*)(IWICFormatConverter** out);

// The body of CreateAndInitialize; lives with the resolver, whose file its log lines name.
HRESULT CreateAndInitializeWith(CreateObjectFunction create, IWICBitmapSource* source, const GUID& format,
                                WICBitmapDitherType dither, IWICPalette* palette,
                                WICBitmapPaletteType paletteTranslate, IWICFormatConverter** out,
                                double alphaThresholdPercent);

template <class T>
HRESULT CreateAndInitialize(IWICBitmapSource* source, const GUID& format, WICBitmapDitherType dither,
                            IWICPalette* palette, WICBitmapPaletteType paletteTranslate, IWICFormatConverter** out,
                            double alphaThresholdPercent) {
    return CreateAndInitializeWith(&T::CreateObject, source, format, dither, palette, paletteTranslate, out,
                                   alphaThresholdPercent);
}

// The engine's zeroed, 16-byte-aligned work buffer for a size computed in 64 bits:
// E_OUTOFMEMORY when the size is 0, does not fit the buffer's 32-bit size, or cannot
// be had.
HRESULT AllocateBuffer(KVWICKERNEL::AlignedBuffer& buffer, uint64_t size);
// The working buffer of a CopyPixels: rows of stride bytes, whose size must fit the
// UINT the source's CopyPixels takes.
HRESULT AllocateRows(KVWICKERNEL::AlignedBuffer& buffer, uint64_t stride, UINT rows);

// The working buffer of a CopyPixels that reads its source a band of rows at a time, so
// that a large request neither allocates and faults in a block as large as itself nor
// lets the rows leave the cache between the source's write and the kernel's read. The
// whole rectangle's working size must still fit the UINT a source's CopyPixels takes,
// as when it was read in one piece. Bands are cut on the wider of the working row and
// the caller's row, so that an expanding converter writes cache-sized pieces too.
class RowBands {
public:
    static constexpr uint64_t kBandBytes = uint64_t{1} << 20;

    // One zero-filled buffer for a band of rows of stride bytes; E_OUTOFMEMORY when the
    // whole rectangle's working size is 0 or does not fit a UINT, or no memory.
    HRESULT Allocate(const WICRect& rect, uint64_t stride, uint64_t callerRowBytes);
    // Moves to the next band; false after the last.
    bool Next();
    // The band in image coordinates, and its first row counted from the rectangle's top.
    const WICRect& Band() const { return m_band; }
    UINT FirstRow() const { return static_cast<UINT>(m_band.Y - m_rect.Y); }
    UINT Rows() const { return static_cast<UINT>(m_band.Height); }
    UINT Stride() const { return m_stride; }
    // The bytes the band's rows take in the buffer.
    UINT BandSize() const { return m_stride * Rows(); }
    BYTE* get() const { return m_buffer.data; }

private:
    WICRect m_rect{};
    WICRect m_band{};
    UINT m_stride = 0;
    UINT m_bandRows = 0;
    KVWICKERNEL::AlignedBuffer m_buffer;
};

// The rows of rect read from source and handed to convert(rows, rowStride, firstRow,
// count), firstRow counted from the rectangle's top, a band at a time. An engine
// bitmap whose storage holds the rectangle in place is read where it lies (rowStride
// is then its own, and rows need not be aligned); other sources are read into working
// rows of stride bytes. Where the source allows concurrent reads the bands run on
// the engine's threads, each reading into a buffer of its own, so convert must write
// only its own rows; otherwise they run in order as RowBands gives them. The same
// sizes are refused as RowBands refuses; the first failing read's HRESULT is
// returned, and no band starts after it.
HRESULT ConvertRowBands(IWICBitmapSource* source, const WICRect& rect, uint64_t stride, uint64_t callerRowBytes,
                        const std::function<void(const BYTE* rows, size_t rowStride, UINT firstRow, UINT count)>&
                            convert);

// The timer of the common convention: reports at TraceLevel >= 4 with TraceType bit 2,
// named name + ", dimensions: (w, h)", in milliseconds per 2^20 pixels.
std::unique_ptr<KVWICKERNEL_TRACE::PerformanceTimer> MakeConverterTimer(const char* name, const char* variant,
                                                                        UINT width, UINT height,
                                                                        const char* description);

// Runs a timer for the life of a scope, so every return stops it.
class TimerRun {
public:
    explicit TimerRun(KVWICKERNEL_TRACE::PerformanceTimer* timer) : m_timer(timer) {
        if (m_timer) {
            m_timer->Start();
        }
    }
    ~TimerRun() {
        if (m_timer) {
            m_timer->Stop();
        }
    }
    TimerRun(const TimerRun&) = delete;
    TimerRun& operator=(const TimerRun&) = delete;

private:
    KVWICKERNEL_TRACE::PerformanceTimer* m_timer;
};

// The rectangle a CopyPixels call covers: the whole image for null, else *rect when it
// lies inside the image.
bool ResolveRect(const WICRect* rect, UINT width, UINT height, WICRect* out);

// Common slots of the engine's converters. A converter is initialised exactly when it
// holds a source.
class ConverterBase : public KvComObject<IWICFormatConverter> {
public:
    HRESULT GetSize(UINT* width, UINT* height) override;
    HRESULT GetPixelFormat(WICPixelFormatGUID* format) override;
    HRESULT GetResolution(double* dpiX, double* dpiY) override;

    // The converter's class name and the source it reads, for naming chains.
    virtual const char* ConverterName() const = 0;
    IWICBitmapSource* ConverterSource() const { return m_source.get(); }

protected:
    bool IsInitialized() const { return m_source != nullptr; }
    // The three CopyPalette behaviours: none, the held palette, the held one unchecked.
    HRESULT CopyNoPalette(IWICPalette* palette) const;
    HRESULT CopyHeldPalette(IWICPalette* palette, IWICPalette* held) const;
    HRESULT CopyHeldPaletteUnchecked(IWICPalette* palette, IWICPalette* held) const;
    // GetSize of the classes that answer with the size read at Initialize.
    HRESULT CopyStoredSize(UINT* width, UINT* height) const;

    // The Initialize protocol: a second call is refused (not logged), so is a null source
    // and, where asked, an indexed target without a palette; then the source and target
    // are stored and core, the class's own set-up, runs. A failure of core ends in
    // Reset, which leaves the converter uninitialised and reusable.
    template <class Core>
    HRESULT InitializeWith(IWICBitmapSource* source, const GUID& targetFormat, IWICPalette* palette,
                           bool indexedTargetNeedsPalette, Core&& core) {
        if (IsInitialized()) {
            return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
        }
        if (source == nullptr ||
            (indexedTargetNeedsPalette && KVWICKERNEL_UTILITY::IsIndexedFormat(targetFormat) && palette == nullptr)) {
            return E_INVALIDARG;
        }
        m_source = source;
        m_targetFormat = targetFormat;
        const HRESULT hr = core();
        if (FAILED(hr)) {
            Reset();
        }
        return hr;
    }
    virtual void Reset() = 0;
    // What every Reset clears: source, formats, size and timer.
    void ResetCommon();

    // The opening of CanConvert, logging nothing: not initialised, a null out-argument.
    HRESULT BeginCanConvert(const BOOL* canConvert) const;

    // Steps of InitializeCore. They log nothing, so that the class's own function logs
    // their failures under its name: the source's format then its size; the class's
    // own CanConvert through the virtual slot, a FALSE answer given as refusal.
    HRESULT ReadSourceFormatAndSize();
    HRESULT ConfirmCanConvert(HRESULT refusal);

    // The opening of a converter's own CopyPixels, logging nothing: not initialised; the
    // rectangle (the whole image for null) outside the image gives E_INVALIDARG; a
    // caller's buffer too small for it at bitsPerPixel gives bufferError, a null one
    // E_INVALIDARG.
    HRESULT BeginCopyPixels(const WICRect* rect, UINT bitsPerPixel, UINT stride, UINT bufferSize,
                            const BYTE* buffer, HRESULT bufferError, WICRect* resolved) const;
    // For the classes that let the source fill the caller's buffer and rewrite it in
    // place: the size of the rectangle asked for, and whether the buffer holds it at
    // bitsPerPixel (a source that answers loosely must not make us write past it).
    bool RewritableBuffer(const WICRect* rect, UINT bitsPerPixel, UINT stride, UINT bufferSize, const BYTE* buffer,
                          UINT* width, UINT* height) const;

    KvComPtr<IWICBitmapSource> m_source;
    GUID m_targetFormat{};
    GUID m_sourceFormat{};
    UINT m_width = 0;
    UINT m_height = 0;
    std::unique_ptr<KVWICKERNEL_TRACE::PerformanceTimer> m_timer;
};

// CreateObject of a converter class: the object starts with count 0 and gets its one
// reference from the query.
template <class T>
HRESULT CreateConverterObject(IWICFormatConverter** out) {
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    T* object = new (std::nothrow) T();
    if (object == nullptr) {
        return E_OUTOFMEMORY;
    }
    // The extra reference destroys the object when the query fails.
    object->AddRef();
    const HRESULT hr = object->QueryInterface(KV_IID_OF(IWICFormatConverter), reinterpret_cast<void**>(out));
    object->Release();
    return hr;
}

}  // namespace FORMATCONVERTER_UTILITY
