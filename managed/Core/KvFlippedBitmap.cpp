/*
 * Turns and flips in one engine call by folding the angle and the flip flags into a single WIC
 * transform value; the overload without an angle delegates with 0.
 */
#include "managed/Core/KvFlippedBitmap.h"

#include "api/kvi.h"
#include "platform/dotnet/Exception.h"

namespace Kestrava::Imaging::Core {

KvFlippedBitmap::KvFlippedBitmap() = default;

KvFlippedBitmap::KvFlippedBitmap(const std::shared_ptr<const KvBitmapSource>& source, KviFlipOptions options)
    : KvFlippedBitmap(source, 0, options) {}

KvFlippedBitmap::KvFlippedBitmap(const std::shared_ptr<const KvBitmapSource>& source, int rotationAngle,
                                 KviFlipOptions options) {
    const KvComPtr<IWICBitmapSource> bitmap = SourceBitmap(source, "source");
    // The remainder keeps the angle's sign: of the negative angles only multiples of
    // 360 pass (as 0).
    WICBitmapTransformOptions transform;
    // Full turns are dropped, so 450 gives 90 and is accepted. An angle of -90 stays -90 and
    // reaches the default branch, so a caller must write 270 instead.
    switch (rotationAngle % 360) {
        case 0: transform = WICBitmapTransformRotate0; break;
        case 90: transform = WICBitmapTransformRotate90; break;
        case 180: transform = WICBitmapTransformRotate180; break;
        case 270: transform = WICBitmapTransformRotate270; break;
        default: throw System::ArgumentException("Rotation angle must be a multiple of 90 degrees.", "rotationAngle");
    }
    // The flip flags are separate bits above the rotation value, so both can be combined: 90
    // degrees (1) with a horizontal flip (8) gives 9. The cast is needed because | on this enum
    // yields an int.
    if (HasFlag(options, KviFlipOptions::FlipHorizontal)) {
        transform = WICBitmapTransformOptions(transform | WICBitmapTransformFlipHorizontal);
    }
    if (HasFlag(options, KviFlipOptions::FlipVertical)) {
        transform = WICBitmapTransformOptions(transform | WICBitmapTransformFlipVertical);
    }
    KvComPtr<IWICBitmap> result;
    const HRESULT hr = Kvi_FlipRotate(bitmap.get(), transform, result.put());
    if (FAILED(hr)) {
        ThrowFailure("Kvi_FlipRotate failed.", hr);
    }
    AttachResult(result.Detach());
}

}  // namespace Kestrava::Imaging::Core
