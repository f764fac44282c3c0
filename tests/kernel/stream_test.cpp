/*
 * Tests the IStream implementations: a stream over a fixed block, one over a growing block, one
 * over a file, and one that starts in memory and moves to a temporary file. The same questions
 * return for them: how many bytes moved, which code came back, and where the position stands
 * afterwards. A scriptable stream plays the source or target that runs short or fails, and it
 * records the calls it gets. Most tables set the position or build a new stream per row, so that
 * rows do not depend on each other. The file and spooling tests work in a folder made for each
 * test and removed after it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kernel/FixedMemoryStream.h"
#include "kernel/MemWriteStream.h"
#include "kernel/SpooledWriteStream.h"
#include "kernel/StreamImplCreator.h"
#include "kernel/StreamUtil.h"
#include "platform/com/com.h"
#include "platform/com/comptr.h"
#include "platform/win32/file.h"

namespace fs = std::filesystem;
using namespace KVWICKERNEL;

namespace {

// Signed, so that tests can also ask for moves backwards.
LARGE_INTEGER Move(int64_t v) {
    LARGE_INTEGER m;
    m.QuadPart = v;
    return m;
}
ULARGE_INTEGER Size(uint64_t v) {
    ULARGE_INTEGER s;
    s.QuadPart = v;
    return s;
}
// A move by 0 from the current position reports it without changing it.
uint64_t Position(IStream* s) {
    ULARGE_INTEGER pos{};
    EXPECT_EQ(s->Seek(Move(0), STREAM_SEEK_CUR, &pos), S_OK);
    return pos.QuadPart;
}
// STATFLAG_NONAME asks for no name, so there is nothing to free here.
uint64_t StatSize(IStream* s) {
    STATSTG stat{};
    EXPECT_EQ(s->Stat(&stat, STATFLAG_NONAME), S_OK);
    return stat.cbSize.QuadPart;
}
// The i >> 8 term makes neighbouring runs of 256 bytes differ; i * 131 alone repeats every 256.
// With seed 1, byte 0 is 17 and byte 256 is 18, so data shifted by 256 bytes is noticed.
std::vector<BYTE> Pattern(size_t n, unsigned seed = 1) {
    std::vector<BYTE> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<BYTE>((i * 131 + seed * 17 + (i >> 8)) & 0xFF);
    }
    return v;
}
// Moves the stream's position and leaves it behind the bytes read. The result is cut to the
// reported count, so a short read gives a shorter vector, and the read's own code is handed out
// only if asked for.
std::vector<BYTE> ReadRange(IStream* s, uint64_t from, ULONG n, HRESULT* hr = nullptr) {
    EXPECT_TRUE(SUCCEEDED(s->Seek(Move(static_cast<int64_t>(from)), STREAM_SEEK_SET, nullptr)));
    std::vector<BYTE> out(n);
    ULONG read = 0;
    const HRESULT r = s->Read(out.data(), n, &read);
    if (hr) *hr = r;
    out.resize(read);
    return out;
}

// A scriptable stream: reads from `data`, takes at most `accept` bytes of writes,
// answers CopyTo with E_NOTIMPL, and counts its calls.
class FakeStream : public KvComObject<IStream> {
public:
    std::vector<BYTE> data;
    uint64_t position = 0;
    // A total over all writes of this object, not a limit per call.
    uint64_t accept = UINT64_MAX;
    HRESULT readFailure = S_OK;   // returned by Read (after the bytes it gives)
    HRESULT writeFailure = S_OK;  // returned by Write once the accepted bytes are taken
    // These hold the sizes asked for, not the bytes moved, so tests can check how a copy loop
    // splits its work.
    std::vector<ULONG> readSizes, writeSizes;
    // Kept apart from data: bytes written here can't be read back unless a test copies them over.
    std::vector<BYTE> written;

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        readSizes.push_back(cb);
        // The comparison comes before the subtraction because both values are unsigned; a position
        // behind the end would otherwise give a huge remainder.
        const ULONG n = position < data.size() ? static_cast<ULONG>(std::min<uint64_t>(cb, data.size() - position)) : 0;
        if (n) std::memcpy(pv, data.data() + position, n);
        position += n;
        if (pcbRead) *pcbRead = n;
        // The bytes and the count are already delivered here, so a caller sees data and a failure
        // from the same call.
        if (FAILED(readFailure)) return readFailure;
        return n < cb ? S_FALSE : S_OK;
    }
    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        writeSizes.push_back(cb);
        // The room left is accept minus what was taken so far. With accept 5, 3 bytes taken and cb
        // 10, this gives 2. The inner minimum keeps the subtraction from going below zero if
        // accept is lowered later.
        const ULONG n = static_cast<ULONG>(std::min<uint64_t>(cb, accept - std::min<uint64_t>(accept, written.size())));
        written.insert(written.end(), static_cast<const BYTE*>(pv), static_cast<const BYTE*>(pv) + n);
        if (pcbWritten) *pcbWritten = n;
        // With writeFailure left at S_OK, a cut write reports success and a smaller count, which
        // is the case where callers have to compare counts.
        return n < cb ? writeFailure : S_OK;
    }
    // There is no range check, and an origin other than SET or CUR counts from the end of data.
    HRESULT Seek(LARGE_INTEGER m, DWORD origin, ULARGE_INTEGER* np) override {
        const int64_t base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? position : data.size();
        position = static_cast<uint64_t>(base + m.QuadPart);
        if (np) np->QuadPart = position;
        return S_OK;
    }
    HRESULT SetSize(ULARGE_INTEGER) override { return S_OK; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    // The size comes from data, so a fake used as a target still reports 0 after writes.
    HRESULT Stat(STATSTG* s, DWORD) override {
        std::memset(s, 0, sizeof *s);
        s->cbSize.QuadPart = data.size();
        return S_OK;
    }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }
};

KvComPtr<FakeStream> MakeFake() { return KvComPtr<FakeStream>(new FakeStream()); }

// Takes the object through QueryInterface, so the returned pointer holds a counted reference and
// the interface lookup is exercised as well.
KvComPtr<IStream> Wrap(IStream* object) {
    KvComPtr<IStream> p;
    EXPECT_EQ(object->QueryInterface(KV_IID_OF(IStream), reinterpret_cast<void**>(p.put())), S_OK);
    return p;
}

// A writable fixed stream over `block` (the creators make only read-only ones).
KvComPtr<IStream> WritableFixed(std::vector<BYTE>& block) {
    // The stream works directly on the vector's bytes, so the vector must outlive it and must not
    // be resized meanwhile. Tests look into the vector to see what was written.
    return Wrap(new FixedMemoryStream(block.data(), static_cast<UINT>(block.size()), false));
}

// The stream starts empty whatever the capacity is; the capacity says how much fits before the
// block has to grow. Callers do not free the block, since it goes over to the stream.
KvComPtr<IStream> NewMemWrite(UINT capacity, BYTE fill = 0xAA) {
    auto* block = static_cast<BYTE*>(std::malloc(capacity));
    std::memset(block, fill, capacity);  // stands for old heap contents
    KvComPtr<IStream> s;
    EXPECT_EQ(StreamImplCreator::CreateFixedMemWriteStream(block, capacity, s.put()), S_OK);
    return s;
}
// The cast is unchecked, so this may be used only on streams from NewMemWrite or its creator.
uint64_t CapacityOf(IStream* s) { return static_cast<MemWriteStream*>(s)->Capacity(); }

// ---------------------------------------------------------------------------
// Identity and the shared copy cases

TEST(StreamIdentity, EveryStreamAnswersTheStreamInterfacesOnly) {
    BYTE bytes[4] = {};
    KvComPtr<IStream> fixed;
    ASSERT_EQ(StreamImplCreator::CreateFixedReadOnlyMemoryStream(bytes, 4, fixed.put()), S_OK);
    KvComPtr<IStream> spooled;
    ASSERT_EQ(StreamImplCreator::CreateSpooledWriteStream(spooled.put()), S_OK);
    KvComPtr<IStream> mem = NewMemWrite(16);
    for (IStream* s : {fixed.get(), mem.get(), spooled.get()}) {
        void* out = nullptr;
        for (const IID& iid : {KV_IID_OF(IUnknown), KV_IID_OF(ISequentialStream), KV_IID_OF(IStream)}) {
            ASSERT_EQ(s->QueryInterface(iid, &out), S_OK);
            // Each interface has to come back as the very same pointer.
            EXPECT_EQ(out, static_cast<void*>(s));
            // Balances the reference that the successful QueryInterface added.
            s->Release();
        }
        EXPECT_EQ(s->QueryInterface(KV_IID_OF(IErrorInfo), &out), E_NOINTERFACE);
        // A refused query also clears the output, which still held the pointer from the loop
        // above.
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(s->QueryInterface(KV_IID_OF(IStream), nullptr), E_POINTER);
    }
}

// CopyTo of both memory streams: 10 bytes at position 3.
TEST(MemoryStreamCopyTo, CopiesTheRestAndJudgesShortWritesAgainstWhatWasLeft) {
    // The accept and writeFailure values set up the target. The count is expected three times: as
    // bytes read, as bytes written and as the distance the source moves.
    struct Case {
        uint64_t cb;
        uint64_t accept;
        HRESULT writeFailure;
        HRESULT expected;
        uint64_t count;
    };
    // Seven bytes are left. With accept 5 the target reports success but took 2 too few, so the
    // copy itself has to answer STG_E_MEDIUMFULL; with accept 2 the target's own failure is passed
    // on.
    const Case cases[] = {
        {UINT64_MAX, UINT64_MAX, S_OK, S_OK, 7},        // "copy the rest"
        {0xFFFFFFFFull, UINT64_MAX, S_OK, S_OK, 7},     // wrapped in 32 bits before
        {4, UINT64_MAX, S_OK, S_OK, 4},
        {0, UINT64_MAX, S_OK, S_OK, 0},
        {UINT64_MAX, 5, S_OK, STG_E_MEDIUMFULL, 5},     // destination took fewer
        {UINT64_MAX, 2, STG_E_WRITEFAULT, STG_E_WRITEFAULT, 2},
    };
    const std::vector<BYTE> content = Pattern(10);
    // Kind 0 is the fixed read-only stream, kind 1 the growing one. Both have to give the same
    // answers.
    for (int kind = 0; kind < 2; ++kind) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " cb " << c.cb << " accept " << c.accept);
            std::vector<BYTE> block = content;
            KvComPtr<IStream> s = NewMemWrite(64);
            if (kind == 0) {
                ASSERT_EQ(StreamImplCreator::CreateFixedReadOnlyMemoryStream(block.data(), 10, s.put()), S_OK);
            } else {
                ASSERT_EQ(s->Write(content.data(), 10, nullptr), S_OK);
            }
            ASSERT_EQ(s->Seek(Move(3), STREAM_SEEK_SET, nullptr), S_OK);
            auto dst = MakeFake();
            dst->accept = c.accept;
            dst->writeFailure = c.writeFailure;
            // Starting at 99 shows that the counts are really set, also in the row that copies 0
            // bytes.
            ULARGE_INTEGER read = Size(99), written = Size(99);
            EXPECT_EQ(s->CopyTo(dst.get(), Size(c.cb), &read, &written), c.expected);
            EXPECT_EQ(read.QuadPart, c.count);
            EXPECT_EQ(written.QuadPart, c.count);
            EXPECT_EQ(dst->written, std::vector<BYTE>(content.begin() + 3, content.begin() + 3 + c.count));
            // The source advances by what the target took, not by what was asked: after the row
            // with accept 5 it stands at 8.
            EXPECT_EQ(Position(s.get()), 3 + c.count);
        }
    }
}

TEST(MemoryStreamCopyTo, AtOrPastTheEndGivesSFalseAndNullTargetIsRefused) {
    BYTE bytes[10] = {};
    KvComPtr<IStream> fixed;
    ASSERT_EQ(StreamImplCreator::CreateFixedReadOnlyMemoryStream(bytes, 10, fixed.put()), S_OK);
    KvComPtr<IStream> mem = NewMemWrite(64);
    ASSERT_EQ(mem->Write(bytes, 10, nullptr), S_OK);
    auto dst = MakeFake();
    // The fixed stream can be placed at its end but not behind it, while the growing one accepts
    // position 20 with 10 bytes of content.
    ASSERT_EQ(fixed->Seek(Move(10), STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(mem->Seek(Move(20), STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(fixed->CopyTo(dst.get(), Size(5), nullptr, nullptr), S_FALSE);
    EXPECT_EQ(mem->CopyTo(dst.get(), Size(5), nullptr, nullptr), S_FALSE);
    // The two streams refuse a null target with different codes.
    EXPECT_EQ(fixed->CopyTo(nullptr, Size(5), nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(mem->CopyTo(nullptr, Size(5), nullptr, nullptr), STG_E_INVALIDPOINTER);
}

// ---------------------------------------------------------------------------
// FixedMemoryStream

TEST(FixedMemoryStream, ReadTable) {
    struct Case {
        UINT position;
        ULONG cb;
        ULONG expected;
        HRESULT hr;
    };
    // A read shorter than cb gives S_FALSE, and one of exactly the bytes left gives S_OK. In the
    // wrapping row, 8 + 0xFFFFFFFF is 7 in 32 bits, which would look like an end inside the 10
    // bytes.
    const Case cases[] = {
        {0, 4, 4, S_OK}, {8, 4, 2, S_FALSE}, {10, 1, 0, S_FALSE}, {0, 0, 0, S_OK},
        {8, 0xFFFFFFFFu, 2, S_FALSE},  // position + cb wraps in 32 bits
        {0, 10, 10, S_OK},
    };
    const std::vector<BYTE> block = Pattern(10);
    KvComPtr<IStream> s;
    ASSERT_EQ(StreamImplCreator::CreateFixedReadOnlyMemoryStream(block.data(), 10, s.put()), S_OK);
    std::vector<BYTE> buffer(16, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position << " " << c.cb);
        ASSERT_EQ(s->Seek(Move(c.position), STREAM_SEEK_SET, nullptr), S_OK);
        ULONG read = 99;
        // The buffer is big enough for what the stream holds, not for cb.
        EXPECT_EQ(s->Read(buffer.data(), c.cb, &read), c.hr);
        EXPECT_EQ(read, c.expected);
        EXPECT_EQ(0, std::memcmp(buffer.data(), block.data() + c.position, c.expected));
        // The position moves by the bytes delivered, so after asking for 4 at position 8 it is 10,
        // not 12.
        EXPECT_EQ(Position(s.get()), c.position + c.expected);
    }
    EXPECT_EQ(s->Read(nullptr, 1, nullptr), E_INVALIDARG);
}

TEST(FixedMemoryStream, SeekTable) {
    struct Case {
        int64_t move;
        DWORD origin;
        HRESULT hr;
        uint64_t position;  // afterwards (the stream starts at 4)
    };
    // The valid range is 0 to 10, with the end included. From position 4, -5 leads to -1 and is
    // refused as an argument, while a result that does not fit 32 bits gives the overflow code
    // instead.
    const Case cases[] = {
        {10, STREAM_SEEK_SET, S_OK, 10},
        {11, STREAM_SEEK_SET, E_INVALIDARG, 4},
        {-3, STREAM_SEEK_END, S_OK, 7},
        {2, STREAM_SEEK_CUR, S_OK, 6},
        {-5, STREAM_SEEK_CUR, E_INVALIDARG, 4},
        {int64_t(1) << 32, STREAM_SEEK_SET, INTSAFE_E_ARITHMETIC_OVERFLOW, 4},
        {INT64_MAX, STREAM_SEEK_CUR, INTSAFE_E_ARITHMETIC_OVERFLOW, 4},
        {0, 3, E_INVALIDARG, 4},
    };
    BYTE block[10] = {};
    KvComPtr<IStream> s;
    ASSERT_EQ(StreamImplCreator::CreateFixedReadOnlyMemoryStream(block, 10, s.put()), S_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.move << " " << c.origin);
        ASSERT_EQ(s->Seek(Move(4), STREAM_SEEK_SET, nullptr), S_OK);
        ULARGE_INTEGER pos = Size(99);
        EXPECT_EQ(s->Seek(Move(c.move), c.origin, &pos), c.hr);
        // A refused seek still reports the position, which is the unchanged 4.
        EXPECT_EQ(pos.QuadPart, c.position);
        EXPECT_EQ(Position(s.get()), c.position);
    }
}

TEST(FixedMemoryStream, WritesAreCutAtCapacityAndGapsAreZeroed) {
    std::vector<BYTE> block(10, 0xAA);
    KvComPtr<IStream> s = WritableFixed(block);
    const std::vector<BYTE> data = Pattern(12);
    ULONG written = 0;
    // From position 6 in a block of 10, four of the six bytes fit; they are stored and counted
    // although the call returns a failure.
    ASSERT_EQ(s->Seek(Move(6), STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(s->Write(data.data(), 6, &written), STG_E_MEDIUMFULL);
    EXPECT_EQ(written, 4u);
    EXPECT_EQ(0, std::memcmp(block.data() + 6, data.data(), 4));
    // The position is now 10, so not a single byte fits.
    EXPECT_EQ(s->Write(data.data(), 1, &written), STG_E_MEDIUMFULL);
    EXPECT_EQ(written, 0u);

    // Shrink, then write past the new end: the gap reads as zeros, not old bytes.
    EXPECT_EQ(s->SetSize(Size(2)), S_OK);
    EXPECT_EQ(StatSize(s.get()), 2u);
    ASSERT_EQ(s->Seek(Move(5), STREAM_SEEK_SET, nullptr), S_OK);
    // The size was 2 and the write lands at 5, so bytes 2, 3 and 4 form the gap and the size
    // becomes 6.
    EXPECT_EQ(s->Write(data.data(), 1, &written), S_OK);
    EXPECT_EQ(StatSize(s.get()), 6u);
    EXPECT_EQ(ReadRange(s.get(), 2, 3), std::vector<BYTE>(3, 0));

    // Growing by SetSize zero-fills too.
    EXPECT_EQ(s->SetSize(Size(1)), S_OK);
    EXPECT_EQ(s->SetSize(Size(4)), S_OK);
    // Bytes 1 to 3 lay behind the shortened end, so their former contents must not come back.
    EXPECT_EQ(ReadRange(s.get(), 1, 3), std::vector<BYTE>(3, 0));

    // One more than the capacity gives the full-medium code, while a size that needs more than 32
    // bits counts as a bad argument.
    EXPECT_EQ(s->SetSize(Size(11)), STG_E_MEDIUMFULL);
    EXPECT_EQ(s->SetSize(Size(uint64_t(1) << 32)), E_INVALIDARG);
    EXPECT_EQ(s->Write(nullptr, 1, &written), E_INVALIDARG);
}

TEST(FixedMemoryStream, ReadOnlyStreamAndFixedSlots) {
    std::vector<BYTE> block(8, 7);
    KvComPtr<IStream> s;
    ASSERT_EQ(StreamImplCreator::CreateFixedReadOnlyMemoryStream(block.data(), 8, s.put()), S_OK);
    // A non-zero start value shows that the refused write sets the count to 0.
    ULONG written = 9;
    EXPECT_EQ(s->Write(block.data(), 1, &written), STG_E_ACCESSDENIED);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(s->SetSize(Size(4)), STG_E_ACCESSDENIED);
    EXPECT_EQ(s->Commit(0), S_OK);
    EXPECT_EQ(s->Revert(), S_OK);
    EXPECT_EQ(s->LockRegion(Size(0), Size(1), LOCK_WRITE), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(s->UnlockRegion(Size(0), Size(1), LOCK_WRITE), STG_E_INVALIDFUNCTION);
    IStream* clone = reinterpret_cast<IStream*>(1);
    EXPECT_EQ(s->Clone(&clone), E_NOTIMPL);

    STATSTG stat;
    ASSERT_EQ(s->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(stat.pwcsName, nullptr) << "never a name";
    EXPECT_EQ(stat.type, DWORD(STGTY_STREAM));
    EXPECT_EQ(stat.cbSize.QuadPart, 8u);
    EXPECT_EQ(stat.grfMode, STGM_READ);
    // The stream should report roughly the present time as its modification time.
    const FILETIME now = KvFileTimeFromUnix(::time(nullptr), 0);
    // Both FILETIME halves are joined into 64-bit counts of 100 ns. The difference is signed, so
    // either clock reading may be the later one, and 5 x 10000000 allows a gap of up to five
    // seconds.
    const int64_t delta = int64_t((uint64_t(stat.mtime.dwHighDateTime) << 32 | stat.mtime.dwLowDateTime) -
                                  (uint64_t(now.dwHighDateTime) << 32 | now.dwLowDateTime));
    EXPECT_LT(std::llabs(delta), 5 * 10000000LL);
    EXPECT_EQ(s->Stat(nullptr, 0), E_INVALIDARG);
    EXPECT_EQ(StreamImplCreator::CreateFixedReadOnlyMemoryStream(block.data(), 8, nullptr), E_INVALIDARG);
}

// ---------------------------------------------------------------------------
// MemWriteStream

TEST(MemWriteStream, CapacityGrowsGeometricallyUpTo1GiB) {
    struct Case {
        uint64_t newSize;
        HRESULT hr;
        uint64_t capacity;
    };
    // The capacity goes from 64 KiB to 256 KiB, 1 MiB and 4 MiB in steps of four, then to 8 MiB. A
    // size equal to a step stays on it, and one byte more takes the next: 0x100000 keeps 1 MiB,
    // 0x100001 needs 4 MiB. Refused sizes leave the capacity as it was.
    const Case cases[] = {
        {0x10000, S_OK, 0x10000},     {0x10001, S_OK, 0x40000},   {0x100000, S_OK, 0x100000},
        {0x100001, S_OK, 0x400000},   {0x400001, S_OK, 0x800000}, {0x40000001, STG_E_ACCESSDENIED, 0x10000},
        {uint64_t(1) << 32, STG_E_INVALIDFUNCTION, 0x10000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.newSize);
        // A new stream per row, because the capacity reached depends on where growth starts.
        KvComPtr<IStream> s = NewMemWrite(0x10000);
        EXPECT_EQ(s->SetSize(Size(c.newSize)), c.hr);
        EXPECT_EQ(CapacityOf(s.get()), c.capacity);
        EXPECT_EQ(StatSize(s.get()), c.hr == S_OK ? c.newSize : 0);
    }
    // One byte keeps 64 KiB; one byte at 0x10000 grows to 256 KiB.
    KvComPtr<IStream> s = NewMemWrite(0x10000);
    BYTE one = 1;
    ULONG written = 0;
    ASSERT_EQ(s->Write(&one, 1, &written), S_OK);
    EXPECT_EQ(CapacityOf(s.get()), 0x10000u);
    ASSERT_EQ(s->Seek(Move(0x10000), STREAM_SEEK_SET, nullptr), S_OK);
    // The write ends at 0x10001, one byte more than the block holds.
    ASSERT_EQ(s->Write(&one, 1, &written), S_OK);
    EXPECT_EQ(CapacityOf(s.get()), 0x40000u);
    EXPECT_EQ(StatSize(s.get()), 0x10001u);
    // SetSize(0) frees the block; the next write allocates 64 KiB again.
    EXPECT_EQ(s->SetSize(Size(0)), S_OK);
    EXPECT_EQ(CapacityOf(s.get()), 0u);
    // Back to the start, so that a single byte fits the smallest block; at the old position behind
    // 0x10000 the write would need a larger one.
    ASSERT_EQ(s->Seek(Move(0), STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(s->Write(&one, 1, &written), S_OK);
    EXPECT_EQ(CapacityOf(s.get()), 0x10000u);
    // An end beyond what the stream can hold is refused.
    ASSERT_EQ(s->Seek(Move(int64_t(1) << 33), STREAM_SEEK_SET, nullptr), S_OK);
    // The seek to 2^33 was accepted; the position is judged when something is written there.
    EXPECT_EQ(s->Write(&one, 1, &written), STG_E_CANTSAVE);
    EXPECT_EQ(written, 0u);
}

TEST(MemWriteStream, OldBlockContentsNeverShow) {
    // The 0xAA filling makes bytes recognisable that the stream failed to clear.
    KvComPtr<IStream> s = NewMemWrite(256, 0xAA);
    const std::vector<BYTE> data = Pattern(4);
    ASSERT_EQ(s->Write(data.data(), 4, nullptr), S_OK);
    // A write past the end, within the block.
    ASSERT_EQ(s->Seek(Move(100), STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(s->Write(data.data(), 4, nullptr), S_OK);
    // The first write ended at 4 and the second began at 100, which leaves 96 bytes in between.
    EXPECT_EQ(ReadRange(s.get(), 4, 96), std::vector<BYTE>(96, 0));
    // Shrink then grow within the block.
    ASSERT_EQ(s->SetSize(Size(2)), S_OK);
    ASSERT_EQ(s->SetSize(Size(50)), S_OK);
    // Bytes 2 and 3 held the stream's own data before the shrink, so zeroing has to cover those as
    // well as the old filling.
    EXPECT_EQ(ReadRange(s.get(), 2, 48), std::vector<BYTE>(48, 0));
    // A write past the end that also grows the block.
    ASSERT_EQ(s->Seek(Move(1000), STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(s->Write(data.data(), 4, nullptr), S_OK);
    // The end was 50 and the write starts at 1000, so 950 bytes are skipped. Among them are
    // offsets 100 to 103, which were written earlier and cut off by the shrink.
    EXPECT_EQ(ReadRange(s.get(), 50, 950), std::vector<BYTE>(950, 0));
    EXPECT_EQ(ReadRange(s.get(), 0, 2), std::vector<BYTE>(data.begin(), data.begin() + 2));
}

TEST(MemWriteStream, ReadSeekAndFixedSlots) {
    KvComPtr<IStream> s = NewMemWrite(64);
    BYTE buffer[8];
    ULONG read = 9;
    EXPECT_EQ(s->Read(buffer, 1, &read), S_FALSE) << "empty";
    EXPECT_EQ(read, 0u);
    // Asking for nothing is a success even when the stream has nothing to give.
    EXPECT_EQ(s->Read(buffer, 0, &read), S_OK);
    EXPECT_EQ(s->Read(nullptr, 1, &read), STG_E_INVALIDPOINTER);
    EXPECT_EQ(s->Write(nullptr, 1, nullptr), STG_E_INVALIDPOINTER);
    ASSERT_EQ(s->Write("abcdef", 6, nullptr), S_OK);

    ULARGE_INTEGER pos;
    EXPECT_EQ(s->Seek(Move(20), STREAM_SEEK_SET, &pos), S_OK) << "beyond the end is allowed";
    EXPECT_EQ(s->Read(buffer, 4, &read), S_FALSE);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(Position(s.get()), 20u);
    // Two before the end of 6 bytes is 4, so the next read of 4 gets just "ef" and answers
    // S_FALSE.
    EXPECT_EQ(s->Seek(Move(-2), STREAM_SEEK_END, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, 4u);
    EXPECT_EQ(s->Read(buffer, 4, &read), S_FALSE);
    // The string is built from the count, because the buffer has no terminating zero.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), read), "ef");
    // 6 - 7 would be -1. The seek is refused, and the position stays at 6, where the read ended.
    EXPECT_EQ(s->Seek(Move(-7), STREAM_SEEK_END, &pos), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(pos.QuadPart, 6u) << "the current position";
    EXPECT_EQ(s->Seek(Move(0), 7, &pos), STG_E_INVALIDFUNCTION);
    // 6 + INT64_MAX does not fit a signed 64-bit number, so the sum must be checked before it is
    // used.
    EXPECT_EQ(s->Seek(Move(INT64_MAX), STREAM_SEEK_CUR, &pos), STG_E_INVALIDFUNCTION);

    IStream* clone = nullptr;
    EXPECT_EQ(s->Clone(&clone), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(s->LockRegion(Size(0), Size(1), 0), STG_E_INVALIDFUNCTION);
    STATSTG stat;
    ASSERT_EQ(s->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    ASSERT_NE(stat.pwcsName, nullptr);
    EXPECT_STREQ(stat.pwcsName, "");
    // The name was allocated for the caller, who has to free it; with STATFLAG_NONAME below there
    // is none.
    CoTaskMemFree(stat.pwcsName);
    EXPECT_EQ(stat.grfMode, STGM_READWRITE);
    EXPECT_EQ(stat.cbSize.QuadPart, 6u);
    ASSERT_EQ(s->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.pwcsName, nullptr);
    EXPECT_EQ(s->Stat(nullptr, 0), STG_E_INVALIDPOINTER);
    IStream* out = nullptr;
    EXPECT_EQ(StreamImplCreator::CreateFixedMemWriteStream(nullptr, 16, &out), E_INVALIDARG);
}

// ---------------------------------------------------------------------------
// StreamCopyTo and CopyStream

TEST(StreamCopyTo, ChunksShortSourcesAndShortOrFailingTargets) {
    {  // 3 MiB in three 1 MiB steps
        auto src = MakeFake();
        src->data = Pattern(3 << 20);
        auto dst = MakeFake();
        UINT64 read = 0, written = 0;
        EXPECT_EQ(StreamCopyTo(src.get(), dst.get(), 3 << 20, &read, &written), S_OK);
        // The steps are recorded by the target, so this checks the sizes passed on, not just the
        // sum.
        EXPECT_EQ(dst->writeSizes, (std::vector<ULONG>{1 << 20, 1 << 20, 1 << 20}));
        EXPECT_EQ(read, 3u << 20);
        EXPECT_EQ(written, 3u << 20);
        EXPECT_EQ(dst->written, src->data);
    }
    // The loop below asks for 10 bytes in every row; sourceBytes decides whether the source can
    // supply them.
    struct Case {
        size_t sourceBytes;
        uint64_t accept;
        HRESULT readFailure, writeFailure;
        HRESULT expected;
        UINT64 read, written;
    };
    // Bytes read and written are counted separately. With accept 4 the source has already given 10
    // bytes, so its position is ahead of what arrived. A short write without a code of its own
    // turns into E_FAIL, while a real failure code is kept.
    const Case cases[] = {
        {1, UINT64_MAX, S_OK, S_OK, E_FAIL, 1, 1},                       // source ended early
        {10, 4, S_OK, S_OK, E_FAIL, 10, 4},                              // short write without an error
        {10, 4, S_OK, STG_E_MEDIUMFULL, STG_E_MEDIUMFULL, 10, 4},        // the write failure
        {0, UINT64_MAX, STG_E_READFAULT, S_OK, STG_E_READFAULT, 0, 0},   // a read failure that ends the loop
        {10, UINT64_MAX, S_OK, S_OK, S_OK, 10, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sourceBytes << " " << c.accept);
        auto src = MakeFake();
        src->data = Pattern(c.sourceBytes);
        src->readFailure = c.readFailure;
        auto dst = MakeFake();
        dst->accept = c.accept;
        dst->writeFailure = c.writeFailure;
        UINT64 read = 99, written = 99;
        EXPECT_EQ(StreamCopyTo(src.get(), dst.get(), 10, &read, &written), c.expected);
        EXPECT_EQ(read, c.read);
        EXPECT_EQ(written, c.written);
    }
    auto s = MakeFake();
    // Source and target may be the same object when there is nothing to copy.
    EXPECT_EQ(StreamCopyTo(s.get(), s.get(), 0, nullptr, nullptr), S_OK);
    EXPECT_EQ(StreamCopyTo(nullptr, s.get(), 1, nullptr, nullptr), E_INVALIDARG);
}

TEST(CopyStream, CopiesFromThePositionToTheEnd) {
    struct Case {
        int64_t position;
        size_t copied;
    };
    // At the end and behind it, CopyStream gives S_OK with 0 bytes, although CopyTo of such a
    // stream answers S_FALSE there.
    const Case cases[] = {{0, 10}, {3, 7}, {10, 0}, {25, 0}};
    const std::vector<BYTE> data = Pattern(10);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        KvComPtr<IStream> src = NewMemWrite(64);
        ASSERT_EQ(src->Write(data.data(), 10, nullptr), S_OK);
        ASSERT_EQ(src->Seek(Move(c.position), STREAM_SEEK_SET, nullptr), S_OK);
        KvComPtr<IStream> dst = NewMemWrite(64);
        EXPECT_EQ(StreamImplCreator::CopyStream(src.get(), dst.get()), S_OK);
        EXPECT_EQ(StatSize(dst.get()), c.copied);
        EXPECT_EQ(ReadRange(dst.get(), 0, static_cast<ULONG>(c.copied)),
                  std::vector<BYTE>(data.end() - c.copied, data.end()));
    }
}

TEST(CopyStream, SourcesWithoutCopyToAreCopiedByHand) {
    auto src = MakeFake();  // its CopyTo answers E_NOTIMPL
    src->data = Pattern(3 << 20);
    auto dst = MakeFake();
    EXPECT_EQ(StreamImplCreator::CopyStream(src.get(), dst.get()), S_OK);
    // Three full reads and no fourth: the end is not found by a read that returns nothing.
    EXPECT_EQ(src->readSizes, (std::vector<ULONG>{1 << 20, 1 << 20, 1 << 20}));
    EXPECT_EQ(dst->written, src->data);

    auto empty = MakeFake();
    EXPECT_EQ(StreamImplCreator::CopyStream(empty.get(), dst.get()), S_OK);

    auto partial = MakeFake();
    partial->data = Pattern(100);
    // The copy starts at the current position and does not rewind. Of the 60 bytes left the target
    // takes 10, so bytes 40 to 49 arrive and the short write gives E_FAIL.
    partial->position = 40;
    auto shortDst = MakeFake();
    shortDst->accept = 10;
    EXPECT_EQ(StreamImplCreator::CopyStream(partial.get(), shortDst.get()), E_FAIL);
    EXPECT_EQ(shortDst->written, std::vector<BYTE>(partial->data.begin() + 40, partial->data.begin() + 50));

    auto failing = MakeFake();
    failing->data = Pattern(100);
    // The fake delivers its 100 bytes together with the failure, so a copy that looks at the count
    // alone would miss it.
    failing->readFailure = STG_E_READFAULT;
    EXPECT_EQ(StreamImplCreator::CopyStream(failing.get(), dst.get()), STG_E_READFAULT);
}

// ---------------------------------------------------------------------------
// FileStream

class FileStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/kvfsXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    KvComPtr<IStream> Open(const std::string& path, DWORD access, DWORD disposition, bool readOnly,
                           HRESULT expected = S_OK) {
        KvComPtr<IStream> s;
        // The result is compared with the expected code right here, so a caller that expects a
        // failure can ignore the returned pointer.
        EXPECT_EQ(StreamImplCreator::CreateFileStream(path.c_str(), access, FILE_SHARE_READ, disposition,
                                                      FILE_ATTRIBUTE_NORMAL, s.put(), readOnly),
                  expected);
        return s;
    }
    std::string dir;
};

TEST_F(FileStreamTest, ReadWriteSizeAndStat) {
    const std::string path = dir + "/f";
    KvComPtr<IStream> s = Open(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, false);
    ASSERT_TRUE(s);
    const std::vector<BYTE> data = Pattern(1000);
    ULONG written = 0;
    ASSERT_EQ(s->Write(data.data(), 1000, &written), S_OK);
    EXPECT_EQ(written, 1000u);
    HRESULT hr;
    // Only 10 of the 20 bytes lie before the end, which makes this a short read with S_FALSE.
    EXPECT_EQ(ReadRange(s.get(), 990, 20, &hr), std::vector<BYTE>(data.end() - 10, data.end()));
    EXPECT_EQ(hr, S_FALSE);
    EXPECT_EQ(ReadRange(s.get(), 0, 1000, &hr), data);
    EXPECT_EQ(hr, S_OK);

    // SetSize keeps the position; growth reads as zeros.
    ASSERT_EQ(s->Seek(Move(123), STREAM_SEEK_SET, nullptr), S_OK);
    // The size is set without moving the position, so a caller can grow the file between two reads
    // or writes.
    EXPECT_EQ(s->SetSize(Size(5000)), S_OK);
    EXPECT_EQ(Position(s.get()), 123u);
    EXPECT_EQ(ReadRange(s.get(), 1000, 4000), std::vector<BYTE>(4000, 0));
    EXPECT_EQ(s->SetSize(Size(10)), S_OK);
    EXPECT_EQ(StatSize(s.get()), 10u);
    EXPECT_EQ(s->Seek(Move(-1), STREAM_SEEK_SET, nullptr), HRESULT_FROM_WIN32(ERROR_NEGATIVE_SEEK));
    EXPECT_EQ(s->Commit(0), S_OK);

    STATSTG stat;
    ASSERT_EQ(s->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    EXPECT_STREQ(stat.pwcsName, "");
    CoTaskMemFree(stat.pwcsName);
    EXPECT_EQ(stat.cbSize.QuadPart, 10u);
    EXPECT_EQ(stat.grfMode, STGM_READWRITE);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The expected time is taken from the file itself and converted with its nanoseconds, so both
    // halves have to match exactly.
    const FILETIME mtime = KvFileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    EXPECT_EQ(stat.mtime.dwLowDateTime, mtime.dwLowDateTime);
    EXPECT_EQ(stat.mtime.dwHighDateTime, mtime.dwHighDateTime);
    // Lets go of the writing stream before the same file is opened for reading only.
    s = nullptr;

    KvComPtr<IStream> ro = Open(path, GENERIC_READ, OPEN_EXISTING, true);
    ULONG n = 9;
    EXPECT_EQ(ro->Write(data.data(), 1, &n), STG_E_ACCESSDENIED);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(ro->SetSize(Size(0)), STG_E_ACCESSDENIED);
    ASSERT_EQ(ro->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.grfMode, STGM_READ);
    EXPECT_EQ(ro->Read(nullptr, 1, &n), E_INVALIDARG);
}

TEST_F(FileStreamTest, OpenFailuresAndAFullDisk) {
    Open(dir + "/missing", GENERIC_READ, OPEN_EXISTING, true, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    IStream* out = nullptr;
    EXPECT_EQ(StreamImplCreator::CreateFileStream(nullptr, GENERIC_READ, 0, OPEN_EXISTING, 0, &out, true),
              E_INVALIDARG);

    // On Linux every write to /dev/full fails for lack of space, which stands in for a full disk.
    KvComPtr<IStream> full = Open("/dev/full", GENERIC_WRITE, OPEN_EXISTING, false);
    ASSERT_TRUE(full);
    const std::vector<BYTE> data(4096, 1);
    ULONG written = 99;
    EXPECT_EQ(full->Write(data.data(), 4096, &written), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    EXPECT_EQ(written, 0u);
    // Copying into it fails with the same cause.
    BYTE block[16] = {};
    KvComPtr<IStream> src;
    ASSERT_EQ(StreamImplCreator::CreateFixedReadOnlyMemoryStream(block, 16, src.put()), S_OK);
    // The cause survives the copy: the caller sees the disk error, not a general failure.
    EXPECT_EQ(StreamImplCreator::CopyStream(src.get(), full.get()), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
}

TEST_F(FileStreamTest, CloneSharesThePositionAndCopyToUsesTheCopyLoop) {
    KvComPtr<IStream> s = Open(dir + "/c", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, false);
    // Three chunks of 1 MiB and 5 bytes more, so the copy below has to end with a partial chunk.
    const std::vector<BYTE> data = Pattern((3 << 20) + 5);
    ASSERT_EQ(s->Write(data.data(), static_cast<ULONG>(data.size()), nullptr), S_OK);
    KvComPtr<IStream> clone;
    ASSERT_EQ(s->Clone(clone.put()), S_OK);
    ASSERT_EQ(s->Seek(Move(7), STREAM_SEEK_SET, nullptr), S_OK);
    BYTE byte = 0;
    // The seek went through the original and the read goes through the clone. Byte 7 comes back
    // and the original then stands at 8, so moving one moves the other.
    ASSERT_EQ(clone->Read(&byte, 1, nullptr), S_OK);
    EXPECT_EQ(byte, data[7]);
    EXPECT_EQ(Position(s.get()), 8u);
    EXPECT_EQ(s->Clone(nullptr), E_INVALIDARG);

    ASSERT_EQ(s->Seek(Move(0), STREAM_SEEK_SET, nullptr), S_OK);
    auto dst = MakeFake();
    ULARGE_INTEGER read, written;
    // The largest count stands for everything up to the end, so running out of data is a success
    // here, unlike in StreamCopyTo with an exact count.
    EXPECT_EQ(s->CopyTo(dst.get(), Size(UINT64_MAX), &read, &written), S_OK) << "the rest of the file";
    EXPECT_EQ(read.QuadPart, data.size());
    EXPECT_EQ(written.QuadPart, data.size());
    EXPECT_EQ(dst->written, data);
    EXPECT_EQ(dst->writeSizes, (std::vector<ULONG>{1 << 20, 1 << 20, 1 << 20, 5}));
    clone = nullptr;
    s = nullptr;
    EXPECT_EQ(fs::file_size(dir + "/c"), data.size());
}

// ---------------------------------------------------------------------------
// SpooledWriteStream

class SpooledTest : public ::testing::Test {
protected:
    // The environment belongs to the whole process, so the old value is copied into a string
    // before setenv may invalidate the pointer from getenv.
    void SetUp() override {
        const char* saved = getenv("TMPDIR");
        // Remembers whether the variable existed, so that TearDown can remove it again instead of
        // leaving it set.
        hadTmpdir = saved != nullptr;
        savedTmpdir = saved ? saved : "";
        char pattern[] = "/tmp/kvspoolXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        setenv("TMPDIR", dir.c_str(), 1);
    }
    void TearDown() override {
        if (hadTmpdir) {
            setenv("TMPDIR", savedTmpdir.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
        fs::remove_all(dir);
    }
    bool DirEmpty() const { return fs::is_empty(dir); }
    static KvComPtr<IStream> NewSpooled() {
        KvComPtr<IStream> s;
        EXPECT_EQ(StreamImplCreator::CreateSpooledWriteStream(s.put()), S_OK);
        return s;
    }
    // The cast is unchecked and holds only for objects that really are spooled streams.
    static SpooledWriteStream::State StateOf(IStream* s) { return static_cast<SpooledWriteStream*>(s)->GetState(); }

    std::string dir;
    bool hadTmpdir = false;
    std::string savedTmpdir;
};

TEST_F(SpooledTest, MovesToAFileOnePastTheThresholdAndLeavesNothingBehind) {
    KvComPtr<IStream> s = NewSpooled();
    // The threshold is 0x400000 bytes, 4 MiB; the extra byte is what triggers the move.
    const std::vector<BYTE> data = Pattern(0x400000 + 1);
    ULONG written = 0;
    ASSERT_EQ(s->Write(data.data(), 0x400000, &written), S_OK);
    EXPECT_EQ(written, 0x400000u);
    EXPECT_EQ(StateOf(s.get()), SpooledWriteStream::InMemory) << "exactly 4 MiB stays in memory";
    ASSERT_EQ(s->Write(&data[0x400000], 1, &written), S_OK);
    EXPECT_EQ(StateOf(s.get()), SpooledWriteStream::InFile);
    EXPECT_EQ(StatSize(s.get()), 0x400001u);
    EXPECT_EQ(Position(s.get()), 0x400001u);
    // Checked while the stream is still open: the file can't be found in the folder even then, so
    // nothing would remain if the process ended here.
    EXPECT_TRUE(DirEmpty()) << "the temporary file has no name";
    HRESULT hr;
    // Reads across the old threshold, so the 4 MiB taken over from memory and the byte written
    // later have to join up.
    EXPECT_EQ(ReadRange(s.get(), 0, 0x400001, &hr), data);
    EXPECT_EQ(hr, S_OK);
    BYTE byte;
    EXPECT_EQ(s->Read(&byte, 1, nullptr), S_FALSE) << "at the end";
    s = nullptr;
    EXPECT_TRUE(DirEmpty());
}

TEST_F(SpooledTest, SetSizePastTheThresholdMovesAndKeepsThePosition) {
    KvComPtr<IStream> s = NewSpooled();
    // Growing by size alone triggers the move too, without a single byte being written.
    EXPECT_EQ(s->SetSize(Size(0x400001)), S_OK);
    EXPECT_EQ(StateOf(s.get()), SpooledWriteStream::InFile);
    EXPECT_EQ(Position(s.get()), 0u);
    EXPECT_EQ(StatSize(s.get()), 0x400001u);
    // From 0x3FFFF0 to the end at 0x400001 there are 0x11 = 17 bytes, so the request for 32 is
    // cut.
    EXPECT_EQ(ReadRange(s.get(), 0x3FFFF0, 0x20), std::vector<BYTE>(0x11, 0));
    EXPECT_EQ(s->SetSize(Size(uint64_t(1) << 32)), STG_E_INVALIDFUNCTION);
}

TEST_F(SpooledTest, SeekPastTheEndInBothStatesZeroFillsTheGap) {
    for (bool inFile : {false, true}) {
        SCOPED_TRACE(inFile);
        KvComPtr<IStream> s = NewSpooled();
        if (inFile) {
            ASSERT_EQ(s->SetSize(Size(0x400001)), S_OK);
            // Shrinking to 0 does not bring the stream back into memory, which gives an empty
            // stream in the file state.
            ASSERT_EQ(s->SetSize(Size(0)), S_OK);
        }
        const uint64_t at = 5000;
        ULARGE_INTEGER pos;
        ASSERT_EQ(s->Seek(Move(at), STREAM_SEEK_SET, &pos), S_OK);
        EXPECT_EQ(pos.QuadPart, at);
        // The seek alone does not change the size; the write that follows does.
        EXPECT_EQ(StatSize(s.get()), 0u);
        ASSERT_EQ(s->Write("xy", 2, nullptr), S_OK);
        EXPECT_EQ(StatSize(s.get()), at + 2);
        EXPECT_EQ(ReadRange(s.get(), 0, 5000), std::vector<BYTE>(5000, 0));
        ASSERT_EQ(s->Seek(Move(-2), STREAM_SEEK_END, &pos), S_OK);
        EXPECT_EQ(pos.QuadPart, at);
        EXPECT_EQ(s->Seek(Move(-1), STREAM_SEEK_SET, &pos), STG_E_INVALIDFUNCTION);
        EXPECT_EQ(s->Seek(Move(0), 9, &pos), STG_E_INVALIDFUNCTION);
        EXPECT_EQ(StateOf(s.get()), inFile ? SpooledWriteStream::InFile : SpooledWriteStream::InMemory);
    }
}

// "Copy the rest" gives the same in memory and once spooled to the file: the bytes
// from the position to the end, S_OK; nothing at the end, S_FALSE.
TEST_F(SpooledTest, CopyToCopiesTheRestInBothStates) {
    // One total stays well below the threshold, the other is 100 bytes above it.
    for (const size_t total : {size_t(100), size_t(0x400000 + 100)}) {
        SCOPED_TRACE(total);
        KvComPtr<IStream> s = NewSpooled();
        const std::vector<BYTE> data = Pattern(total);
        ASSERT_EQ(s->Write(data.data(), static_cast<ULONG>(total), nullptr), S_OK);
        EXPECT_EQ(StateOf(s.get()), total > 0x400000 ? SpooledWriteStream::InFile : SpooledWriteStream::InMemory);
        struct Case {
            uint64_t cb;
            HRESULT expected;
            uint64_t count;
        };
        // Sixty bytes are left in each row. Asking for 61 gives 60 and still S_OK, because the
        // copy is measured against what was left.
        const Case cases[] = {{UINT64_MAX, S_OK, 60}, {61, S_OK, 60}, {10, S_OK, 10}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.cb);
            ASSERT_EQ(s->Seek(Move(int64_t(total) - 60), STREAM_SEEK_SET, nullptr), S_OK);
            auto dst = MakeFake();
            ULARGE_INTEGER read = Size(99), written = Size(99);
            EXPECT_EQ(s->CopyTo(dst.get(), Size(c.cb), &read, &written), c.expected);
            EXPECT_EQ(read.QuadPart, c.count);
            EXPECT_EQ(written.QuadPart, c.count);
            EXPECT_EQ(dst->written, std::vector<BYTE>(data.end() - 60, data.end() - 60 + c.count));
            EXPECT_EQ(Position(s.get()), total - 60 + c.count);
        }
        ASSERT_EQ(s->Seek(Move(0), STREAM_SEEK_END, nullptr), S_OK);
        ULARGE_INTEGER read = Size(99), written = Size(99);
        // The temporary fake lives until the end of this statement, which is long enough for the
        // call.
        EXPECT_EQ(s->CopyTo(MakeFake().get(), Size(5), &read, &written), S_FALSE);
        // Both counts are unsigned, so a sum of 0 shows that each is 0, barring wrap-around.
        EXPECT_EQ(read.QuadPart + written.QuadPart, 0u);
    }
}

TEST_F(SpooledTest, FixedSlots) {
    KvComPtr<IStream> s = NewSpooled();
    EXPECT_EQ(s->Commit(0), E_NOTIMPL);
    EXPECT_EQ(s->Revert(), E_NOTIMPL);
    EXPECT_EQ(s->LockRegion(Size(0), Size(1), 0), E_NOTIMPL);
    IStream* clone = nullptr;
    EXPECT_EQ(s->Clone(&clone), E_NOTIMPL);
    EXPECT_EQ(s->Read(nullptr, 1, nullptr), STG_E_INVALIDPOINTER);
    EXPECT_EQ(s->Write(nullptr, 1, nullptr), STG_E_INVALIDPOINTER);
    EXPECT_EQ(s->CopyTo(nullptr, Size(1), nullptr, nullptr), STG_E_INVALIDPOINTER);
    STATSTG stat;
    ASSERT_EQ(s->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    EXPECT_STREQ(stat.pwcsName, "");
    CoTaskMemFree(stat.pwcsName);
    EXPECT_EQ(stat.grfMode, STGM_READWRITE);
}

TEST_F(SpooledTest, UnusableTempFolderKeepsTheFirst4MiBReadable) {
    const std::string regularFile = dir + "/plain";
    // The temporary stream is closed at the end of the statement, so the file exists before its
    // path is used as a folder.
    std::ofstream(regularFile) << "x";
    for (const std::string& tmpdir : {dir + "/missing", regularFile}) {
        SCOPED_TRACE(tmpdir);
        setenv("TMPDIR", tmpdir.c_str(), 1);  // read when the stream picks its name
        KvComPtr<IStream> s = NewSpooled();
        const std::vector<BYTE> data = Pattern(0x400000);
        ASSERT_EQ(s->Write(data.data(), 0x400000, nullptr), S_OK);
        ULONG written = 9;
        // The byte beyond 4 MiB would need the file. Write answers with a general code and a count
        // of 0, while SetSize below passes on the reason.
        EXPECT_EQ(s->Write(data.data(), 1, &written), STG_E_CANTSAVE);
        EXPECT_EQ(written, 0u);
        EXPECT_EQ(s->SetSize(Size(0x500000)), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)) << "SetSize gives the cause";
        // A failed move must not leave a half-changed stream: state, size and contents are those
        // from before.
        EXPECT_EQ(StateOf(s.get()), SpooledWriteStream::InMemory);
        EXPECT_EQ(StatSize(s.get()), 0x400000u);
        HRESULT hr;
        EXPECT_EQ(ReadRange(s.get(), 0, 0x400000, &hr), data);
        EXPECT_EQ(hr, S_OK);
    }
}

TEST_F(SpooledTest, InnerReadFailureIsPassedOn) {
    SpooledWriteStream* spooled = new SpooledWriteStream("unused");
    KvComPtr<IStream> s = Wrap(spooled);
    auto inner = MakeFake();
    // The extra reference is for the spooled stream, since the test goes on using its own pointer
    // to the fake.
    inner->AddRef();
    spooled->AttachMemoryStream(inner.get());
    ASSERT_EQ(s->Write("abcd", 4, nullptr), S_OK);
    // The fake keeps written bytes apart from readable ones, so they are copied over before
    // reading.
    inner->data.assign(inner->written.begin(), inner->written.end());
    ASSERT_EQ(s->Seek(Move(0), STREAM_SEEK_SET, nullptr), S_OK);
    BYTE buffer[4];
    ULONG read = 0;
    EXPECT_EQ(s->Read(buffer, 8, &read), S_FALSE) << "a short read";
    EXPECT_EQ(read, 4u);
    ASSERT_EQ(s->Seek(Move(0), STREAM_SEEK_SET, nullptr), S_OK);
    // The fake now returns this along with the two bytes it gives, so the code has to be passed on
    // even though the count looks complete.
    inner->readFailure = STG_E_READFAULT;
    EXPECT_EQ(s->Read(buffer, 2, &read), STG_E_READFAULT);
}

TEST_F(SpooledTest, TempFileNameIsTheTempPathAndABracedGuid) {
    // With or without the trailing slash the name has to come out with exactly one separator.
    for (const char* tmpdir : {"/var/kvx/", "/var/kvx"}) {
        setenv("TMPDIR", tmpdir, 1);
        const std::string name = StreamImplCreator::MakeTempFile();
        // A braced GUID has 38 characters: 32 hex digits, 4 hyphens and 2 braces. With the 9 of
        // the folder the name is 47 long.
        ASSERT_EQ(name.size(), std::strlen("/var/kvx/") + 38) << name;
        EXPECT_EQ(name.substr(0, 9), "/var/kvx/");
        EXPECT_EQ(name[9], '{');
        EXPECT_EQ(name.back(), '}');
        EXPECT_EQ(name.find('.'), std::string::npos);
    }
    // Two calls have to give different names, so that streams do not collide in one folder.
    EXPECT_NE(StreamImplCreator::MakeTempFile(), StreamImplCreator::MakeTempFile());
    setenv("TMPDIR", "/", 1);
    EXPECT_EQ(StreamImplCreator::MakeTempFile(), "") << "a temporary path shorter than 2 characters";
}

}  // namespace
