/*
 * Wraps a native WIC bitmap together with the size, resolution and pixel format read from it. A
 * derived class hands its finished bitmap to AttachResult, which stores it and has StatImage fill
 * the cached fields. The CopyPixels overloads check their arguments against those fields before
 * CopyPixelsChecked makes the native call. The palette is fetched on first request and then kept.
 * Dispose drops the native reference but leaves the cached fields as they were.
 */
#include "managed/Core/KvBitmapSource.h"

#include <climits>
#include <cmath>
#include <vector>

#include "api/kvi.h"
#include "managed/Core/WICPixelFormats.h"
#include "managed/ErrorFormatter.h"
#include "managed/KestravaImagingException.h"
#include "platform/dotnet/COMException.h"
#include "platform/dotnet/Exception.h"

namespace Kestrava::Imaging::Core {

using System::Windows::Int32Rect;
using System::Windows::Media::Color;

namespace {

constexpr const char* kTooManyPixels = "Too many pixels for the buffer or stride too small.";
constexpr const char* kDisposed = "The KvBitmapSource instance has been disposed.";

// Bytes that width pixels of the format need in one row, in 64 bits.
int64_t RowBytes(int bitsPerPixel, int width) { return (int64_t(bitsPerPixel) * width + 7) / 8; }

// A span's length as .NET would have it: never above INT32_MAX.
int SpanLength(std::span<uint8_t> pixels) {
    if (pixels.size() > size_t(INT32_MAX)) {
        throw System::ArgumentOutOfRangeException("pixels");
    }
    return int(pixels.size());
}

}  // namespace

KvBitmapSource::KvBitmapSource() = default;

// A destructor never dispatches to a derived override, and the qualified name makes that plain: a
// derived class has to release its own resources itself.
KvBitmapSource::~KvBitmapSource() { KvBitmapSource::Dispose(true); }

void KvBitmapSource::Dispose() { Dispose(true); }

void KvBitmapSource::Dispose(bool disposing) {
    if (disposing) {
        m_pBitmapSrc.Release();
    }
}

System::EventToken KvBitmapSource::AddDecodeFailed(System::EventHandler<System::Windows::ExceptionEventArgs> handler) {
    return m_decodeFailed.Add(std::move(handler));
}

void KvBitmapSource::RemoveDecodeFailed(System::EventToken token) { m_decodeFailed.Remove(token); }

void KvBitmapSource::RaiseDecodeFailed(const System::Windows::ExceptionEventArgs& e) { m_decodeFailed.Raise(this, e); }

// The three parts are joined without separators, so any spacing must come from the parts
// themselves.
void KvBitmapSource::ThrowFailure(const char* message, HRESULT hr, const std::string& pieces) {
    throw KestravaImagingException(message + pieces + ErrorFormatter::FromHR(hr), hr);
}

KvComPtr<IWICBitmapSource> KvBitmapSource::SourceBitmap(const std::shared_ptr<const KvBitmapSource>& source,
                                                        const char* paramName, bool requireBitmap) {
    if (!source) {
        throw System::ArgumentNullException(paramName);
    }
    KvComPtr<IWICBitmapSource> bitmap = source->m_pBitmapSrc;
    // With requireBitmap false a disposed source yields a null pointer instead of an exception,
    // and the caller has to test for it.
    if (!bitmap && requireBitmap) {
        throw System::ArgumentException(kDisposed, paramName);
    }
    return bitmap;
}

// The caller gives up its reference, as KvAlphaMaskBitmap does with Detach. Attach must come first
// because StatImage reads the bitmap back through NativeBitmap. If StatImage throws, the bitmap is
// already attached.
void KvBitmapSource::AttachResult(IWICBitmap* result) {
    Attach(result);
    StatImage();
}

void KvBitmapSource::StatImage() {
    KviImageInfo info;
    const KvComPtr<IWICBitmapSource> bitmap = NativeBitmap();
    const HRESULT hr = Kvi_GetImageInfo(bitmap.get(), &info);
    // Thrown before any cached field is assigned, so a failed query does not leave them half
    // updated.
    if (FAILED(hr)) {
        ThrowFailure("Kvi_GetImageInfo failed.", hr);
    }
    // The record's sizes are UINT; the engine's image limits keep them within int.
    m_width = int(info.width);
    m_height = int(info.height);
    // Not above 0 includes NaN.
    m_dpiX = info.dpiX > 0 ? info.dpiX : 96.0;
    // Each axis falls back on its own: 300 by 0 becomes 300 by 96.
    m_dpiY = info.dpiY > 0 ? info.dpiY : 96.0;
    PixelFormatFromGuid(info.pixelFormat, &m_format);
}

std::shared_ptr<KvBitmapPalette> KvBitmapSource::Palette() const {
    // A stored palette wins before the format is looked at, which lets CloneFrom pass one on.
    if (m_palette) {
        return m_palette;
    }
    if (m_format.BitsPerPixel() > 8 || !IsIndexedFormat(m_format)) {
        return nullptr;
    }
    KviPaletteInfo record;
    const KvComPtr<IWICBitmapSource> bitmap = NativeBitmap();
    // A failed query and an empty palette both answer null rather than throwing. Null is not
    // remembered, so the next call asks the engine again.
    if (FAILED(Kvi_GetImagePalette(bitmap.get(), &record)) || record.count == 0) {
        return nullptr;
    }
    m_palette = TranslatePalette(record);
    return m_palette;
}

std::shared_ptr<KvBitmapPalette> KvBitmapSource::TranslatePalette(const KviPaletteInfo& palette) {
    // Only the fixed kinds stand for their predefined palette. MedianCut (the kind
    // the platform gives optimised palettes) and unknown kinds keep their colours.
    const int kind = palette.paletteType;
    // The range runs from 2 to 12. Custom (0) and MedianCut (1) fall through to the colour copy
    // below, while a fixed kind returns a palette whose Colors() is null.
    if (kind >= int(KvBitmapPaletteType::FixedBW) && kind <= int(KvBitmapPaletteType::FixedGray256)) {
        return std::make_shared<KvBitmapPalette>(static_cast<KvBitmapPaletteType>(kind));
    }
    // The same limits as the KvBitmapPalette constructor, tested here so that a bad count gives
    // null instead of its ArgumentException.
    if (palette.count == 0 || palette.count > 256) {
        return nullptr;
    }
    std::vector<Color> colors;
    colors.reserve(palette.count);
    for (UINT i = 0; i < palette.count; ++i) {
        const WICColor c = palette.colors[i];
        // The packed order is ARGB: 0x80FF4000 gives a = 128, r = 255, g = 64, b = 0. Without
        // hasAlpha the top byte is ignored.
        const auto a = uint8_t(c >> 24), r = uint8_t(c >> 16), g = uint8_t(c >> 8), b = uint8_t(c);
        colors.push_back(palette.hasAlpha ? Color::FromArgb(a, r, g, b) : Color::FromRgb(r, g, b));
    }
    return std::make_shared<KvBitmapPalette>(colors);
}

// A null rect means the whole bitmap. Callers must already have checked that stride and bufferSize
// are positive, since both are cast to UINT here.
void KvBitmapSource::CopyPixelsChecked(const WICRect* rect, int stride, int64_t bufferSize, uint8_t* buffer) const {
    const KvComPtr<IWICBitmapSource> bitmap = NativeBitmap();
    // A disposed object answers with its own failure rather than a null call.
    const HRESULT hr = bitmap ? bitmap->CopyPixels(rect, UINT(stride), UINT(bufferSize), buffer) : E_POINTER;
    if (FAILED(hr)) {
        ThrowFailure("IWICBitmapSource::CopyPixels failed", hr);
    }
}

void KvBitmapSource::CopyPixels(const Int32Rect& sourceRect, void* buffer, int bufferSize, int stride) const {
    if (buffer == nullptr) {
        throw System::ArgumentNullException("buffer");
    }
    if (bufferSize < 1) {
        throw System::ArgumentOutOfRangeException("bufferSize");
    }
    if (stride < 1) {
        throw System::ArgumentOutOfRangeException("stride");
    }
    // Resolved before the size test, because an empty rectangle stands for the whole bitmap and
    // the buffer has to be measured against that.
    const Int32Rect rect = CheckedRect(sourceRect);
    // Every row counts at full stride, the last included: 3 rows at stride 32 need 96 bytes even
    // if a row uses only 30. The product is formed in 64 bits since 50000 * 50000 exceeds int.
    // RowBytes rounds up, so 10 pixels at 1 bit need 2 bytes.
    if (int64_t(rect.Height) * stride > bufferSize || RowBytes(m_format.BitsPerPixel(), rect.Width) > stride) {
        throw System::ArgumentException(kTooManyPixels);
    }
    const WICRect wicRect{rect.X, rect.Y, rect.Width, rect.Height};
    CopyPixelsChecked(&wicRect, stride, bufferSize, static_cast<uint8_t*>(buffer));
}

void KvBitmapSource::CopyPixels(std::span<uint8_t> pixels, int stride, int offset) const {
    const int length = SpanLength(pixels);
    if (stride < 1) {
        throw System::ArgumentOutOfRangeException("stride");
    }
    // An offset equal to the length is refused too, so an empty span fails here whatever the
    // offset.
    if (offset < 0 || offset >= length) {
        throw System::ArgumentOutOfRangeException("offset");
    }
    // The offset counts towards the space needed: 10 rows at stride 100 from offset 24 take 1024
    // bytes.
    if (int64_t(m_height) * stride + offset > length || RowBytes(m_format.BitsPerPixel(), m_width) > stride) {
        throw System::ArgumentException(kTooManyPixels);
    }
    // The size shrinks by the same offset that moves the pointer, so the native call sees only the
    // bytes that are left.
    CopyPixelsChecked(nullptr, stride, length - offset, pixels.data() + offset);
}

void KvBitmapSource::CopyPixels(const Int32Rect& sourceRect, std::span<uint8_t> pixels, int stride,
                                int offset) const {
    const int length = SpanLength(pixels);
    if (stride < 1) {
        throw System::ArgumentOutOfRangeException("stride");
    }
    if (offset < 0 || offset >= length) {
        throw System::ArgumentOutOfRangeException("offset");
    }
    const Int32Rect rect = CheckedRect(sourceRect);
    if (int64_t(rect.Height) * stride + offset > length || RowBytes(m_format.BitsPerPixel(), rect.Width) > stride) {
        throw System::ArgumentException(kTooManyPixels);
    }
    const WICRect wicRect{rect.X, rect.Y, rect.Width, rect.Height};
    CopyPixelsChecked(&wicRect, stride, length - offset, pixels.data() + offset);
}

Int32Rect KvBitmapSource::CheckedRect(const Int32Rect& sourceRect) const {
    if (sourceRect.IsEmpty()) {
        return Int32Rect(0, 0, m_width, m_height);
    }
    // The sums are 64-bit because X = INT_MAX with Width = 1 would overflow int and could slip
    // under the limit.
    if (sourceRect.X < 0 || sourceRect.Y < 0 || int64_t(sourceRect.X) + sourceRect.Width > m_width ||
        int64_t(sourceRect.Y) + sourceRect.Height > m_height) {
        throw System::ArgumentOutOfRangeException("sourceRect", "The rectangle falls out of the bitmap's bounds.");
    }
    return sourceRect;
}

// The caller owns the returned reference and must release it. A disposed object gives null,
// whereas a failed query throws.
IUnknown* KvBitmapSource::GetUnknown() const {
    const KvComPtr<IWICBitmapSource> bitmap = NativeBitmap();
    if (!bitmap) {
        return nullptr;
    }
    IUnknown* unknown = nullptr;
    const HRESULT hr = bitmap->QueryInterface(KV_IID_OF(IUnknown), reinterpret_cast<void**>(&unknown));
    if (FAILED(hr)) {
        throw System::Runtime::InteropServices::COMException("IWICBitmapSource::QueryInterface failed.", hr);
    }
    return unknown;
}

// Copies the pixels into a new native bitmap but shares the palette object, which is immutable.
// The cached fields are taken from the source instead of being queried again through StatImage.
void KvBitmapSource::CloneFrom(const KvBitmapSource& source) {
    const KvComPtr<IWICBitmapSource> bitmap = source.NativeBitmap();
    if (!bitmap) {
        throw System::ArgumentException(kDisposed, "bitmapSource");
    }
    KvComPtr<IWICBitmap> copy;
    const HRESULT hr = Kvi_CopyImage(bitmap.get(), copy.put());
    if (FAILED(hr)) {
        ThrowFailure("Kvi_CopyImage failed.", hr);
    }
    // A failed copy has thrown by now, before any member of this object changed.
    Attach(copy.Detach());
    // Null if the source never fetched its palette; Palette() then reads it from the copy when
    // first asked.
    m_palette = source.m_palette;
    m_format = source.m_format;
    m_dpiX = source.m_dpiX;
    m_dpiY = source.m_dpiY;
    m_width = source.m_width;
    m_height = source.m_height;
}

}  // namespace Kestrava::Imaging::Core
