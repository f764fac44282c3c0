#include "managed/KviBorderAdjustedBitmap.h"

#include "managed/Core/KvBorderAdjustedBitmap.h"

namespace Kestrava::Imaging {

KviBorderAdjustedBitmap::KviBorderAdjustedBitmap() = default;

KviBorderAdjustedBitmap::KviBorderAdjustedBitmap(const std::shared_ptr<const KviBitmapSource>& source, int left,
                                                 int top, int right, int bottom,
                                                 System::Windows::Media::Color fillColor)
    : KviBitmapSource(std::make_shared<Core::KvBorderAdjustedBitmap>(CoreOf(source, "source"), left, top, right, bottom,
                                                                     fillColor)) {}

KviBorderAdjustedBitmap::KviBorderAdjustedBitmap(const std::shared_ptr<const KviBitmapSource>& source, int left,
                                                 int top, int right, int bottom)
    : KviBitmapSource(
          std::make_shared<Core::KvBorderAdjustedBitmap>(CoreOf(source, "source"), left, top, right, bottom)) {}

std::shared_ptr<KviBorderAdjustedBitmap> KviBorderAdjustedBitmap::Clone() const {
    return ClonedAs<KviBorderAdjustedBitmap>(Freezable::Clone());
}

std::shared_ptr<KviBorderAdjustedBitmap> KviBorderAdjustedBitmap::CloneCurrentValue() const {
    return ClonedAs<KviBorderAdjustedBitmap>(Freezable::CloneCurrentValue());
}

std::shared_ptr<System::Windows::Freezable> KviBorderAdjustedBitmap::CreateInstanceCore() const {
    return std::shared_ptr<KviBorderAdjustedBitmap>(new KviBorderAdjustedBitmap());
}

}  // namespace Kestrava::Imaging
