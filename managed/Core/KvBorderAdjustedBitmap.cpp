/*
 * Makes a copy with changed margins in one step: it checks the source, packs the fill colour,
 * calls the engine and adopts the new bitmap, while the overload without a colour delegates with a
 * default Color.
 */
#include "managed/Core/KvBorderAdjustedBitmap.h"

#include "api/kvi.h"

namespace Kestrava::Imaging::Core {

using System::Windows::Media::Color;

KvBorderAdjustedBitmap::KvBorderAdjustedBitmap() = default;

KvBorderAdjustedBitmap::KvBorderAdjustedBitmap(const std::shared_ptr<const KvBitmapSource>& source, int left, int top,
                                               int right, int bottom, Color fillColor) {
    const KvComPtr<IWICBitmapSource> bitmap = SourceBitmap(source, "source");
    // The engine's rectangle fill reads 0x00BBGGRR.
    const UINT colour = UINT(fillColor.R) | (UINT(fillColor.G) << 8) | (UINT(fillColor.B) << 16);
    // This pointer owns the engine's bitmap until Detach hands it to AttachResult, so it is
    // released if ThrowFailure leaves the constructor first.
    KvComPtr<IWICBitmap> result;
    const HRESULT hr = Kvi_ImageBorder(bitmap.get(), left, top, right, bottom, colour, result.put());
    if (FAILED(hr)) {
        ThrowFailure("KvBorderAdjustedBitmap failed.", hr);
    }
    AttachResult(result.Detach());
}

KvBorderAdjustedBitmap::KvBorderAdjustedBitmap(const std::shared_ptr<const KvBitmapSource>& source, int left, int top,
                                               int right, int bottom)
    : KvBorderAdjustedBitmap(source, left, top, right, bottom, Color{}) {}

}  // namespace Kestrava::Imaging::Core
