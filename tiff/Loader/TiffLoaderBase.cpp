/*
 * Carries what the layout loaders share: the cached acceptance test, the restart sequence, and
 * strip and tile reads with one rule for failures. A derived CanLoad passes its tests to
 * CanLoadWith, which runs the photometric test first. A derived GetData calls ReadStrip or
 * ReadTile, whose result already reflects stop-on-error through ReadFailed.
 */
#include "tiff/Loader/TiffLoader.h"

#include <cstring>

#include "kernel/Result.h"
#include "tiff/CTiffStream.h"

#undef KV_SOURCE_FILE
#define KV_SOURCE_FILE "Loader\\TiffLoaderBase"

TiffLoaderBase::TiffLoaderBase(const TiffHeader& header, BYTE stopOnError, TiffHandlePtr handle)
    : m_stopOnError(stopOnError != 0) {
    KV_FUNCTION_NAME("TiffLoaderBase::TiffLoaderBase");
    m_acceptance = Untested;
    // A constructor cannot return the error, so it is logged and kept as Refused, which makes
    // every later CanLoad answer false.
    const HRESULT hr = Initialize(header, std::move(handle));
    if (FAILED(hr)) {
        m_acceptance = Refused;
        KV_LOG_ERROR(hr);
    }
}

bool TiffLoaderBase::CanLoad(std::ostringstream* text) {
    if (m_acceptance == Untested) {
        m_acceptance = Accepted;
        switch (m_inputHeader.photometric) {
            case PHOTOMETRIC_MINISWHITE:
            case PHOTOMETRIC_MINISBLACK:
            case PHOTOMETRIC_RGB:
            case PHOTOMETRIC_PALETTE:
            case PHOTOMETRIC_SEPARATED:
            case PHOTOMETRIC_YCBCR:
                break;
            default:
                m_acceptance = Refused;
                if (text != nullptr) {
                    *text << "The Photometric Interpretation is non-standard, requires the use of TiffRgbaLoader "
                             "(TIFFTAG_PHOTOMETRIC)";
                }
                break;
        }
    }
    return m_acceptance == Accepted;
}

bool TiffLoaderBase::CanLoadWith(std::ostringstream* text, std::initializer_list<Test> tests) {
    // Noted before the common test runs, because that test changes Untested to Accepted.
    const bool first = m_acceptance == Untested;
    // The qualified name matters: a virtual call would enter the derived CanLoad, which calls this
    // method again without end.
    if (!TiffLoaderBase::CanLoad(text)) {
        return false;
    }
    if (first) {
        for (const Test& test : tests) {
            if (test.fails) {
                m_acceptance = Refused;
                if (text != nullptr) {
                    *text << GetName() << test.text;
                }
                break;
            }
        }
    }
    return m_acceptance == Accepted;
}

void TiffLoaderBase::Restart() {
    // The colour mode is restored before the counters because it affects how libtiff decodes and
    // sizes the strips read next.
    SetSource2Original();
    RestartCounters();
}

void TiffLoaderBase::SetSource2Original() {
    KV_FUNCTION_NAME("TiffLoaderBase::SetSource2Original");
    const TiffHeader& h = m_inputHeader;
    // Only an RGB JPEG page with 1x1 subsampling whose header records the mode needs this. If
    // libtiff still reports upsampling, the mode is in force and is not set again.
    if (!m_handle || !h.jpegColorMode || h.compression != COMPRESSION_JPEG || h.photometric != PHOTOMETRIC_RGB ||
        !h.upsampled || h.subsamplingHorizontal != 1 || h.subsamplingVertical != 1 ||
        TIFFIsUpSampled(m_handle.get())) {
        return;
    }
    const int set = TIFFSetField(m_handle.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    if (set != 1) {
        KV_LOG_ERROR_MSG(WINCODEC_ERR_INTERNALERROR, "TIFFSetField (TIFFTAG_JPEGCOLORMODE) returned: %d", set);
    }
}

HRESULT TiffLoaderBase::ReadTile(BYTE* band, const TiffTileWalk& walk, UINT sample, const char* function,
                                 const char* file) {
    const UINT64 size = m_outputHeader.BufferSize();
    // With 256 x 128 tiles, column 2 of row 1 starts at x = 512, y = 128; TIFFComputeTile turns
    // this and the plane into a tile number.
    const UINT x = walk.X(m_inputHeader);
    const UINT y = walk.Y(m_inputHeader);
    const uint32_t tile = TIFFComputeTile(m_handle.get(), x, y, 0, sample);
    const tmsize_t got = TIFFReadEncodedTile(m_handle.get(), tile, band, static_cast<tmsize_t>(size));
    // Checked before the cast below, where -1 would become a huge unsigned count.
    if (got != -1) {
        if (RereadsFailedReads() && static_cast<UINT64>(got) < size) {
            memset(band + got, 0, static_cast<size_t>(size - static_cast<UINT64>(got)));
        }
        return S_OK;
    }
    if (RereadsFailedReads()) {
        memset(band, 0, static_cast<size_t>(size));
        CTiffStream::QuietScope quiet;
        // The result is ignored: this read only settles the band's contents, and the first failure
        // is still the one reported.
        TIFFReadEncodedTile(m_handle.get(), tile, band, static_cast<tmsize_t>(size));
    }
    KVWICKERNEL_TRACE::ReportErrorFormat(
        WINCODEC_ERR_INTERNALERROR, function, file, __LINE__,
        "TIFFReadEncodedTile returned: %d, expected %d (Tile (%d, %d) of (%d, %d), with starting coordinates (x=%d, "
        "y=%d, level=%d, sample=%d))",
        -1, static_cast<int>(size), static_cast<int>(walk.column), static_cast<int>(walk.row),
        static_cast<int>(walk.across), static_cast<int>(walk.down), static_cast<int>(x), static_cast<int>(y), 0,
        static_cast<int>(sample));
    return ReadFailed();
}

HRESULT TiffLoaderBase::ReadStrip(BYTE* buffer, UINT64 size, UINT index, UINT stripOfPlane, UINT strips, int sample,
                                  int samples, const char* function, const char* file) {
    const tmsize_t got = TIFFReadEncodedStrip(m_handle.get(), index, buffer, static_cast<tmsize_t>(size));
    if (got != -1) {
        // The last strip is often short: at 32 rows of 300 bytes, size is 9600, but 4 remaining
        // rows give 1200, so the other 8400 bytes are cleared.
        if (RereadsFailedReads() && static_cast<UINT64>(got) < size) {
            memset(buffer + got, 0, static_cast<size_t>(size - static_cast<UINT64>(got)));
        }
        return S_OK;
    }
    if (RereadsFailedReads()) {
        // The failed read may have left partial data over an earlier strip's bytes. Clearing first
        // makes the result independent of what the buffer held.
        memset(buffer, 0, static_cast<size_t>(size));
        CTiffStream::QuietScope quiet;
        TIFFReadEncodedStrip(m_handle.get(), index, buffer, static_cast<tmsize_t>(size));
    }
    // A negative sample marks data without separate planes, so the message leaves the plane out.
    if (sample < 0) {
        KVWICKERNEL_TRACE::ReportErrorFormat(WINCODEC_ERR_INTERNALERROR, function, file, __LINE__,
                                             "TIFFReadEncodedStrip returned: %d, expected %d (Strip %d of %d)", -1,
                                             static_cast<int>(size), static_cast<int>(stripOfPlane),
                                             static_cast<int>(strips));
    } else {
        KVWICKERNEL_TRACE::ReportErrorFormat(
            WINCODEC_ERR_INTERNALERROR, function, file, __LINE__,
            "TIFFReadEncodedStrip returned: %d, expected %d (Strip %d of %d, Sample %d of %d)", -1,
            static_cast<int>(size), static_cast<int>(stripOfPlane), static_cast<int>(strips), sample, samples);
    }
    return ReadFailed();
}
