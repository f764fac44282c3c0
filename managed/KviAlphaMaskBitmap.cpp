/*
 * Builds a core mask from the source's core bitmap and hands it to the base class, which holds it.
 * Cloning goes through Freezable, which gets an empty object from CreateInstanceCore and has it
 * filled.
 */
#include "managed/KviAlphaMaskBitmap.h"

#include "managed/Core/KvAlphaMaskBitmap.h"

namespace Kestrava::Imaging {

// Leaves the object without a mask, for a clone to fill.
KviAlphaMaskBitmap::KviAlphaMaskBitmap() = default;

KviAlphaMaskBitmap::KviAlphaMaskBitmap(const std::shared_ptr<const KviBitmapSource>& source)
    : KviBitmapSource(std::make_shared<Core::KvAlphaMaskBitmap>(CoreOf(source, "source"))) {}

KviAlphaMaskBitmap::KviAlphaMaskBitmap(const std::shared_ptr<const KviBitmapSource>& source,
                                       System::Windows::Media::Color transparentColor, int distance)
    : KviBitmapSource(std::make_shared<Core::KvAlphaMaskBitmap>(CoreOf(source, "source"), transparentColor, distance)) {
}

KviAlphaMaskBitmap::KviAlphaMaskBitmap(const std::shared_ptr<const KviBitmapSource>& source,
                                       AlphaMaskMode alphaMaskMode, System::Windows::Media::Color transparentColor,
                                       int distance)
    : KviBitmapSource(std::make_shared<Core::KvAlphaMaskBitmap>(CoreOf(source, "source"), alphaMaskMode,
                                                                transparentColor, distance)) {}

std::shared_ptr<KviAlphaMaskBitmap> KviAlphaMaskBitmap::Clone() const {
    // The qualified call is needed: this Clone hides the base one, and an unqualified call would
    // recurse without end. ClonedAs restores the static type.
    return ClonedAs<KviAlphaMaskBitmap>(Freezable::Clone());
}

std::shared_ptr<KviAlphaMaskBitmap> KviAlphaMaskBitmap::CloneCurrentValue() const {
    return ClonedAs<KviAlphaMaskBitmap>(Freezable::CloneCurrentValue());
}

std::shared_ptr<System::Windows::Freezable> KviAlphaMaskBitmap::CreateInstanceCore() const {
    // std::make_shared cannot reach the protected constructor, hence the plain new.
    return std::shared_ptr<KviAlphaMaskBitmap>(new KviAlphaMaskBitmap());
}

}  // namespace Kestrava::Imaging
