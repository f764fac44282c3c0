// Cache policies of the block allocators. A manager only records which blocks have
// memory (a heap copy or a mapped view), which of them are taken (in use) and which
// were given back (unused, evictable), and names the victim; the allocator owns the
// memory. No operation logs or opens a trace scope; one thread at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "platform/com/hresult.h"

namespace KVWICKERNEL {

inline constexpr UINT kNoBlock = 0xFFFFFFFF;

struct MemoryBlockEntry {
    BYTE* data = nullptr;
    UINT blockId = kNoBlock;
    // 1 = taken for modifying, to be written back. Passed to FindBlock, the access
    // asked for (1 modify, 0 read).
    INT dirty = 0;
};

class IMemoryManager {
public:
    virtual ~IMemoryManager() = default;
    // If the block has memory: marks it dirty when entry asks for modify, copies its
    // entry into entry and makes it in use. Otherwise leaves entry unchanged.
    virtual void FindBlock(UINT id, MemoryBlockEntry& entry) = 0;
    // Removes the victim and gives its entry; false when there is none.
    virtual bool PopUnused(MemoryBlockEntry& out) = 0;
    // Records a new block as in use; false when the cache is full.
    virtual bool AddBlock(const MemoryBlockEntry& entry) = 0;
    // The block was given back: it becomes unused. E_UNEXPECTED when it is not in use.
    virtual HRESULT ReleaseBlock(UINT id) = 0;
    // Appends every entry (unused ones first) and forgets them all.
    virtual void TakeAllBlocks(std::vector<MemoryBlockEntry>& out) = 0;
    // Appends the unused entries and forgets them.
    virtual void TakeUnusedBlocks(std::vector<MemoryBlockEntry>& out) = 0;
    // Returns a victim that PopUnused gave and that could not be evicted (its write-back
    // failed): it is recorded as unused again, at the end that is evicted first. False
    // when the block is known already or there is no room.
    virtual bool PutBackUnused(const MemoryBlockEntry& entry) = 0;
};

// One entry; it is always the victim, whether or not it was given back.
class NormalManager : public IMemoryManager {
public:
    NormalManager() = default;
    void FindBlock(UINT id, MemoryBlockEntry& entry) override;
    bool PopUnused(MemoryBlockEntry& out) override;
    bool AddBlock(const MemoryBlockEntry& entry) override;
    HRESULT ReleaseBlock(UINT id) override;
    void TakeAllBlocks(std::vector<MemoryBlockEntry>& out) override;
    void TakeUnusedBlocks(std::vector<MemoryBlockEntry>& out) override;
    bool PutBackUnused(const MemoryBlockEntry& entry) override;

private:
    MemoryBlockEntry m_entry;
};

// Evicts the block given back longest ago; unused blocks in a queue, oldest in front.
class FIFOManager : public IMemoryManager {
public:
    explicit FIFOManager(UINT capacity) : m_capacity(capacity) {}
    void FindBlock(UINT id, MemoryBlockEntry& entry) override;
    bool PopUnused(MemoryBlockEntry& out) override;
    bool AddBlock(const MemoryBlockEntry& entry) override;
    HRESULT ReleaseBlock(UINT id) override;
    void TakeAllBlocks(std::vector<MemoryBlockEntry>& out) override;
    void TakeUnusedBlocks(std::vector<MemoryBlockEntry>& out) override;
    bool PutBackUnused(const MemoryBlockEntry& entry) override;

private:
    bool Knows(UINT id) const;

    UINT m_capacity;
    std::map<UINT, MemoryBlockEntry> m_inUse;
    std::deque<MemoryBlockEntry> m_unused;
};

// The same order as FIFOManager, kept as a set of release stamps.
class LRUManager : public IMemoryManager {
public:
    explicit LRUManager(UINT capacity) : m_capacity(capacity) {}
    void FindBlock(UINT id, MemoryBlockEntry& entry) override;
    bool PopUnused(MemoryBlockEntry& out) override;
    bool AddBlock(const MemoryBlockEntry& entry) override;
    HRESULT ReleaseBlock(UINT id) override;
    void TakeAllBlocks(std::vector<MemoryBlockEntry>& out) override;
    void TakeUnusedBlocks(std::vector<MemoryBlockEntry>& out) override;
    bool PutBackUnused(const MemoryBlockEntry& entry) override;

private:
    struct Record {
        BYTE* data;
        UINT blockId;
        uint64_t stamp;
        INT dirty;
    };
    struct ByStamp {
        bool operator()(const Record& a, const Record& b) const { return a.stamp < b.stamp; }
    };
    bool Knows(UINT id) const;

    UINT m_capacity;
    std::map<UINT, MemoryBlockEntry> m_inUse;
    std::set<Record, ByStamp> m_unused;
    uint64_t m_nextStamp = 0;
    // The last victim, so that a put-back takes its old place exactly.
    UINT m_poppedId = kNoBlock;
    uint64_t m_poppedStamp = 0;
};

}  // namespace KVWICKERNEL
