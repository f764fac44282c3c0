// The source resized to 1 to 500000 pixels each way, given in device-independent
// units (at the source's resolution) or in pixels.
#pragma once

#include <memory>

#include "managed/Core/KvBitmapSource.h"
#include "managed/Enumerations.h"

namespace Kestrava::Imaging::Core {

class KESTRAVA_API KvResizedBitmap : public KvBitmapSource {
public:
    KvResizedBitmap(const std::shared_ptr<const KvBitmapSource>& source, double newWidth, double newHeight,
                    KviResizeOptions options);
    KvResizedBitmap(const std::shared_ptr<const KvBitmapSource>& source, int newPixelWidth, int newPixelHeight,
                    KviResizeOptions options);

protected:
    KvResizedBitmap();

private:
    void Create(const KvComPtr<IWICBitmapSource>& bitmap, int width, int height, KviResizeOptions options);
};

}  // namespace Kestrava::Imaging::Core
