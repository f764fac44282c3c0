/*
 * Delivers a three-plane strip page one strip of one plane per band, giving the same strip of each
 * plane in turn before moving down the page. Restart sets the counters, and GetData turns the
 * strip and plane counters into libtiff's strip number.
 */
#include "kernel/Result.h"
#include "tiff/Loader/TiffLoaders.h"

#undef KV_SOURCE_FILE
#define KV_SOURCE_FILE "Loader\\StripSeparateLoader"

StripSeparateLoader::StripSeparateLoader(const TiffHeader& header, BYTE stopOnError, TiffHandlePtr handle)
    : TiffLoaderBase(header, stopOnError, std::move(handle)) {}

bool StripSeparateLoader::CanLoad(std::ostringstream* text) {
    const TiffHeader& h = m_inputHeader;
    return CanLoadWith(
        text,
        {{h.tiled != 0, "This function only supports loading from Strip-based TIFF (TIFFIsTiled)\n"},
         {h.planarConfig != PLANARCONFIG_SEPARATE,
          "This function only supports loading from PlanarConfig-Separate TIFF (TIFFTAG_PLANARCONFIG)\n"},
         {h.rowsPerStrip == 0, "Invalid strip height value (TIFFTAG_ROWSPERSTRIP)\n"},
         {h.samplesPerPixel != 3, "To avoid touching broken part of LibTIFF\n"}});
}

void StripSeparateLoader::RestartCounters() {
    m_strip = 0;
    // Computed from the height because TIFFNumberOfStrips counts the strips of all planes on a
    // planar page.
    m_stripsPerPlane = TiffCeilDiv(m_inputHeader.imageLength, m_inputHeader.rowsPerStrip);
    m_sample = 0;
    m_samples = m_inputHeader.samplesPerPixel;
}

HRESULT StripSeparateLoader::GetData(BYTE* band) {
    if (NoBandLeft(m_strip >= m_stripsPerPlane || m_samples == 0)) {
        return E_ACCESSDENIED;
    }
    // 100 rows at 32 per strip give 4 strips per plane, so the bands read strips 0, 4, 8, then 1,
    // 5, 9, and so on.
    const UINT64 index = static_cast<UINT64>(m_sample) * m_stripsPerPlane + m_strip;
    KV_RETURN_IF_FAILED_EXPECTED(ReadStrip(band, m_outputHeader.BufferSize(), static_cast<UINT>(index), m_strip,
                                           m_stripsPerPlane, static_cast<int>(m_sample), static_cast<int>(m_samples),
                                           "StripSeparateLoader::GetData", KV_SOURCE_FILE));
    if (++m_sample >= m_samples) {
        m_sample = 0;
        ++m_strip;
    }
    return S_OK;
}
