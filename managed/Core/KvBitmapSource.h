// The root of the core bitmaps: one counted reference to an engine bitmap source,
// with its size, resolution and pixel format read once from the engine, its palette
// translated on first use, and pixel copies with argument checks of their own.
//
// Held by std::shared_ptr and not copyable. Only the layer's classes make one: each
// constructs it empty, calls one engine function that returns a new bitmap, attaches
// that bitmap and reads it with StatImage. Every engine or WIC call works on a
// reference of its own, never the owned one, so disposal between calls is harmless.
// After Dispose the fields keep their values; calls that need the native bitmap fail
// with their own messages (E_POINTER for the WIC calls, the engine's code for Kvi_
// calls), GetUnknown gives nullptr.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "bitmap/KviImageInfo.h"
#include "managed/Core/KvBitmapPalette.h"
#include "platform/com/comptr.h"
#include "platform/dotnet/BitmapSource.h"
#include "platform/dotnet/Event.h"
#include "platform/dotnet/IDisposable.h"
#include "platform/dotnet/Int32Rect.h"
#include "platform/dotnet/KestravaApi.h"
#include "platform/dotnet/PixelFormat.h"
#include "platform/wic/wincodec.h"

namespace Kestrava::Imaging::Internal {
struct KvBitmapSourceAccess;
}  // namespace Kestrava::Imaging::Internal

namespace Kestrava::Imaging::Core {

class KvAlphaMaskBitmap;
class KvBorderAdjustedBitmap;
class KvBrightnessContrastAdjustedBitmap;
class KvCroppedBitmap;
class KvFlippedBitmap;
class KvFormatConvertedBitmap;
class KvGrayscaleThresholdBitmap;
class KvInvertedColorBitmap;
class KvResizedBitmap;
class KvRotatedBitmap;
class KvWriteableBitmap;

class KESTRAVA_API KvBitmapSource : public System::IDisposable {
public:
    KvBitmapSource(const KvBitmapSource&) = delete;
    KvBitmapSource& operator=(const KvBitmapSource&) = delete;
    virtual ~KvBitmapSource();

    virtual System::Windows::Media::PixelFormat Format() const { return m_format; }
    virtual int PixelWidth() const { return m_width; }
    virtual int PixelHeight() const { return m_height; }
    virtual double DpiX() const { return m_dpiX; }
    virtual double DpiY() const { return m_dpiY; }
    // Size in device-independent units (1/96 inch).
    double Width() const { return m_width * 96.0 / m_dpiX; }
    double Height() const { return m_height * 96.0 / m_dpiY; }

    // Null for formats above 8 bits or not indexed, and when the engine cannot read
    // it; otherwise the translated palette, the same object on every call.
    virtual std::shared_ptr<KvBitmapPalette> Palette() const;

    // The empty rectangle means the whole image.
    virtual void CopyPixels(const System::Windows::Int32Rect& sourceRect, void* buffer, int bufferSize,
                            int stride) const;
    virtual void CopyPixels(std::span<uint8_t> pixels, int stride, int offset) const;
    virtual void CopyPixels(const System::Windows::Int32Rect& sourceRect, std::span<uint8_t> pixels, int stride,
                            int offset) const;

    // A list the library never raises.
    System::EventToken AddDecodeFailed(System::EventHandler<System::Windows::ExceptionEventArgs> handler);
    void RemoveDecodeFailed(System::EventToken token);

    // A new IUnknown reference to the native bitmap, released by the caller; nullptr
    // when the object holds none.
    IUnknown* GetUnknown() const;

    void Dispose() final;

protected:
    // Releases the native reference when disposing is true.
    virtual void Dispose(bool disposing);
    // Fills this empty object with a deep copy of source, sharing its palette object.
    virtual void CloneFrom(const KvBitmapSource& source);
    void RaiseDecodeFailed(const System::Windows::ExceptionEventArgs& e);

private:
    friend class KvAlphaMaskBitmap;
    friend class KvBorderAdjustedBitmap;
    friend class KvBrightnessContrastAdjustedBitmap;
    friend class KvCroppedBitmap;
    friend class KvFlippedBitmap;
    friend class KvFormatConvertedBitmap;
    friend class KvGrayscaleThresholdBitmap;
    friend class KvInvertedColorBitmap;
    friend class KvResizedBitmap;
    friend class KvRotatedBitmap;
    friend class KvWriteableBitmap;
    friend struct Internal::KvBitmapSourceAccess;

    // Empty: no native bitmap, the default format, size 0 and 96 dpi.
    KvBitmapSource();

    // Takes over the caller's reference.
    void Attach(IWICBitmapSource* bitmap) noexcept { m_pBitmapSrc.Attach(bitmap); }
    // Size, resolution and format from the engine; the palette cache is kept.
    void StatImage();
    static std::shared_ptr<KvBitmapPalette> TranslatePalette(const KviPaletteInfo& palette);
    void InternalCloneFrom(const KvBitmapSource& source) { CloneFrom(source); }

    // The common start of the layer's constructors: source null raises
    // ArgumentNullException for paramName; source without a native bitmap, when
    // requireBitmap, ArgumentException "The KvBitmapSource instance has been
    // disposed.". Gives a reference of the caller's own (empty for a disposed source
    // that was let through).
    static KvComPtr<IWICBitmapSource> SourceBitmap(const std::shared_ptr<const KvBitmapSource>& source,
                                                   const char* paramName, bool requireBitmap = true);
    // The engine's new bitmap becomes this object's native bitmap, read by StatImage.
    void AttachResult(IWICBitmap* result);
    // KestravaImagingException with message, the pieces and the FromHR piece.
    [[noreturn]] static void ThrowFailure(const char* message, HRESULT hr, const std::string& pieces = {});
    // The owned reference, copied for one call.
    KvComPtr<IWICBitmapSource> NativeBitmap() const { return m_pBitmapSrc; }
    // The empty rectangle as the whole image; any other must lie within it.
    System::Windows::Int32Rect CheckedRect(const System::Windows::Int32Rect& sourceRect) const;
    // The copy after the checks; rect null means the whole image.
    virtual void CopyPixelsChecked(const WICRect* rect, int stride, int64_t bufferSize, uint8_t* buffer) const;

    mutable std::shared_ptr<KvBitmapPalette> m_palette;
    System::Windows::Media::PixelFormat m_format;
    double m_dpiX = 96.0;
    double m_dpiY = 96.0;
    int m_width = 0;
    int m_height = 0;
    KvComPtr<IWICBitmapSource> m_pBitmapSrc;
    System::EventList<System::Windows::ExceptionEventArgs> m_decodeFailed;
};

}  // namespace Kestrava::Imaging::Core
