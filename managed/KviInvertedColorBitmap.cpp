/*
 * Presents a core color inversion as a platform bitmap, with the core held by the base class.
 */
#include "managed/KviInvertedColorBitmap.h"

#include "managed/Core/KvInvertedColorBitmap.h"

namespace Kestrava::Imaging {

KviInvertedColorBitmap::KviInvertedColorBitmap() = default;

// The source is the only input, so the null check made by CoreOf is the one test on this side.
KviInvertedColorBitmap::KviInvertedColorBitmap(const std::shared_ptr<const KviBitmapSource>& source)
    : KviBitmapSource(std::make_shared<Core::KvInvertedColorBitmap>(CoreOf(source, "source"))) {}

std::shared_ptr<KviInvertedColorBitmap> KviInvertedColorBitmap::Clone() const {
    return ClonedAs<KviInvertedColorBitmap>(Freezable::Clone());
}

std::shared_ptr<KviInvertedColorBitmap> KviInvertedColorBitmap::CloneCurrentValue() const {
    return ClonedAs<KviInvertedColorBitmap>(Freezable::CloneCurrentValue());
}

// Used by Freezable as the blank target of a clone.
std::shared_ptr<System::Windows::Freezable> KviInvertedColorBitmap::CreateInstanceCore() const {
    return std::shared_ptr<KviInvertedColorBitmap>(new KviInvertedColorBitmap());
}

}  // namespace Kestrava::Imaging
