// System::Windows::Media::Imaging::BitmapSource, the abstract platform bitmap, with
// the event types and creation options that go with it.
//
// Size, format, resolution, palette and the three pixel copies are abstract; Width and
// Height are the size in device-independent units (1/96 inch). The four events are
// subscription lists; the object layer never raises them. Arrays passed for one call
// are spans of bytes; IntPtr is void*.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <span>

#include "platform/dotnet/BitmapPalette.h"
#include "platform/dotnet/Event.h"
#include "platform/dotnet/Flags.h"
#include "platform/dotnet/Freezable.h"
#include "platform/dotnet/Int32Rect.h"
#include "platform/dotnet/PixelFormat.h"

namespace System::Windows {

class KESTRAVA_API ExceptionEventArgs : public EventArgs {
public:
    explicit ExceptionEventArgs(std::exception_ptr errorException) : m_error(std::move(errorException)) {}
    std::exception_ptr ErrorException() const noexcept { return m_error; }

private:
    std::exception_ptr m_error;
};

}  // namespace System::Windows

namespace System::Windows::Media::Imaging {

class KESTRAVA_API DownloadProgressEventArgs : public EventArgs {
public:
    explicit DownloadProgressEventArgs(int progress) : m_progress(progress) {}
    int Progress() const noexcept { return m_progress; }

private:
    int m_progress;
};

// WPF's values; the object layer accepts and ignores them.
enum class BitmapCreateOptions : int32_t {
    None = 0,
    PreservePixelFormat = 1,
    DelayCreation = 2,
    IgnoreColorProfile = 4,
    IgnoreImageCache = 8,
};
KV_DOTNET_FLAGS(BitmapCreateOptions)

class KESTRAVA_API BitmapSource : public Freezable {
public:
    ~BitmapSource() override;

    virtual PixelFormat Format() const = 0;
    virtual int PixelWidth() const = 0;
    virtual int PixelHeight() const = 0;
    virtual double DpiX() const = 0;
    virtual double DpiY() const = 0;
    // Null when the image has none.
    virtual std::shared_ptr<BitmapPalette> Palette() const = 0;
    virtual bool IsDownloading() const { return false; }

    double Width() const { return PixelWidth() * 96.0 / DpiX(); }
    double Height() const { return PixelHeight() * 96.0 / DpiY(); }

    virtual void CopyPixels(std::span<uint8_t> pixels, int stride, int offset) = 0;
    virtual void CopyPixels(const Int32Rect& sourceRect, std::span<uint8_t> pixels, int stride, int offset) = 0;
    virtual void CopyPixels(const Int32Rect& sourceRect, void* buffer, int bufferSize, int stride) = 0;

    // Events: add returns the subscription's token, remove takes it.
    virtual EventToken AddDownloadCompleted(EventHandler<EventArgs> handler);
    virtual void RemoveDownloadCompleted(EventToken token);
    virtual EventToken AddDownloadFailed(EventHandler<ExceptionEventArgs> handler);
    virtual void RemoveDownloadFailed(EventToken token);
    virtual EventToken AddDownloadProgress(EventHandler<DownloadProgressEventArgs> handler);
    virtual void RemoveDownloadProgress(EventToken token);
    virtual EventToken AddDecodeFailed(EventHandler<ExceptionEventArgs> handler);
    virtual void RemoveDecodeFailed(EventToken token);

    std::shared_ptr<BitmapSource> Clone() const;
    std::shared_ptr<BitmapSource> CloneCurrentValue() const;

protected:
    BitmapSource();

    EventList<EventArgs> m_downloadCompleted;
    EventList<ExceptionEventArgs> m_downloadFailed;
    EventList<DownloadProgressEventArgs> m_downloadProgress;
    EventList<ExceptionEventArgs> m_decodeFailed;
};

}  // namespace System::Windows::Media::Imaging
