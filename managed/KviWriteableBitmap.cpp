/*
 * Gives a platform bitmap whose pixels can be changed in place. The same core object is held
 * twice, by the base class for reading and by m_wbm for writing, and the two references must be
 * set and cleared together. Writing calls go through Wbm(), which refuses to work once the core is
 * gone. Construction delegates to the one constructor that takes a finished core, while cloning
 * starts from an empty object and fills it in CloneFrom.
 */
#include "managed/KviWriteableBitmap.h"

#include <utility>

#include "managed/Internal/KvBitmapSourceAccess.h"
#include "platform/dotnet/Exception.h"

namespace Kestrava::Imaging {

using Core::KvWriteableBitmap;
using System::Windows::Int32Rect;
using System::Windows::Media::Color;
using System::Windows::Media::PixelFormat;
using System::Windows::Media::Imaging::BitmapPalette;

// Leaves m_wbm null; only CloneFrom, by way of Hold, gives such an object a core.
KviWriteableBitmap::KviWriteableBitmap() = default;

// The base refuses a null core ("bitmap") before it is held as the writeable one.
KviWriteableBitmap::KviWriteableBitmap(std::shared_ptr<KvWriteableBitmap> wbm) : KviBitmapSource(wbm) {
    // The base was given a copy of the pointer, so moving it here leaves both references on one
    // object. Moving it into the base instead would leave m_wbm null.
    m_wbm = std::move(wbm);
}

KviWriteableBitmap::KviWriteableBitmap(
    const std::shared_ptr<System::Windows::Media::Imaging::BitmapSource>& bitmapSource)
    : KviWriteableBitmap(std::make_shared<KvWriteableBitmap>(bitmapSource)) {}

// The palette goes to the core in its platform form here, unlike in the Palette setter, which
// converts it first.
KviWriteableBitmap::KviWriteableBitmap(int pixelWidth, int pixelHeight, double dpiX, double dpiY,
                                       const PixelFormat& pixelFormat,
                                       const std::shared_ptr<const BitmapPalette>& palette)
    : KviWriteableBitmap(
          std::make_shared<KvWriteableBitmap>(pixelWidth, pixelHeight, dpiX, dpiY, pixelFormat, palette)) {}

KviWriteableBitmap::KviWriteableBitmap(const void* buffer, int bufferSize, int frameIndex)
    : KviWriteableBitmap(std::make_shared<KvWriteableBitmap>(buffer, bufferSize, frameIndex)) {}

KviWriteableBitmap::KviWriteableBitmap(const void* buffer, int bufferSize)
    : KviWriteableBitmap(std::make_shared<KvWriteableBitmap>(buffer, bufferSize)) {}

KviWriteableBitmap::KviWriteableBitmap(std::span<const uint8_t> buffer, int frameIndex)
    : KviWriteableBitmap(std::make_shared<KvWriteableBitmap>(buffer, frameIndex)) {}

KviWriteableBitmap::KviWriteableBitmap(std::span<const uint8_t> buffer)
    : KviWriteableBitmap(std::make_shared<KvWriteableBitmap>(buffer)) {}

KviWriteableBitmap::KviWriteableBitmap(const std::shared_ptr<System::IO::Stream>& streamSource, int frameIndex)
    : KviWriteableBitmap(std::make_shared<KvWriteableBitmap>(streamSource, frameIndex)) {}

KviWriteableBitmap::KviWriteableBitmap(const std::shared_ptr<System::IO::Stream>& streamSource)
    : KviWriteableBitmap(std::make_shared<KvWriteableBitmap>(streamSource)) {}

KviWriteableBitmap::KviWriteableBitmap(const System::Uri& uriSource, int frameIndex)
    : KviWriteableBitmap(std::make_shared<KvWriteableBitmap>(uriSource, frameIndex)) {}

KviWriteableBitmap::KviWriteableBitmap(const System::Uri& uriSource)
    : KviWriteableBitmap(std::make_shared<KvWriteableBitmap>(uriSource)) {}

// Disposes on destruction, so a bitmap that was never disposed by hand still gives up its core.
// After an earlier Dispose the m_wbm test skips that part.
KviWriteableBitmap::~KviWriteableBitmap() { KviWriteableBitmap::Dispose(true); }

// The core decodes the DIB and the result goes through the core-taking constructor, so a null
// result would be refused by the base.
std::shared_ptr<KviWriteableBitmap> KviWriteableBitmap::FromDib(const void* buffer, int bufferSize) {
    return std::make_shared<KviWriteableBitmap>(KvWriteableBitmap::FromDib(buffer, bufferSize));
}

std::shared_ptr<KviWriteableBitmap> KviWriteableBitmap::FromUnknown(void* pUnknown) {
    return std::make_shared<KviWriteableBitmap>(KvWriteableBitmap::FromUnknown(pUnknown));
}

void KviWriteableBitmap::Dispose(bool disposing) {
    // A second call finds m_wbm null and goes straight to the base. The core is disposed itself,
    // not merely released, so others sharing it see it disposed too.
    if (disposing && m_wbm) {
        // The core releases a lock it still holds.
        m_wbm->Dispose();
        m_wbm.reset();
        // Drops the base's reference as well; otherwise it would go on holding a disposed core.
        SetCore(nullptr);
    }
    KviBitmapSource::Dispose(disposing);
}

KvWriteableBitmap& KviWriteableBitmap::Wbm() const {
    // Null after Dispose, and also in an empty instance that cloning has not filled yet.
    if (!m_wbm) {
        ThrowDisposed();
    }
    return *m_wbm;
}

void KviWriteableBitmap::Hold(std::shared_ptr<KvWriteableBitmap> wbm) noexcept {
    // The base must get its copy first: after the move below wbm is null.
    SetCore(wbm);
    m_wbm = std::move(wbm);
}

void KviWriteableBitmap::DpiX(double value) { Wbm().DpiX(value); }
void KviWriteableBitmap::DpiY(double value) { Wbm().DpiY(value); }

void KviWriteableBitmap::Palette(const std::shared_ptr<const BitmapPalette>& value) {
    // Converted before Wbm() is asked, so a failing conversion is reported ahead of the disposed
    // check.
    std::shared_ptr<Core::KvBitmapPalette> palette = ToCorePalette(value);
    Wbm().Palette(palette);
}

void* KviWriteableBitmap::Buffer() const { return Wbm().Buffer(); }
int KviWriteableBitmap::BufferSize() const { return Wbm().BufferSize(); }
int KviWriteableBitmap::Stride() const { return Wbm().Stride(); }
// No lock count is kept on this side; pairing Lock with Unlock is up to the caller and tracked by
// the core.
void KviWriteableBitmap::Lock() { Wbm().Lock(); }
void KviWriteableBitmap::Unlock() { Wbm().Unlock(); }

void KviWriteableBitmap::WritePixels(const Int32Rect& sourceRect, const void* sourceBuffer, int sourceBufferSize,
                                     int sourceBufferStride, int destinationX, int destinationY) {
    Wbm().WritePixels(sourceRect, sourceBuffer, sourceBufferSize, sourceBufferStride, destinationX, destinationY);
}

void KviWriteableBitmap::WritePixels(const Int32Rect& sourceRect, std::span<const uint8_t> sourceBuffer,
                                     int sourceBufferStride, int destinationX, int destinationY) {
    Wbm().WritePixels(sourceRect, sourceBuffer, sourceBufferStride, destinationX, destinationY);
}

// Easily mixed up with the span overload below, which also takes two ints last. Given a raw byte
// array, 400, 40 means size 400 and stride 40; given a std::vector, the same numbers mean stride
// 400 and offset 40.
void KviWriteableBitmap::WritePixels(const Int32Rect& sourceRect, const void* buffer, int bufferSize, int stride) {
    Wbm().WritePixels(sourceRect, buffer, bufferSize, stride);
}

void KviWriteableBitmap::WritePixels(const Int32Rect& sourceRect, std::span<const uint8_t> pixels, int stride,
                                     int offset) {
    Wbm().WritePixels(sourceRect, pixels, stride, offset);
}

void KviWriteableBitmap::WritePixels(const Int32Rect& sourceRect, const std::shared_ptr<const KviBitmapSource>& source,
                                     int destinationX, int destinationY) {
    // Fetched before Wbm(), so a null source is reported even when this bitmap is already
    // disposed.
    const std::shared_ptr<Core::KvBitmapSource> sourceCore = CoreOf(source, "source");
    Wbm().WritePixels(sourceRect, sourceCore, destinationX, destinationY);
}

void KviWriteableBitmap::FillRectangle(const Int32Rect& bounds, Color fillColor) {
    Wbm().FillRectangle(bounds, fillColor);
}

void KviWriteableBitmap::DrawHighlight(const Int32Rect& bounds, Color highlightColor) {
    Wbm().DrawHighlight(bounds, highlightColor);
}

void KviWriteableBitmap::DrawHighlight(std::span<const Int32Rect> bounds, Color highlightColor) {
    Wbm().DrawHighlight(bounds, highlightColor);
}

// Takes one list of rectangles and one of colors; their lengths are not compared here.
void KviWriteableBitmap::DrawHighlights(std::span<const Int32Rect> bounds, std::span<const Color> highlightColors) {
    Wbm().DrawHighlights(bounds, highlightColors);
}

void KviWriteableBitmap::BlendPixels(const Int32Rect& sourceRect, const std::shared_ptr<const KviBitmapSource>& source,
                                     int maskX, int maskY, const std::shared_ptr<const KviBitmapSource>& mask,
                                     int destinationX, int destinationY, AlphaBlendOptions options) {
    if (!source) {
        throw System::ArgumentNullException("source");
    }
    // Both arguments are tested before either core is fetched, so a null mask is reported before
    // anything CoreOf might raise about the source.
    if (!mask) {
        throw System::ArgumentNullException("mask");
    }
    const std::shared_ptr<Core::KvBitmapSource> sourceCore = CoreOf(source, "source");
    const std::shared_ptr<Core::KvBitmapSource> maskCore = CoreOf(mask, "mask");
    Wbm().BlendPixels(sourceRect, sourceCore, maskX, maskY, maskCore, destinationX, destinationY, options);
}

std::shared_ptr<KviWriteableBitmap> KviWriteableBitmap::Clone() const {
    return ClonedAs<KviWriteableBitmap>(Freezable::Clone());
}

std::shared_ptr<KviWriteableBitmap> KviWriteableBitmap::CloneCurrentValue() const {
    return ClonedAs<KviWriteableBitmap>(Freezable::CloneCurrentValue());
}

std::shared_ptr<System::Windows::Freezable> KviWriteableBitmap::CreateInstanceCore() const {
    return std::shared_ptr<KviWriteableBitmap>(new KviWriteableBitmap());
}

// Gives this bitmap its own copy of the pixels, so later writes to the clone do not reach the
// source. Any kind of source will do, since only its core is read.
void KviWriteableBitmap::CloneFrom(const KviBitmapSource& source) {
    const std::shared_ptr<Core::KvBitmapSource> sourceCore = source.CoreBitmap();
    if (!sourceCore) {
        ThrowDisposed();
    }
    // An empty writeable core filled by the engine's deep copy, unlocked.
    std::shared_ptr<KvWriteableBitmap> copy = Internal::KvBitmapSourceAccess::EmptyWriteable();
    Internal::KvBitmapSourceAccess::CloneFrom(*copy, *sourceCore);
    // Done last, so if the copy throws, this bitmap keeps whatever core it had.
    Hold(std::move(copy));
}

}  // namespace Kestrava::Imaging
