/*
 * Delivers a planar strip page one row of one plane at a time, so a row's planes come out together
 * although the file stores each plane's strips apart. Restart sets the counters, and until it has
 * run GetData reports that no band is left. GetData works out which strip holds the current row,
 * has FillStrips read that strip of every plane into one buffer when it is not there yet, and
 * copies a row from it.
 */
#include <cstring>

#include "kernel/Result.h"
#include "platform/wic/WICImageLimits.h"
#include "tiff/Loader/TiffLoaders.h"

#undef KV_SOURCE_FILE
#define KV_SOURCE_FILE "Loader\\ScanlineSeparateLoader"

ScanlineSeparateLoader::ScanlineSeparateLoader(const TiffHeader& header, BYTE stopOnError, TiffHandlePtr handle)
    : TiffLoaderBase(header, stopOnError, std::move(handle)) {
    // A refused loader has failed Initialize, so its header stays as it is. Otherwise the output
    // band becomes one row, while the input header keeps the strip height that GetData divides by.
    if (m_acceptance != Refused) {
        m_outputHeader.rowsPerStrip = 1;
    }
}

bool ScanlineSeparateLoader::CanLoad(std::ostringstream* text) {
    const TiffHeader& h = m_inputHeader;
    return CanLoadWith(text, {{h.tiled != 0, " only supports loading from Strip-based TIFF (TIFFIsTiled)\n"},
                              {h.planarConfig != PLANARCONFIG_SEPARATE,
                               " only supports loading from PlanarConfig-Separate TIFF (TIFFTAG_PLANARCONFIG)\n"}});
}

void ScanlineSeparateLoader::RestartCounters() {
    m_row = 0;
    m_rows = m_inputHeader.imageLength;
    m_sample = 0;
    m_samples = m_inputHeader.samplesPerPixel;
    // No strip of a 32-bit row counter can equal this value, so the first GetData after a restart
    // reads afresh.
    m_bufferedStrip = ~UINT64{0};
}

HRESULT ScanlineSeparateLoader::FillStrips(UINT64 strip) {
    KV_FUNCTION_NAME("ScanlineSeparateLoader::GetData");
    // The buffer is allocated on the first fill and reused, with the planes one after another,
    // m_planeStripBytes apart.
    if (m_strips.data == nullptr) {
        m_planeStripBytes = m_inputHeader.BufferSize();
        const UINT64 total = m_planeStripBytes * m_samples;
        KV_RETURN_IF_FAILED_MSG(KvCheckDecodeBufferBytes(total), "strips of %llu bytes exceed the limit",
                                static_cast<unsigned long long>(total));
        m_strips.Reset(static_cast<UINT>(total));
        KV_RETURN_HR_IF(E_OUTOFMEMORY, m_strips.data == nullptr);
    }
    m_bufferedStrip = strip;
    // Strips are numbered plane by plane: 10 rows at 4 per strip give 3 strips per plane, so strip
    // 1 of plane 2 is 2 * 3 + 1 = 7.
    const UINT stripsPerPlane = TiffCeilDiv(m_inputHeader.imageLength, m_inputHeader.rowsPerStrip);
    HRESULT result = S_OK;
    for (UINT s = 0; s < m_samples; ++s) {
        const UINT64 index = static_cast<UINT64>(s) * stripsPerPlane + strip;
        const HRESULT hr = ReadStrip(m_strips.data + s * m_planeStripBytes, m_planeStripBytes,
                                     static_cast<UINT>(index), static_cast<UINT>(strip), stripsPerPlane,
                                     static_cast<int>(s), static_cast<int>(m_samples),
                                     "ScanlineSeparateLoader::GetData", KV_SOURCE_FILE);
        // ReadStrip fails only with stop-on-error; otherwise a damaged plane is kept as read and
        // the next one follows.
        if (FAILED(hr)) {
            result = hr;
            break;
        }
    }
    return result;
}

// One row of one plane per band, each row's planes in turn. The rows come from whole
// strips of every plane, read once per strip.
HRESULT ScanlineSeparateLoader::GetData(BYTE* band) {
    KV_FUNCTION_NAME("ScanlineSeparateLoader::GetData");
    if (NoBandLeft(m_row >= m_rows || m_samples == 0)) {
        return E_ACCESSDENIED;
    }
    const UINT rowsPerStrip = m_inputHeader.rowsPerStrip;
    // CanLoad does not test the strip height, so zero is caught here before the division.
    KV_RETURN_HR_IF(E_UNEXPECTED, rowsPerStrip == 0);
    const UINT64 strip = m_row / rowsPerStrip;
    if (strip != m_bufferedStrip) {
        KV_RETURN_IF_FAILED_EXPECTED(FillStrips(strip));
    }
    const UINT64 rowBytes = m_outputHeader.BufferSize();
    // With 4 rows per strip, row 6 is row 2 of strip 1, found 2 * rowBytes into the plane's part.
    memcpy(band, m_strips.data + m_sample * m_planeStripBytes + (m_row % rowsPerStrip) * rowBytes, rowBytes);
    if (++m_sample >= m_samples) {
        m_sample = 0;
        ++m_row;
    }
    return S_OK;
}
