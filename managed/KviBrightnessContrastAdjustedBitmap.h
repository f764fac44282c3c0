// The platform-facing brightness and contrast adjustment (see
// Core::KvBrightnessContrastAdjustedBitmap).
// Every argument goes unchanged to the core twin, built from the source's core;
// only a null source is refused here (ArgumentNullException "source").
#pragma once

#include <memory>

#include "managed/KviBitmapSource.h"

namespace Kestrava::Imaging {

class KESTRAVA_API KviBrightnessContrastAdjustedBitmap : public KviBitmapSource {
public:
    KviBrightnessContrastAdjustedBitmap(const std::shared_ptr<const KviBitmapSource>& source, double brightnessAdj,
                                        double contrastAdj);

    std::shared_ptr<KviBrightnessContrastAdjustedBitmap> Clone() const;
    std::shared_ptr<KviBrightnessContrastAdjustedBitmap> CloneCurrentValue() const;

protected:
    KviBrightnessContrastAdjustedBitmap();

    std::shared_ptr<System::Windows::Freezable> CreateInstanceCore() const override;
};

}  // namespace Kestrava::Imaging
