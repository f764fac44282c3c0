/*
 * Checks the block storages behind the factory: what a block holds after eviction, which arguments
 * are refused, and how section storages behave with large sizes, threads and little memory. The
 * tests build a storage through a helper that hands over ownership, fill blocks with bytes that
 * can be computed again, and compare. The memory total and the commit settings are shared by the
 * whole process, so tests compare the total with an earlier reading and reset the settings through
 * a guard.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "kernel/BlockStorage.h"
#include "kernel/Trace.h"
#include "platform/win32/mapping.h"
#include "tests/platform/test_threads.h"

namespace KVWICKERNEL {
namespace {

int64_t Total() { return KVWICKERNEL_TRACE::GetMemoryUsageTotal(); }

// The same size and seed give the same bytes, so a test recomputes what it expects instead of
// keeping it. The unsigned arithmetic may wrap; bits 16 to 23 of the state become the byte.
std::vector<BYTE> Pattern(UINT size, UINT seed) {
    std::vector<BYTE> v(size);
    UINT x = seed * 2654435761u + 7;
    for (UINT i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        v[i] = static_cast<BYTE>(x >> 16);
    }
    return v;
}

// A failed creation is recorded without ending the test, so callers check the returned pointer
// before using it.
std::unique_ptr<IBlockStorage> Make(BlockStorageType type, UINT blockSize, UINT blockCount, UINT cachedCount) {
    IBlockStorage* raw = nullptr;
    const HRESULT hr = BlockStorageImplFactory::CreateBlockStorage(type, blockSize, blockCount, cachedCount, &raw);
    EXPECT_EQ(hr, S_OK);
    return std::unique_ptr<IBlockStorage>(raw);
}

// The destructor also runs when an ASSERT or a skip leaves the test early; otherwise the limit or
// probe would leak into later tests.
struct CommitPolicyGuard {
    ~CommitPolicyGuard() {
        KvSetSectionCommitLimit(0);
        KvSetAvailableMemoryProbe(nullptr);
    }
};

const BlockStorageType kAllKinds[] = {
    BlockStorageType::HeapMemory, BlockStorageType::MappedSys,      BlockStorageType::MappedTemp,
    BlockStorageType::BasicTemp,  BlockStorageType::CompressedTemp, BlockStorageType::MappedSysEx,
};

// For the two kinds named here a caller can't count on the old bytes after ModifyAccess and has to
// fill the whole block.
bool KeepsContentOnModify(BlockStorageType type) {
    return type != BlockStorageType::BasicTemp && type != BlockStorageType::CompressedTemp;
}

// Every kind: blocks survive eviction, blocks never written are zero, changes made
// through ModifyAccess are seen, and the memory total returns to where it started.
TEST(Storage, EveryKindKeepsItsBlocks) {
    // Twelve blocks against a cached count of 3 force evictions.
    constexpr UINT kBlock = 5000;
    constexpr UINT kCount = 12;
    for (BlockStorageType type : kAllKinds) {
        SCOPED_TRACE(static_cast<int>(type));
        // Read outside the inner scope, because the storage has to be destroyed before the totals
        // are compared.
        const int64_t before = Total();
        {
            auto storage = Make(type, kBlock, kCount, 3);
            ASSERT_TRUE(storage);
            EXPECT_EQ(storage->GetBlockSize(), kBlock);
            EXPECT_EQ(storage->GetBlockCount(), kCount);
            // Stops at block 10, so block 11 stays unwritten for the zero check below.
            for (UINT i = 0; i + 1 < kCount; ++i) {
                storage->WriteBlock(i, Pattern(kBlock, i).data(), kBlock);
            }
            std::vector<BYTE> back(kBlock);
            for (UINT i = kCount - 1; i-- > 0;) {
                // Filler that differs from the expected data, so a read that copies nothing is
                // noticed.
                std::fill(back.begin(), back.end(), 0xCC);
                storage->ReadBlock(i, back.data(), kBlock);
                ASSERT_EQ(back, Pattern(kBlock, i)) << "block " << i;
            }
            std::fill(back.begin(), back.end(), 0xCC);
            storage->ReadBlock(kCount - 1, back.data(), kBlock);
            EXPECT_EQ(back, std::vector<BYTE>(kBlock, 0)) << "never written";

            // A change through ModifyAccess, then other blocks are touched.
            std::vector<BYTE> expected = Pattern(kBlock, 3);
            BYTE* block = storage->ModifyAccess(3);
            ASSERT_NE(block, nullptr);
            if (KeepsContentOnModify(type)) {
                EXPECT_EQ(std::memcmp(block, expected.data(), kBlock), 0);
                block[17] ^= 0xFF;
                expected[17] ^= 0xFF;
            } else {
                // Seed 100 differs from the seed 3 used before, so stale contents of block 3 would
                // fail the comparison.
                expected = Pattern(kBlock, 100);
                std::memcpy(block, expected.data(), kBlock);
            }
            storage->Unaccess(3);
            // Reading all twelve blocks pushes the changed block 3 out of the cache, so the next
            // access shows whether the change was stored.
            for (UINT i = 0; i < kCount; ++i) {
                storage->ReadBlock(i, back.data(), kBlock);
            }
            const BYTE* seen = storage->ReadAccess(3);
            ASSERT_NE(seen, nullptr);
            EXPECT_EQ(std::memcmp(seen, expected.data(), kBlock), 0);
            storage->Unaccess(3);
        }
        EXPECT_EQ(Total(), before);
    }
}

TEST(Storage, FactoryAndAccessErrors) {
    // A marker address that is not dereferenced; it shows below that refused calls leave the
    // output alone.
    IBlockStorage* s = reinterpret_cast<IBlockStorage*>(0x10);
    EXPECT_EQ(BlockStorageImplFactory::CreateBlockStorage(static_cast<BlockStorageType>(7), 4096, 10, 10, &s),
              E_INVALIDARG);
    EXPECT_EQ(BlockStorageImplFactory::CreateBlockStorage(static_cast<BlockStorageType>(0), 4096, 10, 10, &s),
              E_INVALIDARG);
    for (BlockStorageType type : kAllKinds) {
        EXPECT_EQ(BlockStorageImplFactory::CreateBlockStorage(type, 0, 10, 10, &s), E_INVALIDARG);
        EXPECT_EQ(BlockStorageImplFactory::CreateBlockStorage(type, 4096, 0, 10, &s), E_INVALIDARG);
    }
    EXPECT_EQ(s, reinterpret_cast<IBlockStorage*>(0x10));
    EXPECT_EQ(BlockStorageImplFactory::CreateBlockStorage(BlockStorageType::HeapMemory, 16, 1, 1, nullptr),
              E_INVALIDARG);

    auto storage = Make(BlockStorageType::MappedSysEx, 64, 4, 0);
    ASSERT_TRUE(storage);
    // Four blocks have indexes 0 to 3, so 4 is the first one out of range.
    EXPECT_EQ(storage->ReadAccess(4), nullptr);
    EXPECT_EQ(storage->ModifyAccess(4), nullptr);
    std::vector<BYTE> ones(64, 1);
    storage->WriteBlock(1, ones.data(), 64);
    std::vector<BYTE> back(64, 0xCC);
    storage->ReadBlock(1, back.data(), 63);  // one byte short: nothing copied
    EXPECT_EQ(back, std::vector<BYTE>(64, 0xCC));
    // One byte too many: the write is dropped whole, and block 1 keeps its ones.
    storage->WriteBlock(1, back.data(), 65);
    storage->ReadBlock(1, back.data(), 64);
    EXPECT_EQ(back, ones);
    // Release empties the storage while the object lives on, so later calls must cope with having
    // no blocks.
    EXPECT_EQ(storage->Release(), S_OK);
    EXPECT_EQ(storage->GetBlockSize(), 0u);
    EXPECT_EQ(storage->ReadAccess(0), nullptr);
}

TEST(Storage, MappedSysExAboveFourGiB) {
    CommitPolicyGuard guard;
    KvSetSectionCommitLimit(KV_SECTION_COMMIT_UNCHECKED);  // sparse: only touched pages exist
    // 70000 x 65536 = 4587520000 bytes, which is more than the 4294967296 that 32 bits can count.
    auto storage = Make(BlockStorageType::MappedSysEx, 65536, 70000, 0);
    ASSERT_TRUE(storage);
    if (!storage->BlocksStayAddressable()) {
        GTEST_SKIP() << "4.3 GiB cannot be mapped whole here (address space limited)";
    }
    BYTE* first = storage->ModifyAccess(0);
    ASSERT_NE(first, nullptr);
    storage->Unaccess(0);
    BYTE* high = storage->ModifyAccess(66000);
    ASSERT_NE(high, nullptr);
    EXPECT_EQ(high - first, 4325376000LL);
    std::memset(high, 0xAB, 65536);
    storage->Unaccess(66000);
    // 66000 x 65536 reduced to 32 bits is block 464.
    const BYTE* wrapped = storage->ReadAccess(464);
    ASSERT_NE(wrapped, nullptr);
    // Had the offset been cut to 32 bits, the 0xAB bytes would show up here.
    EXPECT_EQ(wrapped[0], 0);
    storage->Unaccess(464);
    std::vector<BYTE> back(65536);
    storage->ReadBlock(66000, back.data(), 65536);
    EXPECT_EQ(back, std::vector<BYTE>(65536, 0xAB));
    storage->ReadBlock(69999, back.data(), 65536);
    EXPECT_EQ(back, std::vector<BYTE>(65536, 0));
}

// Pointers to two blocks taken one after the other both stay valid, also when two
// threads use them at once.
TEST(Storage, MappedSysExPointersStayValid) {
    constexpr UINT kBlock = 1 << 20;
    auto storage = Make(BlockStorageType::MappedSysEx, kBlock, 8, 0);
    ASSERT_TRUE(storage);
    if (!storage->BlocksStayAddressable()) {
        GTEST_SKIP() << "the section cannot be mapped whole here (address space limited)";
    }
    // Both blocks are held at once; taking block 5 must not move or unmap block 2.
    BYTE* a = storage->ModifyAccess(2);
    BYTE* b = storage->ModifyAccess(5);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const auto pa = Pattern(kBlock, 2);
    const auto pb = Pattern(kBlock, 5);
    // One flag per thread, so the two readers do not write to the same variable.
    bool okA = false;
    bool okB = false;
    {
        kvtest::TestThreads writers;
        KV_START_THREAD_OR_SKIP(writers, [&] { std::memcpy(a, pa.data(), kBlock); });
        KV_START_THREAD_OR_SKIP(writers, [&] { std::memcpy(b, pb.data(), kBlock); });
        // The writers have to finish before the readers compare, or the comparison would race with
        // the copying.
        writers.Join();
        kvtest::TestThreads readers;
        KV_START_THREAD_OR_SKIP(readers, [&] { okA = std::memcmp(a, pa.data(), kBlock) == 0; });
        KV_START_THREAD_OR_SKIP(readers, [&] { okB = std::memcmp(b, pb.data(), kBlock) == 0; });
    }
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
    storage->Unaccess(5);
    storage->Unaccess(2);
    std::vector<BYTE> back(kBlock);
    storage->ReadBlock(2, back.data(), kBlock);
    EXPECT_EQ(back, pa);
    storage->ReadBlock(5, back.data(), kBlock);
    EXPECT_EQ(back, pb);
}

// A memory section that cannot be committed fails at creation, as on Windows.
TEST(Storage, SectionThatCannotBeCommittedFailsEarly) {
    CommitPolicyGuard guard;
    // Static, so the probe lambda needs no capture and can turn into a plain function pointer.
    static UINT64 available = 0;
    // With 1 MiB available, 32 x 65536 = 2 MiB is refused and 8 x 65536 = 512 KiB fits.
    available = 1 << 20;
    KvSetAvailableMemoryProbe([]() -> UINT64 { return available; });
    const int64_t before = Total();
    for (BlockStorageType type : {BlockStorageType::MappedSys, BlockStorageType::MappedSysEx}) {
        SCOPED_TRACE(static_cast<int>(type));
        IBlockStorage* s = nullptr;
        EXPECT_EQ(BlockStorageImplFactory::CreateBlockStorage(type, 65536, 32, 4, &s), E_OUTOFMEMORY);
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(Total(), before);
        // A small one still fits.
        auto small = Make(type, 65536, 8, 4);
        EXPECT_TRUE(small);
    }
    // The probe goes first, so that the 1 MiB limit set next is what refuses the 2 MiB section.
    KvSetAvailableMemoryProbe(nullptr);
    KvSetSectionCommitLimit(1 << 20);
    IBlockStorage* s = nullptr;
    EXPECT_EQ(BlockStorageImplFactory::CreateBlockStorage(BlockStorageType::MappedSysEx, 65536, 32, 0, &s),
              E_OUTOFMEMORY);
    EXPECT_EQ(s, nullptr);
}

}  // namespace
}  // namespace KVWICKERNEL
