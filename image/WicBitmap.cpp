/*
 * Presents a decoder frame as an engine bitmap, copying its pixels in bands of at most 256 rows.
 * Creation takes only the frame's size, format, resolution and palette and fixes the block layout;
 * pixels are copied when the bitmap is loaded. Each LoadBlockData call delivers the band that
 * m_nextRect describes and then moves it down, so bands come strictly from top to bottom. One
 * reference to the frame is held in m_source from Initialize until a load succeeds or the bitmap
 * is uninitialized.
 */
#include "image/WicBitmap.h"

#include <algorithm>
#include <climits>
#include <new>

#include "bitmap/KestravaImagingFactory.h"
#include "bitmap/KvWicKernelUtil_Base.h"
#include "kernel/Result.h"
#include "platform/com/comptr.h"

namespace {

constexpr UINT kMaxBlockRows = 256;

// The palette of a frame of at most 8 bits: its own, or the implied gray palette of
// a format that has none.
HRESULT MakeFramePalette(IWICBitmapSource* source, const GUID& format, IWICPalette** out) {
    KvComPtr<IWICImagingFactory> factory;
    KV_RETURN_IF_FAILED_EXPECTED(GetImagingFactory(factory.put()));
    KvComPtr<IWICPalette> palette;
    KV_RETURN_IF_FAILED_EXPECTED(factory->CreatePalette(palette.put()));
    // Only the "no palette" answer leads to the grays; any other failure is passed on, and the
    // caller's pointer is written only on success.
    const HRESULT hr = source->CopyPalette(palette);
    if (hr == WINCODEC_ERR_PALETTEUNAVAILABLE) {
        KviPaletteInfo gray;
        KV_RETURN_IF_FAILED_EXPECTED(KVWICKERNEL_UTILITY::GetStandardGrayPalette(format, &gray));
        KV_RETURN_IF_FAILED_EXPECTED(palette->InitializeCustom(gray.colors, gray.count));
    } else if (FAILED(hr)) {
        return hr;
    }
    *out = palette.Detach();
    return S_OK;
}

}  // namespace

WicBitmap::~WicBitmap() { ReleaseSource(); }

void WicBitmap::ReleaseSource() {
    if (m_source != nullptr) {
        m_source->Release();
        m_source = nullptr;
    }
}

HRESULT WicBitmap::Initialize(IWICBitmapSource* source) {
    KV_TRACE_SCOPE("WicBitmap::Initialize", 4);
    ReleaseSource();
    // A source that is not a decoder frame is refused here. The reference gained is the one
    // ReleaseSource gives back.
    KV_RETURN_IF_FAILED_EXPECTED(
        source->QueryInterface(IID_IWICBitmapFrameDecode, reinterpret_cast<void**>(&m_source)));
    KV_RETURN_IF_FAILED_EXPECTED(m_source->GetSize(&m_width, &m_height));
    KV_RETURN_IF_FAILED_EXPECTED(m_source->GetPixelFormat(&m_pixelFormat));
    KV_RETURN_IF_FAILED_EXPECTED(m_source->GetResolution(&m_dpiX, &m_dpiY));
    KV_RETURN_IF_FAILED_EXPECTED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(m_pixelFormat, &m_bitsPerPixel));
    // Deeper formats hold colours directly and get no palette.
    if (m_bitsPerPixel <= 8) {
        KV_RETURN_IF_FAILED_EXPECTED(MakeFramePalette(m_source, m_pixelFormat, &m_palette));
    }
    // Rows are packed to whole bytes, not to 4. Sizes in 64 bits: a frame that claims
    // more than the fields hold is refused here or by the layout, never wrapped.
    const UINT64 stride = (static_cast<UINT64>(m_bitsPerPixel) * m_width + 7) / 8;
    if (stride > UINT_MAX) {
        return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    }
    const UINT64 blockBytes = stride * std::min(m_height, kMaxBlockRows);
    m_stride = static_cast<UINT>(stride);
    m_loadBlockWidth = m_width;
    m_loadBlockHeight = std::min(m_height, kMaxBlockRows);
    m_loadBlockBytes = static_cast<UINT>(std::min<UINT64>(blockBytes, UINT_MAX));
    m_nextRect = WICRect{0, 0, static_cast<INT>(std::min<UINT>(m_width, INT_MAX)),
                         static_cast<INT>(m_loadBlockHeight)};
    return InitLayout();
}

HRESULT WicBitmap::LoadBlockData(BYTE* buffer) {
    if (m_source == nullptr) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    const UINT rows = static_cast<UINT>(m_nextRect.Height);
    KV_RETURN_IF_FAILED_EXPECTED(m_source->CopyPixels(&m_nextRect, m_stride, m_stride * rows, buffer));
    m_nextRect.Y += static_cast<INT>(m_loadBlockHeight);
    // A frame of 600 rows is read as rows 0-255, 256-511 and 512-599: after the second band Y is
    // 512 and 88 rows are left. After the last, Y is 768, past the end, so the test keeps the
    // unsigned subtraction from wrapping and the height becomes 0.
    const UINT left = m_height > static_cast<UINT>(m_nextRect.Y) ? m_height - static_cast<UINT>(m_nextRect.Y) : 0;
    m_nextRect.Height = static_cast<INT>(std::min(rows, left));
    return S_OK;
}

HRESULT WicBitmap::LoadData() {
    KV_TRACE_SCOPE("WicBitmap::LoadData", 4);
    // This test must precede the one for a missing source: a successful load releases the frame,
    // and a second call has to succeed without it.
    if (m_loadState == LoadStateLoaded) {
        return S_OK;
    }
    if (m_source == nullptr) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    KV_RETURN_IF_FAILED(KVWicBitmapBase::LoadData());
    // Every pixel is in storage: the frame and its stream may go.
    ReleaseSource();
    return S_OK;
}

void WicBitmap::Uninitialize() {
    ReleaseSource();
    KVWicBitmapBase::Uninitialize();
}

HRESULT WicBitmap::CreateWicBitmap(IWICBitmapSource* source, IKVWicBitmap** out) {
    KV_TRACE_SCOPE("WicBitmap::CreateWicBitmap", 4);
    if (source == nullptr || out == nullptr) {
        KV_RETURN_HR(E_INVALIDARG);
    }
    WicBitmap* bitmap = new (std::nothrow) WicBitmap();
    if (bitmap == nullptr) {
        KV_RETURN_HR(E_OUTOFMEMORY);
    }
    bitmap->AddRef();  // the last Release destroys it on every path
    HRESULT hr = bitmap->Initialize(source);
    if (FAILED(hr)) {
        bitmap->Uninitialize();
        bitmap->Release();
        KV_RETURN_HR(hr);
    }
    // The query adds the caller's reference before the creation reference is dropped; if it fails,
    // that Release is the last one.
    IKVWicBitmap* result = nullptr;
    hr = bitmap->QueryInterface(KV_IID_OF(IKVWicBitmap), reinterpret_cast<void**>(&result));
    bitmap->Release();
    if (FAILED(hr)) {
        KV_RETURN_HR(hr);
    }
    *out = result;
    return S_OK;
}
