// Writes a list of frames as one image file, stream or byte array of one container
// format: one engine save per frame, the first with the caller's overwrite and append
// choice, every later one appended. Frames written before a failing one stay written.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "managed/Enumerations.h"
#include "managed/KviBitmapFrame.h"
#include "platform/dotnet/IList.h"
#include "platform/dotnet/KestravaApi.h"
#include "platform/dotnet/Stream.h"

namespace Kestrava::Imaging {

class KESTRAVA_API KviBitmapEncoder final {
public:
    using FrameList = System::Collections::Generic::IList<std::shared_ptr<KviBitmapFrame>>;

    // Unknown raises ArgumentOutOfRangeException "Unknown is not an acceptable format."
    // for "cformat".
    explicit KviBitmapEncoder(KviContainerFormat cformat);

    // Read while unset: a new empty List, kept. Null raises ArgumentNullException
    // "frames".
    std::shared_ptr<FrameList> Frames();
    void Frames(std::shared_ptr<FrameList> frames);

    KviContainerFormat ContainerFormat() const noexcept { return m_cformat; }
    // Tiff, Gif and Jpx.
    bool SupportsMultipleFrames() const noexcept;
    int Quality() const noexcept { return m_quality; }
    // 0 to 100, else ArgumentOutOfRangeException "Quality must be in the range 0-100."
    // for "value".
    void Quality(int value);
    bool Overwrite() const noexcept { return m_overwrite; }
    void Overwrite(bool value) noexcept { m_overwrite = value; }
    bool Append() const noexcept { return m_append; }
    void Append(bool value) noexcept { m_append = value; }

    // The path goes to the engine for every frame unchanged.
    void Save(const std::string& path);
    // Null raises ArgumentNullException "stream".
    void Save(const std::shared_ptr<System::IO::Stream>& stream);
    // Into the caller's bytes, a stream of their size that cannot grow: without
    // Overwrite the engine refuses the first frame. Gives the bytes written. Empty
    // raises ArgumentException "buffer is an empty array." for "buffer".
    int Save(std::span<uint8_t> buffer);

private:
    struct Target;
    // Before the target is made: an unset or empty list, or more than one frame where
    // the container takes one, raises InvalidOperationException.
    void CheckFrames() const;
    void SaveFrames(const Target& target);

    std::shared_ptr<FrameList> m_frames;
    KviContainerFormat m_cformat;
    int m_quality = 70;
    bool m_overwrite = false;
    bool m_append = false;
};

}  // namespace Kestrava::Imaging
