// CIntegerScaleDown: a lazy bitmap source that shrinks another source by a whole
// factor f in both directions. Each output pixel is the rounded mean of the f x f
// block under it, channel by channel, in the source's nearest byte-channel format.
// Nothing is computed until CopyPixels, which reads from the source exactly the
// block the requested rectangle needs.
#pragma once

#include <memory>

#include "bitmap/KviImageInfo.h"
#include "imageutil/ResizeKernel/IntegerScaleDownKernel.h"
#include "kernel/Trace.h"
#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/wic/wincodec.h"

class CIntegerScaleDown : public KvComObject<IWICBitmapSource> {
public:
    // The output size is the caller's (the resize passes the source size divided by
    // factor). One reference in result on success.
    static HRESULT Create(IWICBitmapSource* source, UINT factor, UINT outputWidth, UINT outputHeight,
                          IWICBitmapSource** result);

    CIntegerScaleDown() = default;

    HRESULT Initialize(IWICBitmapSource* source, UINT factor, UINT outputWidth, UINT outputHeight);

    // IWICBitmapSource
    HRESULT GetSize(UINT* width, UINT* height) override;
    HRESULT GetPixelFormat(WICPixelFormatGUID* format) override;
    HRESULT GetResolution(double* dpiX, double* dpiY) override;
    HRESULT CopyPalette(IWICPalette* palette) override;
    HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) override;

protected:
    ~CIntegerScaleDown() override;

private:
    HRESULT InitializeCore(UINT outputWidth, UINT outputHeight);
    void Reset();
    bool IsInitialized() const { return m_source != nullptr; }

    KvComPtr<IWICBitmapSource> m_source;
    KviImageInfo m_sourceInfo;
    KviImageInfo m_outputInfo;
    UINT m_channels = 0;
    UINT m_factor = 0;
    std::unique_ptr<ResizeKernel::IntegerScaleDownKernel> m_kernel;
    std::unique_ptr<KVWICKERNEL_TRACE::PerformanceTimer> m_selfTimer;
};
