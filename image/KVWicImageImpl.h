// The image class for every stream that is neither TIFF nor PCX (the engine's JPEG
// decoder, packed DIBs and BMP files through the DIB stream, and the platform's
// decoders), and the writer of BMP, DIB, GIF, PNG and JPEG through the encoders. One
// object serves one opened stream and frame, or one target stream and format.
#pragma once

#include "bitmap/KvWicBitmapInterfaces.h"
#include "image/IKVWicImage.h"
#include "platform/com/comptr.h"

class KVWicImageImpl final : public KVWicImageUnknown {
public:
    static HRESULT CreateKVWicImageImpl(IKVWicImage** out);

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
    HRESULT LoadImage(const KviLoadOption* option, const KviPostLoadOperation* operations, IWICBitmap** out) override;
    HRESULT LoadMetadata(IWICMetadataBlockReader** reader) override;
    HRESULT SaveImage(IKVWicImage* source, const KviLoadOption* option, const KviPostLoadOperation* operations,
                      const KviSaveOption* saveOption) override;
    HRESULT SaveBitmap(IWICBitmapSource* source, const KviSaveOption* saveOption) override;
    HRESULT GetBitmapFrameDecode(IWICBitmapFrameDecode** frame) override;

private:
    ~KVWicImageImpl() override;

    HRESULT InitializeCore(IStream* stream, UINT frame);
    HRESULT DetectWIC();
    HRESULT InitializeForSaveCore(IStream* stream, KvWicFileFormat format);
    HRESULT LoadProperties();
    HRESULT CheckSaveOption(const KviSaveOption* option);
    HRESULT SaveImageCore(IWICBitmapSource* source);
    void Reset();

    UINT m_frameIndex = 0xFFFFFFFF;
    KvComPtr<IStream> m_stream;
    KvWicFileFormat m_saveFormat = 0;
    KviSaveOption m_saveOption;
    KviFileInfo m_fileInfo;
    KviImageInfo m_imageInfo;
    KviPaletteInfo m_paletteInfo;
    KvComPtr<IKVWicBitmap> m_bitmap;
    KvComPtr<IWICBitmapDecoder> m_decoder;
    KvComPtr<IWICBitmapFrameDecode> m_frame;
};
