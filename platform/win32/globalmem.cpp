#include "platform/win32/globalmem.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace {

// Larger requests are refused up front: no DIB comes near it, and a request the
// heap cannot serve must fail cleanly rather than abort under a sanitizer.
constexpr SIZE_T kMaxBlockBytes = SIZE_T(1) << 38;

constexpr UINT kAllowedFlags = GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_NOCOMPACT | GMEM_NODISCARD | GMEM_DISCARDABLE;

struct Block {
    BYTE* data = nullptr;  // null for a discarded (0-byte movable) block
    SIZE_T size = 0;
    bool moveable = false;
    UINT lockCount = 0;
};

// Every live block, by handle (a movable block's handle is its Block record, a
// fixed block's its address) and, for GlobalHandle, by address.
struct Registry {
    std::mutex mutex;
    std::unordered_map<const void*, Block*> byHandle;
    std::unordered_map<const void*, Block*> byAddress;
};

Registry& GetRegistry() {
    // Never destroyed: blocks may still be freed by static destructors at exit.
    static Registry* registry = new Registry;
    return *registry;
}

HGLOBAL HandleOf(Block* block) {
    return block->moveable ? static_cast<HGLOBAL>(block) : static_cast<HGLOBAL>(block->data);
}

// The block of a handle, or null with ERROR_INVALID_HANDLE; under the registry lock.
Block* FindLocked(Registry& registry, HGLOBAL mem) {
    auto it = registry.byHandle.find(mem);
    if (mem == nullptr || it == registry.byHandle.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second;
}

BYTE* AllocateBytes(SIZE_T bytes, bool zero) {
    // A fixed block of 0 bytes still has a unique address.
    const SIZE_T actual = bytes == 0 ? 1 : bytes;
    return static_cast<BYTE*>(zero ? std::calloc(1, actual) : std::malloc(actual));
}

// Moves an entry to a new key without allocating (the node is reused and the
// element count does not change, so nothing rehashes).
void Rekey(std::unordered_map<const void*, Block*>& map, const void* from, const void* to) {
    if (from == to) {
        return;
    }
    auto node = map.extract(from);
    node.key() = to;
    map.insert(std::move(node));
}

// Under the registry lock; false (ERROR_NOT_ENOUGH_MEMORY) when the entry cannot be made.
bool AddAddress(Registry& registry, const void* address, Block* block) {
    try {
        registry.byAddress.emplace(address, block);
        return true;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
}

thread_local bool t_failNextAlloc = false;
thread_local DWORD t_failNextAllocError = 0;
thread_local bool t_failNextLock = false;
thread_local DWORD t_failNextLockError = 0;

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
    if (t_failNextAlloc) {
        t_failNextAlloc = false;
        SetLastError(t_failNextAllocError);
        return nullptr;
    }
    if ((flags & ~kAllowedFlags) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (bytes > kMaxBlockBytes) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* block = new (std::nothrow) Block;
    if (block == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    block->moveable = (flags & GMEM_MOVEABLE) != 0;
    block->size = bytes;
    if (!(block->moveable && bytes == 0)) {
        block->data = AllocateBytes(bytes, (flags & GMEM_ZEROINIT) != 0);
        if (block->data == nullptr) {
            delete block;
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
    }
    Registry& registry = GetRegistry();
    try {
        std::lock_guard<std::mutex> guard(registry.mutex);
        registry.byHandle.emplace(HandleOf(block), block);
        if (block->moveable && block->data != nullptr) {
            try {
                registry.byAddress.emplace(block->data, block);
            } catch (...) {
                registry.byHandle.erase(HandleOf(block));
                throw;
            }
        }
    } catch (...) {
        std::free(block->data);
        delete block;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return HandleOf(block);
}

void* GlobalLock(HGLOBAL mem) {
    if (t_failNextLock) {
        t_failNextLock = false;
        SetLastError(t_failNextLockError);
        return nullptr;
    }
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    Block* block = FindLocked(registry, mem);
    if (block == nullptr) {
        return nullptr;
    }
    if (block->data == nullptr) {
        SetLastError(ERROR_DISCARDED);
        return nullptr;
    }
    if (block->moveable && block->lockCount < GMEM_LOCKCOUNT) {
        ++block->lockCount;
    }
    return block->data;
}

BOOL GlobalUnlock(HGLOBAL mem) {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    Block* block = FindLocked(registry, mem);
    if (block == nullptr) {
        return FALSE;
    }
    if (!block->moveable) {
        SetLastError(ERROR_SUCCESS);
        return FALSE;
    }
    if (block->lockCount == 0) {
        SetLastError(ERROR_NOT_LOCKED);
        return FALSE;
    }
    if (--block->lockCount > 0) {
        return TRUE;
    }
    SetLastError(ERROR_SUCCESS);
    return FALSE;
}

HGLOBAL GlobalFree(HGLOBAL mem) {
    if (mem == nullptr) {
        return nullptr;
    }
    Block* block = nullptr;
    {
        Registry& registry = GetRegistry();
        std::lock_guard<std::mutex> guard(registry.mutex);
        block = FindLocked(registry, mem);
        if (block == nullptr) {
            return mem;
        }
        registry.byHandle.erase(mem);
        if (block->moveable && block->data != nullptr) {
            registry.byAddress.erase(block->data);
        }
    }
    std::free(block->data);
    delete block;
    return nullptr;
}

SIZE_T GlobalSize(HGLOBAL mem) {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    Block* block = FindLocked(registry, mem);
    return block == nullptr ? 0 : block->size;
}

HGLOBAL GlobalReAlloc(HGLOBAL mem, SIZE_T bytes, UINT flags) {
    if ((flags & ~(kAllowedFlags | GMEM_MODIFY)) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    Block* block = FindLocked(registry, mem);
    if (block == nullptr) {
        return nullptr;
    }
    if ((flags & GMEM_MODIFY) != 0) {
        const bool moveable = (flags & GMEM_MOVEABLE) != 0;
        if (moveable == block->moveable) {
            return mem;
        }
        if (moveable) {
            if (!AddAddress(registry, block->data, block)) {
                return nullptr;
            }
            block->moveable = true;
        } else {
            // A fixed block's handle is its address: a discarded or locked movable
            // block cannot become one.
            if (block->data == nullptr || block->lockCount != 0) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return nullptr;
            }
            registry.byAddress.erase(block->data);
            block->moveable = false;
        }
        Rekey(registry.byHandle, mem, HandleOf(block));
        return HandleOf(block);
    }
    if (bytes > kMaxBlockBytes) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (bytes == block->size) {
        return mem;
    }
    // The address may change only when nobody holds it.
    const bool mayMove = block->moveable ? block->lockCount == 0 : (flags & GMEM_MOVEABLE) != 0;
    if (!mayMove) {
        if (bytes > block->size) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        // Shrinking in place keeps the address; the spare bytes stay allocated.
        block->size = bytes;
        return mem;
    }
    const bool zero = (flags & GMEM_ZEROINIT) != 0;
    if (block->moveable && bytes == 0) {
        registry.byAddress.erase(block->data);
        std::free(block->data);
        block->data = nullptr;
        block->size = 0;
        return mem;
    }
    if (block->data == nullptr) {
        // A discarded movable block gets memory again.
        BYTE* fresh = AllocateBytes(bytes, zero);
        if (fresh == nullptr) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        if (!AddAddress(registry, fresh, block)) {
            std::free(fresh);
            return nullptr;
        }
        block->data = fresh;
        block->size = bytes;
        return mem;
    }
    // The entry keyed by the old address is taken out first and put back under the
    // new one (or unchanged when realloc fails), without allocating.
    auto& map = block->moveable ? registry.byAddress : registry.byHandle;
    auto node = map.extract(block->data);
    BYTE* grown = static_cast<BYTE*>(std::realloc(block->data, bytes == 0 ? 1 : bytes));
    if (grown == nullptr) {
        map.insert(std::move(node));
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (zero && bytes > block->size) {
        std::memset(grown + block->size, 0, bytes - block->size);
    }
    block->data = grown;
    block->size = bytes;
    node.key() = grown;
    map.insert(std::move(node));
    return HandleOf(block);
}

UINT GlobalFlags(HGLOBAL mem) {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    Block* block = FindLocked(registry, mem);
    if (block == nullptr) {
        return GMEM_INVALID_HANDLE;
    }
    UINT flags = block->lockCount & GMEM_LOCKCOUNT;
    if (block->moveable && block->data == nullptr) {
        flags |= GMEM_DISCARDED;
    }
    return flags;
}

HGLOBAL GlobalHandle(const void* address) {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    auto moveable = registry.byAddress.find(address);
    if (address != nullptr && moveable != registry.byAddress.end()) {
        return moveable->second;
    }
    auto fixed = registry.byHandle.find(address);
    if (address != nullptr && fixed != registry.byHandle.end() && !fixed->second->moveable) {
        return fixed->second->data;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

void KvTestHook_FailNextGlobalAlloc(DWORD lastError) {
    t_failNextAlloc = true;
    t_failNextAllocError = lastError;
}

void KvTestHook_FailNextGlobalLock(DWORD lastError) {
    t_failNextLock = true;
    t_failNextLockError = lastError;
}
