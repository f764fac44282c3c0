/*
 * Delivers a YCbCr strip page one whole strip per band, leaving the samples subsampled as libtiff
 * hands them over. Restart counts the strips, then each GetData reads the next one directly into
 * the band.
 */
#include "kernel/Result.h"
#include "tiff/Loader/TiffLoaders.h"

#undef KV_SOURCE_FILE
#define KV_SOURCE_FILE "Loader\\StripUpsampleLoader"

StripUpsampleLoader::StripUpsampleLoader(const TiffHeader& header, BYTE stopOnError, TiffHandlePtr handle)
    : TiffLoaderBase(header, stopOnError, std::move(handle)) {}

// Unlike ScanlineUpsampleLoader, it sets no limit on strip height beyond refusing zero, so it can
// take pages whose strips hold several block rows.
bool StripUpsampleLoader::CanLoad(std::ostringstream* text) {
    const TiffHeader& h = m_inputHeader;
    return CanLoadWith(
        text,
        {{h.tiled != 0, "This function only supports loading from Strip-based TIFF (TIFFIsTiled)"},
         {h.planarConfig != PLANARCONFIG_CONTIG,
          "This function only supports loading from Contiguous TIFF (TIFFTAG_PLANARCONFIG)"},
         {h.rowsPerStrip == 0, "Invalid strip height value (TIFFTAG_ROWSPERSTRIP)"},
         {h.samplesPerPixel != 3,
          "This function only supports loading from YCbCr (3-channel) subsampled TIFF (samplesPerPixel)"},
         {h.photometric != PHOTOMETRIC_YCBCR,
          "This function only supports loading from YCbCr (3-channel) subsampled TIFF (photometric)"},
         {h.subsamplingHorizontal == 0 || h.subsamplingVertical == 0,
          "Invalid value in YCbCr subsampling tag (TIFFTAG_YCBCRSUBSAMPLING)"}});
}

void StripUpsampleLoader::RestartCounters() {
    m_strip = 0;
    m_strips = TIFFNumberOfStrips(m_handle.get());
}

HRESULT StripUpsampleLoader::GetData(BYTE* band) {
    if (NoBandLeft(m_strip >= m_strips)) {
        return E_ACCESSDENIED;
    }
    // Interleaved data has one plane, hence sample -1. Without stop-on-error a failed strip still
    // returns S_OK, so the counter below moves past it.
    KV_RETURN_IF_FAILED_EXPECTED(ReadStrip(band, m_outputHeader.BufferSize(), m_strip, m_strip, m_strips, -1, 0,
                                           "StripUpsampleLoader::GetData", KV_SOURCE_FILE));
    ++m_strip;
    return S_OK;
}
