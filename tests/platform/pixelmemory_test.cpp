#include "platform/win32/pixelmemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

bool AllZero(const BYTE* p, uint64_t size) {
    for (uint64_t i = 0; i < size; ++i) {
        if (p[i] != 0) {
            return false;
        }
    }
    return true;
}

// Small, heap-sized large and directly mapped blocks: aligned as promised, zeroed
// when asked, writable to their last byte, and freed with their size.
TEST(PixelMemory, BlocksAreAlignedAndZeroedWhenAsked) {
    const uint64_t sizes[] = {1, 4095, 100000, KvPixelMemory::kHugePageBytes + 17,
                              KvPixelMemory::kDirectMapBytes - 1, KvPixelMemory::kDirectMapBytes,
                              KvPixelMemory::kDirectMapBytes + 4097};
    for (uint64_t size : sizes) {
        SCOPED_TRACE(size);
        for (bool zeroed : {true, false}) {
            BYTE* block = KvPixelMemory::Allocate(size, zeroed);
            ASSERT_NE(block, nullptr);
            const uintptr_t address = reinterpret_cast<uintptr_t>(block);
            EXPECT_EQ(address % 16, 0u);
            if (size >= KvPixelMemory::kDirectMapBytes) {
                EXPECT_EQ(address % KvPixelMemory::kHugePageBytes, 0u);
            }
            if (zeroed) {
                EXPECT_TRUE(AllZero(block, size));
            }
            std::memset(block, 0xA5, size_t(size));
            KvPixelMemory::Free(block, size);
        }
    }
}

// A zeroed block is zero even where the heap hands back memory just written.
TEST(PixelMemory, ZeroedBlocksDoNotShowEarlierContents) {
    const uint64_t size = 3 * KvPixelMemory::kHugePageBytes;
    for (int round = 0; round < 4; ++round) {
        BYTE* dirty = KvPixelMemory::Allocate(size, false);
        ASSERT_NE(dirty, nullptr);
        std::memset(dirty, 0xFF, size_t(size));
        KvPixelMemory::Free(dirty, size);
        BYTE* clean = KvPixelMemory::Allocate(size, true);
        ASSERT_NE(clean, nullptr);
        EXPECT_TRUE(AllZero(clean, size));
        KvPixelMemory::Free(clean, size);
    }
}

TEST(PixelMemory, RefusesEmptyBlocksAndFreesNull) {
    EXPECT_EQ(KvPixelMemory::Allocate(0, true), nullptr);
    EXPECT_EQ(KvPixelMemory::Allocate(0, false), nullptr);
    EXPECT_EQ(KvPixelMemory::Allocate(UINT64_MAX - 4096, true), nullptr);
    KvPixelMemory::Free(nullptr, 100);
    // Advice over ranges without a whole huge page, or not mapped at all, is harmless.
    BYTE byte = 0;
    KvPixelMemory::AdviseHugePages(&byte, 1);
}

}  // namespace
