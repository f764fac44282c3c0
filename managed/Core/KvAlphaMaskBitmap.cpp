/*
 * Builds an alpha mask by passing the source's native bitmap and a filled option record to the
 * engine, then taking over the bitmap it returns. The shorter constructors that take a source
 * delegate to the four-argument one, which does all the checking, the engine call and the
 * attachment.
 */
#include "managed/Core/KvAlphaMaskBitmap.h"

#include <climits>

#include "api/kvi.h"
#include "managed/ErrorFormatter.h"
#include "platform/dotnet/Exception.h"

namespace Kestrava::Imaging::Core {

using System::Windows::Media::Color;

KvAlphaMaskBitmap::KvAlphaMaskBitmap() = default;

KvAlphaMaskBitmap::KvAlphaMaskBitmap(const std::shared_ptr<const KvBitmapSource>& source)
    : KvAlphaMaskBitmap(source, AlphaMaskMode::ExtractChannel, Color{}, 0) {}

KvAlphaMaskBitmap::KvAlphaMaskBitmap(const std::shared_ptr<const KvBitmapSource>& source, Color transparentColor,
                                     int distance)
    : KvAlphaMaskBitmap(source, AlphaMaskMode::LinearDistance, transparentColor, distance) {}

KvAlphaMaskBitmap::KvAlphaMaskBitmap(const std::shared_ptr<const KvBitmapSource>& source, AlphaMaskMode alphaMaskMode,
                                     Color transparentColor, int distance) {
    // Runs first, so a null or disposed source is reported before a bad distance.
    const KvComPtr<IWICBitmapSource> bitmap = SourceBitmap(source, "source");
    // INT_MIN has no absolute value in 32 bits.
    if (distance == INT_MIN) {
        throw System::ArgumentOutOfRangeException("distance");
    }
    KviAlphaMaskOption option{};
    option.cbSize = sizeof(option);
    option.mode = INT(alphaMaskMode);
    // Packed as 0x00RRGGBB: R 0x12, G 0x34, B 0x56 give 0x123456.
    option.transparentColor = (UINT(transparentColor.R) << 16) | (UINT(transparentColor.G) << 8) | transparentColor.B;
    // The sign travels separately: -20 becomes distance 20 with negative 1.
    option.distance = distance < 0 ? -distance : distance;
    option.negative = distance < 0 ? 1 : 0;
    KvComPtr<IWICBitmap> mask;
    const HRESULT hr = Kvi_CreateAlphaMask(bitmap.get(), mask.put(), &option);
    if (FAILED(hr)) {
        ThrowFailure("Kvi_CreateAlphaMask failed", hr, ErrorFormatter::FromBitmapSource(source));
    }
    AttachResult(mask.Detach());
}

}  // namespace Kestrava::Imaging::Core
