// The DIB stream over hand-built packed DIBs and BMP files: the header checks, the
// made-up file header, the stream's layout and its IStream slots.
#include <gtest/gtest.h>

#include <cstring>

#include "image/DIBStream.h"
#include "tests/image/image_test_support.h"
#include "tests/imageutil/log_capture.h"

namespace {

using imagetest::MemoryFile;
using imagetest::ReadAll;

// With only width, height and depth given, this makes a plain uncompressed 40-byte header. The
// size argument sets just the biSize field; the struct itself stays 40 bytes, so a value such as
// 108 or 124 relies on PackedDib to add the missing bytes. Fields not assigned here stay zero.
BITMAPINFOHEADER Header(LONG width, LONG height, WORD bits, DWORD compression = BI_RGB, DWORD sizeImage = 0,
                        DWORD clrUsed = 0, DWORD size = 40) {
    BITMAPINFOHEADER h{};
    h.biSize = size;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = bits;
    h.biCompression = compression;
    h.biSizeImage = sizeImage;
    h.biClrUsed = clrUsed;
    return h;
}

void Append(std::vector<BYTE>& out, const void* data, size_t n) {
    const BYTE* p = static_cast<const BYTE*>(data);
    out.insert(out.end(), p, p + n);
}

// A packed DIB: the header (padded with zeros to biSize), table bytes, pixel bytes
// counting up from 1.
std::vector<BYTE> PackedDib(const BITMAPINFOHEADER& h, size_t tableBytes, size_t pixelBytes) {
    std::vector<BYTE> out;
    Append(out, &h, sizeof h);
    // biSize must be at least 40 here, since a smaller value would cut the header just appended.
    // For 108 this adds 68 zero bytes.
    out.resize(h.biSize, 0);
    for (size_t i = 0; i < tableBytes; ++i) {
        // Table bytes have the top bit set (0x80 to 0xFF), so the first of them cannot be mistaken
        // for the first pixel byte, which is 1.
        out.push_back(static_cast<BYTE>(0x80 | (i & 0x7F)));
    }
    for (size_t i = 0; i < pixelBytes; ++i) {
        // The values run from 1 to 251 and start again, so no pixel byte is ever 0. Tests use this
        // to tell source pixels from zeros that the stream supplies.
        out.push_back(static_cast<BYTE>(1 + i % 251));
    }
    return out;
}

// bfSize and bfOffBits go into the file exactly as passed, with no check against the real layout,
// so a test can build a file whose header disagrees with its contents.
std::vector<BYTE> BmpFile(const BITMAPINFOHEADER& h, size_t tableBytes, size_t pixelBytes, DWORD bfSize,
                          DWORD bfOffBits) {
    BITMAPFILEHEADER f{};
    f.bfType = KV_BMP_SIGNATURE;
    f.bfSize = bfSize;
    f.bfOffBits = bfOffBits;
    std::vector<BYTE> out;
    Append(out, &f, sizeof f);
    const std::vector<BYTE> dib = PackedDib(h, tableBytes, pixelBytes);
    out.insert(out.end(), dib.begin(), dib.end());
    return out;
}

// The file header's fields, unpacked (the packed record's fields are misaligned).
struct FileHeader {
    WORD bfType;
    DWORD bfSize;
    WORD bfReserved1;
    WORD bfReserved2;
    DWORD bfOffBits;
};

// The caller must pass at least the 14 bytes of a file header, as the copy does not check the
// length.
FileHeader FileHeaderOf(const std::vector<BYTE>& stream) {
    BITMAPFILEHEADER f{};
    std::memcpy(&f, stream.data(), sizeof f);
    return FileHeader{f.bfType, f.bfSize, f.bfReserved1, f.bfReserved2, f.bfOffBits};
}

BITMAPINFOHEADER InfoHeaderOf(const std::vector<BYTE>& stream) {
    BITMAPINFOHEADER h{};
    // The info header starts at offset 14, which is not a multiple of four, so it is copied out
    // instead of being read through a cast pointer. At least 54 bytes are needed.
    std::memcpy(&h, stream.data() + 14, sizeof h);
    return h;
}

UINT64 StatSize(IStream* stream) {
    STATSTG stat{};
    // STATFLAG_NONAME means that no name string is returned that would have to be freed. If the
    // call fails, the test is marked as failed but goes on with the zero from the initialiser.
    EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    return stat.cbSize.QuadPart;
}

// Runs the repair and checks its result code. The check does not stop the test, so callers that go
// on to use the stream first assert that the pointer is set; callers that expect a refusal drop
// the return value.
KvComPtr<IStream> Fix(IStream* source, HRESULT expected = S_OK) {
    KvComPtr<IStream> out;
    EXPECT_EQ(DIBStream::TryToFixDIBStream(source, out.put()), expected);
    return out;
}

// A stream over another that can lie about its size and fail reads.
class ForwardingStream : public KvComObject<IStream> {
public:
    explicit ForwardingStream(IStream* inner) : inner(inner) {}
    HRESULT Read(void* pv, ULONG cb, ULONG* got) override {
        // The count goes up before the test below, so it includes the current read. With reads at
        // 3 and failReadsFrom at 4, the very next read fails.
        ++reads;
        if (failReadsFrom != 0 && reads >= failReadsFrom) {
            // The count pointer is optional in IStream::Read, so it is checked before a count of
            // zero is reported.
            if (got != nullptr) {
                *got = 0;
            }
            return STG_E_READFAULT;
        }
        return inner->Read(pv, cb, got);
    }
    HRESULT Write(const void* pv, ULONG cb, ULONG* put) override { return inner->Write(pv, cb, put); }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* pos) override {
        return inner->Seek(move, origin, pos);
    }
    HRESULT SetSize(ULARGE_INTEGER size) override { return inner->SetSize(size); }
    // This copies straight from the inner stream, so it neither raises the read count nor meets
    // the simulated failure.
    HRESULT CopyTo(IStream* dst, ULARGE_INTEGER cb, ULARGE_INTEGER* r, ULARGE_INTEGER* w) override {
        return inner->CopyTo(dst, cb, r, w);
    }
    HRESULT Commit(DWORD f) override { return inner->Commit(f); }
    HRESULT Revert() override { return inner->Revert(); }
    HRESULT LockRegion(ULARGE_INTEGER a, ULARGE_INTEGER b, DWORD c) override { return inner->LockRegion(a, b, c); }
    HRESULT UnlockRegion(ULARGE_INTEGER a, ULARGE_INTEGER b, DWORD c) override {
        return inner->UnlockRegion(a, b, c);
    }
    HRESULT Stat(STATSTG* stat, DWORD flags) override {
        const HRESULT hr = inner->Stat(stat, flags);
        // The size is replaced only after the inner call has filled the record; the other fields
        // stay true.
        if (SUCCEEDED(hr) && claimedSize != 0) {
            stat->cbSize.QuadPart = claimedSize;
        }
        return hr;
    }
    // The clone is one of the inner stream, so it carries over neither the claimed size nor the
    // read failures.
    HRESULT Clone(IStream** out) override { return inner->Clone(out); }

    KvComPtr<IStream> inner;
    // Zero means that the real size is reported, so an empty stream cannot be simulated with this
    // field.
    UINT64 claimedSize = 0;
    int reads = 0;
    int failReadsFrom = 0;  // 1-based read from which every read fails
};

TEST(DIBStream, TenByTenPackedDibExample) {
    // 40-byte header, 8 bits, biClrUsed 0: 256 colours; 1184 bytes in all.
    MemoryFile dib(PackedDib(Header(10, 10, 8, BI_RGB, 0), 1024, 120));
    // A row of 10 bytes is padded to 12, so the pixels take 120 bytes and the whole is 40 + 1024 +
    // 120 = 1184.
    ASSERT_EQ(dib.bytes.size(), 1184u);
    EXPECT_EQ(DIBStream::DetectDIB(dib.stream), S_OK);
    KvComPtr<IStream> stream = Fix(dib.stream);
    ASSERT_TRUE(stream);
    // The stream is the source with a 14-byte file header put in front: 1184 + 14 = 1198.
    EXPECT_EQ(StatSize(stream), 1198u);
    const std::vector<BYTE> all = ReadAll(stream);
    ASSERT_EQ(all.size(), 1198u);
    const FileHeader f = FileHeaderOf(all);
    EXPECT_EQ(f.bfType, KV_BMP_SIGNATURE);
    // The pixels follow both headers and the colour table: 14 + 40 + 1024 = 1078.
    EXPECT_EQ(f.bfOffBits, 1078u);
    EXPECT_EQ(f.bfSize, 1198u);
    EXPECT_EQ(f.bfReserved1 | f.bfReserved2, 0);
    // The source header has 0 in this field, so the 120 shows that the stream fills in the
    // computed size.
    EXPECT_EQ(InfoHeaderOf(all).biSizeImage, 120u);
    // Everything after the info header is the source's, unchanged.
    EXPECT_TRUE(std::equal(all.begin() + 54, all.end(), dib.bytes.begin() + 40));

    // Seeks: to the size and not past it; reading at the end.
    LARGE_INTEGER move{};
    ULARGE_INTEGER pos{};
    move.QuadPart = 1198;
    EXPECT_EQ(stream->Seek(move, STREAM_SEEK_SET, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, 1198u);
    BYTE byte = 0;
    // The count starts at a value that is not zero, so the check below proves that the read at the
    // end writes it.
    ULONG got = 7;
    EXPECT_EQ(stream->Read(&byte, 1, &got), S_FALSE);
    EXPECT_EQ(got, 0u);
    move.QuadPart = 1199;
    EXPECT_EQ(stream->Seek(move, STREAM_SEEK_SET, &pos), E_INVALIDARG);
    EXPECT_EQ(pos.QuadPart, 1198u) << "the out holds the unchanged position";
    move.QuadPart = -1;
    EXPECT_EQ(stream->Seek(move, STREAM_SEEK_SET, nullptr), E_INVALIDARG);
    // 2^32 does not fit a 32-bit position, and it gets a different error from 1199, which fits but
    // lies past the end.
    move.QuadPart = LONGLONG{1} << 32;
    EXPECT_EQ(stream->Seek(move, STREAM_SEEK_SET, nullptr), HRESULT_FROM_WIN32(ERROR_ARITHMETIC_OVERFLOW));
    // Relative to the end, this would be INT64_MAX + 1198, which overflows even a signed 64-bit
    // sum.
    move.QuadPart = INT64_MAX;
    EXPECT_EQ(stream->Seek(move, STREAM_SEEK_END, nullptr), HRESULT_FROM_WIN32(ERROR_ARITHMETIC_OVERFLOW));
    move.QuadPart = -100;
    EXPECT_EQ(stream->Seek(move, STREAM_SEEK_END, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, 1098u);
    move.QuadPart = 0;
    // The valid origins are 0 to 2, so 3 is refused although a move of zero would be harmless with
    // any of them.
    EXPECT_EQ(stream->Seek(move, 3, nullptr), E_INVALIDARG);

    // A read of the largest count from inside the stream: its end is computed in 64
    // bits, so it delivers the rest instead of nothing.
    move.QuadPart = 10;
    ASSERT_EQ(stream->Seek(move, STREAM_SEEK_SET, nullptr), S_OK);
    // The buffer is far smaller than the count passed below. That works only because the stream
    // writes no more than the 1188 bytes it has left.
    std::vector<BYTE> rest(1198);
    // In 32 bits, 10 + 0xFFFFFFFF wraps to 9, an end that lies before the start.
    EXPECT_EQ(stream->Read(rest.data(), 0xFFFFFFFFu, &got), S_FALSE);
    EXPECT_EQ(got, 1188u);
    EXPECT_TRUE(std::equal(rest.begin(), rest.begin() + 1188, all.begin() + 10));
}

TEST(DIBStream, PiecewiseReadsMatchAndZerosFollowTheSource) {
    // 24-bit, 1 x 10: S = 40, U = 30; the source holds only 30 pixel bytes.
    MemoryFile dib(PackedDib(Header(1, 10, 24, BI_RGB, 0), 0, 30));
    KvComPtr<IStream> stream = Fix(dib.stream);
    ASSERT_TRUE(stream);
    // A row of 3 bytes is padded to 4, so ten rows take 40 bytes and the size is 54 + 40 = 94. The
    // source ends at 54 + 30 = 84, which leaves ten bytes for the stream to supply.
    EXPECT_EQ(StatSize(stream), 94u) << "the made-up bfSize, beyond the source's end";
    const std::vector<BYTE> all = ReadAll(stream);
    ASSERT_EQ(all.size(), 94u);
    EXPECT_EQ(FileHeaderOf(all).bfOffBits, 54u);
    EXPECT_EQ(InfoHeaderOf(all).biSizeImage, 40u);
    EXPECT_TRUE(std::equal(all.begin() + 54, all.begin() + 84, dib.bytes.begin() + 40));
    // PackedDib never writes a zero pixel byte, so these zeros must come from the stream.
    for (size_t i = 84; i < 94; ++i) {
        EXPECT_EQ(all[i], 0) << i;
    }
    // Reads of every size from every position give the same bytes.
    for (ULONG piece : {1u, 5u, 13u, 53u, 54u, 55u}) {
        for (UINT start : {0u, 3u, 50u, 54u, 80u, 83u}) {
            LARGE_INTEGER move{};
            move.QuadPart = start;
            ASSERT_EQ(stream->Seek(move, STREAM_SEEK_SET, nullptr), S_OK);
            std::vector<BYTE> part(piece);
            ULONG got = 0;
            const HRESULT hr = stream->Read(part.data(), piece, &got);
            // From 83 only 11 bytes are left, so a piece of 13 gives 11 and S_FALSE; from 80 there
            // are 14, so the same piece is filled and gives S_OK.
            const ULONG expected = static_cast<ULONG>(std::min<size_t>(piece, 94 - start));
            EXPECT_EQ(got, expected);
            EXPECT_EQ(hr, got < piece ? S_FALSE : S_OK);
            EXPECT_TRUE(std::equal(part.begin(), part.begin() + got, all.begin() + start)) << piece << " " << start;
        }
    }
}

TEST(DIBStream, InfoHeaderChecks) {
    struct Case {
        const char* name;
        BITMAPINFOHEADER header;
        bool accepted;
    };
    BITMAPINFOHEADER planes = Header(4, 4, 8);
    planes.biPlanes = 2;
    // The last three rows fix the limits of biSizeImage. Three 24-bit pixels take 9 bytes, padded
    // to 12, so two rows give S = 24 and U = 18, and 17 is the first value refused. The size
    // limits are tested on both sides, at 2^20 and one above. INT_MIN has no positive counterpart
    // in 32 bits, so a check that simply negates the height would go wrong on it.
    const Case cases[] = {
        {"8-bit", Header(4, 4, 8), true},
        {"24-bit, biSizeImage 0", Header(4, 4, 24), true},
        {"top-down BI_RGB", Header(4, -4, 24), true},
        {"top-down BI_RLE8", Header(4, -4, 8, BI_RLE8, 10), false},
        {"BI_RLE8 biSizeImage 0", Header(4, 4, 8, BI_RLE8, 0), false},
        {"BI_RLE4 any size", Header(4, 4, 4, BI_RLE4, 1), true},
        {"2-bit", Header(4, 4, 2), false},
        {"BI_JPEG", Header(4, 4, 24, BI_JPEG, 100), false},
        {"BI_PNG", Header(4, 4, 24, BI_PNG, 100), false},
        {"BI_BITFIELDS 24", Header(4, 4, 24, BI_BITFIELDS, 48), false},
        {"BI_BITFIELDS 16", Header(4, 4, 16, BI_BITFIELDS, 32), true},
        {"BI_BITFIELDS size 0", Header(4, 4, 16, BI_BITFIELDS, 0), false},
        {"48-bit", Header(4, 4, 48), true},
        {"two planes", planes, false},
        {"size 108", Header(4, 4, 8, BI_RGB, 0, 0, 108), true},
        {"size 56", Header(4, 4, 8, BI_RGB, 0, 0, 56), false},
        {"width 0", Header(0, 4, 8), false},
        {"width 2^20", Header(0x100000, 1, 8), true},
        {"width 2^20 + 1", Header(0x100001, 1, 8), false},
        {"height -2^20", Header(1, -0x100000, 8), true},
        {"height INT_MIN", Header(1, INT_MIN, 8), false},
        {"height 0", Header(1, 0, 8), false},
        {"biSizeImage S", Header(3, 2, 24, BI_RGB, 24), true},
        {"biSizeImage U", Header(3, 2, 24, BI_RGB, 18), true},
        {"biSizeImage below U", Header(3, 2, 24, BI_RGB, 17), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DIBStream::CheckInfoHeader(&c.header), c.accepted) << c.name;
        // The file holds the header alone, so an accepted case also shows that detection does not
        // ask for the table or the pixels.
        MemoryFile dib(PackedDib(c.header, 0, 0));
        EXPECT_EQ(DIBStream::DetectDIB(dib.stream), c.accepted ? S_OK : E_INVALIDARG) << c.name;
    }
    // Too short for a header, and the detectors leave the stream at 0.
    MemoryFile shortFile(std::vector<BYTE>(39, 0));
    EXPECT_EQ(DIBStream::DetectDIB(shortFile.stream), E_INVALIDARG);
    MemoryFile bmp(BmpFile(Header(4, 4, 24), 0, 48, 0, 54));
    // The file's bfSize is 0 and detection still succeeds; a wrong file size is left for the
    // repair to deal with.
    EXPECT_EQ(DIBStream::DetectBMP(bmp.stream), S_OK);
    ULARGE_INTEGER pos{};
    LARGE_INTEGER zero{};
    // A move of zero from the current position changes nothing and reports where the detector left
    // the stream.
    EXPECT_EQ(bmp.stream->Seek(zero, STREAM_SEEK_CUR, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, 0u);
    // A packed DIB begins with biSize, here 40, where a BMP file has its signature.
    EXPECT_EQ(DIBStream::DetectBMP(MemoryFile(PackedDib(Header(4, 4, 24), 0, 48)).stream), E_INVALIDARG);
}

TEST(DIBStream, WhatTheRepairRefusesOrLeavesAlone) {
    // A 108-byte header: detected, but no stream is made for it.
    MemoryFile v4(PackedDib(Header(4, 4, 8, BI_RGB, 0, 0, 108), 1024, 16));
    EXPECT_EQ(DIBStream::DetectDIB(v4.stream), S_OK);
    Fix(v4.stream, E_INVALIDARG);
    // The pixel offset is right for this header, so the 108-byte size is what the refusal turns
    // on. The same header gives E_INVALIDARG as a packed DIB and WINCODEC_ERR_BADIMAGE inside a
    // BMP file.
    MemoryFile v4bmp(BmpFile(Header(4, 4, 8, BI_RGB, 0, 0, 108), 1024, 16, 0, 14 + 108 + 1024));
    Fix(v4bmp.stream, WINCODEC_ERR_BADIMAGE);
    // A correct BMP file is read as it is.
    const size_t correctSize = 54 + 48;
    MemoryFile correct(BmpFile(Header(4, 4, 24, BI_RGB, 48), 0, 48, DWORD(correctSize), 54));
    // E_INVALIDARG here means that there is nothing to repair: bfSize is 102, biSizeImage is S =
    // 48 and the pixels start at 54.
    Fix(correct.stream, E_INVALIDARG);
    // Uncompressed pixels shorter than U: a bad image.
    MemoryFile truncated(BmpFile(Header(40, 40, 24, BI_RGB, 4800), 0, 100, 0, 54));
    // Forty rows of 120 bytes need 4800, and the file holds 100. A short source is filled with
    // zeros only when the missing part is row padding, as with 30 of 40 bytes in the piecewise
    // test.
    Fix(truncated.stream, WINCODEC_ERR_BADIMAGE);
    // A header the checks refuse, and too few bytes for one.
    MemoryFile jpeg(PackedDib(Header(4, 4, 24, BI_JPEG, 10), 0, 10));
    Fix(jpeg.stream, WINCODEC_ERR_BADIMAGE);
    // One byte less than a BMP file header.
    MemoryFile tiny(std::vector<BYTE>(13, 0));
    Fix(tiny.stream, E_INVALIDARG);
    KvComPtr<IStream> out;
    EXPECT_EQ(DIBStream::TryToFixDIBStream(nullptr, out.put()), E_INVALIDARG);
    EXPECT_EQ(DIBStream::TryToFixDIBStream(correct.stream, nullptr), E_INVALIDARG);
}

TEST(DIBStream, RepairedBmpShowsTheMadeUpHeader) {
    // bfSize 0 and biSizeImage U = 18 (not S = 24): both repaired.
    MemoryFile bmp(BmpFile(Header(3, 2, 24, BI_RGB, 18), 0, 24 + 8, 0, 54));
    KvComPtr<IStream> stream = Fix(bmp.stream);
    ASSERT_TRUE(stream);
    const std::vector<BYTE> all = ReadAll(stream);
    const FileHeader f = FileHeaderOf(all);
    EXPECT_EQ(f.bfOffBits, 54u);
    EXPECT_EQ(f.bfSize, 54u + 24u);
    EXPECT_EQ(InfoHeaderOf(all).biSizeImage, 24u);
    // The source has 54 + 32 = 86 bytes and the made-up bfSize is 78. The stream keeps the 8 bytes
    // after the image, so its length is the larger of the two.
    EXPECT_EQ(all.size(), bmp.bytes.size()) << "the source is longer than the made-up size";
    EXPECT_TRUE(std::equal(all.begin() + 54, all.end(), bmp.bytes.begin() + 54));
    // An RLE file's biSizeImage is made S too.
    MemoryFile rle(BmpFile(Header(4, 4, 8, BI_RLE8, 6), 1024, 6, 14 + 40 + 1024 + 6, 14 + 40 + 1024));
    stream = Fix(rle.stream);
    ASSERT_TRUE(stream);
    const std::vector<BYTE> rleAll = ReadAll(stream);
    // Four rows of four bytes give S = 16, which replaces the compressed length of 6 even though
    // the pixels stay compressed.
    EXPECT_EQ(InfoHeaderOf(rleAll).biSizeImage, 16u);
    EXPECT_EQ(FileHeaderOf(rleAll).bfSize, 1078u + 16u);
    // The source ends at 1084, so the last ten of these 1094 bytes lie beyond it.
    EXPECT_EQ(rleAll.size(), 1078u + 16u);
}

TEST(DIBStream, BitFieldMasksAreCounted) {
    // The masks of a 40-byte bit-field header follow it whatever biClrUsed says:
    // 0 or 3 mean just the masks, any other count adds a table after them.
    struct Case {
        DWORD clrUsed;
        DWORD size;
        DWORD offBits;
    };
    // Three masks take 12 bytes, so the pixels start at 14 + 40 + 12 = 66, and two extra colours
    // of 4 bytes move them to 74. A 124-byte header has the masks inside it, so nothing follows it
    // and the offset is 14 + 124 = 138.
    for (const Case& c : {Case{0, 40, 66}, Case{3, 40, 66}, Case{2, 40, 74}, Case{0, 124, 138}}) {
        // What lies between the headers and the pixels: 12, 12, 20 and 0 bytes for the four cases.
        const size_t tableBytes = c.offBits - 14 - c.size;
        MemoryFile dib(PackedDib(Header(2, 2, 16, BI_BITFIELDS, 8, c.clrUsed, c.size), tableBytes, 8));
        KvComPtr<IStream> stream = Fix(dib.stream);
        ASSERT_TRUE(stream) << c.clrUsed;
        const std::vector<BYTE> all = ReadAll(stream);
        const FileHeader f = FileHeaderOf(all);
        EXPECT_EQ(f.bfOffBits, c.offBits) << c.clrUsed << " " << c.size;
        EXPECT_EQ(f.bfSize, c.size == 124 ? 54u + 8u : c.offBits + 8u);
        // The first pixel byte sits at bfOffBits.
        EXPECT_EQ(all.at(f.bfOffBits), 1) << c.clrUsed;
    }
}

TEST(DIBStream, BmpKeepsItsOwnPixelOffset) {
    // 16 bytes of gap between the table and the pixels; bfSize wrong.
    const DWORD offBits = 14 + 40 + 1024 + 16;
    // The gap is made by asking for 16 more table bytes, which puts the first pixel at 1094. The
    // bfSize of 0 is what gives the repair something to do.
    std::vector<BYTE> bytes = BmpFile(Header(4, 4, 8, BI_RGB, 16), 1024 + 16, 16, 0, offBits);
    MemoryFile bmp(bytes);
    KvComPtr<IStream> stream = Fix(bmp.stream);
    ASSERT_TRUE(stream);
    const std::vector<BYTE> all = ReadAll(stream);
    EXPECT_EQ(FileHeaderOf(all).bfOffBits, offBits);
    // The size is counted from the kept offset: 1094 + 16 = 1110, the true length of the file.
    EXPECT_EQ(FileHeaderOf(all).bfSize, offBits + 16);
    EXPECT_EQ(all.at(offBits), 1);
    // An offset before the table's end, or past the source's end, is replaced.
    for (DWORD bad : {DWORD(60), DWORD(bytes.size() + 1)}) {
        // bfOffBits sits at bytes 10 to 13, lowest byte first. The second value, 1111 or 0x457, is
        // stored as 57 04 00 00 and is one more than the file's length.
        bytes[10] = BYTE(bad);
        bytes[11] = BYTE(bad >> 8);
        bytes[12] = BYTE(bad >> 16);
        bytes[13] = BYTE(bad >> 24);
        MemoryFile other(bytes);
        const std::vector<BYTE> fixed = ReadAll(Fix(other.stream));
        // Both bad offsets give way to the computed table end, 1078, so the 16 gap bytes are then
        // read as the start of the pixels.
        EXPECT_EQ(FileHeaderOf(fixed).bfOffBits, 14u + 40u + 1024u) << bad;
    }
}

TEST(DIBStream, RefusesTablesTheSourceDoesNotHold) {
    // More colours than 8 bits index.
    MemoryFile over(PackedDib(Header(2, 2, 8, BI_RGB, 0, 257), 257 * 4, 8));
    // The source does hold all 257 entries, so the count alone causes the refusal.
    Fix(over.stream, E_INVALIDARG);
    MemoryFile overBmp(BmpFile(Header(2, 2, 8, BI_RGB, 0, 257), 257 * 4, 8, 0, 14 + 40 + 257 * 4));
    Fix(overBmp.stream, WINCODEC_ERR_BADIMAGE);
    // A table that runs past the source's end (its pixels would be made of zeros).
    MemoryFile shortTable(PackedDib(Header(1, 1, 8), 100, 4));
    // With biClrUsed at 0, an 8-bit image needs 256 entries or 1024 bytes, and only 100 are there.
    Fix(shortTable.stream, E_INVALIDARG);
    MemoryFile shortTableBmp(BmpFile(Header(1, 1, 8), 100, 4, 0, 1078));
    Fix(shortTableBmp.stream, WINCODEC_ERR_BADIMAGE);
    // biClrUsed far beyond anything at 24 bits: its table is past the end too.
    MemoryFile huge(PackedDib(Header(1, 1, 24, BI_RGB, 0, 0xFFFFFFFFu), 0, 4));
    // In 32 bits, 40 + 4 * 0xFFFFFFFF wraps to 36 and the table would seem to fit, so the sum has
    // to be made in a wider type.
    Fix(huge.stream, E_INVALIDARG);
}

TEST(DIBStream, SizesBeyondTwoGigabytesAreRefusedWithTheWarning) {
    // The capture has to exist before the first call that is expected to log.
    optest::LogCapture log;
    // 2^20 x 2^20 at 64 bits: S = 2^43, which 32-bit arithmetic wraps to 0.
    MemoryFile big(PackedDib(Header(0x100000, 0x100000, 64, BI_RGB, 0), 0, 64));
    // The source itself is tiny, so the refusal comes from the size its header describes.
    Fix(big.stream, E_INVALIDARG);
    EXPECT_TRUE(log.Has({"Warning: DIBStream: stream size too large for header handling (2GB maximum)",
                         "DIBStream::TryToFixDIBStream"}));
    // A source that claims 3 GiB.
    MemoryFile dib(PackedDib(Header(4, 4, 24), 0, 48));
    KvComPtr<ForwardingStream> liar(new ForwardingStream(dib.stream));
    // 3 GiB still fits an unsigned 32-bit number but is above the 2 GB maximum, so a test for
    // 32-bit overflow alone would let it through.
    liar->claimedSize = UINT64{3} << 30;
    Fix(liar, E_INVALIDARG);
    // The header is fine this time, and the warning is expected under a different function name
    // than the one above.
    EXPECT_TRUE(log.Has({"Warning: DIBStream: stream size too large", "DIBStream::Initialize"}));
}

TEST(DIBStream, StreamSlots) {
    MemoryFile dib(PackedDib(Header(10, 10, 8, BI_RGB, 0), 1024, 120));
    KvComPtr<IStream> stream = Fix(dib.stream);
    ASSERT_TRUE(stream);
    const std::vector<BYTE> all = ReadAll(stream);
    // CopyTo from the current position through the stream's own reads.
    LARGE_INTEGER move{};
    move.QuadPart = 5;
    ASSERT_EQ(stream->Seek(move, STREAM_SEEK_SET, nullptr), S_OK);
    KvComPtr<IStream> target;
    ASSERT_EQ(KVWICKERNEL::StreamImplCreator::CreateSpooledWriteStream(target.put()), S_OK);
    ULARGE_INTEGER count{}, read{}, written{};
    count.QuadPart = 100000;
    // From position 5 there are 1198 - 5 = 1193 bytes left. They are all copied and counted, yet
    // the call reports failure because 100000 were asked for.
    EXPECT_EQ(stream->CopyTo(target, count, &read, &written), E_FAIL) << "fewer bytes than asked for";
    EXPECT_EQ(read.QuadPart, 1193u);
    EXPECT_EQ(written.QuadPart, 1193u);
    const std::vector<BYTE> copied = ReadAll(target);
    EXPECT_TRUE(std::equal(copied.begin(), copied.end(), all.begin() + 5));
    count.QuadPart = 0;
    EXPECT_EQ(stream->CopyTo(target, count, &read, &written), S_OK);
    // A null target is refused even when there is nothing to copy.
    EXPECT_EQ(stream->CopyTo(nullptr, count, &read, &written), E_INVALIDARG);

    BYTE buffer[4] = {};
    ULONG n = 0;
    // The stream is read-only: calls that would change or lock it fail, while Commit and Revert
    // succeed.
    EXPECT_EQ(stream->Write(buffer, 4, &n), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(stream->SetSize(ULARGE_INTEGER{}), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(stream->LockRegion(ULARGE_INTEGER{}, ULARGE_INTEGER{}, 0), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(stream->UnlockRegion(ULARGE_INTEGER{}, ULARGE_INTEGER{}, 0), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(stream->Commit(0), S_OK);
    EXPECT_EQ(stream->Revert(), S_OK);
    KvComPtr<IStream> clone;
    EXPECT_EQ(stream->Clone(clone.put()), E_NOTIMPL);
    EXPECT_EQ(stream->Read(nullptr, 4, &n), E_INVALIDARG);
    EXPECT_EQ(stream->Read(buffer, 0, &n), S_OK);
    EXPECT_EQ(stream->Stat(nullptr, 0), E_INVALIDARG);
    STATSTG stat{};
    EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.pwcsName, nullptr);
    EXPECT_EQ(stat.type, STGTY_STREAM);
    EXPECT_EQ(stat.grfMode, 0u);
    KvComPtr<ISequentialStream> sequential;
    // IStream derives from ISequentialStream, so the object has to answer for the base interface
    // too.
    EXPECT_EQ(stream->QueryInterface(IID_ISequentialStream, sequential.put_void()), S_OK);
    KvComPtr<IWICBitmap> none;
    EXPECT_EQ(stream->QueryInterface(IID_IWICBitmap, none.put_void()), E_NOINTERFACE);
}

TEST(DIBStream, SourceReadFailureTellsWhatWasDelivered) {
    MemoryFile dib(PackedDib(Header(4, 4, 24), 0, 48));
    KvComPtr<ForwardingStream> failing(new ForwardingStream(dib.stream));
    KvComPtr<IStream> stream = Fix(failing);
    ASSERT_TRUE(stream);
    // The failure is armed only now, relative to the reads that building the stream has used, so
    // the test does not depend on how many those were.
    failing->failReadsFrom = failing->reads + 1;
    std::vector<BYTE> buffer(200);
    ULONG got = 0;
    // The request is larger than the stream's 54 + 48 = 102 bytes, so it covers the made-up
    // headers and then needs the source. The first source read fails, and the caller gets both the
    // error and the count delivered so far.
    EXPECT_EQ(stream->Read(buffer.data(), 200, &got), STG_E_READFAULT);
    EXPECT_EQ(got, 54u) << "the header bytes came before the failure";
}

}  // namespace
