/*
 * Opens one page of a TIFF stream for reading and answers questions about the file. Initialize
 * opens the stream through the base class, selects the page and has TiffLoaderFactory choose a
 * loader for it; the queries need that to have succeeded. Counting pages moves libtiff's current
 * directory, so the page is selected again afterwards.
 */
#include "tiff/CTiffStreamReader.h"

#include "bitmap/KvWicKernelUtil_Base.h"
#include "kernel/Result.h"
#include "tiff/Loader/TiffLoaders.h"

CTiffStreamReader::CTiffStreamReader() = default;

CTiffStreamReader::~CTiffStreamReader() {
    // The loader borrows the handle that the base closes.
    m_loader.reset();
}

// A reader can be invalid with no failure recorded, for example before Initialize; E_FAIL then
// keeps the query from returning success.
HRESULT CTiffStreamReader::InvalidResult() const { return FAILED(m_sticky) ? m_sticky : E_FAIL; }

HRESULT CTiffStreamReader::Initialize(IStream* stream, UINT page, BYTE stopOnError) {
    KV_TRACE_SCOPE("CTiffStreamReader::Initialize", 0xFF);
    if (stream == nullptr) {
        m_sticky = E_INVALIDARG;
        KV_RETURN_HR(E_INVALIDARG);
    }
    // Set before the open, because the client procedures already consult it while libtiff reads
    // the first directory.
    m_stopOnError = stopOnError != 0;
    CTiffStream::Initialize(stream, "TiffStreamReader", "r");
    KV_RETURN_IF_FAILED(m_sticky);
    KV_RETURN_HR_IF(E_FAIL, m_tiff == nullptr);
    m_page = page;
    // Opening has read the first directory; reading it again would give the same.
    if (TIFFCurrentDirectory(m_tiff) != page && TIFFSetDirectory(m_tiff, page) != 1) {
        m_sticky = E_FAIL;
        Clear();
        KV_RETURN_HR(E_FAIL);
    }
    m_loader.reset(TiffLoaderFactory::Create(*this, stopOnError));
    if (!m_loader) {
        m_sticky = WINCODEC_ERR_BADIMAGE;
        Clear();
        KV_RETURN_HR(WINCODEC_ERR_BADIMAGE);
    }
    m_ifdOffset = TIFFCurrentDirOffset(m_tiff);
    return S_OK;
}

HRESULT CTiffStreamReader::GetPageCount(UINT* count) {
    KV_FUNCTION_NAME("CTiffStreamReader::GetPageCount");
    KV_RETURN_HR_IF(E_INVALIDARG, count == nullptr);
    if (!IsValid()) {
        KV_RETURN_HR(InvalidResult());
    }
    if (m_pageCount == 0) {
        // Directory 0 is the first page and each further successful read adds one, so three
        // directories give 1 + 2 = 3. The result is at least 1, which lets 0 in m_pageCount mean
        // not yet counted.
        UINT pages = 1;
        if (TIFFSetDirectory(m_tiff, 0) == 1) {
            while (TIFFReadDirectory(m_tiff) == 1) {
                ++pages;
            }
        }
        m_pageCount = pages;
        TIFFSetDirectory(m_tiff, m_page);
        // Selecting the page again resets libtiff's JPEG colour mode.
        if (m_loader) {
            const TiffHeader& header = m_loader->InputHeader();
            // Without RGB mode libtiff would deliver YCbCr samples, while the loader's header
            // describes converted ones.
            if (header.jpegColorMode && !TIFFIsUpSampled(m_tiff)) {
                TIFFSetField(m_tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            }
        }
    }
    *count = m_pageCount;
    return S_OK;
}

HRESULT CTiffStreamReader::GetIFDOffset(UINT64* offset) {
    KV_FUNCTION_NAME("CTiffStreamReader::GetIFDOffset");
    KV_RETURN_HR_IF(E_INVALIDARG, offset == nullptr);
    if (!IsValid()) {
        KV_RETURN_HR(InvalidResult());
    }
    *offset = m_ifdOffset;
    return S_OK;
}

HRESULT CTiffStreamReader::GetStreamSize(UINT64* size) {
    KV_FUNCTION_NAME("CTiffStreamReader::GetStreamSize");
    KV_RETURN_HR_IF(E_INVALIDARG, size == nullptr);
    if (!IsValid()) {
        KV_RETURN_HR(InvalidResult());
    }
    *size = RecordedSize();
    return S_OK;
}

HRESULT CTiffStreamReader::IsMultiFrameFormat(bool* result) {
    KV_FUNCTION_NAME("CTiffStreamReader::IsMultiFrameFormat");
    KV_RETURN_HR_IF(E_INVALIDARG, result == nullptr);
    if (!IsValid()) {
        KV_RETURN_HR(InvalidResult());
    }
    KV_RETURN_HR_IF(E_FAIL, !m_loader);
    *result = KVWICKERNEL_UTILITY::IsMultiFrameFormat(m_loader->GetHeader()->CompressionToCodec());
    return S_OK;
}
