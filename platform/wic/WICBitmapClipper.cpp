// The clipper: a lazy source of a rectangle of another source. Nothing is read until
// CopyPixels, which asks the source for the same pixels moved by the rectangle's corner.
// Initialised once (a second Initialize gives WINCODEC_ERR_WRONGSTATE); after that the
// object is read-only and safe to use from any thread.
#include <atomic>
#include <mutex>

#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/wic/WICImagingFactory.h"
#include "platform/wic/WICPixelCopy.h"

namespace {

class KvWicClipper final : public KvComObject<IWICBitmapClipper> {
public:
    HRESULT Initialize(IWICBitmapSource* source, const WICRect* rect) override {
        if (source == nullptr || rect == nullptr) {
            return E_INVALIDARG;
        }
        std::lock_guard<std::mutex> g(m_init);
        if (m_ready.load(std::memory_order_relaxed)) {
            return WINCODEC_ERR_WRONGSTATE;
        }
        UINT w = 0, h = 0;
        HRESULT hr = source->GetSize(&w, &h);
        if (FAILED(hr)) {
            return hr;
        }
        if (!kvwic::RectInside(*rect, w, h) || rect->Width == 0 || rect->Height == 0) {
            return E_INVALIDARG;
        }
        hr = source->GetPixelFormat(&m_format);
        if (FAILED(hr)) {
            return hr;
        }
        const KvWicPixelFormatDesc* desc = KvWicFindPixelFormat(m_format);
        if (desc == nullptr) {
            return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
        }
        m_bpp = desc->bitsPerPixel;
        m_source = source;
        m_rect = *rect;
        m_ready.store(true, std::memory_order_release);
        return S_OK;
    }

    HRESULT GetSize(UINT* width, UINT* height) override {
        if (width == nullptr || height == nullptr) {
            return E_INVALIDARG;
        }
        if (!Ready()) {
            return WINCODEC_ERR_NOTINITIALIZED;
        }
        *width = UINT(m_rect.Width);
        *height = UINT(m_rect.Height);
        return S_OK;
    }

    HRESULT GetPixelFormat(WICPixelFormatGUID* format) override {
        if (format == nullptr) {
            return E_INVALIDARG;
        }
        if (!Ready()) {
            return WINCODEC_ERR_NOTINITIALIZED;
        }
        *format = m_format;
        return S_OK;
    }

    HRESULT GetResolution(double* dpiX, double* dpiY) override {
        if (!Ready()) {
            return WINCODEC_ERR_NOTINITIALIZED;
        }
        return m_source->GetResolution(dpiX, dpiY);
    }

    HRESULT CopyPalette(IWICPalette* palette) override {
        if (!Ready()) {
            return WINCODEC_ERR_NOTINITIALIZED;
        }
        return m_source->CopyPalette(palette);
    }

    HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) override {
        if (!Ready()) {
            return WINCODEC_ERR_NOTINITIALIZED;
        }
        WICRect r;
        const HRESULT hr =
            kvwic::ValidateCopy(rect, UINT(m_rect.Width), UINT(m_rect.Height), m_bpp, stride, bufferSize, buffer, &r);
        if (FAILED(hr) || r.Width == 0 || r.Height == 0) {
            return hr;
        }
        const WICRect inSource{m_rect.X + r.X, m_rect.Y + r.Y, r.Width, r.Height};
        return m_source->CopyPixels(&inSource, stride, bufferSize, buffer);
    }

private:
    bool Ready() const { return m_ready.load(std::memory_order_acquire); }

    std::mutex m_init;
    std::atomic<bool> m_ready{false};
    KvComPtr<IWICBitmapSource> m_source;
    WICRect m_rect{};
    GUID m_format{};
    UINT m_bpp = 0;
};

}  // namespace

HRESULT KvWicCreateClipper(IWICBitmapClipper** ppClipper) {
    if (ppClipper == nullptr) {
        return E_INVALIDARG;
    }
    return KvCreateComObject<KvWicClipper>(KV_IID_OF(IWICBitmapClipper), reinterpret_cast<void**>(ppClipper),
                                           [](KvWicClipper*) { return S_OK; });
}
