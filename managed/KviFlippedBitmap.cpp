/*
 * Wraps a core flip, with or without a rotation, as a platform bitmap whose core is held by the
 * base class.
 */
#include "managed/KviFlippedBitmap.h"

#include "managed/Core/KvFlippedBitmap.h"

namespace Kestrava::Imaging {

KviFlippedBitmap::KviFlippedBitmap() = default;

KviFlippedBitmap::KviFlippedBitmap(const std::shared_ptr<const KviBitmapSource>& source, KviFlipOptions options)
    : KviBitmapSource(std::make_shared<Core::KvFlippedBitmap>(CoreOf(source, "source"), options)) {}

// The angle is not checked or normalised here, so a value that is not a multiple of 90 reaches the
// core as given.
KviFlippedBitmap::KviFlippedBitmap(const std::shared_ptr<const KviBitmapSource>& source, int rotationAngle,
                                   KviFlipOptions options)
    : KviBitmapSource(std::make_shared<Core::KvFlippedBitmap>(CoreOf(source, "source"), rotationAngle, options)) {}

std::shared_ptr<KviFlippedBitmap> KviFlippedBitmap::Clone() const {
    return ClonedAs<KviFlippedBitmap>(Freezable::Clone());
}

std::shared_ptr<KviFlippedBitmap> KviFlippedBitmap::CloneCurrentValue() const {
    return ClonedAs<KviFlippedBitmap>(Freezable::CloneCurrentValue());
}

// Plain new is needed because the default constructor is protected and make_shared could not reach
// it.
std::shared_ptr<System::Windows::Freezable> KviFlippedBitmap::CreateInstanceCore() const {
    return std::shared_ptr<KviFlippedBitmap>(new KviFlippedBitmap());
}

}  // namespace Kestrava::Imaging
