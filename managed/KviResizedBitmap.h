// The platform-facing resize, in device-independent units or in pixels (see
// Core::KvResizedBitmap).
// Every argument goes unchanged to the core twin, built from the source's core;
// only a null source is refused here (ArgumentNullException "source").
#pragma once

#include <memory>

#include "managed/Enumerations.h"
#include "managed/KviBitmapSource.h"

namespace Kestrava::Imaging {

class KESTRAVA_API KviResizedBitmap : public KviBitmapSource {
public:
    KviResizedBitmap(const std::shared_ptr<const KviBitmapSource>& source, double newWidth, double newHeight,
                     KviResizeOptions options);
    KviResizedBitmap(const std::shared_ptr<const KviBitmapSource>& source, int newPixelWidth, int newPixelHeight,
                     KviResizeOptions options);

    std::shared_ptr<KviResizedBitmap> Clone() const;
    std::shared_ptr<KviResizedBitmap> CloneCurrentValue() const;

protected:
    KviResizedBitmap();

    std::shared_ptr<System::Windows::Freezable> CreateInstanceCore() const override;
};

}  // namespace Kestrava::Imaging
