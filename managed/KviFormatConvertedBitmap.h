// The platform-facing format conversion, optionally keyed to transparency on a chroma
// key (see Core::KvFormatConvertedBitmap).
// Every argument goes unchanged to the core twin, built from the source's core;
// only a null source is refused here (ArgumentNullException "source").
#pragma once

#include <memory>

#include "managed/KviBitmapSource.h"
#include "platform/dotnet/Color.h"
#include "platform/dotnet/PixelFormat.h"

namespace Kestrava::Imaging {

class KESTRAVA_API KviFormatConvertedBitmap : public KviBitmapSource {
public:
    KviFormatConvertedBitmap(const std::shared_ptr<const KviBitmapSource>& source,
                             const System::Windows::Media::PixelFormat& newFormat);
    KviFormatConvertedBitmap(const std::shared_ptr<const KviBitmapSource>& source,
                             const System::Windows::Media::PixelFormat& newFormat,
                             System::Windows::Media::Color chromaKey);

    std::shared_ptr<KviFormatConvertedBitmap> Clone() const;
    std::shared_ptr<KviFormatConvertedBitmap> CloneCurrentValue() const;

protected:
    KviFormatConvertedBitmap();

    std::shared_ptr<System::Windows::Freezable> CreateInstanceCore() const override;
};

}  // namespace Kestrava::Imaging
