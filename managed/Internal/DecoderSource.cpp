/*
 * Answers a decoder's questions about one image held in a stream, a shared byte buffer or a local
 * file. A factory sets one of the three, and the queries then test for the stream first, the
 * buffer second and otherwise use the path. File info, frame info and palettes come from engine
 * calls, whose failing HRESULT becomes an exception naming the source; bitmaps come from
 * constructors that take the same source and frame index. No result is cached, so each query goes
 * to the engine or builds a bitmap anew. A frame keeps a shared pointer to this object, which
 * therefore outlives the decoder if a frame does.
 */
#include "managed/Internal/DecoderSource.h"

#include "managed/Core/KvWriteableBitmap.h"
#include "managed/Core/WICPixelFormats.h"
#include "managed/ErrorFormatter.h"
#include "managed/Internal/KvBitmapSourceAccess.h"
#include "managed/Internal/StreamAdapter.h"
#include "managed/KestravaImagingException.h"
#include "managed/KviBitmapFrame.h"
#include "managed/KviBitmapSource.h"
#include "managed/KviWriteableBitmap.h"

namespace Kestrava::Imaging::Internal {

namespace {

// Handed to StreamAdapter::Create by the stream branch of each engine query below.
constexpr const char* kNoAdapter = "Failed to allocate a StreamAdapter.";

}  // namespace

// Shares the bytes instead of copying them, so the vector lives at least as long as this source
// and the frames that point to it.
std::shared_ptr<DecoderSource> DecoderSource::FromBuffer(std::shared_ptr<const std::vector<uint8_t>> buffer) {
    std::shared_ptr<DecoderSource> source(new DecoderSource());
    source->m_buffer = std::move(buffer);
    return source;
}

// Keeps both forms: the path goes to the engine and into most messages, while the URI itself
// serves the failure message of GetFileInfo.
std::shared_ptr<DecoderSource> DecoderSource::FromUri(const System::Uri& uri) {
    std::shared_ptr<DecoderSource> source(new DecoderSource());
    source->m_uri = uri;
    source->m_path = uri.LocalPath();
    return source;
}

std::shared_ptr<DecoderSource> DecoderSource::FromStream(std::shared_ptr<System::IO::Stream> stream) {
    std::shared_ptr<DecoderSource> source(new DecoderSource());
    source->m_stream = std::move(stream);
    return source;
}

// Tests the members in the same order as the queries, so the message names the source that was
// actually read. A new kind of source has to be added in both places.
std::string DecoderSource::Piece() const {
    if (m_stream) {
        return ErrorFormatter::FromStream(m_stream.get());
    }
    if (m_buffer) {
        return ErrorFormatter::FromByteArray(*m_buffer);
    }
    return ErrorFormatter::FromLocalPath(m_path);
}

// Does not return, so callers carry on below it only with a successful result. For frame 2 of a
// file the message reads: Kvi_GetImageInfo failed.(File: "/a.tif")(frameIndex: 2)(HRESULT: ...).
// The code is also passed separately, so a handler needn't parse the text.
void DecoderSource::ThrowFailure(const char* message, int frameIndex, HRESULT hr) const {
    throw KestravaImagingException(message + Piece() + ErrorFormatter::FromFrameIndex(frameIndex) +
                                       ErrorFormatter::FromHR(hr),
                                   hr);
}

KviFileInfo DecoderSource::GetFileInfo() const {
    KviFileInfo info;
    // Declared outside the branches because the stream adapter exists only within its own, while
    // the result is checked once for all three.
    HRESULT hr;
    if (m_stream) {
        const KvComPtr<IStream> adapter = StreamAdapter::Create(m_stream, kNoAdapter);
        hr = Kvi_GetFileInfo(adapter.get(), &info);
    } else if (m_buffer) {
        hr = Kvi_GetFileInfo(m_buffer->data(), UINT(m_buffer->size()), &info);
    } else {
        hr = Kvi_GetFileInfo(m_path.c_str(), &info);
    }
    if (FAILED(hr)) {
        // Differs from Piece in the last case: the URI is described rather than the path, so one
        // that isn't a file URI shows as (Uri: "...") instead of (File: "..."). No frame index is
        // added, as the query concerns the whole file.
        const std::string source = m_stream   ? ErrorFormatter::FromStream(m_stream.get())
                                   : m_buffer ? ErrorFormatter::FromByteArray(*m_buffer)
                                              : ErrorFormatter::FromUri(*m_uri);
        throw KestravaImagingException("Kvi_GetFileInfo failed." + source + ErrorFormatter::FromHR(hr), hr);
    }
    return info;
}

std::shared_ptr<KviBitmapFrame> DecoderSource::GetFrame(int frameIndex,
                                                        std::weak_ptr<const KviBitmapDecoder> decoder) const {
    KviImageInfo info;
    HRESULT hr;
    if (m_stream) {
        const KvComPtr<IStream> adapter = StreamAdapter::Create(m_stream, kNoAdapter);
        // The engine takes an unsigned index, so -1 arrives there as 4294967295, while a failure
        // message still shows the caller's -1.
        hr = Kvi_GetImageInfo(adapter.get(), UINT(frameIndex), &info);
    } else if (m_buffer) {
        hr = Kvi_GetImageInfo(m_buffer->data(), UINT(m_buffer->size()), UINT(frameIndex), &info);
    } else {
        hr = Kvi_GetImageInfo(m_path.c_str(), UINT(frameIndex), &info);
    }
    if (FAILED(hr)) {
        ThrowFailure("Kvi_GetImageInfo failed.", frameIndex, hr);
    }
    std::shared_ptr<KviBitmapFrame> frame(new KviBitmapFrame());
    // If the decoder is already gone, lock gives an empty pointer and the frame is still made.
    frame->m_decoder = std::const_pointer_cast<KviBitmapDecoder>(decoder.lock());
    // Requires this object to be owned by a shared_ptr, which the three factories ensure; on an
    // object owned otherwise shared_from_this would throw.
    frame->m_source = shared_from_this();
    frame->m_frameIndex = frameIndex;
    // The engine's page limits keep the sizes within int.
    frame->m_width = int(info.width);
    frame->m_height = int(info.height);
    // Not above 0 includes NaN.
    frame->m_dpiX = info.dpiX > 0 ? info.dpiX : 96.0;
    // Each axis falls back by itself: 300 across and 0 down give 300 by 96.
    frame->m_dpiY = info.dpiY > 0 ? info.dpiY : 96.0;
    // The result is not tested: for a GUID outside the table, such as 8bppAlpha, m_format keeps
    // the value the frame was constructed with.
    Core::PixelFormatFromGuid(info.pixelFormat, &frame->m_format);
    frame->m_codec = CodecOf(info.fileFormat);
    return frame;
}

std::shared_ptr<Core::KvBitmapPalette> DecoderSource::GetCorePalette(int frameIndex) const {
    KviPaletteInfo record;
    HRESULT hr;
    if (m_stream) {
        const KvComPtr<IStream> adapter = StreamAdapter::Create(m_stream, kNoAdapter);
        hr = Kvi_GetImagePalette(adapter.get(), UINT(frameIndex), &record);
    } else if (m_buffer) {
        hr = Kvi_GetImagePalette(m_buffer->data(), UINT(m_buffer->size()), UINT(frameIndex), &record);
    } else {
        hr = Kvi_GetImagePalette(m_path.c_str(), UINT(frameIndex), &record);
    }
    if (FAILED(hr)) {
        ThrowFailure("Kvi_GetImagePalette failed.", frameIndex, hr);
    }
    // Translates the engine's record into a palette object; a null result means there were no
    // colours to build one from.
    std::shared_ptr<Core::KvBitmapPalette> palette = KvBitmapSourceAccess::TranslatePalette(record);
    if (!palette) {
        // A record of colours with none: the palette's own entry-count error.
        palette = std::make_shared<Core::KvBitmapPalette>(std::span<const System::Windows::Media::Color>());
    }
    return palette;
}

// Fetches through GetCorePalette, so engine failures surface with the same message, then converts
// to the platform's palette type.
std::shared_ptr<System::Windows::Media::Imaging::BitmapPalette> DecoderSource::GetPalette(int frameIndex) const {
    return KviBitmapSource::ToBitmapPalette(GetCorePalette(frameIndex));
}

// Builds a new bitmap on each call. Errors come from the bitmap's constructor and do not pass
// through ThrowFailure.
std::shared_ptr<Core::KvBitmapSource> DecoderSource::GetCoreBitmap(int frameIndex) const {
    if (m_stream) {
        return std::make_shared<Core::KvWriteableBitmap>(m_stream, frameIndex);
    }
    if (m_buffer) {
        // The span only views the shared vector, which this source keeps alive while the
        // constructor runs.
        return std::make_shared<Core::KvWriteableBitmap>(std::span<const uint8_t>(*m_buffer), frameIndex);
    }
    // The path as stored: a name holding "%20" or "#" reaches the engine unchanged.
    return std::make_shared<Core::KvWriteableBitmap>(System::Uri(m_path), frameIndex);
}

// Same choice of source as GetCoreBitmap, but yields the public bitmap type; the two must stay in
// step.
std::shared_ptr<KviBitmapSource> DecoderSource::GetBitmap(int frameIndex) const {
    if (m_stream) {
        return std::make_shared<KviWriteableBitmap>(m_stream, frameIndex);
    }
    if (m_buffer) {
        return std::make_shared<KviWriteableBitmap>(std::span<const uint8_t>(*m_buffer), frameIndex);
    }
    // Built from the stored path and not from m_uri, for the reason given in GetCoreBitmap.
    return std::make_shared<KviWriteableBitmap>(System::Uri(m_path), frameIndex);
}

// Exact codes are matched first; the default then takes the run of codes from TIFF to TIFF_Deflate
// as Tiff. That test relies on the order of the engine's enumeration, so a code inserted into the
// run would count as Tiff too.
KviContainerFormat DecoderSource::ContainerFormatOf(KvWicFileFormat code) {
    switch (code) {
        case KvWicFileFormat_BMP:
            return KviContainerFormat::Bmp;
        case KvWicFileFormat_GIF:
            return KviContainerFormat::Gif;
        case KvWicFileFormat_ICO:
            return KviContainerFormat::Ico;
        case KvWicFileFormat_PCX:
            return KviContainerFormat::Pcx;
        case KvWicFileFormat_PNG:
            return KviContainerFormat::Png;
        case KvWicFileFormat_JPEG:
            return KviContainerFormat::Jpeg;
        case KvWicFileFormat_JPEG2000:
            return KviContainerFormat::Jpx;
        case KvWicFileFormat_JPEGXR:
            return KviContainerFormat::JpegXR;
        case KvWicFileFormat_TIFF_Multi:
        case KvWicFileFormat_TIFF_Other:
            return KviContainerFormat::Tiff;
        default:
            return code >= KvWicFileFormat_TIFF && code <= KvWicFileFormat_TIFF_Deflate ? KviContainerFormat::Tiff
                                                                                         : KviContainerFormat::Unknown;
    }
}

// Tells how the pixels are compressed, not what file holds them. TIFF_Multi and TIFF_Other have no
// case here and give Unknown, although ContainerFormatOf reports Tiff for them.
KviBitmapCodec DecoderSource::CodecOf(KvWicFileFormat code) {
    switch (code) {
        case KvWicFileFormat_BMP:
            return KviBitmapCodec::Bmp;
        case KvWicFileFormat_GIF:
            return KviBitmapCodec::Gif;
        case KvWicFileFormat_ICO:
            return KviBitmapCodec::Ico;
        case KvWicFileFormat_PCX:
            return KviBitmapCodec::Pcx;
        // The plain TIFF code stands for uncompressed data; the compressed variants have codes of
        // their own below.
        case KvWicFileFormat_TIFF:
            return KviBitmapCodec::TiffRaw;
        case KvWicFileFormat_TIFF_LZW:
            return KviBitmapCodec::TiffLzw;
        case KvWicFileFormat_TIFF_CCITT3:
            return KviBitmapCodec::FaxGroup3;
        case KvWicFileFormat_TIFF_CCITT4:
            return KviBitmapCodec::FaxGroup4;
        // JPEG data inside a TIFF and a JPEG file give the same codec, so the container can't be
        // inferred from it.
        case KvWicFileFormat_TIFF_JPEG:
        case KvWicFileFormat_JPEG:
            return KviBitmapCodec::Jpeg;
        case KvWicFileFormat_TIFF_Deflate:
            return KviBitmapCodec::TiffFlate;
        case KvWicFileFormat_PNG:
            return KviBitmapCodec::Png;
        case KvWicFileFormat_JPEG2000:
            return KviBitmapCodec::Jpeg2000;
        case KvWicFileFormat_JPEGXR:
            return KviBitmapCodec::JpegXR;
        default:
            // PackBits (16) included: no codec of its own.
            return KviBitmapCodec::Unknown;
    }
}

}  // namespace Kestrava::Imaging::Internal
