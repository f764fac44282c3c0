/*
 * Compares the text ErrorFormatter builds for error messages with exact expected strings. The
 * fakes stand in for values that answer or raise on demand: a COM bitmap source with chosen
 * HRESULTs, a stream whose length cannot be asked for, and a managed bitmap that can act as
 * disposed. One rule runs through the tests: when a value's own property throws, its piece becomes
 * "(uncaught exception)" and nothing escapes to the caller. Pieces are joined by plain
 * concatenation, so a bad value costs only its own part of a message.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "managed/Core/KvBitmapPalette.h"
#include "managed/ErrorFormatter.h"
#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/dotnet/Exception.h"
#include "platform/dotnet/MemoryStream.h"

namespace {

using Kestrava::Imaging::ErrorFormatter;
using namespace System;
using namespace System::IO;
using namespace System::Windows;
using namespace System::Windows::Media;
using namespace System::Windows::Media::Imaging;

// A source whose two queries answer as told.
class FakeSource : public KvComObject<IWICBitmapSource> {
public:
    // The two results are independent, so a test can let the size query succeed and the format
    // query fail.
    FakeSource(HRESULT sizeHr, HRESULT formatHr) : m_sizeHr(sizeHr), m_formatHr(formatHr) {}

    // The outputs are written even when the result is a failure. A formatter that looked at the
    // values and not at the HRESULT would print 3 and 4 for a failed query, which the expected
    // texts rule out.
    HRESULT GetSize(UINT* w, UINT* h) override {
        *w = 3;
        *h = 4;
        return m_sizeHr;
    }
    // This GUID is the one ending in c90c in the expected text of the case where both queries
    // succeed.
    HRESULT GetPixelFormat(WICPixelFormatGUID* format) override {
        *format = GUID_WICPixelFormat24bppBGR;
        return m_formatHr;
    }
    HRESULT GetResolution(double*, double*) override { return E_NOTIMPL; }
    HRESULT CopyPalette(IWICPalette*) override { return E_NOTIMPL; }
    HRESULT CopyPixels(const WICRect*, UINT, UINT, BYTE*) override { return E_NOTIMPL; }

private:
    HRESULT m_sizeHr;
    HRESULT m_formatHr;
};

// A stream that cannot seek: Length raises, as .NET's network and pipe streams do.
class UnseekableStream : public Stream {
public:
    bool CanRead() const override { return true; }
    // Answering false here does not give the stream a text of its own: the expected piece is still
    // the one for a raised exception.
    bool CanSeek() const override { return false; }
    bool CanWrite() const override { return false; }
    // This is the throw that FromStream has to absorb, since the length is what it prints for a
    // plain stream.
    int64_t Length() const override { throw NotSupportedException("Stream does not support seeking."); }
    int64_t Position() const override { throw NotSupportedException("Stream does not support seeking."); }
    void Position(int64_t) override { throw NotSupportedException(); }
    // Zero bytes means end of stream, so a reader would stop at once and not wait.
    int Read(std::span<uint8_t>, int, int) override { return 0; }
    void Write(std::span<const uint8_t>, int, int) override { throw NotSupportedException(); }
    int64_t Seek(int64_t, SeekOrigin) override { throw NotSupportedException(); }
    void SetLength(int64_t) override { throw NotSupportedException(); }
    void Flush() override {}
};

// A 2 x 3 Bgr24 bitmap with no pixels behind it. The copy methods leave the caller's buffer
// untouched, so it suits only tests that read properties.
class TestBitmap : public BitmapSource {
public:
    explicit TestBitmap(bool disposed = false) : m_disposed(disposed) {}
    PixelFormat Format() const override { return PixelFormats::Bgr24; }
    // Only the width raises when disposed; format and height still answer. The expected text for a
    // disposed bitmap therefore shows that one failing property replaces the whole piece, with no
    // half-filled text left over.
    int PixelWidth() const override {
        if (m_disposed) {
            throw ObjectDisposedException("", "The KviBitmapSource instance has been disposed.");
        }
        return 2;
    }
    int PixelHeight() const override { return 3; }
    double DpiX() const override { return 96; }
    double DpiY() const override { return 96; }
    std::shared_ptr<BitmapPalette> Palette() const override { return nullptr; }
    void CopyPixels(std::span<uint8_t>, int, int) override {}
    void CopyPixels(const Int32Rect&, std::span<uint8_t>, int, int) override {}
    void CopyPixels(const Int32Rect&, void*, int, int) override {}

protected:
    // The default argument applies, so the new instance is not disposed even when this one is.
    std::shared_ptr<Freezable> CreateInstanceCore() const override { return std::make_shared<TestBitmap>(); }

private:
    bool m_disposed;
};

// Gives sixteen upper-case digits padded with zeros and no "0x", which the caller adds: 0xDEADBEEF
// becomes 00000000DEADBEEF. The digits and the terminator take 17 of the 24 bytes.
std::string Hex16(const void* p) {
    char text[24];
    std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return text;
}

// Every piece is computed while the table is being built, so the objects it uses must be declared
// before it, and an exception leaving a formatter would end the test before the first comparison.
TEST(ErrorFormatter, Pieces) {
    std::vector<uint8_t> twenty(20);
    // The values run from 1 to 20, so a list that ends at 16 shows both the cut and the order of
    // the bytes.
    for (int i = 0; i < 20; ++i) {
        twenty[i] = static_cast<uint8_t>(i + 1);
    }
    const uint8_t ff = 255;
    KviImageInfo info;
    // The field is unsigned, so -5 is stored as 4294967291. The expected "width -5" holds only if
    // the formatter prints it as a signed number.
    info.width = static_cast<UINT>(-5);
    info.height = 7;
    info.pixelFormat = GUID_WICPixelFormat8bppIndexed;
    // Only the length of this buffer reaches the expected text; its contents do not.
    std::array<uint8_t, 5> five{};
    MemoryStream memory(five, false);
    UnseekableStream unseekable;
    const TestBitmap bitmap;
    const TestBitmap disposed(true);

    // An HRESULT without a known name keeps its colon and an empty name, and small codes are
    // padded to eight digits. For byte buffers a null pointer gives "null" even with length 4,
    // while a valid pointer with length -1 gives "invalid length". One byte reads "first byte
    // 255"; from two on the count is named, up to 16.
    const struct {
        // For a file URI this holds the decoded local path, so "a%20b.tif" appears as "a b.tif"; a
        // URI without a local path keeps its original text.
        std::string piece;
        // Type names lose the namespace of the outer type only: vector<int, std::allocator<int> >
        // drops its leading "std::" but keeps the one in its argument. A null IWICBitmapSource
        // gives an empty string, unlike the other null pointers here, which are named.
        std::string expected;
    } cases[] = {
        {ErrorFormatter::FromHR(static_cast<HRESULT>(0x80070057)),
         "(HRESULT: 0x80070057 : (E_INVALIDARG) WINCODEC_ERR_INVALIDPARAMETER)"},
        {ErrorFormatter::FromHR(static_cast<HRESULT>(0x88982F93)),
         "(HRESULT: 0x88982F93 : WINCODEC_ERR_INVALIDQUERYCHARACTER)"},
        {ErrorFormatter::FromHR(static_cast<HRESULT>(0x80070002)), "(HRESULT: 0x80070002 : )"},
        {ErrorFormatter::FromHR(1), "(HRESULT: 0x00000001 : )"},
        {ErrorFormatter::FromNativeByteBuffer(twenty.data(), 20),
         "(Byte[]: length 20, first 16 bytes 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16)"},
        {ErrorFormatter::FromNativeByteBuffer(twenty.data(), 2), "(Byte[]: length 2, first 2 bytes 1, 2)"},
        {ErrorFormatter::FromNativeByteBuffer(&ff, 1), "(Byte[]: length 1, first byte 255)"},
        {ErrorFormatter::FromNativeByteBuffer(&ff, -1), "(Byte[]: invalid length: -1)"},
        {ErrorFormatter::FromNativeByteBuffer(&ff, 0), "(Byte[]: length 0)"},
        {ErrorFormatter::FromNativeByteBuffer(nullptr, 4), "(Byte[]: null)"},
        {ErrorFormatter::FromByteArray({}), "(Byte[]: length 0)"},
        {ErrorFormatter::FromByteArray(std::span<const uint8_t>(twenty).first(3)),
         "(Byte[]: length 3, first 3 bytes 1, 2, 3)"},
        {ErrorFormatter::FromUri(Uri("file:///data/a%20b.tif")), "(File: \"/data/a b.tif\")"},
        {ErrorFormatter::FromUri(Uri("/data/a.tif")), "(File: \"/data/a.tif\")"},
        {ErrorFormatter::FromUri(Uri("http://host/a.tif")), "(Uri: \"http://host/a.tif\")"},
        {ErrorFormatter::FromUri(Uri("file://localhost")), "(Uri: \"file://localhost\")"},  // no local path
        {ErrorFormatter::FromLocalPath("/x/y.tif"), "(File: \"/x/y.tif\")"},
        {ErrorFormatter::FromFrameIndex(-1), "(frameIndex: -1)"},
        {ErrorFormatter::FromIntPtr(reinterpret_cast<void*>(0xDEADBEEF)), "(IntPtr 00000000DEADBEEF)"},
        {ErrorFormatter::FromIntPtr(nullptr), "(IntPtr 0000000000000000)"},
        {ErrorFormatter::FromTypeInfo(nullptr), "(TypeInfo: null)"},
        {ErrorFormatter::FromTypeInfo(typeid(Kestrava::Imaging::Core::KvBitmapPalette)),
         "(Object: type KvBitmapPalette)"},
        {ErrorFormatter::FromTypeInfo(typeid(std::vector<int>)),
         "(Object: type vector<int, std::allocator<int> >)"},
        {ErrorFormatter::FromTypeInfo(typeid(UnseekableStream)), "(Object: type UnseekableStream)"},
        {ErrorFormatter::FromImageInfo(info),
         "(ImageInfo: width -5, height 7, format {6fddc324-4e03-4bfe-b185-3d77768dc904})"},
        {ErrorFormatter::FromIWICBitmapSource(nullptr), ""},
        {ErrorFormatter::FromStream(nullptr), "(Stream: null)"},
        {ErrorFormatter::FromStream(&memory), "(Stream: length 5)"},
        {ErrorFormatter::FromStream(&unseekable), "(uncaught exception)"},
        {ErrorFormatter::FromFileStream(nullptr), "(FileStream: null)"},
        {ErrorFormatter::FromBitmapSource(nullptr), "(BitmapSource: null)"},
        {ErrorFormatter::FromBitmapSource(&bitmap), "(BitmapSource: width 2, height 3, format Bgr24)"},
        {ErrorFormatter::FromBitmapSource(&disposed), "(uncaught exception)"},
    };
    // EXPECT and not ASSERT, so one wrong row does not hide the rows after it.
    for (const auto& c : cases) {
        EXPECT_EQ(c.piece, c.expected);
    }
}

// The size is asked for first. In the second row it succeeds, yet the expected text holds no width
// or height: a later failure drops what was already read and names only the failing call.
TEST(ErrorFormatter, BitmapSourceQueriesStopAtTheFirstFailure) {
    const struct {
        HRESULT sizeHr;
        HRESULT formatHr;
        // The text after the object's address, which is not known until the object exists.
        const char* tail;
    } cases[] = {
        {WINCODEC_ERR_NOTINITIALIZED, S_OK, " GetSize failed with 0x88982F0C)"},
        {S_OK, E_FAIL, " GetPixelFormat failed with 0x80004005)"},
        {S_OK, S_OK, ": width 3, height 4, format {6fddc324-4e03-4bfe-b185-3d77768dc90c})"},
    };
    for (const auto& c : cases) {
        KvComPtr<IWICBitmapSource> source;
        // Stops the test if the query fails, because a null source would format as an empty string
        // and hide the real cause.
        ASSERT_EQ((new FakeSource(c.sizeHr, c.formatHr))->QueryInterface(KV_IID_OF(IWICBitmapSource), source.put_void()), S_OK);
        EXPECT_EQ(ErrorFormatter::FromIWICBitmapSource(source),
                  "(IWICBitmapSource at 0x" + Hex16(source.get()) + c.tail);
    }
}

TEST(ErrorFormatter, FileStreamsGiveNameAndLength) {
    // mkdtemp replaces the six X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/kv_errorformatter_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // The space in the name shows that a file stream's name is printed as it is, without the
    // quotes that FromLocalPath adds.
    const std::string path = std::string(dir) + "/a b.tif";
    {
        FileStream file(path, FileMode::Create, FileAccess::ReadWrite);
        const std::array<uint8_t, 3> bytes = {1, 2, 3};
        file.Write(bytes, 0, 3);
        // The stream is still open and has not been flushed here, so the length must already count
        // the three bytes just written.
        EXPECT_EQ(ErrorFormatter::FromFileStream(&file), "(FileStream: name " + path + ", length 3)");
        // FromStream goes by the object's own type: a FileStream passed as a Stream gets the same
        // text as from FromFileStream.
        EXPECT_EQ(ErrorFormatter::FromStream(&file), "(FileStream: name " + path + ", length 3)");
        file.Close();
        EXPECT_EQ(ErrorFormatter::FromStream(&file), "(uncaught exception)");  // a closed file
    }
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    {
        // Opening the read end by path gives a real FileStream on something that has no length, so
        // the exception comes from the stream class itself and not from a fake.
        FileStream pipeStream("/dev/fd/" + std::to_string(fds[0]), FileMode::Open, FileAccess::Read);
        EXPECT_EQ(ErrorFormatter::FromStream(&pipeStream), "(uncaught exception)");
    }
    // The inner scope has already destroyed the stream, so the test's own descriptors are closed
    // last.
    close(fds[0]);
    close(fds[1]);
    std::filesystem::remove_all(dir);
}

// The message of a failed call on a stream that cannot tell its length still ends
// with the HRESULT being reported.
TEST(ErrorFormatter, AnUnseekableStreamDoesNotLoseTheHResult) {
    UnseekableStream stream;
    // The raising piece comes before the frame index and the code, so an exception leaving it
    // would lose both.
    const std::string message = "Kvi_LoadImage of an IStream failed." + ErrorFormatter::FromStream(&stream) +
                                ErrorFormatter::FromFrameIndex(0) +
                                ErrorFormatter::FromHR(WINCODEC_ERR_BADIMAGE);
    EXPECT_EQ(message,
              "Kvi_LoadImage of an IStream failed.(uncaught exception)(frameIndex: 0)"
              "(HRESULT: 0x88982F60 : WINCODEC_ERR_BADIMAGE)");
}

// The argument's kind and run-time type choose the text: null first, strings unchanged, then the
// known kinds, and the bare type name for the rest.
TEST(ErrorFormatter, FromObjectDispatchesOnTheValue) {
    const std::shared_ptr<Stream> memory = std::make_shared<MemoryStream>();
    const std::shared_ptr<BitmapSource> bitmap = std::make_shared<TestBitmap>();
    // An empty pointer gives "(null)" here, where FromBitmapSource would give "(BitmapSource:
    // null)".
    const std::shared_ptr<BitmapSource> noBitmap;
    const std::shared_ptr<Stream> unseekable = std::make_shared<UnseekableStream>();
    const auto palette = std::make_shared<Kestrava::Imaging::Core::KvBitmapPalette>(
        Kestrava::Imaging::Core::KvBitmapPaletteType::FixedGray16);
    // A typed null string differs from the nullptr literal: treating it as text would read through
    // a null pointer.
    const char* noText = nullptr;
    const std::vector<uint8_t> bytes = {7};
    // A pointer of a base type is dispatched by the object's own type.
    const std::shared_ptr<Freezable> asFreezable = bitmap;

    EXPECT_EQ(ErrorFormatter::FromObject(nullptr), "(null)");
    EXPECT_EQ(ErrorFormatter::FromObject(noText), "(null)");
    EXPECT_EQ(ErrorFormatter::FromObject(noBitmap), "(null)");
    EXPECT_EQ(ErrorFormatter::FromObject("as it is"), "as it is");
    EXPECT_EQ(ErrorFormatter::FromObject(std::string("text")), "text");
    EXPECT_EQ(ErrorFormatter::FromObject(memory), "(Stream: length 0)");
    EXPECT_EQ(ErrorFormatter::FromObject(bitmap), "(BitmapSource: width 2, height 3, format Bgr24)");
    EXPECT_EQ(ErrorFormatter::FromObject(asFreezable), "(BitmapSource: width 2, height 3, format Bgr24)");
    EXPECT_EQ(ErrorFormatter::FromObject(Uri("http://h/x")), "(Uri: \"http://h/x\")");
    EXPECT_EQ(ErrorFormatter::FromObject(bytes), "(Byte[]: length 1, first byte 7)");
    EXPECT_EQ(ErrorFormatter::FromObject(palette), "(Object: type KvBitmapPalette)");
    // The fallback names the type and leaves out the value, so 42 does not appear.
    EXPECT_EQ(ErrorFormatter::FromObject(42), "(Object: type int)");
    EXPECT_EQ(ErrorFormatter::FromObject(unseekable), "(uncaught exception)");
}

}  // namespace
