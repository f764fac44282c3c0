/*
 * Makes a rotated copy in one engine call, translating the option flags into the engine's own
 * structure.
 */
#include "managed/Core/KvRotatedBitmap.h"

#include "api/kvi.h"

namespace Kestrava::Imaging::Core {

KvRotatedBitmap::KvRotatedBitmap() = default;

KvRotatedBitmap::KvRotatedBitmap(const std::shared_ptr<const KvBitmapSource>& source, double rotationAngle,
                                 KviRotationOptions options) {
    const KvComPtr<IWICBitmapSource> bitmap = SourceBitmap(source, "source");
    KviRotateOption option{};
    option.cbSize = sizeof(option);
    // The flags become separate 1 or 0 fields. Without AllowResize the engine is told not to
    // change the image size to fit the turned picture.
    option.allowResize = HasFlag(options, KviRotationOptions::AllowResize) ? 1 : 0;
    option.allowInterpolation = HasFlag(options, KviRotationOptions::AllowInterpolation) ? 1 : 0;
    option.fillColor = 0;
    // The engine refuses angles that are not finite.
    KvComPtr<IWICBitmap> result;
    const HRESULT hr = Kvi_Rotate(bitmap.get(), rotationAngle, &option, result.put());
    if (FAILED(hr)) {
        ThrowFailure("Kvi_Rotate failed.", hr);
    }
    AttachResult(result.Detach());
}

}  // namespace Kestrava::Imaging::Core
