// KVTiffImageImpl: the image class of TIFF streams. One object stands for one page of
// one stream when it reads, or for one target stream and one compression when it
// writes. Reading is lazy: binding opens libtiff on the stream and selects the page;
// the records, the conversion chain and the bitmap are built by the first call that
// needs them. Writing encodes a bitmap through CTiffStreamWriter, or copies a page of
// another TIFF object with its compressed data unchanged.
//
// Before libtiff sees a stream, the JPEG-in-TIFF repairs look at the page's directory
// with the engine's own IFD reader; a page that shows one of the known patterns of a
// broken writer is read from a repaired copy of the stream instead (GetStream gives
// that copy).
#pragma once

#include <memory>

#include "bitmap/KvWicBitmapInterfaces.h"
#include "image/IKVWicImage.h"
#include "platform/com/comptr.h"

class CTiffStreamReader;

class KVTiffImageImpl final : public KVWicImageUnknown {
public:
    // Pages beyond this index cannot be bound.
    static constexpr UINT kMaxFrame = 65535;

    static HRESULT CreateKVTiffImageImpl(IKVWicImage** out);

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

    // The JPEG-in-TIFF repairs of a little-endian stream's page. S_OK hands back a
    // repaired copy of the whole stream in out (one reference for the caller); S_FALSE
    // means the page does not show the pattern and out stays null. The stream itself
    // is never changed.
    //
    // The first: a single-tile JPEG page whose tile data starts inside a complete JPEG
    // stream (just behind its start-of-scan header) that JPEGInterchangeFormat points
    // at; the copy's page becomes one strip holding that stream.
    static HRESULT InitializeCore_SCR84678(IStream* stream, UINT frame, IStream** out);
    // The second: the single tile begins a complete JPEG stream but its size is not a
    // multiple of 16; the copy's page becomes one strip as above.
    static HRESULT InitializeCore_SCR89747(IStream* stream, UINT frame, IStream** out);

    // The save-option record as the last save-option check accepted it.
    const KviSaveOption& AcceptedSaveOption() const { return m_saveOption; }

private:
    KVTiffImageImpl();
    ~KVTiffImageImpl() override;

    HRESULT DetectTiff(IStream* stream);
    HRESULT InitializeCore(IStream* stream, UINT frame);
    HRESULT LoadProperties();
    HRESULT DelayLoadFileInfo();
    HRESULT CheckSaveOption(const KviSaveOption* option);
    HRESULT SaveImageCore(IWICBitmapSource* source);
    void Clear();

    UINT m_frameIndex = 0xFFFFFFFF;   // -1 while unbound, 0 when bound for writing
    bool m_fileInfoLoaded = false;
    KvComPtr<IStream> m_stream;        // null = not bound
    bool m_stopOnError = true;
    KvWicFileFormat m_saveFormat = 0;  // target format of an object bound for writing
    KviSaveOption m_saveOption;
    KviFileInfo m_fileInfo;
    KviImageInfo m_imageInfo;
    KviPaletteInfo m_paletteInfo;
    std::shared_ptr<CTiffStreamReader> m_reader;
    KvComPtr<IKVWicBitmap> m_bitmap;   // present = properties loaded
};
