#include "managed/Core/KvCroppedBitmap.h"

#include <climits>
#include <cmath>

#include "api/kvi.h"
#include "platform/dotnet/Exception.h"

namespace Kestrava::Imaging::Core {

namespace {

// One edge in pixels, rounded half up and truncated toward zero. A value that is not
// a number or lies beyond int has no conversion in C++: it is refused instead.
LONG PixelEdge(double dpi, double units) {
    const double value = dpi * units / 96 + 0.5;
    if (!(value > double(INT_MIN) - 1 && value < double(INT_MAX) + 1)) {
        throw System::ArgumentOutOfRangeException("sourceRect");
    }
    return LONG(value);
}

}  // namespace

KvCroppedBitmap::KvCroppedBitmap() = default;

KvCroppedBitmap::KvCroppedBitmap(const std::shared_ptr<const KvBitmapSource>& source,
                                 const System::Windows::Rect& sourceRect) {
    const KvComPtr<IWICBitmapSource> bitmap = SourceBitmap(source, "source");
    const double x = sourceRect.X, y = sourceRect.Y, w = sourceRect.Width, h = sourceRect.Height;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h) || x < 0 || y < 0 ||
        x + w > source->Width() || y + h > source->Height()) {
        throw System::ArgumentOutOfRangeException("sourceRect");
    }
    const double dpiX = source->DpiX(), dpiY = source->DpiY();
    const RECT rect{PixelEdge(dpiX, x), PixelEdge(dpiY, y), PixelEdge(dpiX, x + w), PixelEdge(dpiY, y + h)};
    Create(bitmap, rect);
}

KvCroppedBitmap::KvCroppedBitmap(const std::shared_ptr<const KvBitmapSource>& source,
                                 const System::Windows::Int32Rect& sourceRect) {
    const KvComPtr<IWICBitmapSource> bitmap = SourceBitmap(source, "source");
    if (sourceRect.X < 0 || sourceRect.Y < 0 || int64_t(sourceRect.X) + sourceRect.Width > source->PixelWidth() ||
        int64_t(sourceRect.Y) + sourceRect.Height > source->PixelHeight()) {
        throw System::ArgumentOutOfRangeException("sourceRect");
    }
    // Within int: X and Y are not negative and each sum is at most the image size.
    const RECT rect{sourceRect.X, sourceRect.Y, sourceRect.X + sourceRect.Width, sourceRect.Y + sourceRect.Height};
    Create(bitmap, rect);
}

void KvCroppedBitmap::Create(const KvComPtr<IWICBitmapSource>& bitmap, const RECT& rect) {
    KvComPtr<IWICBitmap> result;
    const HRESULT hr = Kvi_CropRect(bitmap.get(), &rect, result.put());
    if (FAILED(hr)) {
        ThrowFailure("Kvi_CropRect failed.", hr);
    }
    AttachResult(result.Detach());
}

}  // namespace Kestrava::Imaging::Core
