// The JPEG-in-TIFF repairs: hand-built directories around a complete JPEG stream made
// by cjpeg; a repaired page decodes as djpeg decodes the stream.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "tests/tiff/tiff_save_support.h"
#include "tiff/KVTiffImageImpl.h"

using namespace tiffsave;

namespace {

// The shell returns 0 only when both tools are found; the tests that compare against them skip
// themselves otherwise.
bool ToolsPresent() { return Shell("command -v cjpeg >/dev/null 2>&1 && command -v djpeg >/dev/null 2>&1") == 0; }

// A complete JPEG stream of a width x height gradient (gray with one component).
std::vector<BYTE> CJpeg(const TempDir& dir, UINT width, UINT height, bool gray) {
    // A binary PNM header: P5 for gray, P6 for RGB, with 255 as the largest sample.
    std::string pnm = std::string(gray ? "P5" : "P6") + "\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    std::vector<BYTE> bytes(pnm.begin(), pnm.end());
    for (UINT y = 0; y < height; ++y) {
        for (UINT x = 0; x < width; ++x) {
            bytes.push_back(BYTE(x * 255 / width));
            if (!gray) {
                bytes.push_back(BYTE(y * 255 / height));
                // The cast wraps at 256, so this channel is a sawtooth: x + y = 127 gives 254 and
                // 128 gives 0.
                bytes.push_back(BYTE((x + y) * 2));
            }
        }
    }
    const std::string in = dir.File("in.pnm");
    const std::string out = dir.File("out.jpg");
    WriteFileBytes(in, bytes);
    EXPECT_EQ(Shell("cjpeg -quality 90 " + in + " > " + out), 0);
    return ReadFileBytes(out);
}

// djpeg's decode of a JPEG stream: rows of gray or RGB samples.
std::vector<BYTE> DJpeg(const TempDir& dir, const std::vector<BYTE>& jpeg) {
    const std::string in = dir.File("decode.jpg");
    const std::string out = dir.File("decode.pnm");
    WriteFileBytes(in, jpeg);
    EXPECT_EQ(Shell("djpeg -pnm " + in + " > " + out), 0);
    const std::vector<BYTE> pnm = ReadFileBytes(out);
    // The header is four whitespace-separated fields.
    size_t at = 0;
    // The fields are the magic, width, height and maximum. For "P6", "500 400" and "255" on lines
    // of their own, the loop stops at byte 14, the line end behind 255.
    for (int fields = 0; fields < 4 && at < pnm.size(); ++fields) {
        while (at < pnm.size() && std::isspace(pnm[at])) ++at;
        while (at < pnm.size() && !std::isspace(pnm[at])) ++at;
    }
    // Exactly one whitespace byte is skipped, since the first samples may themselves have
    // whitespace values. The clamp turns a truncated output into an empty vector instead of a
    // range past the end.
    return std::vector<BYTE>(pnm.begin() + std::min(at + 1, pnm.size()), pnm.end());
}

// The offset of the first start-of-scan marker.
size_t ScanOffset(const std::vector<BYTE>& jpeg) {
    // Starts behind the two-byte start-of-image marker, so 0 is never a real position and can mean
    // that no scan was found.
    for (size_t i = 2; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) return i;
    }
    return 0;
}

// A little-endian TIFF of one JPEG stream at offset 8 and one IFD behind it.
struct Fixture {
    struct Entry {
        uint16_t type;
        std::vector<UINT> values;
    };
    std::vector<BYTE> jpeg;
    // The map keeps the tags sorted, and TIFF wants the entries of an IFD in ascending tag order.
    std::map<uint16_t, Entry> entries;
    bool garbagePads = false;  // SHORT values with non-zero pad bytes

    // Replaces an earlier value of the tag, so a case can start from a complete page and change a
    // single tag.
    void Set(uint16_t tag, uint16_t type, std::vector<UINT> values) { entries[tag] = {type, std::move(values)}; }

    std::vector<BYTE> Bytes() const {
        // The layout is header, JPEG stream, IFD, then the values too long for their entries. The
        // stream always starts at byte 8, which the offsets in tags 324 and 513 rely on.
        std::vector<BYTE> out(8 + jpeg.size());
        const BYTE header[4] = {'I', 'I', 42, 0};
        std::memcpy(out.data(), header, 4);
        std::memcpy(out.data() + 8, jpeg.data(), jpeg.size());
        // TIFF requires an IFD to begin on an even offset.
        if (out.size() % 2) out.push_back(0);
        // The helpers take offsets and not pointers, because out is resized while the entries are
        // written and its storage may move.
        auto put16 = [&](size_t at, UINT v) { out[at] = BYTE(v); out[at + 1] = BYTE(v >> 8); };
        auto put32 = [&](size_t at, UINT v) { put16(at, v & 0xFFFF); put16(at + 2, v >> 16); };
        const size_t ifd = out.size();
        put32(4, UINT(ifd));
        // The zero fill also covers the four bytes behind the entries, so the next-IFD link is 0
        // and the file has one page.
        out.resize(ifd + 2 + 12 * entries.size() + 4, 0);
        put16(ifd, UINT(entries.size()));
        size_t e = ifd + 2;
        for (const auto& [tag, entry] : entries) {
            const UINT size = entry.type == 3 ? 2 : 4;
            put16(e, tag);
            put16(e + 2, entry.type);
            put32(e + 4, UINT(entry.values.size()));
            // An entry has four bytes for its value: two SHORTs or one LONG fit inside. Two LONG
            // tile offsets take 8 bytes, so they go behind the IFD and the entry holds their
            // position.
            if (entry.values.size() * size <= 4) {
                for (size_t i = 0; i < entry.values.size(); ++i) {
                    if (size == 2) put16(e + 8 + 2 * i, entry.values[i]);
                    else put32(e + 8, entry.values[i]);
                }
                // Fills the unused upper half of the value field. A reader that takes all four
                // bytes of a SHORT of 7 gets 0xCDAB0007, so only one that honours the type sees 7.
                if (size == 2 && entry.values.size() == 1 && garbagePads) put16(e + 10, 0xCDAB);
            } else {
                const size_t data = out.size();
                put32(e + 8, UINT(data));
                out.resize(data + size * entry.values.size());
                for (size_t i = 0; i < entry.values.size(); ++i) {
                    if (size == 2) put16(data + 2 * i, entry.values[i]);
                    else put32(data + 4 * i, entry.values[i]);
                }
            }
            e += 12;
        }
        return out;
    }
};

// A single-tile JPEG page: the tile at tileOffset (from the start of the JPEG stream)
// and JPEGInterchangeFormat at the stream's start.
Fixture JpegPage(const std::vector<BYTE>& jpeg, UINT width, UINT height, UINT tileWidth, UINT tileLength,
                 size_t tileOffset, UINT photometric, UINT samples) {
    Fixture f;
    f.jpeg = jpeg;
    f.Set(256, 3, {width});
    f.Set(257, 3, {height});
    f.Set(258, 3, {8});
    f.Set(259, 3, {7});
    f.Set(262, 3, {photometric});
    f.Set(277, 3, {samples});
    f.Set(284, 3, {1});
    f.Set(322, 3, {tileWidth});
    f.Set(323, 3, {tileLength});
    // Tag values count from the start of the file, hence the 8 bytes of header. The byte count
    // below runs from the tile to the end of the stream.
    f.Set(324, 4, {UINT(8 + tileOffset)});
    f.Set(325, 4, {UINT(jpeg.size() - tileOffset)});
    f.Set(513, 4, {8});
    f.Set(514, 4, {UINT(jpeg.size())});
    return f;
}

// The page through the class, as 24bppRGB or 8bppGray rows.
std::vector<BYTE> EnginePixels(const std::vector<BYTE>& file, bool gray) {
    KvComPtr<IKVWicImage> image = OpenImage(StreamOf(file));
    KvComPtr<IWICBitmap> bitmap = LoadPage(image);
    if (bitmap == nullptr) return {};
    KvComPtr<IWICFormatConverter> converter;
    EXPECT_EQ(Factory()->CreateFormatConverter(converter.put()), S_OK);
    // Converted to the sample layout djpeg writes, so the two outputs can be compared byte for
    // byte.
    EXPECT_EQ(converter->Initialize(bitmap, gray ? GUID_WICPixelFormat8bppGray : GUID_WICPixelFormat24bppRGB,
                                    WICBitmapDitherTypeNone, nullptr, 0.0, WICBitmapPaletteTypeCustom),
              S_OK);
    return PixelsOf(converter);
}

}  // namespace

TEST(JpegInTiffRepair, PagesWithoutThePatternAreLeftAlone) {
    if (!ToolsPresent()) GTEST_SKIP() << "cjpeg or djpeg is absent";
    TempDir dir;
    const std::vector<BYTE> jpeg = CJpeg(dir, 500, 400, false);
    // 512 is a multiple of 16 and the tile starts with the stream, so this page is readable as it
    // stands.
    Fixture aligned = JpegPage(jpeg, 500, 400, 512, 512, 0, 6, 3);
    // A scan header of three components takes 2 marker bytes, 2 length bytes, 1 count, 2 * 3
    // component bytes and 3 more, 14 in all. The tile thus starts right behind it. One component
    // makes it 2 + 2 + 1 + 2 + 3 = 10.
    Fixture twoTiles = JpegPage(jpeg, 500, 400, 512, 512, ScanOffset(jpeg) + 14, 6, 3);
    twoTiles.Set(324, 4, {8 + UINT(ScanOffset(jpeg)) + 14, 8});
    twoTiles.Set(325, 4, {10, 10});
    Fixture smallTile = JpegPage(jpeg, 500, 400, 256, 256, ScanOffset(jpeg) + 14, 6, 3);
    Fixture notJpeg = JpegPage(jpeg, 500, 400, 512, 512, ScanOffset(jpeg) + 14, 6, 3);
    // Byte 9 is the second byte of the start-of-image marker at 8, so the marker is not found
    // there.
    notJpeg.Set(513, 4, {9});
    // A 500 x 400 tile at the stream's start is otherwise a page that gets repaired, as 500 is not
    // a multiple of 16. Only the compression, or the type of tag 513 in the next fixture, keeps it
    // out.
    Fixture lzw = JpegPage(jpeg, 500, 400, 500, 400, 0, 6, 3);
    lzw.Set(259, 3, {5});
    Fixture shortOffset = JpegPage(jpeg, 500, 400, 500, 400, 0, 6, 3);
    shortOffset.Set(513, 3, {8});  // JPEGInterchangeFormat must be a LONG
    Fixture unknownScan = JpegPage(jpeg, 500, 400, 512, 512, 200, 6, 3);
    struct Case {
        const char* name;
        Fixture fixture;
    } cases[] = {{"512 x 512 tile over 500 x 400 at the stream's start", aligned},
                 {"two tiles", twoTiles},
                 {"tile smaller than the image", smallTile},
                 {"JPEGInterchangeFormat not at a start of image", notJpeg},
                 {"not JPEG", lzw},
                 {"JPEGInterchangeFormat a SHORT", shortOffset},
                 {"no scan header in front of the tile", unknownScan}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<BYTE> bytes = c.fixture.Bytes();
        KvComPtr<IStream> stream = StreamOf(bytes);
        KvComPtr<IStream> repaired;
        // S_FALSE with no stream means there was nothing to repair, and the caller goes on with
        // its own stream.
        EXPECT_EQ(KVTiffImageImpl::InitializeCore_SCR84678(stream, 0, repaired.put()), S_FALSE);
        EXPECT_EQ(repaired, nullptr);
        EXPECT_EQ(BytesOf(stream), bytes);
    }
    // Big-endian files are left to libtiff.
    std::vector<BYTE> big = aligned.Bytes();
    big[0] = big[1] = 'M';
    KvComPtr<IStream> repaired;
    EXPECT_EQ(KVTiffImageImpl::InitializeCore_SCR84678(StreamOf(big), 0, repaired.put()), KV_E_UNSUPPORTED_TYPE);
    EXPECT_EQ(KVTiffImageImpl::InitializeCore_SCR84678(nullptr, 0, repaired.put()), E_INVALIDARG);
}

TEST(JpegInTiffRepair, RepairedPagesAreOneStripAndDecodeAsDjpegDoes) {
    if (!ToolsPresent()) GTEST_SKIP() << "cjpeg or djpeg is absent";
    TempDir dir;
    const std::vector<BYTE> colour = CJpeg(dir, 500, 400, false);
    const std::vector<BYTE> gray = CJpeg(dir, 500, 400, true);
    struct Case {
        const char* name;
        Fixture fixture;
        bool gray;
        UINT photometric, samples;  // after the repair
    };
    // A misaligned tile that starts the stream (the second repair): tags as they were.
    Case misaligned{"500 x 400 tile", JpegPage(colour, 500, 400, 500, 400, 0, 6, 3), false, 6, 3};
    // Tiles that start behind the scan header (the first repair), with the components
    // the scan header gives; SHORT values whose pad bytes are not zero.
    Case three{"three components behind the scan header",
               JpegPage(colour, 500, 400, 512, 512, ScanOffset(colour) + 14, 1, 1), false, 6, 3};
    // The fixture claims one gray sample over a colour stream and the gray case claims three YCbCr
    // samples. The expected values differ from both, so they can only come from the scan header.
    three.fixture.garbagePads = true;
    Case one{"one component behind the scan header", JpegPage(gray, 500, 400, 512, 512, ScanOffset(gray) + 10, 6, 3),
             true, 1, 1};
    one.fixture.garbagePads = true;
    for (const Case& c : {misaligned, three, one}) {
        SCOPED_TRACE(c.name);
        const std::vector<BYTE> bytes = c.fixture.Bytes();
        KvComPtr<IStream> stream = StreamOf(bytes);
        KvComPtr<IStream> repaired;
        ASSERT_EQ(KVTiffImageImpl::InitializeCore_SCR84678(stream, 0, repaired.put()), S_OK);
        ASSERT_NE(repaired, nullptr);
        EXPECT_EQ(BytesOf(stream), bytes);  // the original is not touched

        const std::vector<BYTE> copy = BytesOf(repaired);
        TiffReadBack back(copy);
        ASSERT_NE(back.get(), nullptr);
        // The tile becomes one strip that starts at byte 8 and spans the whole JPEG stream. It
        // therefore includes the tables and headers that a tile behind the scan header had left
        // out.
        EXPECT_FALSE(TIFFIsTiled(back.get()));
        EXPECT_EQ(TIFFNumberOfStrips(back.get()), 1u);
        EXPECT_EQ(TIFFGetStrileOffset(back.get(), 0), 8u);
        const std::vector<BYTE>& jpeg = c.gray ? gray : colour;
        EXPECT_EQ(TIFFGetStrileByteCount(back.get(), 0), jpeg.size());
        // The strip covers the image height of 400 rows, not the tile length of 512.
        EXPECT_EQ(back.U32(TIFFTAG_ROWSPERSTRIP), 400u);
        EXPECT_EQ(back.U16(TIFFTAG_PHOTOMETRIC), c.photometric);
        EXPECT_EQ(back.U16(TIFFTAG_SAMPLESPERPIXEL), c.samples);
        EXPECT_FALSE(back.Has(TIFFTAG_TILEWIDTH));

        // Through the class, the caller's stream is read from the copy.
        KvComPtr<IKVWicImage> image = OpenImage(stream);
        KvComPtr<IStream> bound;
        ASSERT_EQ(image->GetStream(bound.put()), S_OK);
        // Binding swaps in the repaired copy, so GetStream returns a different object from the one
        // the caller passed.
        EXPECT_NE(bound.get(), stream.get());
        EXPECT_EQ(BytesOf(bound), copy);
        const std::vector<BYTE> expected = DJpeg(dir, jpeg);
        // 600000 bytes for colour and 200000 for gray. Checked first, because a failed djpeg and a
        // failed load would otherwise compare as two equal empty vectors.
        ASSERT_EQ(expected.size(), 500u * 400 * (c.gray ? 1 : 3));
        EXPECT_EQ(EnginePixels(bytes, c.gray), expected);
    }
}

TEST(JpegInTiffRepair, LoopsAndOverlappingDirectoriesEndAtOnce) {
    // An IFD claiming 65535 entries whose bytes read as further IFDs one byte on.
    std::vector<BYTE> overlapping = {'I', 'I', 42, 0, 8, 0, 0, 0};
    // The size has room for all 65535 entries, the link and 64 bytes more, 786498 in total. A
    // claimed count that exceeds the file is therefore not what ends the walk.
    overlapping.resize(8 + 2 + 65535 * 12 + 4 + 64, 0);
    overlapping[8] = 0xFF;
    overlapping[9] = 0xFF;
    for (size_t at = 10; at + 12 <= overlapping.size(); at += 12) overlapping[at] = 254;
    std::vector<std::vector<BYTE>> files = {overlapping};
    for (const char* name : {"test_ifd_loop_to_first.tif", "test_ifd_loop_to_self.tif"}) {
        const std::vector<BYTE> bytes = ReadFileBytes(CorpusDir() + "/libtiff-test/images/" + name);
        // Corpus files that are absent are left out, and the built file is still tested.
        if (!bytes.empty()) files.push_back(bytes);
    }
    for (const auto& bytes : files) {
        KvComPtr<IStream> repaired;
        // Index 40000 fits in 16 bits, so the walk along the chain has to find out that the page
        // does not exist. A walk without a loop check would go round these files up to that index.
        EXPECT_TRUE(FAILED(KVTiffImageImpl::InitializeCore_SCR84678(StreamOf(bytes), 40000, repaired.put())));
        HRESULT hr = S_OK;
        // The same files through the full open path, which must fail as well and not fall back to
        // some other page.
        OpenImage(StreamOf(bytes), 40000, &hr);
        EXPECT_TRUE(FAILED(hr));
    }
}
