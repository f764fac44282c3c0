#include "kernel/Result.h"
#include "tiff/Loader/TiffLoaders.h"

#undef KV_SOURCE_FILE
#define KV_SOURCE_FILE "Loader\\ScanlineContigLoader"

ScanlineContigLoader::ScanlineContigLoader(const TiffHeader& header, BYTE stopOnError, TiffHandlePtr handle)
    : TiffLoaderBase(header, stopOnError, std::move(handle)) {
    if (m_acceptance != Refused) {
        m_outputHeader.rowsPerStrip = 1;
    }
}

bool ScanlineContigLoader::CanLoad(std::ostringstream* text) {
    const TiffHeader& h = m_inputHeader;
    return CanLoadWith(
        text,
        {{h.tiled != 0, " only supports loading from Strip-based TIFF (TIFFIsTiled)\n"},
         {h.planarConfig != PLANARCONFIG_CONTIG, " only supports loading from Contiguous TIFF (TIFFTAG_PLANARCONFIG)\n"},
         {h.compression == COMPRESSION_OJPEG && h.samplesPerPixel > 1,
          " does not support loading from OJPEG that has more than one samples per pixel (COMPRESSION_OJPEG and "
          "samplesPerPixel gt 1)\n"},
         {(h.photometric == PHOTOMETRIC_YCBCR && !h.upsampled) || h.subsamplingHorizontal > 1 ||
              h.subsamplingVertical > 1,
          " does not support scanlines which require YCbCr upsampling (TIFFIsUpSampled)\n"}});
}

void ScanlineContigLoader::RestartCounters() {
    m_row = 0;
    m_rows = m_inputHeader.imageLength;
}

HRESULT ScanlineContigLoader::GetData(BYTE* band) {
    KV_FUNCTION_NAME("ScanlineContigLoader::GetData");
    if (NoBandLeft(m_row >= m_rows)) {
        return E_ACCESSDENIED;
    }
    const int got = TIFFReadScanline(m_handle.get(), band, m_row, 0);
    if (got != 1) {
        KV_LOG_ERROR_MSG(WINCODEC_ERR_INTERNALERROR, "TIFFReadScanline returned: %d (Scanline %d of %d)", got,
                         static_cast<int>(m_row), static_cast<int>(m_rows));
        KV_RETURN_IF_FAILED_EXPECTED(ReadFailed());
    }
    ++m_row;
    return S_OK;
}
