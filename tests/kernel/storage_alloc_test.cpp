/*
 * Exercises three block allocators through the same cycle: Initialize, GetData to take a block,
 * FreeData to give it back. Behind them sits a FakeIO, a real FileIO or nothing, and a FIFO or LRU
 * manager whose capacity decides when a cached block must make room. The tests judge by return
 * codes, by block contents and by the memory counter that Total() reads. That counter is shared by
 * the allocators, so tests compare it with a value sampled earlier instead of expecting an
 * absolute number.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "kernel/MemoryAlloc.h"
#include "kernel/Trace.h"
#include "platform/win32/error.h"
#include "platform/win32/mapping.h"

namespace KVWICKERNEL {
namespace {

int64_t Total() { return KVWICKERNEL_TRACE::GetMemoryUsageTotal(); }

// A back end in memory whose reads and writes can be made to fail.
class FakeIO : public IBlockIO {
public:
    // Must equal the block size of the allocator that uses this object, since reads and writes
    // copy this many bytes through the caller's pointer.
    explicit FakeIO(UINT blockSize) : m_blockSize(blockSize) {}
    HRESULT ReadBlock(UINT index, BYTE* data) override {
        ++reads;
        if (failReads) return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
        auto it = blocks.find(index);
        // Looks up with find, as operator[] would add an entry on a read, and tests take the
        // presence of an entry as proof of a write-back.
        if (it == blocks.end()) {
            std::memset(data, 0, m_blockSize);
        } else {
            std::memcpy(data, it->second.data(), m_blockSize);
        }
        return S_OK;
    }
    HRESULT WriteBlock(UINT index, const BYTE* data) override {
        // Counted before the failure check, so refused attempts show up too; the write-back
        // failure test relies on this to rule out retries.
        ++writes;
        if (failWrites) return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
        // Copies the bytes, so the allocator may release or reuse its buffer as soon as the call
        // returns.
        blocks[index].assign(data, data + m_blockSize);
        return S_OK;
    }
    std::map<UINT, std::vector<BYTE>> blocks;
    bool failReads = false;
    bool failWrites = false;
    int reads = 0;
    int writes = 0;

private:
    UINT m_blockSize;
};

TEST(StorageAlloc, SharedRulesOfEveryAllocator) {
    BYTE* data = nullptr;
    FixMemoryAlloc fix;
    DynMemoryAlloc dyn;
    FileMappingAlloc mapping;
    IMemoryAlloc* all[] = {&fix, &dyn, &mapping};
    for (IMemoryAlloc* a : all) {
        EXPECT_EQ(a->GetData(0, &data, 0), WINCODEC_ERR_NOTINITIALIZED);
        EXPECT_EQ(a->FreeData(0), WINCODEC_ERR_NOTINITIALIZED);
    }
    // A refused Initialize leaves the object uninitialized: the valid calls below succeed on the
    // same three objects instead of reporting ERROR_ALREADY_INITIALIZED.
    EXPECT_EQ(fix.Initialize(0, 4, nullptr), E_INVALIDARG);
    EXPECT_EQ(dyn.Initialize(16, 0, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(mapping.Initialize(false, 0, 4, nullptr), E_INVALIDARG);
    ASSERT_EQ(fix.Initialize(16, 4, nullptr), S_OK);
    ASSERT_EQ(dyn.Initialize(16, 4, nullptr, nullptr), S_OK);
    ASSERT_EQ(mapping.Initialize(false, 16, 4, nullptr), S_OK);
    EXPECT_EQ(fix.Initialize(16, 4, nullptr), HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED));
    EXPECT_EQ(dyn.Initialize(16, 4, nullptr, nullptr), HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED));
    EXPECT_EQ(mapping.Initialize(false, 16, 4, nullptr), HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED));
    for (IMemoryAlloc* a : all) {
        // With 4 blocks the valid indexes are 0 to 3, so 4 is the first one out of range.
        EXPECT_EQ(a->GetData(4, &data, 0), E_INVALIDARG);
        EXPECT_EQ(a->GetData(0, nullptr, 0), E_INVALIDARG);
        EXPECT_EQ(a->FreeData(4), E_INVALIDARG);
    }
}

TEST(StorageAlloc, FixMemoryAllocLimitsAndTakenFlags) {
    FixMemoryAlloc big;
    // The product is 4295032832. In 32-bit arithmetic it would wrap to 65536 and look like a
    // small, valid request.
    EXPECT_EQ(big.Initialize(65536, 65537, nullptr), E_OUTOFMEMORY);  // 33 bits

    const int64_t before = Total();
    auto io = std::make_shared<FakeIO>(8);
    {
        FixMemoryAlloc fix;
        ASSERT_EQ(fix.Initialize(8, 4, io), S_OK);
        // All 4 blocks of 8 bytes are counted at Initialize, before a block is taken.
        EXPECT_EQ(Total(), before + 32);
        BYTE* data = nullptr;
        EXPECT_EQ(fix.FreeData(2), E_UNEXPECTED);
        ASSERT_EQ(fix.GetData(2, &data, 0), S_OK);
        EXPECT_EQ(data[0], 0);
        BYTE* again = nullptr;
        ASSERT_EQ(fix.GetData(2, &again, 0), S_OK);
        EXPECT_EQ(again, data);
        EXPECT_EQ(io->reads, 1);  // read once, when first taken
        EXPECT_EQ(fix.FreeData(2), S_OK);
        // Block 2 was taken twice but one give-back released it: the allocator keeps a taken flag,
        // not a count.
        EXPECT_EQ(fix.FreeData(2), E_UNEXPECTED);
        EXPECT_EQ(io->writes, 0);  // never modified: nothing written

        // The last argument 1 asks for modify access, which marks the block dirty, so FreeData
        // writes it to io at once.
        ASSERT_EQ(fix.GetData(1, &data, 1), S_OK);
        data[3] = 9;
        ASSERT_EQ(fix.FreeData(1), S_OK);
        EXPECT_EQ(io->blocks[1][3], 9);
        ASSERT_EQ(fix.GetData(1, &data, 0), S_OK);
        ASSERT_EQ(fix.FreeData(1), S_OK);
        EXPECT_EQ(io->writes, 2);  // stays dirty: every give-back writes again
    }
    EXPECT_EQ(Total(), before);
}

TEST(StorageAlloc, DynMemoryAllocWritesBackOnEvictionAndReadsBack) {
    constexpr UINT kBlock = 4096;
    const int64_t before = Total();
    {
        auto file = std::make_shared<FileIO>();
        ASSERT_EQ(file->Initialize(1, kBlock, UINT64(kBlock) * 4), S_OK);
        DynMemoryAlloc dyn;
        // The manager has room for one block although the allocator has four, so taking a second
        // block forces the first one out.
        ASSERT_EQ(dyn.Initialize(kBlock, 4, file, std::make_shared<FIFOManager>(1)), S_OK);
        BYTE* data = nullptr;
        ASSERT_EQ(dyn.GetData(0, &data, 1), S_OK);
        std::memset(data, 0x5A, kBlock);
        ASSERT_EQ(dyn.FreeData(0), S_OK);
        // Giving a block back does not release its memory; it stays cached and counted until
        // evicted or flushed.
        EXPECT_EQ(Total(), before + kBlock);
        ASSERT_EQ(dyn.GetData(1, &data, 0), S_OK);  // evicts block 0 to the file
        EXPECT_EQ(data[0], 0);
        EXPECT_EQ(Total(), before + kBlock);
        // Capacity 1 and block 1 still taken: nothing can make room.
        BYTE* other = reinterpret_cast<BYTE*>(1);
        EXPECT_EQ(dyn.GetData(2, &other, 0), E_UNEXPECTED);
        // The pointer started as 1, so null here shows that the failed call cleared it.
        EXPECT_EQ(other, nullptr);
        EXPECT_EQ(Total(), before + kBlock);
        ASSERT_EQ(dyn.FreeData(1), S_OK);
        EXPECT_EQ(dyn.FreeData(1), E_UNEXPECTED);
        ASSERT_EQ(dyn.GetData(0, &data, 0), S_OK);
        // Block 0 had left memory, so these bytes made the trip through the file.
        EXPECT_EQ(data[0], 0x5A);
        EXPECT_EQ(data[kBlock - 1], 0x5A);
        ASSERT_EQ(dyn.FreeData(0), S_OK);
    }
    EXPECT_EQ(Total(), before);
}

TEST(StorageAlloc, DynMemoryAllocFlushWritesOnlyDirtyUnusedBlocks) {
    auto io = std::make_shared<FakeIO>(16);
    DynMemoryAlloc dyn;
    // Capacity 8 covers the whole range, so nothing is evicted and the one write counted below can
    // come from Flush alone.
    ASSERT_EQ(dyn.Initialize(16, 8, io, std::make_shared<LRUManager>(8)), S_OK);
    BYTE* data = nullptr;
    ASSERT_EQ(dyn.GetData(0, &data, 1), S_OK);  // dirty, given back
    ASSERT_EQ(dyn.FreeData(0), S_OK);
    ASSERT_EQ(dyn.GetData(1, &data, 0), S_OK);  // clean, given back
    ASSERT_EQ(dyn.FreeData(1), S_OK);
    ASSERT_EQ(dyn.GetData(2, &data, 1), S_OK);  // dirty, still taken
    const int64_t held = Total();
    EXPECT_EQ(dyn.Flush(), S_OK);
    EXPECT_EQ(io->writes, 1);
    EXPECT_EQ(io->blocks.count(0), 1u);
    // Three blocks of 16 bytes were held. Flush releases blocks 0 and 1, 32 bytes together, though
    // it writes just the dirty one. Block 2 is still taken, so it stays, and its address must not
    // change.
    EXPECT_EQ(Total(), held - 32);
    BYTE* still = nullptr;
    ASSERT_EQ(dyn.GetData(2, &still, 0), S_OK);
    EXPECT_EQ(still, data);
}

// Modify access to a block that is not cached gives zeros, never old heap bytes.
TEST(StorageAlloc, DynMemoryAllocModifyOfAnUncachedBlockStartsAsZeros) {
    auto io = std::make_shared<FakeIO>(4096);
    DynMemoryAlloc dyn;
    ASSERT_EQ(dyn.Initialize(4096, 64, io, std::make_shared<FIFOManager>(2)), S_OK);
    // With capacity 2, evictions begin at the third block, so freed buffers full of 0xEE become
    // available for the blocks that follow.
    for (UINT i = 0; i < 64; ++i) {
        BYTE* data = nullptr;
        ASSERT_EQ(dyn.GetData(i, &data, 1), S_OK);
        for (UINT j = 0; j < 4096; ++j) {
            ASSERT_EQ(data[j], 0) << i << " " << j;
        }
        std::memset(data, 0xEE, 4096);  // freed heap memory now holds 0xEE
        ASSERT_EQ(dyn.FreeData(i), S_OK);
    }
    // The zeros came from the allocator itself; modify access did not consult the back end.
    EXPECT_EQ(io->reads, 0);
}

TEST(StorageAlloc, DynMemoryAllocReadFailureFailsTheAccess) {
    auto io = std::make_shared<FakeIO>(64);
    DynMemoryAlloc dyn;
    ASSERT_EQ(dyn.Initialize(64, 4, io, std::make_shared<FIFOManager>(2)), S_OK);
    const int64_t before = Total();
    io->failReads = true;
    BYTE* data = reinterpret_cast<BYTE*>(1);
    EXPECT_EQ(dyn.GetData(1, &data, 0), HRESULT_FROM_WIN32(ERROR_READ_FAULT));
    EXPECT_EQ(data, nullptr);
    // The buffer meant for the failed read has been released again.
    EXPECT_EQ(Total(), before);
    io->failReads = false;
    // Plants new content behind the allocator. A buffer left cached by the failed attempt would
    // hide these 3s.
    io->blocks[1].assign(64, 3);
    ASSERT_EQ(dyn.GetData(1, &data, 0), S_OK);  // not cached by the failed attempt
    EXPECT_EQ(data[0], 3);
}

// A victim whose write-back fails stays cached and first in line; its data survives.
TEST(StorageAlloc, DynMemoryAllocKeepsAVictimWhoseWriteBackFailed) {
    for (bool lru : {false, true}) {
        SCOPED_TRACE(lru ? "LRU" : "FIFO");
        auto io = std::make_shared<FakeIO>(64);
        std::shared_ptr<IMemoryManager> manager;
        if (lru) {
            manager = std::make_shared<LRUManager>(2);
        } else {
            manager = std::make_shared<FIFOManager>(2);
        }
        DynMemoryAlloc dyn;
        ASSERT_EQ(dyn.Initialize(64, 8, io, manager), S_OK);
        BYTE* data = nullptr;
        // Fills the cache with two dirty blocks, 0 holding 0x10 and 1 holding 0x11, so the next
        // new block needs a write-back first.
        for (UINT i = 0; i < 2; ++i) {
            ASSERT_EQ(dyn.GetData(i, &data, 1), S_OK);
            std::memset(data, 0x10 + i, 64);
            ASSERT_EQ(dyn.FreeData(i), S_OK);
        }
        const int64_t before = Total();
        io->failWrites = true;
        // The caller asks to read block 5 but gets the write error of block 0, because no room
        // could be made. Dropping block 0 instead would lose its only copy.
        EXPECT_EQ(dyn.GetData(5, &data, 0), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(Total(), before);
        EXPECT_EQ(io->writes, 1);  // one attempt, no retry loop
        EXPECT_EQ(dyn.Flush(), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
        EXPECT_EQ(Total(), before);

        io->failWrites = false;
        ASSERT_EQ(dyn.GetData(5, &data, 0), S_OK);  // block 0 is the victim again
        // Must be an ASSERT: if the entry were missing, operator[] on the next line would insert
        // an empty vector and index past its end.
        ASSERT_EQ(io->blocks.count(0), 1u);
        EXPECT_EQ(io->blocks[0][63], 0x10);
        // One new block needs one free place, so block 1 was neither evicted nor written.
        EXPECT_EQ(io->blocks.count(1), 0u);
        ASSERT_EQ(dyn.FreeData(5), S_OK);
        ASSERT_EQ(dyn.GetData(1, &data, 0), S_OK);
        EXPECT_EQ(data[0], 0x11);
        ASSERT_EQ(dyn.FreeData(1), S_OK);
        // Block 0 was evicted for block 5, so this reads it from io, whereas block 1 above was
        // still in memory.
        ASSERT_EQ(dyn.GetData(0, &data, 0), S_OK);
        EXPECT_EQ(data[0], 0x10);
        ASSERT_EQ(dyn.FreeData(0), S_OK);
    }
}

TEST(StorageAlloc, FileMappingAllocRoundsTheBlockSizeIn64Bits) {
    FileMappingAlloc small;
    ASSERT_EQ(small.Initialize(false, 5000, 4, nullptr), S_OK);
    // Views must start at multiples of the 64 KiB allocation granularity, so 5000 is rounded up to
    // 65536.
    EXPECT_EQ(small.GetMappedBlockSize(), 65536u);
    BYTE* b0 = nullptr;
    BYTE* b3 = nullptr;
    ASSERT_EQ(small.GetData(0, &b0, 1), S_OK);
    ASSERT_EQ(small.GetData(3, &b3, 1), S_OK);
    // Blocks lie side by side in one mapping at the rounded size: 3 * 65536 = 196608.
    EXPECT_EQ(b3 - b0, 196608);

    FileMappingAlloc exact;
    ASSERT_EQ(exact.Initialize(false, 65536, 1, nullptr), S_OK);
    // An exact multiple is kept, not pushed up to the next 64 KiB.
    EXPECT_EQ(exact.GetMappedBlockSize(), 65536u);

    // Rounded up, these sizes pass 4 GiB: refused instead of wrapping to a small block.
    for (UINT size : {0xFFFFFFFFu, 0xFFFF0001u}) {
        // Adding 65535 to 0xFFFF0001 gives exactly 2^32, which is 0 in 32 bits.
        FileMappingAlloc wraps;
        EXPECT_EQ(wraps.Initialize(false, size, 2, nullptr), E_INVALIDARG) << size;
    }
    KvSetSectionCommitLimit(KV_SECTION_COMMIT_UNCHECKED);  // sparse
    FileMappingAlloc largest;
    // The largest multiple of 65536 that a UINT can hold; two such blocks come to almost 8 GiB.
    EXPECT_EQ(largest.Initialize(false, 0xFFFF0000u, 2, nullptr), S_OK);
    // The limit is set outside the allocator and outlives it, so it must not stay unchecked for
    // later tests.
    KvSetSectionCommitLimit(0);
}

TEST(StorageAlloc, FileMappingAllocWithFifoGivesUpOnlyViewsGivenBack) {
    const int64_t before = Total();
    {
        FileMappingAlloc alloc(BlockStorageType::MappedSys);
        // Capacity 2 allows two mapped views at a time out of eight blocks.
        ASSERT_EQ(alloc.Initialize(false, 65536, 8, std::make_shared<FIFOManager>(2)), S_OK);
        EXPECT_FALSE(alloc.IsWholeSectionMapped());
        EXPECT_EQ(Total(), before);  // views are counted, not the section
        BYTE* p[3] = {};
        ASSERT_EQ(alloc.GetData(0, &p[0], 1), S_OK);
        ASSERT_EQ(alloc.GetData(1, &p[1], 1), S_OK);
        EXPECT_EQ(Total(), before + 2 * 65536);
        p[2] = reinterpret_cast<BYTE*>(1);
        // Both views are still taken, and unmapping one would leave its holder with a dead
        // pointer.
        EXPECT_EQ(alloc.GetData(2, &p[2], 1), E_UNEXPECTED);
        EXPECT_EQ(p[2], nullptr);
        EXPECT_EQ(Total(), before + 2 * 65536);
        p[0][10] = 77;
        ASSERT_EQ(alloc.FreeData(0), S_OK);
        ASSERT_EQ(alloc.GetData(2, &p[2], 1), S_OK);  // block 0's view goes
        EXPECT_EQ(Total(), before + 2 * 65536);
        ASSERT_EQ(alloc.FreeData(1), S_OK);
        ASSERT_EQ(alloc.FreeData(2), S_OK);
        EXPECT_EQ(alloc.FreeData(2), E_UNEXPECTED);
        ASSERT_EQ(alloc.Flush(), S_OK);
        // With the views given back, Flush unmaps them and the counter returns to its start.
        EXPECT_EQ(Total(), before);
        ASSERT_EQ(alloc.GetData(0, &p[0], 0), S_OK);  // the section kept the bytes
        EXPECT_EQ(p[0][10], 77);
    }
    EXPECT_EQ(Total(), before);
}

// Where the whole section cannot be mapped, kind 6 keeps one view at a time.
TEST(StorageAlloc, FileMappingAllocFallsBackToOneView) {
    const int64_t before = Total();
    {
        FileMappingAlloc alloc(BlockStorageType::MappedSysEx);
        // Has to come before Initialize, which tries to map the whole section. Just one failure is
        // injected, so the single views mapped later succeed.
        KvInjectMapViewFailures(1);
        ASSERT_EQ(alloc.Initialize(false, 65536, 4, nullptr), S_OK);
        ASSERT_FALSE(alloc.IsWholeSectionMapped());
        EXPECT_FALSE(alloc.BlocksStayAddressable());  // so no caller may keep a pointer
        BYTE* data = nullptr;
        ASSERT_EQ(alloc.GetData(0, &data, 1), S_OK);
        data[1] = 5;
        EXPECT_EQ(Total(), before + 65536);
        // Block 0 was not given back first. In this mode the next GetData for another block ends
        // the previous view, so data from the earlier call must not be used any more.
        ASSERT_EQ(alloc.GetData(1, &data, 1), S_OK);  // block 0's view is unmapped
        EXPECT_EQ(Total(), before + 65536);
        ASSERT_EQ(alloc.GetData(0, &data, 0), S_OK);
        EXPECT_EQ(data[1], 5);
        EXPECT_EQ(Total(), before + 65536);
    }
    EXPECT_EQ(Total(), before);
}

}  // namespace
}  // namespace KVWICKERNEL
