// The platform-facing writeable bitmap: a KviBitmapSource over a core writeable
// bitmap, whose constructors, buffer, lock, writes and drawing are the core's with
// the same arguments (the same checks, messages and engine calls). Only the wrapper
// arguments are checked here: a null wrapper raises ArgumentNullException for its
// name, a disposed one ObjectDisposedException.
//
// A clone is a writeable bitmap of its own (a deep copy, unlocked). Disposing the
// wrapper disposes the core, which releases a lock still held.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "managed/AlphaBlendOptions.h"
#include "managed/Core/KvWriteableBitmap.h"
#include "managed/KviBitmapSource.h"
#include "platform/dotnet/BitmapPalette.h"
#include "platform/dotnet/BitmapSource.h"
#include "platform/dotnet/Color.h"
#include "platform/dotnet/Int32Rect.h"
#include "platform/dotnet/PixelFormat.h"
#include "platform/dotnet/Stream.h"
#include "platform/dotnet/Uri.h"

namespace Kestrava::Imaging {

class KESTRAVA_API KviWriteableBitmap final : public KviBitmapSource {
public:
    explicit KviWriteableBitmap(const std::shared_ptr<System::Windows::Media::Imaging::BitmapSource>& bitmapSource);
    KviWriteableBitmap(int pixelWidth, int pixelHeight, double dpiX, double dpiY,
                       const System::Windows::Media::PixelFormat& pixelFormat,
                       const std::shared_ptr<const System::Windows::Media::Imaging::BitmapPalette>& palette);
    KviWriteableBitmap(const void* buffer, int bufferSize, int frameIndex);
    KviWriteableBitmap(const void* buffer, int bufferSize);
    KviWriteableBitmap(std::span<const uint8_t> buffer, int frameIndex);
    explicit KviWriteableBitmap(std::span<const uint8_t> buffer);
    KviWriteableBitmap(const std::shared_ptr<System::IO::Stream>& streamSource, int frameIndex);
    explicit KviWriteableBitmap(const std::shared_ptr<System::IO::Stream>& streamSource);
    KviWriteableBitmap(const System::Uri& uriSource, int frameIndex);
    explicit KviWriteableBitmap(const System::Uri& uriSource);
    // Takes the core over. Null raises ArgumentNullException "bitmap".
    explicit KviWriteableBitmap(std::shared_ptr<Core::KvWriteableBitmap> wbm);
    ~KviWriteableBitmap() override;

    static std::shared_ptr<KviWriteableBitmap> FromDib(const void* buffer, int bufferSize);
    static std::shared_ptr<KviWriteableBitmap> FromUnknown(void* pUnknown);

    using KviBitmapSource::Dispose;
    using KviBitmapSource::DpiX;
    using KviBitmapSource::DpiY;
    using KviBitmapSource::Palette;
    void DpiX(double value);
    void DpiY(double value);
    // Through ToCorePalette: a predefined palette goes as its kind, any other as its
    // colours. Null raises ArgumentNullException "palette".
    void Palette(const std::shared_ptr<const System::Windows::Media::Imaging::BitmapPalette>& value);

    void* Buffer() const;
    int BufferSize() const;
    int Stride() const;
    void Lock();
    void Unlock();

    void WritePixels(const System::Windows::Int32Rect& sourceRect, const void* sourceBuffer, int sourceBufferSize,
                     int sourceBufferStride, int destinationX, int destinationY);
    void WritePixels(const System::Windows::Int32Rect& sourceRect, std::span<const uint8_t> sourceBuffer,
                     int sourceBufferStride, int destinationX, int destinationY);
    void WritePixels(const System::Windows::Int32Rect& sourceRect, const void* buffer, int bufferSize, int stride);
    void WritePixels(const System::Windows::Int32Rect& sourceRect, std::span<const uint8_t> pixels, int stride,
                     int offset);
    void WritePixels(const System::Windows::Int32Rect& sourceRect, const std::shared_ptr<const KviBitmapSource>& source,
                     int destinationX, int destinationY);

    void FillRectangle(const System::Windows::Int32Rect& bounds, System::Windows::Media::Color fillColor);
    void DrawHighlight(const System::Windows::Int32Rect& bounds, System::Windows::Media::Color highlightColor);
    void DrawHighlight(std::span<const System::Windows::Int32Rect> bounds,
                       System::Windows::Media::Color highlightColor);
    void DrawHighlights(std::span<const System::Windows::Int32Rect> bounds,
                        std::span<const System::Windows::Media::Color> highlightColors);
    void BlendPixels(const System::Windows::Int32Rect& sourceRect, const std::shared_ptr<const KviBitmapSource>& source,
                     int maskX, int maskY, const std::shared_ptr<const KviBitmapSource>& mask, int destinationX,
                     int destinationY, AlphaBlendOptions options);

    std::shared_ptr<KviWriteableBitmap> Clone() const;
    std::shared_ptr<KviWriteableBitmap> CloneCurrentValue() const;

protected:
    // Disposes the writeable core and forgets both references, then the base's step.
    void Dispose(bool disposing) override;
    // A new core writeable bitmap holding a deep copy of source's core.
    void CloneFrom(const KviBitmapSource& source) override;
    std::shared_ptr<System::Windows::Freezable> CreateInstanceCore() const override;

private:
    KviWriteableBitmap();

    // The writeable core, or ObjectDisposedException.
    Core::KvWriteableBitmap& Wbm() const;
    void Hold(std::shared_ptr<Core::KvWriteableBitmap> wbm) noexcept;

    std::shared_ptr<Core::KvWriteableBitmap> m_wbm;
};

}  // namespace Kestrava::Imaging
