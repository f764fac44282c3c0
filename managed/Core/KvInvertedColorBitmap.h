// The source with every pixel value inverted.
#pragma once

#include <memory>

#include "managed/Core/KvBitmapSource.h"

namespace Kestrava::Imaging::Core {

class KESTRAVA_API KvInvertedColorBitmap : public KvBitmapSource {
public:
    explicit KvInvertedColorBitmap(const std::shared_ptr<const KvBitmapSource>& source);

protected:
    KvInvertedColorBitmap();
};

}  // namespace Kestrava::Imaging::Core
