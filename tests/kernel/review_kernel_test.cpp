// Faults found in review: each case failed before its fix.
#include <gtest/gtest.h>

#include <vector>

#include "kernel/BlockIO.h"
#include "kernel/StreamImplCreator.h"

namespace KVWICKERNEL {
namespace {

// A write whose copy into the store falls short frees the slot it had reserved at the
// end, although the store holds fewer bytes there. A block that later takes that slot
// with a shorter stream must still read back.
TEST(ReviewCompressIO, BlockInASlotLongerThanTheStoreReadsBack) {
    constexpr UINT kBlock = 4096;
    CompressIO io;
    ASSERT_EQ(io.Initialize(kBlock), S_OK);

    const BYTE few[10] = {};
    KvComPtr<IStream> shortSource;
    ASSERT_EQ(StreamImplCreator::CreateFixedReadOnlyMemoryStream(few, sizeof few, &shortSource), S_OK);
    EXPECT_TRUE(FAILED(io.WriteVarLength(0, shortSource, 100)));
    ASSERT_EQ(io.GetFreeSlotCount(), 1u);

    std::vector<BYTE> block(kBlock, 0);
    block[1] = 7;
    block[kBlock - 1] = 9;
    ASSERT_EQ(io.WriteBlock(1, block.data()), S_OK);
    CompressIO::Slot slot{};
    ASSERT_TRUE(io.GetSlot(1, &slot));
    ASSERT_EQ(slot.offset, 0u);  // took the freed slot
    ASSERT_EQ(slot.length, 100u);

    std::vector<BYTE> back(kBlock, 0xCC);
    ASSERT_EQ(io.ReadBlock(1, back.data()), S_OK);
    EXPECT_EQ(back, block);
}

}  // namespace
}  // namespace KVWICKERNEL
