// The source in another pixel format. The source's own format shares its native
// bitmap; formats the engine's colour changes make are independent copies; any
// other of the 25 formats reads the source through a format converter, so both
// follow later changes of a writeable source.
#pragma once

#include <memory>

#include "managed/Core/KvBitmapSource.h"
#include "platform/dotnet/Color.h"
#include "platform/dotnet/PixelFormat.h"

namespace Kestrava::Imaging::Core {

class KESTRAVA_API KvFormatConvertedBitmap : public KvBitmapSource {
public:
    KvFormatConvertedBitmap(const std::shared_ptr<const KvBitmapSource>& source,
                            const System::Windows::Media::PixelFormat& newFormat);
    // Only Pbgra32 (or the source's own format): transparent where the colour is
    // the chroma key.
    KvFormatConvertedBitmap(const std::shared_ptr<const KvBitmapSource>& source,
                            const System::Windows::Media::PixelFormat& newFormat,
                            System::Windows::Media::Color chromaKey);

protected:
    KvFormatConvertedBitmap();

private:
    void ShareSource(const KvComPtr<IWICBitmapSource>& bitmap);
};

}  // namespace Kestrava::Imaging::Core
