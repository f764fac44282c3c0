/*
 * Backs a platform bitmap with a core brightness and contrast adjustment, which the constructor
 * builds and hands to the base class to hold. Cloning goes through Freezable, which asks
 * CreateInstanceCore for an empty object and then fills it.
 */
#include "managed/KviBrightnessContrastAdjustedBitmap.h"

#include "managed/Core/KvBrightnessContrastAdjustedBitmap.h"

namespace Kestrava::Imaging {

KviBrightnessContrastAdjustedBitmap::KviBrightnessContrastAdjustedBitmap() = default;

KviBrightnessContrastAdjustedBitmap::KviBrightnessContrastAdjustedBitmap(
    const std::shared_ptr<const KviBitmapSource>& source, double brightnessAdj, double contrastAdj)
    : KviBitmapSource(std::make_shared<Core::KvBrightnessContrastAdjustedBitmap>(CoreOf(source, "source"),
                                                                                 brightnessAdj, contrastAdj)) {}

// The call must stay qualified: this Clone hides the one in Freezable, so a bare Clone() would
// call itself without end.
std::shared_ptr<KviBrightnessContrastAdjustedBitmap> KviBrightnessContrastAdjustedBitmap::Clone() const {
    return ClonedAs<KviBrightnessContrastAdjustedBitmap>(Freezable::Clone());
}

std::shared_ptr<KviBrightnessContrastAdjustedBitmap> KviBrightnessContrastAdjustedBitmap::CloneCurrentValue() const {
    return ClonedAs<KviBrightnessContrastAdjustedBitmap>(Freezable::CloneCurrentValue());
}

std::shared_ptr<System::Windows::Freezable> KviBrightnessContrastAdjustedBitmap::CreateInstanceCore() const {
    return std::shared_ptr<KviBrightnessContrastAdjustedBitmap>(new KviBrightnessContrastAdjustedBitmap());
}

}  // namespace Kestrava::Imaging
