#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/MemoryManager.h"

namespace KVWICKERNEL {
namespace {

BYTE* FakeData(UINT id) { return reinterpret_cast<BYTE*>(static_cast<uintptr_t>(0x1000 + id * 16)); }

// Runs a script against a manager. Steps, separated by blanks:
//   A<id>   AddBlock, expect true        A<id>!  expect false
//   R<id>   ReleaseBlock, expect S_OK    R<id>!  expect E_UNEXPECTED
//   F<id>   FindBlock for reading, expect a hit (clean);  F<id>m for modifying (dirty);
//   F<id>d  for reading, expect a dirty hit;              F<id>-  expect a miss
//   P<id>   PopUnused gives id (clean); P<id>d gives id dirty; P-  no victim
//   K<id>   PutBackUnused of id (clean), expect true;  K<id>d the same, dirty
void RunScript(IMemoryManager& manager, const std::string& script) {
    std::istringstream steps(script);
    std::string step;
    while (steps >> step) {
        SCOPED_TRACE(step);
        const char op = step[0];
        const bool none = step.size() > 1 && step[1] == '-';
        const UINT id = none ? 0 : static_cast<UINT>(std::stoul(step.substr(1)));
        const char suffix = step.back();
        switch (op) {
        case 'A':
            EXPECT_EQ(manager.AddBlock({FakeData(id), id, 0}), suffix != '!');
            break;
        case 'R':
            EXPECT_EQ(manager.ReleaseBlock(id), suffix == '!' ? E_UNEXPECTED : S_OK);
            break;
        case 'F': {
            MemoryBlockEntry entry{nullptr, kNoBlock, suffix == 'm' ? 1 : 0};
            manager.FindBlock(id, entry);
            if (suffix == '-') {
                EXPECT_EQ(entry.data, nullptr);
                EXPECT_EQ(entry.blockId, kNoBlock);
            } else {
                EXPECT_EQ(entry.data, FakeData(id));
                EXPECT_EQ(entry.blockId, id);
                EXPECT_EQ(entry.dirty, suffix == 'm' || suffix == 'd' ? 1 : 0);
            }
            break;
        }
        case 'P': {
            MemoryBlockEntry out;
            const bool got = manager.PopUnused(out);
            EXPECT_EQ(got, !none);
            if (got && !none) {
                EXPECT_EQ(out.blockId, id);
                EXPECT_EQ(out.data, FakeData(id));
                EXPECT_EQ(out.dirty, suffix == 'd' ? 1 : 0);
            }
            break;
        }
        case 'K':
            EXPECT_TRUE(manager.PutBackUnused({FakeData(id), id, suffix == 'd' ? 1 : 0}));
            break;
        default:
            FAIL() << "bad step";
        }
    }
}

struct Script {
    const char* what;
    UINT capacity;
    const char* steps;
};

// FIFO and LRU must evict in the same order: the block given back longest ago.
const Script kQueueScripts[] = {
    {"full cache refuses, then the oldest given back goes", 2, "A1 A2 R1 R2 A3! P1 A3 P2 P-"},
    {"taking a block again moves it behind blocks given back meanwhile", 3,
     "A1 R1 A2 R2 F1m R1 P2 P1d P-"},
    {"a block in use is never a victim", 2, "A1 A2 R2 P2 P- R1 P1"},
    {"release of an unused, unknown or evicted block", 2, "A1 R1 R1! R9! P1 R1!"},
    {"adding a known block keeps the old entry", 2, "A1 A1 R1 A1 F1 F1 R1 P1 P-"},
    {"hits and misses", 2, "F1- A1 F1 F1m R1 F1d R1 P1d F1-"},
    {"capacity 0", 0, "A1! P- F1-"},
    {"a put-back victim is next again, ahead of younger blocks", 3, "A1 A2 A3 R1 R2 R3 P1 K1 P1 K1d R3! P1d P2 P3"},
    {"put-back after a newer release keeps its place", 3, "A1 A2 R1 R2 P1 A3 R3 K1 P1 P2 P3"},
};

TEST(StorageManager, FifoAndLruEvictInTheSameOrder) {
    for (const Script& s : kQueueScripts) {
        SCOPED_TRACE(s.what);
        {
            SCOPED_TRACE("FIFO");
            FIFOManager fifo(s.capacity);
            RunScript(fifo, s.steps);
        }
        {
            SCOPED_TRACE("LRU");
            LRUManager lru(s.capacity);
            RunScript(lru, s.steps);
        }
    }
}

TEST(StorageManager, TakeGivesUnusedFirstThenInUseByIdAndForgetsThem) {
    std::unique_ptr<IMemoryManager> managers[] = {std::make_unique<FIFOManager>(8), std::make_unique<LRUManager>(8)};
    for (auto& m : managers) {
        RunScript(*m, "A5 A3 A9 A1 R9 R3");
        std::vector<MemoryBlockEntry> unused;
        m->TakeUnusedBlocks(unused);
        ASSERT_EQ(unused.size(), 2u);
        EXPECT_EQ(unused[0].blockId, 9u);
        EXPECT_EQ(unused[1].blockId, 3u);
        RunScript(*m, "P- R5 A7");
        std::vector<MemoryBlockEntry> all;
        m->TakeAllBlocks(all);
        ASSERT_EQ(all.size(), 3u);
        EXPECT_EQ(all[0].blockId, 5u);  // unused
        EXPECT_EQ(all[1].blockId, 1u);  // in use, ascending
        EXPECT_EQ(all[2].blockId, 7u);
        RunScript(*m, "P- F1- R1! A2");
    }
}

TEST(StorageManager, NormalManagerHoldsOneEntryThatIsAlwaysTheVictim) {
    NormalManager normal;
    RunScript(normal, "A5 A6! F5 F6- F5m P5d P- A6 R6 R9");
    std::vector<MemoryBlockEntry> out;
    normal.TakeUnusedBlocks(out);
    EXPECT_TRUE(out.empty());
    normal.TakeAllBlocks(out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].blockId, 6u);
    RunScript(normal, "P- K2 P2");
}

}  // namespace
}  // namespace KVWICKERNEL
