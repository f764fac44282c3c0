// The stream adapter under the engine's stream entry functions: what a caller's Stream
// gives must be what the path forms give.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "api/kvi.h"
#include "managed/Internal/StreamAdapter.h"
#include "platform/com/comptr.h"
#include "platform/dotnet/FileStream.h"
#include "platform/dotnet/MemoryStream.h"
#include "tests/managed/test_stream.h"

namespace {

using Kestrava::Imaging::Internal::StreamAdapter;
using managedtest::TestStream;
using System::IO::FileAccess;
using System::IO::FileMode;
using System::IO::FileStream;
using System::IO::MemoryStream;

// A file that cannot be opened gives an empty vector and no error, so the checks on the result
// have to catch that case.
std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The caller may keep its own shared_ptr and inspect the stream after the engine has finished with
// the adapter.
KvComPtr<IStream> Adapt(std::shared_ptr<System::IO::Stream> stream) {
    return KvComPtr<IStream>(new StreamAdapter(std::move(stream)));
}

// An adapter whose CopyTo is not there: the engine must not need it to load.
class NoCopyToAdapter : public StreamAdapter {
public:
    using StreamAdapter::StreamAdapter;
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
};

// A decoded image held apart from its bitmap. Equality includes size and format, so equal bytes in
// another shape do not count as the same picture.
struct Pixels {
    UINT width = 0, height = 0;
    WICPixelFormatGUID format{};
    std::vector<BYTE> bytes;
    bool operator==(const Pixels& o) const {
        return width == o.width && height == o.height && IsEqualGUID(format, o.format) && bytes == o.bytes;
    }
};

// A bitmap's pixels in its own format, rows packed to whole bytes.
Pixels Read(IWICBitmap* bitmap) {
    Pixels p;
    KviImageInfo info;
    // The checks here are EXPECT and not ASSERT because a fatal assertion needs a function that
    // returns void.
    EXPECT_EQ(Kvi_GetImageInfo(bitmap, &info), S_OK);
    bitmap->GetSize(&p.width, &p.height);
    bitmap->GetPixelFormat(&p.format);
    // Rounds a row up to whole bytes: 97 pixels of 24 bits are 2328 bits or 291 bytes, and 33
    // pixels of 1 bit take 5 bytes.
    const UINT stride = (p.width * info.bitsPerPixel + 7) / 8;
    p.bytes.resize(size_t(stride) * p.height);
    EXPECT_EQ(bitmap->CopyPixels(nullptr, stride, UINT(p.bytes.size()), p.bytes.data()), S_OK);
    return p;
}

// Creates the sample images once for the whole suite and deletes them at the end. The static
// members carry the directory and the outcome from the suite's setup to each test, since gtest
// makes a new fixture object per test.
class StreamAdapterEngine : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps test binaries running at the same time out of each other's
        // directory.
        s_dir = ::testing::TempDir() + "/kv_adapter_" + std::to_string(getpid());
        std::filesystem::create_directories(s_dir);
        // The steps are joined by && so that one exit status covers them all. The cd must come
        // first, because the images are written under relative names. Three pictures go into
        // pages.tif, which gives it frames 0 to 2.
        const std::string line = "cd " + s_dir +
                                 " && convert-im6.q16 -size 97x61 plasma:fractal -seed 3 -quality 80 in.jpg"
                                 " && convert-im6.q16 -size 97x61 gradient:red-blue xc:lime pattern:checkerboard"
                                 " -compress lzw pages.tif"
                                 " && convert-im6.q16 -size 33x20 gradient:white-black in.png 2>/dev/null";
        s_missing = std::system(line.c_str()) != 0;
    }
    static void TearDownTestSuite() {
        // With an error_code, a failed delete is reported there instead of being thrown out of the
        // teardown.
        std::error_code ec;
        std::filesystem::remove_all(s_dir, ec);
    }
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, so no test meets a missing image.
        if (s_missing) {
            GTEST_SKIP() << "needs ImageMagick (convert-im6.q16)";
        }
    }
    static std::string Path(const std::string& name) { return s_dir + "/" + name; }

    static inline std::string s_dir;
    static inline bool s_missing = false;
};

}  // namespace

TEST_F(StreamAdapterEngine, StreamLoadsGiveThePixelsOfThePathLoad) {
    struct Case {
        const char* file;
        UINT frame;
    };
    // Frame 2 is the last page of the TIFF, so a stream load has to get beyond the first page as
    // well.
    for (const Case& c : {Case{"in.jpg", 0}, Case{"pages.tif", 0}, Case{"pages.tif", 2}}) {
        SCOPED_TRACE(std::string(c.file) + " frame " + std::to_string(c.frame));
        KvComPtr<IWICBitmap> byPath;
        ASSERT_EQ(Kvi_LoadImage(Path(c.file).c_str(), c.frame, byPath.put()), S_OK);
        const Pixels expected = Read(byPath);

        auto file = std::make_shared<FileStream>(Path(c.file), FileMode::Open, FileAccess::Read);
        KvComPtr<IWICBitmap> fromFile;
        ASSERT_EQ(Kvi_LoadImageStream(Adapt(file), c.frame, fromFile.put()), S_OK);
        EXPECT_TRUE(Read(fromFile) == expected);

        auto trickle = std::make_shared<TestStream>(FileBytes(Path(c.file)));
        // With at most 7 bytes per read, the adapter must put many short reads together to answer
        // one request from the engine.
        trickle->maxRead = 7;
        KvComPtr<IWICBitmap> fromTrickle;
        ASSERT_EQ(Kvi_LoadImageStream(Adapt(trickle), c.frame, fromTrickle.put()), S_OK);
        EXPECT_TRUE(Read(fromTrickle) == expected);

        auto plain = std::make_shared<MemoryStream>();
        const std::vector<uint8_t> bytes = FileBytes(Path(c.file));
        plain->Write(bytes, 0, int(bytes.size()));
        // Writing left the position at the end, so it goes back to the first byte before the load.
        plain->Position(0);
        KvComPtr<IStream> noCopyTo(new NoCopyToAdapter(plain));
        KvComPtr<IWICBitmap> fromNoCopyTo;
        ASSERT_EQ(Kvi_LoadImageStream(noCopyTo, c.frame, fromNoCopyTo.put()), S_OK);
        EXPECT_TRUE(Read(fromNoCopyTo) == expected);
    }
}

TEST_F(StreamAdapterEngine, AStreamThatFailsPartWayFailsTheLoad) {
    for (const char* file : {"in.jpg", "pages.tif"}) {
        SCOPED_TRACE(file);
        const std::vector<uint8_t> bytes = FileBytes(Path(file));
        // An undisturbed load counts the reads, so that the loads below can place a failure by its
        // number. Both must use the same maxRead, or the numbers would not refer to the same part
        // of the file.
        auto clean = std::make_shared<TestStream>(bytes);
        clean->maxRead = 64;
        KvComPtr<IWICBitmap> whole;
        ASSERT_EQ(Kvi_LoadImageStream(Adapt(clean), 0, whole.put()), S_OK);
        const int reads = int(clean->reads.size());
        // Keeps the three failure points apart and above zero: with 8 reads they are reads 4, 6
        // and 8. A throwOnRead of 0 would mean no failure.
        ASSERT_GE(reads, 8);
        // One read of the pixel data fails, the stream going on afterwards: the short
        // form continues over damaged data, but never over a stream that failed.
        for (int failing : {reads / 2, reads - 2, reads}) {
            auto stream = std::make_shared<TestStream>(bytes);
            stream->throwOnRead = failing;
            stream->maxRead = 64;
            // A raw pointer shows exactly what the engine left in the out parameter after failing.
            IWICBitmap* bitmap = nullptr;
            const HRESULT hr = Kvi_LoadImageStream(Adapt(stream), 0, &bitmap);
            EXPECT_TRUE(FAILED(hr)) << failing << " of " << reads;
            EXPECT_EQ(bitmap, nullptr) << failing;
            // Only reached when the check above has failed; the reference is then given back so
            // that the failure does not leak as well.
            if (bitmap != nullptr) {
                bitmap->Release();
            }
        }
    }
}

TEST_F(StreamAdapterEngine, SavesAndConversionsThroughAdaptersWriteThePathBytes) {
    KvComPtr<IWICBitmap> png;
    ASSERT_EQ(Kvi_LoadImage(Path("in.png").c_str(), 0, png.put()), S_OK);
    const KviSaveOption save;
    for (KvWicFileFormat format : {KvWicFileFormat_PNG, KvWicFileFormat_TIFF_LZW, KvWicFileFormat_BMP}) {
        SCOPED_TRACE(format);
        const std::string path = Path("saved_" + std::to_string(format));
        ASSERT_EQ(Kvi_SaveImage(png, path.c_str(), format, &save), S_OK);
        auto memory = std::make_shared<MemoryStream>();
        ASSERT_EQ(Kvi_SaveImageStream(png, Adapt(memory), format, &save), S_OK);
        // Whole files are compared, not just pixels, so headers and metadata must come out the
        // same through the stream as through the path.
        EXPECT_EQ(memory->ToArray(), FileBytes(path));
    }

    // One adapter into another: the path conversion's bytes.
    const KviLoadOption load;
    // The path form runs first, because the file it writes is the reference for the stream form.
    // Frame 1 is the middle page, so mixing up the frame index would give other bytes.
    ASSERT_EQ(Kvi_ConvertFile(Path("pages.tif").c_str(), 1, &load, Path("page1.png").c_str(), KvWicFileFormat_PNG,
                              &save),
              S_OK);
    auto source = std::make_shared<FileStream>(Path("pages.tif"), FileMode::Open, FileAccess::Read);
    auto target = std::make_shared<MemoryStream>();
    ASSERT_EQ(Kvi_ConvertFileStream(Adapt(source), 1, &load, Adapt(target), KvWicFileFormat_PNG, &save), S_OK);
    EXPECT_EQ(target->ToArray(), FileBytes(Path("page1.png")));
}
