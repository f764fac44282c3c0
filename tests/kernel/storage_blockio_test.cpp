/*
 * Checks three back ends that store blocks by index: EmptyIO, FileIO and CompressIO. Read buffers
 * are usually filled with 0xCC beforehand, so bytes that a read leaves untouched stand out.
 * CompressIO is tested on two levels: WriteBlock and ReadBlock with real compression, and a
 * fixture that passes streams of chosen length to WriteVarLength so that slot positions can be
 * predicted. GetSlot and GetFreeSlotCount then show where the data went.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <vector>

#include "kernel/BlockIO.h"
#include "kernel/StreamImplCreator.h"
#include "platform/win32/error.h"

namespace KVWICKERNEL {
namespace {

// Gives the same bytes for the same size and seed, so a failure can be repeated and tests can tell
// blocks apart. The arithmetic relies on unsigned wraparound.
std::vector<BYTE> Pattern(UINT size, UINT seed) {
    std::vector<BYTE> v(size);
    UINT x = seed * 2654435761u + 1;
    for (UINT i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the low bits of such a generator repeat after very few
        // steps and would compress well.
        v[i] = static_cast<BYTE>(x >> 16);
    }
    return v;
}

TEST(StorageBlockIO, EmptyIOLeavesTheBufferAlone) {
    EmptyIO io;
    BYTE buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Success here does not mean the buffer was filled, so a caller has to prepare its contents
    // itself.
    EXPECT_EQ(io.ReadBlock(3, buffer), S_OK);
    EXPECT_EQ(io.WriteBlock(3, buffer), S_OK);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[7], 8);
}

TEST(StorageBlockIO, FileIOInitializeAndStateErrors) {
    BYTE block[16] = {};
    {
        FileIO io;
        EXPECT_EQ(io.ReadBlock(0, block), WINCODEC_ERR_NOTINITIALIZED);
        EXPECT_EQ(io.WriteBlock(0, block), WINCODEC_ERR_NOTINITIALIZED);
        EXPECT_EQ(io.Initialize(2, 4096, 0), E_INVALIDARG);
        EXPECT_EQ(io.Initialize(1, 0, 0), E_INVALIDARG);
        EXPECT_EQ(io.GetFileHandle(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(io.Initialize(0, 16, 0), S_OK);  // no file
        EXPECT_EQ(io.GetFileHandle(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(io.Initialize(0, 16, 0), HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED));
        // Initialize accepted the no-file mode, yet block access still fails. The test fixes no
        // particular error code.
        EXPECT_TRUE(FAILED(io.ReadBlock(0, block)));
    }
}

TEST(StorageBlockIO, FileIORoundTripAndUnwrittenBlocksAreZero) {
    constexpr UINT kBlock = 4096;
    FileIO io;
    ASSERT_EQ(io.Initialize(1, kBlock, UINT64(kBlock) * 4), S_OK);
    ASSERT_NE(io.GetFileHandle(), INVALID_HANDLE_VALUE);
    const auto a = Pattern(kBlock, 1);
    const auto b = Pattern(kBlock, 2);
    // Writing block 3 before block 1 leaves block 2 as a gap inside the file, which is read
    // further down.
    ASSERT_EQ(io.WriteBlock(3, a.data()), S_OK);
    ASSERT_EQ(io.WriteBlock(1, b.data()), S_OK);
    std::vector<BYTE> back(kBlock, 0xCC);
    ASSERT_EQ(io.ReadBlock(3, back.data()), S_OK);
    EXPECT_EQ(back, a);
    ASSERT_EQ(io.ReadBlock(1, back.data()), S_OK);
    EXPECT_EQ(back, b);
    ASSERT_EQ(io.ReadBlock(2, back.data()), S_OK);
    EXPECT_EQ(back, std::vector<BYTE>(kBlock, 0));
    // Past the end of the file: zeros, not what the buffer held.
    std::fill(back.begin(), back.end(), 0xCC);
    ASSERT_EQ(io.ReadBlock(9, back.data()), S_OK);
    EXPECT_EQ(back, std::vector<BYTE>(kBlock, 0));
}

// A write that cannot complete reaches the caller as a failure. The file-size limit
// stands in for a full disk (the write fails with EFBIG, which is ERROR_DISK_FULL).
TEST(StorageBlockIO, FileIOWriteFailureIsReturned) {
    // The file-size limit and the ignored signal apply to a whole process, so a child takes them
    // on. It leaves through _exit to skip the test runner's exit handlers, and its exit code tells
    // which step failed.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal ends a process that writes past its limit; once ignored, the
        // write returns EFBIG instead.
        signal(SIGXFSZ, SIG_IGN);
        FileIO io;
        if (io.Initialize(1, 65536, 0) != S_OK) _exit(2);
        // The limit is exactly one block: block 0 fits, and block 1 would start at byte 65536,
        // where nothing more may be written.
        rlimit limit{65536, RLIM_INFINITY};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
        std::vector<BYTE> block(65536, 7);
        if (io.WriteBlock(0, block.data()) != S_OK) _exit(4);
        if (io.WriteBlock(1, block.data()) != HRESULT_FROM_WIN32(ERROR_DISK_FULL)) _exit(5);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(StorageBlockIO, CompressIORoundTripsAndNeverWrittenBlocksAreZero) {
    constexpr UINT kBlock = 65536;
    CompressIO io;
    BYTE probe[4] = {};
    EXPECT_EQ(io.ReadBlock(0, probe), WINCODEC_ERR_NOTINITIALIZED);
    EXPECT_EQ(io.WriteBlock(0, probe), WINCODEC_ERR_NOTINITIALIZED);
    EXPECT_EQ(io.Initialize(0), E_INVALIDARG);
    ASSERT_EQ(io.Initialize(kBlock), S_OK);
    EXPECT_EQ(io.Initialize(kBlock), HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED));

    std::vector<BYTE> back(kBlock, 0xCC);
    ASSERT_EQ(io.ReadBlock(4, back.data()), S_OK);
    EXPECT_EQ(back, std::vector<BYTE>(kBlock, 0));

    const std::vector<BYTE> zeros(kBlock, 0);
    ASSERT_EQ(io.WriteBlock(0, zeros.data()), S_OK);
    CompressIO::Slot slot{};
    ASSERT_TRUE(io.GetSlot(0, &slot));
    // The bound is 65536 / 100 = 655 bytes.
    EXPECT_LT(slot.length, kBlock / 100);  // far fewer bytes than the block

    // Noise does not compress: a block larger than 4 MiB of store moves it to a file.
    std::vector<std::vector<BYTE>> noise;
    // 70 blocks of 65536 bytes make 4587520, which is past 4 MiB (4194304), so blocks written
    // before and after the move are both covered.
    for (UINT i = 1; i <= 70; ++i) {
        noise.push_back(Pattern(kBlock, i));
        ASSERT_EQ(io.WriteBlock(i, noise.back().data()), S_OK) << i;
    }
    // Runs backwards so that reads do not follow the order of the writes. Block i has its content
    // in noise[i - 1].
    for (UINT i = 70; i >= 1; --i) {
        ASSERT_EQ(io.ReadBlock(i, back.data()), S_OK) << i;
        ASSERT_EQ(back, noise[i - 1]) << i;
    }
    std::fill(back.begin(), back.end(), 0xCC);
    ASSERT_EQ(io.ReadBlock(0, back.data()), S_OK);
    EXPECT_EQ(back, zeros);

    // Rewriting a block with other content reuses or replaces its slot; all still read back.
    ASSERT_EQ(io.WriteBlock(5, zeros.data()), S_OK);
    ASSERT_EQ(io.WriteBlock(0, noise[0].data()), S_OK);
    ASSERT_EQ(io.ReadBlock(5, back.data()), S_OK);
    EXPECT_EQ(back, zeros);
    ASSERT_EQ(io.ReadBlock(0, back.data()), S_OK);
    EXPECT_EQ(back, noise[0]);
    // Block 6 was not rewritten, so it shows whether the rewrites spilled into other data.
    ASSERT_EQ(io.ReadBlock(6, back.data()), S_OK);
    EXPECT_EQ(back, noise[5]);
}

// The slot rules, with compressed lengths chosen by the test.
class StorageCompressSlots : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(io.Initialize(4096), S_OK); }
    // Stores length bytes under index without compression, so the caller decides how much room the
    // block needs.
    HRESULT Write(UINT index, UINT length) {
        KvComPtr<IStream> source;
        HRESULT hr = StreamImplCreator::CreateSpooledWriteStream(&source);
        if (FAILED(hr)) return hr;
        std::vector<BYTE> bytes(length, static_cast<BYTE>(index));
        ULONG written = 0;
        hr = source->Write(bytes.data(), length, &written);
        if (FAILED(hr)) return hr;
        // The stream stands at its end after the write; without this rewind the copy would find no
        // bytes to read.
        LARGE_INTEGER zero{};
        hr = source->Seek(zero, STREAM_SEEK_SET, nullptr);
        if (FAILED(hr)) return hr;
        return io.WriteVarLength(index, source, length);
    }
    CompressIO::Slot SlotOf(UINT index) {
        // The offset starts at the largest value, so a lookup that fills nothing cannot pass for a
        // slot at 0.
        CompressIO::Slot slot{~UINT64(0), 0};
        // EXPECT, because ASSERT macros return without a value and cannot be used in a function
        // that returns one.
        EXPECT_TRUE(io.GetSlot(index, &slot));
        return slot;
    }
    CompressIO io;
};

TEST_F(StorageCompressSlots, OwnSlotKeptOnlyWhenStrictlyShorter) {
    struct Step {
        UINT length;
        UINT64 offset;
        UINT slotLength;
        size_t freeSlots;
    };
    const Step steps[] = {
        {100, 0, 100, 0},    // empty store: appended at 0
        {80, 0, 100, 0},     // shorter: kept, still 100
        {100, 0, 100, 0},    // not shorter: freed and taken back
        {120, 100, 120, 1},  // freed, nothing fits: appended after it
    };
    // The steps share one store, so their order matters. The slot remembers its 100 bytes, not the
    // 80 last written; the third step therefore compares 100 with 100.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.length);
        ASSERT_EQ(Write(7, s.length), S_OK);
        const auto slot = SlotOf(7);
        EXPECT_EQ(slot.offset, s.offset);
        EXPECT_EQ(slot.length, s.slotLength);
        EXPECT_EQ(io.GetFreeSlotCount(), s.freeSlots);
    }
}

TEST_F(StorageCompressSlots, FreedSlotsAreReusedSmallestFitFirstOneAtATime) {
    ASSERT_EQ(Write(1, 50), S_OK);   // [0, 50)
    ASSERT_EQ(Write(2, 50), S_OK);   // [50, 100)
    ASSERT_EQ(Write(3, 200), S_OK);  // [100, 300)
    ASSERT_EQ(Write(1, 60), S_OK);   // frees [0, 50), appends at 300
    ASSERT_EQ(Write(2, 70), S_OK);   // frees [50, 100), appends at 360
    ASSERT_EQ(Write(3, 210), S_OK);  // frees [100, 300), appends at 430
    EXPECT_EQ(io.GetFreeSlotCount(), 3u);
    ASSERT_EQ(Write(4, 40), S_OK);  // two 50s fit: the earlier freed one only
    EXPECT_EQ(SlotOf(4).offset, 0u);
    // The slot is handed over whole: 40 bytes were needed, and the 10 spare ones stay with it
    // instead of becoming a free slot.
    EXPECT_EQ(SlotOf(4).length, 50u);
    EXPECT_EQ(io.GetFreeSlotCount(), 2u);
    ASSERT_EQ(Write(5, 51), S_OK);  // too long for the other 50: takes the 200
    EXPECT_EQ(SlotOf(5).offset, 100u);
    ASSERT_EQ(Write(6, 50), S_OK);
    // A free slot of exactly the needed length fits, unlike the strict rule for a block's own
    // slot.
    EXPECT_EQ(SlotOf(6).offset, 50u);
    EXPECT_EQ(io.GetFreeSlotCount(), 0u);
}

}  // namespace
}  // namespace KVWICKERNEL
