// What every decoder of this layer shares: the decoder slots that do not depend on
// the format, a frame base that checks CopyPixels once, and a reader for the file
// behind the caller's stream.
//
// A decoder and its frames lock one mutex (the decoder's), so frames that read the
// same stream never race on its position; the objects are free-threaded. A frame
// keeps its decoder's lock and whatever it reads alive by holding references, never
// by relying on the decoder object.
//
// A format derives:
//   class BmpDecoder : public KvWicDecoderBase {
//       BmpDecoder() : KvWicDecoderBase(GUID_ContainerFormatBmp) {}
//       HRESULT OnInitialize(IStream*) override;             // headers; SetFrameCount
//       HRESULT OnGetFrame(UINT, IWICBitmapFrameDecode**) override;
//   };
//   class BmpFrame : public KvWicFrameBase {                  // SetFrameInfo before use
//       HRESULT OnCopyPixels(const WICRect&, UINT stride, BYTE*) override;
//   };
//   HRESULT KvWicCreateBmpDecoder(IStream* s, WICDecodeOptions o, IWICBitmapDecoder** out) {
//       return kvwic::KvWicCreateDecoder<BmpDecoder>(s, o, out);
//   }
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/wic/wincodec.h"

namespace kvwic {

// The file behind a decoder's stream. Offsets count from the stream's position at
// Init (the file's first byte); the stream is never sought past its end, and a short
// read is data, not an error.
class KvWicStreamReader {
public:
    // Records the position and the size (Stat, else a seek to the end and back).
    HRESULT Init(IStream* stream);
    // Bytes from the file's first byte to the stream's end.
    UINT64 Size() const { return m_size; }
    IStream* Stream() const { return m_stream.get(); }
    // Up to cb bytes at offset; *got tells how many (fewer only at the stream's end).
    HRESULT ReadAt(UINT64 offset, void* buffer, ULONG cb, ULONG* got) const;
    // Exactly cb bytes at offset, else `shortCode` (a stream error as it is).
    HRESULT ReadExact(UINT64 offset, void* buffer, ULONG cb, HRESULT shortCode) const;

private:
    KvComPtr<IStream> m_stream;
    UINT64 m_base = 0;
    UINT64 m_size = 0;
};

// A read-only stream over bytes [offset, offset + size) of the reader's file (clipped
// to its end), reading through the reader's stream: for a file inside a file, such as
// an icon's PNG entry. Its callers serialise access as they do for the reader's own
// reads. Write, SetSize and locks give STG_E_INVALIDFUNCTION, Clone E_NOTIMPL.
HRESULT KvWicCreateStreamRegion(const KvWicStreamReader& reader, UINT64 offset, UINT64 size, IStream** out);

// dpi from a file's pixels per metre (/ 39.37, as the engine's DIBs); 0 for none.
inline double KvDpiFromPixelsPerMetre(INT32 ppm) { return ppm > 0 ? ppm / 39.37 : 0.0; }

// One frame. The deriving decoder calls SetFrameInfo (and SetFramePalette for an
// indexed format) before the frame is handed out; afterwards those facts never change.
class KvWicFrameBase : public KvComObject<IWICBitmapFrameDecode> {
public:
    HRESULT GetSize(UINT* width, UINT* height) override;
    HRESULT GetPixelFormat(WICPixelFormatGUID* format) override;
    HRESULT GetResolution(double* dpiX, double* dpiY) override;
    // Indexed frames their palette; every other WINCODEC_ERR_PALETTEUNAVAILABLE.
    HRESULT CopyPalette(IWICPalette* palette) override;
    // Any rectangle inside the frame, any order, any stride that holds the row.
    HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) override;
    HRESULT GetMetadataQueryReader(IWICMetadataQueryReader** reader) override;
    HRESULT GetColorContexts(UINT count, IWICColorContext** contexts, UINT* actual) override;
    HRESULT GetThumbnail(IWICBitmapSource** thumbnail) override;

protected:
    // lock: the decoder's (SharedLock()), so that all of them read the stream in turn.
    explicit KvWicFrameBase(std::shared_ptr<std::mutex> lock) : m_lock(std::move(lock)) {}

    // Size, format (one the pixel-format table knows) and resolution in dpi.
    HRESULT SetFrameInfo(UINT width, UINT height, REFWICPixelFormatGUID format, double dpiX, double dpiY);
    void SetFramePalette(std::vector<WICColor> colors) { m_palette = std::move(colors); }

    // The rows of a rectangle already checked against the frame and the buffer, never
    // empty, called under the lock. Rows that cannot be decoded: WINCODEC_ERR_BADIMAGE
    // after writing the rows before them.
    virtual HRESULT OnCopyPixels(const WICRect& rect, UINT stride, BYTE* buffer) = 0;

    UINT Width() const { return m_width; }
    UINT Height() const { return m_height; }
    UINT BitsPerPixel() const { return m_bpp; }

private:
    std::shared_ptr<std::mutex> m_lock;
    UINT m_width = 0;
    UINT m_height = 0;
    UINT m_bpp = 0;
    GUID m_format{};
    double m_dpiX = 0;
    double m_dpiY = 0;
    std::vector<WICColor> m_palette;
    bool m_indexed = false;
};

class KvWicDecoderBase : public KvComObject<IWICBitmapDecoder> {
public:
    // S_OK with WICBitmapDecoderCapabilityCanDecodeSomeImages when this container's
    // decoder takes the stream, else S_OK with 0; the stream's position is kept.
    HRESULT QueryCapability(IStream* stream, DWORD* capability) override;
    // Once; a second call WINCODEC_ERR_WRONGSTATE. A failure leaves the decoder new.
    HRESULT Initialize(IStream* stream, WICDecodeOptions options) override;
    HRESULT GetContainerFormat(GUID* container) override;
    // No component information is registered for the codecs.
    HRESULT GetDecoderInfo(IWICBitmapDecoderInfo** info) override;
    // The container's palette when the format has one, else WINCODEC_ERR_PALETTEUNAVAILABLE.
    HRESULT CopyPalette(IWICPalette* palette) override;
    HRESULT GetMetadataQueryReader(IWICMetadataQueryReader** reader) override;
    HRESULT GetPreview(IWICBitmapSource** preview) override;
    HRESULT GetColorContexts(UINT count, IWICColorContext** contexts, UINT* actual) override;
    HRESULT GetThumbnail(IWICBitmapSource** thumbnail) override;
    HRESULT GetFrameCount(UINT* count) override;
    // index >= count gives WINCODEC_ERR_FRAMEMISSING.
    HRESULT GetFrame(UINT index, IWICBitmapFrameDecode** frame) override;

protected:
    explicit KvWicDecoderBase(REFGUID container) : m_container(container) {}

    // Reads what the frame count and the frames need; under the lock, at most once
    // successfully. Calls SetFrameCount.
    virtual HRESULT OnInitialize(IStream* stream) = 0;
    // A new frame (one reference in *frame) for an index below the count; under the lock.
    virtual HRESULT OnGetFrame(UINT index, IWICBitmapFrameDecode** frame) = 0;

    void SetFrameCount(UINT count) { m_frameCount = count; }
    void SetDecoderPalette(std::vector<WICColor> colors) { m_palette = std::move(colors); }
    const std::shared_ptr<std::mutex>& SharedLock() const { return m_lock; }

private:
    const GUID m_container;
    std::shared_ptr<std::mutex> m_lock = std::make_shared<std::mutex>();
    bool m_initialized = false;
    UINT m_frameCount = 0;
    std::vector<WICColor> m_palette;
};

// Makes a T (default-constructible, deriving KvWicDecoderBase), initialises it over the
// stream and gives its IWICBitmapDecoder; *out is null on failure.
template <class T>
HRESULT KvWicCreateDecoder(IStream* stream, WICDecodeOptions options, IWICBitmapDecoder** out) {
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    if (stream == nullptr) {
        return E_INVALIDARG;
    }
    return KvCreateComObject<T>(KV_IID_OF(IWICBitmapDecoder), reinterpret_cast<void**>(out),
                                [&](T* d) { return d->Initialize(stream, options); });
}

// A frame object: T derives KvWicFrameBase and is constructed from the decoder's
// lock; init(T*) sets it up (SetFrameInfo...). *out is null on failure.
template <class T, class Init>
HRESULT KvWicCreateFrame(std::shared_ptr<std::mutex> lock, IWICBitmapFrameDecode** out, Init&& init) {
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    T* frame = new (std::nothrow) T(std::move(lock));
    if (frame == nullptr) {
        return E_OUTOFMEMORY;
    }
    frame->AddRef();
    HRESULT hr = init(frame);
    if (SUCCEEDED(hr)) {
        hr = frame->QueryInterface(KV_IID_OF(IWICBitmapFrameDecode), reinterpret_cast<void**>(out));
    }
    frame->Release();
    return hr;
}

}  // namespace kvwic
