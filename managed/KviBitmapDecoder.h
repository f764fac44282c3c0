// Opens an image file (a file URI), a stream or a byte array, reads the container's
// format and page count, and offers the pages as a read-only list of frames, each
// made on first access and decoded only when asked.
//
// Hold a decoder by std::shared_ptr: its frames refer to it weakly (Decoder() is null
// for frames of a decoder held otherwise, and once it is gone). The decoder holds
// its frames; a frame holds what the decoder reads from, never the decoder, so no
// cycle keeps either alive. The caller's array and stream are kept by reference and
// must stay valid and unchanged while frames are made or decoded. Creation options
// are accepted and ignored.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "managed/Core/KvBitmapPalette.h"
#include "managed/Core/KvBitmapSource.h"
#include "managed/Enumerations.h"
#include "managed/KviBitmapFrame.h"
#include "platform/dotnet/BitmapPalette.h"
#include "platform/dotnet/BitmapSource.h"
#include "platform/dotnet/KestravaApi.h"
#include "platform/dotnet/ReadOnlyCollection.h"
#include "platform/dotnet/Stream.h"
#include "platform/dotnet/Uri.h"

namespace Kestrava::Imaging {

class KviBitmapSource;

namespace Internal {
class DecoderSource;
class FrameCollection;
}  // namespace Internal

class KESTRAVA_API KviBitmapDecoder final : public std::enable_shared_from_this<KviBitmapDecoder> {
public:
    using FrameList = System::Collections::ObjectModel::ReadOnlyCollection<std::shared_ptr<KviBitmapFrame>>;

    // Null raises ArgumentNullException "bitmapBuffer", an empty array
    // ArgumentException "bitmapBuffer length cannot be 0.".
    KviBitmapDecoder(std::shared_ptr<const std::vector<uint8_t>> bitmapBuffer,
                     System::Windows::Media::Imaging::BitmapCreateOptions createOptions);
    // Only a file URI: another raises NotSupportedException "Only file URIs are
    // supported." with the URI's piece, before the engine is called.
    KviBitmapDecoder(const System::Uri& bitmapUri, System::Windows::Media::Imaging::BitmapCreateOptions createOptions);
    // Null raises ArgumentNullException "bitmapStream".
    KviBitmapDecoder(std::shared_ptr<System::IO::Stream> bitmapStream,
                     System::Windows::Media::Imaging::BitmapCreateOptions createOptions);
    ~KviBitmapDecoder();

    KviBitmapDecoder(const KviBitmapDecoder&) = delete;
    KviBitmapDecoder& operator=(const KviBitmapDecoder&) = delete;

    std::shared_ptr<FrameList> Frames() const;
    KviContainerFormat ContainerFormat() const noexcept { return m_format; }

    // The layer's own calls: a page's description (a new frame, not the one in
    // Frames), its palette, and the page decoded anew.
    std::shared_ptr<KviBitmapFrame> GetFrame(int frameIndex) const;
    std::shared_ptr<System::Windows::Media::Imaging::BitmapPalette> GetPalette(int frameIndex) const;
    std::shared_ptr<Core::KvBitmapPalette> GetCorePalette(int frameIndex) const;
    std::shared_ptr<Core::KvBitmapSource> GetCoreBitmap(int frameIndex) const;
    std::shared_ptr<KviBitmapSource> GetBitmap(int frameIndex) const;

private:
    void Open();

    std::shared_ptr<Internal::DecoderSource> m_source;
    std::shared_ptr<Internal::FrameCollection> m_collection;
    std::shared_ptr<FrameList> m_frames;
    KviContainerFormat m_format = KviContainerFormat::Unknown;
};

}  // namespace Kestrava::Imaging
