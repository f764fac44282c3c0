/*
 * Resizes through the engine to a size given in device-independent units or in pixels. Both
 * constructors reduce their input to whole pixels within 1 to kMaxSide, then share Create for the
 * engine call.
 */
#include "managed/Core/KvResizedBitmap.h"

#include "api/kvi.h"
#include "platform/dotnet/Exception.h"

namespace Kestrava::Imaging::Core {

namespace {

constexpr int kMaxSide = 500000;

// int(dpi x units / 96 + 0.5) when that lies in 1..500000; anything else, NaN and
// values beyond int included, is refused before converting.
int PixelSize(double dpi, double units, const char* paramName) {
    // At 144 dpi, 101 units give 151.5 + 0.5 = 152 pixels. At 96 dpi, 0.5 units just reach 1 and
    // pass, while 0.4 units give 0.9 and are refused.
    const double value = dpi * units / 96 + 0.5;
    if (!(value >= 1 && value < kMaxSide + 1)) {
        throw System::ArgumentOutOfRangeException(paramName);
    }
    return int(value);
}

}  // namespace

KvResizedBitmap::KvResizedBitmap() = default;

KvResizedBitmap::KvResizedBitmap(const std::shared_ptr<const KvBitmapSource>& source, double newWidth,
                                 double newHeight, KviResizeOptions options) {
    // Only null is refused here: a disposed source reaches the engine without a bitmap.
    const KvComPtr<IWICBitmapSource> bitmap = SourceBitmap(source, "source", false);
    const int width = PixelSize(source->DpiX(), newWidth, "newWidth");
    const int height = PixelSize(source->DpiY(), newHeight, "newHeight");
    Create(bitmap, width, height, options);
}

KvResizedBitmap::KvResizedBitmap(const std::shared_ptr<const KvBitmapSource>& source, int newPixelWidth,
                                 int newPixelHeight, KviResizeOptions options) {
    // A disposed source is refused here before the sizes are looked at, unlike in the constructor
    // above, where a bad size is reported first.
    const KvComPtr<IWICBitmapSource> bitmap = SourceBitmap(source, "source");
    if (newPixelWidth < 1 || newPixelWidth > kMaxSide) {
        throw System::ArgumentOutOfRangeException("newPixelWidth");
    }
    if (newPixelHeight < 1 || newPixelHeight > kMaxSide) {
        throw System::ArgumentOutOfRangeException("newPixelHeight");
    }
    Create(bitmap, newPixelWidth, newPixelHeight, options);
}

void KvResizedBitmap::Create(const KvComPtr<IWICBitmapSource>& bitmap, int width, int height,
                             KviResizeOptions options) {
    // Zeroed first, so any field not set below reaches the engine as 0; cbSize gives the size of
    // the structure being passed.
    KviResizeOption option{};
    option.cbSize = sizeof(option);
    option.allowInterpolation = HasFlag(options, KviResizeOptions::AllowInterpolation) ? 1 : 0;
    KvComPtr<IWICBitmap> result;
    const HRESULT hr = Kvi_Resize(bitmap.get(), UINT(width), UINT(height), &option, result.put());
    if (FAILED(hr)) {
        ThrowFailure("Kvi_Resize failed.", hr);
    }
    AttachResult(result.Detach());
}

}  // namespace Kestrava::Imaging::Core
