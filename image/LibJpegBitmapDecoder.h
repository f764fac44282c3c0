// The engine's JPEG decoder: an IWICBitmapDecoder with exactly one frame
// (LibJpegFrameDecode), and the capability test on a stream's first two bytes.
#pragma once

#include "platform/com/object.h"
#include "platform/wic/wincodec.h"

class LibJpegBitmapDecoder final : public KvComObject<IWICBitmapDecoder> {
public:
    // WICBitmapDecoderCapabilityCanDecodeSomeImages and S_OK when the two bytes at the
    // stream's position are the start-of-image marker FF D8, else capability 0 and
    // S_FALSE. The stream's position is put back.
    static HRESULT Static_QueryCapability(IStream* stream, DWORD* capability);
    // A new decoder initialised on the stream, whose JPEG data begins at position 0.
    static HRESULT Static_Initialize(IStream* stream, IWICBitmapDecoder** out);

    LibJpegBitmapDecoder() = default;

    HRESULT QueryCapability(IStream* stream, DWORD* capability) override;
    HRESULT Initialize(IStream* stream, WICDecodeOptions options) override;
    HRESULT GetContainerFormat(GUID* format) override;
    HRESULT GetDecoderInfo(IWICBitmapDecoderInfo** info) override;
    HRESULT CopyPalette(IWICPalette* palette) override;
    HRESULT GetMetadataQueryReader(IWICMetadataQueryReader** reader) override;
    HRESULT GetPreview(IWICBitmapSource** preview) override;
    HRESULT GetColorContexts(UINT count, IWICColorContext** contexts, UINT* actual) override;
    HRESULT GetThumbnail(IWICBitmapSource** thumbnail) override;
    HRESULT GetFrameCount(UINT* count) override;
    HRESULT GetFrame(UINT index, IWICBitmapFrameDecode** frame) override;

private:
    ~LibJpegBitmapDecoder() override;

    static HRESULT Static_QueryCapability_Core(IStream* stream, DWORD* capability);

    IStream* m_stream = nullptr;
    IWICBitmapFrameDecode* m_frame = nullptr;
};
