/*
 * Makes a thresholded copy through the engine after checking that the threshold is a value the
 * source's pixel depth can hold.
 */
#include "managed/Core/KvGrayscaleThresholdBitmap.h"

#include "api/kvi.h"
#include "platform/dotnet/Exception.h"

namespace Kestrava::Imaging::Core {

KvGrayscaleThresholdBitmap::KvGrayscaleThresholdBitmap() = default;

KvGrayscaleThresholdBitmap::KvGrayscaleThresholdBitmap(const std::shared_ptr<const KvBitmapSource>& source,
                                                       int threshold) {
    const KvComPtr<IWICBitmapSource> bitmap = SourceBitmap(source, "source");
    // 2 to the power of the depth in 64 bits: from 31 bits on every int below it.
    const int bits = source->Format().BitsPerPixel();
    // At 8 bits the limit is 1 << 8 = 256, so 255 passes and 256 is refused. The limit follows the
    // bits of the whole pixel, not of one channel: a 24-bit source allows up to 16777215.
    if (threshold < 0 || (bits < 31 && int64_t(threshold) >= (int64_t(1) << bits))) {
        throw System::ArgumentOutOfRangeException("threshold",
                                                  "The threshold must be between 0 and the maximum gray value.");
    }
    KvComPtr<IWICBitmap> result;
    const HRESULT hr = Kvi_Threshold(bitmap.get(), threshold, result.put());
    if (FAILED(hr)) {
        ThrowFailure("Kvi_Threshold failed.", hr);
    }
    AttachResult(result.Detach());
}

}  // namespace Kestrava::Imaging::Core
