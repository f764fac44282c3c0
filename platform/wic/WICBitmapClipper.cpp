// The clipper: a lazy source of a rectangle of another source. Nothing is read until
// CopyPixels, which asks the source for the same pixels moved by the rectangle's corner.
// Initialised once (a second Initialize gives WINCODEC_ERR_WRONGSTATE); after that the
// object is read-only and safe to use from any thread.
#include "platform/wic/WICImagingFactory.h"
#include "platform/wic/WICPixelCopy.h"
#include "platform/wic/WICSourceWrapper.h"

namespace {

class KvWicClipper final : public KvWicSourceWrapper<IWICBitmapClipper> {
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
        hr = ReadPixelFormat(source);
        if (FAILED(hr)) {
            return hr;
        }
        m_rect = *rect;
        Publish(source);
        return S_OK;
    }

    HRESULT GetSize(UINT* width, UINT* height) override {
        return AnswerSize(UINT(m_rect.Width), UINT(m_rect.Height), width, height);
    }

    HRESULT GetResolution(double* dpiX, double* dpiY) override {
        if (!Ready()) {
            return WINCODEC_ERR_NOTINITIALIZED;
        }
        return m_source->GetResolution(dpiX, dpiY);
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
    WICRect m_rect{};
};

}  // namespace

HRESULT KvWicCreateClipper(IWICBitmapClipper** ppClipper) {
    if (ppClipper == nullptr) {
        return E_INVALIDARG;
    }
    return KvCreateComObject<KvWicClipper>(KV_IID_OF(IWICBitmapClipper), reinterpret_cast<void**>(ppClipper),
                                           [](KvWicClipper*) { return S_OK; });
}
