/*
 * Serves the pixels of a TIFF page on demand from a chain that only moves forward, through one
 * reusable band buffer. Initialize takes size, format, palette and band layout from the chain's
 * header and allocates the buffer. CopyPixels turns the rectangle into band numbers, pulls bands
 * until the wanted one is in the buffer and copies out the overlap. The band held, the next band
 * and the read state persist between calls, so what a call costs, and whether it can succeed,
 * depends on the calls before it. The segment methods publish the same band layout, which lets a
 * caller read along it.
 */
#include "tiff/TiffBitmapSource.h"

#include <algorithm>
#include <new>

#include "bitmap/FastCopyPixels.h"
#include "bitmap/KvWicKernelUtil_Base.h"
#include "kernel/Result.h"
#include "platform/com/comptr.h"
#include "tiff/TiffBitmap.h"

HRESULT CTiffBitmapSource::CreateTiffSource(std::shared_ptr<TiffToWicConverter> chain, IWICBitmapFrameDecode** out) {
    KV_FUNCTION_NAME("CTiffBitmapSource::CreateTiffSource");
    KV_RETURN_HR_IF(E_INVALIDARG, out == nullptr);
    *out = nullptr;
    CTiffBitmapSource* source = new (std::nothrow) CTiffBitmapSource();
    KV_RETURN_HR_IF(E_OUTOFMEMORY, source == nullptr);
    source->AddRef();  // keeps it alive through Initialize; the last Release destroys it
    HRESULT hr = source->Initialize(std::move(chain));
    if (SUCCEEDED(hr)) {
        hr = source->QueryInterface(IID_IWICBitmapSource, reinterpret_cast<void**>(out));
    }
    // Runs on both paths: after a successful query the caller's reference keeps the source alive,
    // otherwise this destroys it.
    source->Release();
    KV_RETURN_IF_FAILED(hr);
    return S_OK;
}

CTiffBitmapSource::~CTiffBitmapSource() {
    m_chain.reset();
    m_band.Free();
    if (m_palette != nullptr) {
        m_palette->Release();
    }
}

HRESULT CTiffBitmapSource::Initialize(std::shared_ptr<TiffToWicConverter> chain) {
    KV_FUNCTION_NAME("CTiffBitmapSource::Initialize");
    KV_RETURN_HR_IF(E_INVALIDARG, chain == nullptr);
    m_chain = std::move(chain);
    const TiffHeader header = *m_chain->GetHeader();
    // Drops the chain and hands the code back. Without a chain, CopyPixels answers E_INVALIDARG.
    auto fail = [this](HRESULT hr) {
        m_chain.reset();
        return hr;
    };
    GUID format = GUID_NULL;
    HRESULT hr = header.WicPixelFormat(&format);
    if (FAILED(hr)) {
        KV_RETURN_HR(fail(hr));
    }
    UINT bits = 0;
    hr = KVWICKERNEL_UTILITY::GetEquivalentBitDepth(format, &bits);
    if (FAILED(hr)) {
        KV_RETURN_HR(fail(hr));
    }
    m_pixelFormat = format;
    m_bitsPerPixel = bits;
    m_width = header.imageWidth;
    m_height = header.imageLength;
    m_dpiX = header.xResolution;
    m_dpiY = header.yResolution;
    m_rowsPerBand = header.rowsPerStrip;
    // Zero rows per band would mean a division by zero just below and again in CopyPixels.
    if (m_rowsPerBand == 0) {
        KV_RETURN_HR(fail(E_UNEXPECTED));
    }
    // Rounds up so that a short last band counts: 100 rows in bands of 32 give (100 + 31) / 32 =
    // 4. The sum is made in 64 bits because a very large RowsPerStrip would wrap 32.
    m_bandCount = static_cast<UINT>((static_cast<UINT64>(m_height) + m_rowsPerBand - 1) / m_rowsPerBand);
    m_bandWidth = header.imageWidth;
    m_bandHeight = m_rowsPerBand;

    // Only an indexed format gets a palette here, loaded as custom colours; TiffBitmap also makes
    // one for fixed gray formats.
    if (KVWICKERNEL_UTILITY::IsIndexedFormat(format)) {
        KviPaletteInfo record;
        if (!KVWICIMAGE_TIFF::ColorMapPalette(header, &record)) {
            KV_LOG_ERROR_MSG(E_UNEXPECTED, "Wrong size of color map (red, green, or blue)");
            return fail(E_UNEXPECTED);
        }
        hr = KVWICKERNEL_UTILITY::DetectPaletteType(&record);
        if (FAILED(hr)) {
            KV_RETURN_HR(fail(hr));
        }
        KvComPtr<IWICImagingFactory> factory;
        hr = GetImagingFactory(factory.put());
        if (FAILED(hr)) {
            KV_RETURN_HR(fail(hr));
        }
        if (m_palette != nullptr) {
            m_palette->Release();
            m_palette = nullptr;
        }
        hr = factory->CreatePalette(&m_palette);
        if (FAILED(hr)) {
            KV_RETURN_HR(fail(hr));
        }
        KV_RETURN_IF_FAILED(m_palette->InitializeCustom(record.colors, record.count));
    }
    const UINT64 bandBytes = header.BufferSize();
    // The upper bound keeps the cast below from cutting the size short.
    if (bandBytes == 0 || bandBytes > UINT32_MAX) {
        KV_RETURN_HR(fail(E_OUTOFMEMORY));
    }
    m_band.Reset(static_cast<UINT>(bandBytes));
    if (m_band.data == nullptr) {
        KV_RETURN_HR(fail(E_OUTOFMEMORY));
    }
    return S_OK;
}

HRESULT CTiffBitmapSource::GetSize(UINT* width, UINT* height) {
    if (width == nullptr || height == nullptr) {
        return E_INVALIDARG;
    }
    *width = m_width;
    *height = m_height;
    return S_OK;
}

HRESULT CTiffBitmapSource::GetPixelFormat(WICPixelFormatGUID* format) {
    if (format == nullptr) {
        return E_INVALIDARG;
    }
    *format = m_pixelFormat;
    return S_OK;
}

HRESULT CTiffBitmapSource::GetResolution(double* dpiX, double* dpiY) {
    if (dpiX == nullptr || dpiY == nullptr) {
        return E_INVALIDARG;
    }
    *dpiX = m_dpiX;
    *dpiY = m_dpiY;
    return S_OK;
}

HRESULT CTiffBitmapSource::CopyPalette(IWICPalette* palette) {
    if (palette == nullptr) {
        return E_INVALIDARG;
    }
    // Tested first, so that a page without indexed colour is told apart from an indexed one whose
    // palette is not there.
    if (!KVWICKERNEL_UTILITY::IsIndexedFormat(m_pixelFormat)) {
        return WINCODEC_ERR_PALETTEUNAVAILABLE;
    }
    if (m_palette == nullptr) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    return palette->InitializeFromPalette(m_palette);
}

HRESULT CTiffBitmapSource::CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) {
    KV_FUNCTION_NAME("CTiffBitmapSource::CopyPixels");
    KV_RETURN_HR_IF(E_INVALIDARG, buffer == nullptr);
    const WICRect whole{0, 0, static_cast<INT>(m_width), static_cast<INT>(m_height)};
    // A null rectangle means the whole page. The fields of a WICRect are signed 32-bit, so a page
    // beyond that range cannot be described and is refused before the rectangle is used.
    if (rect == nullptr) {
        KV_RETURN_HR_IF(E_INVALIDARG, m_width > INT32_MAX || m_height > INT32_MAX);
        rect = &whole;
    } else {
        KV_RETURN_HR_IF(E_INVALIDARG, !KVWICKERNEL_UTILITY::ValidateRect(rect, m_width, m_height));
    }
    KV_RETURN_HR_IF(E_INVALIDARG, m_chain == nullptr || m_band.data == nullptr);
    // Every row needs the full image row of the caller's stride, whatever the rect's width.
    const UINT64 rowBytes = (static_cast<UINT64>(m_bitsPerPixel) * m_width + 7) / 8;
    // The last row needs only its own bytes, not a full stride: 10 rows of 90 bytes at a stride of
    // 100 need 9 * 100 + 90 = 990.
    const UINT64 needed = static_cast<UINT64>(rect->Height - 1) * stride + rowBytes;
    KV_RETURN_HR_IF(WINCODEC_ERR_INSUFFICIENTBUFFER, stride < rowBytes || bufferSize < needed);
    const UINT64 bandRowBytes = (static_cast<UINT64>(m_bandWidth) * m_bitsPerPixel + 7) / 8;
    // FastCopyPixels is given both strides as int, hence the limit.
    KV_RETURN_HR_IF(E_INVALIDARG, bandRowBytes > INT32_MAX || stride > INT32_MAX);
    // With bands of 32 rows, Y 40 and height 30 cover rows 40 to 69, so bands 1 to 2.
    const UINT64 firstBand = static_cast<UINT64>(rect->Y) / m_bandHeight;
    const UINT64 lastBand = (static_cast<UINT64>(rect->Y) + rect->Height - 1) / m_bandHeight;

    // A failed read is final: no method here clears this state, so every later valid request gets
    // E_FAIL.
    KV_RETURN_HR_IF(E_FAIL, m_readState == ReadFailed);
    if (m_readState == ReadNotStarted) {
        KV_RETURN_IF_FAILED(m_chain->Restart());
        m_readState = Reading;
        // All bits set marks that no band is held.
        m_bufferedBand = ~UINT64{0};
        m_nextBand = 0;
    }
    for (UINT64 index = firstBand; index <= lastBand; ++index) {
        const UINT64 top = index * m_bandHeight;
        // The last band is cut to the rows that are left: on a page 100 rows high, band 3 of 32
        // rows starts at 96 and has 4.
        const WICRect bandRect{0, static_cast<INT>(top), static_cast<INT>(m_width),
                               static_cast<INT>(std::min<UINT64>(m_bandHeight, m_height - top))};
        WICRect part{};
        KVWICKERNEL_UTILITY::IntersectRect(bandRect, *rect, &part);
        if (part.Width <= 0 || part.Height <= 0) {
            continue;
        }
        // No band held counts as below every band.
        if (m_bufferedBand == ~UINT64{0} || index < m_bufferedBand) {
            // With band 3 held, a request for band 1 starts over and decodes bands 0 and 1.
            KV_RETURN_IF_FAILED(m_chain->Restart());
            m_bufferedBand = ~UINT64{0};
            m_nextBand = 0;
        }
        // Bands on the way are decoded and overwritten: from band 1 to band 4 takes three GetData
        // calls, while asking for the held band again takes none.
        while (m_bufferedBand != index) {
            const HRESULT hr = m_chain->GetData(m_band.data);
            if (FAILED(hr)) {
                // The failed call may have written part of the buffer while m_bufferedBand still
                // names the old band. The state set here keeps later calls from using either.
                m_readState = ReadFailed;
                KV_RETURN_HR(hr);
            }
            // m_nextBand is the number of the band the chain delivers next, so the two must move
            // together with each successful GetData.
            m_bufferedBand = m_nextBand;
            ++m_nextBand;
            ++m_bandsDecoded;
        }
        // The source is counted from the top of the band and the target from the rectangle. For a
        // rectangle at Y 40 and the band starting at row 64, band row 0 goes to target row 24.
        const WICRect inBand{part.X, static_cast<INT>(part.Y - top), part.Width, part.Height};
        FastCopyPixels(buffer, m_band.data, inBand, part.X - rect->X, part.Y - rect->Y,
                       static_cast<int>(bandRowBytes), static_cast<int>(stride), static_cast<int>(m_bitsPerPixel));
    }
    // A later call finds the state neither unstarted nor failed and carries on from the band still
    // held.
    m_readState = ReadDone;
    return S_OK;
}

HRESULT CTiffBitmapSource::GetMetadataQueryReader(IWICMetadataQueryReader** /*reader*/) {
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
}

HRESULT CTiffBitmapSource::GetColorContexts(UINT /*count*/, IWICColorContext** /*contexts*/, UINT* /*actual*/) {
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
}

HRESULT CTiffBitmapSource::GetThumbnail(IWICBitmapSource** /*thumbnail*/) { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }

HRESULT CTiffBitmapSource::GetSegmentCount(UINT* count) {
    if (count == nullptr) {
        return E_INVALIDARG;
    }
    *count = m_bandCount;
    return S_OK;
}

// Gives the nominal height; the last band can be shorter, and GetSegments reports its real one.
HRESULT CTiffBitmapSource::GetSegmentSize(UINT* width, UINT* height) {
    if (width == nullptr || height == nullptr) {
        return E_INVALIDARG;
    }
    *width = m_width;
    *height = m_rowsPerBand;
    return S_OK;
}

HRESULT CTiffBitmapSource::GetSegments(UINT count, WICRect* rects, UINT* actual) {
    if (rects == nullptr) {
        return E_INVALIDARG;
    }
    // The count is set before the size check, so a caller whose array is too small learns how many
    // rectangles it needs. In that case nothing is written to the array.
    if (actual != nullptr) {
        *actual = m_bandCount;
    }
    if (count < m_bandCount) {
        return WINCODEC_ERR_INSUFFICIENTBUFFER;
    }
    for (UINT i = 0; i < m_bandCount; ++i) {
        const UINT64 top = static_cast<UINT64>(i) * m_rowsPerBand;
        rects[i] = WICRect{0, static_cast<INT>(top), static_cast<INT>(m_width),
                           static_cast<INT>(std::min<UINT64>(m_rowsPerBand, m_height - top))};
    }
    return S_OK;
}
