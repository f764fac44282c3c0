/*
 * Presents a core resize as a platform bitmap, with the core held by the base class.
 */
#include "managed/KviResizedBitmap.h"

#include "managed/Core/KvResizedBitmap.h"

namespace Kestrava::Imaging {

KviResizedBitmap::KviResizedBitmap() = default;

// The number type chooses the unit: 100.0, 50.0 means device-independent units, while 100, 50
// picks the pixel overload below. Mixing them, as in 100, 50.0, does not compile because neither
// overload is the better match. Changing a caller's variable from int to double therefore changes
// the resulting size.
KviResizedBitmap::KviResizedBitmap(const std::shared_ptr<const KviBitmapSource>& source, double newWidth,
                                   double newHeight, KviResizeOptions options)
    : KviBitmapSource(std::make_shared<Core::KvResizedBitmap>(CoreOf(source, "source"), newWidth, newHeight, options)) {
}

KviResizedBitmap::KviResizedBitmap(const std::shared_ptr<const KviBitmapSource>& source, int newPixelWidth,
                                   int newPixelHeight, KviResizeOptions options)
    : KviBitmapSource(
          std::make_shared<Core::KvResizedBitmap>(CoreOf(source, "source"), newPixelWidth, newPixelHeight, options)) {}

std::shared_ptr<KviResizedBitmap> KviResizedBitmap::Clone() const {
    return ClonedAs<KviResizedBitmap>(Freezable::Clone());
}

std::shared_ptr<KviResizedBitmap> KviResizedBitmap::CloneCurrentValue() const {
    return ClonedAs<KviResizedBitmap>(Freezable::CloneCurrentValue());
}

std::shared_ptr<System::Windows::Freezable> KviResizedBitmap::CreateInstanceCore() const {
    return std::shared_ptr<KviResizedBitmap>(new KviResizedBitmap());
}

}  // namespace Kestrava::Imaging
