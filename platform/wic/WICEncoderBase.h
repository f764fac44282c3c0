// What this layer's encoders (PNG, GIF, JPEG) share: the IWICBitmapEncoder over an
// output stream and the IWICBitmapFrameEncode that feeds a format's writer rows.
//
// Encoder: Initialize(stream) once (a second one WINCODEC_ERR_WRONGSTATE); bytes go
// to the stream at its current position, written in order and never sought back.
// CreateNewFrame gives one frame (a second WINCODEC_ERR_WRONGSTATE) and a property
// bag holding the format's options with their defaults written. Commit needs the
// frame committed (WINCODEC_ERR_FRAMEMISSING without one); afterwards every call but
// GetContainerFormat gives WINCODEC_ERR_WRONGSTATE. Encoder-level palettes,
// thumbnails, previews, colour contexts and metadata: WINCODEC_ERR_UNSUPPORTEDOPERATION.
//
// Frame: Initialize(bag or null for the defaults) first, else
// WINCODEC_ERR_NOTINITIALIZED. SetSize, SetResolution, SetPixelFormat (answers the
// nearest format the encoder writes) and SetPalette are taken until the first rows;
// after that WINCODEC_ERR_WRONGSTATE. WriteSource(source, rect or null for all of it)
// may be called several times, each time with the frame's width and the next rows:
// without SetSize the first call's rectangle sets the size, without SetPixelFormat
// the source's format (its nearest) is written. Rows are read top to bottom in bands
// of about 1 MiB, each row once, through the system format converter when the formats
// differ; an indexed frame without a palette takes the source's own (an indexed
// source whose colours fit) or an optimised one of the source's pixels. Commit needs
// every row. WritePixels and SetThumbnail give E_NOTIMPL. A failure while writing is
// kept: every later WriteSource and Commit return it.
//
// Short writes give STG_E_MEDIUMFULL. Each object locks itself.
#pragma once

#include <mutex>
#include <span>
#include <vector>

#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/wic/wincodec.h"

namespace kvwic {

// One encoder option: its name, type and default. Booleans are VT_BOOL (default
// non-zero is VARIANT_TRUE); numbers VT_UI1, VT_UI2, VT_UI4, VT_I4, VT_R4 or VT_R8.
struct KvWicEncoderOption {
    const char* name;
    VARTYPE vt;
    double defaultValue;
};

// Writes all of data; a stream that takes fewer bytes gives STG_E_MEDIUMFULL.
HRESULT KvWicWriteAll(IStream* stream, const void* data, ULONG size);

class KvWicEncoderBase;

class KvWicFrameEncodeBase : public KvComObject<IWICBitmapFrameEncode> {
public:
    HRESULT Initialize(IPropertyBag2* options) override;
    HRESULT SetSize(UINT width, UINT height) override;
    HRESULT SetResolution(double dpiX, double dpiY) override;
    HRESULT SetPixelFormat(WICPixelFormatGUID* format) override;
    HRESULT SetColorContexts(UINT count, IWICColorContext** contexts) override;
    HRESULT SetPalette(IWICPalette* palette) override;
    HRESULT SetThumbnail(IWICBitmapSource* thumbnail) override;
    HRESULT WritePixels(UINT lineCount, UINT stride, UINT bufferSize, BYTE* pixels) override;
    HRESULT WriteSource(IWICBitmapSource* source, WICRect* rect) override;
    HRESULT Commit() override;
    HRESULT GetMetadataQueryWriter(IWICMetadataQueryWriter** writer) override;

protected:
    explicit KvWicFrameEncodeBase(KvWicEncoderBase* encoder);
    ~KvWicFrameEncodeBase() override;

    // The format written for a wanted one (never fails; unknown formats map too).
    virtual GUID NearestFormat(REFGUID wanted) const = 0;
    // Reads the format's options; the bag may be null (defaults). Called by Initialize.
    virtual HRESULT ReadOptions(IPropertyBag2* options) { return S_OK; }
    // Once, before the first rows: size, format, palette and resolution are final.
    virtual HRESULT BeginImage() = 0;
    // The next `count` rows, top to bottom, in the frame's format, `stride` apart.
    virtual HRESULT WriteRows(const BYTE* rows, UINT stride, UINT count) = 0;
    // At Commit, after the last row.
    virtual HRESULT EndImage() = 0;

    // For the hooks (called under the frame's lock).
    UINT Width() const { return m_width; }
    UINT Height() const { return m_height; }
    const GUID& Format() const { return m_format; }
    UINT BitsPerPixel() const { return m_bpp; }
    // The frame's palette colours for an indexed format (at most 2^bits), else empty.
    const std::vector<WICColor>& PaletteColors() const { return m_colors; }
    bool HasResolution() const { return m_hasResolution; }
    double DpiX() const { return m_dpiX; }
    double DpiY() const { return m_dpiY; }
    IStream* Stream() const;

    // An option from the bag by name; false when the bag lacks it or holds another
    // type (the caller keeps its default).
    static bool ReadOption(IPropertyBag2* bag, const char* name, VARTYPE vt, VARIANT* value);

private:
    HRESULT PrepareImage(IWICBitmapSource* source, const GUID& sourceFormat);
    HRESULT ChoosePalette(IWICBitmapSource* source, const GUID& sourceFormat);
    HRESULT CopyRows(IWICBitmapSource* source, const WICRect& rect);

    std::mutex m_lock;
    KvComPtr<IUnknown> m_encoderRef;  // keeps the encoder (and its stream) alive
    KvWicEncoderBase* m_encoder;
    bool m_initialized = false;
    bool m_started = false;    // BeginImage ran: the settings are final
    bool m_committed = false;
    HRESULT m_failure = S_OK;  // the first failure while writing, kept
    UINT m_width = 0;
    UINT m_height = 0;
    UINT m_rowsWritten = 0;
    bool m_hasFormat = false;
    GUID m_format{};
    UINT m_bpp = 0;
    bool m_hasResolution = false;
    double m_dpiX = 96.0;
    double m_dpiY = 96.0;
    bool m_hasPalette = false;
    std::vector<WICColor> m_colors;
};

class KvWicEncoderBase : public KvComObject<IWICBitmapEncoder> {
public:
    HRESULT Initialize(IStream* stream, WICBitmapEncoderCacheOption cacheOption) override;
    HRESULT GetContainerFormat(GUID* container) override;
    HRESULT GetEncoderInfo(IWICBitmapEncoderInfo** info) override;
    HRESULT SetColorContexts(UINT count, IWICColorContext** contexts) override;
    HRESULT SetPalette(IWICPalette* palette) override;
    HRESULT SetThumbnail(IWICBitmapSource* thumbnail) override;
    HRESULT SetPreview(IWICBitmapSource* preview) override;
    HRESULT CreateNewFrame(IWICBitmapFrameEncode** frame, IPropertyBag2** options) override;
    HRESULT Commit() override;
    HRESULT GetMetadataQueryWriter(IWICMetadataQueryWriter** writer) override;

protected:
    KvWicEncoderBase(REFGUID container, std::span<const KvWicEncoderOption> options);

    // A new frame of the format, with one reference.
    virtual HRESULT CreateFrame(KvWicFrameEncodeBase** frame) = 0;
    // After the frame's commit, at the encoder's (a trailer, for instance).
    virtual HRESULT EndFile(IStream* stream) { return S_OK; }

private:
    friend class KvWicFrameEncodeBase;
    void FrameCommitted();

    std::mutex m_lock;
    GUID m_container;
    std::span<const KvWicEncoderOption> m_options;
    KvComPtr<IStream> m_stream;  // set once by Initialize, then read without the lock
    bool m_frameCreated = false;
    bool m_frameCommitted = false;
    bool m_committed = false;
};

}  // namespace kvwic
