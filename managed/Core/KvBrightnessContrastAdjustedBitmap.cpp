/*
 * Makes an adjusted copy: the source is checked first, then both amounts, and only then does the
 * engine run and its new bitmap become this object's own.
 */
#include "managed/Core/KvBrightnessContrastAdjustedBitmap.h"

#include "api/kvi.h"
#include "platform/dotnet/Exception.h"

namespace Kestrava::Imaging::Core {

KvBrightnessContrastAdjustedBitmap::KvBrightnessContrastAdjustedBitmap() = default;

KvBrightnessContrastAdjustedBitmap::KvBrightnessContrastAdjustedBitmap(
    const std::shared_ptr<const KvBitmapSource>& source, double brightnessAdj, double contrastAdj) {
    const KvComPtr<IWICBitmapSource> bitmap = SourceBitmap(source, "source");
    // NaN passes both tests, as it does in .NET; the engine decides.
    if (brightnessAdj < -3 || brightnessAdj > 3) {
        throw System::ArgumentOutOfRangeException("brightnessAdj",
                                                  "Brightness adjustment value must be in the range [-3, 3].");
    }
    // Both limits are allowed, as for the brightness: -3 and 3 go to the engine, while 3.01 is
    // refused here. With both amounts out of range the exception names brightnessAdj, because that
    // test runs first.
    if (contrastAdj < -3 || contrastAdj > 3) {
        throw System::ArgumentOutOfRangeException("contrastAdj",
                                                  "Contrast adjustment value must be in the range [-3, 3].");
    }
    KvComPtr<IWICBitmap> result;
    const HRESULT hr = Kvi_AdjustBrightnessContrast(bitmap.get(), brightnessAdj, contrastAdj, result.put());
    if (FAILED(hr)) {
        ThrowFailure("Kvi_AdjustBrightnessContrast failed.", hr);
    }
    AttachResult(result.Detach());
}

}  // namespace Kestrava::Imaging::Core
