// The platform-facing inversion of every pixel value (see Core::KvInvertedColorBitmap).
// Every argument goes unchanged to the core twin, built from the source's core;
// only a null source is refused here (ArgumentNullException "source").
#pragma once

#include <memory>

#include "managed/KviBitmapSource.h"

namespace Kestrava::Imaging {

class KESTRAVA_API KviInvertedColorBitmap : public KviBitmapSource {
public:
    explicit KviInvertedColorBitmap(const std::shared_ptr<const KviBitmapSource>& source);

    std::shared_ptr<KviInvertedColorBitmap> Clone() const;
    std::shared_ptr<KviInvertedColorBitmap> CloneCurrentValue() const;

protected:
    KviInvertedColorBitmap();

    std::shared_ptr<System::Windows::Freezable> CreateInstanceCore() const override;
};

}  // namespace Kestrava::Imaging
