// What a decoder reads from (the caller's stream, the local path of a file URI, or the
// caller's byte array, kept by reference) and the engine calls it makes there: the
// file's record, a page's description, palette and pixels. Shared by the decoder and
// its frames, so a frame goes on decoding after the caller dropped its decoder.
//
// Each stream call gets an adapter of its own, held for that call. The caller's
// stream or array must stay valid and unchanged while frames are made or decoded.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/kvi.h"
#include "managed/Core/KvBitmapPalette.h"
#include "managed/Core/KvBitmapSource.h"
#include "managed/Enumerations.h"
#include "platform/dotnet/BitmapPalette.h"
#include "platform/dotnet/Stream.h"
#include "platform/dotnet/Uri.h"

namespace Kestrava::Imaging {
class KviBitmapDecoder;
class KviBitmapFrame;
class KviBitmapSource;
}  // namespace Kestrava::Imaging

namespace Kestrava::Imaging::Internal {

class DecoderSource final : public std::enable_shared_from_this<DecoderSource> {
public:
    static std::shared_ptr<DecoderSource> FromBuffer(std::shared_ptr<const std::vector<uint8_t>> buffer);
    // The URI must be a file URI; its local path is the source.
    static std::shared_ptr<DecoderSource> FromUri(const System::Uri& uri);
    static std::shared_ptr<DecoderSource> FromStream(std::shared_ptr<System::IO::Stream> stream);

    // The file's record; a failure raises "Kvi_GetFileInfo failed." with the piece of
    // the array, URI or stream.
    KviFileInfo GetFileInfo() const;
    // A new frame describing the page, linked weakly to decoder.
    std::shared_ptr<KviBitmapFrame> GetFrame(int frameIndex, std::weak_ptr<const KviBitmapDecoder> decoder) const;
    std::shared_ptr<Core::KvBitmapPalette> GetCorePalette(int frameIndex) const;
    std::shared_ptr<System::Windows::Media::Imaging::BitmapPalette> GetPalette(int frameIndex) const;
    // The page decoded again on every call: a new core writeable bitmap, or a new
    // platform-facing writeable bitmap.
    std::shared_ptr<Core::KvBitmapSource> GetCoreBitmap(int frameIndex) const;
    std::shared_ptr<KviBitmapSource> GetBitmap(int frameIndex) const;

    static KviContainerFormat ContainerFormatOf(KvWicFileFormat code);
    static KviBitmapCodec CodecOf(KvWicFileFormat code);

private:
    DecoderSource() = default;

    // The piece naming the source in a failure message.
    std::string Piece() const;
    [[noreturn]] void ThrowFailure(const char* message, int frameIndex, HRESULT hr) const;

    std::shared_ptr<System::IO::Stream> m_stream;
    std::string m_path;
    std::optional<System::Uri> m_uri;
    std::shared_ptr<const std::vector<uint8_t>> m_buffer;
};

}  // namespace Kestrava::Imaging::Internal
