// An alpha mask of the source: its alpha channel, or a ramp falling from 255 at a key
// colour to 0 at a colour distance of |distance| + 1 (inverted when distance is
// negative).
#pragma once

#include <memory>

#include "managed/Core/KvBitmapSource.h"
#include "managed/Enumerations.h"
#include "platform/dotnet/Color.h"

namespace Kestrava::Imaging::Core {

class KESTRAVA_API KvAlphaMaskBitmap : public KvBitmapSource {
public:
    // The source's alpha channel (fully opaque where it has none).
    explicit KvAlphaMaskBitmap(const std::shared_ptr<const KvBitmapSource>& source);
    // The linear-distance ramp around transparentColor (its alpha is not used).
    KvAlphaMaskBitmap(const std::shared_ptr<const KvBitmapSource>& source,
                      System::Windows::Media::Color transparentColor, int distance);
    KvAlphaMaskBitmap(const std::shared_ptr<const KvBitmapSource>& source, AlphaMaskMode alphaMaskMode,
                      System::Windows::Media::Color transparentColor, int distance);

protected:
    KvAlphaMaskBitmap();
};

}  // namespace Kestrava::Imaging::Core
