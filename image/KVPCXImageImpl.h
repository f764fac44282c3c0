// KVPCXImageImpl: the image class of PCX files, which the engine reads with its own
// decoder (PCXBitmap) and never writes. A stream is taken when it starts 0A, any
// byte, 01; a bad header is found only when the properties load. A PCX file has one
// image: the frame index is not used. Saving fails (E_NOTIMPL for format 5, which
// ends the factory's search); the conversion slot only copies another PCX object's
// bytes when nothing is to change.
#pragma once

#include "bitmap/KvWicBitmapInterfaces.h"
#include "image/IKVWicImage.h"

class KVPCXImageImpl final : public KVWicImageUnknown {
public:
    static HRESULT CreateKVPCXImageImpl(IKVWicImage** out);

    HRESULT InitializeForSave(IStream* target, KvWicFileFormat format) override;
    HRESULT Initialize(IStream* source, UINT frame, bool stopOnError) override;
    HRESULT GetFileInfo(KviFileInfo* info) override;
    HRESULT GetFileFormat(KvWicFileFormat* format) override;
    HRESULT GetImageInfo(KviImageInfo* info) override;
    HRESULT GetImagePalette(KviPaletteInfo* palette) override;
    HRESULT GetThumbnail(IWICBitmap** thumbnail, KviImageInfo* thumbnailInfo) override;
    HRESULT GetBitmapSource(IWICBitmapSource** source) override;
    HRESULT GetSegments(std::vector<WICRect>* segments, UINT widthHint, UINT heightHint) override;
    HRESULT GetStream(IStream** stream) override;
    HRESULT IsMultiPage(bool* multiPage) override;
    HRESULT LoadImage(const KviLoadOption* option, const KviPostLoadOperation* operations,
                      IWICBitmap** out) override;
    HRESULT LoadMetadata(IWICMetadataBlockReader** reader) override;
    HRESULT SaveImage(IKVWicImage* source, const KviLoadOption* option, const KviPostLoadOperation* operations,
                      const KviSaveOption* saveOption) override;
    HRESULT SaveBitmap(IWICBitmapSource* source, const KviSaveOption* saveOption) override;
    HRESULT GetBitmapFrameDecode(IWICBitmapFrameDecode** frame) override;

private:
    KVPCXImageImpl() = default;
    ~KVPCXImageImpl() override;

    HRESULT DetectPCX();
    HRESULT LoadProperties();
    HRESULT CheckSaveOption(const KviSaveOption* option);
    void Reset();

    IStream* m_stream = nullptr;        // one reference; null = not bound
    IKVWicBitmap* m_bitmap = nullptr;   // present = properties loaded
    KviSaveOption m_saveOption;
    KviFileInfo m_fileInfo;
    KviImageInfo m_imageInfo;
    KviPaletteInfo m_paletteInfo;
};
