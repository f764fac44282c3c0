/*
 * Presents a core pixel format conversion as a platform bitmap. Each public constructor picks the
 * core constructor with the same arguments, and the base class then holds the result.
 */
#include "managed/KviFormatConvertedBitmap.h"

#include "managed/Core/KvFormatConvertedBitmap.h"

namespace Kestrava::Imaging {

KviFormatConvertedBitmap::KviFormatConvertedBitmap() = default;

// Without a chroma key the core's shorter constructor runs, so no color is singled out; no default
// key is made up here.
KviFormatConvertedBitmap::KviFormatConvertedBitmap(const std::shared_ptr<const KviBitmapSource>& source,
                                                   const System::Windows::Media::PixelFormat& newFormat)
    : KviBitmapSource(std::make_shared<Core::KvFormatConvertedBitmap>(CoreOf(source, "source"), newFormat)) {}

KviFormatConvertedBitmap::KviFormatConvertedBitmap(const std::shared_ptr<const KviBitmapSource>& source,
                                                   const System::Windows::Media::PixelFormat& newFormat,
                                                   System::Windows::Media::Color chromaKey)
    : KviBitmapSource(std::make_shared<Core::KvFormatConvertedBitmap>(CoreOf(source, "source"), newFormat, chromaKey)) {
}

std::shared_ptr<KviFormatConvertedBitmap> KviFormatConvertedBitmap::Clone() const {
    return ClonedAs<KviFormatConvertedBitmap>(Freezable::Clone());
}

std::shared_ptr<KviFormatConvertedBitmap> KviFormatConvertedBitmap::CloneCurrentValue() const {
    return ClonedAs<KviFormatConvertedBitmap>(Freezable::CloneCurrentValue());
}

// Gives Freezable an empty object of the exact class to fill while cloning. Until it is filled it
// has no core, so it is not a usable bitmap by itself.
std::shared_ptr<System::Windows::Freezable> KviFormatConvertedBitmap::CreateInstanceCore() const {
    return std::shared_ptr<KviFormatConvertedBitmap>(new KviFormatConvertedBitmap());
}

}  // namespace Kestrava::Imaging
