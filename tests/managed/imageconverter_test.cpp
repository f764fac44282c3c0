/*
 * Runs image conversions on disk and compares the results with TIFF data read back by helpers. The
 * fixture writes a two-page TIFF before each test, and the cases vary page index, container, codec
 * and the converter's Overwrite and Append settings. Results are judged at two levels: decoded
 * pixels where the codec may change, raw compressed strips where data should pass through
 * untouched. Failures are either arguments refused up front or engine errors whose message
 * describes both source and target.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/kvi.h"
#include "managed/KviImageConverter.h"
#include "platform/dotnet/FileStream.h"
#include "platform/dotnet/MemoryStream.h"
#include "tests/managed/frame_support.h"

namespace {

using coretest::ExpectArgument;
using Kestrava::Imaging::KestravaImagingException;
using Kestrava::Imaging::KviBitmapCodec;
using Kestrava::Imaging::KviContainerFormat;
using Kestrava::Imaging::KviImageConverter;
using System::IO::FileAccess;
using System::IO::FileMode;
using System::IO::FileStream;

// A line drawing in one-bit pixels: diagonal strokes plus a full row wherever y is a multiple of
// 23. At (5, 2) the sum is 17, remainder 0, so the pixel is 1; at (2, 1) it is 7, so the pixel is
// 0.
uint32_t Strokes(int x, int y) { return uint32_t(((x * 3 + y) % 17) < 5 || (y % 23) == 0); }

class KviImageConverterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Two pages: bilevel PackBits, then G4 in three strips.
        frametest::TiffPage packbits = frametest::MakePage(61, 40, 1, COMPRESSION_PACKBITS, Strokes);
        frametest::TiffPage g4 = frametest::MakePage(203, 150, 1, COMPRESSION_CCITTFAX4, Strokes);
        // 150 rows in strips of 64 give 64 + 64 + 22, the three strips that later tests count.
        g4.rowsPerStrip = 64;
        frametest::WriteTiff(source, {packbits, g4});
    }

    // Must stay declared before source: members are initialised in declaration order, and source
    // asks dir for its path.
    frametest::TempFolder dir;
    const std::string source = dir.Path("source.tif");
};

TEST_F(KviImageConverterTest, DefaultsAndQuality) {
    KviImageConverter converter;
    EXPECT_EQ(converter.Quality(), 80);
    EXPECT_FALSE(converter.Overwrite());
    EXPECT_FALSE(converter.Append());
    converter.Quality(0);
    converter.Quality(100);
    for (int q : {-1, 101}) {
        ExpectArgument<System::ArgumentOutOfRangeException>([&] { converter.Quality(q); }, "value",
                                                            "Quality must be in the range 0-100.");
    }
    EXPECT_EQ(converter.Quality(), 100);
}

TEST_F(KviImageConverterTest, TiffCodecsAndPixels) {
    struct Case {
        KviBitmapCodec codec;
        int compression;
    };
    // The codec written can differ from the one requested: PackBits and Unknown come out as LZW,
    // and FaxGroup3 as Group 4.
    const Case cases[] = {
        {KviBitmapCodec::PackBits, COMPRESSION_LZW},        {KviBitmapCodec::Unknown, COMPRESSION_LZW},
        {KviBitmapCodec::FaxGroup3, COMPRESSION_CCITTFAX4}, {KviBitmapCodec::FaxGroup4, COMPRESSION_CCITTFAX4},
        {KviBitmapCodec::TiffRaw, COMPRESSION_NONE},        {KviBitmapCodec::TiffFlate, COMPRESSION_DEFLATE},
    };
    const std::vector<uint32_t> expected = frametest::TiffRgba(source, 0);
    ASSERT_FALSE(expected.empty());
    KviImageConverter converter;
    // Gives each case a file of its own, because a converter without Overwrite or Append fails on
    // a non-empty target.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.codec));
        const std::string out = dir.Path("out" + std::to_string(n++) + ".tif");
        converter.ConvertFile(source, 0, out, KviContainerFormat::Tiff, c.codec);
        // The helper lists one entry per page, so the one-element vector also shows that a single
        // page was written.
        EXPECT_EQ(frametest::TiffCompressions(out), std::vector<int>{c.compression});
        EXPECT_EQ(frametest::TiffRgba(out, 0), expected);
    }
}

// Page 1 is already Group 4 and Group 4 is requested, so its compressed strips should arrive byte
// for byte. Comparing pixels would not notice a decode followed by a new encode.
TEST_F(KviImageConverterTest, AG4PageIsCopiedRaw) {
    const std::string out = dir.Path("g4.tif");
    KviImageConverter converter;
    converter.ConvertFile(source, 1, out, KviContainerFormat::Tiff, KviBitmapCodec::FaxGroup4);
    const auto strips = frametest::TiffRawStrips(source, 1);
    ASSERT_EQ(strips.size(), 3u);
    EXPECT_EQ(frametest::TiffRawStrips(out, 0), strips);
}

TEST_F(KviImageConverterTest, RefusedFormatsCreateNoFile) {
    const std::pair<KviContainerFormat, const char*> cases[] = {
        {KviContainerFormat::Pcx, "PCX file format not supported."},
        {KviContainerFormat::JpegXR, "JPEG XR file format not supported."},
        {KviContainerFormat::Ico, "ICO file format not supported."},
        {KviContainerFormat::Jpx, "JPX file format not supported."},
    };
    KviImageConverter converter;
    for (const auto& [format, message] : cases) {
        // The cases share one path, which works because none of them may leave a file there.
        const std::string out = dir.Path("refused");
        try {
            converter.ConvertFile(source, 0, out, format, KviBitmapCodec::Unknown);
            ADD_FAILURE() << message;
        } catch (const System::NotImplementedException& e) {
            EXPECT_EQ(e.Message(), message);
        }
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

TEST_F(KviImageConverterTest, ArgumentsAreCheckedBeforeTheStreamsAreTouched) {
    KviImageConverter converter;
    ExpectArgument<System::ArgumentOutOfRangeException>(
        [&] { converter.ConvertFile(source, -1, dir.Path("x"), KviContainerFormat::Tiff, KviBitmapCodec::Unknown); },
        "frameIndex", "frameIndex must be non-negative");
    auto in = std::make_shared<frametest::CountingStream>(frametest::FileBytes(source));
    auto out = std::make_shared<frametest::CountingStream>(std::vector<uint8_t>{});
    ExpectArgument<System::ArgumentOutOfRangeException>(
        [&] { converter.ConvertFile(in, -1, out, KviContainerFormat::Tiff, KviBitmapCodec::Unknown); }, "frameIndex",
        "frameIndex must be non-negative");
    EXPECT_THROW(converter.ConvertFile(in, 0, out, KviContainerFormat::Pcx, KviBitmapCodec::Unknown),
                 System::NotImplementedException);
    // Covers the negative index and the Pcx refusal above: neither may have made a single call on
    // either stream.
    EXPECT_EQ(in->Calls() + out->Calls(), 0);
    ExpectArgument<System::ArgumentNullException>(
        [&] { converter.ConvertFile(nullptr, 0, out, KviContainerFormat::Tiff, KviBitmapCodec::Unknown); },
        "sourceStream", coretest::kNull);
    ExpectArgument<System::ArgumentNullException>(
        [&] { converter.ConvertFile(in, 0, nullptr, KviContainerFormat::Tiff, KviBitmapCodec::Unknown); },
        "outStream", coretest::kNull);
}

TEST_F(KviImageConverterTest, StreamFormBetweenFileStreams) {
    const std::string outPath = dir.Path("streamed.tif");
    {
        auto in = std::make_shared<FileStream>(source, FileMode::Open, FileAccess::Read);
        auto out = std::make_shared<FileStream>(outPath, FileMode::Create, FileAccess::ReadWrite);
        KviImageConverter converter;
        converter.ConvertFile(in, 1, out, KviContainerFormat::Tiff, KviBitmapCodec::FaxGroup4);
    }
    EXPECT_EQ(frametest::TiffRawStrips(outPath, 0), frametest::TiffRawStrips(source, 1));
}

TEST_F(KviImageConverterTest, EngineFailuresNameBothEnds) {
    KviImageConverter converter;
    const std::string out = dir.Path("existing.tif");
    converter.ConvertFile(source, 0, out, KviContainerFormat::Tiff, KviBitmapCodec::Unknown);
    // A non-empty target without Overwrite or Append.
    try {
        converter.ConvertFile(source, 0, out, KviContainerFormat::Tiff, KviBitmapCodec::Unknown);
        ADD_FAILURE() << "converted over an existing file";
    } catch (const KestravaImagingException& e) {
        // The comparison stops just before the HRESULT digits; the code itself is checked
        // separately, as any failure.
        const std::string start = "Kvi_ConvertFile failed.(File: \"" + source + "\")(frameIndex: 0)(File: \"" + out +
                                  "\")(HRESULT: 0x";
        EXPECT_EQ(e.Message().substr(0, start.size()), start);
        EXPECT_TRUE(FAILED(e.ErrorCode()));
    }
    converter.Overwrite(true);
    converter.ConvertFile(source, 1, out, KviContainerFormat::Tiff, KviBitmapCodec::FaxGroup4);
    EXPECT_EQ(frametest::TiffRawStrips(out, 0).size(), 3u);
    // Appending to a TIFF adds a page.
    converter.Overwrite(false);
    converter.Append(true);
    converter.ConvertFile(source, 0, out, KviContainerFormat::Tiff, KviBitmapCodec::Unknown);
    // Two entries, old page first: the overwrite left one page and the append went behind it.
    EXPECT_EQ(frametest::TiffCompressions(out), (std::vector<int>{COMPRESSION_CCITTFAX4, COMPRESSION_LZW}));

    // A page past the end, from a stream.
    auto in = std::make_shared<FileStream>(source, FileMode::Open, FileAccess::Read);
    auto target = std::make_shared<System::IO::MemoryStream>();
    try {
        // The source has pages 0 and 1, so index 5 passes the converter's own non-negative check
        // and fails later, in the engine.
        converter.ConvertFile(in, 5, target, KviContainerFormat::Png, KviBitmapCodec::Unknown);
        ADD_FAILURE() << "converted a missing page";
    } catch (const KestravaImagingException& e) {
        // A file stream is described by name and length, the memory stream by its length. Length 0
        // for the target also tells that nothing had been written to it.
        const std::string start = "Kvi_ConvertFile failed.(FileStream: name " + in->Name() + ", length " +
                                  std::to_string(in->Length()) + ")(frameIndex: 5)(Stream: length 0)(HRESULT: 0x";
        EXPECT_EQ(e.Message().substr(0, start.size()), start);
    }
}

TEST_F(KviImageConverterTest, ADamagedPageStopsTheConversion) {
    // An LZW page with part of its strip overwritten: the engine's short load reads it
    // as far as it goes, the converter's load stops at the first error.
    auto page = frametest::MakePage(200, 100, 8, COMPRESSION_LZW, [](int x, int y) { return uint32_t(x * y); });
    const std::string damaged = dir.Path("damaged.tif");
    frametest::WriteTiff(damaged, {page});
    std::vector<uint8_t> bytes = frametest::FileBytes(damaged);
    // The fill below writes up to offset 200 and would run past the end of a shorter file.
    ASSERT_GT(bytes.size(), 200u);
    // Overwrites 160 bytes from offset 40: the 8-byte TIFF header and the beginning of the strip
    // stay intact, so the file can still be opened.
    std::fill(bytes.begin() + 40, bytes.begin() + 200, uint8_t(0xFF));  // the strip follows the header
    // The temporary stream closes at the end of this statement, so the damaged bytes are written
    // out before the loads below.
    std::ofstream(damaged, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    KvComPtr<IWICBitmap> lenient;
    // The engine accepting the file shows that the later exception comes from the converter's
    // stricter load, not from a file that cannot be opened.
    ASSERT_EQ(Kvi_LoadImage(damaged.c_str(), 0, lenient.put()), S_OK);
    KviImageConverter converter;
    EXPECT_THROW(converter.ConvertFile(damaged, 0, dir.Path("damaged.png"), KviContainerFormat::Png,
                                       KviBitmapCodec::Unknown),
                 KestravaImagingException);
}

}  // namespace
