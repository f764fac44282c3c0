/*
 * Serves the full-size pixels of a JPEG on demand. Initialize starts a wrapper over the stream,
 * takes the size and format from it and allocates a one-row buffer; CopyPixels then pulls rows in
 * order, with m_nextRow recording how far decoding has got. Reading strips from top to bottom
 * therefore needs one decode, while stepping back starts another. The metadata and scaling
 * interfaces are member objects handed out by QueryExtraInterface, so they share the frame's
 * lifetime.
 */
#include "image/LibJpegFrameDecode.h"

#include <cstring>
#include <new>

#include "bitmap/KvWicKernelUtil_Base.h"
#include "kernel/Result.h"
#include "kernel/Trace.h"
#include "platform/win32/error.h"

HRESULT LibJpegFrameDecode::Create(IStream* stream, IWICBitmapFrameDecode** out) {
    KV_TRACE_SCOPE("LibJpegFrameDecode::Create", 2);
    const HRESULT hr = KvCreateComObject<LibJpegFrameDecode>(
        KV_IID_OF(IWICBitmapFrameDecode), reinterpret_cast<void**>(out),
        [stream](LibJpegFrameDecode* frame) { return frame->Initialize(stream); });
    KV_RETURN_IF_FAILED(hr);
    return S_OK;
}

LibJpegFrameDecode::~LibJpegFrameDecode() {
    m_colorContexts.clear();
    m_rowBuffer.clear();
    // The wrapper goes before the frame's stream reference, since it was started on that stream.
    // The scaled decoders can follow later because each holds its own reference.
    m_wrapper.reset();
    if (m_stream != nullptr) {
        m_stream->Release();
        m_stream = nullptr;
    }
    m_transform.ReleaseDecoders();
    m_metadata.ReleaseExif();
}

HRESULT LibJpegFrameDecode::Initialize(IStream* stream) {
    KV_TRACE_SCOPE("LibJpegFrameDecode::Initialize", 2);
    KV_RETURN_HR_IF(E_INVALIDARG, stream == nullptr);
    // m_stream is set before the wrapper starts and is not cleared on failure, so a frame gets one
    // attempt only.
    KV_RETURN_HR_IF(HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED), m_stream != nullptr);
    stream->AddRef();
    m_stream = stream;
    m_wrapper = std::make_shared<LibJpegWrapper>();
    KV_RETURN_IF_FAILED(m_wrapper->Initialize(stream, 1));
    m_width = m_wrapper->Width();
    m_height = m_wrapper->Height();
    GUID format{};
    KV_RETURN_IF_FAILED(m_wrapper->GetPixelFormat(&format));
    m_swapRedBlue = format == GUID_WICPixelFormat24bppRGB;
    // The reported format is the one callers receive after the swap, not the one the wrapper
    // delivers.
    m_pixelFormat = m_swapRedBlue ? GUID_WICPixelFormat24bppBGR : format;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(m_pixelFormat, &m_bitsPerPixel));
    m_bytesPerPixel = (m_bitsPerPixel + 7) / 8;
    m_nextRow = 0;
    try {
        m_rowBuffer.assign(size_t{m_width} * m_bytesPerPixel, 0);
        if (m_swapRedBlue) {
            m_swap.emplace();
        }
    } catch (const std::bad_alloc&) {
        KV_RETURN_HR_MSG(E_OUTOFMEMORY, "%s", "Bad allocation");
    }
    return S_OK;
}

// Both objects forward AddRef and Release to the frame, so a caller holding either one keeps the
// whole frame alive. The casts select the exact interface pointer before it becomes void*.
void* LibJpegFrameDecode::QueryExtraInterface(REFIID riid) {
    if (riid == KV_IID_OF(IWICMetadataBlockReader)) {
        return static_cast<IWICMetadataBlockReader*>(&m_metadata);
    }
    if (riid == KV_IID_OF(IWICBitmapSourceTransform)) {
        return static_cast<IWICBitmapSourceTransform*>(&m_transform);
    }
    return nullptr;
}

HRESULT LibJpegFrameDecode::GetSize(UINT* width, UINT* height) {
    if (width == nullptr || height == nullptr) {
        return E_POINTER;
    }
    *width = m_width;
    *height = m_height;
    return S_OK;
}

HRESULT LibJpegFrameDecode::GetPixelFormat(WICPixelFormatGUID* format) {
    if (format == nullptr) {
        return E_POINTER;
    }
    *format = m_pixelFormat;
    return S_OK;
}

HRESULT LibJpegFrameDecode::GetResolution(double* dpiX, double* dpiY) {
    if (dpiX == nullptr || dpiY == nullptr) {
        return E_POINTER;
    }
    *dpiX = 0.0;
    *dpiY = 0.0;
    // The zeros are already stored, so each early return from here on reports an unknown
    // resolution.
    if (m_wrapper == nullptr) {
        return S_OK;
    }
    const UINT x = m_wrapper->XDensity();
    const UINT y = m_wrapper->YDensity();
    // Unit 0 gives only the aspect ratio; it, a zero density and a file without a
    // JFIF marker report 0 x 0, the engine's "unknown", so that no made-up resolution
    // is written into converted files.
    if (x == 0 || y == 0) {
        return S_OK;
    }
    switch (m_wrapper->DensityUnit()) {
    case 1:
        *dpiX = x;
        *dpiY = y;
        break;
    // Dots per centimetre: a stored 28 becomes 28 * 2.54 = 71.12 dots per inch.
    case 2:
        *dpiX = x * 2.54;
        *dpiY = y * 2.54;
        break;
    default:
        break;
    }
    return S_OK;
}

// None of the frame's formats is indexed, so a valid call reports that there is no palette.
HRESULT LibJpegFrameDecode::CopyPalette(IWICPalette* palette) {
    if (palette == nullptr) {
        return E_POINTER;
    }
    return WINCODEC_ERR_PALETTEUNAVAILABLE;
}

HRESULT LibJpegFrameDecode::CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) {
    KV_TRACE_SCOPE("LibJpegFrameDecode::CopyPixels", 3);
    // The argument checks come before any decoding, so a rejected request leaves m_nextRow and the
    // wrapper untouched.
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_wrapper == nullptr);
    WICRect r{0, 0, static_cast<INT>(m_width), static_cast<INT>(m_height)};
    if (rect != nullptr) {
        KV_RETURN_HR_IF(E_INVALIDARG, !KVWICKERNEL_UTILITY::ValidateRect(rect, m_width, m_height));
        r = *rect;
    }
    KV_RETURN_HR_IF(E_POINTER, buffer == nullptr);
    KV_RETURN_HR_IF(WINCODEC_ERR_INSUFFICIENTBUFFER,
                    !KVWICKERNEL_UTILITY::ValidateBufferSize(m_bitsPerPixel, UINT(r.Width), UINT(r.Height), stride,
                                                            bufferSize));
    const UINT top = UINT(r.Y);
    // An earlier row, a wrapper that failed to restart, or one left broken by a fatal
    // error: decode again from the top of the file.
    if (top < m_nextRow || !m_wrapper->IsStarted() || m_wrapper->IsBroken()) {
        // Cleared before the restart, so that the count does not describe the abandoned decode if
        // restarting fails.
        m_nextRow = 0;
        KV_RETURN_IF_FAILED(m_wrapper->Initialize(m_stream, 1));
    }
    const UINT rowBytes = UINT(m_rowBuffer.size());
    // Rows above the rectangle are decoded into the buffer and dropped: a first request with Y =
    // 100 reads rows 0 to 99 here.
    while (m_nextRow < top) {
        KV_RETURN_IF_FAILED(m_wrapper->ReadRow(m_rowBuffer.data(), rowBytes));
        ++m_nextRow;
    }
    // A full-width request is decoded straight into the caller's buffer, which saves a copy per
    // row. A narrower one goes through m_rowBuffer, because the wrapper is asked for whole rows.
    const bool fullWidth = UINT(r.Width) == m_width;
    const UINT copyBytes = UINT(r.Width) * m_bytesPerPixel;
    // For X = 20 in a 3-byte format the copy starts 60 bytes into the row.
    const size_t offset = size_t(UINT(r.X)) * m_bytesPerPixel;
    BYTE* destination = buffer;
    for (INT i = 0; i < r.Height; ++i, destination += stride) {
        if (fullWidth) {
            KV_RETURN_IF_FAILED(m_wrapper->ReadRow(destination, copyBytes));
        } else {
            KV_RETURN_IF_FAILED(m_wrapper->ReadRow(m_rowBuffer.data(), rowBytes));
            std::memcpy(destination, m_rowBuffer.data() + offset, copyBytes);
        }
        if (m_swapRedBlue && m_bytesPerPixel == 3) {
            // Works in place, with the same source and destination, so it serves both paths above.
            m_swap->Swap(copyBytes, destination, destination);
        }
        ++m_nextRow;
    }
    return S_OK;
}

HRESULT LibJpegFrameDecode::GetMetadataQueryReader(IWICMetadataQueryReader**) { return E_NOTIMPL; }

// Succeeds with a count of zero, so callers see a file without profiles and not an error.
HRESULT LibJpegFrameDecode::GetColorContexts(UINT, IWICColorContext**, UINT* actual) {
    // The frame reads no colour profiles.
    if (actual != nullptr) {
        *actual = 0;
    }
    return S_OK;
}

// The decoder's GetPreview and GetThumbnail both pass this result on.
HRESULT LibJpegFrameDecode::GetThumbnail(IWICBitmapSource**) { return E_NOTIMPL; }

HRESULT LibJpegFrameDecode::RegisterProgressNotification(PFNProgressNotification, LPVOID, DWORD) {
    return E_NOTIMPL;
}
