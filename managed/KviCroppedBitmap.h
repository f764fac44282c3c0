// The platform-facing crop: a rectangle of the source in device-independent units or
// in pixels (see Core::KvCroppedBitmap).
// Every argument goes unchanged to the core twin, built from the source's core;
// only a null source is refused here (ArgumentNullException "source").
#pragma once

#include <memory>

#include "managed/KviBitmapSource.h"
#include "platform/dotnet/Int32Rect.h"
#include "platform/dotnet/Rect.h"

namespace Kestrava::Imaging {

class KESTRAVA_API KviCroppedBitmap : public KviBitmapSource {
public:
    KviCroppedBitmap(const std::shared_ptr<const KviBitmapSource>& source, const System::Windows::Rect& sourceRect);
    KviCroppedBitmap(const std::shared_ptr<const KviBitmapSource>& source,
                     const System::Windows::Int32Rect& sourceRect);

    std::shared_ptr<KviCroppedBitmap> Clone() const;
    std::shared_ptr<KviCroppedBitmap> CloneCurrentValue() const;

protected:
    KviCroppedBitmap();

    std::shared_ptr<System::Windows::Freezable> CreateInstanceCore() const override;
};

}  // namespace Kestrava::Imaging
