/*
 * Decodes a whole TIFF page into 8-bit, four-channel pixels, top row first, through libtiff's RGBA
 * interface, with a table-driven route for SGILog pages. CanLoad has to succeed before GetData: it
 * begins the TIFFRGBAImage that GetData reads and the destructor ends, and it classifies the page
 * for the SGILog route. GetData tries ReadLogPage first and takes S_FALSE from it as the signal to
 * decode the page again through the RGBA interface. Once m_done or m_error is set, GetData
 * refuses.
 */
#include <algorithm>
#include <cstring>

#include "kernel/Result.h"
#include "platform/wic/WICImageLimits.h"
#include "tiff/Loader/LogLuvToRgba.h"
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
    // One strip as tall as the page, so the caller asks for a single band that holds all of it,
    // whatever strips or tiles the input has.
    out.rowsPerStrip = out.imageLength;
    out.tiled = 0;
    out.planarConfig = PLANARCONFIG_CONTIG;
    out.tileWidth = 0;
    out.tileLength = 0;
    out.photometric = PHOTOMETRIC_RGB;
    out.bitsPerSample = 8;
    out.samplesPerPixel = 4;
    // Three colour samples plus this one extra make the four samples per pixel set above.
    out.extraSamples.assign(1, EXTRASAMPLE_ASSOCALPHA);
    out.subsamplingHorizontal = 0;
    out.subsamplingVertical = 0;
}

RgbaLoader::~RgbaLoader() {
    // Ends only what TIFFRGBAImageBegin really began; a page that was refused or never tested has
    // nothing to release here.
    if (m_begun) {
        TIFFRGBAImageEnd(&m_image);
    }
}

bool RgbaLoader::CanLoad(std::ostringstream* text) {
    // The verdict is kept, so a second call neither begins the image again nor repeats the refusal
    // text.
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
    // The width is widened before multiplying: 40000 by 40000 pixels make 6,400,000,000 bytes,
    // which 32 bits cannot hold.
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
    m_logPage = LogPageOf();
    if (m_logPage != NotLog) {
        // Measured while the codec still has the 8-bit format that TIFFRGBAImageBegin chose, so
        // this is the decoded size the RGBA interface sees. ReadLogPage needs that figure, not the
        // size in raw words.
        m_rgbaChunkBytes = static_cast<UINT64>(TIFFIsTiled(m_handle.get()) ? TIFFTileSize64(m_handle.get())
                                                                            : TIFFStripSize64(m_handle.get()));
    }
    return true;
}

// Answers NotLog for whatever the SGILog route does not reproduce, which merely leaves the page to
// the RGBA interface. Orientation must be top-left because ReadLogPage writes rows and columns in
// file order, and extra samples rule a page out because the converters write a constant 255 as the
// fourth byte.
int RgbaLoader::LogPageOf() const {
    TIFF* tif = m_handle.get();
    uint16_t photometric = 0;
    uint16_t compression = 0;
    uint16_t planar = 0;
    uint16_t samples = 0;
    uint16_t orientation = 0;
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 1 ||
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression) != 1 ||
        TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar) != 1 ||
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples) != 1 ||
        TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation) != 1 ||
        TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) != 1 ||
        orientation != ORIENTATION_TOPLEFT || extraCount != 0) {
        return NotLog;
    }
    if (photometric == PHOTOMETRIC_LOGL) {
        // Planar configuration does not matter here: with one sample per pixel both layouts are
        // the same.
        return compression == COMPRESSION_SGILOG && samples == 1 ? LogL : NotLog;
    }
    if (photometric != PHOTOMETRIC_LOGLUV || samples != 3 || planar != PLANARCONFIG_CONTIG ||
        (compression != COMPRESSION_SGILOG && compression != COMPRESSION_SGILOG24)) {
        return NotLog;
    }
    // The codec's raw words count as one sample per pixel: libtiff drops per-sample
    // tags when the count changes, and the page would come back without them.
    double limit = 0;
    const uint16_t* transfer[3] = {};
    if (TIFFGetField(tif, TIFFTAG_SMINSAMPLEVALUE, &limit) == 1 ||
        TIFFGetField(tif, TIFFTAG_SMAXSAMPLEVALUE, &limit) == 1 ||
        TIFFGetField(tif, TIFFTAG_TRANSFERFUNCTION, &transfer[0], &transfer[1], &transfer[2]) == 1) {
        return NotLog;
    }
    return compression == COMPRESSION_SGILOG ? LogLuv32 : LogLuv24;
}

bool RgbaLoader::SetLogDataFormat(int format) {
    TIFF* tif = m_handle.get();
    // libtiff picks its conversion when it first decodes and keeps it when only the
    // data format changes: a new codec state (compression set anew) makes it pick again.
    const int compression = m_logPage == LogLuv24 ? COMPRESSION_SGILOG24 : COMPRESSION_SGILOG;
    // The detour through COMPRESSION_NONE is needed because libtiff ignores a compression equal to
    // the current one and would keep the old codec state.
    if (TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE) != 1 ||
        TIFFSetField(tif, TIFFTAG_COMPRESSION, compression) != 1) {
        return false;
    }
    // The raw format sets one sample per pixel; the RGBA interface's needs three.
    if (format == SGILOGDATAFMT_8BIT && m_logPage != LogL && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3) != 1) {
        return false;
    }
    // Has to come last: the tag belongs to the codec set up above, and a new codec state would
    // lose a format chosen earlier.
    return TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, format) == 1;
}

// S_OK means the band is completely written, S_FALSE that the RGBA interface should deliver the
// page. A failure code is returned only when the 8-bit format cannot be restored, as the RGBA
// interface cannot work then.
HRESULT RgbaLoader::ReadLogPage(BYTE* band) {
    KV_FUNCTION_NAME("RgbaLoader::ReadLogPage");
    TIFF* tif = m_handle.get();
    const bool tiled = TIFFIsTiled(tif) != 0;
    const UINT width = m_image.width;
    const UINT height = m_image.height;
    uint32_t chunkWidth = width;
    uint32_t chunkRows = 0;
    if (tiled) {
        if (TIFFGetField(tif, TIFFTAG_TILEWIDTH, &chunkWidth) != 1 ||
            TIFFGetField(tif, TIFFTAG_TILELENGTH, &chunkRows) != 1) {
            return S_FALSE;
        }
    } else {
        if (TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &chunkRows) != 1) {
            return S_FALSE;
        }
        // An absent tag defaults to the largest 32-bit value, meaning one strip for the page;
        // unclamped, it would inflate the buffer size.
        chunkRows = std::min<uint32_t>(chunkRows, height);
    }
    // libtiff cuts a strip's (tile's) byte count that passes ten times its decoded
    // size, and the raw words decode larger than 8-bit RGB: such a page keeps the
    // RGBA interface, whose cut the result depends on.
    const uint32_t chunks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    for (uint32_t i = 0; i < chunks; ++i) {
        const uint64_t count = TIFFGetStrileByteCount(tif, i);
        // With 256 by 256 tiles, 196608 bytes as 8-bit RGB, a count of 2,000,000 gives 199590 and
        // falls back, while 1,900,000 gives 189590 and stays. Testing for 1 MiB first also keeps
        // the unsigned subtraction from wrapping.
        if (count > 1024 * 1024 && (count - 4096) / 10 > m_rgbaChunkBytes) {
            return S_FALSE;
        }
    }
    // LogL as 16-bit values, colour pages as their raw words; 24-bit ones as libtiff's
    // float XYZ when their chroma bins could not be read back from libtiff.
    const bool xyz = m_logPage == LogLuv24 && !LogLuvToRgba::Luv24Usable();
    const UINT wordBytes = m_logPage == LogL ? 2 : xyz ? 12 : 4;
    const UINT64 chunkBytes = static_cast<UINT64>(chunkWidth) * chunkRows * wordBytes;
    // A zero size comes from a zero chunk width or height, and the loops below, which step by
    // these, would never advance.
    if (chunkBytes == 0 || FAILED(KvCheckDecodeBufferBytes(chunkBytes))) {
        return S_FALSE;
    }
    if (m_chunk.size != chunkBytes) {
        m_chunk.Reset(static_cast<UINT>(chunkBytes));
        if (m_chunk.data == nullptr) {
            return S_FALSE;
        }
    }
    void (*convert)(const BYTE*, size_t, BYTE*) = m_logPage == LogL        ? &LogLuvToRgba::FromLogL
                                                  : m_logPage == LogLuv32 ? &LogLuvToRgba::FromLogLuv32
                                                  : xyz                   ? &LogLuvToRgba::FromXyz
                                                                          : &LogLuvToRgba::FromLogLuv24;
    // From here on a failure only clears read, which ends the loops; returning early would skip
    // restoring the 8-bit format.
    bool read = SetLogDataFormat(m_logPage == LogL ? SGILOGDATAFMT_16BIT : xyz ? SGILOGDATAFMT_FLOAT
                                                                               : SGILOGDATAFMT_RAW);
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    if (!tiled) {
        for (UINT y = 0; read && y < height; y += chunkRows) {
            // The last strip may be shorter: with 100 rows in strips of 16, y = 96 leaves 4 rows,
            // and at width 200 in raw words exactly 3200 bytes must arrive.
            const UINT rows = std::min(chunkRows, height - y);
            const tmsize_t size = static_cast<tmsize_t>(static_cast<UINT64>(width) * rows * wordBytes);
            read = TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y, 0), m_chunk.data, size) == size;
            if (read) {
                convert(m_chunk.data, static_cast<size_t>(width) * rows, band + y * rowBytes);
            }
        }
    } else {
        for (UINT y = 0; read && y < height; y += chunkRows) {
            const UINT rows = std::min(chunkRows, height - y);
            for (UINT x = 0; read && x < width; x += chunkWidth) {
                // Tiles decode at full size even at the page's edge, so only the visible part is
                // converted. At width 100 with tiles 64 wide, the tile at x = 64 gives 36 columns;
                // source rows still lie 64 pixels apart, and output starts 256 bytes into the row.
                const UINT columns = std::min(chunkWidth, width - x);
                read = TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x, y, 0, 0), m_chunk.data,
                                           static_cast<tmsize_t>(chunkBytes)) == static_cast<tmsize_t>(chunkBytes);
                for (UINT r = 0; read && r < rows; ++r) {
                    convert(m_chunk.data + static_cast<size_t>(r) * chunkWidth * wordBytes, columns,
                            band + (y + r) * rowBytes + static_cast<size_t>(x) * 4);
                }
            }
        }
    }
    // Back to the state TIFFRGBAImageBegin left, before any strip was decoded.
    if (!SetLogDataFormat(SGILOGDATAFMT_8BIT)) {
        m_error = true;
        KV_RETURN_HR_MSG(WINCODEC_ERR_INTERNALERROR, "TIFFSetField (TIFFTAG_SGILOGDATAFMT) failed");
    }
    // Rows already converted before a failed read do no harm, as GetData then decodes the page
    // anew into the same band.
    return read ? S_OK : S_FALSE;
}

HRESULT RgbaLoader::GetData(BYTE* band) {
    KV_FUNCTION_NAME("RgbaLoader::GetData");
    if (m_done || m_error || !m_begun) {
        return E_ACCESSDENIED;
    }
    m_readLogWords = false;
    if (m_logPage != NotLog) {
        const HRESULT hr = ReadLogPage(band);
        // S_FALSE counts as success here, so it passes this check and reaches the RGBA interface
        // below.
        KV_RETURN_IF_FAILED(hr);
        if (hr == S_OK) {
            m_readLogWords = true;
            m_done = true;
            return S_OK;
        }
    }
    // Each 32-bit pixel has red in its lowest byte, so on a little-endian machine the band reads
    // R, G, B, A.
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
    // Swaps rows in place from both ends. A height of 5 swaps 0 with 4 and 1 with 3, and the
    // middle row stays put. Pages from ReadLogPage have returned above, being top row first
    // already.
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
