/*
 * These tests write small image files and check what the decoder reports and decodes from them,
 * whether it is given a stream, a file URI or a byte array. Most work on a four-page TIFF that the
 * fixture writes afresh for each test, and compare pixels with those read by a separate helper.
 * Frames are reached through the decoder's list, which makes a frame the first time its index is
 * asked for and then returns the same object. Several tests count calls on the stream to show when
 * the engine is asked again and when a stored result is used.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/kvi.h"
#include "managed/ErrorFormatter.h"
#include "managed/Internal/DecoderSource.h"
#include "managed/Internal/FrameCollection.h"
#include "managed/KviBitmapDecoder.h"
#include "managed/KviBitmapEncoder.h"
#include "managed/KviBitmapFrame.h"
#include "managed/KviBitmapSource.h"
#include "managed/KviWriteableBitmap.h"
#include "platform/dotnet/FileStream.h"
#include "platform/dotnet/MemoryStream.h"
#include "tests/managed/frame_support.h"

namespace {

using coretest::ExpectArgument;
using Kestrava::Imaging::ErrorFormatter;
using Kestrava::Imaging::KestravaImagingException;
using Kestrava::Imaging::KviBitmapCodec;
using Kestrava::Imaging::KviBitmapDecoder;
using Kestrava::Imaging::KviBitmapEncoder;
using Kestrava::Imaging::KviBitmapFrame;
using Kestrava::Imaging::KviContainerFormat;
using Kestrava::Imaging::Internal::DecoderSource;
using Kestrava::Imaging::Internal::FrameCollection;
using System::Windows::Media::Imaging::BitmapCreateOptions;
using Bytes = std::vector<uint8_t>;
using FramePtr = std::shared_ptr<KviBitmapFrame>;

constexpr BitmapCreateOptions kNone = BitmapCreateOptions::None;

// The sum wraps at 256: the last pixel of a 40 x 30 page is 39 * 5 + 29 * 11 = 514, stored as 2.
uint32_t Ramp(int x, int y) { return uint32_t((x * 5 + y * 11) & 0xFF); }
// Gives 1 for four positions in every 13 along a row, and each row moves the pattern two to the
// left. In row 0, x = 0 to 3 give 1, x = 4 to 12 give 0, and x = 13 gives 1 again.
uint32_t Strokes(int x, int y) { return uint32_t(((x + 2 * y) % 13) < 4); }
// At the default 45 x 28 the red part peaks at 44 * 5 = 220 and the green at 27 * 7 = 189, so
// neither carries into the channel above it.
uint32_t Colours(int x, int y) { return uint32_t(x * 0x050000 + y * 0x000700 + ((x * y) & 0xFF)); }

// One page of a file made by the encoder from a Bgr24 bitmap.
Bytes Encoded(KviContainerFormat format, int width = 45, int height = 28) {
    KviBitmapEncoder encoder(format);
    // The frame is built straight from a core bitmap, so no decoder takes part in making the input
    // that the decoder is then tested with.
    encoder.Frames()->Add(std::make_shared<KviBitmapFrame>(
        frametest::CoreBitmap(width, height, GUID_WICPixelFormat24bppBGR, Colours)));
    auto memory = std::make_shared<System::IO::MemoryStream>();
    encoder.Save(memory);
    return memory->ToArray();
}

// Takes the bytes by value and moves them into the shared array, so the decoder under test holds
// the array without a second copy being made here.
std::shared_ptr<const Bytes> Shared(Bytes bytes) { return std::make_shared<const Bytes>(std::move(bytes)); }

// Four pages: 8-bit PackBits at 0 dpi, bilevel G4, 8-bit LZW at 200 dpi, 8-bit JPEG
// without a resolution.
std::vector<frametest::TiffPage> FourPages() {
    auto packbits = frametest::MakePage(40, 30, 8, COMPRESSION_PACKBITS, Ramp);
    // A zero resolution here and a missing one on the JPEG page are two separate inputs.
    // TiffPagesFromEachSource expects both to come out as 96 dpi.
    packbits.resolution = 0;
    auto g4 = frametest::MakePage(77, 50, 1, COMPRESSION_CCITTFAX4, Strokes);
    auto lzw = frametest::MakePage(33, 41, 8, COMPRESSION_LZW, Ramp);
    lzw.resolution = 200;
    auto jpeg = frametest::MakePage(48, 32, 8, COMPRESSION_JPEG, Ramp);
    jpeg.resolution = -1;
    return {packbits, g4, lzw, jpeg};
}

// The 8-bit gray pixels of a core bitmap, rows packed.
Bytes Gray(const coretest::KvBitmapSource& bitmap) {
    // A wrong format is recorded as a failure but does not stop the copy. At 8 bits a pixel the
    // packed stride equals the width: a 33-pixel row gives (8 * 33 + 7) / 8 = 33 bytes.
    EXPECT_EQ(bitmap.Format(), System::Windows::Media::PixelFormats::Gray8);
    return coretest::Pixels(bitmap);
}

// Each test gets its own folder and TIFF, so a test may add files to the folder without disturbing
// the others.
class KviBitmapDecoderTest : public ::testing::Test {
protected:
    // Runs after the members are built, so the path in tiff is already set.
    void SetUp() override { frametest::WriteTiff(tiff, FourPages()); }

    frametest::TempFolder dir;
    // Must stay declared after dir: members are initialised in declaration order, and this one
    // calls dir.
    const std::string tiff = dir.Path("four.tif");
};

TEST_F(KviBitmapDecoderTest, SinglePagePngMakesItsFrameOnce) {
    auto stream = std::make_shared<frametest::CountingStream>(Encoded(KviContainerFormat::Png));
    auto decoder = std::make_shared<KviBitmapDecoder>(stream, kNone);
    EXPECT_EQ(decoder->ContainerFormat(), KviContainerFormat::Png);
    const auto frames = decoder->Frames();
    ASSERT_EQ(frames->Count(), 1);
    EXPECT_TRUE(frames->IsReadOnly());
    const FramePtr first = (*frames)[0];
    // Taken after the first read of index 0, so the calls that described the page are already
    // counted and any later rise would mean the engine was asked again.
    const int calls = stream->Calls();
    EXPECT_EQ((*frames)[0], first);
    EXPECT_EQ(stream->Calls(), calls);  // the second read asks the engine nothing
    EXPECT_EQ(first->Codec(), KviBitmapCodec::Png);
    EXPECT_EQ(first->PixelWidth(), 45);
    EXPECT_EQ(first->Decoder(), decoder);
    // 24 bits: no palette, and no question to the engine.
    EXPECT_EQ(first->Palette(), nullptr);
    EXPECT_EQ(stream->Calls(), calls);
    // With one frame, 1 is the first index past the end and -1 the first before the start. The
    // list refuses both with its own exception type, not with an imaging failure.
    EXPECT_THROW((*frames)[1], System::IndexOutOfRangeException);
    EXPECT_THROW((*frames)[-1], System::IndexOutOfRangeException);
}

TEST_F(KviBitmapDecoderTest, TiffPagesFromEachSource) {
    // In page order. The PackBits page is expected as Unknown, as it has no codec value of its own
    // when read back.
    const std::vector<KviBitmapCodec> codecs = {KviBitmapCodec::Unknown, KviBitmapCodec::FaxGroup4,
                                                KviBitmapCodec::TiffLzw, KviBitmapCodec::Jpeg};
    const Bytes expected2 = frametest::TiffPixels(tiff, 2);
    const auto file = std::make_shared<System::IO::FileStream>(tiff, System::IO::FileMode::Open,
                                                               System::IO::FileAccess::Read);
    // The same file through the three constructors, so every expectation in the loop must hold
    // whatever the source is. The name in each pair appears only in failure messages.
    const std::vector<std::pair<const char*, std::shared_ptr<KviBitmapDecoder>>> decoders = {
        {"stream", std::make_shared<KviBitmapDecoder>(file, kNone)},
        {"uri", std::make_shared<KviBitmapDecoder>(System::Uri("file://" + tiff), kNone)},
        {"array", std::make_shared<KviBitmapDecoder>(Shared(frametest::FileBytes(tiff)), kNone)},
    };
    for (const auto& [name, decoder] : decoders) {
        SCOPED_TRACE(name);
        EXPECT_EQ(decoder->ContainerFormat(), KviContainerFormat::Tiff);
        const auto frames = decoder->Frames();
        ASSERT_EQ(frames->Count(), 4);
        // Out of order: each call finds its page wherever the last left the stream.
        const FramePtr third = (*frames)[2];
        EXPECT_EQ(third->FrameIndex(), 2);
        EXPECT_EQ(third->PixelWidth(), 33);
        EXPECT_EQ(third->DpiX(), 200);
        // Width is in units of 1/96 inch: 33 pixels at 200 dpi give 33 / 200 * 96 = 15.84.
        EXPECT_DOUBLE_EQ(third->Width(), 33 / 200.0 * 96.0);
        EXPECT_EQ(Gray(*third->DecodeBitmap()->CoreBitmap()), expected2);
        // Index 2 is already made by now while the others are made here, so the loop covers stored
        // and new frames together.
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ((*frames)[i]->Codec(), codecs[size_t(i)]) << i;
        }
        const FramePtr first = (*frames)[0];
        EXPECT_EQ(first->DpiX(), 96);  // recorded as 0
        EXPECT_EQ(first->DpiY(), 96);
        // At 96 dpi one unit is one pixel, so the 40-pixel page is also 40 units wide.
        EXPECT_EQ(first->Width(), first->PixelWidth());
        EXPECT_EQ((*frames)[3]->DpiX(), 96);  // none recorded
        EXPECT_EQ(Gray(*first->DecodeCoreBitmap()), frametest::TiffPixels(tiff, 0));
        const FramePtr fax = (*frames)[1];
        EXPECT_EQ(fax->Format(), System::Windows::Media::PixelFormats::BlackWhite);
        const auto faxBitmap = fax->DecodeCoreBitmap();
        // The assertion ends the test before a null bitmap could be dereferenced on the next line.
        ASSERT_TRUE(faxBitmap);
        EXPECT_EQ(faxBitmap->PixelHeight(), 50);
        EXPECT_EQ((*frames)[3]->DecodeCoreBitmap()->PixelWidth(), 48);
    }
}

TEST_F(KviBitmapDecoderTest, JpegFromAFileStream) {
    const std::string path = dir.Path("page.jpg");
    const Bytes jpeg = Encoded(KviContainerFormat::Jpeg, 64, 40);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is opened for reading below.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    auto file = std::make_shared<System::IO::FileStream>(path, System::IO::FileMode::Open, System::IO::FileAccess::Read);
    auto decoder = std::make_shared<KviBitmapDecoder>(file, kNone);
    EXPECT_EQ(decoder->ContainerFormat(), KviContainerFormat::Jpeg);
    const FramePtr frame = (*decoder->Frames())[0];
    EXPECT_EQ(frame->Codec(), KviBitmapCodec::Jpeg);
    const auto bitmap = frame->DecodeBitmap();
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->PixelWidth(), 64);
    // The same pixels as the engine's own load of the file.
    KvComPtr<IWICBitmap> reference;
    // JPEG is lossy, so the decoded pixels cannot be held against the colours that went in. A
    // second decode of the same file serves as the reference.
    ASSERT_EQ(Kvi_LoadImage(path.c_str(), 0, reference.put()), S_OK);
    EXPECT_EQ(coretest::Pixels(*bitmap->CoreBitmap()), coretest::Pixels(*coretest::Wrap(reference.get())));
}

TEST_F(KviBitmapDecoderTest, ArgumentAndSourceRefusals) {
    try {
        KviBitmapDecoder d(System::Uri("http://host/a.tif"), kNone);
        ADD_FAILURE() << "a network URI was taken";
    } catch (const System::NotSupportedException& e) {
        EXPECT_EQ(e.Message(), "Only file URIs are supported.(Uri: \"http://host/a.tif\")");
    }
    // ExpectArgument catches by reference, so an exception derived from the named type would pass
    // too. The parameter name and the message are what tell an empty array from a null one.
    ExpectArgument<System::ArgumentException>([] { KviBitmapDecoder d(Shared({}), kNone); }, "bitmapBuffer",
                                              "bitmapBuffer length cannot be 0.");
    // The null is given a type because a bare nullptr would fit both shared_ptr constructors and
    // the call would be ambiguous.
    ExpectArgument<System::ArgumentNullException>(
        [] { KviBitmapDecoder d(std::shared_ptr<const Bytes>(), kNone); }, "bitmapBuffer", coretest::kNull);
    ExpectArgument<System::ArgumentNullException>(
        [] { KviBitmapDecoder d(std::shared_ptr<System::IO::Stream>(), kNone); }, "bitmapStream", coretest::kNull);

    // Engine failures name the source, the page and the code.
    const Bytes junk = {1, 2, 3, 4, 5};
    try {
        KviBitmapDecoder d(Shared(junk), kNone);
        ADD_FAILURE() << "junk was decoded";
    } catch (const KestravaImagingException& e) {
        // The expected text is built from the code the exception itself carries. This pins how the
        // message is put together, call name first, then source, then code, and leaves open which
        // code the engine returns.
        EXPECT_EQ(e.Message(), "Kvi_GetFileInfo failed." + ErrorFormatter::FromByteArray(junk) +
                                   ErrorFormatter::FromHR(e.ErrorCode()));
    }
    try {
        KviBitmapDecoder d(System::Uri(dir.Path("missing.tif")), kNone);
        ADD_FAILURE() << "a missing file was decoded";
    } catch (const KestravaImagingException& e) {
        EXPECT_EQ(e.Message(), "Kvi_GetFileInfo failed.(File: \"" + dir.Path("missing.tif") + "\")" +
                                   ErrorFormatter::FromHR(e.ErrorCode()));
    }
    auto decoder = std::make_shared<KviBitmapDecoder>(System::Uri(tiff), kNone);
    try {
        // The file opens without trouble, and GetFrame hands the index on without holding it
        // against the page count. The failure therefore comes from the engine as an imaging
        // exception, unlike an index outside the list, which throws IndexOutOfRangeException.
        decoder->GetFrame(7);
        ADD_FAILURE() << "page 7 of 4";
    } catch (const KestravaImagingException& e) {
        EXPECT_EQ(e.Message(), "Kvi_GetImageInfo failed.(File: \"" + tiff + "\")(frameIndex: 7)" +
                                   ErrorFormatter::FromHR(e.ErrorCode()));
    }
}

TEST_F(KviBitmapDecoderTest, StoredPathReachesTheEngineUnchanged) {
    // A name that percent-decoding would change.
    const std::string odd = dir.Path("a%20b#1.tif");
    std::filesystem::copy_file(tiff, odd);
    auto decoder = std::make_shared<KviBitmapDecoder>(System::Uri(odd), kNone);
    const auto bitmap = (*decoder->Frames())[2]->DecodeCoreBitmap();
    EXPECT_EQ(Gray(*bitmap), frametest::TiffPixels(tiff, 2));
    // A file URI is decoded once, into the local path.
    std::filesystem::copy_file(tiff, dir.Path("c d.tif"));
    // Here the prefix is present, so %20 must turn into the space in "c d.tif". The 40 is the
    // width of the first page, which shows that the copy was found and opened.
    auto fromUri = std::make_shared<KviBitmapDecoder>(System::Uri("file://" + dir.Path("c%20d.tif")), kNone);
    EXPECT_EQ((*fromUri->Frames())[0]->DecodeCoreBitmap()->PixelWidth(), 40);
}

TEST_F(KviBitmapDecoderTest, FramesOutliveTheirDecoder) {
    auto decoder = std::make_shared<KviBitmapDecoder>(Shared(frametest::FileBytes(tiff)), kNone);
    // The list is held apart from the decoder, and only page 2 is made before the decoder goes.
    // Page 0 is left unmade for the last check.
    std::shared_ptr<KviBitmapDecoder::FrameList> frames = decoder->Frames();
    const FramePtr kept = (*frames)[2];
    const std::weak_ptr<KviBitmapDecoder> watch = decoder;
    decoder.reset();
    // The list and one of its frames are both alive at this point, so expiry shows that neither of
    // them owns the decoder. An owning pointer in either would keep it alive and fail here.
    EXPECT_TRUE(watch.expired());  // nothing holds the decoder: no cycle
    EXPECT_EQ(kept->Decoder(), nullptr);
    // Decoding still works because the frame can reach the source bytes without going through the
    // decoder.
    EXPECT_EQ(Gray(*kept->DecodeCoreBitmap()), frametest::TiffPixels(tiff, 2));
    // The list goes on making frames too.
    EXPECT_EQ(Gray(*(*frames)[0]->DecodeCoreBitmap()), frametest::TiffPixels(tiff, 0));
}

TEST_F(KviBitmapDecoderTest, ContainsAndIndexOfSeeOnlyFramesMade) {
    auto decoder = std::make_shared<KviBitmapDecoder>(System::Uri(tiff), kNone);
    const auto frames = decoder->Frames();
    const FramePtr described = decoder->GetFrame(1);  // of this decoder, but not the list's
    EXPECT_EQ(described->Decoder(), decoder);
    // Membership goes by object, not by page: this frame describes page 1 as the list's own would,
    // yet it is not found. Asking must not make the list's frame either.
    EXPECT_FALSE(frames->Contains(described));
    EXPECT_EQ(frames->IndexOf(described), -1);
    const FramePtr second = (*frames)[1];
    EXPECT_NE(second, described);
    EXPECT_TRUE(frames->Contains(second));
    EXPECT_EQ(frames->IndexOf(second), 1);
    // Pages 0, 2 and 3 have not been made through this list, and a null query must not match one
    // of those unmade entries.
    EXPECT_FALSE(frames->Contains(nullptr));
    EXPECT_EQ(frames->IndexOf(nullptr), -1);
}

TEST_F(KviBitmapDecoderTest, EnumerationMakesFramesAsItReachesThem) {
    auto stream = std::make_shared<frametest::CountingStream>(frametest::FileBytes(tiff));
    auto decoder = std::make_shared<KviBitmapDecoder>(stream, kNone);
    const auto frames = decoder->Frames();
    std::vector<int> callsAtStep;
    std::vector<FramePtr> seen;
    for (const FramePtr& frame : *frames) {
        // Read once the step's frame exists, so each entry includes the cost of its own page. Were
        // all pages described at the start, the entries would be equal and the check below would
        // fail.
        callsAtStep.push_back(stream->Calls());
        seen.push_back(frame);
    }
    ASSERT_EQ(seen.size(), 4u);
    for (size_t i = 1; i < callsAtStep.size(); ++i) {
        EXPECT_GT(callsAtStep[i], callsAtStep[i - 1]) << i;  // one page described per step
    }
    // From here every frame is already made, so the second walk must return the same objects
    // without touching the stream.
    const int calls = stream->Calls();
    auto e = frames->GetEnumerator();
    EXPECT_THROW(e->Current(), System::IndexOutOfRangeException);  // before the first
    for (size_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(e->MoveNext());
        EXPECT_EQ(e->Current(), seen[i]);
    }
    EXPECT_FALSE(e->MoveNext());
    e->Reset();
    // Reset puts the enumerator back before the first frame, so it has to be moved on once before
    // Current can be read.
    ASSERT_TRUE(e->MoveNext());
    EXPECT_EQ(e->Current(), seen[0]);
    EXPECT_EQ(stream->Calls(), calls);
}

TEST_F(KviBitmapDecoderTest, CopyToRefusalsAndCopy) {
    auto decoder = std::make_shared<KviBitmapDecoder>(System::Uri(tiff), kNone);
    const auto frames = decoder->Frames();
    // Four frames into six slots: start indexes 0 to 2 fit.
    std::vector<FramePtr> arr(6);
    ExpectArgument<System::ArgumentOutOfRangeException>([&] { frames->CopyTo(arr, -1); }, "arrIndex",
                                                        "arrIndex cannot be negative.");
    // Starting at 3 would need 3 + 4 = 7 slots, one more than there are.
    EXPECT_THROW(frames->CopyTo(arr, 3), System::ArgumentException);
    // Count + arrIndex passes INT32_MAX: compared in 64 bits, not wrapped.
    EXPECT_THROW(frames->CopyTo(arr, INT32_MAX), System::ArgumentException);
    EXPECT_EQ(arr[0], nullptr);
    // Index 2 is the last that fits, 2 + 4 = 6. Slots 2 to 5 are filled and the two before them
    // stay null.
    frames->CopyTo(arr, 2);
    EXPECT_EQ(arr[1], nullptr);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(arr[size_t(2 + i)], (*frames)[i]);
    }
}

TEST_F(KviBitmapDecoderTest, FrameCollectionIsReadOnlyAndAllocatesOnlyWhatItMakes) {
    // The collection is built directly on a source, so its count can be set by the test instead of
    // being read from the file.
    auto source = DecoderSource::FromUri(System::Uri(tiff));
    // A count as a hostile file could claim: nothing is set aside for it.
    auto collection = std::make_shared<FrameCollection>(source, INT32_MAX);
    EXPECT_EQ(collection->Count(), INT32_MAX);
    EXPECT_TRUE(collection->IsReadOnly());
    EXPECT_EQ(collection->Item(3)->Codec(), KviBitmapCodec::Jpeg);
    // The index lies inside the claimed count, so the collection's own range check lets it
    // through. The refusal has to come from the engine, when it is asked for the page.
    EXPECT_THROW(collection->Item(1000000), KestravaImagingException);  // the engine has no such page
    EXPECT_EQ(collection->Item(3), collection->Item(3));
    const FramePtr any = collection->Item(0);
    const auto expectReadOnly = [](auto&& f) {
        try {
            f();
            ADD_FAILURE() << "no exception";
        } catch (const System::NotSupportedException& e) {
            EXPECT_EQ(e.Message(), "FrameCollection is read-only.");
        }
    };
    // The frame and index 0 are both valid for this collection, so each refusal below can only be
    // due to its being read-only.
    expectReadOnly([&] { collection->Add(any); });
    expectReadOnly([&] { collection->Clear(); });
    expectReadOnly([&] { collection->Insert(0, any); });
    expectReadOnly([&] { collection->Remove(any); });
    expectReadOnly([&] { collection->RemoveAt(0); });
    expectReadOnly([&] { collection->Item(0, any); });
}

TEST_F(KviBitmapDecoderTest, DecodingOrderDecidesHowOftenThePageLoads) {
    auto stream = std::make_shared<frametest::CountingStream>(frametest::FileBytes(tiff));
    auto decoder = std::make_shared<KviBitmapDecoder>(stream, kNone);
    const FramePtr coreFirst = (*decoder->Frames())[0];
    // The first decode of this frame loads the page and stores the core bitmap. The next line must
    // get that same object back.
    const auto core = coreFirst->DecodeCoreBitmap();
    EXPECT_EQ(coreFirst->DecodeCoreBitmap(), core);
    int calls = stream->Calls();
    const auto wrapper = coreFirst->DecodeBitmap();
    EXPECT_EQ(wrapper->CoreBitmap(), core);  // over the stored core: no load
    EXPECT_EQ(stream->Calls(), calls);

    // The opposite order on a frame that has decoded nothing yet: here the platform bitmap comes
    // first.
    const FramePtr wrapperFirst = (*decoder->Frames())[2];
    const auto platform = wrapperFirst->DecodeBitmap();
    EXPECT_NE(std::dynamic_pointer_cast<Kestrava::Imaging::KviWriteableBitmap>(platform), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<Kestrava::Imaging::Core::KvWriteableBitmap>(coreFirst->DecodeCoreBitmap()),
              nullptr);
    calls = stream->Calls();
    // A core bitmap stored by the frame serves a later DecodeBitmap, but not the other way round.
    // The core inside the wrapper is not handed out, so the page is loaded again into a separate
    // bitmap.
    const auto second = wrapperFirst->DecodeCoreBitmap();
    EXPECT_GT(stream->Calls(), calls);  // loaded again
    EXPECT_NE(second, platform->CoreBitmap());
    // The second load leaves the stored wrapper in place.
    EXPECT_EQ(wrapperFirst->DecodeBitmap(), platform);
}

TEST_F(KviBitmapDecoderTest, PalettesOfIndexedAndBilevelPages) {
    auto indexed = frametest::MakePage(16, 8, 8, COMPRESSION_NONE, [](int x, int y) { return uint32_t((x + y) % 4); });
    // A TIFF colour map holds all the reds, then all the greens, then all the blues, 256 entries
    // each for 8-bit pixels. Entry i is therefore at i, 256 + i and 512 + i, and the blues stay 0
    // here.
    indexed.colormap.assign(3 * 256, 0);
    const uint16_t reds[4] = {0x0000, 0xFF00, 0x1200, 0x8000};
    for (int i = 0; i < 4; ++i) {
        indexed.colormap[size_t(i)] = reds[i];
        // Gives greens of 0x0000, 0x3000, 0x6000 and 0x9000 for entries 0 to 3.
        indexed.colormap[size_t(256 + i)] = uint16_t(i * 0x3000);
    }
    const std::string path = dir.Path("palette.tif");
    frametest::WriteTiff(path, {indexed});
    auto decoder = std::make_shared<KviBitmapDecoder>(System::Uri(path), kNone);
    const FramePtr frame = (*decoder->Frames())[0];
    const auto palette = frame->Palette();
    ASSERT_TRUE(palette);
    EXPECT_EQ(frame->Palette(), palette);  // kept
    ASSERT_GE(palette->Colors().size(), 4u);
    // Each 16-bit value comes out as its high byte: entry 1 has red 0xFF00 and green 0x3000, which
    // read as 0xFF and 0x30.
    EXPECT_EQ(palette->Colors()[1], System::Windows::Media::Color::FromRgb(0xFF, 0x30, 0));
    EXPECT_EQ(palette->Colors()[3], System::Windows::Media::Color::FromRgb(0x80, 0x90, 0));
    // The same colours asked of the decoder by page index, without going through a frame.
    const auto core = decoder->GetCorePalette(0);
    ASSERT_TRUE(core);
    ASSERT_NE(core->Colors(), nullptr);
    EXPECT_EQ(core->Colors()->at(2), System::Windows::Media::Color::FromRgb(0x12, 0x60, 0));

    // Gray and bilevel pages: the predefined palettes themselves.
    auto pages = std::make_shared<KviBitmapDecoder>(System::Uri(tiff), kNone);
    EXPECT_EQ((*pages->Frames())[0]->Palette(), System::Windows::Media::Imaging::BitmapPalettes::Gray256());
    EXPECT_EQ((*pages->Frames())[1]->Palette(), System::Windows::Media::Imaging::BitmapPalettes::BlackAndWhite());

    // A frame made from a decoded core bitmap answers from that bitmap.
    KviBitmapFrame fromCore(frame->DecodeCoreBitmap());
    const auto again = fromCore.Palette();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Colors()[1], palette->Colors()[1]);
}

}  // namespace
