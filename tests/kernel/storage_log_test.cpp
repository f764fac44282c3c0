/*
 * Runs a storage scenario in a child run and checks the memory lines that land in its log file.
 * The scenario opens and drops one storage after another, so the Allocate and Release lines of one
 * kind end before the next kind starts. The test then walks the log text once, front to back.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kernel/BlockStorage.h"
#include "log_child.h"

namespace {

using KVWICKERNEL::BlockStorageType;
using KVWICKERNEL::IBlockStorage;

// Opens blocks 0 and 1 and drops the storage on return, which brings the Release lines. With
// giveBack false, both blocks are still in use at that moment.
void Touch(BlockStorageType type, UINT blockSize, UINT count, UINT cached, bool giveBack) {
    IBlockStorage* raw = nullptr;
    if (FAILED(KVWICKERNEL::BlockStorageImplFactory::CreateBlockStorage(type, blockSize, count, cached, &raw))) {
        RecordChildValue("failed", std::to_string(static_cast<int>(type)));
        return;
    }
    std::unique_ptr<IBlockStorage> storage(raw);
    for (UINT i = 0; i < 2; ++i) {
        storage->ModifyAccess(i);
        if (giveBack) storage->Unaccess(i);
    }
}

}  // namespace

KV_LOG_SCENARIO(StorageMemoryLines) {
    KVWICKERNEL_TRACE::InitializeSettings();
    // Kind 6 counts its whole section once; kind 2 counts each mapped view.
    Touch(BlockStorageType::MappedSysEx, 5000, 4, 0, false);
    // Two views fit the cached count of 2, so both Allocate lines come before the first Release,
    // even though block 0 was given back.
    Touch(BlockStorageType::MappedSys, 65536, 4, 2, true);
    Touch(BlockStorageType::CompressedTemp, 4096, 4, 2, true);
}

TEST(StorageLog, MemoryLinesNameTheKind) {
    char dword[64];
    std::snprintf(dword, sizeof dword, "\"TraceType\"=dword:%08x\n\"TraceLevel\"=dword:%08x\n", 4u, 3u);
    const LogRun run = RunLogChild("StorageMemoryLines",
                                   BaseKeyRegistry(std::string(kLogFileLine) + dword + "\"TraceInfoType\"=dword:00000001\n"));
    ASSERT_EQ(run.files.size(), 1u);
    EXPECT_EQ(run.values.count("failed"), 0u);
    // The first amount is 4 x 65536 = 262144, not 4 x 5000 = 20000.
    const std::vector<std::string> expected = {
        "MappedSysEx Allocate 262144 bytes, system total 262144 bytes",
        "MappedSysEx Release 262144 bytes, system total 0 bytes",
        "MappedSys Allocate 65536 bytes, system total 65536 bytes",
        "MappedSys Allocate 65536 bytes, system total 131072 bytes",
        "MappedSys Release 65536 bytes, system total 65536 bytes",
        "MappedSys Release 65536 bytes, system total 0 bytes",
        "CompressedTemp Allocate 4096 bytes, system total 4096 bytes",
        "CompressedTemp Allocate 4096 bytes, system total 8192 bytes",
        "CompressedTemp Release 4096 bytes, system total 4096 bytes",
        "CompressedTemp Release 4096 bytes, system total 0 bytes",
    };
    // The search resumes behind the last hit, so the order counts.
    size_t at = 0;
    for (const std::string& line : expected) {
        const size_t found = run.files[0].text.find(line + "\r\n", at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << run.files[0].text;
        at = found + line.size();
    }
    // No further memory line may follow the last expected one.
    EXPECT_EQ(run.files[0].text.find(" bytes, system total", at), std::string::npos) << run.files[0].text;
}
