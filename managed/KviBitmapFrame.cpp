#include "managed/KviBitmapFrame.h"

#include "managed/Internal/DecoderSource.h"
#include "managed/Internal/KvBitmapSourceAccess.h"
#include "managed/KviBitmapDecoder.h"
#include "managed/KviBitmapSource.h"
#include "platform/dotnet/Exception.h"

namespace Kestrava::Imaging {

namespace {

constexpr const char* kDisposed = "The KviBitmapSource instance has been disposed.";

}  // namespace

KviBitmapFrame::KviBitmapFrame() = default;

KviBitmapFrame::~KviBitmapFrame() = default;

KviBitmapFrame::KviBitmapFrame(const std::shared_ptr<KviBitmapSource>& bitmap)
    : KviBitmapFrame(bitmap, KviBitmapCodec::Unknown) {}

KviBitmapFrame::KviBitmapFrame(const std::shared_ptr<KviBitmapSource>& bitmap, KviBitmapCodec codec) {
    if (!bitmap) {
        throw System::ArgumentNullException("bitmap");
    }
    const std::shared_ptr<Core::KvBitmapSource> core = bitmap->CoreBitmap();
    if (!core) {
        throw System::ArgumentException(kDisposed, "bitmap");
    }
    SetCore(core, codec);
    m_bitmap = bitmap;
}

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

std::shared_ptr<KviBitmapDecoder> KviBitmapFrame::Decoder() const {
    return std::const_pointer_cast<KviBitmapDecoder>(m_decoder.lock());
}

std::shared_ptr<System::Windows::Media::Imaging::BitmapPalette> KviBitmapFrame::Palette() const {
    if (m_palette) {
        return m_palette;
    }
    if (m_format.BitsPerPixel() > 8) {
        return nullptr;
    }
    if (m_bitmap) {
        return m_bitmap->Palette();
    }
    if (!m_source) {
        const std::shared_ptr<Core::KvBitmapPalette> core = m_corebm ? m_corebm->Palette() : nullptr;
        return core ? KviBitmapSource::ToBitmapPalette(core) : nullptr;
    }
    m_palette = m_source->GetPalette(m_frameIndex);
    return m_palette;
}

std::shared_ptr<Core::KvBitmapSource> KviBitmapFrame::DecodeCoreBitmap() {
    if (!m_corebm && m_source) {
        m_corebm = m_source->GetCoreBitmap(m_frameIndex);
    }
    return m_corebm;
}

std::shared_ptr<KviBitmapSource> KviBitmapFrame::DecodeBitmap() {
    if (m_bitmap) {
        return m_bitmap;
    }
    if (m_corebm) {
        m_bitmap = std::make_shared<KviBitmapSource>(m_corebm);
    } else if (m_source) {
        m_bitmap = m_source->GetBitmap(m_frameIndex);
    }
    return m_bitmap;
}

}  // namespace Kestrava::Imaging
