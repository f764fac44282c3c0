// Writes one bitmap source as one frame of a file through an IWICBitmapEncoder: the
// engine's DIB encoder for BMP and packed DIB, the platform's encoders otherwise. The
// per-format subclasses fill the hooks; CreateEncoder picks the class by file format.
// Calling order: CreateEncoder, Initialize, SaveImage once, delete.
#pragma once

#include "bitmap/KvWicFileFormat.h"
#include "image/IKVWicImage.h"
#include "platform/com/comptr.h"
#include "platform/wic/wincodec.h"

class KvWicBaseEncoder {
public:
    explicit KvWicBaseEncoder(KvWicFileFormat format);
    virtual ~KvWicBaseEncoder() = default;
    KvWicBaseEncoder(const KvWicBaseEncoder&) = delete;
    KvWicBaseEncoder& operator=(const KvWicBaseEncoder&) = delete;

    HRESULT Initialize(IStream* stream, const KviSaveOption* option);
    HRESULT SaveImage(IWICBitmapSource* source);

protected:
    // Hooks, in the order SaveImage and WriteFrame run them.
    virtual HRESULT SetFrameSetting(IPropertyBag2* options);
    virtual HRESULT PrepareFrameImage();
    virtual HRESULT WriteFrameExtras();
    virtual HRESULT WriteFrameThumbnail();
    virtual HRESULT WriteFramePalette();
    virtual bool WantsThumbnail();

    HRESULT PrepareFrameThumbnail();
    HRESULT WriteFrame();

    // The shared palette step of the PNG and GIF encoders: sources passing the entry
    // test get their palette (gray ones the predefined gray palette of their depth,
    // made opaque when every alpha byte is 0), others only their pixel format.
    HRESULT WriteOpaqueFramePalette(bool indexedOnly, const char* function);

    GUID m_containerFormat{};
    GUID m_encoderClass{};
    KvComPtr<IWICPalette> m_palette;
    KvComPtr<IWICBitmapSource> m_source;
    KvComPtr<IWICBitmapSource> m_thumbnail;
    KvComPtr<IWICBitmapEncoder> m_encoder;
    KvComPtr<IWICBitmapFrameEncode> m_frame;
    KvWicFileFormat m_fileFormat;
    KviSaveOption m_saveOption;
};

// The encoder object for a file-format code, owned by the caller; null for a code
// without one.
KvWicBaseEncoder* CreateEncoder(KvWicFileFormat format);
