/*
 * Makes an inverted copy in one engine call; there are no settings, so a null or disposed source
 * is the only argument refused before the engine runs.
 */
#include "managed/Core/KvInvertedColorBitmap.h"

#include "api/kvi.h"

namespace Kestrava::Imaging::Core {

KvInvertedColorBitmap::KvInvertedColorBitmap() = default;

KvInvertedColorBitmap::KvInvertedColorBitmap(const std::shared_ptr<const KvBitmapSource>& source) {
    const KvComPtr<IWICBitmapSource> bitmap = SourceBitmap(source, "source");
    KvComPtr<IWICBitmap> result;
    const HRESULT hr = Kvi_InvertPixelValues(bitmap.get(), result.put());
    if (FAILED(hr)) {
        ThrowFailure("Kvi_InvertPixelValues failed.", hr);
    }
    AttachResult(result.Detach());
}

}  // namespace Kestrava::Imaging::Core
