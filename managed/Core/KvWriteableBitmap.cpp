/*
 * Implements a bitmap whose pixels, palette and resolution can be changed in place. Except when a
 * core bitmap is cloned, every creation path ends in AttachBitmap, which keeps the native bitmap
 * twice: in the base for reading and in m_pBitmap for writing. Lock counts nested calls over one
 * WIC lock and publishes its buffer, size and stride. Writes from memory go through DoWritePixels,
 * which uses that lock or takes a short one; fills, highlights and copies from another bitmap run
 * in the engine and are refused while Lock is in force.
 */
#include "managed/Core/KvWriteableBitmap.h"

#include <climits>
#include <new>
#include <vector>

#include "api/kvi.h"
#include "bitmap/FastCopyPixels.h"
#include "managed/Core/WICPixelFormats.h"
#include "managed/ErrorFormatter.h"
#include "managed/Internal/StreamAdapter.h"
#include "managed/KestravaImagingException.h"
#include "platform/dotnet/Exception.h"

namespace Kestrava::Imaging::Core {

using System::Windows::Int32Rect;
using System::Windows::Media::Color;
using System::Windows::Media::PixelFormat;
using System::Windows::Media::Imaging::BitmapPalette;
using System::Windows::Media::Imaging::BitmapPalettes;

namespace {

constexpr int kMaxSide = 1000000;
constexpr double kMaxDpi = 10000;
constexpr const char* kLockedRefusal = "Bitmap cannot be locked for this operation.";
constexpr const char* kOverlap = "The source and destination overlap.";
constexpr const char* kOutsideBitmap = "sourceRect falls outside the range of the KvWriteableBitmap.";
constexpr const char* kOutsideSourceBuffer =
    "sourceRect falls outside the range of the sourceBuffer or sourceBufferStride is too small.";
constexpr const char* kBufferTooSmall = "Pixel buffer is too small or stride is too small.";
constexpr const char* kDataPointerFailed = "Failed to get data pointer after locking bitmap.";

// Bits are rounded up to whole bytes: 9 pixels at 1 bit need (9 + 7) / 8 = 2 bytes, and 3 pixels
// at 24 bits need 79 / 8 = 9. No row padding is included.
int64_t RowBytes(int bitsPerPixel, int64_t width) { return (int64_t(bitsPerPixel) * width + 7) / 8; }

// How many colours a format's pixel values can name; formats of 64 bits and more
// saturate rather than shift past the width.
uint64_t ColourCapacity(int bitsPerPixel) {
    // A depth of 4 gives 16 and 8 gives 256. A negative depth is treated as 0 because shifting by
    // a negative count is undefined.
    return bitsPerPixel >= 64 ? UINT64_MAX : uint64_t(1) << (bitsPerPixel < 0 ? 0 : bitsPerPixel);
}

// A byte array's length as .NET would have it: never above INT32_MAX.
int ArrayLength(size_t size, const char* paramName) {
    if (size > size_t(INT32_MAX)) {
        throw System::ArgumentOutOfRangeException(paramName);
    }
    return int(size);
}

// The predefined palettes in kind order, FixedBW (2) to FixedGray256 (12).
using PredefinedGetter = std::shared_ptr<BitmapPalette> (*)();
// Indexed by kind minus kFirstPredefined, so entries must stay in the enumeration's order and
// leave no gaps: kind 10 is entry 8, Gray4. InternalCreate also searches this table to recognise a
// predefined palette.
constexpr PredefinedGetter kPredefined[] = {
    &BitmapPalettes::BlackAndWhite, &BitmapPalettes::Halftone8,   &BitmapPalettes::Halftone27,
    &BitmapPalettes::Halftone64,    &BitmapPalettes::Halftone125, &BitmapPalettes::Halftone216,
    &BitmapPalettes::Halftone252,   &BitmapPalettes::Halftone256, &BitmapPalettes::Gray4,
    &BitmapPalettes::Gray16,        &BitmapPalettes::Gray256,
};
constexpr int kFirstPredefined = int(KvBitmapPaletteType::FixedBW);
constexpr int kLastPredefined = int(KvBitmapPaletteType::FixedGray256);

// Keeps the three kind fields of a record in step. FixedBW sets only isBlackWhite, the kinds from
// FixedGray4 to FixedGray256 set only isGrayRamp, and any other kind, Custom included, clears
// both.
void SetKindFlags(KviPaletteInfo& record, int kind) {
    record.paletteType = kind;
    record.isBlackWhite = kind == int(KvBitmapPaletteType::FixedBW);
    record.isGrayRamp = kind >= int(KvBitmapPaletteType::FixedGray4) && kind <= kLastPredefined;
}

// Size field, colours and alpha flag; everything else 0.
KviPaletteInfo PaletteRecord(const std::vector<Color>& colors) {
    KviPaletteInfo record;
    for (size_t i = 0; i < colors.size(); ++i) {
        const Color& c = colors[i];
        // WICColor is 0xAARRGGBB, so opaque red (A=255, R=255) becomes 0xFFFF0000. This differs
        // from the fill colour in FillRectangle, which puts blue highest and has no alpha.
        record.colors[i] = WICColor(c.A) << 24 | WICColor(c.R) << 16 | WICColor(c.G) << 8 | WICColor(c.B);
        record.hasAlpha |= c.A != 0;
    }
    record.count = UINT(colors.size());
    return record;
}

// A core bitmap's piece for an object that is not held by a shared handle here.
std::string PieceOf(const KvBitmapSource* bitmap) {
    // The aliasing constructor with an empty owner gives a pointer that owns nothing, so the
    // bitmap is not deleted when it goes away. It must not outlive the bitmap; here it lasts for
    // this one call.
    return ErrorFormatter::FromBitmapSource(std::shared_ptr<const KvBitmapSource>(std::shared_ptr<void>(), bitmap));
}

}  // namespace

KvWriteableBitmap::KvWriteableBitmap() = default;

// Virtual calls made in a destructor stop at this class, and the qualified name makes that plain.
// The lock and m_pBitmap are let go here, before the base part of the object is destroyed.
KvWriteableBitmap::~KvWriteableBitmap() { KvWriteableBitmap::Dispose(true); }

KvWriteableBitmap::KvWriteableBitmap(const std::shared_ptr<const KvBitmapSource>& bitmapSource) {
    if (!bitmapSource) {
        throw System::ArgumentNullException("bitmapSource");
    }
    // Reaches this class's own CloneFrom, which makes a deep copy, so later writes here do not
    // show in the source.
    CloneFrom(*bitmapSource);
}

KvWriteableBitmap::KvWriteableBitmap(
    const std::shared_ptr<System::Windows::Media::Imaging::BitmapSource>& bitmapSource) {
    if (!bitmapSource) {
        throw System::ArgumentNullException("bitmapSource");
    }
    const PixelFormat format = bitmapSource->Format();
    // The palette is read only for indexed formats, because InternalCreate refuses one that has
    // colours for any other format.
    const std::shared_ptr<BitmapPalette> palette = IsIndexedFormat(format) ? bitmapSource->Palette() : nullptr;
    InternalCreate(bitmapSource->PixelWidth(), bitmapSource->PixelHeight(), bitmapSource->DpiX(),
                   bitmapSource->DpiY(), format, palette.get());
    // Locking publishes m_buffer, m_cbBuffer and m_stride, which lets the platform bitmap copy its
    // pixels straight into the new image without a buffer in between.
    Lock();
    try {
        bitmapSource->CopyPixels(Int32Rect::Empty, m_buffer, m_cbBuffer, m_stride);
    } catch (...) {
        // This class's destructor does not run when its constructor throws, so the lock is given
        // back here before the exception goes on.
        Unlock();
        throw;
    }
    Unlock();
}

KvWriteableBitmap::KvWriteableBitmap(int pixelWidth, int pixelHeight, double dpiX, double dpiY,
                                     const PixelFormat& pixelFormat,
                                     const std::shared_ptr<const BitmapPalette>& palette) {
    if (pixelWidth < 1 || pixelWidth > kMaxSide) {
        throw System::ArgumentOutOfRangeException("pixelWidth");
    }
    if (pixelHeight < 1 || pixelHeight > kMaxSide) {
        throw System::ArgumentOutOfRangeException("pixelHeight");
    }
    // Rows are rounded up to 4 bytes: 3 pixels at 24 bits take (72 + 31) / 32 * 4 = 12 bytes. The
    // product is formed in 64 bits and limited to INT32_MAX, since buffer sizes are held as int.
    if ((int64_t(pixelFormat.BitsPerPixel()) * pixelWidth + 31) / 32 * 4 * pixelHeight > INT32_MAX) {
        throw System::ArgumentException("The bitmap dimensions are too large.");
    }
    // Written as refusals so that a resolution that is not a number gets through, as
    // the constructor always let it.
    if (dpiX <= 0 || dpiX > kMaxDpi) {
        throw System::ArgumentOutOfRangeException("dpiX");
    }
    if (dpiY <= 0 || dpiY > kMaxDpi) {
        throw System::ArgumentOutOfRangeException("dpiY");
    }
    InternalCreate(pixelWidth, pixelHeight, dpiX, dpiY, pixelFormat, palette.get());
}

KvWriteableBitmap::KvWriteableBitmap(const void* buffer, int bufferSize, int frameIndex) {
    if (buffer == nullptr) {
        throw System::ArgumentNullException("buffer");
    }
    if (bufferSize <= 0) {
        throw System::ArgumentOutOfRangeException("bufferSize");
    }
    if (frameIndex < 0) {
        throw System::ArgumentOutOfRangeException("frameIndex");
    }
    LoadMemory(buffer, bufferSize, frameIndex);
}

KvWriteableBitmap::KvWriteableBitmap(const void* buffer, int bufferSize) {
    if (buffer == nullptr) {
        throw System::ArgumentNullException("buffer");
    }
    if (bufferSize <= 0) {
        throw System::ArgumentOutOfRangeException("bufferSize");
    }
    LoadMemory(buffer, bufferSize, 0);
}

KvWriteableBitmap::KvWriteableBitmap(std::span<const uint8_t> buffer, int frameIndex) {
    if (frameIndex < 0) {
        throw System::ArgumentOutOfRangeException("frameIndex");
    }
    const int length = ArrayLength(buffer.size(), "buffer");
    // The address of element 0 of an empty array.
    if (length == 0) {
        throw System::IndexOutOfRangeException();
    }
    LoadMemory(buffer.data(), length, frameIndex);
}

KvWriteableBitmap::KvWriteableBitmap(std::span<const uint8_t> buffer) : KvWriteableBitmap(buffer, 0) {}

KvWriteableBitmap::KvWriteableBitmap(const std::shared_ptr<System::IO::Stream>& streamSource, int frameIndex) {
    if (!streamSource) {
        throw System::ArgumentNullException("streamSource");
    }
    if (frameIndex < 0) {
        throw System::ArgumentOutOfRangeException("frameIndex");
    }
    LoadStream(streamSource, frameIndex);
}

KvWriteableBitmap::KvWriteableBitmap(const std::shared_ptr<System::IO::Stream>& streamSource) {
    if (!streamSource) {
        throw System::ArgumentNullException("streamSource");
    }
    LoadStream(streamSource, 0);
}

KvWriteableBitmap::KvWriteableBitmap(const System::Uri& uriSource, int frameIndex) {
    if (frameIndex < 0) {
        throw System::ArgumentOutOfRangeException("frameIndex");
    }
    LoadUri(uriSource, frameIndex);
}

KvWriteableBitmap::KvWriteableBitmap(const System::Uri& uriSource) { LoadUri(uriSource, 0); }

std::shared_ptr<KvWriteableBitmap> KvWriteableBitmap::FromDib(const void* buffer, int bufferSize) {
    if (buffer == nullptr) {
        throw System::ArgumentNullException("buffer");
    }
    // A buffer of exactly 40 bytes is refused too; 41 is the smallest size that reaches the
    // engine.
    if (bufferSize <= 40) {
        throw System::ArgumentOutOfRangeException("bufferSize", "The buffer is too small to be a valid DIB.");
    }
    std::shared_ptr<KvWriteableBitmap> result(new KvWriteableBitmap());
    KvComPtr<IWICBitmap> bitmap;
    const HRESULT hr = Kvi_CreateImageFromDIB(static_cast<const BYTE*>(buffer), UINT(bufferSize), bitmap.put());
    if (FAILED(hr)) {
        ThrowFailure("Kvi_CreateImageFromDIB failed.", hr, ErrorFormatter::FromNativeByteBuffer(buffer, bufferSize));
    }
    result->AttachBitmap(bitmap.Detach());
    return result;
}

std::shared_ptr<KvWriteableBitmap> KvWriteableBitmap::FromUnknown(void* pUnknown) {
    if (pUnknown == nullptr) {
        throw System::ArgumentNullException("pUnknown");
    }
    KvComPtr<IWICBitmapSource> source;
    // The caller must pass a live COM interface pointer, as the cast from void* checks nothing.
    // QueryInterface adds a reference that source releases; the caller's own reference is left
    // alone.
    HRESULT hr = static_cast<IUnknown*>(pUnknown)->QueryInterface(KV_IID_OF(IWICBitmapSource), source.put_void());
    if (FAILED(hr)) {
        ThrowFailure("QueryInterface(IID_IWICBitmapSource) failed.", hr, ErrorFormatter::FromIntPtr(pUnknown));
    }
    std::shared_ptr<KvWriteableBitmap> result(new KvWriteableBitmap());
    KvComPtr<IWICBitmap> copy;
    // The image is copied rather than wrapped, so the result is writeable whatever kind of source
    // came in, and changes to it do not reach the caller's object.
    hr = Kvi_CopyImage(source.get(), copy.put());
    if (FAILED(hr)) {
        ThrowFailure("Kvi_CopyImage failed.", hr);
    }
    result->AttachBitmap(copy.Detach());
    return result;
}

void KvWriteableBitmap::InternalCreate(int pixelWidth, int pixelHeight, double dpiX, double dpiY,
                                       const PixelFormat& pixelFormat, const BitmapPalette* palette) {
    GUID guid;
    if (!GuidFromPixelFormat(pixelFormat, &guid)) {
        throw System::ArgumentException("Unsupported pixel format.", "pixelFormat");
    }
    KviImageInfo info;
    info.fileFormat = KvWicFileFormat(0);
    info.width = UINT(pixelWidth);
    info.height = UINT(pixelHeight);
    info.bitsPerPixel = UINT(pixelFormat.BitsPerPixel());
    info.pixelFormat = guid;
    info.dpiX = dpiX;
    info.dpiY = dpiY;

    KvComPtr<IWICBitmap> bitmap;
    HRESULT hr;
    // A palette without colours counts as none: it is accepted for formats that are not indexed
    // and refused for those that are.
    if (palette != nullptr && !palette->Colors().empty()) {
        if (!IsIndexedFormat(pixelFormat)) {
            throw System::ArgumentException("Only indexed pixel formats support a palette.", "pixelFormat");
        }
        const std::vector<Color>& colors = palette->Colors();
        // At 4 bits, 16 colours pass and 17 are refused, since no pixel value could name the last
        // one. Fewer colours than the format allows are accepted.
        if (colors.size() > ColourCapacity(pixelFormat.BitsPerPixel())) {
            throw System::ArgumentException("Palette contains too many entries for the pixel format.", "palette");
        }
        KviPaletteInfo record = PaletteRecord(colors);
        record.pixelFormat = guid;
        int kind = int(KvBitmapPaletteType::Custom);
        for (int k = kFirstPredefined; k <= kLastPredefined; ++k) {
            // A predefined palette is recognised by being the same object as the platform's
            // singleton, not by its colours. A separate palette with equal colours is therefore
            // recorded as Custom.
            if (kPredefined[k - kFirstPredefined]().get() == palette) {
                kind = k;
                break;
            }
        }
        SetKindFlags(record, kind);
        hr = Kvi_CreateImage(&info, &record, bitmap.put());
    } else {
        if (IsIndexedFormat(pixelFormat)) {
            throw System::ArgumentException("Indexed pixel formats require a valid palette.", "pixelFormat");
        }
        hr = Kvi_CreateImage(&info, bitmap.put());
    }
    if (FAILED(hr)) {
        ThrowFailure("Kvi_CreateImage failed.", hr, ErrorFormatter::FromImageInfo(info));
    }
    AttachBitmap(bitmap.Detach());
}

void KvWriteableBitmap::LoadMemory(const void* buffer, int bufferSize, int frameIndex) {
    // Puts the lock state at its unlocked start before loading, as the other two loaders also do.
    m_locks = 0;
    m_stride = 0;
    KvComPtr<IWICBitmap> bitmap;
    const HRESULT hr =
        Kvi_LoadImage(static_cast<const BYTE*>(buffer), UINT(bufferSize), UINT(frameIndex), bitmap.put());
    if (FAILED(hr)) {
        ThrowFailure("Kvi_LoadImage failed.", hr,
                     ErrorFormatter::FromNativeByteBuffer(buffer, bufferSize) +
                         ErrorFormatter::FromFrameIndex(frameIndex));
    }
    AttachBitmap(bitmap.Detach());
}

void KvWriteableBitmap::LoadStream(const std::shared_ptr<System::IO::Stream>& streamSource, int frameIndex) {
    m_locks = 0;
    m_stride = 0;
    KvComPtr<IStream> adapter;
    try {
        adapter = KvComPtr<IStream>(new Internal::StreamAdapter(streamSource));
    } catch (const std::bad_alloc&) {
        // Turns the C++ allocation failure into the exception type the rest of this layer raises;
        // only a bad_alloc is translated, and anything else passes through.
        throw System::OutOfMemoryException("Failed to allocate a StreamAdapter.");
    }
    KvComPtr<IWICBitmap> bitmap;
    const HRESULT hr = Kvi_LoadImage(adapter.get(), UINT(frameIndex), bitmap.put());
    // The adapter is dropped before the error path, which goes back to the stream itself to
    // describe it.
    adapter.Release();
    if (FAILED(hr)) {
        ThrowFailure("Kvi_LoadImage of an IStream failed.", hr,
                     ErrorFormatter::FromStream(streamSource.get()) + ErrorFormatter::FromFrameIndex(frameIndex));
    }
    AttachBitmap(bitmap.Detach());
}

void KvWriteableBitmap::LoadUri(const System::Uri& uriSource, int frameIndex) {
    m_locks = 0;
    m_stride = 0;
    // The library has no download client.
    if (!uriSource.IsFile()) {
        throw System::NotSupportedException("Only file URIs are supported." + ErrorFormatter::FromUri(uriSource));
    }
    KvComPtr<IWICBitmap> bitmap;
    // What LocalPath returns lives until the end of this full expression, so the character pointer
    // stays valid for the whole engine call.
    const HRESULT hr = Kvi_LoadImage(uriSource.LocalPath().c_str(), UINT(frameIndex), bitmap.put());
    if (FAILED(hr)) {
        ThrowFailure("Kvi_LoadImage of a file failed.", hr,
                     ErrorFormatter::FromUri(uriSource) + ErrorFormatter::FromFrameIndex(frameIndex));
    }
    AttachBitmap(bitmap.Detach());
}

// Takes over the caller's reference. Assigning to m_pBitmap adds a second one, and Detach passes
// the first to the base, so this object holds two references to one bitmap and Dispose has to
// release both.
void KvWriteableBitmap::AttachBitmap(IWICBitmap* bitmap) {
    KvComPtr<IWICBitmap> owned;
    owned.Attach(bitmap);
    m_pBitmap = owned;
    AttachResult(owned.Detach());
}

void KvWriteableBitmap::DpiX(double value) {
    // Written as an acceptance test, so a value that is not a number is refused here even though
    // the constructor lets it through. Exactly 10000 is allowed.
    if (!(value > 0 && value <= kMaxDpi)) {
        throw System::ArgumentOutOfRangeException("value");
    }
    // The engine takes both axes at once, so the unchanged one is passed along. The field is
    // updated only afterwards; if the call throws, DpiX still reports the old value.
    SetResolution(value, m_dpiY);
    m_dpiX = value;
}

void KvWriteableBitmap::DpiY(double value) {
    if (!(value > 0 && value <= kMaxDpi)) {
        throw System::ArgumentOutOfRangeException("value");
    }
    SetResolution(m_dpiX, value);
    m_dpiY = value;
}

void KvWriteableBitmap::SetResolution(double dpiX, double dpiY) {
    // After Dispose this is empty, and the engine's refusal of the missing bitmap comes out as the
    // exception below.
    const KvComPtr<IWICBitmap> bitmap = m_pBitmap;
    const HRESULT hr = Kvi_SetImageDPI(bitmap.get(), dpiX, dpiY);
    if (FAILED(hr)) {
        ThrowFailure("Kvi_SetImageDPI failed.", hr);
    }
}

void KvWriteableBitmap::Palette(const std::shared_ptr<KvBitmapPalette>& palette) {
    const PixelFormat format = Format();
    // Colours can come from the palette itself or, when it has none of its own, from the platform
    // singleton of its kind. The pointer then refers into predefined, which is declared outside
    // the block so that the colours stay alive until the record is built.
    const std::vector<Color>* colors = palette ? palette->Colors() : nullptr;
    // A predefined kind stands for the colours of its platform singleton.
    std::shared_ptr<BitmapPalette> predefined;
    if (palette && colors == nullptr) {
        const int kind = int(palette->PaletteType());
        if (kind >= kFirstPredefined && kind <= kLastPredefined) {
            predefined = kPredefined[kind - kFirstPredefined]();
            colors = &predefined->Colors();
        }
    }
    // With no colours the outcome depends on the bitmap: for a format that is not indexed the call
    // does nothing, even for a null palette, while an indexed one must have colours and throws.
    if (colors == nullptr || colors->empty()) {
        if (!IsIndexedFormat(format)) {
            return;
        }
        if (!palette) {
            throw System::ArgumentNullException("palette");
        }
        throw System::ArgumentException("Palette cannot be empty.", "palette");
    }
    if (colors->size() > ColourCapacity(format.BitsPerPixel())) {
        throw System::ArgumentException("Palette contains too many entries for the bitmap's pixel format.");
    }
    // Compares objects, not colours, and saves an engine call when this palette is already in use.
    // Past the test above, palette cannot be null, so an unfilled cache never matches.
    if (palette == m_palette) {
        return;
    }
    KviPaletteInfo record = PaletteRecord(*colors);
    SetKindFlags(record, int(palette->PaletteType()));
    const KvComPtr<IWICBitmap> bitmap = m_pBitmap;
    const HRESULT hr = Kvi_SetImagePalette(bitmap.get(), &record);
    if (FAILED(hr)) {
        ThrowFailure("Kvi_SetImagePalette failed", hr, PieceOf(this));
    }
    // Replaced only after the engine has accepted the colours, so the cache goes on matching the
    // native bitmap when the call fails.
    m_palette = palette;
}

// Takes the WIC lock and publishes its buffer. Everything is gathered in locals and stored only at
// the end, so a throw at any step releases the new lock and leaves the members as they were. It
// does not touch m_locks; counting is left to Lock and Unlock.
void KvWriteableBitmap::TakeLock() {
    const KvComPtr<IWICBitmap> bitmap = m_pBitmap;
    const WICRect all{0, 0, m_width, m_height};
    KvComPtr<IWICBitmapLock> lock;
    // After Dispose there is no bitmap to call, so E_POINTER stands in and takes the same error
    // path. The lock covers the whole image for reading and writing, because CopyPixelsChecked
    // reads from it as well.
    HRESULT hr = bitmap ? bitmap->Lock(&all, WICBitmapLockRead | WICBitmapLockWrite, lock.put()) : E_POINTER;
    if (FAILED(hr)) {
        ThrowFailure("Locking bitmap failed.", hr);
    }
    UINT size = 0;
    BYTE* data = nullptr;
    hr = lock->GetDataPointer(&size, &data);
    if (FAILED(hr)) {
        ThrowFailure(kDataPointerFailed, hr);
    }
    // BufferSize and Stride are int: a larger lock is let go rather than reported
    // as a negative size.
    if (size > UINT(INT32_MAX)) {
        ThrowFailure(kDataPointerFailed, INTSAFE_E_ARITHMETIC_OVERFLOW);
    }
    UINT stride = 0;
    hr = lock->GetStride(&stride);
    if (SUCCEEDED(hr) && stride > UINT(INT32_MAX)) {
        hr = INTSAFE_E_ARITHMETIC_OVERFLOW;
    }
    if (FAILED(hr)) {
        ThrowFailure("Failed to get stride after locking bitmap.", hr);
    }
    m_pBMLock = std::move(lock);
    m_buffer = data;
    m_cbBuffer = int(size);
    m_stride = int(stride);
}

// The data pointer is valid only while the WIC lock lives, so the buffer, its size and its stride
// are cleared together with it. A caller must not use a buffer address obtained earlier.
void KvWriteableBitmap::ReleaseLock() noexcept {
    m_pBMLock.Release();
    m_buffer = nullptr;
    m_cbBuffer = 0;
    m_stride = 0;
}

// Only the first of several nested calls takes the WIC lock, so the buffer keeps its address until
// the last Unlock. The count rises after TakeLock returns; a failed Lock therefore needs no
// Unlock.
void KvWriteableBitmap::Lock() {
    if (m_locks == 0) {
        TakeLock();
    }
    ++m_locks;
}

void KvWriteableBitmap::Unlock() {
    if (m_locks == 0) {
        throw System::InvalidOperationException("Unlock cannot be called on an unlocked KvWriteableBitmap.");
    }
    // After two Lock calls the first Unlock brings the count to 1 and keeps the buffer; the second
    // brings it to 0 and ends the lock.
    if (--m_locks == 0) {
        ReleaseLock();
    }
}

void KvWriteableBitmap::CopyPixels(const Int32Rect& sourceRect, void* buffer, int bufferSize, int stride) const {
    KvBitmapSource::CopyPixels(sourceRect, buffer, bufferSize, stride);
}

void KvWriteableBitmap::CopyPixels(std::span<uint8_t> pixels, int stride, int offset) const {
    KvBitmapSource::CopyPixels(pixels, stride, offset);
}

void KvWriteableBitmap::CopyPixels(const Int32Rect& sourceRect, std::span<uint8_t> pixels, int stride,
                                   int offset) const {
    KvBitmapSource::CopyPixels(sourceRect, pixels, stride, offset);
}

void KvWriteableBitmap::CopyPixelsChecked(const WICRect* rect, int stride, int64_t bufferSize,
                                          uint8_t* buffer) const {
    // Tests the WIC lock itself rather than the count. With none held, the base copies from the
    // native bitmap.
    if (!m_pBMLock) {
        KvBitmapSource::CopyPixelsChecked(rect, stride, bufferSize, buffer);
        return;
    }
    // The held lock's buffer is the image while locked: a bitmap in block storage
    // gives every lock a buffer of its own, so releasing and retaking the lock would
    // leave the caller's Buffer pointing at freed memory. The base checked the
    // rectangle against the image and the caller's buffer.
    const WICRect all{0, 0, m_width, m_height};
    // The destination origin is 0, 0, so the rectangle's first pixel lands at the start of the
    // caller's buffer wherever it lies in the image. m_stride belongs to the locked image and
    // stride to the caller's rows.
    FastCopyPixels(buffer, static_cast<const BYTE*>(m_buffer), rect ? *rect : all, 0, 0, m_stride, stride,
                   m_format.BitsPerPixel());
}

// Checks the side of a copy that lies in this bitmap, plus the sign of the source origin; the far
// edges of the source are left to each caller. In an image 100 pixels wide, destinationX 90 with
// width 10 passes and width 11 is refused. The sums are 64-bit so that large int values cannot
// wrap.
void KvWriteableBitmap::CheckDestination(const Int32Rect& sourceRect, int destinationX, int destinationY) const {
    if (destinationX < 0 || destinationX >= m_width) {
        throw System::ArgumentOutOfRangeException("destinationX");
    }
    if (destinationY < 0 || destinationY >= m_height) {
        throw System::ArgumentOutOfRangeException("destinationY");
    }
    if (sourceRect.X < 0 || sourceRect.Y < 0 || int64_t(sourceRect.Width) + destinationX > m_width ||
        int64_t(sourceRect.Height) + destinationY > m_height) {
        throw System::ArgumentOutOfRangeException("sourceRect", kOutsideBitmap);
    }
}

void KvWriteableBitmap::WriteFromSource(const Int32Rect& sourceRect, const uint8_t* sourceBuffer,
                                        int64_t sourceBufferSize, int sourceBufferStride, int destinationX,
                                        int destinationY) {
    if (sourceBufferStride < 1) {
        throw System::ArgumentOutOfRangeException("sourceBufferStride");
    }
    CheckDestination(sourceRect, destinationX, destinationY);
    // Rows are counted from the start of the buffer, and the last at its full stride: Y=2 and
    // Height=3 at stride 12 need 5 * 12 = 60 bytes. The second test makes the columns up to X +
    // Width fit in one row.
    if ((int64_t(sourceRect.Y) + sourceRect.Height) * sourceBufferStride > sourceBufferSize ||
        RowBytes(m_format.BitsPerPixel(), int64_t(sourceRect.X) + sourceRect.Width) > sourceBufferStride) {
        throw System::ArgumentOutOfRangeException("sourceRect", kOutsideSourceBuffer);
    }
    DoWritePixels(sourceRect, sourceBuffer, sourceBufferStride, destinationX, destinationY);
}

void KvWriteableBitmap::WritePixels(const Int32Rect& sourceRect, const void* sourceBuffer, int sourceBufferSize,
                                    int sourceBufferStride, int destinationX, int destinationY) {
    if (sourceBuffer == nullptr) {
        throw System::ArgumentNullException("sourceBuffer");
    }
    WriteFromSource(sourceRect, static_cast<const uint8_t*>(sourceBuffer), sourceBufferSize, sourceBufferStride,
                    destinationX, destinationY);
}

void KvWriteableBitmap::WritePixels(const Int32Rect& sourceRect, std::span<const uint8_t> sourceBuffer,
                                    int sourceBufferStride, int destinationX, int destinationY) {
    const int length = ArrayLength(sourceBuffer.size(), "sourceBuffer");
    WriteFromSource(sourceRect, sourceBuffer.data(), length, sourceBufferStride, destinationX, destinationY);
}

// Here sourceRect is the area of this bitmap to overwrite, not a position in the buffer as in the
// two overloads above. The buffer holds that area alone, starting with its first row.
void KvWriteableBitmap::WritePixels(const Int32Rect& sourceRect, const void* buffer, int bufferSize, int stride) {
    if (buffer == nullptr) {
        throw System::ArgumentNullException("buffer");
    }
    if (stride < 1) {
        throw System::ArgumentOutOfRangeException("stride");
    }
    const Int32Rect rect = CheckedRect(sourceRect);
    if (int64_t(rect.Height) * stride > bufferSize || RowBytes(m_format.BitsPerPixel(), rect.Width) > stride) {
        throw System::ArgumentException(kBufferTooSmall);
    }
    // The area is split into its size, read from 0, 0 in the buffer, and its corner, which becomes
    // the destination. CheckedRect has already turned an empty rectangle into the whole image.
    DoWritePixels(Int32Rect(0, 0, rect.Width, rect.Height), static_cast<const uint8_t*>(buffer), stride, rect.X,
                  rect.Y);
}

void KvWriteableBitmap::WritePixels(const Int32Rect& sourceRect, std::span<const uint8_t> pixels, int stride,
                                    int offset) {
    const int length = ArrayLength(pixels.size(), "pixels");
    if (stride < 1) {
        throw System::ArgumentOutOfRangeException("stride");
    }
    // An empty array is refused here whatever the offset, since even 0 is not below a length of 0.
    if (offset < 0 || offset >= length) {
        throw System::ArgumentOutOfRangeException("offset");
    }
    const Int32Rect rect = CheckedRect(sourceRect);
    // Only the bytes after offset count: with length 100, 3 rows at stride 20 fit at offset 40 (40
    // + 60 = 100) but not at 41.
    if (offset + int64_t(rect.Height) * stride > length || RowBytes(m_format.BitsPerPixel(), rect.Width) > stride) {
        throw System::ArgumentException(kBufferTooSmall);
    }
    DoWritePixels(Int32Rect(0, 0, rect.Width, rect.Height), pixels.data() + offset, stride, rect.X, rect.Y);
}

// Does the actual copy from memory for the overloads above and relies on them to have checked
// rectangle, strides and sizes. With the caller's lock in force the pixels go into the buffer the
// caller sees; otherwise a lock is held just for this copy.
void KvWriteableBitmap::DoWritePixels(const Int32Rect& sourceRect, const uint8_t* sourceBuffer,
                                      int sourceBufferStride, int destinationX, int destinationY) {
    const bool ownLock = !m_pBMLock;
    if (ownLock) {
        TakeLock();
    }
    // Addresses as integers in 64 bits: the buffers may be unrelated objects, and the
    // span ends may lie past either. Products of two int values fit int64_t.
    const auto span = [](const void* base, int64_t row, int64_t stride) {
        return uint64_t(reinterpret_cast<uintptr_t>(base)) + uint64_t(row * stride);
    };
    // Each span runs over whole rows, from the first row touched to the start of the row after the
    // last. The columns are left out, so two areas side by side in the same rows of one buffer are
    // still compared as full rows.
    const uint64_t sourceStart = span(sourceBuffer, sourceRect.Y, sourceBufferStride);
    const uint64_t sourceEnd = span(sourceBuffer, int64_t(sourceRect.Y) + sourceRect.Height, sourceBufferStride);
    const uint64_t destStart = span(m_buffer, destinationY, m_stride);
    const uint64_t destEnd = span(m_buffer, int64_t(destinationY) + sourceRect.Height, m_stride);
    // The ends count as part of the spans: a source of 4 rows at stride 100 that starts at 1000
    // ends at 1400, and a destination starting at 1400 is refused while one at 1401 passes.
    if ((sourceStart < destStart && sourceEnd >= destStart) || (destStart < sourceStart && destEnd >= sourceStart)) {
        if (ownLock) {
            // Only a lock taken by this call is undone before the throw; one held by the caller
            // stays in force, with its count unchanged.
            ReleaseLock();
        }
        throw System::InvalidOperationException(kOverlap);
    }
    const WICRect rect{sourceRect.X, sourceRect.Y, sourceRect.Width, sourceRect.Height};
    FastCopyPixels(static_cast<BYTE*>(m_buffer), sourceBuffer, rect, destinationX, destinationY, sourceBufferStride,
                   m_stride, m_format.BitsPerPixel());
    // Giving the short lock back completes the write, because a bitmap may hand out a separate
    // buffer for each lock. It also clears m_buffer, so no address is left behind for an unlocked
    // bitmap.
    if (ownLock) {
        ReleaseLock();
    }
}

void KvWriteableBitmap::WritePixels(const Int32Rect& sourceRect, const std::shared_ptr<const KvBitmapSource>& source,
                                    int destinationX, int destinationY) {
    if (!source) {
        throw System::ArgumentNullException("source");
    }
    if (source.get() == this) {
        throw System::ArgumentException("The source KvBitmapSource cannot also be the destination bitmap.", "source");
    }
    if (source->Format() != m_format) {
        throw System::ArgumentException("Pixel formats are not identical.", "source");
    }
    CheckDestination(sourceRect, destinationX, destinationY);
    // Adds the source's far edges to what CheckDestination tested. An empty rectangle is not
    // widened to the whole source here; its size is passed on as 0 by 0.
    if (int64_t(sourceRect.X) + sourceRect.Width > source->PixelWidth() ||
        int64_t(sourceRect.Y) + sourceRect.Height > source->PixelHeight()) {
        throw System::ArgumentOutOfRangeException("sourceRect", "sourceRect falls outside the range of the source bitmap.");
    }
    // The copy goes to the native bitmap and not through the locked buffer, so the caller must
    // have ended every Lock. Argument errors are reported before this one.
    RefuseWhileLocked();
    const KvComPtr<IWICBitmapSource> from = source->NativeBitmap();
    const KvComPtr<IWICBitmap> to = m_pBitmap;
    const HRESULT hr = Kvi_CopyRect(from.get(), UINT(sourceRect.X), UINT(sourceRect.Y), UINT(sourceRect.Width),
                                    UINT(sourceRect.Height), to.get(), UINT(destinationX), UINT(destinationY),
                                    KviPaletteCopyMode_NewPalette);
    if (FAILED(hr)) {
        ThrowFailure("Kvi_CopyRect failed.", hr);
    }
}

void KvWriteableBitmap::RefuseWhileLocked() const {
    // Looks at the count, so it answers for the caller's own Lock calls and not for the short lock
    // inside DoWritePixels.
    if (m_locks != 0) {
        throw System::InvalidOperationException(kLockedRefusal);
    }
}

// An edge equal to the image size is allowed: in a 100-pixel row, X=90 with Width=10 passes.
// Unlike CheckedRect, this leaves an empty rectangle empty.
void KvWriteableBitmap::CheckBounds(const Int32Rect& bounds) const {
    if (bounds.X < 0 || bounds.Y < 0 || int64_t(bounds.X) + bounds.Width > m_width ||
        int64_t(bounds.Y) + bounds.Height > m_height) {
        throw System::ArgumentOutOfRangeException("bounds");
    }
}

void KvWriteableBitmap::FillRectangle(const Int32Rect& bounds, Color fillColor) {
    CheckBounds(bounds);
    RefuseWhileLocked();
    // Within int: X and Y are not negative and each sum is at most the image size.
    const RECT rect{bounds.X, bounds.Y, bounds.X + bounds.Width, bounds.Y + bounds.Height};
    // Packed as 0x00BBGGRR: R=255, G=128, B=0 gives 0x000080FF. The alpha of fillColor is not
    // used, so it has no effect on the result.
    const ULONG colour = ULONG(fillColor.B) << 16 | ULONG(fillColor.G) << 8 | ULONG(fillColor.R);
    const KvComPtr<IWICBitmap> bitmap = m_pBitmap;
    const HRESULT hr = Kvi_FillRect(bitmap.get(), &rect, colour);
    if (FAILED(hr)) {
        ThrowFailure("Kvi_FillRect failed.", hr);
    }
}

void KvWriteableBitmap::DrawHighlight(const Int32Rect& bounds, Color highlightColor) {
    CheckBounds(bounds);
    RefuseWhileLocked();
    // WICRect holds a width and a height, so the bounds carry over unchanged, whereas
    // FillRectangle has to turn them into right and bottom edges.
    const WICRect rect{bounds.X, bounds.Y, bounds.Width, bounds.Height};
    const KvComPtr<IWICBitmap> bitmap = m_pBitmap;
    const HRESULT hr = Kvi_Highlight(bitmap.get(), &rect, highlightColor.R, highlightColor.G, highlightColor.B);
    if (FAILED(hr)) {
        ThrowFailure("Kvi_Highlight failed.", hr);
    }
}

void KvWriteableBitmap::DrawHighlight(std::span<const Int32Rect> bounds, Color highlightColor) {
    // An empty list returns before the lock test, so it succeeds even on a locked bitmap.
    if (bounds.empty()) {
        return;
    }
    RefuseWhileLocked();
    const KvComPtr<IWICBitmap> bitmap = m_pBitmap;
    for (const Int32Rect& r : bounds) {
        const WICRect rect{r.X, r.Y, r.Width, r.Height};
        // Each rectangle is an engine call of its own. If the third one fails, the first two stay
        // highlighted and the rest are not tried.
        const HRESULT hr = Kvi_Highlight(bitmap.get(), &rect, highlightColor.R, highlightColor.G, highlightColor.B);
        if (FAILED(hr)) {
            ThrowFailure("Kvi_Highlight failed.", hr);
        }
    }
}

// Gives each rectangle its own colour, matched by index, and hands all of them to the engine in
// one call. The lengths are compared before the empty case, so no rectangles with one colour is an
// error, while two empty arrays do nothing.
void KvWriteableBitmap::DrawHighlights(std::span<const Int32Rect> bounds, std::span<const Color> highlightColors) {
    if (bounds.size() != highlightColors.size()) {
        throw System::ArgumentException("The bounds and highlightColors arrays are not the same length.");
    }
    const int count = ArrayLength(bounds.size(), "bounds");
    if (count == 0) {
        return;
    }
    RefuseWhileLocked();
    std::vector<WICRect> rects;
    std::vector<BYTE> reds, greens, blues;
    try {
        // All memory is reserved up front, so the push_back calls below cannot allocate and this
        // is the one place where running out has to be translated.
        rects.reserve(size_t(count));
        reds.reserve(size_t(count));
        greens.reserve(size_t(count));
        blues.reserve(size_t(count));
    } catch (const std::bad_alloc&) {
        throw System::OutOfMemoryException();
    }
    for (int i = 0; i < count; ++i) {
        const Int32Rect& r = bounds[size_t(i)];
        // The four arrays must stay parallel, because the engine receives a single count for all
        // of them; each pass therefore adds exactly one entry to each.
        rects.push_back(WICRect{r.X, r.Y, r.Width, r.Height});
        reds.push_back(highlightColors[size_t(i)].R);
        greens.push_back(highlightColors[size_t(i)].G);
        blues.push_back(highlightColors[size_t(i)].B);
    }
    const KvComPtr<IWICBitmap> bitmap = m_pBitmap;
    const HRESULT hr = Kvi_Highlight(bitmap.get(), UINT(count), rects.data(), reds.data(), greens.data(), blues.data());
    if (FAILED(hr)) {
        ThrowFailure("Kvi_Highlight failed.", hr);
    }
}

void KvWriteableBitmap::BlendPixels(const Int32Rect& sourceRect, const std::shared_ptr<const KvBitmapSource>& source,
                                    int maskX, int maskY, const std::shared_ptr<const KvBitmapSource>& mask,
                                    int destinationX, int destinationY, AlphaBlendOptions options) {
    if (!source) {
        throw System::ArgumentNullException("source");
    }
    if (!mask) {
        throw System::ArgumentNullException("mask");
    }
    // Only a size of 0 is refused at this point; the positions and the fit within the three
    // bitmaps are left to the engine.
    if (sourceRect.Width == 0 || sourceRect.Height == 0) {
        throw System::ArgumentOutOfRangeException("sourceRect", "sourceRect is empty");
    }
    KviBlendOption option{};
    option.cbSize = sizeof(KviBlendOption);
    option.negateMask = options.NegateMask();
    option.disableDoubleRendering = options.DisableDoubleRendering();
    const KvComPtr<IWICBitmap> target = m_pBitmap;
    // Source, mask and target share one size, that of sourceRect, but each has its own origin. A
    // disposed source or mask gives an empty reference here, and the call then fails with the
    // engine's code.
    const KvComPtr<IWICBitmapSource> from = source->NativeBitmap();
    const KvComPtr<IWICBitmapSource> weights = mask->NativeBitmap();
    // Negative sizes reach the engine as the large values it refuses.
    const HRESULT hr = Kvi_AlphaBlendRect(target.get(), destinationX, destinationY, UINT(sourceRect.Width),
                                          UINT(sourceRect.Height), from.get(), sourceRect.X, sourceRect.Y,
                                          weights.get(), maskX, maskY, &option);
    if (FAILED(hr)) {
        ThrowFailure("Kvi_AlphaBlendRect failed", hr,
                     PieceOf(this) + ErrorFormatter::FromBitmapSource(source) + ErrorFormatter::FromBitmapSource(mask));
    }
}

void KvWriteableBitmap::CloneFrom(const KvBitmapSource& source) {
    // Must run first: it makes the deep copy that NativeBitmap returns below, from which m_pBitmap
    // gets its writeable view of the same bitmap.
    KvBitmapSource::CloneFrom(source);
    m_pBMLock.Release();
    m_pBitmap = KvComPtr<IWICBitmap>(NativeBitmap());
    m_buffer = nullptr;
    // The lock state is not taken from the source, so a clone of a locked bitmap starts unlocked,
    // with no buffer.
    m_locks = 0;
    m_cbBuffer = 0;
    m_stride = 0;
}

void KvWriteableBitmap::Dispose(bool disposing) {
    if (disposing) {
        // The lock goes before the bitmap it belongs to, and the base's reference goes last. Locks
        // still in force are ended as well: with the count at 0, a later Unlock throws. Calling
        // this again finds everything already empty.
        m_pBMLock.Release();
        m_pBitmap.Release();
        m_buffer = nullptr;
        m_locks = 0;
        m_cbBuffer = 0;
        m_stride = 0;
    }
    KvBitmapSource::Dispose(disposing);
}

}  // namespace Kestrava::Imaging::Core
