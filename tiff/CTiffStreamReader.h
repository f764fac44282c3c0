// CTiffStreamReader: the reading side of libtiff over a stream. It opens one page,
// picks the page's loader, and answers the TIFF image class's questions about the
// file: page count, IFD offset, stream size, whether the format is a multi-page one.
// The image class and every conversion chain of the page hold it in shared pointers.
#pragma once

#include <memory>

#include "tiff/CTiffStream.h"

class TiffLoader;

class CTiffStreamReader : public CTiffStream {
public:
    CTiffStreamReader();
    ~CTiffStreamReader() override;

    // Opens the stream and selects the page; no loader for it gives
    // WINCODEC_ERR_BADIMAGE, a page that cannot be selected E_FAIL.
    HRESULT Initialize(IStream* stream, UINT page, BYTE stopOnError);

    // The file's pages, counted once: the directories libtiff reads from the first
    // until one cannot be read or closes a loop.
    HRESULT GetPageCount(UINT* count);
    HRESULT GetIFDOffset(UINT64* offset);
    HRESULT GetStreamSize(UINT64* size);
    HRESULT IsMultiFrameFormat(bool* result);

    UINT PageIndex() const { return m_page; }
    // The page's loader; the conversion chains borrow it.
    const std::shared_ptr<TiffLoader>& Loader() const { return m_loader; }

private:
    // The result of a query on a reader that is not valid.
    HRESULT InvalidResult() const;

    UINT m_page = 0;
    UINT m_pageCount = 0;
    UINT64 m_ifdOffset = 0;
    std::shared_ptr<TiffLoader> m_loader;
};
