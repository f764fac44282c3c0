/*
 * Delivers an interleaved strip page one strip per band, decoded straight into the caller's buffer
 * with no copy of its own. Restart takes the strip count from libtiff, and each GetData reads one
 * strip through ReadStrip and steps on.
 */
#include "kernel/Result.h"
#include "tiff/Loader/TiffLoaders.h"

#undef KV_SOURCE_FILE
#define KV_SOURCE_FILE "Loader\\StripContigLoader"

StripContigLoader::StripContigLoader(const TiffHeader& header, BYTE stopOnError, TiffHandlePtr handle)
    : TiffLoaderBase(header, stopOnError, std::move(handle)) {}

// Subsampled pages are refused because their strips hold YCbCr blocks rather than plain rows of
// pixels; the upsample loaders deal with those.
bool StripContigLoader::CanLoad(std::ostringstream* text) {
    const TiffHeader& h = m_inputHeader;
    return CanLoadWith(
        text,
        {{h.tiled != 0, " only supports loading from Strip-based TIFF (TIFFIsTiled)\n"},
         {h.planarConfig != PLANARCONFIG_CONTIG, " only supports loading from Contiguous TIFF (TIFFTAG_PLANARCONFIG)\n"},
         {h.rowsPerStrip == 0, " Invalid strip height value (TIFFTAG_ROWSPERSTRIP)\n"},
         {h.compression == COMPRESSION_OJPEG && h.samplesPerPixel > 1,
          " does not support loading from OJPEG that has more than one samples per pixel (COMPRESSION_OJPEG and "
          "samplesPerPixel gt 1)\n"},
         {h.subsamplingHorizontal > 1 || h.subsamplingVertical > 1,
          " does not support scanlines which require YCbCr upsampling (TIFFIsUpSampled)\n"}});
}

void StripContigLoader::RestartCounters() {
    m_strip = 0;
    m_strips = TIFFNumberOfStrips(m_handle.get());
}

HRESULT StripContigLoader::GetData(BYTE* band) {
    if (NoBandLeft(m_strip >= m_strips)) {
        return E_ACCESSDENIED;
    }
    // The strip number serves as both index and log position, as there is one plane; sample -1
    // keeps planes out of the message. With stop-on-error a failure returns here, before m_strip
    // advances.
    KV_RETURN_IF_FAILED_EXPECTED(ReadStrip(band, m_outputHeader.BufferSize(), m_strip, m_strip, m_strips, -1, 0,
                                           "StripContigLoader::GetData", KV_SOURCE_FILE));
    ++m_strip;
    return S_OK;
}
