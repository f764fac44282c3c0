#include <algorithm>
#include <cstring>
#include <mutex>

#include "kernel/Result.h"
#include "tiff/CTiffStream.h"
#include "tiff/Loader/TiffLoaders.h"

#undef KV_SOURCE_FILE
#define KV_SOURCE_FILE "Loader\\ScanlineContigLoader"

namespace {

// The whole-strip buffer of the last page, kept for the next one: freeing a buffer
// this large at the end of each page lets the heap hand its pages back to the kernel,
// and the next page then faults every page in again. One buffer for the process,
// never freed (it may be in use on another thread while the process exits).
struct SpareStrip {
    std::mutex lock;
    KVWICKERNEL::AlignedBuffer buffer;
};

SpareStrip& Spare() {
    static SpareStrip* spare = new SpareStrip();
    return *spare;
}

KVWICKERNEL::AlignedBuffer TakeStripBuffer(UINT64 size) {
    SpareStrip& spare = Spare();
    {
        std::lock_guard<std::mutex> guard(spare.lock);
        if (spare.buffer.data != nullptr && spare.buffer.size >= size) {
            return std::move(spare.buffer);
        }
    }
    // Off the 32-byte boundary: JPEG strips are decoded into it and read at once.
    KVWICKERNEL::AlignedBuffer buffer;
    buffer.ResetOffCacheLine(static_cast<UINT>(size));
    return buffer;
}

void GiveStripBuffer(KVWICKERNEL::AlignedBuffer&& buffer) {
    if (buffer.data == nullptr) {
        return;
    }
    SpareStrip& spare = Spare();
    std::lock_guard<std::mutex> guard(spare.lock);
    if (buffer.size > spare.buffer.size) {
        spare.buffer = std::move(buffer);
    }
}

}  // namespace

ScanlineContigLoader::~ScanlineContigLoader() { GiveStripBuffer(std::move(m_strip)); }

ScanlineContigLoader::ScanlineContigLoader(const TiffHeader& header, BYTE stopOnError, TiffHandlePtr handle)
    : TiffLoaderBase(header, stopOnError, std::move(handle)) {
    if (m_acceptance != Refused) {
        m_outputHeader.rowsPerStrip = 1;
        m_rowBytes = m_outputHeader.BufferSize();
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
    m_rowStrip = 0;
    m_rowInStrip = 0;
    m_rows = m_inputHeader.imageLength;
    m_bufferedStrip = ~UINT64{0};
    m_scanlineStrip = ~UINT64{0};
}

bool ScanlineContigLoader::WholeStripsPay() {
    if (m_wholeStrips < 0) {
        m_wholeStrips = 0;
        const UINT64 rowsPerStrip = m_inputHeader.rowsPerStrip;
        const UINT64 rowBytes = m_rowBytes;
        const UINT64 stripBytes = rowsPerStrip * rowBytes;
        // The strip must hold exactly its rows, as the scanline reads see them.
        if (rowsPerStrip > 1 && rowBytes != 0 && stripBytes / rowsPerStrip == rowBytes &&
            stripBytes <= kWholeStripBytes && rowBytes == static_cast<UINT64>(TIFFScanlineSize64(m_handle.get())) &&
            static_cast<UINT64>(TIFFVStripSize64(m_handle.get(), m_inputHeader.rowsPerStrip)) == stripBytes) {
            m_strip = TakeStripBuffer(stripBytes);
            m_wholeStrips = m_strip.data != nullptr ? 1 : 0;
        }
    }
    return m_wholeStrips == 1;
}

// True when the strip decoded whole without a message. Otherwise libtiff is left so
// that the strip's next scanline read starts it afresh.
bool ScanlineContigLoader::ReadWholeStrip(UINT strip) {
    TIFF* handle = m_handle.get();
    const UINT rowsPerStrip = m_inputHeader.rowsPerStrip;
    const UINT first = strip * rowsPerStrip;
    const UINT rows = std::min(rowsPerStrip, m_rows - first);
    const tmsize_t size = static_cast<tmsize_t>(static_cast<UINT64>(rows) * m_rowBytes);
    CTiffStream::QuietScope quiet;
    if (TIFFReadEncodedStrip(handle, strip, m_strip.data, size) == size && quiet.Held() == 0) {
        return true;
    }
    // A read of the first row moves libtiff past it (decoding from wherever the
    // failed decode stopped), so that the next read of that row restarts the strip.
    TIFFReadScanline(handle, m_strip.data, first, 0);
    return false;
}

HRESULT ScanlineContigLoader::GetData(BYTE* band) { return NextRow(band, nullptr); }

HRESULT ScanlineContigLoader::GetDataView(BYTE* scratch, const BYTE** band) {
    *band = scratch;
    return NextRow(scratch, band);
}

HRESULT ScanlineContigLoader::NextRow(BYTE* band, const BYTE** view) {
    KV_FUNCTION_NAME("ScanlineContigLoader::GetData");
    if (NoBandLeft(m_row >= m_rows)) {
        return E_ACCESSDENIED;
    }
    if (WholeStripsPay()) {
        const UINT strip = m_rowStrip;
        if (strip != m_bufferedStrip && strip != m_scanlineStrip) {
            if (ReadWholeStrip(strip)) {
                m_bufferedStrip = strip;
            } else {
                m_bufferedStrip = ~UINT64{0};
                m_scanlineStrip = strip;
            }
        }
        if (strip == m_bufferedStrip) {
            const BYTE* row = m_strip.data + static_cast<UINT64>(m_rowInStrip) * m_rowBytes;
            if (view != nullptr) {
                *view = row;
            } else {
                memcpy(band, row, m_rowBytes);
            }
            AdvanceRow();
            return S_OK;
        }
    }
    // The row as a cleared band holds it where a failed read writes nothing.
    memset(band, 0, static_cast<size_t>(m_rowBytes));
    const int got = TIFFReadScanline(m_handle.get(), band, m_row, 0);
    if (got != 1) {
        KV_LOG_ERROR_MSG(WINCODEC_ERR_INTERNALERROR, "TIFFReadScanline returned: %d (Scanline %d of %d)", got,
                         static_cast<int>(m_row), static_cast<int>(m_rows));
        KV_RETURN_IF_FAILED_EXPECTED(ReadFailed());
    }
    AdvanceRow();
    return S_OK;
}
