/*
 * Converts one page between files or between streams with a single engine call. Both overloads
 * check the arguments, build the load and save options from the current settings, translate
 * container and codec into one engine format code, and turn a failed HRESULT into an exception
 * that names source, frame, target and error. The settings are read at each call, so a change
 * affects only later conversions.
 */
#include "managed/KviImageConverter.h"


#include "api/kvi.h"
#include "managed/ErrorFormatter.h"
#include "managed/Internal/StreamAdapter.h"
#include "managed/KestravaImagingException.h"
#include "platform/dotnet/Exception.h"

namespace Kestrava::Imaging {

namespace {

// There is no page to look at: an unlisted TIFF codec is LZW, and the formats the
// engine does not write are refused here.
KvWicFileFormat TranslateFileFormat(KviContainerFormat container, KviBitmapCodec codec) {
    // The codec counts only for TIFF; for the other containers it is ignored. Png with codec Jpeg,
    // for example, still gives KvWicFileFormat_PNG.
    switch (container) {
        case KviContainerFormat::Tiff:
            switch (codec) {
                // Group 3 has no code of its own here: asking for it writes CCITT4, the same as
                // Group 4.
                case KviBitmapCodec::FaxGroup3:
                case KviBitmapCodec::FaxGroup4:
                    return KvWicFileFormat_TIFF_CCITT4;
                case KviBitmapCodec::TiffFlate:
                    return KvWicFileFormat_TIFF_Deflate;
                case KviBitmapCodec::TiffRaw:
                    return KvWicFileFormat_TIFF;
                case KviBitmapCodec::Jpeg:
                    return KvWicFileFormat_TIFF_JPEG;
                default:
                    return KvWicFileFormat_TIFF_LZW;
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
        case KviContainerFormat::JpegXR:
            throw System::NotImplementedException("JPEG XR file format not supported.");
        case KviContainerFormat::Pcx:
            throw System::NotImplementedException("PCX file format not supported.");
        // Reached only by a value outside the listed containers, hence a different exception from
        // the known but unsupported formats above.
        default:
            throw System::InvalidOperationException("Unrecognized file format.");
    }
}

// Must run before the index is cast to UINT, where -1 would turn into 4294967295 and ask the
// engine for a huge page number. There is no upper check here, since the page count is not known
// at this point.
void CheckFrameIndex(int frameIndex) {
    if (frameIndex < 0) {
        throw System::ArgumentOutOfRangeException("frameIndex", "frameIndex must be non-negative");
    }
}

}  // namespace

void KviImageConverter::Quality(int value) {
    // Both ends are allowed: 0 and 100 pass, -1 and 101 throw. The check comes before the
    // assignment, so a refused value leaves the earlier quality in place.
    if (value < 0 || value > 100) {
        throw System::ArgumentOutOfRangeException("value", "Quality must be in the range 0-100.");
    }
    m_quality = value;
}

namespace {

// All zero but the size: stop at the first error, unlike the short load forms.
KviLoadOption LoadOption() { return KviLoadOption(); }

KviSaveOption SaveOption(bool append, bool overwrite, int quality, int compression) {
    KviSaveOption option;
    // The engine structure takes its flags as 1 or 0 rather than as bool.
    option.append = append ? 1 : 0;
    option.overwrite = overwrite ? 1 : 0;
    option.quality = quality;
    option.compression = compression;
    return option;
}

}  // namespace

void KviImageConverter::ConvertFile(const std::string& sourcePath, int frameIndex, const std::string& outPath,
                                    KviContainerFormat format, KviBitmapCodec codec) {
    CheckFrameIndex(frameIndex);
    const KviLoadOption loadOption = LoadOption();
    const KviSaveOption saveOption = SaveOption(m_append, m_overwrite, m_quality, m_compression);
    // Translated before the engine is called, so an unsupported format throws while the output
    // file is still untouched.
    const KvWicFileFormat code = TranslateFileFormat(format, codec);
    const HRESULT hr =
        Kvi_ConvertFile(sourcePath.c_str(), UINT(frameIndex), &loadOption, outPath.c_str(), code, &saveOption);
    // FAILED is true only for negative codes, so a success code other than S_OK also counts as
    // converted.
    if (FAILED(hr)) {
        throw KestravaImagingException("Kvi_ConvertFile failed." + ErrorFormatter::FromLocalPath(sourcePath) +
                                           ErrorFormatter::FromFrameIndex(frameIndex) +
                                           ErrorFormatter::FromLocalPath(outPath) + ErrorFormatter::FromHR(hr),
                                       hr);
    }
}

void KviImageConverter::ConvertFile(const std::shared_ptr<System::IO::Stream>& sourceStream, int frameIndex,
                                    const std::shared_ptr<System::IO::Stream>& outStream, KviContainerFormat format,
                                    KviBitmapCodec codec) {
    // Null streams are reported before a bad frame index, and the source before the target when
    // both are null.
    if (!sourceStream) {
        throw System::ArgumentNullException("sourceStream");
    }
    if (!outStream) {
        throw System::ArgumentNullException("outStream");
    }
    CheckFrameIndex(frameIndex);
    const KviLoadOption loadOption = LoadOption();
    const KviSaveOption saveOption = SaveOption(m_append, m_overwrite, m_quality, m_compression);
    // These locals keep the COM adapters alive for the whole engine call and release them on every
    // way out, including a throw from the format translation below.
    const KvComPtr<IStream> source = Internal::StreamAdapter::Create(sourceStream);
    const KvComPtr<IStream> target = Internal::StreamAdapter::Create(outStream);
    const KvWicFileFormat code = TranslateFileFormat(format, codec);
    const HRESULT hr = Kvi_ConvertFile(source.get(), UINT(frameIndex), &loadOption, target.get(), code, &saveOption);
    if (FAILED(hr)) {
        throw KestravaImagingException("Kvi_ConvertFile failed." + ErrorFormatter::FromStream(sourceStream.get()) +
                                           ErrorFormatter::FromFrameIndex(frameIndex) +
                                           ErrorFormatter::FromStream(outStream.get()) + ErrorFormatter::FromHR(hr),
                                       hr);
    }
}

}  // namespace Kestrava::Imaging
