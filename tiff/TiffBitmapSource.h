// CTiffBitmapSource: a WIC frame decode of one TIFF page that keeps only one band in
// memory. CopyPixels decodes the bands the rectangle touches, in order; a band above
// the one held restarts the chain from the first band. Its second identity is the
// segment interface (the page's bands).
#pragma once

#include <memory>

#include "bitmap/KvWicBitmapInterfaces.h"
#include "kernel/AlignedBuffer.h"
#include "platform/com/object.h"
#include "tiff/Converter/TiffToWicConverter.h"

class CTiffBitmapSource final : public KvComObject<IWICBitmapFrameDecode, ISegmentedBitmapSource> {
public:
    static HRESULT CreateTiffSource(std::shared_ptr<TiffToWicConverter> chain, IWICBitmapFrameDecode** out);

    HRESULT Initialize(std::shared_ptr<TiffToWicConverter> chain);

    // IWICBitmapSource
    HRESULT GetSize(UINT* width, UINT* height) override;
    HRESULT GetPixelFormat(WICPixelFormatGUID* format) override;
    HRESULT GetResolution(double* dpiX, double* dpiY) override;
    HRESULT CopyPalette(IWICPalette* palette) override;
    HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) override;
    // IWICBitmapFrameDecode
    HRESULT GetMetadataQueryReader(IWICMetadataQueryReader** reader) override;
    HRESULT GetColorContexts(UINT count, IWICColorContext** contexts, UINT* actual) override;
    HRESULT GetThumbnail(IWICBitmapSource** thumbnail) override;
    // ISegmentedBitmapSource
    HRESULT GetSegmentCount(UINT* count) override;
    HRESULT GetSegmentSize(UINT* width, UINT* height) override;
    HRESULT GetSegments(UINT count, WICRect* rects, UINT* actual) override;

    enum : int { ReadNotStarted = 0, Reading = 1, ReadDone = 2, ReadFailed = 3 };
    // For tests: how many bands the chain has delivered so far.
    UINT64 BandsDecoded() const { return m_bandsDecoded; }

private:
    CTiffBitmapSource() = default;
    ~CTiffBitmapSource() override;

    std::shared_ptr<TiffToWicConverter> m_chain;
    UINT m_width = 0;
    UINT m_height = 0;
    UINT m_bitsPerPixel = 0;
    UINT m_bandWidth = 0;
    UINT m_bandHeight = 0;
    double m_dpiX = 0.0;
    double m_dpiY = 0.0;
    UINT m_rowsPerBand = 0;
    UINT m_bandCount = 0;
    IWICPalette* m_palette = nullptr;
    GUID m_pixelFormat = GUID_NULL;
    int m_readState = ReadNotStarted;
    UINT64 m_bufferedBand = ~UINT64{0};
    UINT64 m_nextBand = 0;
    UINT64 m_bandsDecoded = 0;
    KVWICKERNEL::AlignedBuffer m_band;
};
