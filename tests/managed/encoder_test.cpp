/*
 * These tests save frames made from small generated bitmaps and read the result back, to check the
 * encoder's rules on properties, frame lists, targets and errors. A frame wraps a bitmap with an
 * optional codec, goes into the encoder's list, and is written when Save is called with a path, a
 * stream or a span of bytes. Frames are written one after another, so a failure part of the way
 * leaves the earlier ones in the target, and several tests count the pages left behind. Pixel
 * checks use lossless output, so what is read back must equal the source bitmap exactly.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/kvi.h"
#include "managed/KviBitmapEncoder.h"
#include "managed/KviBitmapFrame.h"
#include "managed/KviWriteableBitmap.h"
#include "platform/dotnet/FileStream.h"
#include "platform/dotnet/List.h"
#include "platform/dotnet/MemoryStream.h"
#include "tests/managed/frame_support.h"

namespace {

using coretest::ExpectArgument;
using coretest::ExpectMessage;
using Kestrava::Imaging::KestravaImagingException;
using Kestrava::Imaging::KviBitmapCodec;
using Kestrava::Imaging::KviBitmapEncoder;
using Kestrava::Imaging::KviBitmapFrame;
using Kestrava::Imaging::KviContainerFormat;
using FrameList = System::Collections::Generic::List<std::shared_ptr<KviBitmapFrame>>;

// Cells three wide and two high: (0, 0) gives 0, (3, 0) gives 1, and (3, 2) gives 1 + 1 = 2, whose
// low bit is 0 again.
uint32_t Checker(int x, int y) { return uint32_t((x / 3 + y / 2) & 1); }
// Wraps at 256: the last pixel of a 37 x 21 frame is 36 * 7 + 20 * 13 = 512, stored as 0.
uint32_t Ramp(int x, int y) { return uint32_t((x * 7 + y * 13) & 0xFF); }
// From x = 26 the red part is 260 or more and runs above the 24 bits of a pixel. The tests compare
// output with the bitmap and not with this function, so the overflow does not matter to them.
uint32_t Colours(int x, int y) { return uint32_t(x * 0x0A0000 + y * 0x000B00 + ((x ^ y) & 0xFF)); }

std::shared_ptr<KviBitmapFrame> Frame(const GUID& format, KviBitmapCodec codec = KviBitmapCodec::Unknown,
                                      int width = 37, int height = 21) {
    // The pattern must suit the depth: bits for bilevel, one byte for gray, and 0x00RRGGBB for
    // everything else. At the default width of 37 a bilevel row packs into (37 + 7) / 8 = 5 bytes,
    // the last only partly used.
    const auto value = format == GUID_WICPixelFormatBlackWhite ? Checker
                       : format == GUID_WICPixelFormat8bppGray ? Ramp
                                                               : Colours;
    return std::make_shared<KviBitmapFrame>(frametest::CoreBitmap(width, height, format, value), codec);
}

// The pixels of a frame of an image in memory, in its own format.
std::vector<uint8_t> DecodedPixels(std::span<const uint8_t> bytes, UINT frame = 0) {
    KvComPtr<IWICBitmap> bitmap;
    // EXPECT and not ASSERT, since a function that returns a value cannot use ASSERT. The null
    // check that follows keeps a failed load from being wrapped, and the empty result then fails
    // the caller's comparison.
    EXPECT_EQ(Kvi_LoadImage(bytes.data(), UINT(bytes.size()), frame, bitmap.put()), S_OK);
    if (!bitmap) {
        return {};
    }
    return coretest::Pixels(*coretest::Wrap(bitmap.get()));
}

UINT FrameCount(const std::string& path) {
    // Asks the engine and not a TIFF reader, so the count works for GIF files as well.
    KviFileInfo info;
    EXPECT_EQ(Kvi_GetFileInfo(path.c_str(), &info), S_OK);
    return info.frameCount;
}

TEST(KviBitmapEncoder, DefaultsAndProperties) {
    KviBitmapEncoder encoder(KviContainerFormat::Tiff);
    EXPECT_EQ(encoder.Quality(), 70);
    EXPECT_FALSE(encoder.Overwrite());
    EXPECT_FALSE(encoder.Append());
    EXPECT_EQ(encoder.ContainerFormat(), KviContainerFormat::Tiff);
    // Both ends of the range are accepted.
    for (int q : {0, 100}) {
        encoder.Quality(q);
        EXPECT_EQ(encoder.Quality(), q);
    }
    for (int q : {-1, 101}) {
        ExpectArgument<System::ArgumentOutOfRangeException>([&] { encoder.Quality(q); }, "value",
                                                            "Quality must be in the range 0-100.");
    }
    // A refused value changes nothing: the quality is still the 100 set by the last accepted call.
    EXPECT_EQ(encoder.Quality(), 100);
    // The format is refused in the constructor, so no encoder ever exists with an unknown one.
    ExpectArgument<System::ArgumentOutOfRangeException>([] { KviBitmapEncoder e(KviContainerFormat::Unknown); },
                                                        "cformat", "Unknown is not an acceptable format.");

    // Reading the list while unset makes one and keeps it.
    const auto frames = encoder.Frames();
    ASSERT_TRUE(frames);
    EXPECT_EQ(frames->Count(), 0);
    EXPECT_EQ(encoder.Frames(), frames);
    ExpectArgument<System::ArgumentNullException>([&] { encoder.Frames(nullptr); }, "frames", coretest::kNull);

    // This says what the container can hold, not what Save can write: Jpx is true here, yet
    // FormatsTheEncoderRefusesWriteNothing expects its save to be refused.
    const std::vector<std::pair<KviContainerFormat, bool>> multiple = {
        {KviContainerFormat::Tiff, true},  {KviContainerFormat::Gif, true},  {KviContainerFormat::Jpx, true},
        {KviContainerFormat::Jpeg, false}, {KviContainerFormat::Png, false}, {KviContainerFormat::Bmp, false},
        {KviContainerFormat::Ico, false},  {KviContainerFormat::Pcx, false}, {KviContainerFormat::JpegXR, false},
    };
    for (const auto& [format, expected] : multiple) {
        EXPECT_EQ(KviBitmapEncoder(format).SupportsMultipleFrames(), expected) << int(format);
    }
}

TEST(KviBitmapEncoder, FrameFromACoreBitmap) {
    // The empty pointer is typed to pick the core bitmap constructor. The platform bitmap one is
    // checked the same way in the next test.
    ExpectArgument<System::ArgumentNullException>(
        [] { KviBitmapFrame f(std::shared_ptr<coretest::KvBitmapSource>{}); }, "bitmap", coretest::kNull);
    auto core = frametest::CoreBitmap(48, 30, GUID_WICPixelFormat8bppGray, Ramp, 200);
    KviBitmapFrame frame(core);
    EXPECT_EQ(frame.PixelWidth(), 48);
    EXPECT_EQ(frame.PixelHeight(), 30);
    EXPECT_EQ(frame.DpiX(), 200);
    // Sizes are in units of 1/96 inch: 48 pixels at 200 dpi give 23.04, and 30 pixels give 14.4.
    EXPECT_DOUBLE_EQ(frame.Width(), 48 / 200.0 * 96.0);
    EXPECT_DOUBLE_EQ(frame.Height(), 30 / 200.0 * 96.0);
    EXPECT_EQ(frame.Format(), System::Windows::Media::PixelFormats::Gray8);
    EXPECT_EQ(frame.Codec(), KviBitmapCodec::Unknown);
    EXPECT_EQ(frame.FrameIndex(), 0);
    EXPECT_EQ(frame.Decoder(), nullptr);
    // The frame returns the very bitmap it was given, neither a copy nor a new decode.
    EXPECT_EQ(frame.DecodeCoreBitmap(), core);
    frame.Codec(KviBitmapCodec::TiffLzw);
    EXPECT_EQ(frame.Codec(), KviBitmapCodec::TiffLzw);

    // Disposed last, because the frame above shares this bitmap. A new frame must refuse it on
    // construction and not later, when it is saved.
    core->Dispose();
    ExpectArgument<System::ArgumentException>([&] { KviBitmapFrame f(core, KviBitmapCodec::Png); }, "bitmap",
                                              "The KviBitmapSource instance has been disposed.");
}

TEST(KviBitmapEncoder, FrameFromAPlatformBitmap) {
    ExpectArgument<System::ArgumentNullException>(
        [] { KviBitmapFrame f(std::shared_ptr<Kestrava::Imaging::KviBitmapSource>{}); }, "bitmap", coretest::kNull);
    auto core = std::make_shared<Kestrava::Imaging::Core::KvWriteableBitmap>(
        frametest::CoreBitmap(20, 10, GUID_WICPixelFormat24bppBGR, Colours, 150));
    // Three layers over one set of pixels: the core bitmap, the platform wrapper over it, and the
    // frame over the wrapper. The frame must give back each of the two lower layers as the same
    // object.
    auto wrapper = std::make_shared<Kestrava::Imaging::KviWriteableBitmap>(core);
    auto frame = std::make_shared<KviBitmapFrame>(wrapper, KviBitmapCodec::Png);
    EXPECT_EQ(frame->DpiY(), 150);
    EXPECT_EQ(frame->PixelWidth(), 20);
    EXPECT_EQ(frame->Codec(), KviBitmapCodec::Png);
    EXPECT_EQ(frame->DecodeBitmap(), wrapper);
    EXPECT_EQ(frame->DecodeCoreBitmap(), wrapper->CoreBitmap());
    EXPECT_EQ(frame->Palette(), nullptr);

    // The frame saves what the wrapper holds.
    KviBitmapEncoder encoder(KviContainerFormat::Png);
    encoder.Frames()->Add(frame);
    auto memory = std::make_shared<System::IO::MemoryStream>();
    encoder.Save(memory);
    // PNG is lossless, so the saved image must match the core bitmap byte for byte.
    EXPECT_EQ(DecodedPixels(memory->ToArray()), coretest::Pixels(*core));

    // Comes after the save, which still needed the pixels.
    wrapper->Dispose();
    ExpectArgument<System::ArgumentException>([&] { KviBitmapFrame f(wrapper); }, "bitmap",
                                              "The KviBitmapSource instance has been disposed.");
}

TEST(KviBitmapEncoder, TiffCompressionFollowsCodecAndDepth) {
    struct Case {
        GUID format;
        KviBitmapCodec codec;
        int compression;
    };
    // Bilevel frames come out as Group 4 whatever codec they carry, even Group 3. For the deeper
    // frames LZW, Flate and raw are honoured, while Unknown and PackBits fall back to LZW.
    const Case cases[] = {
        {GUID_WICPixelFormatBlackWhite, KviBitmapCodec::Unknown, COMPRESSION_CCITTFAX4},
        {GUID_WICPixelFormatBlackWhite, KviBitmapCodec::PackBits, COMPRESSION_CCITTFAX4},
        {GUID_WICPixelFormatBlackWhite, KviBitmapCodec::FaxGroup3, COMPRESSION_CCITTFAX4},
        {GUID_WICPixelFormat8bppGray, KviBitmapCodec::Unknown, COMPRESSION_LZW},
        {GUID_WICPixelFormat8bppGray, KviBitmapCodec::PackBits, COMPRESSION_LZW},
        {GUID_WICPixelFormat8bppGray, KviBitmapCodec::TiffFlate, COMPRESSION_DEFLATE},
        {GUID_WICPixelFormat8bppGray, KviBitmapCodec::TiffRaw, COMPRESSION_NONE},
        {GUID_WICPixelFormat24bppBGR, KviBitmapCodec::TiffLzw, COMPRESSION_LZW},
    };
    frametest::TempFolder dir;
    int n = 0;
    for (const Case& c : cases) {
        // Traced before n is raised on the next line, so a failure shows the index of its row in
        // the table.
        SCOPED_TRACE(n);
        // Each case gets a new file, because the encoder has neither Overwrite nor Append set and
        // would be refused on a file that already has content.
        const std::string path = dir.Path("out" + std::to_string(n++) + ".tif");
        KviBitmapEncoder encoder(KviContainerFormat::Tiff);
        const auto frame = Frame(c.format, c.codec);
        encoder.Frames()->Add(frame);
        encoder.Save(path);
        // Comparing with a list of one also checks that exactly one page was written.
        EXPECT_EQ(frametest::TiffCompressions(path), std::vector<int>{c.compression});
        // The engine reads back what it wrote.
        const std::vector<uint8_t> bytes = frametest::FileBytes(path);
        EXPECT_EQ(DecodedPixels(bytes), coretest::Pixels(*frame->DecodeCoreBitmap()));
    }
}

TEST(KviBitmapEncoder, LaterFramesAreAppendedWhateverTheProperties) {
    frametest::TempFolder dir;
    const std::string path = dir.Path("two.tif");
    const std::vector<uint8_t> old = {1, 2, 3};
    // Three bytes that are no TIFF, so the save can succeed only by replacing them. The temporary
    // stream closes the file at the end of the statement.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(old.data()), 3);
    KviBitmapEncoder encoder(KviContainerFormat::Tiff);
    encoder.Overwrite(true);  // replaces the file for the first frame only
    const auto first = Frame(GUID_WICPixelFormat8bppGray);
    const auto second = Frame(GUID_WICPixelFormatBlackWhite, KviBitmapCodec::Unknown, 50, 40);
    encoder.Frames()->Add(first);
    encoder.Frames()->Add(second);
    encoder.Save(path);
    // Had Overwrite applied to the second frame too, it would have replaced the first and left the
    // Group 4 page alone.
    EXPECT_EQ(frametest::TiffCompressions(path), (std::vector<int>{COMPRESSION_LZW, COMPRESSION_CCITTFAX4}));
    const std::vector<uint8_t> bytes = frametest::FileBytes(path);
    EXPECT_EQ(DecodedPixels(bytes, 1), coretest::Pixels(*second->DecodeCoreBitmap()));

    // Without overwrite or append the engine refuses the non-empty file.
    KviBitmapEncoder again(KviContainerFormat::Tiff);
    again.Frames()->Add(first);
    try {
        again.Save(path);
        ADD_FAILURE() << "saved over a file without Overwrite";
    } catch (const KestravaImagingException& e) {
        // Only the start is compared, since the message goes on to describe the bitmap and the
        // error.
        const std::string start = "Kvi_SaveImage failed.(File: \"" + path + "\")(frameIndex: 0)(BitmapSource: ";
        EXPECT_EQ(e.Message().substr(0, start.size()), start);
    }
    // The refused save left both earlier pages in place.
    EXPECT_EQ(FrameCount(path), 2u);
}

TEST(KviBitmapEncoder, FrameListChecks) {
    frametest::TempFolder dir;
    const std::string noFrames = "No frames set or too many frames set.";
    // No list was ever set or read on this encoder. That case and one frame too many give the same
    // message.
    KviBitmapEncoder unset(KviContainerFormat::Png);
    ExpectMessage<System::InvalidOperationException>([&] { unset.Save(dir.Path("a.png")); }, noFrames);
    KviBitmapEncoder jpeg(KviContainerFormat::Jpeg);
    jpeg.Frames()->Add(Frame(GUID_WICPixelFormat24bppBGR));
    jpeg.Frames()->Add(Frame(GUID_WICPixelFormat24bppBGR));
    ExpectMessage<System::InvalidOperationException>([&] { jpeg.Save(dir.Path("a.jpg")); }, noFrames);
    // The frame count is checked before the target is opened, so not even an empty file appears.
    EXPECT_FALSE(std::filesystem::exists(dir.Path("a.jpg")));

    // This encoder still holds two frames, which Save would refuse. Getting the argument
    // exceptions instead shows that the target is checked before the list.
    ExpectArgument<System::ArgumentNullException>([&] { jpeg.Save(std::shared_ptr<System::IO::Stream>()); }, "stream",
                                                  coretest::kNull);
    ExpectArgument<System::ArgumentException>([&] { jpeg.Save(std::span<uint8_t>()); }, "buffer",
                                              "buffer is an empty array.");
}

TEST(KviBitmapEncoder, FormatsTheEncoderRefusesWriteNothing) {
    frametest::TempFolder dir;
    const std::pair<KviContainerFormat, const char*> cases[] = {
        {KviContainerFormat::Ico, "ICO file format not supported."},
        {KviContainerFormat::Jpx, "JPX file format not supported."},
    };
    for (const auto& [format, message] : cases) {
        KviBitmapEncoder encoder(format);
        encoder.Frames()->Add(Frame(GUID_WICPixelFormat24bppBGR));
        // Both formats use the same path, which works because neither may leave a file there.
        const std::string path = dir.Path("refused");
        ExpectMessage<System::NotImplementedException>([&] { encoder.Save(path); }, message);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    // These two reach the engine, which does not write them.
    for (KviContainerFormat format : {KviContainerFormat::Pcx, KviContainerFormat::JpegXR}) {
        KviBitmapEncoder encoder(format);
        encoder.Frames()->Add(Frame(GUID_WICPixelFormat24bppBGR));
        EXPECT_THROW(encoder.Save(dir.Path("engine")), KestravaImagingException) << int(format);
    }
}

TEST(KviBitmapEncoder, GifWritesTheFirstFrameAndFailsOnTheSecond) {
    frametest::TempFolder dir;
    const std::string path = dir.Path("two.gif");
    KviBitmapEncoder encoder(KviContainerFormat::Gif);
    encoder.Frames()->Add(Frame(GUID_WICPixelFormat24bppBGR));
    // GIF counts as a multi-frame format, so the list of two passes the check at the start and the
    // failure comes only once the second frame is being written.
    encoder.Frames()->Add(Frame(GUID_WICPixelFormat24bppBGR));
    try {
        encoder.Save(path);
        ADD_FAILURE() << "a second GIF frame was appended";
    } catch (const KestravaImagingException& e) {
        // HRESULT is signed and failure codes are negative, so the cast lets it be compared with
        // the unsigned literal.
        EXPECT_EQ(uint32_t(e.ErrorCode()), 0x88982F81u);
        const std::string start = "Kvi_SaveImage failed.(File: \"" + path + "\")(frameIndex: 1)";
        EXPECT_EQ(e.Message().substr(0, start.size()), start);
    }
    // The first frame stays in the file: a failed save is not rolled back.
    EXPECT_EQ(FrameCount(path), 1u);
}

TEST(KviBitmapEncoder, NullFrameEndsTheSaveAfterTheFramesBeforeIt) {
    frametest::TempFolder dir;
    const std::string path = dir.Path("three.tif");
    auto frames = std::make_shared<FrameList>();
    frames->Add(Frame(GUID_WICPixelFormat8bppGray));
    frames->Add(Frame(GUID_WICPixelFormat8bppGray));
    // Nulls are looked for as each frame is reached, not before the first write. Frames 0 and 1
    // are saved, index 2 throws, and the valid frame after it is never written, which gives the
    // count of 2.
    frames->Add(nullptr);
    frames->Add(Frame(GUID_WICPixelFormat8bppGray));
    KviBitmapEncoder encoder(KviContainerFormat::Tiff);
    encoder.Frames(frames);
    ExpectMessage<System::InvalidOperationException>([&] { encoder.Save(path); },
                                                     "Null frame reference in Frames list.(frameIndex: 2)");
    EXPECT_EQ(FrameCount(path), 2u);
}

TEST(KviBitmapEncoder, SavesIntoStreamsAndByteSpans) {
    for (KviContainerFormat format : {KviContainerFormat::Png, KviContainerFormat::Tiff}) {
        SCOPED_TRACE(int(format));
        const auto frame = Frame(GUID_WICPixelFormat24bppBGR);
        const std::vector<uint8_t> expected = coretest::Pixels(*frame->DecodeCoreBitmap());
        KviBitmapEncoder encoder(format);
        encoder.Frames()->Add(frame);

        auto memory = std::make_shared<System::IO::MemoryStream>();
        // A new memory stream is empty, so this save needs no Overwrite.
        encoder.Save(memory);
        const std::vector<uint8_t> streamed = memory->ToArray();
        EXPECT_EQ(DecodedPixels(streamed), expected);

        // A span holds what fits; the stream over it starts at the span's length, so
        // without Overwrite the engine sees a non-empty target.
        std::vector<uint8_t> buffer(streamed.size() + 100, 0xEE);
        try {
            encoder.Save(buffer);
            ADD_FAILURE() << "saved into a full span without Overwrite";
        } catch (const KestravaImagingException& e) {
            const std::string start = "Kvi_SaveImage failed.(Byte[]: length " + std::to_string(buffer.size());
            EXPECT_EQ(e.Message().substr(0, start.size()), start);
        }
        encoder.Overwrite(true);
        // Returns the number of bytes used. The span keeps its length, so a caller must cut it to
        // this count, as the decode below does.
        const int written = encoder.Save(buffer);
        ASSERT_GT(written, 0);
        ASSERT_LE(size_t(written), buffer.size());
        EXPECT_EQ(DecodedPixels(std::span<const uint8_t>(buffer.data(), size_t(written))), expected);
        EXPECT_EQ(buffer[size_t(written)], 0xEE);  // nothing past the end written

        // Too small a span: the engine's write fails, and the message names the span.
        std::vector<uint8_t> tiny(16);
        // Overwrite is still on from the save before, so the failure comes from the lack of room
        // and not from the target being non-empty.
        EXPECT_THROW(encoder.Save(tiny), KestravaImagingException);
    }
}

TEST(KviBitmapEncoder, SavesIntoAFileStream) {
    frametest::TempFolder dir;
    const std::string path = dir.Path("stream.tif");
    KviBitmapEncoder encoder(KviContainerFormat::Tiff);
    encoder.Frames()->Add(Frame(GUID_WICPixelFormat8bppGray));
    encoder.Frames()->Add(Frame(GUID_WICPixelFormatBlackWhite));
    {
        // Create leaves an empty file, so the first frame is accepted without Overwrite, and the
        // second is appended through the same stream. The block ends the test's hold on the stream
        // before the file is read back by path.
        auto file = std::make_shared<System::IO::FileStream>(path, System::IO::FileMode::Create,
                                                             System::IO::FileAccess::ReadWrite);
        encoder.Save(file);
    }
    EXPECT_EQ(frametest::TiffCompressions(path), (std::vector<int>{COMPRESSION_LZW, COMPRESSION_CCITTFAX4}));
}

}  // namespace
