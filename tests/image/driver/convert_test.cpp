// End to end through the driver: files made by ImageMagick are opened, converted with
// neutral records and read back; every lossless pair must give the source's pixels.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bitmap/KestravaImagingFactory.h"
#include "image/driver/KVWicImageTemplate.h"
#include "image/driver/KvWicImageFactory.h"
#include "kernel/StreamImplCreator.h"
#include "tiff/KVTiffImageImpl.h"

namespace {

using KVWICIMAGE::KVWicImageTemplate;

struct Pixels {
    UINT width = 0;
    UINT height = 0;
    std::vector<BYTE> bgra;
    // The defaulted comparison covers width, height and every byte, so two images of equal area
    // but different shape are not equal.
    bool operator==(const Pixels&) const = default;
};

// A file that cannot be opened gives an empty vector, not an error, so check that the file was
// written before comparing contents.
std::vector<BYTE> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The frame's pixels as the driver decodes them, in 32bppBGRA.
HRESULT Decode(const std::string& path, UINT frame, Pixels* out, KviImageInfo* info = nullptr) {
    KVWicImageTemplate reader;
    HRESULT hr = reader.Initialize(path.c_str(), frame);
    if (FAILED(hr)) {
        return hr;
    }
    KvComPtr<IWICBitmap> bitmap;
    KviImageInfo local;
    KviLoadOption load;
    KviPostLoadOperation none;
    hr = reader.LoadImageToBitmap(bitmap.put(), info != nullptr ? info : &local, &load, &none);
    if (FAILED(hr)) {
        return hr;
    }
    KvComPtr<IWICImagingFactory> factory;
    KvComPtr<IWICFormatConverter> converter;
    // The steps run from left to right and stop at the first failure, with its code left in hr.
    // The order matters, because each step uses what the one before it produced.
    if (FAILED(hr = GetImagingFactory(factory.put())) || FAILED(hr = factory->CreateFormatConverter(converter.put())) ||
        FAILED(hr = converter->Initialize(bitmap, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0,
                                          WICBitmapPaletteTypeCustom)) ||
        FAILED(hr = converter->GetSize(&out->width, &out->height))) {
        return hr;
    }
    // The cast comes first so that the product is formed in size_t and not in 32 bits. Rows are
    // packed at width * 4 bytes with no padding, which matches the stride passed below.
    out->bgra.assign(size_t(out->width) * out->height * 4, 0);
    return converter->CopyPixels(nullptr, out->width * 4, UINT(out->bgra.size()), out->bgra.data());
}

// The raw (still compressed) strips of a TIFF page.
std::vector<std::vector<BYTE>> RawStrips(const std::string& path, uint16_t* compression) {
    std::vector<std::vector<BYTE>> strips;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) {
        return strips;
    }
    // The defaulted form also gives a value when the file has no compression tag.
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, compression);
    for (tstrip_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
        // libtiff owns the array this pointer is set to, so it is not freed here and must not be
        // used after TIFFClose.
        uint64_t* counts = nullptr;
        TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
        std::vector<BYTE> data(counts[s]);
        TIFFReadRawStrip(tif, s, data.data(), tmsize_t(data.size()));
        strips.push_back(std::move(data));
    }
    TIFFClose(tif);
    return strips;
}

// Gives -1 when the file does not open, so a broken file cannot pass for one with no pages.
int TiffPages(const std::string& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) {
        return -1;
    }
    const int pages = TIFFNumberOfDirectories(tif);
    TIFFClose(tif);
    return pages;
}

class ConvertTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test, so all the tests share the same source files. Each
    // test must leave those as they are and write to target names of its own.
    static void SetUpTestSuite() {
        // The process id keeps test processes that run at the same time out of each other's
        // directory.
        s_dir = ::testing::TempDir() + "/kv_convert_" + std::to_string(getpid());
        std::filesystem::create_directories(s_dir);
        const std::string im = "convert-im6.q16 ";
        // 203 pixels at one bit end inside a byte (25 bytes and 3 bits), and 61 pixels at 24 bits
        // take 183 bytes, which a BMP pads to 184. Errors in row ends or padding therefore show
        // up. The three GIF frames differ in colour, so picking the wrong one shows up as well.
        const char* commands[] = {
            " -size 203x61 pattern:checkerboard -threshold 50% -compress Group4 g4.tif",
            " -size 61x37 gradient:red-blue -fill lime -draw 'rectangle 5,5 20,30' -compress lzw rgb.tif",
            " -size 61x37 gradient:red-blue -fill lime -draw 'rectangle 5,5 20,30' in.png",
            " -size 64x48 plasma:fractal -seed 7 -quality 85 in.jpg",
            " -size 9x7 xc:red xc:lime xc:blue -set delay 10 anim.gif",
            " -size 61x37 gradient:red-blue -fill lime -draw 'rectangle 5,5 20,30' -type truecolor in.bmp",
            " -size 61x37 gradient:red-blue -fill lime -draw 'rectangle 5,5 20,30' -alpha off -type truecolor in.pcx",
        };
        for (const char* command : commands) {
            // The command changes into the directory first because the output names are bare file
            // names.
            const std::string line = "cd " + s_dir + " && " + im + command + " 2>/dev/null";
            if (std::system(line.c_str()) != 0) {
                // One failed command is enough to skip every test of the suite, since the tests do
                // not check for single source files.
                s_missing = true;
            }
        }
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        // This overload reports errors through ec and does not throw, so a failed clean-up does
        // not disturb the test run.
        std::filesystem::remove_all(s_dir, ec);
    }
    void SetUp() override {
        if (s_missing) {
            GTEST_SKIP() << "needs ImageMagick (convert-im6.q16)";
        }
    }
    static std::string Path(const std::string& name) { return s_dir + "/" + name; }

    // Uses a new reader for each call and returns either the error from opening the source or the
    // result of the conversion. With the default save record, neither append nor overwrite is
    // asked for.
    static HRESULT Convert(const std::string& source, UINT frame, const std::string& target, KvWicFileFormat format,
                           const KviSaveOption& save = KviSaveOption()) {
        KVWicImageTemplate reader;
        const HRESULT hr = reader.Initialize(source.c_str(), frame);
        if (FAILED(hr)) {
            return hr;
        }
        KviLoadOption load;
        KviPostLoadOperation none;
        return reader.ConvertFile(&load, &none, target.c_str(), format, &save);
    }

    static inline std::string s_dir;
    static inline bool s_missing = false;
};

}  // namespace

TEST_F(ConvertTest, LosslessPairsKeepEveryPixel) {
    struct Case {
        const char* source;
        UINT frame;
        const char* target;
        KvWicFileFormat format;
        KvWicFileFormat readBack;  // the target's format code as the driver reports it
    };
    // The target code and the code read back differ only for the DIB, which the driver reports as
    // BMP.
    const Case cases[] = {
        {"rgb.tif", 0, "rgb.png", KvWicFileFormat_PNG, KvWicFileFormat_PNG},
        {"in.png", 0, "png.tif", KvWicFileFormat_TIFF_LZW, KvWicFileFormat_TIFF_LZW},
        {"anim.gif", 1, "frame1.png", KvWicFileFormat_PNG, KvWicFileFormat_PNG},
        {"in.bmp", 0, "bmp.dib", KvWicFileFormat_DIB, KvWicFileFormat_BMP},
        {"in.pcx", 0, "pcx.tif", KvWicFileFormat_TIFF, KvWicFileFormat_TIFF},
        {"g4.tif", 0, "g4copy.tif", KvWicFileFormat_TIFF_CCITT4, KvWicFileFormat_TIFF_CCITT4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.target);
        Pixels source;
        ASSERT_EQ(Decode(Path(c.source), c.frame, &source), S_OK);
        ASSERT_EQ(Convert(Path(c.source), c.frame, Path(c.target), c.format), S_OK);
        Pixels target;
        KviImageInfo info;
        // The target is read at frame 0 whatever the source frame was: frame 1 of the GIF becomes
        // the only picture in its PNG.
        ASSERT_EQ(Decode(Path(c.target), 0, &target, &info), S_OK);
        EXPECT_EQ(info.fileFormat, c.readBack);
        // The sizes are also compared on their own, because the whole comparison below would only
        // say that something differs.
        EXPECT_EQ(target.width, source.width);
        EXPECT_EQ(target.height, source.height);
        EXPECT_TRUE(target == source);
    }
    // The GIF's second frame is lime, not the first frame's red.
    Pixels frame1;
    ASSERT_EQ(Decode(Path("frame1.png"), 0, &frame1), S_OK);
    // The bytes are in the order blue, green, red, so lime is 00 FF 00 where red would be 00 00
    // FF.
    EXPECT_EQ(frame1.bgra[0], 0x00);
    EXPECT_EQ(frame1.bgra[1], 0xFF);
    EXPECT_EQ(frame1.bgra[2], 0x00);
    // A packed DIB has no file header.
    const std::vector<BYTE> dib = FileBytes(Path("bmp.dib"));
    ASSERT_GE(dib.size(), 40u);
    // The first byte is the low byte of biSize; a BMP file would start with the letter B.
    EXPECT_EQ(dib[0], 40);
    uint16_t compression = 0;
    // Only the compression tag is wanted here. It is read through libtiff, so the check does not
    // rest on the driver's own report.
    RawStrips(Path("png.tif"), &compression);
    EXPECT_EQ(compression, COMPRESSION_LZW);
}

TEST_F(ConvertTest, UnchangedPagesAndJpegFilesAreCopiedAsBytes) {
    // A G4 page to 13 keeps its compressed strips as they were.
    ASSERT_EQ(Convert(Path("g4.tif"), 0, Path("raw.tif"), KvWicFileFormat_TIFF_CCITT4), S_OK);
    uint16_t sourceCompression = 0, targetCompression = 0;
    const auto sourceStrips = RawStrips(Path("g4.tif"), &sourceCompression);
    const auto targetStrips = RawStrips(Path("raw.tif"), &targetCompression);
    EXPECT_EQ(sourceCompression, COMPRESSION_CCITTFAX4);
    EXPECT_EQ(targetCompression, COMPRESSION_CCITTFAX4);
    // Two unreadable files would both give no strips and compare as equal, so an empty result is
    // ruled out first.
    ASSERT_FALSE(sourceStrips.empty());
    // Equal pixels would not be enough, since encoding the page again could give the same picture
    // in different bytes.
    EXPECT_EQ(targetStrips, sourceStrips);
    KviImageInfo info;
    Pixels pixels;
    ASSERT_EQ(Decode(Path("g4.tif"), 0, &pixels, &info), S_OK);
    EXPECT_EQ(info.fileFormat, KvWicFileFormat_TIFF_CCITT4);

    ASSERT_EQ(Convert(Path("in.jpg"), 0, Path("copy.jpg"), KvWicFileFormat_JPEG), S_OK);
    // JPEG is lossy, so decoding and encoding again would be expected to change the file; equal
    // bytes mean that it was copied.
    EXPECT_EQ(FileBytes(Path("copy.jpg")), FileBytes(Path("in.jpg")));
}

TEST_F(ConvertTest, ExistingTargetsAreRefusedOverwrittenOrAppendedTo) {
    const std::string target = Path("pages.tif");
    ASSERT_EQ(Convert(Path("in.png"), 0, target, KvWicFileFormat_TIFF_LZW), S_OK);
    const std::vector<BYTE> first = FileBytes(target);

    EXPECT_EQ(Convert(Path("in.pcx"), 0, target, KvWicFileFormat_TIFF_LZW), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
    // The refusal must also leave the old file as it was, not truncated or partly written.
    EXPECT_EQ(FileBytes(target), first);

    KviSaveOption append;
    append.append = 1;
    ASSERT_EQ(Convert(Path("g4.tif"), 0, target, KvWicFileFormat_TIFF_CCITT4, append), S_OK);
    // The new page has its own size and compression (Group 4 after LZW), and the decoding below
    // shows that neither page disturbed the other.
    EXPECT_EQ(TiffPages(target), 2);
    Pixels png, page0, g4, page1;
    ASSERT_EQ(Decode(Path("in.png"), 0, &png), S_OK);
    ASSERT_EQ(Decode(target, 0, &page0), S_OK);
    ASSERT_EQ(Decode(Path("g4.tif"), 0, &g4), S_OK);
    ASSERT_EQ(Decode(target, 1, &page1), S_OK);
    EXPECT_TRUE(page0 == png);
    EXPECT_TRUE(page1 == g4);

    KviSaveOption overwrite;
    overwrite.overwrite = 1;
    ASSERT_EQ(Convert(Path("in.pcx"), 0, target, KvWicFileFormat_TIFF_LZW, overwrite), S_OK);
    // Overwriting replaces the whole file, so the count goes from two pages back to one.
    EXPECT_EQ(TiffPages(target), 1);

    // Both flags at once are refused before anything is written.
    KviSaveOption both;
    both.append = both.overwrite = 1;
    // The bytes are taken after the overwrite above, so they stand for the file as the refused
    // call finds it.
    const std::vector<BYTE> before = FileBytes(target);
    EXPECT_EQ(Convert(Path("in.png"), 0, target, KvWicFileFormat_TIFF_LZW, both), E_INVALIDARG);
    EXPECT_EQ(FileBytes(target), before);
}

TEST_F(ConvertTest, TiffStreamsBindTheTiffClass) {
    KvComPtr<IStream> target;
    ASSERT_EQ(KVWICKERNEL::StreamImplCreator::CreateSpooledWriteStream(target.put()), S_OK);
    for (KvWicFileFormat code : {KvWicFileFormat_TIFF, KvWicFileFormat_TIFF_LZW, KvWicFileFormat_TIFF_CCITT4}) {
        KvComPtr<IKVWicImage> image;
        ASSERT_EQ(CreateImageForSave(image.put(), target, code), S_OK) << code;
        // The cast gives null for an object of another class, so this checks which class was
        // chosen and not merely that some image was made.
        EXPECT_NE(dynamic_cast<KVTiffImageImpl*>(image.get()), nullptr) << code;
    }
    const std::vector<BYTE> tiff = FileBytes(Path("g4.tif"));
    KvComPtr<IStream> source;
    ASSERT_EQ(KVWICKERNEL::StreamImplCreator::CreateFixedReadOnlyMemoryStream(tiff.data(), UINT(tiff.size()),
                                                                            source.put()),
              S_OK);
    KvComPtr<IKVWicImage> image;
    ASSERT_EQ(CreateImageForLoad(image.put(), source, 0, true), S_OK);
    EXPECT_NE(dynamic_cast<KVTiffImageImpl*>(image.get()), nullptr);

    // A TIFF signature over garbage ends the search with the TIFF class's error; the
    // WIC class is never asked.
    std::vector<BYTE> garbage = {'I', 'I', 42, 0, 0xF0, 0xFF, 0xFF, 0x7F};
    garbage.resize(200, 0xA5);
    KvComPtr<IStream> bad;
    ASSERT_EQ(KVWICKERNEL::StreamImplCreator::CreateFixedReadOnlyMemoryStream(garbage.data(), UINT(garbage.size()),
                                                                            bad.put()),
              S_OK);
    // The pointer still holds the image loaded above. It is cleared so that the null check at the
    // end speaks for the failing call alone.
    image = nullptr;
    const HRESULT hr = CreateImageForLoad(image.put(), bad, 0, true);
    EXPECT_TRUE(FAILED(hr));
    // Either of these two codes would mean that the format was not recognised, and not that a
    // recognised TIFF was damaged.
    EXPECT_NE(hr, WINCODEC_ERR_UNKNOWNIMAGEFORMAT);
    EXPECT_NE(hr, HRESULT_FROM_WIN32(ERROR_UNSUPPORTED_TYPE));
    EXPECT_EQ(image, nullptr);
}
