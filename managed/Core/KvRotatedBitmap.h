// The source rotated by any angle in degrees; uncovered corners are black.
#pragma once

#include <memory>

#include "managed/Core/KvBitmapSource.h"
#include "managed/Enumerations.h"

namespace Kestrava::Imaging::Core {

class KESTRAVA_API KvRotatedBitmap : public KvBitmapSource {
public:
    KvRotatedBitmap(const std::shared_ptr<const KvBitmapSource>& source, double rotationAngle,
                    KviRotationOptions options);

protected:
    KvRotatedBitmap();
};

}  // namespace Kestrava::Imaging::Core
