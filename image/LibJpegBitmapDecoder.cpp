/*
 * Presents a JPEG stream as a WIC decoder. Initialize takes a reference on the stream and creates
 * the single frame; later queries forward to that frame or answer with a fixed result. m_frame
 * doubles as the initialised flag: while it is null the queries report
 * WINCODEC_ERR_NOTINITIALIZED, and once it is set a second Initialize is refused. The capability
 * test works on a stream alone and needs no decoder state.
 */
#include "image/LibJpegBitmapDecoder.h"

#include "image/LibJpegFrameDecode.h"
#include "kernel/Result.h"
#include "kernel/Trace.h"
#include "platform/win32/error.h"

HRESULT LibJpegBitmapDecoder::Static_QueryCapability(IStream* stream, DWORD* capability) {
    KV_TRACE_SCOPE("LibJpegBitmapDecoder::Static_QueryCapability", 2);
    if (stream == nullptr || capability == nullptr) {
        return E_INVALIDARG;
    }
    *capability = 0;
    LARGE_INTEGER zero{};
    ULARGE_INTEGER noted{};
    KV_RETURN_IF_FAILED(stream->Seek(zero, STREAM_SEEK_CUR, &noted));
    // The result is held back, not returned at once, so that the position is restored on failure
    // too.
    const HRESULT hr = Static_QueryCapability_Core(stream, capability);
    LARGE_INTEGER back{};
    back.QuadPart = static_cast<LONGLONG>(noted.QuadPart);
    // If this seek fails, its error replaces the result of the test.
    KV_RETURN_IF_FAILED(stream->Seek(back, STREAM_SEEK_SET, nullptr));
    KV_RETURN_IF_FAILED(hr);
    // S_FALSE is not a failure code, so it passes the check above and reaches the caller as "not a
    // JPEG".
    return hr;
}

HRESULT LibJpegBitmapDecoder::Static_QueryCapability_Core(IStream* stream, DWORD* capability) {
    KV_FUNCTION_NAME("LibJpegBitmapDecoder::Static_QueryCapability_Core");
    // A short read leaves zeros, which match nothing.
    BYTE head[2] = {};
    ULONG got = 0;
    KV_RETURN_IF_FAILED(stream->Read(head, sizeof head, &got));
    if (head[0] == 0xFF && head[1] == 0xD8) {
        *capability |= WICBitmapDecoderCapabilityCanDecodeSomeImages;
        return S_OK;
    }
    return S_FALSE;
}

HRESULT LibJpegBitmapDecoder::Static_Initialize(IStream* stream, IWICBitmapDecoder** out) {
    KV_TRACE_SCOPE("LibJpegBitmapDecoder::Static_Initialize", 2);
    const HRESULT hr = KvCreateComObject<LibJpegBitmapDecoder>(
        KV_IID_OF(IWICBitmapDecoder), reinterpret_cast<void**>(out),
        [stream](LibJpegBitmapDecoder* decoder) { return decoder->Initialize(stream, WICDecodeMetadataCacheOnDemand); });
    KV_RETURN_IF_FAILED(hr);
    return S_OK;
}

LibJpegBitmapDecoder::~LibJpegBitmapDecoder() {
    // The frame took its own reference on the stream, so these two releases do not depend on each
    // other.
    if (m_frame != nullptr) {
        m_frame->Release();
    }
    if (m_stream != nullptr) {
        m_stream->Release();
    }
}

HRESULT LibJpegBitmapDecoder::QueryCapability(IStream* stream, DWORD* capability) {
    return Static_QueryCapability(stream, capability);
}

HRESULT LibJpegBitmapDecoder::Initialize(IStream* stream, WICDecodeOptions) {
    KV_TRACE_SCOPE("LibJpegBitmapDecoder::Initialize", 2);
    KV_RETURN_HR_IF(HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED), m_frame != nullptr);
    KV_RETURN_HR_IF(E_INVALIDARG, stream == nullptr);
    // The new reference is taken before the old one is dropped, so passing the same stream again
    // cannot destroy it in between. An old stream can be present when an earlier attempt stored it
    // but failed to create the frame.
    stream->AddRef();
    if (m_stream != nullptr) {
        m_stream->Release();
    }
    m_stream = stream;
    KV_RETURN_IF_FAILED(LibJpegFrameDecode::Create(stream, &m_frame));
    return S_OK;
}

HRESULT LibJpegBitmapDecoder::GetContainerFormat(GUID*) {
    return m_frame == nullptr ? WINCODEC_ERR_NOTINITIALIZED : E_NOTIMPL;
}

HRESULT LibJpegBitmapDecoder::GetDecoderInfo(IWICBitmapDecoderInfo**) {
    return m_frame == nullptr ? WINCODEC_ERR_NOTINITIALIZED : E_NOTIMPL;
}

HRESULT LibJpegBitmapDecoder::CopyPalette(IWICPalette* palette) {
    return m_frame == nullptr ? WINCODEC_ERR_NOTINITIALIZED : m_frame->CopyPalette(palette);
}

HRESULT LibJpegBitmapDecoder::GetMetadataQueryReader(IWICMetadataQueryReader** reader) {
    return m_frame == nullptr ? WINCODEC_ERR_NOTINITIALIZED : m_frame->GetMetadataQueryReader(reader);
}

// The preview is the frame's thumbnail, so LibJpegFrameDecode's E_NOTIMPL is what callers receive.
HRESULT LibJpegBitmapDecoder::GetPreview(IWICBitmapSource** preview) {
    return m_frame == nullptr ? WINCODEC_ERR_NOTINITIALIZED : m_frame->GetThumbnail(preview);
}

HRESULT LibJpegBitmapDecoder::GetColorContexts(UINT count, IWICColorContext** contexts, UINT* actual) {
    return m_frame == nullptr ? WINCODEC_ERR_NOTINITIALIZED : m_frame->GetColorContexts(count, contexts, actual);
}

HRESULT LibJpegBitmapDecoder::GetThumbnail(IWICBitmapSource** thumbnail) {
    return m_frame == nullptr ? WINCODEC_ERR_NOTINITIALIZED : m_frame->GetThumbnail(thumbnail);
}

HRESULT LibJpegBitmapDecoder::GetFrameCount(UINT* count) {
    if (count == nullptr) {
        return E_INVALIDARG;
    }
    if (m_frame == nullptr) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    *count = 1;
    return S_OK;
}

HRESULT LibJpegBitmapDecoder::GetFrame(UINT index, IWICBitmapFrameDecode** frame) {
    // The index is tested before anything else: index 1 gives WINCODEC_ERR_FRAMEMISSING even on a
    // decoder that was never initialised.
    if (index != 0) {
        return WINCODEC_ERR_FRAMEMISSING;
    }
    if (frame == nullptr) {
        return E_POINTER;
    }
    if (m_frame == nullptr) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    // Adds a reference that the caller must release. Repeated calls give out the same frame, so
    // all its users share one decoding position.
    return m_frame->QueryInterface(KV_IID_OF(IWICBitmapFrameDecode), reinterpret_cast<void**>(frame));
}
