// What the lazy sources over one other source (the clipper, the flip-rotator) share:
// one initialisation under a lock, published with a release store so that the object
// is read-only and safe from any thread afterwards; the source, its pixel format and
// bits per pixel; and the slots that answer from them alone.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/wic/WICPixelFormatTable.h"
#include "platform/wic/wincodec.h"

template <class Itf>
class KvWicSourceWrapper : public KvComObject<Itf> {
public:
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

    HRESULT CopyPalette(IWICPalette* palette) override {
        if (!Ready()) {
            return WINCODEC_ERR_NOTINITIALIZED;
        }
        return m_source->CopyPalette(palette);
    }

protected:
    bool Ready() const { return m_ready.load(std::memory_order_acquire); }

    // Initialize, under m_init, before publishing: the source's format and its bits per
    // pixel; WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT for a format the table does not know.
    HRESULT ReadPixelFormat(IWICBitmapSource* source) {
        const HRESULT hr = source->GetPixelFormat(&m_format);
        if (FAILED(hr)) {
            return hr;
        }
        const KvWicPixelFormatDesc* desc = KvWicFindPixelFormat(m_format);
        if (desc == nullptr) {
            return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
        }
        m_bpp = desc->bitsPerPixel;
        return S_OK;
    }

    // The end of a successful Initialize.
    void Publish(IWICBitmapSource* source) {
        m_source = source;
        m_ready.store(true, std::memory_order_release);
    }

    // GetSize of a wrapper whose size is width x height once initialised.
    HRESULT AnswerSize(UINT width, UINT height, UINT* outWidth, UINT* outHeight) const {
        if (outWidth == nullptr || outHeight == nullptr) {
            return E_INVALIDARG;
        }
        if (!Ready()) {
            return WINCODEC_ERR_NOTINITIALIZED;
        }
        *outWidth = width;
        *outHeight = height;
        return S_OK;
    }

    std::mutex m_init;
    std::atomic<bool> m_ready{false};
    KvComPtr<IWICBitmapSource> m_source;
    GUID m_format{};
    UINT m_bpp = 0;
};
