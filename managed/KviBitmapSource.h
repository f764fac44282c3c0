// The platform-facing bitmap: a platform BitmapSource that wraps one core bitmap
// source, answers the platform's questions from it, passes pixel copies on to it and
// disposes it with itself. It holds no pixels of its own.
//
// Held by std::shared_ptr (a Freezable). Every member that needs the core raises
// ObjectDisposedException "The KviBitmapSource instance has been disposed." once the
// wrapper is disposed; Dispose itself stays harmless. Cloning (Clone,
// CloneCurrentValue, GetAsFrozen, GetCurrentValueAsFrozen) makes an empty object of
// the same class and deep-copies the core into a new plain core bitmap source: the
// clone shares no native bitmap with its source. Freezing is recorded, not enforced.
#pragma once

#include <memory>
#include <span>

#include "managed/Core/KvBitmapPalette.h"
#include "managed/Core/KvBitmapSource.h"
#include "platform/dotnet/BitmapPalette.h"
#include "platform/dotnet/BitmapSource.h"
#include "platform/dotnet/Event.h"
#include "platform/dotnet/Freezable.h"
#include "platform/dotnet/IDisposable.h"
#include "platform/dotnet/Int32Rect.h"
#include "platform/dotnet/KestravaApi.h"
#include "platform/dotnet/PixelFormat.h"

namespace Kestrava::Imaging {

class KESTRAVA_API KviBitmapSource : public System::Windows::Media::Imaging::BitmapSource, public System::IDisposable {
public:
    // Takes the core over: disposing the wrapper disposes it. Null raises
    // ArgumentNullException "bitmap".
    explicit KviBitmapSource(std::shared_ptr<Core::KvBitmapSource> bitmap);
    ~KviBitmapSource() override;

    // The core; null once the wrapper is disposed.
    std::shared_ptr<Core::KvBitmapSource> CoreBitmap() const noexcept { return m_bitmap; }

    System::Windows::Media::PixelFormat Format() const override;
    int PixelWidth() const override;
    int PixelHeight() const override;
    double DpiX() const override;
    double DpiY() const override;
    // The core's palette as a platform palette (a predefined kind as its singleton);
    // null when the core has none.
    std::shared_ptr<System::Windows::Media::Imaging::BitmapPalette> Palette() const override;

    void CopyPixels(std::span<uint8_t> pixels, int stride, int offset) override;
    void CopyPixels(const System::Windows::Int32Rect& sourceRect, std::span<uint8_t> pixels, int stride,
                    int offset) override;
    void CopyPixels(const System::Windows::Int32Rect& sourceRect, void* buffer, int bufferSize, int stride) override;

    // Nothing downloads: progress subscriptions are not kept (token 0). Decode
    // failures are the core's list. None of the events is raised.
    System::EventToken AddDownloadProgress(
        System::EventHandler<System::Windows::Media::Imaging::DownloadProgressEventArgs> handler) override;
    void RemoveDownloadProgress(System::EventToken token) override;
    System::EventToken AddDecodeFailed(System::EventHandler<System::Windows::ExceptionEventArgs> handler) override;
    void RemoveDecodeFailed(System::EventToken token) override;

    // The core's: a new IUnknown reference to the native bitmap, released by the caller.
    IUnknown* GetUnknown() const;

    void Dispose() final;

    std::shared_ptr<KviBitmapSource> Clone() const;
    std::shared_ptr<KviBitmapSource> CloneCurrentValue() const;

    // The layer's palette conversions. The fixed kinds FixedBW to FixedGray256 stand
    // for the BitmapPalettes singletons, recognised by identity; other palettes carry
    // their colours. Null raises ArgumentNullException "corePalette" or "palette"; a
    // core palette of another kind without colours raises ArgumentException
    // "Palettes must have between 1 and 256 entries, inclusive." for "corePalette".
    static std::shared_ptr<System::Windows::Media::Imaging::BitmapPalette> ToBitmapPalette(
        const std::shared_ptr<const Core::KvBitmapPalette>& corePalette);
    static std::shared_ptr<Core::KvBitmapPalette> ToCorePalette(
        const std::shared_ptr<const System::Windows::Media::Imaging::BitmapPalette>& palette);

protected:
    // No core: for derived classes and for cloning.
    KviBitmapSource();

    // Disposes the core and forgets it when disposing is true.
    virtual void Dispose(bool disposing);
    // Re-reads the core's size, resolution and format from the engine.
    void StatImage();
    // Gives this object a new core holding a deep copy of source's core.
    virtual void CloneFrom(const KviBitmapSource& source);

    std::shared_ptr<System::Windows::Freezable> CreateInstanceCore() const override;
    void CloneCore(const System::Windows::Freezable& source) override;
    void CloneCurrentValueCore(const System::Windows::Freezable& source) override;
    void GetAsFrozenCore(const System::Windows::Freezable& source) override;
    void GetCurrentValueAsFrozenCore(const System::Windows::Freezable& source) override;

    // The core, or ObjectDisposedException.
    Core::KvBitmapSource& RequireCore() const;
    // For a wrapper argument: null raises ArgumentNullException for paramName, a
    // disposed wrapper ObjectDisposedException; otherwise its core.
    static std::shared_ptr<Core::KvBitmapSource> CoreOf(const std::shared_ptr<const KviBitmapSource>& source,
                                                        const char* paramName);
    // Replaces the held core (the old one is released, not disposed).
    void SetCore(std::shared_ptr<Core::KvBitmapSource> bitmap) noexcept { m_bitmap = std::move(bitmap); }
    [[noreturn]] static void ThrowDisposed();

    // A clone made by the platform's protocol, as the caller's class.
    template <class T>
    static std::shared_ptr<T> ClonedAs(std::shared_ptr<System::Windows::Freezable> clone) {
        auto typed = std::dynamic_pointer_cast<T>(std::move(clone));
        if (!typed) {
            ThrowWrongClone();
        }
        return typed;
    }

private:
    [[noreturn]] static void ThrowWrongClone();
    void CloneFromFreezable(const System::Windows::Freezable& source);

    std::shared_ptr<Core::KvBitmapSource> m_bitmap;
};

}  // namespace Kestrava::Imaging
