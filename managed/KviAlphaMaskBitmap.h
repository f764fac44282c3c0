// The platform-facing alpha mask: the source's alpha channel, or a ramp around a key
// colour (see Core::KvAlphaMaskBitmap).
// Every argument goes unchanged to the core twin, built from the source's core;
// only a null source is refused here (ArgumentNullException "source").
#pragma once

#include <memory>

#include "managed/Enumerations.h"
#include "managed/KviBitmapSource.h"
#include "platform/dotnet/Color.h"

namespace Kestrava::Imaging {

class KESTRAVA_API KviAlphaMaskBitmap : public KviBitmapSource {
public:
    explicit KviAlphaMaskBitmap(const std::shared_ptr<const KviBitmapSource>& source);
    KviAlphaMaskBitmap(const std::shared_ptr<const KviBitmapSource>& source,
                       System::Windows::Media::Color transparentColor, int distance);
    KviAlphaMaskBitmap(const std::shared_ptr<const KviBitmapSource>& source, AlphaMaskMode alphaMaskMode,
                       System::Windows::Media::Color transparentColor, int distance);

    std::shared_ptr<KviAlphaMaskBitmap> Clone() const;
    std::shared_ptr<KviAlphaMaskBitmap> CloneCurrentValue() const;

protected:
    KviAlphaMaskBitmap();

    std::shared_ptr<System::Windows::Freezable> CreateInstanceCore() const override;
};

}  // namespace Kestrava::Imaging
