// The platform-facing threshold: black and white at a gray level (see
// Core::KvGrayscaleThresholdBitmap).
// Every argument goes unchanged to the core twin, built from the source's core;
// only a null source is refused here (ArgumentNullException "source").
#pragma once

#include <memory>

#include "managed/KviBitmapSource.h"

namespace Kestrava::Imaging {

class KESTRAVA_API KviGrayscaleThresholdBitmap : public KviBitmapSource {
public:
    KviGrayscaleThresholdBitmap(const std::shared_ptr<const KviBitmapSource>& source, int threshold);

    std::shared_ptr<KviGrayscaleThresholdBitmap> Clone() const;
    std::shared_ptr<KviGrayscaleThresholdBitmap> CloneCurrentValue() const;

protected:
    KviGrayscaleThresholdBitmap();

    std::shared_ptr<System::Windows::Freezable> CreateInstanceCore() const override;
};

}  // namespace Kestrava::Imaging
