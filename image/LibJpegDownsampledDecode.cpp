// One scale of the JPEG frame's scaled decoding: its own wrapper over the frame's
// stream, which it moves to its own read position on entry and puts back on leaving,
// so that the frame and every scale can be interleaved.
#include <cstring>
#include <new>

#include "bitmap/KvWicKernelUtil_Base.h"
#include "image/LibJpegFrameDecode.h"
#include "kernel/Result.h"
#include "kernel/Trace.h"
#include "platform/win32/error.h"

namespace {

HRESULT SeekTo(IStream* stream, UINT64 position) {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(position);
    return stream->Seek(at, STREAM_SEEK_SET, nullptr);
}

// Moving by zero from the current position changes nothing and reports where the stream stands.
// The output is written even on failure, so the result has to be checked before the position is
// used.
HRESULT CurrentPosition(IStream* stream, UINT64* position) {
    LARGE_INTEGER zero{};
    ULARGE_INTEGER now{};
    const HRESULT hr = stream->Seek(zero, STREAM_SEEK_CUR, &now);
    *position = now.QuadPart;
    return hr;
}

}  // namespace

// Returns the object to its unopened state. Clearing m_stream is what lets Initialize run again,
// and clearing m_ownPosition makes the next run begin at the start of the stream. The constructor
// and destructor use it too.
void LibJpegFrameDecode::DownsampledDecode::Reset() {
    if (m_stream != nullptr) {
        m_stream->Release();
        m_stream = nullptr;
    }
    m_wrapper.reset();
    m_scale = 0;
    m_width = 0;
    m_height = 0;
    m_pixelFormat = GUID_NULL;
    m_bytesPerPixel = 0;
    m_outerPosition = 0;
    m_ownPosition = 0;
    m_nextRow = 0;
    m_rowBuffer.clear();
    m_swapRedBlue = false;
    m_swap.reset();
}

HRESULT LibJpegFrameDecode::DownsampledDecode::Initialize(IStream* stream, UINT scale) {
    KV_FUNCTION_NAME("LibJpegFrameDecode::DownsampledDecode::Initialize");
    KV_RETURN_HR_IF(HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED), m_stream != nullptr);
    KV_RETURN_HR_IF(E_INVALIDARG, stream == nullptr || scale < 1 || scale > 8);
    stream->AddRef();
    m_stream = stream;
    m_scale = scale;
    // m_ownPosition is still 0 here, so the header is read from the start of the stream however
    // far the frame has got.
    KV_RETURN_IF_FAILED(SavePositionOnEnter());
    const HRESULT hr = Initialize_Core();
    // Runs before hr is looked at, so that the frame finds its position again even when this scale
    // could not be opened.
    KV_RETURN_IF_FAILED(RestorePositionOnLeave());
    if (FAILED(hr)) {
        Reset();
        KV_RETURN_HR(hr);
    }
    return S_OK;
}

HRESULT LibJpegFrameDecode::DownsampledDecode::Initialize_Core() {
    KV_FUNCTION_NAME("LibJpegFrameDecode::DownsampledDecode::Initialize_Core");
    try {
        m_wrapper = std::make_shared<LibJpegWrapper>();
    } catch (const std::bad_alloc&) {
        KV_RETURN_HR_MSG(E_OUTOFMEMORY, "%s", "Bad allocation");
    }
    KV_RETURN_IF_FAILED(m_wrapper->Initialize(m_stream, m_scale));
    m_width = m_wrapper->Width();
    m_height = m_wrapper->Height();
    KV_RETURN_IF_FAILED(m_wrapper->GetPixelFormat(&m_pixelFormat));
    // RGB rows have to be swapped while copying, because the frame reports such files as 24bppBGR.
    m_swapRedBlue = m_pixelFormat == GUID_WICPixelFormat24bppRGB;
    UINT bits = 0;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(m_pixelFormat, &bits));
    // Rounds up to whole bytes: 24 bits give (24 + 7) / 8 = 3, and 8 bits give 1.
    m_bytesPerPixel = (bits + 7) / 8;
    m_nextRow = 0;
    try {
        // Holds one full row at this scale. Widening the width first makes the product a size_t
        // calculation.
        m_rowBuffer.assign(size_t{m_width} * m_bytesPerPixel, 0);
        if (m_swapRedBlue) {
            m_swap.emplace();
        }
    } catch (const std::bad_alloc&) {
        KV_RETURN_HR_MSG(E_OUTOFMEMORY, "%s", "Bad allocation");
    }
    return S_OK;
}

// Swaps the frame's position for this decoder's. With the frame at 9000 and this scale at 4096,
// entering notes 9000 and seeks to 4096; if reading then stops at 5120, leaving notes 5120 and
// seeks back to 9000. There is one slot for the outer position, so calls must be paired and not
// nested.
HRESULT LibJpegFrameDecode::DownsampledDecode::SavePositionOnEnter() {
    KV_FUNCTION_NAME("LibJpegFrameDecode::DownsampledDecode::SavePositionOnEnter");
    KV_RETURN_IF_FAILED(CurrentPosition(m_stream, &m_outerPosition));
    KV_RETURN_IF_FAILED(SeekTo(m_stream, m_ownPosition));
    return S_OK;
}

HRESULT LibJpegFrameDecode::DownsampledDecode::RestorePositionOnLeave() {
    KV_FUNCTION_NAME("LibJpegFrameDecode::DownsampledDecode::RestorePositionOnLeave");
    KV_RETURN_IF_FAILED(CurrentPosition(m_stream, &m_ownPosition));
    KV_RETURN_IF_FAILED(SeekTo(m_stream, m_outerPosition));
    return S_OK;
}

HRESULT LibJpegFrameDecode::DownsampledDecode::CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize,
                                                          BYTE* buffer) {
    KV_FUNCTION_NAME("LibJpegFrameDecode::DownsampledDecode::CopyPixels");
    KV_RETURN_HR_IF(E_POINTER, buffer == nullptr);
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_stream == nullptr || m_wrapper == nullptr);
    WICRect r{0, 0, static_cast<INT>(m_width), static_cast<INT>(m_height)};
    if (rect != nullptr) {
        KV_RETURN_HR_IF(E_INVALIDARG, !KVWICKERNEL_UTILITY::ValidateRect(rect, m_width, m_height));
        r = *rect;
    }
    // m_bytesPerPixel is multiplied back to bits because the check takes a depth in bits.
    KV_RETURN_HR_IF(WINCODEC_ERR_INSUFFICIENTBUFFER,
                    !KVWICKERNEL_UTILITY::ValidateBufferSize(8 * m_bytesPerPixel, UINT(r.Width), UINT(r.Height),
                                                            stride, bufferSize));
    KV_RETURN_IF_FAILED(SavePositionOnEnter());
    // The stream's position is put back before a copy error is reported.
    const HRESULT copied = CopyPixels_Validated(r, stride, buffer);
    KV_RETURN_IF_FAILED(RestorePositionOnLeave());
    KV_RETURN_IF_FAILED(copied);
    return S_OK;
}

HRESULT LibJpegFrameDecode::DownsampledDecode::CopyPixels_Validated(const WICRect& rect, UINT stride,
                                                                    BYTE* buffer) {
    KV_FUNCTION_NAME("LibJpegFrameDecode::DownsampledDecode::CopyPixels_Validated");
    const UINT top = UINT(rect.Y);
    // Rows come out forward only, so an earlier row means decoding again from the top, as does a
    // wrapper that is not started or is broken.
    if (top < m_nextRow || !m_wrapper->IsStarted() || m_wrapper->IsBroken()) {
        m_nextRow = 0;
        KV_RETURN_IF_FAILED(m_wrapper->Initialize(m_stream, m_scale));
    }
    const UINT rowBytes = UINT(m_rowBuffer.size());
    // Skipped rows still have to be decoded: with m_nextRow at 10 and top at 25, fifteen rows are
    // read and dropped.
    while (m_nextRow < top) {
        KV_RETURN_IF_FAILED(m_wrapper->ReadRow(m_rowBuffer.data(), rowBytes));
        ++m_nextRow;
    }
    const UINT copyBytes = UINT(rect.Width) * m_bytesPerPixel;
    // Points at the rectangle's first column, 30 bytes in for X = 10 at 3 bytes a pixel. It stays
    // valid through the loop because the buffer is refilled but not resized.
    const BYTE* source = m_rowBuffer.data() + size_t(UINT(rect.X)) * m_bytesPerPixel;
    BYTE* destination = buffer;
    for (INT i = 0; i < rect.Height; ++i, destination += stride) {
        KV_RETURN_IF_FAILED(m_wrapper->ReadRow(m_rowBuffer.data(), rowBytes));
        if (m_swapRedBlue && m_bytesPerPixel == 3) {
            // Crops and swaps in one pass from the row buffer. m_swap exists only when
            // m_swapRedBlue is set, so the test above must come first.
            m_swap->Swap(copyBytes, source, destination);
        } else {
            std::memcpy(destination, source, copyBytes);
        }
        // Counted only after a successful read, so m_nextRow remains the index of the next row the
        // wrapper will deliver.
        ++m_nextRow;
    }
    return S_OK;
}
