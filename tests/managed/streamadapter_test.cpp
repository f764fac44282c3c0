/*
 * Drives the COM stream adapter over in-memory streams and checks its result codes, byte counts
 * and positions call by call. A configurable test stream supplies short reads, failures and
 * missing abilities and records each read request, while a target that accepts half of its input
 * stands at the far end of a copy. Within a test, later calls start from the position that earlier
 * ones left in the stream, so the order of the calls matters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "managed/Internal/StreamAdapter.h"
#include "platform/com/com.h"
#include "platform/com/comptr.h"
#include "platform/dotnet/Exception.h"
#include "platform/dotnet/MemoryStream.h"
#include "tests/managed/test_stream.h"

namespace {

using Kestrava::Imaging::Internal::StreamAdapter;
using System::IO::MemoryStream;
using System::IO::SeekOrigin;
using System::IO::Stream;
using managedtest::TestStream;

// Byte i holds i modulo 256, so a value tells its offset within the first 256 bytes; after that it
// wraps, and byte 300 holds 44.
std::vector<uint8_t> Counting(size_t n) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), uint8_t(0));
    return v;
}

KvComPtr<IStream> Adapt(std::shared_ptr<Stream> stream) { return KvComPtr<IStream>(new StreamAdapter(stream)); }

// A target whose Write keeps only half of each request.
class HalfWriter : public KvComObject<IStream> {
public:
    HRESULT Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    // Succeeds with a short count, so a caller can notice the loss only by comparing the count
    // with its request: 1000 bytes asked for, 500 reported.
    HRESULT Write(const void*, ULONG cb, ULONG* written) override {
        *written = cb / 2;
        return S_OK;
    }
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }
};

}  // namespace

TEST(StreamAdapter, ReadsLoopOverShortReadsAndFailuresAreNotTheEnd) {
    auto small = std::make_shared<TestStream>(Counting(40));
    // The 40 bytes arrive as five reads of 7 and one of 5, then a read of 0 marks the end. The
    // adapter has to go on until then, and S_FALSE says that fewer bytes came than the 100
    // requested.
    small->maxRead = 7;
    KvComPtr<IStream> adapter = Adapt(small);
    std::vector<uint8_t> buffer(100);
    ULONG got = 0;
    EXPECT_EQ(adapter->Read(buffer.data(), 100, &got), S_FALSE);
    EXPECT_EQ(got, 40u);
    EXPECT_EQ(buffer[39], 39);
    // A read that starts at the end is no error either: S_FALSE again, with a count of 0.
    EXPECT_EQ(adapter->Read(buffer.data(), 100, &got), S_FALSE);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(adapter->Read(buffer.data(), 10, nullptr), STG_E_INVALIDPOINTER);

    auto fresh = std::make_shared<TestStream>(Counting(40));
    fresh->maxRead = 7;
    adapter = Adapt(fresh);
    EXPECT_EQ(adapter->Read(buffer.data(), 21, &got), S_OK);  // three short reads make one whole
    EXPECT_EQ(got, 21u);

    auto failing = std::make_shared<TestStream>(Counting(100));
    failing->maxRead = 5;
    // Two reads of 5 bytes succeed and the third throws. The fault code keeps a broken stream
    // apart from one that has simply ended, which would give S_FALSE.
    failing->throwOnRead = 3;
    adapter = Adapt(failing);
    EXPECT_EQ(adapter->Read(buffer.data(), 50, &got), STG_E_READFAULT);
    EXPECT_EQ(got, 10u);  // what came before the failure
}

TEST(StreamAdapter, TheTableOfSlots) {
    auto stream = std::make_shared<TestStream>(Counting(64));
    KvComPtr<IStream> adapter = Adapt(stream);
    LARGE_INTEGER move{};
    move.QuadPart = 4;
    ULARGE_INTEGER pos{};
    // The valid origins are 0 to 2, so 3 is the first value beyond them.
    EXPECT_EQ(adapter->Seek(move, 3, &pos), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(adapter->Seek(move, STREAM_SEEK_SET, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, 4u);

    STATSTG stat;
    EXPECT_EQ(adapter->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.pwcsName, nullptr);
    EXPECT_EQ(stat.type, DWORD(STGTY_STREAM));
    EXPECT_EQ(stat.cbSize.QuadPart, 64u);
    EXPECT_EQ(adapter->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    // Without STATFLAG_NONAME the caller receives an allocated name, even an empty one, and has to
    // free it with CoTaskMemFree.
    ASSERT_NE(stat.pwcsName, nullptr);
    EXPECT_STREQ(stat.pwcsName, "");
    CoTaskMemFree(stat.pwcsName);
    EXPECT_EQ(adapter->Stat(nullptr, 0), STG_E_INVALIDPOINTER);

    auto fixed = std::make_shared<TestStream>(Counting(8));
    // Turning seeking off also makes the test stream's Length throw, so Stat has no size to report
    // and must answer with a failure code; no exception may leave a COM method.
    fixed->seekable = false;
    fixed->writable = false;
    KvComPtr<IStream> locked = Adapt(fixed);
    EXPECT_EQ(locked->Seek(move, STREAM_SEEK_SET, &pos), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(locked->Stat(&stat, STATFLAG_NONAME), E_FAIL);
    // Starts at a value other than 0, so the 0 expected below must have been written by the
    // adapter.
    ULONG written = 99;
    const uint8_t data[3] = {1, 2, 3};
    EXPECT_EQ(locked->Write(data, 3, &written), STG_E_WRITEFAULT);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(locked->Revert(), E_NOTIMPL);

    // A clone shares the stream and its position; releasing either leaves it open.
    KvComPtr<IStream> clone;
    ASSERT_EQ(adapter->Clone(clone.put()), S_OK);
    move.QuadPart = 10;
    ASSERT_EQ(clone->Seek(move, STREAM_SEEK_SET, nullptr), S_OK);
    LARGE_INTEGER zero{};
    // A move of zero from the current position only asks where the stream is. It goes through the
    // first adapter, although the seek before it went through the clone.
    ASSERT_EQ(adapter->Seek(zero, STREAM_SEEK_CUR, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, 10u);
    clone = nullptr;
    adapter = nullptr;
    EXPECT_EQ(stream->Seek(0, SeekOrigin::Current), 10);  // still usable

    KvComPtr<IUnknown> unknown;
    KvComPtr<IStream> again = Adapt(stream);
    // ISequentialStream is the base interface of IStream, so a stream has to answer for it too.
    EXPECT_EQ(again->QueryInterface(KV_IID_OF(ISequentialStream), unknown.put_void()), S_OK);
    EXPECT_EQ(again->QueryInterface(KV_IID_OF(IUnknown), nullptr), E_POINTER);
}

TEST(StreamAdapter, CopyToAsksNoMoreThanRemainsAndRefusesShortTargets) {
    auto source = std::make_shared<TestStream>(Counting(300000));
    KvComPtr<IStream> adapter = Adapt(source);
    auto sink = std::make_shared<MemoryStream>();
    KvComPtr<IStream> target = Adapt(sink);
    ULARGE_INTEGER cb{}, read{}, written{};
    cb.QuadPart = 200000;
    ASSERT_EQ(adapter->CopyTo(target, cb, &read, &written), S_OK);
    EXPECT_EQ(read.QuadPart, 200000u);
    EXPECT_EQ(written.QuadPart, 200000u);
    // Three pieces of 65536 make 196608 bytes, and the last request is cut to the remaining 3392.
    // A full fourth piece would take the source beyond the 200000 bytes asked for, and the
    // position check below would fail.
    EXPECT_EQ(source->reads, (std::vector<int>{65536, 65536, 65536, 3392}));
    EXPECT_EQ(source->Position(), 200000);
    EXPECT_EQ(sink->Length(), 200000);

    // Emptied so that the next comparison sees only the requests of the second copy.
    source->reads.clear();
    cb.QuadPart = 10;
    ASSERT_EQ(adapter->CopyTo(target, cb, &read, &written), S_OK);
    EXPECT_EQ(source->reads, std::vector<int>{10});

    KvComPtr<IStream> half(new HalfWriter());
    cb.QuadPart = 1000;
    // Both counts are filled in although the copy fails: 1000 bytes had left the source, and the
    // target took 500 of them.
    EXPECT_EQ(adapter->CopyTo(half, cb, &read, &written), STG_E_WRITEFAULT);
    EXPECT_EQ(read.QuadPart, 1000u);
    EXPECT_EQ(written.QuadPart, 500u);
    EXPECT_EQ(adapter->CopyTo(nullptr, cb, &read, &written), STG_E_INVALIDPOINTER);
}
