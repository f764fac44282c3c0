/*
 * Delivers subsampled YCbCr strip pages one block row at a time, a block row being
 * subsamplingVertical image rows. Restart must come first, since it counts the block rows. GetData
 * then takes one of two ways: with vertical subsampling it cuts the block row from a buffered
 * whole strip, without it a block row is a single image row and libtiff's scanline read fills the
 * band directly. Both ways share the row counter and the stop-on-error rule.
 */
#include <cstring>

#include "kernel/Result.h"
#include "tiff/Loader/TiffLoaders.h"

#undef KV_SOURCE_FILE
#define KV_SOURCE_FILE "Loader\\ScanlineUpsampleLoader"

ScanlineUpsampleLoader::ScanlineUpsampleLoader(const TiffHeader& header, BYTE stopOnError, TiffHandlePtr handle)
    : TiffLoaderBase(header, stopOnError, std::move(handle)) {
    // The band is one block row high, and ReadBlockRowFromStrip relies on this for its copy size.
    if (m_acceptance != Refused) {
        m_outputHeader.rowsPerStrip = m_inputHeader.subsamplingVertical;
    }
}

// The last test leaves two layouts: strips of exactly one block row, or one strip for the page.
// With 100 rows and vertical subsampling 2, strip heights 2 and 100 pass and 8 is refused.
bool ScanlineUpsampleLoader::CanLoad(std::ostringstream* text) {
    const TiffHeader& h = m_inputHeader;
    return CanLoadWith(
        text,
        {{h.tiled != 0, " only supports loading from Strip-based TIFF (TIFFIsTiled)\n"},
         {h.samplesPerPixel != 3, " only supports loading from YCbCr (3-channel) subsampled TIFF (samplesPerPixel)\n"},
         {h.bitsPerSample != 8, " only supports 8 bits-per-sample (bitsPerSample)\n"},
         {h.photometric != PHOTOMETRIC_YCBCR,
          " only supports loading from YCbCr (3-channel) subsampled TIFF (photometric)\n"},
         {h.subsamplingHorizontal == 0 || h.subsamplingVertical == 0,
          " Invalid value in YCbCr subsampling tag (TIFFTAG_YCBCRSUBSAMPLING)\n"},
         {h.rowsPerStrip != h.subsamplingVertical && h.rowsPerStrip < h.imageLength,
          " Loading subsampled image from multi-strip image may trigger access violations in the library "
          "(divide(imageHeight, rowsPerPixel))\n"}});
}

void ScanlineUpsampleLoader::RestartCounters() {
    m_row = 0;
    // Rounded up so that a partial block row at the bottom counts: 11 rows at 2 per block row give
    // 6.
    m_rows = TiffCeilDiv(m_inputHeader.imageLength, m_inputHeader.subsamplingVertical);
    m_bufferedStrip = ~UINT64{0};
}

HRESULT ScanlineUpsampleLoader::ReadBlockRowFromStrip(BYTE* band) {
    KV_FUNCTION_NAME("ScanlineUpsampleLoader::GetData");
    // Strips of one block row, or one strip for the page: each strip holds whole block rows.
    const UINT64 blockRowBytes = m_outputHeader.BufferSize();
    // A strip height of 2 with subsampling 2 gives 1, so the strip number equals m_row; a height
    // of 100 gives 50, so the 50 block rows all come from strip 0.
    const UINT64 blockRowsPerStrip = TiffCeilDiv(m_inputHeader.rowsPerStrip, m_inputHeader.subsamplingVertical);
    KV_RETURN_HR_IF(E_UNEXPECTED, blockRowsPerStrip == 0);
    const UINT64 strip = m_row / blockRowsPerStrip;
    if (strip != m_bufferedStrip) {
        const UINT64 stripBytes = m_inputHeader.BufferSize();
        if (m_strip.data == nullptr) {
            m_strip.Reset(static_cast<UINT>(stripBytes));
            KV_RETURN_HR_IF(E_OUTOFMEMORY, m_strip.data == nullptr);
        }
        // A damaged strip also counts as buffered, so its other block rows are copied without
        // reading it again.
        m_bufferedStrip = strip;
        KV_RETURN_IF_FAILED_EXPECTED(ReadStrip(m_strip.data, stripBytes, static_cast<UINT>(strip),
                                               static_cast<UINT>(strip), TIFFNumberOfStrips(m_handle.get()), -1, 0,
                                               "ScanlineUpsampleLoader::GetData", KV_SOURCE_FILE));
    }
    memcpy(band, m_strip.data + (m_row % blockRowsPerStrip) * blockRowBytes, blockRowBytes);
    return S_OK;
}

HRESULT ScanlineUpsampleLoader::GetData(BYTE* band) {
    KV_FUNCTION_NAME("ScanlineUpsampleLoader::GetData");
    if (NoBandLeft(m_row >= m_rows)) {
        return E_ACCESSDENIED;
    }
    if (m_inputHeader.subsamplingVertical > 1) {
        const HRESULT hr = ReadBlockRowFromStrip(band);
        if (FAILED(hr)) {
            return hr;
        }
    } else {
        const int got = TIFFReadScanline(m_handle.get(), band, m_row, 0);
        // TIFFReadScanline returns 1 on success. After a failure ReadFailed either ends the call
        // before m_row moves or lets the loop of calls go on to the next row.
        if (got != 1) {
            KV_LOG_ERROR_MSG(WINCODEC_ERR_INTERNALERROR, "TIFFReadScanline returned: %d (Scanline %d of %d)", got,
                             static_cast<int>(m_row), static_cast<int>(m_rows));
            const HRESULT hr = ReadFailed();
            if (FAILED(hr)) {
                return hr;
            }
        }
    }
    ++m_row;
    return S_OK;
}
