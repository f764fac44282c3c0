// The source reduced to black and white at a gray threshold.
#pragma once

#include <memory>

#include "managed/Core/KvBitmapSource.h"

namespace Kestrava::Imaging::Core {

class KESTRAVA_API KvGrayscaleThresholdBitmap : public KvBitmapSource {
public:
    KvGrayscaleThresholdBitmap(const std::shared_ptr<const KvBitmapSource>& source, int threshold);

protected:
    KvGrayscaleThresholdBitmap();
};

}  // namespace Kestrava::Imaging::Core
