// CTiffStream's client procedures and sticky result, the handlers, and the reader's
// queries: page counts (loops, many pages), BigTIFF, pages that cannot be opened.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "platform/com/object.h"
#include "tests/tiff/tiff_test_support.h"

namespace {

// A memory stream whose writes take at most writeRoom bytes each.
class TestStream : public KvComObject<IStream> {
public:
    // The buffer starts as size zero bytes. TestStream(0) starts empty and grows through Write.
    explicit TestStream(size_t size) : data(size) {}
    std::vector<BYTE> data;
    UINT64 position = 0;
    // The default is the largest ULONG, so writes are taken whole until a test lowers it.
    ULONG writeRoom = 0xFFFFFFFF;

    HRESULT Read(void* pv, ULONG cb, ULONG* read) override {
        // The end test comes before the subtraction because the operands are unsigned: at position
        // 1200 of 1000 bytes, the difference would wrap to a huge count. At 990 with cb 100, n is
        // 10 and the result is S_FALSE.
        const UINT64 n = position >= data.size() ? 0 : std::min<UINT64>(cb, data.size() - position);
        memcpy(pv, data.data() + position, n);
        position += n;
        *read = static_cast<ULONG>(n);
        return n == cb ? S_OK : S_FALSE;
    }
    HRESULT Write(const void* pv, ULONG cb, ULONG* written) override {
        // The limit applies to each call, not to the total: with writeRoom 5, a write of 10 bytes
        // takes 5, and a second call would take 5 more.
        const ULONG n = std::min(cb, writeRoom);
        // Data only ever grows here, so overwriting in the middle keeps the tail. After a seek
        // past the end, the resize fills the gap with zeros.
        if (position + n > data.size()) {
            data.resize(position + n);
        }
        memcpy(data.data() + position, pv, n);
        position += n;
        *written = n;
        // A short write is reported through both the count and a failure code, so the caller has
        // to honour *written even though the call failed.
        return n == cb ? S_OK : STG_E_MEDIUMFULL;
    }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* now) override {
        // Relative origins are refused, so a client procedure that supports SEEK_CUR or SEEK_END
        // over this stream has to work out the absolute position itself. A target past the end is
        // accepted, as COM streams allow.
        if (origin != STREAM_SEEK_SET || move.QuadPart < 0) {
            return E_INVALIDARG;
        }
        position = static_cast<UINT64>(move.QuadPart);
        if (now != nullptr) {
            now->QuadPart = position;
        }
        return S_OK;
    }
    // Of the methods from here on, Commit and Stat succeed; the others return E_NOTIMPL, so code
    // that comes to depend on one of them fails in these tests.
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    // Clearing the whole structure leaves pwcsName null, so the caller has no name to free
    // whichever flag it passed.
    HRESULT Stat(STATSTG* stat, DWORD) override {
        *stat = STATSTG{};
        stat->cbSize.QuadPart = data.size();
        return S_OK;
    }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }
};

// A CTiffStream bound to a stream without libtiff, so the procedures can be driven
// directly.
class BoundStream : public CTiffStream {
public:
    // The size is given apart from the stream, so a test can claim one the stream does not hold,
    // such as 5 << 32 over 16 bytes.
    BoundStream(IStream* stream, UINT64 size, const char* mode) {
        stream->AddRef();
        m_stream = stream;
        m_stat.cbSize.QuadPart = size;
        m_mode = mode;
    }
    // libtiff hands its client data back to every procedure as an opaque handle; passing the
    // object the same way lets the tests call the static procedures as libtiff would.
    thandle_t client() { return static_cast<thandle_t>(this); }
};

TEST(TiffStreamProcs, ReadsPastTheEndDeliverTheBytesUpToTheEnd) {
    KvComPtr<TestStream> stream(new TestStream(1000));
    BoundStream s(stream, 1000, "r");
    BYTE buffer[100];
    // 990 of 1000 leaves 10 bytes, so the request for 100 is cut to 10 and the position stops
    // exactly at the end, where the next read gives 0.
    ASSERT_EQ(CTiffStream::SeekProc(s.client(), 990, SEEK_SET), 990u);
    EXPECT_EQ(CTiffStream::ReadProc(s.client(), buffer, 100), 10);
    EXPECT_EQ(s.Position(), 1000u);
    EXPECT_EQ(CTiffStream::ReadProc(s.client(), buffer, 100), 0);
    // Refusals read nothing; never -1, which libtiff would subtract from its count.
    ASSERT_EQ(CTiffStream::SeekProc(s.client(), 1200, SEEK_SET), 1200u);
    EXPECT_EQ(CTiffStream::ReadProc(s.client(), buffer, 100), 0);
    // The seek to 1200 was accepted; it is the read from beyond the end that records the error.
    EXPECT_EQ(s.StickyResult(), E_INVALIDARG);
    EXPECT_EQ(CTiffStream::ReadProc(s.client(), buffer, -5), 0);
}

TEST(TiffStreamProcs, StopOnErrorBlocksUntilAnAbsoluteSeek) {
    KvComPtr<TestStream> stream(new TestStream(1000));
    BYTE buffer[16];
    {
        BoundStream s(stream, 1000, "r");
        s.SetStickyResult(E_FAIL);  // a failure recorded by an earlier call
        EXPECT_EQ(CTiffStream::ReadProc(s.client(), buffer, 16), 0);
        // A relative seek depends on a position that is in doubt after a failure, so it is refused
        // and moves nothing. The seeks from the start and from the end below do not depend on it,
        // and both clear the failure.
        EXPECT_EQ(CTiffStream::SeekProc(s.client(), 4, SEEK_CUR), static_cast<toff_t>(-1));
        EXPECT_EQ(s.Position(), 0u);
        EXPECT_EQ(CTiffStream::SeekProc(s.client(), 10, SEEK_SET), 10u);
        EXPECT_EQ(s.StickyResult(), S_OK);
        EXPECT_EQ(CTiffStream::ReadProc(s.client(), buffer, 16), 16);
        s.SetStickyResult(E_FAIL);
        EXPECT_EQ(CTiffStream::SeekProc(s.client(), 0, SEEK_END), 1000u);
        EXPECT_EQ(s.StickyResult(), S_OK);
    }
    {
        BoundStream s(stream, 1000, "r");
        s.SetStopOnError(false);
        s.SetStickyResult(E_FAIL);
        // Without stop-on-error the recorded failure does not block the read, and the read's own
        // success replaces it.
        EXPECT_EQ(CTiffStream::ReadProc(s.client(), buffer, 16), 16);
        EXPECT_EQ(s.StickyResult(), S_OK);
        // toff_t is unsigned, so -16 arrives as 2^64 - 16. Added to the position 16 left by the
        // read, it wraps to 0, which makes this a backward seek.
        EXPECT_EQ(CTiffStream::SeekProc(s.client(), static_cast<toff_t>(-16), SEEK_CUR), 0u);
    }
}

TEST(TiffStreamProcs, PartialWritesAreCountedAndRecorded) {
    KvComPtr<TestStream> stream(new TestStream(0));
    stream->writeRoom = 5;
    BoundStream s(stream, 0, "w");
    BYTE bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // The stream takes 5 of the 10 bytes and fails with STG_E_MEDIUMFULL. The procedure still
    // returns the 5, records its own stream-write code in place of the stream's, and the recorded
    // size grows from 0 to 5.
    EXPECT_EQ(CTiffStream::WriteProc(s.client(), bytes, 10), 5);
    EXPECT_EQ(s.StickyResult(), WINCODEC_ERR_STREAMWRITE);
    EXPECT_EQ(s.RecordedSize(), 5u);
    // A writer that stops on errors is no longer valid with the failure recorded; a
    // reader in the same state still is.
    EXPECT_EQ(CTiffStream::WriteProc(s.client(), bytes, 10), -1);
    BoundStream r(stream, 5, "r");
    r.SetStickyResult(WINCODEC_ERR_STREAMWRITE);
    EXPECT_EQ(CTiffStream::SizeProc(r.client()), 5u);
}

TEST(TiffStreamProcs, SeeksAndSizesAreFullSixtyFourBitValues) {
    KvComPtr<TestStream> stream(new TestStream(16));
    // The low 32 bits of 5 << 32 and of 1 << 33 are zero, so a value cut to 32 bits anywhere on
    // the way would show up as 0.
    BoundStream s(stream, UINT64{5} << 32, "r");
    EXPECT_EQ(CTiffStream::SizeProc(s.client()), UINT64{5} << 32);
    EXPECT_EQ(CTiffStream::SeekProc(s.client(), UINT64{1} << 33, SEEK_SET), UINT64{1} << 33);
    EXPECT_EQ(CTiffStream::SeekProc(s.client(), 3, SEEK_END), (UINT64{5} << 32) + 3);
    // Origin 3 is none of SEEK_SET, SEEK_CUR and SEEK_END (0, 1, 2). Refusals of a seek or a size
    // come back as all ones, the unsigned form of -1.
    EXPECT_EQ(CTiffStream::SeekProc(s.client(), 0, 3), static_cast<toff_t>(-1));
    EXPECT_EQ(CTiffStream::SeekProc(nullptr, 0, SEEK_SET), static_cast<toff_t>(-1));
    EXPECT_EQ(CTiffStream::SizeProc(nullptr), static_cast<toff_t>(-1));
    // A result of 0 tells libtiff that the file cannot be mapped, so it reads through the read
    // procedure instead. The output pointers are null here and must not be written through.
    EXPECT_EQ(CTiffStream::MapProc(s.client(), nullptr, nullptr), 0);
}

// Valid files to check validity by mode: a writer with stop-on-error and a recorded
// failure is not valid, a reader is.
TEST(TiffStreamProcs, ValidityByModeAndStickyResult) {
    tifftest::TempDir dir;
    KvComPtr<IStream> out;
    ASSERT_EQ(KVWICKERNEL::StreamImplCreator::CreateSpooledWriteStream(out.put()), S_OK);
    CTiffStream writer;
    ASSERT_EQ(writer.Initialize(out, "w", "w"), S_OK);
    EXPECT_TRUE(writer.IsValid());
    writer.SetStickyResult(E_FAIL);
    EXPECT_FALSE(writer.IsValid());
    // The failure is still recorded; only the policy changes, and that alone makes the writer
    // valid again.
    writer.SetStopOnError(false);
    EXPECT_TRUE(writer.IsValid());
    writer.SetStickyResult(S_OK);

    const std::vector<BYTE> page = tifftest::MakeTiff([](TIFF* tif) {
        tifftest::SetStripPage(tif, 2, 2, 8, 1, PHOTOMETRIC_MINISBLACK, 2);
        tifftest::WriteStrips(tif, std::vector<BYTE>(4, 7));
    });
    tifftest::MemoryFile file(page);
    CTiffStream reader;
    ASSERT_EQ(reader.Initialize(file.stream, "r", "r"), S_OK);
    reader.SetStickyResult(E_FAIL);
    EXPECT_TRUE(reader.IsValid());
    reader.Clear();
    EXPECT_FALSE(reader.IsValid());
}

// Taking the array by reference keeps its length of 1024 in the type. The wrapper exists because
// the formatter wants a va_list, which can only be made inside a variadic function.
void CallFormat(char (&text)[1024], size_t* length, const char* format, ...) {
    va_list args;
    va_start(args, format);
    *length = CTiffStream::FormatHandlerText(text, format, args);
    va_end(args);
}

TEST(TiffStreamHandlers, LongMessagesAreCutOnACharacterBoundary) {
    char text[1024];
    size_t length = 0;
    // The buffer holds 1023 bytes and the terminator. After 1022 letters one byte is free, and
    // filling it would leave the lone first byte of a three-byte character, so the expected length
    // is 1022.
    const std::string ascii(1022, 'a');
    // 1022 bytes, then a three-byte character that would not fit whole.
    CallFormat(text, &length, "%s\xE2\x82\xAC tail", ascii.c_str());
    EXPECT_EQ(length, 1022u);
    EXPECT_EQ(std::string(text), ascii);
    // A two-byte character that ends at byte 1023 stays.
    const std::string shorter(1021, 'b');
    // 1021 + 2 = 1023 fills the buffer exactly, so cutting one character too early would fail
    // here.
    CallFormat(text, &length, "%s\xC3\xA9 tail", shorter.c_str());
    EXPECT_EQ(length, 1023u);
    EXPECT_EQ(std::string(text), shorter + "\xC3\xA9");
    CallFormat(text, &length, "short %d", 5);
    EXPECT_EQ(std::string(text), "short 5");
}

// libtiff's handlers are global to the process. Eight constructors race to install them, and they
// have to be still in place after all eight streams are gone.
TEST(TiffStreamHandlers, StreamsMadeOnManyThreadsInstallTheHandlers) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([] { CTiffStream stream; });
    }
    for (auto& t : threads) {
        t.join();
    }
    // The setter returns the previous handler, so installing the same one again reads the current
    // value without changing it.
    const TIFFErrorHandler warning = TIFFSetWarningHandler(&CTiffStream::WarningHandler);
    const TIFFErrorHandler error = TIFFSetErrorHandler(&CTiffStream::ErrorHandler);
    EXPECT_EQ(warning, &CTiffStream::WarningHandler);
    EXPECT_EQ(error, &CTiffStream::ErrorHandler);
}

// A file that does not open gives 0 without a test failure of its own; the callers compare the
// count and report it.
UINT CountPages(IStream* stream, UINT page = 0) {
    CTiffStreamReader reader;
    if (FAILED(reader.Initialize(stream, page, 1))) {
        return 0;
    }
    UINT count = 0;
    EXPECT_EQ(reader.GetPageCount(&count), S_OK);
    return count;
}

TEST(TiffStreamReader, CountsPagesOfLoopingFilesOnce) {
    KV_REQUIRE_CORPUS("libtiff-test/images");
    // Each directory counts once, however the chain returns to it: a single page whose link points
    // to itself gives 1.
    const std::pair<const char*, UINT> cases[] = {
        {"test_ifd_loop_to_first.tif", 2},
        {"test_ifd_loop_to_self.tif", 1},
        {"test_ifd_loop_subifd.tif", 5},
        {"test_two_ifds.tif", 2},
    };
    for (const auto& [name, pages] : cases) {
        auto stream = tifftest::FileStream(tifftest::CorpusDir() + "/libtiff-test/images/" + name);
        EXPECT_EQ(CountPages(stream), pages) << name;
    }
}

// Pages in a chain of one-pixel directories, all sharing one strip.
std::vector<BYTE> ManyPages(UINT pages) {
    // This is a little-endian classic header; bytes 4 to 7, the offset of the first IFD, are set
    // below. Byte 8 is the one pixel that every page shares.
    std::vector<BYTE> b = {'I', 'I', 42, 0, 0, 0, 0, 0, 0x5A};
    const uint16_t entries = 7;
    // A directory is a 2-byte entry count, 7 entries of 12 bytes and a 4-byte link: 90 bytes.
    // 70000 pages therefore take 10 + 6300000 bytes.
    const size_t ifdBytes = 2 + 12 * entries + 4;
    b.resize(10 + ifdBytes * pages);  // byte 9 pads the first IFD to an even offset
    tifftest::Put32(b, 4, 10);
    size_t at = 10;
    for (UINT p = 0; p < pages; ++p, at += ifdBytes) {
        tifftest::Put16(b, at, entries);
        // Each row is tag, field type (3 is SHORT, 4 is LONG) and value, in the ascending tag
        // order TIFF requires. Tag 273 points every page at byte 8, and 279 gives the strip 1
        // byte.
        const uint16_t tags[entries][3] = {{256, 3, 1}, {257, 3, 1}, {258, 3, 8}, {262, 3, 1},
                                           {273, 4, 8}, {278, 3, 1}, {279, 4, 1}};
        for (int e = 0; e < entries; ++e) {
            const size_t entry = at + 2 + 12 * e;
            tifftest::Put16(b, entry, tags[e][0]);
            tifftest::Put16(b, entry + 2, tags[e][1]);
            tifftest::Put32(b, entry + 4, 1);
            // A SHORT occupies the first two bytes of the value field; written as 32 bits in
            // little-endian order, the value lands there and the rest is zero.
            tifftest::Put32(b, entry + 8, tags[e][2]);
        }
        // The link follows the entries, 86 bytes into the directory. Page 0 at 10 points to 100,
        // and so on; the last page stores 0, which ends the chain.
        tifftest::Put32(b, at + 2 + 12 * entries, p + 1 < pages ? static_cast<uint32_t>(at + ifdBytes) : 0);
    }
    return b;
}

TEST(TiffStreamReader, CountsMoreThanSixteenBitsOfPages) {
    // 70000 is above 65535; a 16-bit counter would wrap to 4464.
    std::vector<BYTE> bytes = ManyPages(70000);
    tifftest::MemoryFile file(bytes);
    EXPECT_EQ(CountPages(file.stream), 70000u);
}

TEST(TiffStreamReader, QueriesAndRefusals) {
    const std::vector<BYTE> two = tifftest::MakeTiff([](TIFF* tif) {
        for (int p = 0; p < 2; ++p) {
            tifftest::SetStripPage(tif, 3, 3, 8, 1, PHOTOMETRIC_MINISBLACK, 3, PLANARCONFIG_CONTIG,
                                   p == 0 ? COMPRESSION_NONE : COMPRESSION_LZW);
            tifftest::WriteStrips(tif, std::vector<BYTE>(9, 1));
            // This closes the page and starts an empty directory, which is why the tags are set
            // again on each turn.
            TIFFWriteDirectory(tif);
        }
    });
    tifftest::MemoryFile file(two);
    CTiffStreamReader reader;
    ASSERT_EQ(reader.Initialize(file.stream, 1, 1), S_OK);
    UINT64 size = 0;
    ASSERT_EQ(reader.GetStreamSize(&size), S_OK);
    EXPECT_EQ(size, two.size());
    UINT64 offset = 0;
    ASSERT_EQ(reader.GetIFDOffset(&offset), S_OK);
    // The expected offset is read from the file itself: the link in the first directory is where
    // page 1 starts.
    EXPECT_EQ(offset, tifftest::Le32(two, tifftest::NextIfdField(two, tifftest::FirstIfd(two))));
    bool multi = false;
    ASSERT_EQ(reader.IsMultiFrameFormat(&multi), S_OK);
    EXPECT_TRUE(multi);
    UINT count = 0;
    ASSERT_EQ(reader.GetPageCount(&count), S_OK);
    EXPECT_EQ(count, 2u);
    // Only page 1 is LZW, so this shows that the loader belongs to the requested page, even after
    // the count has walked the chain.
    EXPECT_EQ(reader.Loader()->InputHeader().compression, UINT{COMPRESSION_LZW});

    CTiffStreamReader missing;
    // Page indexes start at 0, so 2 is one past the last. Queries on a reader that failed to open
    // give the same code as its Initialize: E_FAIL here, E_INVALIDARG for the null stream below.
    EXPECT_EQ(missing.Initialize(file.stream, 2, 1), E_FAIL);
    EXPECT_EQ(missing.GetPageCount(&count), E_FAIL);
    CTiffStreamReader none;
    EXPECT_EQ(none.Initialize(nullptr, 0, 1), E_INVALIDARG);
    EXPECT_EQ(none.GetStreamSize(&size), E_INVALIDARG);

    tifftest::MemoryFile text(std::vector<BYTE>{'n', 'o', 't', ' ', 'a', ' ', 't', 'i', 'f', 'f'});
    CTiffStreamReader notTiff;
    EXPECT_EQ(notTiff.Initialize(text.stream, 0, 1), E_FAIL);
}

TEST(TiffStreamReader, BigTiffIsRefusedAfterTheOpen) {
    const std::vector<BYTE> big = tifftest::MakeTiff(
        [](TIFF* tif) {
            tifftest::SetStripPage(tif, 2, 2, 8, 1, PHOTOMETRIC_MINISBLACK, 2);
            tifftest::WriteStrips(tif, std::vector<BYTE>(4, 3));
        },
        "w8");
    // Version 43 marks BigTIFF, where classic TIFF has 42. The check makes sure the refusal below
    // is not tested on a classic file.
    ASSERT_EQ(big[2], 43);
    tifftest::MemoryFile file(big);
    CTiffStreamReader reader;
    EXPECT_EQ(reader.Initialize(file.stream, 0, 1), E_FAIL);
    EXPECT_FALSE(reader.IsValid());
}

// Selecting the page again to count the pages resets libtiff's JPEG colour mode; the
// reader sets it again, so the page still reads as RGB.
TEST(TiffStreamReader, CountingPagesKeepsTheJpegColourMode) {
    const std::vector<BYTE> bytes = tifftest::MakeTiff([](TIFF* tif) {
        tifftest::SetStripPage(tif, 16, 16, 8, 1, PHOTOMETRIC_MINISBLACK, 16);
        tifftest::WriteStrips(tif, std::vector<BYTE>(256, 9));
        TIFFWriteDirectory(tif);
        tifftest::SetStripPage(tif, 16, 16, 8, 3, PHOTOMETRIC_YCBCR, 16, PLANARCONFIG_CONTIG, COMPRESSION_JPEG);
        TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
        // In this mode the JPEG codec takes RGB rows and converts them to YCbCr itself, so the
        // rows below can be plain RGB.
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        // Every pixel has the same colour, so 2 x 2 chroma subsampling loses nothing and a
        // tolerance of 3 covers the JPEG rounding.
        std::vector<BYTE> rgb(16 * 3);
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                rgb[x * 3] = static_cast<BYTE>(200);
                rgb[x * 3 + 1] = static_cast<BYTE>(40);
                rgb[x * 3 + 2] = static_cast<BYTE>(90);
            }
            TIFFWriteScanline(tif, rgb.data(), y, 0);
        }
    });
    tifftest::MemoryFile file(bytes);
    tifftest::Opened o = tifftest::OpenChain(file.stream, 1);
    ASSERT_EQ(o.hr, S_OK);
    UINT count = 0;
    ASSERT_EQ(o.reader->GetPageCount(&count), S_OK);
    ASSERT_EQ(count, 2u);
    // In RGB mode a strip is 16 * 16 * 3 = 768 bytes. With the mode lost, libtiff would report the
    // subsampled size, 384, and buffers sized from it would not match the RGB layout.
    EXPECT_EQ(TIFFStripSize(o.reader->Handle()), 16 * 16 * 3);
    KvComPtr<IKVWicBitmap> bitmap;
    ASSERT_EQ(TiffBitmap::CreateTiffBitmap(o.chain, bitmap.put()), S_OK);
    ASSERT_EQ(bitmap->LoadData(), S_OK);
    BYTE pixel[3];
    const WICRect one{7, 9, 1, 1};
    ASSERT_EQ(bitmap->CopyPixels(&one, 3, 3, pixel), S_OK);
    // The bitmap delivers blue, green, red, so the 200 written as red is in the last byte.
    EXPECT_NEAR(pixel[2], 200, 3);
    EXPECT_NEAR(pixel[1], 40, 3);
    EXPECT_NEAR(pixel[0], 90, 3);
}

}  // namespace
