// CTiffStreamWriter: writes one TIFF page into a stream through libtiff, either from a
// WIC bitmap source (converted to the layout nearest to it that the compression can
// store) or by copying a page of another TIFF with its compressed strips or tiles
// unchanged. Opened in mode "a" it appends the page to the existing file, in mode
// "w" it starts a new one.
//
// A page that fails after Initialize is abandoned when the writer is destroyed: the
// write procedure refuses, libtiff is closed without writing its directory, and the
// stream is cut back to the size it had when the writer opened it. An abandoned
// append therefore leaves the file byte for byte as it was; a new file ends empty.
#pragma once

#include <vector>

#include "bitmap/KviImageInfo.h"
#include "bitmap/KvWicFileFormat.h"
#include "platform/com/comptr.h"
#include "platform/wic/wincodec.h"
#include "tiff/CTiffStream.h"

class CTiffStreamWriter : public CTiffStream {
public:
    // JPEG pages are one strip, fed to libtiff in bands of at most this many rows.
    static constexpr UINT kJpegBandRows = 256;

    CTiffStreamWriter() = default;
    ~CTiffStreamWriter() override;

    HRESULT Initialize(IStream* stream, bool append);
    // One page from a bitmap; the file-format code chooses the compression, quality
    // matters only for JPEG.
    HRESULT SaveBitmapToTiff(IWICBitmapSource* source, KvWicFileFormat format, int quality);
    // Copies the current page of an open libtiff handle without decoding it.
    // HRESULT_FROM_WIN32(ERROR_UNSUPPORTED_TYPE): the page cannot be copied raw and is
    // to be decoded and encoded instead.
    HRESULT SaveTiffToTiff(TIFF* sourcePage);

    // The tag values chosen for the page (for tests).
    UINT SamplesPerPixel() const { return m_samplesPerPixel; }
    UINT BitsPerSample() const { return m_bitsPerSample; }
    UINT Photometric() const { return m_photometric; }
    UINT Compression() const { return m_compression; }
    UINT RowsPerStrip() const { return m_rowsPerStrip; }

private:
    HRESULT UpdateImageInfo();
    HRESULT CodecToCompression(KvWicFileFormat format);
    HRESULT InitFactory();
    HRESULT ConvertToNearestFormat();
    HRESULT ConvertToNearestFormat_Lossless();
    HRESULT ConvertToNearestFormat_Bitonal(bool group4);
    HRESULT ConvertToNearestFormat_Gray();
    HRESULT ConvertToNearestFormat_Color();
    HRESULT ConvertToNearestFormat_Paletted();
    HRESULT ConvertToNearestFormat_Jpeg();
    HRESULT ComputeRowsPerStrip();
    HRESULT WriteBitmapTiffHeader(int quality);
    HRESULT WritePalette();
    HRESULT WritePredictor();
    HRESULT CopyBitmapStripsToTiff();
    HRESULT CopyRawData(TIFF* source, bool tiled, bool reverseBits);

    // The source through a format converter to format.
    HRESULT ConvertSource(const GUID& format, WICBitmapDitherType dither, IWICPalette* palette,
                          WICBitmapPaletteType translation);
    // Whether the source's pixels carry alpha (the engine's alpha formats and any other
    // format the platform says supports transparency).
    bool SourceHasAlpha();
    // Flush and mark the page complete.
    HRESULT FinishPage(const char* function, const char* file, int line);
    // Closes libtiff without its directory and cuts the stream back.
    void Abandon();

    UINT m_samplesPerPixel = 3;
    UINT m_bitsPerSample = 8;
    UINT m_photometric = 2;
    UINT m_compression = 0xFFFFFFFF;
    UINT64 m_rowBytes = 0;
    UINT m_rowsPerStrip = 0;
    UINT m_inkSet = 0;
    std::vector<uint16_t> m_extraSamples;
    bool m_invert = false;
    bool m_swapRedBlue = false;
    KvComPtr<IWICBitmapSource> m_source;
    KviImageInfo m_imageInfo;
    KviPaletteInfo m_paletteInfo;
    KvComPtr<IWICImagingFactory> m_factory;

    bool m_opened = false;        // Initialize succeeded: there is something to undo
    bool m_pageComplete = false;  // the page was flushed whole
    UINT64 m_sizeAtOpen = 0;      // the stream's size before libtiff touched it
};
