// The source with brightness and contrast adjusted, each within [-3, 3].
#pragma once

#include <memory>

#include "managed/Core/KvBitmapSource.h"

namespace Kestrava::Imaging::Core {

class KESTRAVA_API KvBrightnessContrastAdjustedBitmap : public KvBitmapSource {
public:
    KvBrightnessContrastAdjustedBitmap(const std::shared_ptr<const KvBitmapSource>& source, double brightnessAdj,
                                       double contrastAdj);

protected:
    KvBrightnessContrastAdjustedBitmap();
};

}  // namespace Kestrava::Imaging::Core
