/*
 * Carries the format-independent half of decoding: positioned reads from a stream, argument checks
 * for frames, and the state a decoder passes through. Initialize runs the format's OnInitialize
 * under the decoder's mutex, and the frame count, palette and frames become available once it has
 * succeeded. GetFrame then hands over to OnGetFrame, and a frame's CopyPixels validates the
 * request before OnCopyPixels produces the rows. Those hooks run with the mutex held, and it is
 * not recursive, so they must not call a method that locks it again. The stream reader takes no
 * lock itself and depends on its callers for that.
 */
#include "platform/wic/WICDecoderBase.h"

#include "platform/wic/WICCodecs.h"
#include "platform/wic/WICPixelCopy.h"
#include "platform/wic/WICPixelFormatTable.h"

namespace kvwic {

namespace {

// A seek by zero from the current place reports the position without moving it. *pos is written
// even when the seek fails, so callers must test the result before using it.
HRESULT Tell(IStream* stream, UINT64* pos) {
    LARGE_INTEGER zero{};
    ULARGE_INTEGER at{};
    const HRESULT hr = stream->Seek(zero, STREAM_SEEK_CUR, &at);
    *pos = at.QuadPart;
    return hr;
}

HRESULT SeekTo(IStream* stream, UINT64 pos) {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(pos);
    return stream->Seek(to, STREAM_SEEK_SET, nullptr);
}

// Shared answer of the getters for things a decoder or frame does not offer: the out pointer is
// cleared, so a caller that ignores the error code finds null and not a stale pointer.
template <class T>
HRESULT NullOut(T** out, HRESULT hr) {
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    return hr;
}

}  // namespace

// ---------------------------------------------------------------------------------
// KvWicStreamReader

HRESULT KvWicStreamReader::Init(IStream* stream) {
    if (stream == nullptr) {
        return E_INVALIDARG;
    }
    UINT64 start = 0;
    HRESULT hr = Tell(stream, &start);
    if (FAILED(hr)) {
        return hr;
    }
    UINT64 end = 0;
    STATSTG st{};
    // STATFLAG_NONAME keeps Stat from allocating a name that would have to be freed here. This
    // path does not move the stream, whereas the fallback seeks to the end and must go back.
    if (SUCCEEDED(stream->Stat(&st, STATFLAG_NONAME))) {
        end = st.cbSize.QuadPart;
    } else {
        LARGE_INTEGER zero{};
        ULARGE_INTEGER at{};
        hr = stream->Seek(zero, STREAM_SEEK_END, &at);
        if (FAILED(hr)) {
            return hr;
        }
        end = at.QuadPart;
        hr = SeekTo(stream, start);
        if (FAILED(hr)) {
            return hr;
        }
    }
    // The members are set after the last step that can fail, so a failed Init leaves the reader as
    // it was.
    m_stream = stream;
    m_base = start;
    // A stream positioned at 100 with its end at 1100 gives a size of 1000. A position at or past
    // the end gives 0 instead of wrapping, and reads then return no bytes.
    m_size = end > start ? end - start : 0;
    return S_OK;
}

HRESULT KvWicStreamReader::ReadAt(UINT64 offset, void* buffer, ULONG cb, ULONG* got) const {
    *got = 0;
    // Besides ending early, this keeps m_size - offset below from wrapping round.
    if (offset >= m_size || cb == 0) {
        return S_OK;
    }
    // Compared by subtraction because offset + cb could overflow. With a size of 10, an offset of
    // 8 and cb of 4, the request is cut to 2 bytes.
    if (m_size - offset < cb) {
        cb = static_cast<ULONG>(m_size - offset);
    }
    // Every read seeks first, since other users of the same stream may have moved its position in
    // between. Seek and read must therefore stay under one lock.
    HRESULT hr = SeekTo(m_stream.get(), m_base + offset);
    if (FAILED(hr)) {
        return hr;
    }
    BYTE* p = static_cast<BYTE*>(buffer);
    // A stream may succeed with fewer bytes than asked for, so reading goes on until the request
    // is full.
    while (*got < cb) {
        ULONG n = 0;
        hr = m_stream->Read(p + *got, cb - *got, &n);
        if (FAILED(hr)) {
            return hr;
        }
        // Success with no bytes means the data ended before the recorded size; without this exit
        // the loop would not finish.
        if (n == 0) {
            break;
        }
        *got += n;
    }
    return S_OK;
}

HRESULT KvWicStreamReader::ReadExact(UINT64 offset, void* buffer, ULONG cb, HRESULT shortCode) const {
    ULONG got = 0;
    const HRESULT hr = ReadAt(offset, buffer, cb, &got);
    if (FAILED(hr)) {
        return hr;
    }
    // shortCode lets the format choose what a truncated file means to it. A request for zero bytes
    // succeeds at any offset.
    return got == cb ? S_OK : shortCode;
}

// ---------------------------------------------------------------------------------
// KvWicFrameBase

HRESULT KvWicFrameBase::SetFrameInfo(UINT width, UINT height, REFWICPixelFormatGUID format, double dpiX,
                                     double dpiY) {
    // The lookup comes before any assignment, so an unknown format leaves the frame's earlier
    // facts in place.
    const KvWicPixelFormatDesc* desc = KvWicFindPixelFormat(format);
    if (desc == nullptr) {
        return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    }
    m_width = width;
    m_height = height;
    m_bpp = desc->bitsPerPixel;
    m_format = format;
    m_indexed = desc->IsIndexed();
    m_dpiX = dpiX;
    m_dpiY = dpiY;
    return S_OK;
}

HRESULT KvWicFrameBase::GetSize(UINT* width, UINT* height) {
    if (width == nullptr || height == nullptr) {
        return E_INVALIDARG;
    }
    *width = m_width;
    *height = m_height;
    return S_OK;
}

HRESULT KvWicFrameBase::GetPixelFormat(WICPixelFormatGUID* format) {
    if (format == nullptr) {
        return E_INVALIDARG;
    }
    *format = m_format;
    return S_OK;
}

HRESULT KvWicFrameBase::GetResolution(double* dpiX, double* dpiY) {
    if (dpiX == nullptr || dpiY == nullptr) {
        return E_INVALIDARG;
    }
    *dpiX = m_dpiX;
    *dpiY = m_dpiY;
    return S_OK;
}

HRESULT KvWicFrameBase::CopyPalette(IWICPalette* palette) {
    if (palette == nullptr) {
        return E_INVALIDARG;
    }
    // Both conditions count: a palette given to a frame that is not indexed is not reported, nor
    // is an indexed frame without colours.
    if (!m_indexed || m_palette.empty()) {
        return WINCODEC_ERR_PALETTEUNAVAILABLE;
    }
    std::vector<WICColor> colors = m_palette;  // InitializeCustom takes a non-const array
    return palette->InitializeCustom(colors.data(), static_cast<UINT>(colors.size()));
}

HRESULT KvWicFrameBase::CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) {
    WICRect r{};
    // Runs outside the lock because it reads only facts fixed before the frame was handed out. The
    // rectangle to use from here on is r, not the caller's rect, which may be null.
    const HRESULT hr = ValidateCopy(rect, m_width, m_height, m_bpp, stride, bufferSize, buffer, &r);
    if (FAILED(hr)) {
        return hr;
    }
    if (r.Width == 0 || r.Height == 0) {
        return S_OK;
    }
    std::lock_guard<std::mutex> g(*m_lock);
    return OnCopyPixels(r, stride, buffer);
}

HRESULT KvWicFrameBase::GetMetadataQueryReader(IWICMetadataQueryReader** reader) {
    return NullOut(reader, WINCODEC_ERR_UNSUPPORTEDOPERATION);
}

HRESULT KvWicFrameBase::GetColorContexts(UINT, IWICColorContext**, UINT* actual) {
    if (actual == nullptr) {
        return E_INVALIDARG;
    }
    *actual = 0;
    return S_OK;
}

HRESULT KvWicFrameBase::GetThumbnail(IWICBitmapSource** thumbnail) {
    return NullOut(thumbnail, WINCODEC_ERR_UNSUPPORTEDOPERATION);
}

// ---------------------------------------------------------------------------------
// KvWicDecoderBase

HRESULT KvWicDecoderBase::QueryCapability(IStream* stream, DWORD* capability) {
    if (stream == nullptr || capability == nullptr) {
        return E_INVALIDARG;
    }
    *capability = 0;
    // Remembered because the probe below reads from the stream and moves it.
    UINT64 start = 0;
    HRESULT hr = Tell(stream, &start);
    if (FAILED(hr)) {
        return hr;
    }
    KvComPtr<IWICBitmapDecoder> probe;
    GUID container{};
    // The test builds a real decoder, so a matching signature with unreadable headers does not
    // count. A failed probe is an answer, capability 0, and not an error of this call. This
    // decoder's own state is not touched.
    if (SUCCEEDED(KvWicCreateDecoderFromStream(stream, WICDecodeMetadataCacheOnDemand, probe.put())) &&
        SUCCEEDED(probe->GetContainerFormat(&container)) && container == m_container) {
        *capability = WICBitmapDecoderCapabilityCanDecodeSomeImages;
    }
    // Released before the seek, so whatever the probe does to the stream while going away happens
    // before the position is restored.
    probe = nullptr;
    return SeekTo(stream, start);
}

HRESULT KvWicDecoderBase::Initialize(IStream* stream, WICDecodeOptions) {
    if (stream == nullptr) {
        return E_INVALIDARG;
    }
    std::lock_guard<std::mutex> g(*m_lock);
    if (m_initialized) {
        return WINCODEC_ERR_WRONGSTATE;
    }
    m_frameCount = 0;
    m_palette.clear();
    const HRESULT hr = OnInitialize(stream);
    // The hook may have set a count or a palette before it failed. Both are dropped, and
    // m_initialized stays false, so Initialize can be called again.
    if (FAILED(hr)) {
        m_frameCount = 0;
        m_palette.clear();
        return hr;
    }
    m_initialized = true;
    return S_OK;
}

HRESULT KvWicDecoderBase::GetContainerFormat(GUID* container) {
    if (container == nullptr) {
        return E_INVALIDARG;
    }
    *container = m_container;
    return S_OK;
}

HRESULT KvWicDecoderBase::GetDecoderInfo(IWICBitmapDecoderInfo** info) {
    return NullOut(info, WINCODEC_ERR_COMPONENTNOTFOUND);
}

HRESULT KvWicDecoderBase::CopyPalette(IWICPalette* palette) {
    if (palette == nullptr) {
        return E_INVALIDARG;
    }
    // The colours are copied under the lock and handed over after it is released, so the palette
    // object is not called with the decoder's mutex held.
    std::vector<WICColor> colors;
    {
        std::lock_guard<std::mutex> g(*m_lock);
        if (!m_initialized) {
            return WINCODEC_ERR_NOTINITIALIZED;
        }
        colors = m_palette;
    }
    if (colors.empty()) {
        return WINCODEC_ERR_PALETTEUNAVAILABLE;
    }
    return palette->InitializeCustom(colors.data(), static_cast<UINT>(colors.size()));
}

HRESULT KvWicDecoderBase::GetMetadataQueryReader(IWICMetadataQueryReader** reader) {
    return NullOut(reader, WINCODEC_ERR_UNSUPPORTEDOPERATION);
}

HRESULT KvWicDecoderBase::GetPreview(IWICBitmapSource** preview) {
    return NullOut(preview, WINCODEC_ERR_UNSUPPORTEDOPERATION);
}

HRESULT KvWicDecoderBase::GetColorContexts(UINT, IWICColorContext**, UINT* actual) {
    if (actual == nullptr) {
        return E_INVALIDARG;
    }
    *actual = 0;
    return S_OK;
}

HRESULT KvWicDecoderBase::GetThumbnail(IWICBitmapSource** thumbnail) {
    return NullOut(thumbnail, WINCODEC_ERR_UNSUPPORTEDOPERATION);
}

HRESULT KvWicDecoderBase::GetFrameCount(UINT* count) {
    if (count == nullptr) {
        return E_INVALIDARG;
    }
    std::lock_guard<std::mutex> g(*m_lock);
    if (!m_initialized) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    *count = m_frameCount;
    return S_OK;
}

HRESULT KvWicDecoderBase::GetFrame(UINT index, IWICBitmapFrameDecode** frame) {
    if (frame == nullptr) {
        return E_INVALIDARG;
    }
    *frame = nullptr;
    std::lock_guard<std::mutex> g(*m_lock);
    if (!m_initialized) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    // With three frames the valid indices are 0 to 2; a count of 0 refuses every index. OnGetFrame
    // can therefore rely on the index.
    if (index >= m_frameCount) {
        return WINCODEC_ERR_FRAMEMISSING;
    }
    return OnGetFrame(index, frame);
}

}  // namespace kvwic
