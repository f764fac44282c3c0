// Saving TIFF pages into TIFF targets: raw copies of unchanged pages, the pages that
// must be encoded again, and failed pages that leave the target as it was.
#include <gtest/gtest.h>

#include "platform/com/object.h"
#include "tests/tiff/tiff_save_support.h"
#include "tiff/CTiffStreamWriter.h"

using namespace tiffsave;

namespace {

// Patches a single SHORT or LONG entry of the given little-endian IFD in place (a
// SHORT becomes a LONG when the value needs it).
void PatchTag(std::vector<BYTE>& file, UINT ifd, uint16_t tag, UINT value) {
    // The readers assemble little-endian values byte by byte, so entries need no alignment. get16
    // and get32 do not check the range, so the file must be a well-formed TIFF such as MakeTiff
    // produces.
    auto get16 = [&](size_t at) { return UINT(file[at]) | UINT(file[at + 1]) << 8; };
    auto get32 = [&](size_t at) { return get16(at) | get16(at + 2) << 16; };
    auto put16 = [&](size_t at, UINT v) { file[at] = BYTE(v); file[at + 1] = BYTE(v >> 8); };
    ASSERT_EQ(file[0], 'I');
    size_t at = get32(4);
    // An IFD is a 2-byte entry count, then 12 bytes per entry, then the 4-byte offset of the next
    // IFD. With 10 entries at offset 8, that offset is read from 8 + 2 + 120 = 130.
    for (UINT i = 0; i < ifd; ++i) at = get32(at + 2 + 12 * get16(at));
    const UINT n = get16(at);
    for (UINT e = 0; e < n; ++e) {
        const size_t entry = at + 2 + 12 * e;
        if (get16(entry) != tag) continue;
        // Only a count of one guarantees that the value sits in the entry itself, at bytes 8 to
        // 11. With more values those bytes can be an offset to an array, and patching them would
        // redirect the tag instead of changing its value.
        ASSERT_EQ(get32(entry + 4), 1u) << "tag " << tag << " is not single";
        // The type has to change before the value is stored, because the two writes below read it
        // back to choose the layout. For 0x7FFFFFF0 the type becomes 4 (LONG), the low half 0xFFF0
        // goes to byte 8 and the high half 0x7FFF to byte 10. A LONG that gets a small value stays
        // a LONG with a zero high half.
        if (value > 0xFFFF) put16(entry + 2, 4);
        put16(entry + 8, get16(entry + 2) == 3 ? value : value & 0xFFFF);
        put16(entry + 10, get16(entry + 2) == 3 ? 0 : value >> 16);
        return;
    }
    FAIL() << "tag " << tag << " not found";
}

// Returns one strip or tile as stored, still compressed and in the file's own bit order, so equal
// results mean the data was copied and not merely that it decodes alike. Failures are reported
// with EXPECT because ASSERT cannot be used in a function that returns a value.
std::vector<BYTE> RawStrile(TIFF* tif, uint32_t i) {
    std::vector<BYTE> raw(static_cast<size_t>(TIFFGetStrileByteCount(tif, i)));
    const tmsize_t got = TIFFIsTiled(tif) ? TIFFReadRawTile(tif, i, raw.data(), tmsize_t(raw.size()))
                                          : TIFFReadRawStrip(tif, i, raw.data(), tmsize_t(raw.size()));
    EXPECT_EQ(got, tmsize_t(raw.size()));
    return raw;
}

std::vector<std::vector<BYTE>> RawStriles(TIFF* tif) {
    std::vector<std::vector<BYTE>> all;
    const uint32_t n = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    for (uint32_t i = 0; i < n; ++i) all.push_back(RawStrile(tif, i));
    return all;
}

// Decodes all strips of the current directory into one buffer, top to bottom. It reads strips
// only, and any failed strip makes the whole result empty, so a partial page cannot pass for a
// full one.
std::vector<BYTE> Decoded(TIFF* tif) {
    std::vector<BYTE> out;
    std::vector<BYTE> strip(static_cast<size_t>(TIFFStripSize(tif)));
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
        const tmsize_t got = TIFFReadEncodedStrip(tif, s, strip.data(), tmsize_t(strip.size()));
        EXPECT_GE(got, 0) << "strip " << s;
        if (got < 0) return {};
        // The last strip may hold fewer rows than the buffer, so only the decoded bytes are
        // appended. A 30 x 20 gray page in strips of 8 rows gives 240 + 240 + 120 = 600 bytes.
        out.insert(out.end(), strip.begin(), strip.begin() + got);
    }
    return out;
}

// Moves bit i to bit 7 - i, which converts a byte between the two TIFF fill orders: 0x01 becomes
// 0x80 and 0xD0 becomes 0x0B.
BYTE Reversed(BYTE b) {
    BYTE r = 0;
    for (int i = 0; i < 8; ++i) r = BYTE(r | (((b >> i) & 1) << (7 - i)));
    return r;
}

// A bilevel page (WhiteIsZero) of text-like runs, in strips of 32 rows.
std::vector<BYTE> BilevelPage(int compression, UINT width = 200, UINT height = 90) {
    // Rows are padded to whole bytes: 200 pixels take 25. With the default height of 90 the page
    // has strips of 32, 32 and 26 rows, a layout that tells a copied page from one the writer laid
    // out itself.
    const UINT rowBytes = (width + 7) / 8;
    std::vector<BYTE> rows(size_t(rowBytes) * height);
    for (UINT y = 0; y < height; ++y) {
        for (UINT x = 0; x < width; ++x) {
            // Cells are 6 pixels wide and 9 rows high, every third one is black, and the last two
            // rows of each cell stay white like a line gap. The leftmost pixel is the highest bit:
            // x = 18, y = 0 is black and sets 0x20 in byte 2.
            if (((x / 6 + y / 9) % 3) == 0 && (y % 9) < 7) rows[y * rowBytes + x / 8] |= BYTE(0x80 >> (x % 8));
        }
    }
    return MakeTiff([&](TIFF* tif) {
        SetStripPage(tif, width, height, 1, 1, PHOTOMETRIC_MINISWHITE, 32, PLANARCONFIG_CONTIG, compression);
        WriteStrips(tif, rows, rowBytes, height, 32);
    });
}

std::vector<BYTE> GrayPages(UINT pages, int compression) {
    return MakeTiff([&](TIFF* tif) {
        for (UINT page = 0; page < pages; ++page) {
            // Width and pattern seed both change with the page number, so pages cannot be mistaken
            // for each other. Page 0 is 30 pixels wide, page 1 is 31.
            SetStripPage(tif, 30 + page, 20, 8, 1, PHOTOMETRIC_MINISBLACK, 8, PLANARCONFIG_CONTIG, compression);
            WriteStrips(tif, Pattern(size_t(30 + page) * 20, page + 1), 30 + page, 20, 8);
            TIFFWriteDirectory(tif);
        }
    });
}

// Saves page `frame` of source bytes into target through the class.
HRESULT SaveImageTo(IStream* target, const std::vector<BYTE>& source, KvWicFileFormat format, bool append,
                    const KviLoadOption& option = KviLoadOption(),
                    const KviPostLoadOperation& operations = KviPostLoadOperation(), UINT frame = 0) {
    // The defaults for option and operations matter: with them a page qualifies for a raw copy,
    // and a caller that passes anything else takes the encoding path. A failed InitializeForSave
    // is returned as it is, before anything is saved.
    KvComPtr<IKVWicImage> from = OpenImage(StreamOf(source), frame);
    KvComPtr<IKVWicImage> to = NewImage();
    HRESULT hr = to->InitializeForSave(target, format);
    if (FAILED(hr)) return hr;
    const KviSaveOption save = SaveOption(append, !append);
    return to->SaveImage(from, &option, &operations, &save);
}

// A gray source whose CopyPixels fails at the given call.
class FailingSource : public KvComObject<IWICBitmapSource> {
public:
    FailingSource(UINT width, UINT height, UINT failAt) : m_width(width), m_height(height), m_failAt(failAt) {}
    HRESULT GetSize(UINT* w, UINT* h) override {
        *w = m_width;
        *h = m_height;
        return S_OK;
    }
    HRESULT GetPixelFormat(WICPixelFormatGUID* format) override {
        *format = GUID_WICPixelFormat8bppGray;
        return S_OK;
    }
    HRESULT GetResolution(double* x, double* y) override {
        *x = *y = 96.0;
        return S_OK;
    }
    HRESULT CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
    HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT size, BYTE* buffer) override {
        // Calls are counted from 1 over the object's whole life, so failAt = 3 lets two calls
        // succeed. An object that has already been used cannot repeat the same failure.
        if (++m_calls == m_failAt) return E_ABORT;
        const UINT rows = rect != nullptr ? UINT(rect->Height) : m_height;
        const UINT width = rect != nullptr ? UINT(rect->Width) : m_width;
        // The last row needs only its pixels and not a full stride. With stride 1000, width 1000
        // and 66 rows the buffer must hold 66000 bytes.
        if (size < stride * (rows - 1) + width) return E_INVALIDARG;
        // Each call fills its rows with its own gray value, 40 for the first and 80 for the
        // second.
        for (UINT y = 0; y < rows; ++y) std::memset(buffer + size_t(y) * stride, int(m_calls * 40), width);
        return S_OK;
    }

private:
    UINT m_width, m_height, m_failAt;
    UINT m_calls = 0;
};

// A stream that refuses writes reaching beyond limit bytes.
class LimitedStream : public KvComObject<IStream> {
public:
    LimitedStream(IStream* inner, UINT64 limit) : m_inner(inner), m_limit(limit) {}
    HRESULT Read(void* pv, ULONG cb, ULONG* read) override { return m_inner->Read(pv, cb, read); }
    HRESULT Write(const void* pv, ULONG cb, ULONG* written) override {
        ULARGE_INTEGER at{};
        // A move of zero from the current position only reports where the next write would land.
        m_inner->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &at);
        // The test is on where the write would end, not on how much was written in total. Bytes
        // below the limit can therefore be rewritten even after a refusal, and a refused write
        // stores nothing, not even the part that would fit. With a limit of 100000, 10 bytes at
        // 99990 pass and 11 fail.
        if (at.QuadPart + cb > m_limit) {
            if (written != nullptr) *written = 0;
            return STG_E_MEDIUMFULL;
        }
        return m_inner->Write(pv, cb, written);
    }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
        return m_inner->Seek(move, origin, position);
    }
    // Resizing is passed on without a limit, so a target can still be cut back to its old length
    // after a write was refused.
    HRESULT SetSize(ULARGE_INTEGER size) override { return m_inner->SetSize(size); }
    HRESULT CopyTo(IStream* to, ULARGE_INTEGER cb, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
        return m_inner->CopyTo(to, cb, read, written);
    }
    HRESULT Commit(DWORD flags) override { return m_inner->Commit(flags); }
    HRESULT Revert() override { return m_inner->Revert(); }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT Stat(STATSTG* stat, DWORD flags) override { return m_inner->Stat(stat, flags); }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }

private:
    KvComPtr<IStream> m_inner;
    UINT64 m_limit;
};

}  // namespace

// ---------------------------------------------------------------------------------
// Raw copies

TEST(TiffPageCopy, GroupFourStripsAreCopiedByteForByte) {
    const std::vector<BYTE> source = BilevelPage(COMPRESSION_CCITTFAX4);
    KvComPtr<IStream> target = StreamOf({});
    ASSERT_EQ(SaveImageTo(target, source, KvWicFileFormat_TIFF_CCITT4, false), S_OK);
    TiffReadBack from(source);
    TiffReadBack to(BytesOf(target));
    ASSERT_NE(to.get(), nullptr);
    // 32 is the source's strip height. An encoded page of this height would come out as a single
    // strip of 90 rows.
    EXPECT_EQ(to.U32(TIFFTAG_ROWSPERSTRIP), 32u);
    EXPECT_EQ(to.U16(TIFFTAG_PHOTOMETRIC), PHOTOMETRIC_MINISWHITE);
    EXPECT_EQ(to.U16(TIFFTAG_FILLORDER), FILLORDER_MSB2LSB);
    EXPECT_EQ(RawStriles(to.get()), RawStriles(from.get()));
    EXPECT_EQ(to.Rgba(), from.Rgba());
}

TEST(TiffPageCopy, AnyLoadOptionOrOperationEncodesAgain) {
    const std::vector<BYTE> source = BilevelPage(COMPRESSION_CCITTFAX4);
    TiffReadBack from(source);
    KviLoadOption flagged;
    flagged.useImageBitmap = 1;
    KviPostLoadOperation flip;
    flip.operations = KviPostLoadOperation_FlipRotate;
    flip.transform = WICBitmapTransformFlipVertical;
    struct Case {
        const char* name;
        KviLoadOption option;
        KviPostLoadOperation operations;
        bool flipped;
    } cases[] = {{"load option flag", flagged, KviPostLoadOperation(), false}, {"vertical flip", KviLoadOption(), flip, true}};
    // Both cases start from a source that would be copied raw under default arguments, so the
    // changed option or operation alone accounts for the different result.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvComPtr<IStream> target = StreamOf({});
        ASSERT_EQ(SaveImageTo(target, source, KvWicFileFormat_TIFF_CCITT4, false, c.option, c.operations), S_OK);
        TiffReadBack to(BytesOf(target));
        ASSERT_NE(to.get(), nullptr);
        // The writer's own strips: one of all 90 rows.
        EXPECT_EQ(to.U32(TIFFTAG_ROWSPERSTRIP), 90u);
        EXPECT_EQ(to.U16(TIFFTAG_COMPRESSION), COMPRESSION_CCITTFAX4);
        std::vector<uint32_t> expected = from.Rgba();
        if (c.flipped) {
            std::vector<uint32_t> rows = expected;
            // Row y takes row 89 - y, so row 0 receives row 89. The mapping is symmetric and holds
            // whichever end of the page Rgba starts from.
            for (UINT y = 0; y < 90; ++y) std::copy_n(&rows[(89 - y) * 200], 200, &expected[y * 200]);
        }
        EXPECT_EQ(to.Rgba(), expected);
    }
}

TEST(TiffPageCopy, FillOrderTwoDataIsReversedIntoFillOrderOne) {
    if (Shell("command -v tiffcp >/dev/null 2>&1") != 0) GTEST_SKIP() << "tiffcp is absent";
    struct Case {
        const char* name;
        std::vector<BYTE> base;
        const char* codec;
        KvWicFileFormat target;
    } cases[] = {
        {"Group 4", BilevelPage(COMPRESSION_CCITTFAX4), "g4", KvWicFileFormat_TIFF_CCITT4},
        {"LZW", GrayPages(1, COMPRESSION_LZW), "lzw", KvWicFileFormat_TIFF_LZW},
        {"none", GrayPages(1, COMPRESSION_NONE), "none", KvWicFileFormat_TIFF},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir.File("base.tif");
        const std::string out = dir.File("lsb.tif");
        WriteFileBytes(in, c.base);
        ASSERT_EQ(Shell(std::string("tiffcp -f lsb2msb -c ") + c.codec + " " + in + " " + out), 0);
        const std::vector<BYTE> source = ReadFileBytes(out);
        TiffReadBack from(source);
        // Guards the premise of the test: if tiffcp had left the data in fill order 1, there would
        // be nothing to reverse.
        ASSERT_EQ(from.U16(TIFFTAG_FILLORDER), FILLORDER_LSB2MSB);
        KvComPtr<IStream> target = StreamOf({});
        ASSERT_EQ(SaveImageTo(target, source, c.target, false), S_OK);
        TiffReadBack to(BytesOf(target));
        ASSERT_NE(to.get(), nullptr);
        EXPECT_EQ(to.U16(TIFFTAG_FILLORDER), FILLORDER_MSB2LSB);
        // Copied, not encoded again: the source's bytes, each bit-reversed.
        std::vector<std::vector<BYTE>> expected = RawStriles(from.get());
        for (auto& strile : expected) {
            for (BYTE& b : strile) b = Reversed(b);
        }
        EXPECT_EQ(RawStriles(to.get()), expected);
        TiffReadBack base(c.base);
        // The raw comparison shows the bits were turned around. Decoding shows in addition that
        // the result is valid under the fill order the target declares.
        EXPECT_EQ(Decoded(to.get()), Decoded(base.get()));
    }
}

TEST(TiffPageCopy, JpegPagesKeepTheirSubsamplingAndPixels) {
    KV_REQUIRE_CORPUS("libtiffpic");
    const std::vector<BYTE> source = ReadFileBytes(CorpusDir() + "/libtiffpic/quad-jpeg.tif");
    ASSERT_FALSE(source.empty());
    KvComPtr<IStream> target = StreamOf({});
    ASSERT_EQ(SaveImageTo(target, source, KvWicFileFormat_TIFF_JPEG, false), S_OK);
    TiffReadBack from(source);
    TiffReadBack to(BytesOf(target));
    ASSERT_NE(to.get(), nullptr);
    uint16_t fromH = 0, fromV = 0, toH = 0, toV = 0;
    // The source may leave the subsampling to its default, so the defaulted getter is used. The
    // target is asked with the plain getter, which succeeds only when the field is set.
    ASSERT_EQ(TIFFGetFieldDefaulted(from.get(), TIFFTAG_YCBCRSUBSAMPLING, &fromH, &fromV), 1);
    ASSERT_EQ(TIFFGetField(to.get(), TIFFTAG_YCBCRSUBSAMPLING, &toH, &toV), 1);
    EXPECT_EQ(toH, fromH);
    EXPECT_EQ(toV, fromV);
    EXPECT_EQ(to.U16(TIFFTAG_PHOTOMETRIC), PHOTOMETRIC_YCBCR);
    EXPECT_EQ(RawStriles(to.get()), RawStriles(from.get()));
    // Equal strips alone would not show that the picture survives, since JPEG strips in a TIFF can
    // depend on tables stored in a separate tag. Equal pixels cover that as well.
    EXPECT_EQ(to.Rgba(), from.Rgba());
}

TEST(TiffPageCopy, ByteCountsBeyondTheStreamAreRefusedBeforeAllocating) {
    // One strip of 20 rows, its count claiming 2 GiB.
    std::vector<BYTE> source = MakeTiff([](TIFF* tif) {
        SetStripPage(tif, 64, 20, 8, 1, PHOTOMETRIC_MINISBLACK, 20, PLANARCONFIG_CONTIG, COMPRESSION_LZW);
        WriteStrips(tif, Pattern(64 * 20), 64, 20, 20);
    });
    // PatchTag needs a single value, which is why the page above has all 20 rows in one strip.
    PatchTag(source, 0, TIFFTAG_STRIPBYTECOUNTS, 0x7FFFFFF0u);
    for (bool append : {false, true}) {
        const std::vector<BYTE> before = append ? GrayPages(2, COMPRESSION_NONE) : std::vector<BYTE>();
        KvComPtr<IStream> target = StreamOf(before);
        EXPECT_EQ(SaveImageTo(target, source, KvWicFileFormat_TIFF_LZW, append), WINCODEC_ERR_BADIMAGE) << append;
        // The refusal must also leave the target untouched: still empty for a new file, and still
        // the same two pages when appending.
        EXPECT_EQ(BytesOf(target), before) << append;
    }
}

TEST(TiffPageCopy, TagsLibtiffWillNotWriteMakeThePageEncodedAgain) {
    // A tiled page whose TileWidth of 24 libtiff reads (with a warning) but will not
    // write; the tile data is laid out 24 wide.
    const UINT width = 24;
    const UINT height = 32;
    const std::vector<BYTE> pixels = Pattern(size_t(width) * height, 7);
    std::vector<BYTE> source = MakeTiff([&](TIFF* tif) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 32);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
        for (uint32_t tile = 0; tile < 2; ++tile) {
            std::vector<BYTE> data(32 * 16, 0);
            // Each tile buffer has the 512 bytes of a 32 x 16 tile, but the pixels are packed at
            // 24 per row into its first 384 bytes. Once TileWidth is patched to 24, those 384
            // bytes are the whole tile and the zeros behind them are ignored. The page is one tile
            // wide at either width, so the number of tiles stays at two.
            std::copy_n(pixels.begin() + tile * 16 * width, 16 * width, data.begin());
            TIFFWriteRawTile(tif, tile, data.data(), tmsize_t(data.size()));
        }
    });
    PatchTag(source, 0, TIFFTAG_TILEWIDTH, 24);
    const std::vector<BYTE> before = GrayPages(2, COMPRESSION_NONE);
    KvComPtr<IStream> target = StreamOf(before);
    ASSERT_EQ(SaveImageTo(target, source, KvWicFileFormat_TIFF, true), S_OK);
    TiffReadBack to(BytesOf(target));
    ASSERT_NE(to.get(), nullptr);
    // Two old pages plus one new one. A leftover from an abandoned copy would show up as an extra
    // directory or a broken chain.
    ASSERT_EQ(TIFFNumberOfDirectories(to.get()), 3u);
    for (tdir_t page = 0; page < 3; ++page) {
        // The loop ends on page 2, the appended one, and the checks after it rely on that
        // directory still being current.
        ASSERT_EQ(TIFFSetDirectory(to.get(), page), 1) << page;
        to.Rgba();
    }
    EXPECT_FALSE(TIFFIsTiled(to.get()));
    EXPECT_EQ(Decoded(to.get()), pixels);
}

TEST(TiffPageCopy, GroupThreePagesAreNeverCopied) {
    KvComPtr<IStream> target = StreamOf({});
    // Group 3 is not a target either: the page is re-encoded as uncompressed.
    const std::vector<BYTE> source = BilevelPage(COMPRESSION_CCITTFAX3);
    ASSERT_EQ(SaveImageTo(target, source, KvWicFileFormat_TIFF, false), S_OK);
    TiffReadBack to(BytesOf(target));
    TiffReadBack from(source);
    EXPECT_EQ(to.U16(TIFFTAG_COMPRESSION), COMPRESSION_NONE);
    EXPECT_EQ(to.Rgba(), from.Rgba());
    // The writer itself answers the raw copy of a Group 3 page with 0x8007065E and
    // writes nothing.
    CTiffStreamWriter writer;
    KvComPtr<IStream> empty = StreamOf({});
    ASSERT_EQ(writer.Initialize(empty, false), S_OK);
    // The writer is called directly here because SaveImage falls back to encoding, which would
    // hide this return code.
    EXPECT_EQ(writer.SaveTiffToTiff(from.get()), KV_E_UNSUPPORTED_TYPE);
}

// ---------------------------------------------------------------------------------
// Failed pages

TEST(TiffPageCopy, AFailedPageLeavesTheTargetAsItWas) {
    const std::vector<BYTE> twoPages = GrayPages(2, COMPRESSION_NONE);
    // 1000 x 300 gray in strips of 66 rows: the third strip fails.
    for (bool append : {true, false}) {
        // A new source is needed in each pass because its call counter never resets. A reused one
        // would already be past its third call and would not fail.
        KvComPtr<IWICBitmapSource> failing(new FailingSource(1000, 300, 3));
        const std::vector<BYTE> before = append ? twoPages : std::vector<BYTE>();
        KvComPtr<IStream> target = StreamOf(before);
        // The source's own error code has to reach the caller unchanged, not replaced by a general
        // encoder error.
        EXPECT_EQ(SaveBitmapTo(target, failing, KvWicFileFormat_TIFF, append), E_ABORT) << append;
        EXPECT_EQ(BytesOf(target), before) << append;
    }
    // A stream that fills up in the middle of the strips, of a new page or a copied one.
    KvComPtr<IWICBitmap> bitmap = MakeBitmap(1000, 300, GUID_WICPixelFormat8bppGray, Pattern(1000 * 300), 1000);
    // 2000 pixels are 250 bytes a row, so the page has 225000 bytes in strips of 8000. At most
    // twelve strips fit into 100000 bytes, and the copy breaks off with many still to go.
    const std::vector<BYTE> uncompressed = BilevelPage(COMPRESSION_NONE, 2000, 900);
    for (bool append : {true, false}) {
        const std::vector<BYTE> before = append ? twoPages : std::vector<BYTE>();
        KvComPtr<IStream> inner = StreamOf(before);
        // The allowance is counted from the end of the existing pages, so appending and creating
        // run out of room at a similar point. The 300000 bytes of the gray bitmap exceed it as
        // well.
        KvComPtr<IStream> limited(new LimitedStream(inner, before.size() + 100000));
        EXPECT_TRUE(FAILED(SaveBitmapTo(limited, bitmap, KvWicFileFormat_TIFF, append))) << append;
        // The bytes are read from the inner stream, which shows what was really stored. The copied
        // page below uses the same stream, so this check also confirms that it starts from the
        // original content.
        EXPECT_EQ(BytesOf(inner), before) << append;
        EXPECT_TRUE(FAILED(SaveImageTo(limited, uncompressed, KvWicFileFormat_TIFF, append))) << append;
        EXPECT_EQ(BytesOf(inner), before) << append;
    }
}
