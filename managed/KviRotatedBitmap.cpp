/*
 * Presents a core rotation by a free angle as a platform bitmap, with the core held by the base
 * class.
 */
#include "managed/KviRotatedBitmap.h"

#include "managed/Core/KvRotatedBitmap.h"

namespace Kestrava::Imaging {

KviRotatedBitmap::KviRotatedBitmap() = default;

// The angle is a double and goes on without being reduced to one turn, so 370.0 reaches the core
// as 370.0.
KviRotatedBitmap::KviRotatedBitmap(const std::shared_ptr<const KviBitmapSource>& source, double rotationAngle,
                                   KviRotationOptions options)
    : KviBitmapSource(std::make_shared<Core::KvRotatedBitmap>(CoreOf(source, "source"), rotationAngle, options)) {}

std::shared_ptr<KviRotatedBitmap> KviRotatedBitmap::Clone() const {
    return ClonedAs<KviRotatedBitmap>(Freezable::Clone());
}

std::shared_ptr<KviRotatedBitmap> KviRotatedBitmap::CloneCurrentValue() const {
    return ClonedAs<KviRotatedBitmap>(Freezable::CloneCurrentValue());
}

std::shared_ptr<System::Windows::Freezable> KviRotatedBitmap::CreateInstanceCore() const {
    return std::shared_ptr<KviRotatedBitmap>(new KviRotatedBitmap());
}

}  // namespace Kestrava::Imaging
