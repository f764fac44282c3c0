// Converts one page of an image file or stream into another file or stream of a
// chosen container and codec in one engine call; a page that needs no change is
// copied without decoding. No bitmap reaches the caller.
#pragma once

#include <memory>
#include <string>

#include "managed/Enumerations.h"
#include "platform/dotnet/KestravaApi.h"
#include "platform/dotnet/Stream.h"

namespace Kestrava::Imaging {

class KESTRAVA_API KviImageConverter final {
public:
    KviImageConverter() = default;

    int Quality() const noexcept { return m_quality; }
    // 0 to 100, else ArgumentOutOfRangeException "Quality must be in the range 0-100."
    // for "value".
    void Quality(int value);
    bool Overwrite() const noexcept { return m_overwrite; }
    void Overwrite(bool value) noexcept { m_overwrite = value; }
    bool Append() const noexcept { return m_append; }
    void Append(bool value) noexcept { m_append = value; }

    // A negative frame index raises ArgumentOutOfRangeException "frameIndex must be
    // non-negative" for "frameIndex"; Ico, Jpx, JpegXR and Pcx NotImplementedException;
    // an engine failure KestravaImagingException with its HRESULT. The load stops at
    // the first error in the page.
    void ConvertFile(const std::string& sourcePath, int frameIndex, const std::string& outPath,
                     KviContainerFormat format, KviBitmapCodec codec);
    // Null streams raise ArgumentNullException "sourceStream" and "outStream".
    void ConvertFile(const std::shared_ptr<System::IO::Stream>& sourceStream, int frameIndex,
                     const std::shared_ptr<System::IO::Stream>& outStream, KviContainerFormat format,
                     KviBitmapCodec codec);

private:
    int m_quality = 80;
    int m_compression = 80;
    bool m_overwrite = false;
    bool m_append = false;
};

}  // namespace Kestrava::Imaging
