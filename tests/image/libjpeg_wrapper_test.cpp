// The libjpeg wrapper: rows, restarts, the APP1 processor, limits, truncation, fatal
// errors inside a row read, CMYK inversion and the log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "image/LibJpegWrapper.h"
#include "platform/com/object.h"
#include "platform/win32/error.h"
#include "platform/wic/WICImageLimits.h"
#include "tests/image/libjpeg_test_support.h"
#include "tests/imageutil/log_capture.h"

using namespace jpegtest;

namespace {

// Exercises the JPEG wrapper directly: header parsing, row order, Exif location, size limits,
// damaged data and CMYK inversion. A test typically encodes or patches a JPEG, puts it into an
// IStream, calls Initialize and then pulls rows from the top with ReadRows, often comparing them
// with the library's own decode. Initialize with the same stream and scale starts over at row 0,
// which is also the way out of a fatal error. The injected fatal row and the pixel cap outlive a
// wrapper, so tests that change them hold a HookReset, whose destructor also runs after a failed
// ASSERT.
struct HookReset {
    ~HookReset() {
        LibJpegWrapper::KvTestHook_SetFatalRow(-1);
        KvSetMaxImagePixels(0);
    }
};

// Continues from the wrapper's current row and stops at the first failure, returning just the
// complete rows before it. A caller that expects a failure passes failure; without it the failure
// is reported as a test error. got is incremented, not set, so it must start at 0.
std::vector<BYTE> ReadRows(LibJpegWrapper& wrapper, UINT count, HRESULT* failure = nullptr, UINT* got = nullptr) {
    // The row size comes from the header, so the wrapper must have been initialized.
    const UINT rowBytes = wrapper.Width() * wrapper.Components();
    std::vector<BYTE> out;
    std::vector<BYTE> row(rowBytes);
    for (UINT y = 0; y < count; ++y) {
        const HRESULT hr = wrapper.ReadRow(row.data(), rowBytes);
        if (FAILED(hr)) {
            if (failure != nullptr) {
                *failure = hr;
            } else {
                ADD_FAILURE() << "row " << y << " failed: " << std::hex << hr;
            }
            break;
        }
        if (got != nullptr) {
            ++*got;
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

// The literal's bytes, embedded zeros included.
template <size_t N>
std::vector<BYTE> Bytes(const char (&text)[N]) {
    // N counts the terminating zero, which is dropped. Taking the length from the array keeps
    // embedded zeros: "II*\0..." would end after three bytes if treated as a C string.
    return std::vector<BYTE>(text, text + N - 1);
}

// An APP1 payload: four tag bytes, two pad bytes, then the block.
std::vector<BYTE> App1(const std::string& tag, BYTE pad0, BYTE pad1, const std::vector<BYTE>& block) {
    // With the marker and length in front, the block starts 2 + 2 + 4 + 2 = 10 bytes into the
    // segment, the 10 in the offsets the tests expect.
    std::vector<BYTE> payload(tag.begin(), tag.end());
    payload.push_back(pad0);
    payload.push_back(pad1);
    payload.insert(payload.end(), block.begin(), block.end());
    return Segment(0xE1, payload);
}

std::vector<BYTE> CopyExif(LibJpegWrapper& wrapper) {
    KvComPtr<IStream> exif;
    EXPECT_EQ(wrapper.CopyExifSubStream(exif.put()), S_OK);
    if (exif == nullptr) {
        return {};
    }
    EXPECT_EQ(Position(exif), 0u);
    // A segment's 16-bit length keeps a block below 64 KiB, so this 128 KiB buffer can show a
    // stream that runs on too far.
    std::vector<BYTE> bytes(0x20000);
    ULONG got = 0;
    exif->Read(bytes.data(), ULONG(bytes.size()), &got);
    bytes.resize(got);
    return bytes;
}

}  // namespace

TEST(LibJpegWrapper, ReadRowChecksStateBufferAndEnd) {
    const Image source = Pattern(40, 24, 1);
    const std::vector<BYTE> jpeg = EncodeJpeg(source);
    KvComPtr<IStream> stream = MemoryStream(jpeg);
    LibJpegWrapper wrapper;
    BYTE row[40] = {};
    EXPECT_EQ(wrapper.ReadRow(row, sizeof row), WINCODEC_ERR_NOTINITIALIZED);
    // The refused call must leave the wrapper as it was, since the next Initialize on it has to
    // succeed.
    EXPECT_EQ(wrapper.Initialize(nullptr, 1), E_INVALIDARG);
    ASSERT_EQ(wrapper.Initialize(stream, 1), S_OK);
    EXPECT_EQ(wrapper.Width(), 40u);
    EXPECT_EQ(wrapper.Height(), 24u);
    GUID format{};
    EXPECT_EQ(wrapper.GetPixelFormat(&format), S_OK);
    EXPECT_EQ(format, GUID_WICPixelFormat8bppGray);
    // One byte short of the 40-byte row. The refusal must not use up a row, because all 24 are
    // still expected below.
    EXPECT_EQ(wrapper.ReadRow(row, 39), WINCODEC_ERR_INSUFFICIENTBUFFER);
    EXPECT_EQ(ReadRows(wrapper, 24), DecodeWithLibrary(jpeg).pixels);
    // The 25th read of a 24-row image.
    EXPECT_EQ(wrapper.ReadRow(row, sizeof row), WINCODEC_ERR_VALUEOUTOFRANGE);
}

TEST(LibJpegWrapper, InitializeAgainRestartsAndRefusesAnotherStreamOrScale) {
    const std::vector<BYTE> jpeg = EncodeJpeg(Pattern(32, 32, 3));
    KvComPtr<IStream> stream = MemoryStream(jpeg);
    // Same bytes in a different stream object: the wrapper has to tell streams apart by identity,
    // not by content.
    KvComPtr<IStream> other = MemoryStream(jpeg);
    LibJpegWrapper wrapper;
    ASSERT_EQ(wrapper.Initialize(stream, 1), S_OK);
    const std::vector<BYTE> first = ReadRows(wrapper, 5);
    // The counter is static and includes restarts by other tests, so only the difference counts.
    const UINT64 restarts = LibJpegWrapper::KvTestHook_RestartCount();
    ASSERT_EQ(wrapper.Initialize(stream, 1), S_OK);
    EXPECT_EQ(LibJpegWrapper::KvTestHook_RestartCount(), restarts + 1);
    EXPECT_EQ(ReadRows(wrapper, 5), first);
    // Five rows have been read since the restart. Both refusals must leave that position alone, so
    // that the remaining 27 of the 32 rows can follow.
    EXPECT_EQ(wrapper.Initialize(other, 1), HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED));
    EXPECT_EQ(wrapper.Initialize(stream, 2), HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED));
    // Nothing changed: the rows go on where they were.
    EXPECT_EQ(ReadRows(wrapper, 27).size(), 27u * 32 * 3);
}

TEST(LibJpegWrapper, DecodesFromPositionZeroAndCopyExifKeepsThePosition) {
    // A minimal little-endian TIFF block: byte order and magic, the directory offset 8, then a
    // directory with zero entries.
    const std::vector<BYTE> block = Bytes("II*\0\x08\0\0\0\0\0");
    const std::vector<BYTE> jpeg = InsertAfterSoi(EncodeJpeg(Pattern(16, 16, 1)), App1("Exif", 0, 0, block));
    KvComPtr<IStream> stream = MemoryStream(jpeg);
    // A start at byte 7 would miss the SOI, so a successful Initialize shows that the wrapper
    // seeks to 0 itself.
    SeekTo(stream, 7);
    LibJpegWrapper wrapper;
    ASSERT_EQ(wrapper.Initialize(stream, 1), S_OK);
    EXPECT_EQ(wrapper.Width(), 16u);
    // An arbitrary position that the copy has to put back after reading the block from elsewhere
    // in the stream.
    SeekTo(stream, 13);
    EXPECT_EQ(CopyExif(wrapper), block);
    EXPECT_EQ(Position(stream), 13u);
    KvComPtr<IStream> none;
    EXPECT_EQ(wrapper.CopyExifSubStream(nullptr), E_POINTER);
}

TEST(LibJpegWrapper, App1SegmentsAreRecognisedByTheirTag) {
    const std::vector<BYTE> base = EncodeJpeg(Pattern(16, 16, 1));
    const std::vector<BYTE> blockA = Bytes("MM\0*\0\0\0\x08\0\0 first");
    const std::vector<BYTE> blockB = Bytes("II*\0\x08\0\0\0\0\0 second block");
    const std::vector<BYTE> exifA = App1("Exif", 0, 0, blockA);
    struct Case {
        const char* name;
        std::vector<BYTE> segments;
        UINT64 offset;  // 0: nothing recorded
        std::vector<BYTE> block;
    };
    std::vector<BYTE> two = exifA;
    const std::vector<BYTE> exifB = App1("exif", 'x', 'y', blockB);
    two.insert(two.end(), exifB.begin(), exifB.end());
    // Expected offsets are counted from the start of the file: 2 for the SOI plus 10 gives 12.
    // With two segments the first takes 4 + 6 + 16 = 26 bytes, so the second block starts at 2 +
    // 26 + 10 = 38. A length field counts itself: 7 leaves five payload bytes, too few for the tag
    // and both pad bytes, and 0 or 1 is less than the field's own size.
    const Case cases[] = {
        {"capitals", exifA, 2 + 10, blockA},
        {"lower case, any two bytes after", App1("exif", 0x12, 0x34, blockA), 2 + 10, blockA},
        {"mixed case", App1("eXiF", 0, 0, blockA), 2 + 10, blockA},
        {"another tag", App1("XMP ", 0, 0, blockA), 0, {}},
        {"length 7, skipped whole", {0xFF, 0xE1, 0x00, 0x07, 'E', 'x', 'i', 'f', 0}, 0, {}},
        {"length 0 skips nothing", {0xFF, 0xE1, 0x00, 0x00}, 0, {}},
        {"length 1 skips nothing", {0xFF, 0xE1, 0x00, 0x01}, 0, {}},
        {"the later segment wins", two, 2 + exifA.size() + 10, blockB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvComPtr<IStream> stream = MemoryStream(InsertAfterSoi(base, c.segments));
        LibJpegWrapper wrapper;
        ASSERT_EQ(wrapper.Initialize(stream, 1), S_OK);
        EXPECT_EQ(wrapper.ExifOffset(), c.offset);
        EXPECT_EQ(wrapper.ExifLength(), c.block.size());
        if (c.offset != 0) {
            EXPECT_EQ(CopyExif(wrapper), c.block);
        }
        // 16 x 16 gray pixels. Getting them all shows that parsing resumed at the right byte after
        // the segment, also after the odd lengths.
        EXPECT_EQ(ReadRows(wrapper, 16).size(), 256u);
    }
}

TEST(LibJpegWrapper, NoExifGivesPropertyNotFoundWithoutALogLine) {
    KvComPtr<IStream> stream = MemoryStream(EncodeJpeg(Pattern(16, 16, 1)));
    LibJpegWrapper wrapper;
    ASSERT_EQ(wrapper.Initialize(stream, 1), S_OK);
    // Opened after Initialize, so just the lines of CopyExifSubStream are captured.
    optest::LogCapture log;
    KvComPtr<IStream> exif;
    EXPECT_EQ(wrapper.CopyExifSubStream(exif.put()), WINCODEC_ERR_PROPERTYNOTFOUND);
    EXPECT_EQ(exif, nullptr);
    EXPECT_TRUE(log.Lines().empty());
}

TEST(LibJpegWrapper, ExifSegmentRunningPastTheEndFailsTheHeader) {
    // The length 0x1000 makes the segment end at byte 2 + 2 + 4096 = 4100, while the file has 12 +
    // 40 = 52 bytes.
    const BYTE head[] = {0xFF, 0xD8, 0xFF, 0xE1, 0x10, 0x00, 'E', 'x', 'i', 'f', 0, 0};
    std::vector<BYTE> file(sizeof head + 40, 0x11);  // sized once (GCC 12 -O3 misreads a resize)
    std::copy(std::begin(head), std::end(head), file.begin());
    KvComPtr<IStream> stream = MemoryStream(file);
    LibJpegWrapper wrapper;
    EXPECT_EQ(wrapper.Initialize(stream, 1), E_FAIL);
    EXPECT_FALSE(wrapper.IsStarted());
}

namespace {

// SOI, then enough 65537-byte APP2 segments to pass 4 GiB, then a small JPEG (its
// SOI left out) that begins with an Exif APP1. The padding is made up on each read;
// only the segment headers are written, since their contents are skipped.
class PastFourGiBStream final : public KvComObject<IStream> {
public:
    // Two marker bytes plus the largest value a 16-bit length can hold, 65535.
    static constexpr UINT64 kSegment = 65537;
    // 65600 * 65537 = 4299227200, which is about 4 MB more than 4 GiB (4294967296).
    static constexpr UINT64 kSegments = 65600;
    static constexpr UINT64 kTailStart = 2 + kSegment * kSegments;

    explicit PastFourGiBStream(std::vector<BYTE> tail) : m_tail(std::move(tail)) {}

    // Builds the requested range from three zones: the SOI, the repeated segments and the stored
    // tail. The loop moves on by whatever the current zone can supply, so one read may cross zone
    // borders.
    HRESULT Read(void* pv, ULONG cb, ULONG* read) override {
        BYTE* out = static_cast<BYTE*>(pv);
        const UINT64 size = kTailStart + m_tail.size();
        // Cuts the request at the end of the stream; a read there succeeds with a count of 0.
        const UINT64 end = std::min<UINT64>(size, m_position + cb);
        for (UINT64 at = m_position; at < end;) {
            if (at < 2) {
                out[at - m_position] = at == 0 ? 0xFF : 0xD8;
                ++at;
            } else if (at < kTailStart) {
                // Offset within the current segment: positions 2 and 2 + 65537 both give 0, the
                // first header byte.
                const UINT64 inSegment = (at - 2) % kSegment;
                if (inSegment < 4) {
                    static const BYTE header[4] = {0xFF, 0xE2, 0xFF, 0xFF};
                    out[at - m_position] = header[inSegment];
                    ++at;
                } else {
                    // Jumps to the next segment or to the end of the request, leaving the caller's
                    // buffer untouched in between. Filling it would gain nothing, since a decoder
                    // skips these contents.
                    at = std::min(end, at + (kSegment - inSegment));
                }
            } else {
                const UINT64 n = end - at;
                std::memcpy(out + (at - m_position), m_tail.data() + (at - kTailStart), n);
                at += n;
            }
        }
        if (read != nullptr) {
            *read = ULONG(end - m_position);
        }
        m_position = end;
        return S_OK;
    }
    // The end is computed from the virtual size, and the arithmetic is 64-bit throughout, because
    // positions go beyond what 32 bits can hold.
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* at) override {
        const INT64 base = origin == STREAM_SEEK_SET ? 0
                           : origin == STREAM_SEEK_CUR ? INT64(m_position)
                                                       : INT64(kTailStart + m_tail.size());
        m_position = UINT64(base + move.QuadPart);
        if (at != nullptr) {
            at->QuadPart = m_position;
        }
        return S_OK;
    }
    // The remaining methods answer E_NOTIMPL, so decoding and the Exif copy have to get by with
    // Read and Seek.
    HRESULT Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }

private:
    std::vector<BYTE> m_tail;
    UINT64 m_position = 0;
};

}  // namespace

TEST(LibJpegWrapper, ExifBlockPastFourGiBIsPlacedRight) {
    const std::vector<BYTE> block = Bytes("II*\0\x08\0\0\0\0\0 far away");
    std::vector<BYTE> tail = InsertAfterSoi(EncodeJpeg(Pattern(16, 16, 1)), App1("Exif", 0, 0, block));
    // Removes the JPEG's own SOI, because the stream already supplies one at bytes 0 and 1. The
    // tail then begins with the APP1 marker.
    tail.erase(tail.begin(), tail.begin() + 2);
    KvComPtr<IStream> stream(new PastFourGiBStream(tail));
    LibJpegWrapper wrapper;
    ASSERT_EQ(wrapper.Initialize(stream, 1), S_OK);
    EXPECT_EQ(wrapper.ExifOffset(), PastFourGiBStream::kTailStart + 10);
    // The offset is 4299227212; cut to 32 bits it would be 4259916, a place inside the padding.
    EXPECT_GT(wrapper.ExifOffset(), UINT64{1} << 32);
    EXPECT_EQ(CopyExif(wrapper), block);
    EXPECT_EQ(ReadRows(wrapper, 16).size(), 256u);
}

TEST(LibJpegWrapper, DecodeCapRefusesTheHeaderSizeBeforeDecoding) {
    HookReset reset;
    KvComPtr<IStream> stream = MemoryStream(EncodeJpeg(Pattern(40, 24, 3)));
    LibJpegWrapper wrapper;
    // The image has 40 * 24 = 960 pixels. A cap of 959 refuses it and a cap of 960 lets it
    // through, so the limit is inclusive. The same wrapper is used for both, so a refusal must not
    // leave it half initialized.
    KvSetMaxImagePixels(40 * 24 - 1);
    EXPECT_EQ(wrapper.Initialize(stream, 1), WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
    EXPECT_FALSE(wrapper.IsStarted());
    KvSetMaxImagePixels(40 * 24);
    EXPECT_EQ(wrapper.Initialize(stream, 1), S_OK);
}

TEST(LibJpegWrapper, BufferCapRefusesHugeCoefficientBuffers) {
    // A progressive header claiming 35584 x 18696 (within the decode cap) needs about
    // 2 GB of coefficients: refused by the library's memory limit, not allocated.
    std::vector<BYTE> jpeg =
        EncodeJpeg(Pattern(64, 64, 3), [](jpeg_compress_struct& c) { jpeg_simple_progression(&c); });
    const size_t sof = FindFrameHeader(jpeg);
    // FindFrameHeader reports a missing header as 0, and the writes below would then damage the
    // start of the file instead.
    ASSERT_NE(sof, 0u);
    // After the marker, the length and the precision byte come the height at +5 and the width at
    // +7, both big-endian: 18696 is 0x4908 and 35584 is 0x8B00. That makes about 665 million
    // pixels, with 1.5 samples each at the default chroma subsampling and two bytes per
    // coefficient.
    jpeg[sof + 5] = 18696 >> 8;
    jpeg[sof + 6] = 18696 & 0xFF;
    jpeg[sof + 7] = 35584 >> 8;
    jpeg[sof + 8] = 35584 & 0xFF;
    KvComPtr<IStream> stream = MemoryStream(jpeg);
    LibJpegWrapper wrapper;
    EXPECT_EQ(wrapper.Initialize(stream, 1), E_FAIL);

    // A corpus file that must be refused in the same way; without the corpus the patched header
    // above has still been checked.
    const std::string seed =
        CorpusFile("fuzz/libjpeg-turbo-seed-corpora/bugs/decompress/github_197/"
                   "poc-a5182a46ba91d856f7a357927405d4912e673f29bb798a56a01349929704aee8_min");
    if (seed.empty()) {
        GTEST_SKIP() << "corpus fuzz/libjpeg-turbo-seed-corpora absent";
    }
    KvComPtr<IStream> seedStream = MemoryStream(ReadFileBytes(seed));
    LibJpegWrapper seedWrapper;
    EXPECT_EQ(seedWrapper.Initialize(seedStream, 1), E_FAIL);
}

TEST(LibJpegWrapper, FileOfTooManyScansIsStopped) {
    // A progressive file whose last scan is repeated: 600 scans in all.
    std::vector<BYTE> jpeg =
        EncodeJpeg(Pattern(16, 16, 1), [](jpeg_compress_struct& c) { jpeg_simple_progression(&c); });
    // Starts at the EOI marker and walks back to the last start of scan, FF DA. Entropy-coded data
    // cannot imitate it, since an FF there is followed by a stuffed zero or a restart marker.
    size_t lastScan = jpeg.size() - 2;
    while (lastScan > 0 && !(jpeg[lastScan] == 0xFF && jpeg[lastScan + 1] == 0xDA)) {
        --lastScan;
    }
    ASSERT_GT(lastScan, 0u);
    const std::vector<BYTE> scan(jpeg.begin() + long(lastScan), jpeg.end() - 2);
    // The EOI has to go before the copies are appended, or the decoder would stop in front of
    // them. It is written again after the loop.
    jpeg.resize(jpeg.size() - 2);
    for (int i = 0; i < 600; ++i) {
        jpeg.insert(jpeg.end(), scan.begin(), scan.end());
    }
    jpeg.push_back(0xFF);
    jpeg.push_back(0xD9);
    KvComPtr<IStream> stream = MemoryStream(jpeg);
    optest::LogCapture log;
    LibJpegWrapper wrapper;
    // The failure comes from Initialize and not from a row read: a progressive file's scans are
    // taken in before the first row is available.
    EXPECT_EQ(wrapper.Initialize(stream, 1), E_FAIL);
    EXPECT_TRUE(log.Has({"Warning: ", "more than 500 scans", "LibJpegWrapper::progress_monitor"}));
}

TEST(LibJpegWrapper, TruncatedDataFailsWhereItIsMissing) {
    const std::vector<BYTE> whole = EncodeJpeg(Pattern(64, 64, 3));
    const std::vector<BYTE> reference = DecodeWithLibrary(whole).pixels;
    {
        SCOPED_TRACE("baseline cut in the image data");
        // The header is intact and part of the image data remains, so Initialize succeeds and the
        // failure has to appear at some row in between.
        std::vector<BYTE> cut(whole.begin(), whole.begin() + long(whole.size() * 6 / 10));
        KvComPtr<IStream> stream = MemoryStream(cut);
        LibJpegWrapper wrapper;
        ASSERT_EQ(wrapper.Initialize(stream, 1), S_OK);
        HRESULT failure = S_OK;
        UINT got = 0;
        const std::vector<BYTE> rows = ReadRows(wrapper, 64, &failure, &got);
        EXPECT_EQ(failure, E_FAIL);
        EXPECT_GT(got, 0u);
        EXPECT_LT(got, 64u);
        // Rows handed out before the failure must be real image data; filler rows for the missing
        // part would differ from the reference.
        EXPECT_TRUE(std::equal(rows.begin(), rows.end(), reference.begin()));
        // Running out of data is no fatal error: the same row fails again the same way.
        EXPECT_FALSE(wrapper.IsBroken());
        std::vector<BYTE> row(64 * 3);
        EXPECT_EQ(wrapper.ReadRow(row.data(), UINT(row.size())), E_FAIL);
    }
    {
        SCOPED_TRACE("progressive cut in the scans");
        const std::vector<BYTE> progressive =
            EncodeJpeg(Pattern(64, 64, 3), [](jpeg_compress_struct& c) { jpeg_simple_progression(&c); });
        std::vector<BYTE> cut(progressive.begin(), progressive.begin() + long(progressive.size() * 7 / 10));
        KvComPtr<IStream> stream = MemoryStream(cut);
        LibJpegWrapper wrapper;
        // Missing scans do not fail Initialize, so the size can still be read, but not even the
        // first row is delivered. A baseline file gives the rows it has.
        ASSERT_EQ(wrapper.Initialize(stream, 1), S_OK);
        EXPECT_EQ(wrapper.Width(), 64u);
        EXPECT_EQ(wrapper.Height(), 64u);
        std::vector<BYTE> row(64 * 3);
        EXPECT_EQ(wrapper.ReadRow(row.data(), UINT(row.size())), E_FAIL);
    }
    {
        SCOPED_TRACE("header cut short");
        const size_t sof = FindFrameHeader(whole);
        // Ends after the first of the two height bytes, so the image size cannot be read.
        std::vector<BYTE> cut(whole.begin(), whole.begin() + long(sof + 6));
        KvComPtr<IStream> stream = MemoryStream(cut);
        LibJpegWrapper wrapper;
        EXPECT_EQ(wrapper.Initialize(stream, 1), E_FAIL);
    }
}

TEST(LibJpegWrapper, FatalErrorInARowReadBreaksTheWrapperUntilRestarted) {
    HookReset reset;
    const std::vector<BYTE> jpeg = EncodeJpeg(Pattern(48, 40, 3));
    const std::vector<BYTE> reference = DecodeWithLibrary(jpeg).pixels;
    KvComPtr<IStream> stream = MemoryStream(jpeg);
    LibJpegWrapper wrapper;
    ASSERT_EQ(wrapper.Initialize(stream, 1), S_OK);
    // Rows count from 0: rows 0 to 4 are delivered, which makes got 5, and the sixth read fails.
    LibJpegWrapper::KvTestHook_SetFatalRow(5);
    const UINT64 injected = LibJpegWrapper::KvTestHook_InjectedFatalCount();
    HRESULT failure = S_OK;
    UINT got = 0;
    ReadRows(wrapper, 40, &failure, &got);
    EXPECT_EQ(got, 5u);
    EXPECT_EQ(failure, E_FAIL);
    EXPECT_EQ(LibJpegWrapper::KvTestHook_InjectedFatalCount(), injected + 1);
    EXPECT_TRUE(wrapper.IsBroken());
    // The library is not called again: with the fault gone it would deliver the row.
    LibJpegWrapper::KvTestHook_SetFatalRow(-1);
    std::vector<BYTE> row(48 * 3);
    EXPECT_EQ(wrapper.ReadRow(row.data(), UINT(row.size())), E_FAIL);
    // An unchanged count shows that the wrapper refused the row from its own broken state.
    EXPECT_EQ(LibJpegWrapper::KvTestHook_InjectedFatalCount(), injected + 1);
    // The same stream and scale again: this restart clears the broken state and goes back to row
    // 0, so all 40 rows are expected and not just the missing 35.
    ASSERT_EQ(wrapper.Initialize(stream, 1), S_OK);
    EXPECT_FALSE(wrapper.IsBroken());
    EXPECT_EQ(ReadRows(wrapper, 40), reference);
}

TEST(LibJpegWrapper, AdobeCmykRowsAreInvertedForTransformsZeroAndTwo) {
    const Image cmyk = Pattern(24, 16, 4);
    auto adobe = [](BYTE transform) {
        return [transform](jpeg_compress_struct& c) {
            // The five letters, a two-byte version, two flag words of two bytes each and the
            // transform as the last byte, 12 in all.
            const BYTE marker[12] = {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, transform};
            jpeg_write_marker(&c, JPEG_APP0 + 14, marker, sizeof marker);
        };
    };
    // For CMYK the library writes an Adobe marker by default. Turning it off leaves either no
    // marker or just the one added by hand, so the transform value is the test's choice.
    auto noAdobe = [](jpeg_compress_struct& c) { c.write_Adobe_marker = FALSE; };
    struct Case {
        const char* name;
        std::vector<BYTE> jpeg;
        bool inverted;
    };
    const Case cases[] = {
        {"CMYK, transform 0", EncodeJpeg(cmyk), true},
        {"YCCK, transform 2", EncodeJpeg(cmyk, [](jpeg_compress_struct& c) { jpeg_set_colorspace(&c, JCS_YCCK); }),
         true},
        {"transform 1", EncodeJpeg(cmyk, noAdobe, adobe(1)), false},
        {"no Adobe marker", EncodeJpeg(cmyk, noAdobe), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The library returns the samples as stored, without inversion, so the inverted cases flip
        // the reference here: 0 becomes 255 and 200 becomes 55.
        std::vector<BYTE> expected = DecodeWithLibrary(c.jpeg).pixels;
        if (c.inverted) {
            for (BYTE& b : expected) {
                b = BYTE(255 - b);
            }
        }
        KvComPtr<IStream> stream = MemoryStream(c.jpeg);
        LibJpegWrapper wrapper;
        ASSERT_EQ(wrapper.Initialize(stream, 1), S_OK);
        GUID format{};
        EXPECT_EQ(wrapper.GetPixelFormat(&format), S_OK);
        EXPECT_EQ(format, GUID_WICPixelFormat32bppCMYK);
        EXPECT_EQ(ReadRows(wrapper, 16), expected);
    }
    // A buffer longer than the row: only the row is inverted.
    KvComPtr<IStream> stream = MemoryStream(cases[0].jpeg);
    LibJpegWrapper wrapper;
    ASSERT_EQ(wrapper.Initialize(stream, 1), S_OK);
    // The row takes 24 * 4 = 96 bytes and 8 more follow. Inverting the whole buffer would turn
    // their 0x5A into 0xA5.
    std::vector<BYTE> row(24 * 4 + 8, 0x5A);
    ASSERT_EQ(wrapper.ReadRow(row.data(), UINT(row.size())), S_OK);
    EXPECT_EQ(std::vector<BYTE>(row.end() - 8, row.end()), std::vector<BYTE>(8, 0x5A));
}

TEST(LibJpegWrapper, ImageMagickCmykEqualsItsOwnDecode) {
    // RequireTool has already recorded the failure, so returning here does not hide a missing
    // tool.
    if (!RequireTool("convert-im6.q16", "imagemagick")) {
        return;
    }
    TempDir dir;
    WriteFileBytes(dir.File("in.ppm"), ToPnm(Pattern(40, 30, 3)));
    ASSERT_EQ(RunCommand("convert-im6.q16 " + dir.File("in.ppm") + " -colorspace CMYK -quality 92 " + dir.File("c.jpg")), 0);
    // The reference is a decode of the same JPEG and not the source image, so compression loss
    // plays no part. The raw file has no header, just 40 * 30 * 4 = 4800 bytes.
    ASSERT_EQ(RunCommand("convert-im6.q16 " + dir.File("c.jpg") + " -depth 8 cmyk:" + dir.File("c.raw")), 0);
    KvComPtr<IStream> stream = MemoryStream(ReadFileBytes(dir.File("c.jpg")));
    LibJpegWrapper wrapper;
    ASSERT_EQ(wrapper.Initialize(stream, 1), S_OK);
    ASSERT_EQ(wrapper.Components(), 4u);
    EXPECT_EQ(ReadRows(wrapper, 30), ReadFileBytes(dir.File("c.raw")));
    // The frame reports those rows as 32bppCMYK.
    KvComPtr<IWICBitmapFrameDecode> frame;
    // The wrapper has already read from this stream, so the frame cannot count on finding it at
    // position 0.
    ASSERT_EQ(OpenFrame(stream, frame.put()), S_OK);
    GUID format{};
    EXPECT_EQ(frame->GetPixelFormat(&format), S_OK);
    EXPECT_EQ(format, GUID_WICPixelFormat32bppCMYK);
    EXPECT_EQ(Copy(frame, nullptr), ReadFileBytes(dir.File("c.raw")));
}

TEST(LibJpegWrapper, TwoComponentFileHasNoPixelFormat) {
    KvComPtr<IStream> stream = MemoryStream(EncodeJpeg(Pattern(16, 16, 2)));
    LibJpegWrapper wrapper;
    // Two components are no obstacle to decoding; it is the pixel format query that has no answer
    // for them.
    ASSERT_EQ(wrapper.Initialize(stream, 1), S_OK);
    // Starts as a valid format, so the check below shows that the failing call overwrites it.
    GUID format = GUID_WICPixelFormat8bppGray;
    EXPECT_EQ(wrapper.GetPixelFormat(&format), E_FAIL);
    EXPECT_EQ(format, GUID_WICPixelFormatDontCare);
}

TEST(LibJpegWrapper, WarningsAreMessageLinesAndFatalErrorsLogNoLibraryText) {
    const std::vector<BYTE> jpeg = EncodeJpeg(Pattern(16, 16, 1));
    {
        optest::LogCapture log;
        // Two stray bytes between the SOI and the next marker are skipped by the library with a
        // warning, so the image still opens.
        KvComPtr<IStream> stream = MemoryStream(InsertAfterSoi(jpeg, {0x00, 0x00}));
        LibJpegWrapper wrapper;
        ASSERT_EQ(wrapper.Initialize(stream, 1), S_OK);
        EXPECT_TRUE(log.Has({"Message: Corrupt JPEG data: 2 extraneous bytes before marker",
                             "Function: LibJpegWrapper::output_message (File: LibJpegWrapper;"}));
    }
    {
        std::vector<BYTE> twelveBit = jpeg;
        // The precision byte follows the two marker and two length bytes of the frame header; 8
        // becomes 12.
        twelveBit[FindFrameHeader(twelveBit) + 4] = 12;
        optest::LogCapture log;
        KvComPtr<IStream> stream = MemoryStream(twelveBit);
        LibJpegWrapper wrapper;
        EXPECT_EQ(wrapper.Initialize(stream, 1), E_FAIL);
        // The library's own message would name the precision. The log carries the plain HRESULT,
        // 0x80004005 for E_FAIL, instead.
        EXPECT_FALSE(log.Has({"precision"}));
        EXPECT_TRUE(log.Has({"Error: HRESULT 0x80004005", "LibJpegWrapper::Initialize_Core"}));
    }
}
