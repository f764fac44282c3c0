// The IFD metadata reader on hand-built little- and big-endian blocks.
#include <cstring>

#include "platform/com/com.h"
#include "tests/platform/wic/codecs/codec_test_util.h"

namespace {

using codectest::Bytes;

// A TIFF-style block: an 8-byte header, then directories appended one after the other,
// each followed by its values that do not fit in an entry.
class Block {
public:
    // Nothing ties count to raw.size(): AddIfd writes both as given, so a test can claim
    // 0xFFFFFFFF values while supplying eight bytes.
    struct Field {
        UINT tag;
        UINT type;
        UINT count;
        Bytes raw;  // the value's bytes in the block's order
    };

    // Leaves exactly eight bytes in place, so the first directory added starts at offset 8, the
    // offset the header names. Tests rely on this when they write 8 as a literal pointer.
    explicit Block(bool big) : m_big(big) {
        bytes = big ? Bytes{'M', 'M', 0, 42} : Bytes{'I', 'I', 42, 0};
        Append(U32(8));
    }

    // Keeps the low 16 bits only, so UINT(-2) becomes 0xFFFE. 640 (0x0280) gives 02 80 in a
    // big-endian block and 80 02 in a little-endian one.
    Bytes U16(UINT v) const { return m_big ? Bytes{BYTE(v >> 8), BYTE(v)} : Bytes{BYTE(v), BYTE(v >> 8)}; }
    Bytes U32(UINT v) const {
        Bytes b = {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)};
        if (m_big) {
            std::reverse(b.begin(), b.end());
        }
        return b;
    }
    // Each half is already in the block's order, so only the order of the halves is left to
    // settle. For 0x4004000000000000 a big-endian block gets 40 04 and six zeros; a little-endian
    // one gets six zeros, then 04 40.
    Bytes U64(uint64_t v) const {
        Bytes b = U32(UINT(v)), hi = U32(UINT(v >> 32));
        if (m_big) {
            b.swap(hi);
        }
        codectest::Append(b, hi);
        return b;
    }
    Bytes Shorts(std::initializer_list<UINT> v) const {
        Bytes b;
        for (UINT x : v) {
            Append(b, U16(x));
        }
        return b;
    }
    Bytes Longs(std::initializer_list<UINT> v) const {
        Bytes b;
        for (UINT x : v) {
            Append(b, U32(x));
        }
        return b;
    }

    // Appends a directory; returns its offset.
    UINT AddIfd(const std::vector<Field>& fields, UINT next = 0) {
        const UINT at = UINT(bytes.size());
        // Where this directory's values will start: after the 2-byte entry count, 12 bytes per
        // entry and the 4-byte next offset. One field at offset 8 gives 8 + 2 + 12 + 4 = 26. The
        // values must be appended right after the next offset, or the offsets written below point
        // at the wrong bytes.
        UINT tail = at + 2 + 12 * UINT(fields.size()) + 4;
        Bytes values;
        Append(U16(UINT(fields.size())));
        for (const Field& f : fields) {
            Append(U16(f.tag));
            Append(U16(f.type));
            Append(U32(f.count));
            // Up to four bytes sit in the entry itself, at the front of the slot in both byte
            // orders: a big-endian short 640 is stored as 02 80 00 00. A longer value leaves its
            // offset there, counted from the start of the block and not from the directory.
            if (f.raw.size() <= 4) {
                Bytes inl = f.raw;
                inl.resize(4, 0);
                Append(inl);
            } else {
                Append(U32(tail + UINT(values.size())));
                Append(values, f.raw);
            }
        }
        // Zero ends the chain of directories.
        Append(U32(next));
        Append(values);
        return at;
    }

    Bytes bytes;

private:
    static void Append(Bytes& to, const Bytes& b) { codectest::Append(to, b); }
    void Append(const Bytes& b) { Append(bytes, b); }
    bool m_big;
};

// The reader finds its directory at the stream's current position, while the offsets inside the
// directory count from the stream's start. The whole block is therefore passed, with the position
// moved, rather than a slice of it.
KvComPtr<IStream> At(const Bytes& bytes, UINT offset) {
    KvComPtr<IStream> s = codectest::Stream(bytes);
    LARGE_INTEGER to{};
    to.QuadPart = offset;
    EXPECT_EQ(s->Seek(to, STREAM_SEEK_SET, nullptr), S_OK);
    return s;
}

DWORD Options(bool big) { return big ? DWORD(WICPersistOptionBigEndian) : DWORD(WICPersistOptionDefault); }

HRESULT Create(const Bytes& bytes, UINT offset, bool big, IWICMetadataReader** out) {
    return KvWicCreateMetadataReader(GUID_MetadataFormatIfd, Options(big), At(bytes, offset), out);
}

// Frees the string, array or blob and releases the interface that a value may hold, also when a
// failed ASSERT leaves the test early.
struct Value {
    PROPVARIANT v;
    Value() { PropVariantInit(&v); }
    ~Value() { PropVariantClear(&v); }
};

// Tags are looked up by a VT_UI2 id with no schema. An id of that type owns no memory, so it needs
// no clearing.
HRESULT Get(IWICMetadataReader* r, UINT tag, Value* out) {
    PROPVARIANT id;
    PropVariantInit(&id);
    id.vt = VT_UI2;
    id.uiVal = USHORT(tag);
    return r->GetValue(nullptr, &id, &out->v);
}

// Takes a reference of its own through QueryInterface, so the nested reader outlives v, which
// releases its reference on return. Uses EXPECT because ASSERT cannot be used in a function that
// returns a value; a failure gives a null pointer, which callers check.
KvComPtr<IWICMetadataReader> Nested(IWICMetadataReader* r, UINT tag) {
    Value v;
    KvComPtr<IWICMetadataReader> nested;
    EXPECT_EQ(Get(r, tag, &v), S_OK);
    EXPECT_EQ(v.v.vt, VT_UNKNOWN);
    if (v.v.vt == VT_UNKNOWN) {
        EXPECT_EQ(v.v.punkVal->QueryInterface(IID_IWICMetadataReader, nested.put_void()), S_OK);
    }
    return nested;
}

TEST(IfdReader, ValuesInBothByteOrders) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "MM" : "II");
        Block b(big);
        // Fourteen fields, so values start at 8 + 2 + 14 * 12 + 4 = 182: tag 258 is stored at 182,
        // 270 at 188, 282 at 194, 300 at 202 and 306 at 218. The other values fit in their
        // entries, so both kinds of storage are read.
        const UINT root = b.AddIfd({
            {256, 3, 1, b.Shorts({640})},
            {257, 4, 1, b.Longs({70000})},
            {258, 3, 3, b.Shorts({8, 8, 8})},  // six bytes: stored after the directory
            {270, 2, 6, {'H', 'e', 'l', 'l', 'o', 0}},
            {282, 5, 1, b.Longs({300, 2})},
            {300, 10, 2, b.Longs({UINT(-1), 3, 5, 7})},
            {301, 1, 2, {7, 9}},
            {302, 7, 1, {0xAB}},
            {303, 8, 1, b.Shorts({UINT(-2)})},
            {304, 9, 1, b.Longs({UINT(-70000)})},
            {305, 11, 1, b.Longs({0x3FC00000})},  // 1.5f
            {306, 12, 1, b.U64(0x4004000000000000ull)},  // 2.5
            {307, 99, 1, {1, 2, 3, 4}},             // an unknown field type: not listed
            {308, 3, 0, {}},
        });
        KvComPtr<IWICMetadataReader> r;
        // The stream is kept here instead of going through Create, so that its position can be
        // checked after the reader is made.
        KvComPtr<IStream> s = At(b.bytes, root);
        ASSERT_EQ(KvWicCreateMetadataReader(GUID_MetadataFormatIfd, Options(big), s,
                                            r.put()),
                  S_OK);
        LARGE_INTEGER zero{};
        ULARGE_INTEGER pos{};
        ASSERT_EQ(s->Seek(zero, STREAM_SEEK_CUR, &pos), S_OK);
        EXPECT_EQ(pos.QuadPart, root);  // position restored

        UINT count = 0;
        ASSERT_EQ(r->GetCount(&count), S_OK);
        // Of the fourteen fields, 307 is dropped for its unknown type, while 308 counts although
        // it holds no values.
        EXPECT_EQ(count, 13u);
        GUID format{};
        ASSERT_EQ(r->GetMetadataFormat(&format), S_OK);
        EXPECT_EQ(format, GUID_MetadataFormatIfd);

        Value v;
        ASSERT_EQ(Get(r, 256, &v), S_OK);
        EXPECT_EQ(v.v.vt, VT_UI2);
        EXPECT_EQ(v.v.uiVal, 640);
        Value l;
        ASSERT_EQ(Get(r, 257, &l), S_OK);
        EXPECT_EQ(l.v.vt, VT_UI4);
        EXPECT_EQ(l.v.ulVal, 70000u);
        Value bits;
        ASSERT_EQ(Get(r, 258, &bits), S_OK);
        // A count above one gives a vector, where the single short of tag 256 gave a plain VT_UI2.
        ASSERT_EQ(bits.v.vt, VT_VECTOR | VT_UI2);
        ASSERT_EQ(bits.v.caui.cElems, 3u);
        EXPECT_EQ(bits.v.caui.pElems[2], 8);
        Value text;
        ASSERT_EQ(Get(r, 270, &text), S_OK);
        ASSERT_EQ(text.v.vt, VT_LPSTR);
        EXPECT_STREQ(text.v.pszVal, "Hello");
        Value rational;
        ASSERT_EQ(Get(r, 282, &rational), S_OK);
        EXPECT_EQ(rational.v.vt, VT_UI8);
        EXPECT_EQ(rational.v.uhVal.QuadPart, (uint64_t(2) << 32) | 300);  // numerator low
        Value srational;
        ASSERT_EQ(Get(r, 300, &srational), S_OK);
        ASSERT_EQ(srational.v.vt, VT_VECTOR | VT_I8);
        // The numerator -1 must fill the low half only. Sign-extending it to 64 bits before
        // joining the halves would wipe out the denominator 3 in the high half.
        EXPECT_EQ(srational.v.cah.pElems[0].QuadPart, LONGLONG((uint64_t(3) << 32) | 0xFFFFFFFFu));
        Value bytes;
        ASSERT_EQ(Get(r, 301, &bytes), S_OK);
        ASSERT_EQ(bytes.v.vt, VT_VECTOR | VT_UI1);
        EXPECT_EQ(bytes.v.caub.pElems[1], 9);
        Value blob;
        ASSERT_EQ(Get(r, 302, &blob), S_OK);
        // Type 7 gives a blob even for one byte, unlike type 1 above, which gives a vector of
        // bytes.
        ASSERT_EQ(blob.v.vt, VT_BLOB);
        ASSERT_EQ(blob.v.blob.cbSize, 1u);
        EXPECT_EQ(blob.v.blob.pBlobData[0], 0xAB);
        Value ss, sl, fl, db, none;
        ASSERT_EQ(Get(r, 303, &ss), S_OK);
        EXPECT_EQ(ss.v.vt, VT_I2);
        EXPECT_EQ(ss.v.iVal, -2);
        ASSERT_EQ(Get(r, 304, &sl), S_OK);
        EXPECT_EQ(sl.v.vt, VT_I4);
        EXPECT_EQ(sl.v.lVal, -70000);
        ASSERT_EQ(Get(r, 305, &fl), S_OK);
        EXPECT_EQ(fl.v.vt, VT_R4);
        // 1.5 and 2.5 have exact binary forms, so plain equality is enough, and a wrong byte order
        // cannot pass as rounding.
        EXPECT_EQ(fl.v.fltVal, 1.5f);
        ASSERT_EQ(Get(r, 306, &db), S_OK);
        EXPECT_EQ(db.v.vt, VT_R8);
        EXPECT_EQ(db.v.dblVal, 2.5);
        ASSERT_EQ(Get(r, 308, &none), S_OK);
        EXPECT_EQ(none.v.vt, VT_EMPTY);
        Value missing;
        EXPECT_EQ(Get(r, 307, &missing), WINCODEC_ERR_PROPERTYNOTFOUND);

        PROPVARIANT schema, id, value;
        // Index 12 is the last item. Tag 308 was the fourteenth field written, so finding it here
        // shows that the dropped 307 leaves no gap in the indexes.
        ASSERT_EQ(r->GetValueByIndex(12, &schema, &id, &value), S_OK);
        EXPECT_EQ(schema.vt, VT_EMPTY);
        EXPECT_EQ(id.vt, VT_UI2);
        EXPECT_EQ(id.uiVal, 308);
        // The index is checked even when the caller asks for none of the three results.
        EXPECT_EQ(r->GetValueByIndex(13, nullptr, nullptr, nullptr), E_INVALIDARG);
    }
}

TEST(IfdReader, ByteOrderComesFromTheOptions) {
    // The same big-endian block read as little-endian is not the same directory: its
    // entry count (1 -> 256) runs past the end.
    Block b(true);
    // Read the wrong way round, 256 entries need 3072 bytes, and the whole block has 26.
    const UINT root = b.AddIfd({{256, 3, 1, b.Shorts({640})}});
    KvComPtr<IWICMetadataReader> r;
    EXPECT_EQ(Create(b.bytes, root, false, &r), WINCODEC_ERR_BADMETADATAHEADER);
    ASSERT_EQ(Create(b.bytes, root, true, &r), S_OK);
}

TEST(IfdReader, ExifGpsAndInteropPointersGiveNestedReaders) {
    for (bool big : {false, true}) {
        Block b(big);
        // Directories are added from the innermost outwards, because a pointer needs the offset of
        // a directory already placed. The root comes last, so the header's offset 8 leads to the
        // interop directory here; the reader does not use it, as the tests give it the root's
        // position.
        const UINT interop = b.AddIfd({{1, 2, 4, {'R', '9', '8', 0}}});
        const UINT exif = b.AddIfd({{36864, 7, 4, {'0', '2', '3', '0'}}, {40965, 4, 1, b.Longs({interop})}});
        const UINT gps = b.AddIfd({{0, 1, 4, {2, 2, 0, 0}}});
        // The Exif pointer has type 4 and the GPS pointer type 13; both must be followed.
        const UINT root = b.AddIfd({{34665, 4, 1, b.Longs({exif})}, {34853, 13, 1, b.Longs({gps})}});
        KvComPtr<IWICMetadataReader> r;
        ASSERT_EQ(Create(b.bytes, root, big, &r), S_OK);
        auto e = Nested(r, 34665);
        ASSERT_TRUE(e);
        GUID format{};
        ASSERT_EQ(e->GetMetadataFormat(&format), S_OK);
        EXPECT_EQ(format, GUID_MetadataFormatExif);
        auto i = Nested(e, 40965);
        ASSERT_TRUE(i);
        ASSERT_EQ(i->GetMetadataFormat(&format), S_OK);
        EXPECT_EQ(format, GUID_MetadataFormatInterop);
        Value text;
        ASSERT_EQ(Get(i, 1, &text), S_OK);
        EXPECT_STREQ(text.v.pszVal, "R98");
        auto g = Nested(r, 34853);
        ASSERT_TRUE(g);
        ASSERT_EQ(g->GetMetadataFormat(&format), S_OK);
        EXPECT_EQ(format, GUID_MetadataFormatGps);
    }
}

TEST(IfdReader, LoopsAndDepthStopAsPlainValues) {
    // The root's Exif pointer to the root itself, and a chain of Exif directories each
    // pointing to the next: the fourth reader's pointer is not followed.
    Block b(false);
    // The pointer's value has to be known before the directory exists; 8 is right only because
    // this is the first one added, which the next line checks.
    const UINT self = b.AddIfd({{34665, 4, 1, b.Longs({8})}});
    ASSERT_EQ(self, 8u);
    KvComPtr<IWICMetadataReader> r;
    ASSERT_EQ(Create(b.bytes, self, false, &r), S_OK);
    Value v;
    ASSERT_EQ(Get(r, 34665, &v), S_OK);
    EXPECT_EQ(v.v.vt, VT_UI4);
    EXPECT_EQ(v.v.ulVal, 8u);

    // Five directories, each pointing to the one after it (placed at known offsets).
    Block c(false);
    // One entry and no values outside it, so directories lie 18 bytes apart: at 8, 26, 44, 62 and
    // 80, with an empty one at 98.
    const UINT size = 2 + 12 + 4;
    UINT at = 8;
    for (int k = 0; k < 5; ++k, at += size) {
        c.AddIfd({{34665, 4, 1, c.Longs({at + size})}});
    }
    // Gives the fifth directory's pointer a valid target, so no offset in the chain is bad and
    // only the depth can stop the reader.
    c.AddIfd({});
    ASSERT_EQ(Create(c.bytes, 8, false, &r), S_OK);
    KvComPtr<IWICMetadataReader> level = r;
    // Three steps lead from the root to the fourth reader. Its pointer, to offset 80, stays a
    // plain VT_UI4 number.
    for (int depth = 1; depth < 4; ++depth) {
        level = Nested(level, 34665);
        ASSERT_TRUE(level) << depth;
    }
    Value last;
    ASSERT_EQ(Get(level, 34665, &last), S_OK);
    EXPECT_EQ(last.v.vt, VT_UI4);

    // Two directories pointing at each other: each path stops at its repeat.
    Block d(false);
    // The first directory is at 8 and points to 26; the second, at 26, points back to 8. The
    // second is still opened as a nested reader, and only its pointer back is left as a number.
    const UINT first = d.AddIfd({{34665, 4, 1, d.Longs({8 + size})}});
    d.AddIfd({{34665, 4, 1, d.Longs({first})}});
    ASSERT_EQ(Create(d.bytes, first, false, &r), S_OK);
    auto second = Nested(r, 34665);
    ASSERT_TRUE(second);
    Value back;
    ASSERT_EQ(Get(second, 34665, &back), S_OK);
    EXPECT_EQ(back.v.vt, VT_UI4);
}

TEST(IfdReader, BadOffsetsAndCountsAreRefused) {
    Block proto(false);
    // Each case breaks one rule. The 100-byte string ends at 126 and the cut leaves 125 bytes.
    // 0xFFFFFFFF doubles need 34359738360 bytes, more than 32 bits can count. With two entries,
    // the second spans 22 to 34, but the cut leaves 28 bytes.
    struct Case {
        const char* what;
        std::vector<Block::Field> fields;
        int cut;                // bytes removed from the end
        // 0 leaves the offset that AddIfd wrote.
        UINT valueOffset = 0;   // written over the first entry's value offset
    } cases[] = {
        {"value past the end", {{270, 2, 100, Bytes(100, 'x')}}, 1},
        {"count x size past any stream", {{270, 12, 0xFFFFFFFFu, Bytes(8, 0)}}, 0},
        {"value offset outside", {{270, 4, 2, proto.Longs({1, 2})}}, 0, 0xFFFFFF00u},
        {"nested directory outside", {{34665, 4, 1, proto.Longs({0x7FFFFFF0})}}, 0},
        {"entries past the end", {{256, 3, 1, proto.Shorts({1})}, {257, 3, 1, proto.Shorts({1})}}, 10},
    };
    for (const Case& c : cases) {
        Block b(false);
        const UINT root = b.AddIfd(c.fields);
        Bytes file = b.bytes;
        if (c.valueOffset != 0) {
            const Bytes at = b.U32(c.valueOffset);
            // Skips the 2-byte entry count, then the first entry's tag, type and count (2 + 2 + 4
            // bytes), to reach its value slot.
            memcpy(file.data() + root + 2 + 8, at.data(), 4);
        }
        file.resize(file.size() - c.cut);
        KvComPtr<IWICMetadataReader> r;
        EXPECT_EQ(Create(file, root, false, &r), WINCODEC_ERR_BADMETADATAHEADER) << c.what;
        EXPECT_EQ(r.get(), nullptr);
    }
    KvComPtr<IWICMetadataReader> r;
    Block b(false);
    b.AddIfd({});
    // Only one byte is left at this position, too few for the 2-byte entry count.
    EXPECT_EQ(Create(b.bytes, UINT(b.bytes.size()) - 1, false, &r), WINCODEC_ERR_BADMETADATAHEADER);
    // The directory at 8 is valid, so it is the format that is refused: Exif readers are reached
    // through a pointer in an IFD, not created directly.
    EXPECT_EQ(KvWicCreateMetadataReader(GUID_MetadataFormatExif, 0, At(b.bytes, 8), r.put()),
              WINCODEC_ERR_COMPONENTNOTFOUND);
    EXPECT_EQ(KvWicCreateMetadataReader(GUID_MetadataFormatIfd, 0, nullptr, r.put()), E_INVALIDARG);
}

TEST(IfdReader, SixteenMebibytesInAll) {
    // 16773120 bytes, leaving 4096 below 16 MiB for whatever else is counted.
    const UINT big = (16u << 20) - 4096;
    Block ok(false);
    const UINT root = ok.AddIfd({{37500, 7, big, Bytes(big, 1)}});
    KvComPtr<IWICMetadataReader> r;
    ASSERT_EQ(Create(ok.bytes, root, false, &r), S_OK);
    Value note;
    ASSERT_EQ(Get(r, 37500, &note), S_OK);
    EXPECT_EQ(note.v.blob.cbSize, big);

    Block over(false);
    // Each value alone is below the limit; together they make 16781312 bytes, 4096 above it.
    const UINT root2 = over.AddIfd({{37500, 7, big, Bytes(big, 1)}, {37510, 7, 8192, Bytes(8192, 2)}});
    EXPECT_EQ(Create(over.bytes, root2, false, &r), WINCODEC_ERR_TOOMUCHMETADATA);

    // Many pointers to one small directory: each nested reader counts against the limit.
    Block fan(false);
    const UINT leaf = fan.AddIfd({});
    // 65535 is the largest entry count the 16-bit field can hold. The block stays below 1 MiB and
    // the leaf has no values, so the limit can only be reached by charging for every nested
    // reader.
    std::vector<Block::Field> pointers(65535, {34665, 4, 1, fan.Longs({leaf})});
    const UINT root3 = fan.AddIfd(pointers);
    EXPECT_EQ(Create(fan.bytes, root3, false, &r), WINCODEC_ERR_TOOMUCHMETADATA);
}

}  // namespace
