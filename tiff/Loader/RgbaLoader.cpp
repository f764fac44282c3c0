#include <cstring>

#include "kernel/Result.h"
#include "platform/wic/WICImageLimits.h"
#include "tiff/Loader/TiffLoaders.h"

#undef KV_SOURCE_FILE
#define KV_SOURCE_FILE "Loader\\RgbaLoader"

RgbaLoader::RgbaLoader(const TiffHeader& header, BYTE stopOnError, TiffHandlePtr handle)
    : m_stopOnError(stopOnError != 0) {
    KV_FUNCTION_NAME("RgbaLoader::RgbaLoader");
    m_acceptance = Untested;
    const HRESULT hr = Initialize(header, std::move(handle));
    if (FAILED(hr)) {
        m_acceptance = Refused;
        KV_LOG_ERROR(hr);
        return;
    }
    TiffHeader& out = m_outputHeader;
    out.rowsPerStrip = out.imageLength;
    out.tiled = 0;
    out.planarConfig = PLANARCONFIG_CONTIG;
    out.tileWidth = 0;
    out.tileLength = 0;
    out.photometric = PHOTOMETRIC_RGB;
    out.bitsPerSample = 8;
    out.samplesPerPixel = 4;
    out.extraSamples.assign(1, EXTRASAMPLE_ASSOCALPHA);
    out.subsamplingHorizontal = 0;
    out.subsamplingVertical = 0;
}

RgbaLoader::~RgbaLoader() {
    if (m_begun) {
        TIFFRGBAImageEnd(&m_image);
    }
}

bool RgbaLoader::CanLoad(std::ostringstream* text) {
    if (m_acceptance != Untested) {
        return m_acceptance == Accepted;
    }
    m_acceptance = Accepted;
    if (!m_inputHeader.rgbaPossible) {
        m_acceptance = Refused;
        if (text != nullptr) {
            *text << "Tiff is not RGBA\n";
        }
        return false;
    }
    // The page is delivered whole, four bytes a pixel.
    const UINT64 bytes = static_cast<UINT64>(m_inputHeader.imageWidth) * m_inputHeader.imageLength * 4;
    if (FAILED(KvCheckDecodeBufferBytes(bytes))) {
        m_acceptance = Refused;
        if (text != nullptr) {
            *text << "RGBA page of " << bytes << " bytes exceeds the limit\n";
        }
        return false;
    }
    char message[1024] = {};
    if (TIFFRGBAImageBegin(&m_image, m_handle.get(), m_stopOnError ? 1 : 0, message) == 0) {
        m_acceptance = Refused;
        message[sizeof message - 1] = '\0';
        if (text != nullptr) {
            *text << message << "\n";
        }
        return false;
    }
    m_begun = true;
    return true;
}

HRESULT RgbaLoader::GetData(BYTE* band) {
    KV_FUNCTION_NAME("RgbaLoader::GetData");
    if (m_done || m_error || !m_begun) {
        return E_ACCESSDENIED;
    }
    const int got = TIFFRGBAImageGet(&m_image, reinterpret_cast<uint32_t*>(band), m_outputHeader.imageWidth,
                                     m_outputHeader.imageLength);
    if (got != 1) {
        m_error = true;
        KV_RETURN_HR_MSG(WINCODEC_ERR_INTERNALERROR, "TIFFRGBAImageGet returned: %d", got);
    }
    // libtiff fills the raster bottom row first.
    const size_t rowBytes = static_cast<size_t>(m_image.width) * 4;
    const UINT height = m_image.height;
    KV_RETURN_HR_IF(E_OUTOFMEMORY, rowBytes == 0 || rowBytes > UINT32_MAX);
    KVWICKERNEL::AlignedBuffer temporary(static_cast<UINT>(rowBytes));
    KV_RETURN_HR_IF(E_OUTOFMEMORY, temporary.data == nullptr);
    for (UINT i = 0; i < height / 2; ++i) {
        BYTE* top = band + static_cast<size_t>(i) * rowBytes;
        BYTE* bottom = band + static_cast<size_t>(height - 1 - i) * rowBytes;
        memcpy(temporary.data, top, rowBytes);
        memcpy(top, bottom, rowBytes);
        memcpy(bottom, temporary.data, rowBytes);
    }
    m_done = true;
    return S_OK;
}
