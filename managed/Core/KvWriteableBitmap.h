// The core bitmap whose pixels callers change: made blank, copied from a core or
// platform bitmap, loaded from memory, a stream, a file URI or a packed DIB, or copied
// from a native bitmap. A counted lock pins one whole-image lock of the native bitmap
// and hands out its buffer; buffer writes and pixel copies go through it, engine
// drawing is refused while it is held. Held by std::shared_ptr; every failure raises.
// Byte spans are never null: an empty one is an array of length 0.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "managed/AlphaBlendOptions.h"
#include "managed/Core/KvBitmapSource.h"
#include "platform/dotnet/BitmapPalette.h"
#include "platform/dotnet/BitmapSource.h"
#include "platform/dotnet/Color.h"
#include "platform/dotnet/Int32Rect.h"
#include "platform/dotnet/PixelFormat.h"
#include "platform/dotnet/Stream.h"
#include "platform/dotnet/Uri.h"

namespace Kestrava::Imaging::Internal {
struct KvBitmapSourceAccess;
}  // namespace Kestrava::Imaging::Internal

namespace Kestrava::Imaging::Core {

class KESTRAVA_API KvWriteableBitmap final : public KvBitmapSource {
public:
    // A deep copy; unlocked.
    explicit KvWriteableBitmap(const std::shared_ptr<const KvBitmapSource>& bitmapSource);
    // A blank bitmap of the platform bitmap's size, resolution, format and (indexed
    // formats) palette, filled with its pixels.
    explicit KvWriteableBitmap(const std::shared_ptr<System::Windows::Media::Imaging::BitmapSource>& bitmapSource);
    // Blank. Each side 1 to 1000000, at most 2^31 - 1 bytes of 32-bit aligned rows,
    // resolutions above 0 and at most 10000; indexed formats need a palette.
    KvWriteableBitmap(int pixelWidth, int pixelHeight, double dpiX, double dpiY,
                      const System::Windows::Media::PixelFormat& pixelFormat,
                      const std::shared_ptr<const System::Windows::Media::Imaging::BitmapPalette>& palette);
    // A frame of an image file in memory. An empty span raises IndexOutOfRangeException.
    KvWriteableBitmap(const void* buffer, int bufferSize, int frameIndex);
    KvWriteableBitmap(const void* buffer, int bufferSize);
    KvWriteableBitmap(std::span<const uint8_t> buffer, int frameIndex);
    explicit KvWriteableBitmap(std::span<const uint8_t> buffer);
    KvWriteableBitmap(const std::shared_ptr<System::IO::Stream>& streamSource, int frameIndex);
    explicit KvWriteableBitmap(const std::shared_ptr<System::IO::Stream>& streamSource);
    // File URIs only: others raise NotSupportedException.
    KvWriteableBitmap(const System::Uri& uriSource, int frameIndex);
    explicit KvWriteableBitmap(const System::Uri& uriSource);
    ~KvWriteableBitmap() override;

    // A packed DIB of more than 40 bytes (or any image file the engine recognises).
    static std::shared_ptr<KvWriteableBitmap> FromDib(const void* buffer, int bufferSize);
    // A deep copy of any native bitmap source; the caller keeps its reference.
    static std::shared_ptr<KvWriteableBitmap> FromUnknown(void* pUnknown);

    using KvBitmapSource::Dispose;
    using KvBitmapSource::DpiX;
    using KvBitmapSource::DpiY;
    using KvBitmapSource::Palette;
    // Above 0, at most 10000 and a number.
    void DpiX(double value);
    void DpiY(double value);
    // A KvBitmapPalette of a fixed kind without colours brings the colours of the
    // platform's predefined palette of that kind.
    void Palette(const std::shared_ptr<KvBitmapPalette>& palette);

    // The held lock's buffer; null and 0 when unlocked.
    void* Buffer() const noexcept { return m_buffer; }
    int BufferSize() const noexcept { return m_cbBuffer; }
    int Stride() const noexcept { return m_stride; }

    // Counted: the first Lock takes the native lock, the matching Unlock releases it.
    // A lock whose buffer does not fit int (a loaded image of 2 GiB or more) is refused.
    void Lock();
    void Unlock();

    // The base's checks; while locked, a copy from the held lock's buffer.
    void CopyPixels(const System::Windows::Int32Rect& sourceRect, void* buffer, int bufferSize,
                    int stride) const override;
    void CopyPixels(std::span<uint8_t> pixels, int stride, int offset) const override;
    void CopyPixels(const System::Windows::Int32Rect& sourceRect, std::span<uint8_t> pixels, int stride,
                    int offset) const override;

    // Buffer writes, into the held lock when locked. The first two take a rectangle
    // of the source buffer written at a destination point; the next two write the
    // buffer's pixels into the rectangle (the empty one: the whole image).
    void WritePixels(const System::Windows::Int32Rect& sourceRect, const void* sourceBuffer, int sourceBufferSize,
                     int sourceBufferStride, int destinationX, int destinationY);
    void WritePixels(const System::Windows::Int32Rect& sourceRect, std::span<const uint8_t> sourceBuffer,
                     int sourceBufferStride, int destinationX, int destinationY);
    void WritePixels(const System::Windows::Int32Rect& sourceRect, const void* buffer, int bufferSize, int stride);
    void WritePixels(const System::Windows::Int32Rect& sourceRect, std::span<const uint8_t> pixels, int stride,
                     int offset);
    // A rectangle of another bitmap of the same format, through the engine.
    void WritePixels(const System::Windows::Int32Rect& sourceRect, const std::shared_ptr<const KvBitmapSource>& source,
                     int destinationX, int destinationY);

    void FillRectangle(const System::Windows::Int32Rect& bounds, System::Windows::Media::Color fillColor);
    void DrawHighlight(const System::Windows::Int32Rect& bounds, System::Windows::Media::Color highlightColor);
    void DrawHighlight(std::span<const System::Windows::Int32Rect> bounds,
                       System::Windows::Media::Color highlightColor);
    void DrawHighlights(std::span<const System::Windows::Int32Rect> bounds,
                        std::span<const System::Windows::Media::Color> highlightColors);
    // Blends sourceRect of source, weighed by mask from (maskX, maskY), into this
    // bitmap at (destinationX, destinationY).
    void BlendPixels(const System::Windows::Int32Rect& sourceRect, const std::shared_ptr<const KvBitmapSource>& source,
                     int maskX, int maskY, const std::shared_ptr<const KvBitmapSource>& mask, int destinationX,
                     int destinationY, AlphaBlendOptions options);

protected:
    void CloneFrom(const KvBitmapSource& source) override;
    void Dispose(bool disposing) override;

private:
    friend struct Internal::KvBitmapSourceAccess;

    // Empty, for the static creators and for cloning into.
    KvWriteableBitmap();

    void CopyPixelsChecked(const WICRect* rect, int stride, int64_t bufferSize, uint8_t* buffer) const override;

    void InternalCreate(int pixelWidth, int pixelHeight, double dpiX, double dpiY,
                        const System::Windows::Media::PixelFormat& pixelFormat,
                        const System::Windows::Media::Imaging::BitmapPalette* palette);
    void LoadMemory(const void* buffer, int bufferSize, int frameIndex);
    void LoadStream(const std::shared_ptr<System::IO::Stream>& streamSource, int frameIndex);
    void LoadUri(const System::Uri& uriSource, int frameIndex);
    // The new bitmap becomes both native references (taking over the caller's), then
    // StatImage.
    void AttachBitmap(IWICBitmap* bitmap);
    // The whole-image lock into the fields; false leaves them clear.
    void TakeLock();
    void ReleaseLock() noexcept;
    void RefuseWhileLocked() const;
    void CheckBounds(const System::Windows::Int32Rect& bounds) const;
    // The two checks of the buffer forms that name sourceBuffer.
    void WriteFromSource(const System::Windows::Int32Rect& sourceRect, const uint8_t* sourceBuffer,
                         int64_t sourceBufferSize, int sourceBufferStride, int destinationX, int destinationY);
    void CheckDestination(const System::Windows::Int32Rect& sourceRect, int destinationX, int destinationY) const;
    void DoWritePixels(const System::Windows::Int32Rect& sourceRect, const uint8_t* sourceBuffer,
                       int sourceBufferStride, int destinationX, int destinationY);
    void SetResolution(double dpiX, double dpiY);

    KvComPtr<IWICBitmap> m_pBitmap;
    KvComPtr<IWICBitmapLock> m_pBMLock;
    void* m_buffer = nullptr;
    int m_locks = 0;
    int m_cbBuffer = 0;
    int m_stride = 0;
};

}  // namespace Kestrava::Imaging::Core
