// Cache policies of the block allocators. A manager only records which blocks have
// memory (a heap copy or a mapped view), which of them are taken (in use) and which
// were given back (unused, evictable), and names the victim; the allocator owns the
// memory. No operation logs or opens a trace scope; one thread at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <new>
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

// The manager calls that may allocate, for the allocators, which report no exceptions:
// AddBlock, E_OUTOFMEMORY when it cannot allocate; PutBackUnused, false then too.
inline HRESULT TryAddBlock(IMemoryManager& manager, const MemoryBlockEntry& entry, bool* added) {
    try {
        *added = manager.AddBlock(entry);
    } catch (const std::bad_alloc&) {
        *added = false;
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Adds the entry, calling evict() to free a cached block while the manager has no
// room. Not logged: the allocators log a failure as their own.
template <class Evict>
HRESULT AddBlockEvicting(IMemoryManager& manager, const MemoryBlockEntry& entry, Evict evict) {
    for (;;) {
        bool added = false;
        HRESULT hr = TryAddBlock(manager, entry, &added);
        if (FAILED(hr) || added) {
            return hr;
        }
        hr = evict();
        if (FAILED(hr)) {
            return hr;
        }
    }
}

inline bool TryPutBackUnused(IMemoryManager& manager, const MemoryBlockEntry& entry) {
    try {
        return manager.PutBackUnused(entry);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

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

// What the managers of many blocks share: the blocks in use by id, and a capacity that
// bounds the in-use and unused blocks together. The unused ones are each policy's own.
class BoundedBlockManager : public IMemoryManager {
public:
    bool AddBlock(const MemoryBlockEntry& entry) override {
        if (Knows(entry.blockId)) {
            return true;
        }
        if (Full()) {
            return false;
        }
        m_inUse[entry.blockId] = entry;
        return true;
    }
    void TakeAllBlocks(std::vector<MemoryBlockEntry>& out) override {
        TakeUnusedBlocks(out);
        for (const auto& [id, e] : m_inUse) {
            out.push_back(e);
        }
        m_inUse.clear();
    }

protected:
    explicit BoundedBlockManager(UINT capacity) : m_capacity(capacity) {}
    virtual bool HoldsUnused(UINT id) const = 0;
    virtual size_t UnusedCount() const = 0;

    bool Knows(UINT id) const { return m_inUse.count(id) != 0 || HoldsUnused(id); }
    bool Full() const { return m_inUse.size() + UnusedCount() >= m_capacity; }
    // FindBlock for a block in use: marks it dirty when modify and copies its entry.
    // False when the block is not in use.
    bool FindInUse(UINT id, bool modify, MemoryBlockEntry& entry) {
        auto used = m_inUse.find(id);
        if (used == m_inUse.end()) {
            return false;
        }
        if (modify) {
            used->second.dirty = 1;
        }
        entry = used->second;
        return true;
    }

    UINT m_capacity;
    std::map<UINT, MemoryBlockEntry> m_inUse;
};

// Evicts the block given back longest ago; unused blocks in a queue, oldest in front.
class FIFOManager : public BoundedBlockManager {
public:
    explicit FIFOManager(UINT capacity) : BoundedBlockManager(capacity) {}
    void FindBlock(UINT id, MemoryBlockEntry& entry) override;
    bool PopUnused(MemoryBlockEntry& out) override;
    HRESULT ReleaseBlock(UINT id) override;
    void TakeUnusedBlocks(std::vector<MemoryBlockEntry>& out) override;
    bool PutBackUnused(const MemoryBlockEntry& entry) override;

private:
    bool HoldsUnused(UINT id) const override;
    size_t UnusedCount() const override { return m_unused.size(); }

    std::deque<MemoryBlockEntry> m_unused;
};

// The same order as FIFOManager, kept as a set of release stamps.
class LRUManager : public BoundedBlockManager {
public:
    explicit LRUManager(UINT capacity) : BoundedBlockManager(capacity) {}
    void FindBlock(UINT id, MemoryBlockEntry& entry) override;
    bool PopUnused(MemoryBlockEntry& out) override;
    HRESULT ReleaseBlock(UINT id) override;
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
    bool HoldsUnused(UINT id) const override;
    size_t UnusedCount() const override { return m_unused.size(); }

    std::set<Record, ByStamp> m_unused;
    uint64_t m_nextStamp = 0;
    // The last victim, so that a put-back takes its old place exactly.
    UINT m_poppedId = kNoBlock;
    uint64_t m_poppedStamp = 0;
};

}  // namespace KVWICKERNEL
