#include "kernel/MemoryManager.h"

namespace KVWICKERNEL {

void NormalManager::FindBlock(UINT id, MemoryBlockEntry& entry) {
    if (m_entry.blockId != kNoBlock && m_entry.blockId == id) {
        if (entry.dirty == 1) {
            m_entry.dirty = 1;
        }
        entry = m_entry;
    }
}

bool NormalManager::PopUnused(MemoryBlockEntry& out) {
    if (m_entry.blockId == kNoBlock) {
        return false;
    }
    out = m_entry;
    m_entry = MemoryBlockEntry{};
    return true;
}

bool NormalManager::AddBlock(const MemoryBlockEntry& entry) {
    if (m_entry.blockId != kNoBlock) {
        return false;
    }
    m_entry = entry;
    return true;
}

HRESULT NormalManager::ReleaseBlock(UINT) { return S_OK; }

void NormalManager::TakeAllBlocks(std::vector<MemoryBlockEntry>& out) {
    if (m_entry.blockId != kNoBlock) {
        out.push_back(m_entry);
        m_entry = MemoryBlockEntry{};
    }
}

void NormalManager::TakeUnusedBlocks(std::vector<MemoryBlockEntry>&) {}

bool NormalManager::PutBackUnused(const MemoryBlockEntry& entry) { return AddBlock(entry); }

}  // namespace KVWICKERNEL
