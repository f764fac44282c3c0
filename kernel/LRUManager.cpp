/*
 * Keeps unused blocks in a set ordered by release stamp, so the first record is the next victim.
 * ReleaseBlock moves a block from m_inUse into that set, and FindBlock moves it back. PopUnused
 * remembers its victim's id and stamp for a later PutBackUnused.
 */
#include "kernel/MemoryManager.h"

namespace KVWICKERNEL {

bool LRUManager::HoldsUnused(UINT id) const {
    for (const Record& r : m_unused) {
        if (r.blockId == id) {
            return true;
        }
    }
    return false;
}

void LRUManager::FindBlock(UINT id, MemoryBlockEntry& entry) {
    const bool modify = entry.dirty == 1;
    if (FindInUse(id, modify, entry)) {
        return;
    }
    for (auto it = m_unused.begin(); it != m_unused.end(); ++it) {
        if (it->blockId == id) {
            // A dirty mark survives a later read: dirty 1 found with modify false stays 1, so the
            // change is still written back.
            const MemoryBlockEntry found{it->data, id, (it->dirty == 1 || modify) ? 1 : 0};
            m_inUse[id] = found;  // first: if recording throws, the block stays unused, not lost
            m_unused.erase(it);
            entry = found;
            return;
        }
    }
}

bool LRUManager::PopUnused(MemoryBlockEntry& out) {
    if (m_unused.empty()) {
        return false;
    }
    const Record& oldest = *m_unused.begin();
    out = MemoryBlockEntry{oldest.data, oldest.blockId, oldest.dirty};
    m_poppedId = oldest.blockId;
    m_poppedStamp = oldest.stamp;
    m_unused.erase(m_unused.begin());
    return true;
}

HRESULT LRUManager::ReleaseBlock(UINT id) {
    auto used = m_inUse.find(id);
    if (used == m_inUse.end()) {
        return E_UNEXPECTED;
    }
    // Inserted before the erase below: if the insert throws, the block is still recorded as in
    // use.
    m_unused.insert(Record{used->second.data, id, m_nextStamp, used->second.dirty});
    ++m_nextStamp;
    m_inUse.erase(used);
    return S_OK;
}

void LRUManager::TakeUnusedBlocks(std::vector<MemoryBlockEntry>& out) {
    for (const Record& r : m_unused) {
        out.push_back(MemoryBlockEntry{r.data, r.blockId, r.dirty});
    }
    m_unused.clear();
    m_poppedId = kNoBlock;
}

bool LRUManager::PutBackUnused(const MemoryBlockEntry& entry) {
    if (Knows(entry.blockId) || Full()) {
        return false;
    }
    // The last victim had the smallest stamp, so its own stamp puts it first again.
    uint64_t stamp;
    if (entry.blockId == m_poppedId) {
        stamp = m_poppedStamp;
    } else if (m_unused.empty()) {
        stamp = m_nextStamp++;
    } else if (m_unused.begin()->stamp > 0) {
        // Another block goes just ahead of the current first: with stamps 6 and 8 it gets 5. Below
        // stamp 0 there is no room, so the call then fails.
        stamp = m_unused.begin()->stamp - 1;
    } else {
        return false;
    }
    m_poppedId = kNoBlock;
    return m_unused.insert(Record{entry.data, entry.blockId, stamp, entry.dirty}).second;
}

}  // namespace KVWICKERNEL
