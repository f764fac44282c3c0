// The platform-facing rotation by any angle in degrees (see Core::KvRotatedBitmap).
// Every argument goes unchanged to the core twin, built from the source's core;
// only a null source is refused here (ArgumentNullException "source").
#pragma once

#include <memory>

#include "managed/Enumerations.h"
#include "managed/KviBitmapSource.h"

namespace Kestrava::Imaging {

class KESTRAVA_API KviRotatedBitmap : public KviBitmapSource {
public:
    KviRotatedBitmap(const std::shared_ptr<const KviBitmapSource>& source, double rotationAngle,
                     KviRotationOptions options);

    std::shared_ptr<KviRotatedBitmap> Clone() const;
    std::shared_ptr<KviRotatedBitmap> CloneCurrentValue() const;

protected:
    KviRotatedBitmap();

    std::shared_ptr<System::Windows::Freezable> CreateInstanceCore() const override;
};

}  // namespace Kestrava::Imaging
