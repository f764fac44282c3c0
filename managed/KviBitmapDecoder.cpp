/*
 * Checks the input, wraps it in a DecoderSource and reads the file's record once, in Open, which
 * fixes the page count and container format. Each constructor must set m_source before calling
 * Open. Afterwards Frames hands out the caching list, while the other page calls go straight to
 * the source and leave that cache alone.
 */
#include "managed/KviBitmapDecoder.h"

#include <climits>

#include "managed/ErrorFormatter.h"
#include "managed/Internal/DecoderSource.h"
#include "managed/Internal/FrameCollection.h"
#include "platform/dotnet/Exception.h"

namespace Kestrava::Imaging {

KviBitmapDecoder::KviBitmapDecoder(std::shared_ptr<const std::vector<uint8_t>> bitmapBuffer,
                                   System::Windows::Media::Imaging::BitmapCreateOptions) {
    if (!bitmapBuffer) {
        throw System::ArgumentNullException("bitmapBuffer");
    }
    if (bitmapBuffer->empty()) {
        throw System::ArgumentException("bitmapBuffer length cannot be 0.", "bitmapBuffer");
    }
    // No .NET array is longer; the engine takes a 32-bit size.
    if (bitmapBuffer->size() > size_t(INT32_MAX)) {
        throw System::ArgumentOutOfRangeException("bitmapBuffer");
    }
    m_source = Internal::DecoderSource::FromBuffer(std::move(bitmapBuffer));
    Open();
}

KviBitmapDecoder::KviBitmapDecoder(const System::Uri& bitmapUri, System::Windows::Media::Imaging::BitmapCreateOptions) {
    if (!bitmapUri.IsFile()) {
        throw System::NotSupportedException("Only file URIs are supported." + ErrorFormatter::FromUri(bitmapUri));
    }
    m_source = Internal::DecoderSource::FromUri(bitmapUri);
    Open();
}

KviBitmapDecoder::KviBitmapDecoder(std::shared_ptr<System::IO::Stream> bitmapStream,
                                   System::Windows::Media::Imaging::BitmapCreateOptions) {
    if (!bitmapStream) {
        throw System::ArgumentNullException("bitmapStream");
    }
    m_source = Internal::DecoderSource::FromStream(std::move(bitmapStream));
    Open();
}

KviBitmapDecoder::~KviBitmapDecoder() = default;

// A failure to read the record leaves through the constructor, so no decoder exists without its
// list and format. A frameCount of 3000000000 is listed as 2147483647.
void KviBitmapDecoder::Open() {
    const KviFileInfo info = m_source->GetFileInfo();
    // A count above what an int holds cannot be indexed anyway.
    const int count = info.frameCount > UINT(INT32_MAX) ? INT32_MAX : int(info.frameCount);
    m_collection = std::make_shared<Internal::FrameCollection>(m_source, count);
    // The list is a read-only view of the same collection; m_collection is kept beside it because
    // BindDecoder is not reachable through the view.
    m_frames = std::make_shared<FrameList>(m_collection);
    m_format = Internal::DecoderSource::ContainerFormatOf(info.fileFormat);
}

std::shared_ptr<KviBitmapDecoder::FrameList> KviBitmapDecoder::Frames() const {
    // The link cannot be made while constructing: there is no owner yet.
    m_collection->BindDecoder(weak_from_this());
    return m_frames;
}

std::shared_ptr<KviBitmapFrame> KviBitmapDecoder::GetFrame(int frameIndex) const {
    // The index is passed on unchecked, here and in the calls below. IndexOf on Frames does not
    // find this frame, since it compares by identity.
    return m_source->GetFrame(frameIndex, weak_from_this());
}

std::shared_ptr<System::Windows::Media::Imaging::BitmapPalette> KviBitmapDecoder::GetPalette(int frameIndex) const {
    return m_source->GetPalette(frameIndex);
}

std::shared_ptr<Core::KvBitmapPalette> KviBitmapDecoder::GetCorePalette(int frameIndex) const {
    return m_source->GetCorePalette(frameIndex);
}

std::shared_ptr<Core::KvBitmapSource> KviBitmapDecoder::GetCoreBitmap(int frameIndex) const {
    return m_source->GetCoreBitmap(frameIndex);
}

std::shared_ptr<KviBitmapSource> KviBitmapDecoder::GetBitmap(int frameIndex) const {
    return m_source->GetBitmap(frameIndex);
}

}  // namespace Kestrava::Imaging
