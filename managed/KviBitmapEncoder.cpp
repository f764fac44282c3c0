#include "managed/KviBitmapEncoder.h"

#include <climits>

#include "api/kvi.h"
#include "managed/ErrorFormatter.h"
#include "managed/Internal/KvBitmapSourceAccess.h"
#include "managed/Internal/StreamAdapter.h"
#include "managed/KestravaImagingException.h"
#include "platform/dotnet/Exception.h"
#include "platform/dotnet/List.h"
#include "platform/dotnet/MemoryStream.h"

namespace Kestrava::Imaging {

namespace {

// The engine's code for the container and the frame's codec and format.
KvWicFileFormat TranslateFileFormat(KviContainerFormat container, const KviBitmapFrame& frame) {
    switch (container) {
        case KviContainerFormat::Tiff:
            switch (frame.Codec()) {
                case KviBitmapCodec::FaxGroup3:
                case KviBitmapCodec::FaxGroup4:
                    return KvWicFileFormat_TIFF_CCITT4;
                case KviBitmapCodec::TiffLzw:
                    return KvWicFileFormat_TIFF_LZW;
                case KviBitmapCodec::TiffFlate:
                    return KvWicFileFormat_TIFF_Deflate;
                case KviBitmapCodec::TiffRaw:
                    return KvWicFileFormat_TIFF;
                case KviBitmapCodec::Jpeg:
                    return KvWicFileFormat_TIFF_JPEG;
                default:
                    // PackBits is not written: bilevel pages go to G4, the rest to LZW.
                    return frame.Format().BitsPerPixel() == 1 ? KvWicFileFormat_TIFF_CCITT4 : KvWicFileFormat_TIFF_LZW;
            }
        case KviContainerFormat::Jpeg:
            return KvWicFileFormat_JPEG;
        case KviContainerFormat::Bmp:
            return KvWicFileFormat_BMP;
        case KviContainerFormat::Png:
            return KvWicFileFormat_PNG;
        case KviContainerFormat::Gif:
            return KvWicFileFormat_GIF;
        case KviContainerFormat::Ico:
            throw System::NotImplementedException("ICO file format not supported.");
        case KviContainerFormat::Jpx:
            throw System::NotImplementedException("JPX file format not supported.");
        // The engine refuses these two itself.
        case KviContainerFormat::JpegXR:
            return KvWicFileFormat_JPEGXR;
        case KviContainerFormat::Pcx:
            return KvWicFileFormat_PCX;
        default:
            throw System::InvalidOperationException("Unrecognized file format.");
    }
}

}  // namespace

// Where a save goes: a path, or an adapter over the caller's stream or over a memory
// stream on the caller's bytes; and what names it in a failure, as it is then.
struct KviBitmapEncoder::Target {
    const std::string* path = nullptr;
    const System::IO::Stream* stream = nullptr;
    std::span<const uint8_t> bytes;
    KvComPtr<IStream> adapter;

    std::string Piece() const {
        if (path != nullptr) {
            return ErrorFormatter::FromLocalPath(*path);
        }
        return stream != nullptr ? ErrorFormatter::FromStream(stream) : ErrorFormatter::FromByteArray(bytes);
    }
};

KviBitmapEncoder::KviBitmapEncoder(KviContainerFormat cformat) : m_cformat(cformat) {
    if (cformat == KviContainerFormat::Unknown) {
        throw System::ArgumentOutOfRangeException("cformat", "Unknown is not an acceptable format.");
    }
}

std::shared_ptr<KviBitmapEncoder::FrameList> KviBitmapEncoder::Frames() {
    if (!m_frames) {
        m_frames = std::make_shared<System::Collections::Generic::List<std::shared_ptr<KviBitmapFrame>>>();
    }
    return m_frames;
}

void KviBitmapEncoder::Frames(std::shared_ptr<FrameList> frames) {
    if (!frames) {
        throw System::ArgumentNullException("frames");
    }
    m_frames = std::move(frames);
}

bool KviBitmapEncoder::SupportsMultipleFrames() const noexcept {
    return m_cformat == KviContainerFormat::Tiff || m_cformat == KviContainerFormat::Gif ||
           m_cformat == KviContainerFormat::Jpx;
}

void KviBitmapEncoder::Quality(int value) {
    if (value < 0 || value > 100) {
        throw System::ArgumentOutOfRangeException("value", "Quality must be in the range 0-100.");
    }
    m_quality = value;
}

void KviBitmapEncoder::Save(const std::string& path) {
    CheckFrames();
    Target target;
    target.path = &path;
    SaveFrames(target);
}

void KviBitmapEncoder::Save(const std::shared_ptr<System::IO::Stream>& stream) {
    if (!stream) {
        throw System::ArgumentNullException("stream");
    }
    CheckFrames();
    Target target;
    target.stream = stream.get();
    target.adapter = Internal::StreamAdapter::Create(stream);
    SaveFrames(target);
}

int KviBitmapEncoder::Save(std::span<uint8_t> buffer) {
    if (buffer.size() > size_t(INT32_MAX)) {
        throw System::ArgumentOutOfRangeException("buffer");
    }
    if (buffer.empty()) {
        throw System::ArgumentException("buffer is an empty array.", "buffer");
    }
    CheckFrames();
    auto memory = std::make_shared<System::IO::MemoryStream>(buffer, true);
    Target target;
    target.bytes = buffer;
    target.adapter = Internal::StreamAdapter::Create(memory);
    SaveFrames(target);
    return int(memory->Length());
}

void KviBitmapEncoder::CheckFrames() const {
    const int count = m_frames ? m_frames->Count() : 0;
    if (count == 0 || (count > 1 && !SupportsMultipleFrames())) {
        throw System::InvalidOperationException("No frames set or too many frames set.");
    }
}

void KviBitmapEncoder::SaveFrames(const Target& target) {
    KviSaveOption option;
    option.append = m_append ? 1 : 0;
    option.overwrite = m_overwrite ? 1 : 0;
    option.quality = m_quality;
    option.compression = 80;
    int i = 0;
    for (const std::shared_ptr<KviBitmapFrame>& frame : *m_frames) {
        if (!frame) {
            throw System::InvalidOperationException("Null frame reference in Frames list." +
                                                    ErrorFormatter::FromFrameIndex(i));
        }
        const KvWicFileFormat format = TranslateFileFormat(m_cformat, *frame);
        const std::shared_ptr<Core::KvBitmapSource> bitmap = frame->DecodeCoreBitmap();
        const KvComPtr<IWICBitmapSource> native =
            bitmap ? Internal::KvBitmapSourceAccess::Native(*bitmap) : KvComPtr<IWICBitmapSource>();
        const HRESULT hr = target.path != nullptr
                               ? Kvi_SaveImage(native.get(), target.path->c_str(), format, &option)
                               : Kvi_SaveImage(native.get(), target.adapter.get(), format, &option);
        if (FAILED(hr)) {
            throw KestravaImagingException("Kvi_SaveImage failed." + target.Piece() + ErrorFormatter::FromFrameIndex(i) +
                                               ErrorFormatter::FromBitmapSource(bitmap) + ErrorFormatter::FromHR(hr),
                                           hr);
        }
        option.append = 1;
        option.overwrite = 0;
        ++i;
    }
}

}  // namespace Kestrava::Imaging
