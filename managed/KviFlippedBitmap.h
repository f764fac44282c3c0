// The platform-facing flip: the source turned by a multiple of 90 degrees and flipped
// (see Core::KvFlippedBitmap).
// Every argument goes unchanged to the core twin, built from the source's core;
// only a null source is refused here (ArgumentNullException "source").
#pragma once

#include <memory>

#include "managed/Enumerations.h"
#include "managed/KviBitmapSource.h"

namespace Kestrava::Imaging {

class KESTRAVA_API KviFlippedBitmap : public KviBitmapSource {
public:
    KviFlippedBitmap(const std::shared_ptr<const KviBitmapSource>& source, KviFlipOptions options);
    KviFlippedBitmap(const std::shared_ptr<const KviBitmapSource>& source, int rotationAngle, KviFlipOptions options);

    std::shared_ptr<KviFlippedBitmap> Clone() const;
    std::shared_ptr<KviFlippedBitmap> CloneCurrentValue() const;

protected:
    KviFlippedBitmap();

    std::shared_ptr<System::Windows::Freezable> CreateInstanceCore() const override;
};

}  // namespace Kestrava::Imaging
