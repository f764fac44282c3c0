// The JPEG frame's IWICBitmapSourceTransform: decoding at 1/1 to 1/8 in the library's
// scaled inverse DCT.
//
// The sizes come from one header read, with nothing started; each scale's decoder is
// made on the first CopyPixels at its size, so a caller that asks for one scale pays
// for one decompressor (a progressive file's holds a whole-image coefficient buffer).
#include <cstdlib>
#include <new>

#include "image/LibJpegFrameDecode.h"
#include "kernel/Result.h"
#include "kernel/Trace.h"

HRESULT LibJpegFrameDecode::TransformTearOff::QueryInterface(REFIID riid, void** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    if (riid == KV_IID_OF(IWICBitmapSourceTransform)) {
        AddRef();
        *out = static_cast<IWICBitmapSourceTransform*>(this);
        return S_OK;
    }
    return m_owner->QueryInterface(riid, out);
}

HRESULT LibJpegFrameDecode::TransformTearOff::Initialize() {
    KV_FUNCTION_NAME("LibJpegFrameDecode::TransformTearOff::Initialize");
    IStream* stream = m_owner->m_stream;
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, stream == nullptr);
    if (!m_scales.empty()) {
        return S_OK;
    }
    // The frame's own decoder reads on from where it left the stream.
    LARGE_INTEGER zero{};
    ULARGE_INTEGER noted{};
    KV_RETURN_IF_FAILED(stream->Seek(zero, STREAM_SEEK_CUR, &noted));
    UINT widths[8] = {};
    UINT heights[8] = {};
    const HRESULT read = LibJpegWrapper::ReadScaledSizes(stream, widths, heights);
    LARGE_INTEGER back{};
    back.QuadPart = static_cast<LONGLONG>(noted.QuadPart);
    KV_RETURN_IF_FAILED(stream->Seek(back, STREAM_SEEK_SET, nullptr));
    if (FAILED(read)) {
        // No scale: answered as unsupported, and tried again on the next call.
        KV_LOG_ERROR(read);
        return S_FALSE;
    }
    try {
        for (UINT s = 1; s <= 8; ++s) {
            m_scales[s] = Scaled{widths[s - 1], heights[s - 1], nullptr};
            // Scales that give the same size: the smallest keeps it.
            m_sizes.emplace(std::make_pair(widths[s - 1], heights[s - 1]), s);
        }
    } catch (const std::bad_alloc&) {
        m_scales.clear();
        m_sizes.clear();
        KV_RETURN_HR_MSG(E_OUTOFMEMORY, "%s", "Bad allocation");
    }
    return S_OK;
}

HRESULT LibJpegFrameDecode::TransformTearOff::GetClosestSize(UINT* width, UINT* height) {
    KV_TRACE_SCOPE("LibJpegFrameDecode::TransformTearOff::GetClosestSize", 2);
    if (width == nullptr || height == nullptr) {
        return E_INVALIDARG;
    }
    KV_RETURN_IF_FAILED(Initialize());
    KV_RETURN_HR_IF(WINCODEC_ERR_UNSUPPORTEDOPERATION, m_scales.empty());
    const Scaled* best = nullptr;
    INT64 bestDistance = 0;
    for (const auto& [scale, entry] : m_scales) {
        const INT64 distance = std::llabs(INT64{*height} - INT64{entry.height}) +
                               std::llabs(INT64{*width} - INT64{entry.width});
        // Only a strictly closer scale replaces the earlier one: ties go to the
        // larger image.
        if (best == nullptr || distance < bestDistance) {
            best = &entry;
            bestDistance = distance;
        }
    }
    *width = best->width;
    *height = best->height;
    return S_OK;
}

HRESULT LibJpegFrameDecode::TransformTearOff::GetClosestPixelFormat(WICPixelFormatGUID* format) {
    if (format == nullptr) {
        return E_INVALIDARG;
    }
    *format = m_owner->m_pixelFormat;
    return S_OK;
}

HRESULT LibJpegFrameDecode::TransformTearOff::DoesSupportTransform(WICBitmapTransformOptions transform,
                                                                   BOOL* supported) {
    if (supported == nullptr) {
        return E_INVALIDARG;
    }
    if (transform == WICBitmapTransformRotate0) {
        *supported = TRUE;
        return S_OK;
    }
    *supported = FALSE;
    return S_FALSE;
}

HRESULT LibJpegFrameDecode::TransformTearOff::CopyPixels(const WICRect* rect, UINT width, UINT height,
                                                         WICPixelFormatGUID* format,
                                                         WICBitmapTransformOptions transform, UINT stride,
                                                         UINT bufferSize, BYTE* buffer) {
    KV_TRACE_SCOPE("LibJpegFrameDecode::TransformTearOff::CopyPixels", 3);
    KV_RETURN_HR_IF(E_INVALIDARG, format == nullptr || *format != m_owner->m_pixelFormat);
    KV_RETURN_HR_IF(E_INVALIDARG, transform != WICBitmapTransformRotate0);
    KV_RETURN_IF_FAILED(Initialize());
    KV_RETURN_HR_IF(WINCODEC_ERR_UNSUPPORTEDOPERATION, m_scales.empty());
    const auto size = m_sizes.find(std::make_pair(width, height));
    KV_RETURN_HR_IF_MSG(E_INVALIDARG, size == m_sizes.end(), "%s",
                        "IWICBitmapSourceTransform::CopyPixels called with invalid scaled dimensions.");
    const UINT scale = size->second;
    Scaled& entry = m_scales[scale];
    if (entry.decoder == nullptr) {
        std::shared_ptr<DownsampledDecode> decoder;
        try {
            decoder = std::make_shared<DownsampledDecode>();
        } catch (const std::bad_alloc&) {
            KV_RETURN_HR_MSG(E_OUTOFMEMORY, "%s", "Bad allocation");
        }
        KV_RETURN_IF_FAILED_MSG(decoder->Initialize(m_owner->m_stream, scale),
                                "Failed to initialize Libjpeg downsampling decoder for scale %d.", int(scale));
        entry.decoder = std::move(decoder);
    }
    KV_RETURN_HR_IF(E_INVALIDARG, entry.decoder->Width() != width || entry.decoder->Height() != height);
    KV_RETURN_IF_FAILED(entry.decoder->CopyPixels(rect, stride, bufferSize, buffer));
    return S_OK;
}
