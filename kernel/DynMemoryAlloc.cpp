/*
 * Caches blocks in heap memory in front of an IBlockIO. GetData asks the memory manager for the
 * block and, on a miss, allocates it, reads it through m_io and registers it with the manager.
 * When the heap or the manager has no room, FreeDataCore evicts an unused block, writing it back
 * first if it is marked dirty. Mode 1 means that the caller will modify the block, and is what
 * sets that mark.
 */
#include <cstdlib>
#include <new>

#include "kernel/MemoryAlloc.h"
#include "kernel/Result.h"
#include "platform/win32/error.h"

namespace KVWICKERNEL {

// The EmptyIO and NormalManager made here stay in use unless Initialize is given others. With
// EmptyIO, written-back blocks are not kept anywhere.
DynMemoryAlloc::DynMemoryAlloc(BlockStorageType kind)
    : m_io(std::make_shared<EmptyIO>()), m_manager(std::make_shared<NormalManager>()), m_kind(kind) {}

// Takes blocks still in use as well as unused ones, so pointers handed out by GetData end here. A
// failed write-back can only be logged, and the memory is freed regardless.
DynMemoryAlloc::~DynMemoryAlloc() {
    KV_FUNCTION_NAME("KVWICKERNEL::DynMemoryAlloc::~DynMemoryAlloc");
    if (m_manager) {
        std::vector<MemoryBlockEntry> entries;
        try {
            m_manager->TakeAllBlocks(entries);
        } catch (const std::bad_alloc&) {
            KV_LOG_ERROR(E_OUTOFMEMORY);  // the blocks cannot be listed: they leak
        }
        for (const MemoryBlockEntry& e : entries) {
            if (e.dirty == 1) {
                KV_LOG_IF_FAILED(m_io->WriteBlock(e.blockId, e.data));
            }
            FreeBlock(e.data);
        }
    }
    // Released only now, because the loop above still writes through m_io.
    m_io.reset();
    m_manager.reset();
}

// Takes only memory from the calloc in GetDataCore, and balances the usage reported there.
void DynMemoryAlloc::FreeBlock(BYTE* block) {
    std::free(block);
    KVWICKERNEL_TRACE::UpdateMemoryUsage(m_kind, MemoryAction::Release, m_blockSize);
}

HRESULT DynMemoryAlloc::Initialize(UINT blockSize, UINT blockCount, std::shared_ptr<IBlockIO> io,
                                   std::shared_ptr<IMemoryManager> manager) {
    if (m_initialized) {
        return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
    }
    if (blockSize == 0 || blockCount == 0) {
        return E_INVALIDARG;
    }
    m_blockSize = blockSize;
    m_blockCount = blockCount;
    if (io) {
        m_io = std::move(io);
    }
    if (manager) {
        m_manager = std::move(manager);
    }
    m_initialized = true;
    return S_OK;
}

HRESULT DynMemoryAlloc::GetData(UINT index, BYTE** data, int mode) {
    KV_TRACE_SCOPE("KVWICKERNEL::DynMemoryAlloc::GetData", 0xFE);
    if (!m_initialized) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    if (data == nullptr || index >= m_blockCount) {
        return E_INVALIDARG;
    }
    // The dirty field carries the request into the manager; data stays null unless the block is
    // found.
    MemoryBlockEntry entry{nullptr, kNoBlock, mode == 1 ? 1 : 0};
    m_manager->FindBlock(index, entry);
    if (entry.data != nullptr) {
        *data = entry.data;
        return S_OK;
    }
    return GetDataCore(index, data, mode);
}

HRESULT DynMemoryAlloc::GetDataCore(UINT index, BYTE** data, int mode) {
    KV_FUNCTION_NAME("KVWICKERNEL::DynMemoryAlloc::GetDataCore");
    *data = nullptr;
    // Zeroed, so that a block never written (or taken for modifying without a read)
    // never shows old heap bytes.
    BYTE* block = nullptr;
    // Each failed allocation evicts one block and tries again. The loop ends with an error when no
    // unused block is left or a write-back fails.
    for (;;) {
        block = static_cast<BYTE*>(std::calloc(1, m_blockSize));
        if (block != nullptr) {
            break;
        }
        KV_RETURN_IF_FAILED(FreeDataCore());
    }
    KVWICKERNEL_TRACE::UpdateMemoryUsage(m_kind, MemoryAction::Allocate, m_blockSize);
    // For mode 1 the stored content is not read on a miss: the caller gets zeros and has to fill
    // the whole block. On a hit it sees the cached content instead.
    if (mode != 1) {
        const HRESULT hr = m_io->ReadBlock(index, block);
        if (FAILED(hr)) {
            FreeBlock(block);
            KV_RETURN_HR(hr);
        }
    }
    const HRESULT hr = CacheData(MemoryBlockEntry{block, index, mode == 1 ? 1 : 0});
    // The manager did not take the block, so it is still owned here and has to be freed.
    if (FAILED(hr)) {
        FreeBlock(block);
        KV_RETURN_HR(hr);
    }
    *data = block;
    return S_OK;
}

HRESULT DynMemoryAlloc::CacheData(const MemoryBlockEntry& entry) {
    KV_FUNCTION_NAME("KVWICKERNEL::DynMemoryAlloc::CacheData");
    KV_RETURN_IF_FAILED(AddBlockEvicting(*m_manager, entry, [this] { return FreeDataCore(); }));
    return S_OK;
}

// Evicts one block. E_UNEXPECTED means that the manager had no unused block to give, which ends
// the retry loops of the callers.
HRESULT DynMemoryAlloc::FreeDataCore() {
    KV_FUNCTION_NAME("KVWICKERNEL::DynMemoryAlloc::FreeDataCore");
    MemoryBlockEntry victim;
    if (!m_manager->PopUnused(victim)) {
        return E_UNEXPECTED;
    }
    if (victim.dirty == 1) {
        const HRESULT hr = m_io->WriteBlock(victim.blockId, victim.data);
        if (FAILED(hr)) {
            // Its changes exist only here: keep it, first in line for the next eviction.
            if (!TryPutBackUnused(*m_manager, victim)) {
                FreeBlock(victim.data);  // cannot happen: the manager just gave up its place
            }
            KV_RETURN_HR(hr);
        }
    }
    FreeBlock(victim.data);
    return S_OK;
}

HRESULT DynMemoryAlloc::FreeData(UINT index) {
    KV_TRACE_SCOPE("KVWICKERNEL::DynMemoryAlloc::FreeData", 0xFE);
    if (!m_initialized) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    if (index >= m_blockCount) {
        return E_INVALIDARG;
    }
    return m_manager->ReleaseBlock(index);
}

// Writes back and frees the unused blocks only; those in use stay cached and are not written. A
// failed write does not stop the rest, and the first error is returned.
HRESULT DynMemoryAlloc::Flush() {
    KV_FUNCTION_NAME("KVWICKERNEL::DynMemoryAlloc::Flush");
    if (!m_initialized) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    std::vector<MemoryBlockEntry> entries;
    std::vector<MemoryBlockEntry> failed;
    try {
        m_manager->TakeUnusedBlocks(entries);
        failed.reserve(entries.size());
    } catch (const std::bad_alloc&) {
        KV_RETURN_HR(E_OUTOFMEMORY);
    }
    HRESULT first = S_OK;
    for (const MemoryBlockEntry& e : entries) {
        if (e.dirty == 1) {
            const HRESULT hr = m_io->WriteBlock(e.blockId, e.data);
            if (FAILED(hr)) {
                KV_LOG_ERROR(hr);
                if (SUCCEEDED(first)) {
                    first = hr;
                }
                failed.push_back(e);
                continue;
            }
        }
        FreeBlock(e.data);
    }
    // Back in their old order, ahead of anything given back since.
    for (auto it = failed.rbegin(); it != failed.rend(); ++it) {
        if (!TryPutBackUnused(*m_manager, *it)) {
            FreeBlock(it->data);
        }
    }
    return first;
}

}  // namespace KVWICKERNEL
