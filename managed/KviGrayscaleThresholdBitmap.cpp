/*
 * Presents a core black-and-white threshold as a platform bitmap, with the core held by the base
 * class.
 */
#include "managed/KviGrayscaleThresholdBitmap.h"

#include "managed/Core/KvGrayscaleThresholdBitmap.h"

namespace Kestrava::Imaging {

KviGrayscaleThresholdBitmap::KviGrayscaleThresholdBitmap() = default;

// The threshold is passed on without a range check, so whatever limits apply are the core's to
// enforce.
KviGrayscaleThresholdBitmap::KviGrayscaleThresholdBitmap(const std::shared_ptr<const KviBitmapSource>& source,
                                                         int threshold)
    : KviBitmapSource(std::make_shared<Core::KvGrayscaleThresholdBitmap>(CoreOf(source, "source"), threshold)) {}

std::shared_ptr<KviGrayscaleThresholdBitmap> KviGrayscaleThresholdBitmap::Clone() const {
    return ClonedAs<KviGrayscaleThresholdBitmap>(Freezable::Clone());
}

// Freezable returns its own base type, so ClonedAs brings the result back to this class for the
// caller.
std::shared_ptr<KviGrayscaleThresholdBitmap> KviGrayscaleThresholdBitmap::CloneCurrentValue() const {
    return ClonedAs<KviGrayscaleThresholdBitmap>(Freezable::CloneCurrentValue());
}

std::shared_ptr<System::Windows::Freezable> KviGrayscaleThresholdBitmap::CreateInstanceCore() const {
    return std::shared_ptr<KviGrayscaleThresholdBitmap>(new KviGrayscaleThresholdBitmap());
}

}  // namespace Kestrava::Imaging
