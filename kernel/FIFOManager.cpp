/*
 * Evicts blocks in the order they were released: ReleaseBlock appends to the queue and PopUnused
 * takes from its front. FindBlock moves a queued block back into use, so its next release puts it
 * at the end again.
 */
#include "kernel/MemoryManager.h"

namespace KVWICKERNEL {

bool FIFOManager::HoldsUnused(UINT id) const {
    for (const MemoryBlockEntry& e : m_unused) {
        if (e.blockId == id) {
            return true;
        }
    }
    return false;
}

void FIFOManager::FindBlock(UINT id, MemoryBlockEntry& entry) {
    const bool modify = entry.dirty == 1;
    if (FindInUse(id, modify, entry)) {
        return;
    }
    for (auto it = m_unused.begin(); it != m_unused.end(); ++it) {
        if (it->blockId == id) {
            MemoryBlockEntry found = *it;
            if (modify) {
                // Only ever sets the mark, so changes made earlier survive a later request that
                // just reads.
                found.dirty = 1;
            }
            m_inUse[id] = found;  // first: if recording throws, the block stays unused, not lost
            m_unused.erase(it);
            entry = found;
            return;
        }
    }
}

bool FIFOManager::PopUnused(MemoryBlockEntry& out) {
    if (m_unused.empty()) {
        return false;
    }
    out = m_unused.front();
    m_unused.pop_front();
    return true;
}

HRESULT FIFOManager::ReleaseBlock(UINT id) {
    auto used = m_inUse.find(id);
    if (used == m_inUse.end()) {
        return E_UNEXPECTED;
    }
    // Queued before it is erased: if push_back throws, the block is still recorded as in use.
    m_unused.push_back(used->second);
    m_inUse.erase(used);
    return S_OK;
}

void FIFOManager::TakeUnusedBlocks(std::vector<MemoryBlockEntry>& out) {
    out.insert(out.end(), m_unused.begin(), m_unused.end());
    m_unused.clear();
}

bool FIFOManager::PutBackUnused(const MemoryBlockEntry& entry) {
    if (Knows(entry.blockId) || Full()) {
        return false;
    }
    // At the front, so the next PopUnused returns this block first.
    m_unused.push_front(entry);
    return true;
}

}  // namespace KVWICKERNEL
