// The source with its edges moved out (positive) or in (negative) by the given
// pixels, new area filled with a colour.
#pragma once

#include <memory>

#include "managed/Core/KvBitmapSource.h"
#include "platform/dotnet/Color.h"

namespace Kestrava::Imaging::Core {

class KESTRAVA_API KvBorderAdjustedBitmap : public KvBitmapSource {
public:
    KvBorderAdjustedBitmap(const std::shared_ptr<const KvBitmapSource>& source, int left, int top, int right,
                           int bottom, System::Windows::Media::Color fillColor);
    // Fills with black.
    KvBorderAdjustedBitmap(const std::shared_ptr<const KvBitmapSource>& source, int left, int top, int right,
                           int bottom);

protected:
    KvBorderAdjustedBitmap();
};

}  // namespace Kestrava::Imaging::Core
