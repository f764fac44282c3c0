#include "managed/KviBitmapFrame.h"

#include "managed/Internal/KvBitmapSourceAccess.h"
#include "platform/dotnet/Exception.h"

namespace Kestrava::Imaging {

namespace {

constexpr const char* kDisposed = "The KviBitmapSource instance has been disposed.";

}  // namespace

KviBitmapFrame::KviBitmapFrame() = default;

KviBitmapFrame::~KviBitmapFrame() = default;

KviBitmapFrame::KviBitmapFrame(const std::shared_ptr<Core::KvBitmapSource>& bitmap)
    : KviBitmapFrame(bitmap, KviBitmapCodec::Unknown) {}

KviBitmapFrame::KviBitmapFrame(const std::shared_ptr<Core::KvBitmapSource>& bitmap, KviBitmapCodec codec) {
    if (!bitmap) {
        throw System::ArgumentNullException("bitmap");
    }
    SetCore(bitmap, codec);
}

void KviBitmapFrame::SetCore(const std::shared_ptr<Core::KvBitmapSource>& bitmap, KviBitmapCodec codec) {
    if (!Internal::KvBitmapSourceAccess::Native(*bitmap)) {
        throw System::ArgumentException(kDisposed, "bitmap");
    }
    m_corebm = bitmap;
    m_format = bitmap->Format();
    m_dpiX = bitmap->DpiX();
    m_dpiY = bitmap->DpiY();
    m_width = bitmap->PixelWidth();
    m_height = bitmap->PixelHeight();
    m_codec = codec;
}

std::shared_ptr<Core::KvBitmapSource> KviBitmapFrame::DecodeCoreBitmap() { return m_corebm; }

}  // namespace Kestrava::Imaging
