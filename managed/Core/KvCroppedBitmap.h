// A rectangle of the source, given in device-independent units or in pixels.
#pragma once

#include <memory>

#include "managed/Core/KvBitmapSource.h"
#include "platform/dotnet/Int32Rect.h"
#include "platform/dotnet/Rect.h"

namespace Kestrava::Imaging::Core {

class KESTRAVA_API KvCroppedBitmap : public KvBitmapSource {
public:
    KvCroppedBitmap(const std::shared_ptr<const KvBitmapSource>& source, const System::Windows::Rect& sourceRect);
    KvCroppedBitmap(const std::shared_ptr<const KvBitmapSource>& source, const System::Windows::Int32Rect& sourceRect);

protected:
    KvCroppedBitmap();

private:
    void Create(const KvComPtr<IWICBitmapSource>& bitmap, const RECT& rect);
};

}  // namespace Kestrava::Imaging::Core
