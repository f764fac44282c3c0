#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/IKVWicImage.h"
#include "kernel/StreamImplCreator.h"
#include "tiff/TiffDirectoryList.h"

namespace {

// A little-endian TIFF image in memory, built IFD by IFD.
struct TiffBytes {
    std::vector<BYTE> bytes{'I', 'I', 42, 0, 0, 0, 0, 0};

    void Put16(size_t at, UINT v) {
        bytes[at] = BYTE(v);
        bytes[at + 1] = BYTE(v >> 8);
    }
    void Put32(size_t at, UINT v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = BYTE(v >> (8 * i));
    }
    UINT Get32(size_t at) const {
        return UINT(bytes[at]) | UINT(bytes[at + 1]) << 8 | UINT(bytes[at + 2]) << 16 | UINT(bytes[at + 3]) << 24;
    }
    UINT Get16(size_t at) const { return UINT(bytes[at]) | UINT(bytes[at + 1]) << 8; }
    // Appends an IFD of the given tags (type LONG, count 1, value tag * 10) linked to
    // next; returns its offset.
    UINT AddIfd(const std::vector<uint16_t>& tags, UINT next) {
        const UINT at = UINT(bytes.size());
        bytes.resize(bytes.size() + 2 + 12 * tags.size() + 4);
        Put16(at, UINT(tags.size()));
        for (size_t i = 0; i < tags.size(); ++i) {
            const size_t e = at + 2 + 12 * i;
            Put16(e, tags[i]);
            Put16(e + 2, 4);
            Put32(e + 4, 1);
            Put32(e + 8, tags[i] * 10u);
        }
        Put32(at + 2 + 12 * tags.size(), next);
        return at;
    }
};

KvComPtr<IStream> StreamOf(const std::vector<BYTE>& bytes) {
    KvComPtr<IStream> stream;
    EXPECT_EQ(KVWICKERNEL::StreamImplCreator::CreateSpooledWriteStream(stream.put()), S_OK);
    ULONG written = 0;
    EXPECT_EQ(stream->Write(bytes.data(), ULONG(bytes.size()), &written), S_OK);
    return stream;
}

std::vector<BYTE> BytesOf(IStream* stream) {
    LARGE_INTEGER zero{};
    ULARGE_INTEGER end{};
    stream->Seek(zero, STREAM_SEEK_END, &end);
    std::vector<BYTE> out(end.QuadPart);
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG got = 0;
    stream->Read(out.data(), ULONG(out.size()), &got);
    return out;
}

std::vector<uint16_t> Tags(int n, uint16_t first = 256) {
    std::vector<uint16_t> tags;
    for (int i = 0; i < n; ++i) tags.push_back(uint16_t(first + i));
    return tags;
}

}  // namespace

TEST(TiffDirectoryList, ReadsTheChainLazilyAndRefusesOtherHeaders) {
    TiffBytes t;
    const UINT second = 8 + 2 + 12 * 3 + 4;
    t.Put32(4, t.AddIfd(Tags(3), second));
    t.AddIfd({300, 256, 300}, 0);  // a repeated tag keeps the last
    KvComPtr<IStream> stream = StreamOf(t.bytes);
    TiffDirectoryList list;
    ASSERT_EQ(list.Initialize(stream), S_OK);
    EXPECT_EQ(list.Initialize(stream), KV_E_ALREADY_INITIALIZED);
    EXPECT_EQ(list.LoadedCount(), 0u);
    ASSERT_EQ(list.SeekIFD(1), S_OK);
    std::shared_ptr<TiffDirectory> d = list.GetCurrentDirectory();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Offset(), second);
    EXPECT_EQ(d->EntryCount(), 2u);
    EXPECT_EQ(d->StoredEntryCount(), 3u);
    TiffDirectoryEntry e;
    ASSERT_TRUE(d->GetTag(300, e));
    EXPECT_EQ(e.Value32(), 3000u);
    EXPECT_FALSE(d->GetTag(301, e));
    EXPECT_EQ(list.SeekIFD(2), WINCODEC_ERR_FRAMEMISSING);

    TiffBytes mm;
    mm.bytes[0] = mm.bytes[1] = 'M';
    TiffDirectoryList big;
    EXPECT_EQ(big.Initialize(StreamOf(mm.bytes)), KV_E_UNSUPPORTED_TYPE);
}

TEST(TiffDirectoryList, HostileChainsEndAtOnce) {
    {  // an IFD that links to itself, and a loop back to the first
        TiffBytes t;
        const UINT first = t.AddIfd(Tags(2), 8);
        t.Put32(4, first);
        TiffDirectoryList list;
        ASSERT_EQ(list.Initialize(StreamOf(t.bytes)), S_OK);
        EXPECT_EQ(list.SeekIFD(0), S_OK);
        EXPECT_EQ(list.SeekIFD(5), WINCODEC_ERR_FRAMEMISSING);
        EXPECT_EQ(list.LoadedCount(), 1u);
    }
    {  // an IFD claiming 65535 entries in a small file: refused before allocating
        TiffBytes t;
        t.Put32(4, 8);
        t.bytes.resize(30);
        t.Put16(8, 65535);
        TiffDirectoryList list;
        ASSERT_EQ(list.Initialize(StreamOf(t.bytes)), S_OK);
        EXPECT_EQ(list.SeekIFD(0), WINCODEC_ERR_STREAMREAD);
    }
    {  // overlapping IFDs: each offset one byte on, so every one is new
        TiffBytes t;
        t.Put32(4, 8);
        t.bytes.resize(8 + 2 + 65535 * 12 + 4 + 64, 0);
        t.Put16(8, 65535);
        for (UINT at = 10; at + 12 <= t.bytes.size(); at += 12) {
            t.Put16(at, 254);  // entries whose bytes read as further IFD counts and links
        }
        // 65535 entries each: the cap on all entries stops the walk
        TiffDirectoryList list;
        ASSERT_EQ(list.Initialize(StreamOf(t.bytes)), S_OK);
        const HRESULT hr = list.SeekIFD(60000);
        EXPECT_TRUE(hr == WINCODEC_ERR_FRAMEMISSING || hr == WINCODEC_ERR_BADIMAGE || hr == WINCODEC_ERR_STREAMREAD)
            << std::hex << hr;
    }
}

TEST(TiffDirectoryList, WritesInPlaceAtTheEndOrBehindTheLast) {
    TiffBytes t;
    const UINT second = 8 + 2 + 12 * 10 + 4;
    t.Put32(4, t.AddIfd(Tags(10), second));
    t.AddIfd(Tags(2, 300), 0);
    const std::vector<BYTE> original = t.bytes;

    struct Case { const char* name; UINT index; int entries; };
    for (const Case& c : {Case{"page 0 with 9: in place", 0, 9}, Case{"page 0 with 11: at the end", 0, 11},
                          Case{"page 2: appended", 2, 4}}) {
        SCOPED_TRACE(c.name);
        KvComPtr<IStream> stream = StreamOf(original);
        TiffDirectoryList list;
        ASSERT_EQ(list.Initialize(stream), S_OK);
        TiffDirectory written;
        for (uint16_t tag : Tags(c.entries, 400)) {
            TiffDirectoryEntry e;
            e.SetTag(tag);
            written.SetTag(tag, e);
        }
        ASSERT_EQ(list.WriteDirectory(c.index, &written), S_OK);
        const std::vector<BYTE> after = BytesOf(stream);
        TiffBytes r{after};
        UINT at = 0;
        if (c.index == 0) {
            at = r.Get32(4);
            EXPECT_EQ(at, c.entries <= 10 ? 8u : UINT(original.size()));
            EXPECT_EQ(r.Get32(at + 2 + 12 * c.entries), second);  // keeps the old next link
        } else {
            at = r.Get32(second + 2 + 12 * 2);  // linked from page 1
            EXPECT_EQ(at, UINT(original.size()));
            EXPECT_EQ(r.Get32(at + 2 + 12 * c.entries), 0u);
        }
        EXPECT_EQ(r.Get16(at), UINT(c.entries));
        EXPECT_EQ(r.Get16(at + 2), 400u);
    }
    // Past the end of the chain plus one: refused.
    KvComPtr<IStream> stream = StreamOf(original);
    TiffDirectoryList list;
    ASSERT_EQ(list.Initialize(stream), S_OK);
    TiffDirectory one;
    EXPECT_EQ(list.WriteDirectory(3, &one), WINCODEC_ERR_FRAMEMISSING);
}

TEST(TiffDirectoryList, TheLinkUsesTheStoredCountOfARepeatedTagDirectory) {
    // Page 0 stores 3 entries of which two share a tag; writing page 1 must patch the
    // next-offset field behind all three, not inside the directory.
    TiffBytes t;
    const UINT first = t.AddIfd({256, 257, 257}, 0);
    t.Put32(4, first);
    const std::vector<BYTE> original = t.bytes;
    KvComPtr<IStream> stream = StreamOf(original);
    TiffDirectoryList list;
    ASSERT_EQ(list.Initialize(stream), S_OK);
    TiffDirectory added;
    ASSERT_EQ(list.WriteDirectory(1, &added), S_OK);
    TiffBytes r{BytesOf(stream)};
    EXPECT_EQ(r.Get32(8 + 2 + 12 * 3), UINT(original.size()));
    EXPECT_EQ(r.Get16(8 + 2 + 12 * 2), 257u);  // the third entry untouched
}
