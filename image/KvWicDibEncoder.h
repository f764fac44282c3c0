// The engine's BMP and packed-DIB writer: an encoder over an output stream whose
// frames each write one whole image when given a bitmap source.
#pragma once

#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/wic/wincodec.h"

class KvWicDibEncoder final : public KvComObject<IWICBitmapEncoder> {
public:
    static HRESULT CreateDibEncoder(IWICBitmapEncoder** out);

    HRESULT Initialize(IStream* stream, WICBitmapEncoderCacheOption cacheOption) override;
    HRESULT GetContainerFormat(GUID*) override { return E_NOTIMPL; }
    HRESULT GetEncoderInfo(IWICBitmapEncoderInfo**) override { return E_NOTIMPL; }
    HRESULT SetColorContexts(UINT, IWICColorContext**) override { return E_NOTIMPL; }
    HRESULT SetPalette(IWICPalette*) override { return E_NOTIMPL; }
    HRESULT SetThumbnail(IWICBitmapSource*) override { return E_NOTIMPL; }
    HRESULT SetPreview(IWICBitmapSource*) override { return E_NOTIMPL; }
    HRESULT CreateNewFrame(IWICBitmapFrameEncode** frame, IPropertyBag2** options) override;
    HRESULT Commit() override { return S_OK; }
    HRESULT GetMetadataQueryWriter(IWICMetadataQueryWriter**) override { return E_NOTIMPL; }

private:
    KvComPtr<IStream> m_stream;
};
