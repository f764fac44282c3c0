/*
 * Runs KVWicImageTemplate and the CreateImageForLoad and CreateImageForSave factories against real
 * files, memory buffers and streams, checking refusals by their exact HRESULT as well as the
 * results of successful work. Input mostly comes from Png(), which encodes a small bitmap in
 * memory; WriteFile puts it on disk where a test needs a path. Initialize comes first on an image
 * object, and an object opens once, so a further opening takes a new object. Files live in a
 * directory that DriverTest creates before a test and deletes after it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bitmap/KestravaImagingFactory.h"
#include "image/KvWicBaseEncoder.h"
#include "image/driver/KVWicImageTemplate.h"
#include "image/driver/KvWicImageFactory.h"
#include "kernel/StreamImplCreator.h"
#include "tests/imageutil/log_capture.h"

namespace {

using KVWICIMAGE::KVWicImageTemplate;

// Seeking to the end gives the size, so the stream must be seekable. The caller's position is
// lost: afterwards it stands behind the bytes read. An empty stream skips Read and gives an empty
// vector.
std::vector<BYTE> ReadAll(IStream* stream) {
    LARGE_INTEGER zero{};
    ULARGE_INTEGER end{};
    stream->Seek(zero, STREAM_SEEK_END, &end);
    std::vector<BYTE> out(end.QuadPart);
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG got = 0;
    if (!out.empty()) {
        stream->Read(out.data(), ULONG(out.size()), &got);
    }
    return out;
}

std::vector<BYTE> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<BYTE>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A PNG of a small pattern made by the engine's encoders.
std::vector<BYTE> Png() {
    KvComPtr<IWICImagingFactory> factory;
    EXPECT_EQ(GetImagingFactory(factory.put()), S_OK);
    KvComPtr<IWICBitmap> bitmap;
    // LoadsSavesAndNotes reads this width back as 9, so a change of size here has to be made there
    // too.
    EXPECT_EQ(factory->CreateBitmap(9, 5, GUID_WICPixelFormat24bppBGR, WICBitmapCacheOnLoad, bitmap.put()), S_OK);
    std::unique_ptr<KvWicBaseEncoder> encoder(CreateEncoder(KvWicFileFormat_PNG));
    KvComPtr<IStream> stream;
    EXPECT_EQ(KVWICKERNEL::StreamImplCreator::CreateSpooledWriteStream(stream.put()), S_OK);
    KviSaveOption option;
    EXPECT_EQ(encoder->Initialize(stream, &option), S_OK);
    EXPECT_EQ(encoder->SaveImage(bitmap), S_OK);
    return ReadAll(stream);
}

// The process id in the directory name keeps test processes running side by side apart, and tests
// within one process can reuse the name because TearDown removes it with all its files.
class DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = ::testing::TempDir() + "/kv_driver_" + std::to_string(getpid());
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    std::string m_dir;
};

}  // namespace

TEST_F(DriverTest, OpeningRefusals) {
    KVWicImageTemplate missing;
    // The argument type picks the overload: an unsigned value such as 0u is a frame index and
    // opens for reading, while a KvWicFileFormat value opens the path for writing.
    EXPECT_EQ(missing.Initialize(Path("none.png").c_str(), 0u), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(missing.Image(), nullptr);
    KVWicImageTemplate folder;
    // The parent directories do not exist; the refusal is E_ACCESSDENIED, unlike the not-found
    // code of the reading side.
    EXPECT_EQ(folder.Initialize(Path("no/such/out.png").c_str(), KvWicFileFormat_PNG), E_ACCESSDENIED);
    const BYTE one = 0;
    KVWicImageTemplate empty;
    EXPECT_EQ(empty.Initialize(&one, 0, 0), E_INVALIDARG);
    KVWicImageTemplate nulls;
    // The casts are needed because a bare nullptr would fit both the path and the stream overload.
    EXPECT_EQ(nulls.Initialize(static_cast<const char*>(nullptr), 0u), E_INVALIDARG);
    EXPECT_EQ(nulls.Initialize(static_cast<IStream*>(nullptr), KvWicFileFormat_PNG), E_INVALIDARG);

    const std::vector<BYTE> png = Png();
    KVWicImageTemplate twice;
    ASSERT_EQ(twice.Initialize(png.data(), UINT(png.size()), 0), S_OK);
    EXPECT_EQ(twice.Initialize(png.data(), UINT(png.size()), 0), KV_E_ALREADY_INITIALIZED);
    KvComPtr<IWICImagingFactory> factory;
    ASSERT_EQ(GetImagingFactory(factory.put()), S_OK);
    KvComPtr<IWICBitmap> bitmap;
    ASSERT_EQ(factory->CreateBitmap(2, 2, GUID_WICPixelFormat24bppBGR, WICBitmapCacheOnLoad, bitmap.put()), S_OK);
    KviSaveOption save;
    EXPECT_EQ(twice.SaveImage(bitmap, &save), E_ACCESSDENIED);  // opened for reading

    KVWicImageTemplate unopened;
    KviLoadOption load;
    KviPostLoadOperation none;
    // The refusal has to come before the target is created, which the check for never.png below
    // confirms.
    EXPECT_EQ(unopened.ConvertFile(&load, &none, Path("never.png").c_str(), KvWicFileFormat_PNG, &save),
              WINCODEC_ERR_NOTINITIALIZED);
    EXPECT_FALSE(std::filesystem::exists(Path("never.png")));
    KviImageInfo info;
    EXPECT_EQ(unopened.LoadImageToBitmap(bitmap.put(), &info, &load, &none), WINCODEC_ERR_NOTINITIALIZED);
}

TEST_F(DriverTest, FactoryChoosesByContentAndFormat) {
    KvComPtr<IKVWicImage> image;
    const std::vector<BYTE> zeros(100, 0);
    KvComPtr<IStream> stream;
    ASSERT_EQ(KVWICKERNEL::StreamImplCreator::CreateFixedReadOnlyMemoryStream(zeros.data(), 100, stream.put()), S_OK);
    EXPECT_EQ(CreateImageForLoad(image.put(), stream, 0, true), WINCODEC_ERR_UNKNOWNIMAGEFORMAT);
    stream = nullptr;
    // A stream of only two bytes gives the same unknown-format code, so a short read while the
    // content is examined must not surface as an error of its own.
    ASSERT_EQ(KVWICKERNEL::StreamImplCreator::CreateFixedReadOnlyMemoryStream(zeros.data(), 2, stream.put()), S_OK);
    EXPECT_EQ(CreateImageForLoad(image.put(), stream, 0, true), WINCODEC_ERR_UNKNOWNIMAGEFORMAT);
    EXPECT_EQ(CreateImageForLoad(nullptr, stream, 0, true), E_INVALIDARG);

    KvComPtr<IStream> target;
    ASSERT_EQ(KVWICKERNEL::StreamImplCreator::CreateSpooledWriteStream(target.put()), S_OK);
    // PCX can be loaded, as the end of this test shows, but saving it gives E_NOTIMPL, a different
    // code from the unsupported formats below.
    EXPECT_EQ(CreateImageForSave(image.put(), target, KvWicFileFormat_PCX), E_NOTIMPL);
    for (KvWicFileFormat code : {4, 12, 14, 32}) {
        EXPECT_EQ(CreateImageForSave(image.put(), target, code), KV_E_UNSUPPORTED_TYPE) << code;
    }
    for (KvWicFileFormat code : {1, 2, 3, 20, 30}) {
        EXPECT_EQ(CreateImageForSave(image.put(), target, code), S_OK) << code;
    }

    // A PCX stream asked for frame 7 is accepted: it has one frame.
    const std::string pcx = Path("a.pcx");
    ASSERT_EQ(system(("convert-im6.q16 -size 5x3 xc:red " + pcx).c_str()), 0) << "needs imagemagick";
    const std::vector<BYTE> bytes = FileBytes(pcx);
    stream = nullptr;
    ASSERT_EQ(KVWICKERNEL::StreamImplCreator::CreateFixedReadOnlyMemoryStream(bytes.data(), UINT(bytes.size()),
                                                                            stream.put()),
              S_OK);
    ASSERT_EQ(CreateImageForLoad(image.put(), stream, 7, true), S_OK);
    KvWicFileFormat format = 0;
    ASSERT_EQ(image->GetFileFormat(&format), S_OK);
    EXPECT_EQ(format, KvWicFileFormat_PCX);
}

TEST_F(DriverTest, LoadsSavesAndNotes) {
    const std::string png = Path("in.png");
    WriteFile(png, Png());
    // The capture has to exist before the first Initialize, since the notes checked below are
    // written while images are opened, loaded and saved.
    optest::LogCapture log;
    KVWicImageTemplate reader;
    ASSERT_EQ(reader.Initialize(png.c_str(), 0u), S_OK);
    KvComPtr<IWICBitmap> bitmap;
    KviImageInfo info;
    KviLoadOption load;
    KviPostLoadOperation none;
    ASSERT_EQ(reader.LoadImageToBitmap(bitmap.put(), &info, &load, &none), S_OK);
    EXPECT_EQ(info.width, 9u);
    EXPECT_EQ(info.fileFormat, KvWicFileFormat_PNG);  // the file's code, not the in-memory one

    // A failed information read hands out nothing.
    KVWicImageTemplate second;
    ASSERT_EQ(second.Initialize(png.c_str(), 0u), S_OK);
    // A non-null start value, never dereferenced, makes the null check below prove that the call
    // clears the pointer itself.
    IWICBitmap* out = reinterpret_cast<IWICBitmap*>(0x1);
    EXPECT_EQ(second.LoadImageToBitmap(&out, nullptr, &load, &none), E_INVALIDARG);
    EXPECT_EQ(out, nullptr);

    KVWicImageTemplate writer;
    const std::string bmp = Path("out.bmp");
    ASSERT_EQ(writer.Initialize(bmp.c_str(), KvWicFileFormat_BMP), S_OK);
    KviSaveOption save;
    ASSERT_EQ(writer.SaveImage(bitmap, &save), S_OK);
    EXPECT_TRUE(log.Has({"Message: File: " + png + "; Frame: 0."}));
    EXPECT_TRUE(log.Has({"Message: File: " + bmp + "; KvWicFileFormat: 1."}));
    EXPECT_TRUE(log.Has({"Message: Result bitmap address: "}));
    EXPECT_TRUE(log.Has({"Message: IWICBitmapSource address: "}));
    // The writer is still in scope here, so SaveImage alone must have put the bytes where another
    // reader of the file sees them.
    const std::vector<BYTE> written = FileBytes(bmp);
    ASSERT_GE(written.size(), 2u);
    EXPECT_EQ(written[0], 'B');

    // A long path is cut in the note and opened whole.
    std::string deep = m_dir;
    // Each pass adds 37 characters, a slash and a 36-character name, so every added name stays
    // short while the whole path passes the 267 characters the note keeps.
    while (deep.size() < 300) {
        deep += "/abcdefghijklmnopqrstuvwxyz0123456789";
    }
    std::filesystem::create_directories(deep);
    const std::string longPath = deep + "/in.png";
    WriteFile(longPath, Png());
    KVWicImageTemplate longReader;
    ASSERT_EQ(longReader.Initialize(longPath.c_str(), 0u), S_OK);
    EXPECT_TRUE(log.Has({"Message: File: " + longPath.substr(0, 267) + "; Frame: 0."}));
    EXPECT_FALSE(log.Has({longPath.substr(0, 268) + ";"}));

    BYTE data[1] = {0};
    KVWicImageTemplate memory;
    memory.Initialize(data, 1, 3);
    EXPECT_TRUE(log.Has({"Message: Data address: ", ", Data length: 1; Frame: 3."}));
}

TEST_F(DriverTest, AConversionNeverWritesOntoItsOwnSource) {
    const std::string png = Path("self.png"), link = Path("link.png");
    const std::vector<BYTE> bytes = Png();
    WriteFile(png, bytes);
    // A hard link gives the same file a second name, so comparing path strings would not notice
    // it; the refusal has to rest on the identity of the file.
    ASSERT_EQ(::link(png.c_str(), link.c_str()), 0);
    KviLoadOption load;
    KviPostLoadOperation none;
    KviSaveOption save;
    // Overwriting is allowed, so the refusal cannot be put down to the target already existing.
    save.overwrite = 1;
    for (const std::string& target : {png, link}) {
        KVWicImageTemplate source;
        ASSERT_EQ(source.Initialize(png.c_str(), 0u), S_OK);
        EXPECT_EQ(source.ConvertFile(&load, &none, target.c_str(), KvWicFileFormat_PNG, &save), E_ACCESSDENIED)
            << target;
        EXPECT_EQ(FileBytes(png), bytes);
    }
    // The stream form refuses the source stream itself.
    KvComPtr<IStream> stream;
    ASSERT_EQ(KVWICKERNEL::StreamImplCreator::CreateSpooledWriteStream(stream.put()), S_OK);
    ULONG written = 0;
    ASSERT_EQ(stream->Write(bytes.data(), ULONG(bytes.size()), &written), S_OK);
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    KVWicImageTemplate source;
    ASSERT_EQ(source.Initialize(stream.get(), 0u), S_OK);
    EXPECT_EQ(source.ConvertFile(&load, &none, stream.get(), KvWicFileFormat_PNG, &save), E_INVALIDARG);
    EXPECT_EQ(ReadAll(stream), bytes);

    // Another file converts.
    const std::string out = Path("other.bmp");
    // The refused call leaves source usable, even though ReadAll has just moved its stream to the
    // end.
    ASSERT_EQ(source.ConvertFile(&load, &none, out.c_str(), KvWicFileFormat_BMP, &save), S_OK);
    EXPECT_GT(FileBytes(out).size(), 54u);
}
