// One frame of the DIB writer: picks the nearest format a DIB holds, converts the
// source when needed, and writes the optional BITMAPFILEHEADER, the BITMAPINFOHEADER,
// the colour table or bit-field masks and the rows bottom-up. Size, resolution, format
// and palette all come from the source; the setters are accepted and ignored.
#pragma once

#include "bitmap/KviImageInfo.h"
#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/wic/wincodec.h"
#include "platform/wic/wingdi.h"

class KvWicDibFrameEncode final : public KvComObject<IWICBitmapFrameEncode> {
public:
    explicit KvWicDibFrameEncode(IStream* stream);

    HRESULT Initialize(IPropertyBag2* options) override;
    HRESULT SetSize(UINT, UINT) override { return S_OK; }
    HRESULT SetResolution(double, double) override { return S_OK; }
    HRESULT SetPixelFormat(WICPixelFormatGUID*) override { return S_OK; }
    HRESULT SetColorContexts(UINT, IWICColorContext**) override { return E_NOTIMPL; }
    HRESULT SetPalette(IWICPalette*) override { return S_OK; }
    HRESULT SetThumbnail(IWICBitmapSource*) override { return S_OK; }
    HRESULT WritePixels(UINT, UINT, UINT, BYTE*) override { return E_NOTIMPL; }
    HRESULT WriteSource(IWICBitmapSource* source, WICRect* rect) override;
    HRESULT Commit() override { return S_OK; }
    HRESULT GetMetadataQueryWriter(IWICMetadataQueryWriter**) override { return E_NOTIMPL; }
    // Fills out with a bag holding "WriteBmpFileHeader" (VT_BOOL), written as FALSE.
    virtual HRESULT CreateEncoderPropertyBag(IPropertyBag2** out);

    static HRESULT GetNearestFormat(GUID& format);

private:
    HRESULT InitializeBitmapHeader();
    HRESULT WriteBitmapToStream();

    KvComPtr<IStream> m_stream;
    KvComPtr<IWICBitmapSource> m_source;
    BITMAPFILEHEADER m_fileHeader{};
    BITMAPINFOHEADER m_infoHeader{};
    KviImageInfo m_imageInfo;
    KviPaletteInfo m_paletteInfo;
    bool m_writeFileHeader = false;
};
