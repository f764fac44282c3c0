/*
 * Wraps a core crop as a platform bitmap; the base class holds the core and Freezable drives the
 * cloning.
 */
#include "managed/KviCroppedBitmap.h"

#include "managed/Core/KvCroppedBitmap.h"

namespace Kestrava::Imaging {

KviCroppedBitmap::KviCroppedBitmap() = default;

// The rectangle's type alone decides the unit: a Rect is in device-independent units, while the
// Int32Rect overload below counts pixels. At 192 DPI a Rect 50 wide covers 100 pixels, an
// Int32Rect 50 wide covers 50.
KviCroppedBitmap::KviCroppedBitmap(const std::shared_ptr<const KviBitmapSource>& source,
                                   const System::Windows::Rect& sourceRect)
    : KviBitmapSource(std::make_shared<Core::KvCroppedBitmap>(CoreOf(source, "source"), sourceRect)) {}

KviCroppedBitmap::KviCroppedBitmap(const std::shared_ptr<const KviBitmapSource>& source,
                                   const System::Windows::Int32Rect& sourceRect)
    : KviBitmapSource(std::make_shared<Core::KvCroppedBitmap>(CoreOf(source, "source"), sourceRect)) {}

std::shared_ptr<KviCroppedBitmap> KviCroppedBitmap::Clone() const {
    return ClonedAs<KviCroppedBitmap>(Freezable::Clone());
}

std::shared_ptr<KviCroppedBitmap> KviCroppedBitmap::CloneCurrentValue() const {
    return ClonedAs<KviCroppedBitmap>(Freezable::CloneCurrentValue());
}

std::shared_ptr<System::Windows::Freezable> KviCroppedBitmap::CreateInstanceCore() const {
    return std::shared_ptr<KviCroppedBitmap>(new KviCroppedBitmap());
}

}  // namespace Kestrava::Imaging
