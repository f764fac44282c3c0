// The JPEG frame: decodes rows on demand through a LibJpegWrapper at scale 1,
// forward only, restarting from the top of the file when asked for an earlier row.
//
// Reports 8bppGray for one-component files, 24bppBGR for three components (the
// library's RGB rows swapped) and 32bppCMYK for four (Adobe CMYK rows inverted by the
// wrapper); other component counts do not open. Resolution: JFIF dots per inch as
// stored, dots per centimetre times 2.54, and 0 x 0 (unknown) for an aspect ratio
// only, a zero density or no JFIF marker.
//
// Tear-offs: IWICMetadataBlockReader offers the Exif block as one IFD metadata reader
// (byte order from the block's own TIFF header); IWICBitmapSourceTransform decodes at
// 1/1 to 1/8 through one DownsampledDecode per scale, each created on the first
// CopyPixels at its size. Every decoder shares the frame's stream and keeps its own
// read position apart by saving and restoring the stream's position around each use.
//
// One thread at a time.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "image/LibJpegWrapper.h"
#include "kernel/ByteOrderSwap3.h"
#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/wic/wincodec.h"

class LibJpegFrameDecode final : public KvComObject<IWICBitmapFrameDecode, IWICBitmapCodecProgressNotification> {
public:
    // A new frame over the stream, started; one reference for the caller.
    static HRESULT Create(IStream* stream, IWICBitmapFrameDecode** out);

    LibJpegFrameDecode() : m_metadata(this), m_transform(this) {}

    HRESULT Initialize(IStream* stream);

    // IWICBitmapSource
    HRESULT GetSize(UINT* width, UINT* height) override;
    HRESULT GetPixelFormat(WICPixelFormatGUID* format) override;
    HRESULT GetResolution(double* dpiX, double* dpiY) override;
    HRESULT CopyPalette(IWICPalette* palette) override;
    HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) override;
    // IWICBitmapFrameDecode
    HRESULT GetMetadataQueryReader(IWICMetadataQueryReader** reader) override;
    HRESULT GetColorContexts(UINT count, IWICColorContext** contexts, UINT* actual) override;
    HRESULT GetThumbnail(IWICBitmapSource** thumbnail) override;
    // IWICBitmapCodecProgressNotification
    HRESULT RegisterProgressNotification(PFNProgressNotification callback, LPVOID data, DWORD flags) override;

    // The frame's IWICMetadataBlockReader: one IFD reader over the Exif block.
    class MetadataTearOff final : public IWICMetadataBlockReader {
    public:
        explicit MetadataTearOff(LibJpegFrameDecode* owner) : m_owner(owner) {}
        virtual ~MetadataTearOff() = default;

        HRESULT QueryInterface(REFIID riid, void** out) override;
        ULONG AddRef() override { return m_owner->AddRef(); }
        ULONG Release() override { return m_owner->Release(); }
        HRESULT GetContainerFormat(GUID* format) override;
        HRESULT GetCount(UINT* count) override;
        HRESULT GetReaderByIndex(UINT index, IWICMetadataReader** reader) override;
        HRESULT GetEnumerator(IEnumUnknown** enumerator) override;

        // Copies the Exif block once per frame; S_FALSE (logged) when there is none.
        HRESULT CheckExif();
        void ReleaseExif() { m_exifStream = nullptr; }

    private:
        LibJpegFrameDecode* m_owner;
        KvComPtr<IStream> m_exifStream;
        bool m_exifTried = false;
    };

    // A decoder of the frame's stream at one scale 1/s, through the row buffer.
    class DownsampledDecode {
    public:
        DownsampledDecode() { Reset(); }
        ~DownsampledDecode() { Reset(); }
        DownsampledDecode(const DownsampledDecode&) = delete;
        DownsampledDecode& operator=(const DownsampledDecode&) = delete;

        HRESULT Initialize(IStream* stream, UINT scale);
        HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer);
        void Reset();

        UINT Width() const { return m_width; }
        UINT Height() const { return m_height; }

    private:
        HRESULT Initialize_Core();
        HRESULT CopyPixels_Validated(const WICRect& rect, UINT stride, BYTE* buffer);
        HRESULT SavePositionOnEnter();
        HRESULT RestorePositionOnLeave();

        IStream* m_stream = nullptr;
        std::shared_ptr<LibJpegWrapper> m_wrapper;
        UINT m_scale = 0;
        UINT m_width = 0;
        UINT m_height = 0;
        GUID m_pixelFormat{};
        UINT m_bytesPerPixel = 0;
        UINT64 m_outerPosition = 0;
        UINT64 m_ownPosition = 0;
        UINT m_nextRow = 0;
        std::vector<BYTE> m_rowBuffer;
        bool m_swapRedBlue = false;
        std::optional<KVWICKERNEL_SIMD::ByteOrderSwap3> m_swap;
    };

    // The frame's IWICBitmapSourceTransform: the identity transform at 1/1 to 1/8 in
    // the frame's own pixel format.
    class TransformTearOff final : public IWICBitmapSourceTransform {
    public:
        explicit TransformTearOff(LibJpegFrameDecode* owner) : m_owner(owner) {}
        virtual ~TransformTearOff() = default;

        HRESULT QueryInterface(REFIID riid, void** out) override;
        ULONG AddRef() override { return m_owner->AddRef(); }
        ULONG Release() override { return m_owner->Release(); }
        HRESULT CopyPixels(const WICRect* rect, UINT width, UINT height, WICPixelFormatGUID* format,
                           WICBitmapTransformOptions transform, UINT stride, UINT bufferSize, BYTE* buffer) override;
        HRESULT GetClosestSize(UINT* width, UINT* height) override;
        HRESULT GetClosestPixelFormat(WICPixelFormatGUID* format) override;
        HRESULT DoesSupportTransform(WICBitmapTransformOptions transform, BOOL* supported) override;

        // Fills the size map from one header read; S_FALSE when it stays empty.
        HRESULT Initialize();
        void ReleaseDecoders() {
            m_scales.clear();
            m_sizes.clear();
        }

    private:
        struct Scaled {
            UINT width = 0;
            UINT height = 0;
            std::shared_ptr<DownsampledDecode> decoder;  // made on first use
        };

        LibJpegFrameDecode* m_owner;
        std::map<UINT, Scaled> m_scales;
        std::map<std::pair<UINT, UINT>, UINT> m_sizes;
    };

protected:
    void* QueryExtraInterface(REFIID riid) override;

private:
    ~LibJpegFrameDecode() override;

    MetadataTearOff m_metadata;
    TransformTearOff m_transform;
    IStream* m_stream = nullptr;
    UINT m_width = 0;
    UINT m_height = 0;
    UINT m_nextRow = 0;
    UINT m_bitsPerPixel = 0;
    UINT m_bytesPerPixel = 0;
    GUID m_pixelFormat{};
    std::shared_ptr<LibJpegWrapper> m_wrapper;
    std::vector<BYTE> m_rowBuffer;
    std::vector<IWICColorContext*> m_colorContexts;
    bool m_swapRedBlue = false;
    std::optional<KVWICKERNEL_SIMD::ByteOrderSwap3> m_swap;
};
