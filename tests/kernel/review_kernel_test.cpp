// Faults found in review: each case failed before its fix.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kernel/BlockIO.h"
#include "kernel/StreamImplCreator.h"
#include "platform/win32/file.h"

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

// A clone whose handle cannot be duplicated (no descriptor left) is refused with
// E_INVALIDARG, and nothing is handed out.
TEST(ReviewFileStream, CloneWithoutADuplicateIsInvalidArg) {
    char pattern[] = "/tmp/kvcloneXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string path = std::string(pattern) + "/f";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        KvComPtr<IStream> s;
        if (StreamImplCreator::CreateFileStream(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW,
                                                FILE_ATTRIBUTE_NORMAL, s.put(), false) != S_OK) {
            _exit(2);
        }
        // One clone that succeeds first, so that the sanitizers' type checks of these
        // calls are done while descriptors are still to be had.
        {
            KvComPtr<IStream> first;
            if (s->Clone(first.put()) != S_OK) _exit(4);
        }
        // The lowest free descriptor becomes the limit: the next one cannot be had.
        const int probe = dup(0);
        close(probe);
        const rlimit limit{static_cast<rlim_t>(probe), static_cast<rlim_t>(probe)};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(3);
        IStream* clone = reinterpret_cast<IStream*>(1);
        const HRESULT hr = s->Clone(&clone);
        _exit(hr == E_INVALIDARG && clone == nullptr ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    unlink(path.c_str());
    rmdir(pattern);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace KVWICKERNEL
