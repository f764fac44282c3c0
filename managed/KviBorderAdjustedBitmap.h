// The platform-facing border adjustment: edges moved out or in, new area filled
// (see Core::KvBorderAdjustedBitmap).
// Every argument goes unchanged to the core twin, built from the source's core;
// only a null source is refused here (ArgumentNullException "source").
#pragma once

#include <memory>

#include "managed/KviBitmapSource.h"
#include "platform/dotnet/Color.h"

namespace Kestrava::Imaging {

class KESTRAVA_API KviBorderAdjustedBitmap : public KviBitmapSource {
public:
    KviBorderAdjustedBitmap(const std::shared_ptr<const KviBitmapSource>& source, int left, int top, int right,
                            int bottom, System::Windows::Media::Color fillColor);
    KviBorderAdjustedBitmap(const std::shared_ptr<const KviBitmapSource>& source, int left, int top, int right,
                            int bottom);

    std::shared_ptr<KviBorderAdjustedBitmap> Clone() const;
    std::shared_ptr<KviBorderAdjustedBitmap> CloneCurrentValue() const;

protected:
    KviBorderAdjustedBitmap();

    std::shared_ptr<System::Windows::Freezable> CreateInstanceCore() const override;
};

}  // namespace Kestrava::Imaging
