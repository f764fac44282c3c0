// The source turned by a multiple of 90 degrees and flipped.
#pragma once

#include <memory>

#include "managed/Core/KvBitmapSource.h"
#include "managed/Enumerations.h"

namespace Kestrava::Imaging::Core {

class KESTRAVA_API KvFlippedBitmap : public KvBitmapSource {
public:
    KvFlippedBitmap(const std::shared_ptr<const KvBitmapSource>& source, KviFlipOptions options);
    KvFlippedBitmap(const std::shared_ptr<const KvBitmapSource>& source, int rotationAngle, KviFlipOptions options);

protected:
    KvFlippedBitmap();
};

}  // namespace Kestrava::Imaging::Core
