/*
 * Builds the chain behind a block storage: a back end and a cache manager where the kind needs
 * them, then the allocator, then the BlockStorageImpl that fronts it. MakeAllocator sets its
 * result only after each Initialize has succeeded, so on failure the smart pointers destroy
 * whatever was built so far. CreateBlockStorage is the entry point; it checks the kind first and
 * turns allocation exceptions into an HRESULT.
 */
#include <new>

#include "kernel/BlockStorage.h"
#include "kernel/Result.h"

namespace KVWICKERNEL::BlockStorageImplFactory {

namespace {

HRESULT MakeAllocator(BlockStorageType type, UINT blockSize, UINT blockCount, UINT cachedCount,
                      std::shared_ptr<IMemoryAlloc>* out) {
    // Quiet here: CreateBlockStorage reports the failure once under its own name.
    switch (type) {
    case BlockStorageType::HeapMemory: {
        auto allocator = std::make_shared<FixMemoryAlloc>(type);
        KV_RETURN_IF_FAILED_EXPECTED(allocator->Initialize(blockSize, blockCount, nullptr));
        *out = std::move(allocator);
        return S_OK;
    }
    case BlockStorageType::MappedSys:
    case BlockStorageType::MappedTemp: {
        auto manager = std::make_shared<FIFOManager>(cachedCount);
        auto allocator = std::make_shared<FileMappingAlloc>(type);
        // Both mapped kinds share this path; the first argument, true only for MappedTemp, and the
        // type given to the constructor tell them apart.
        KV_RETURN_IF_FAILED_EXPECTED(
            allocator->Initialize(type == BlockStorageType::MappedTemp, blockSize, blockCount, std::move(manager)));
        *out = std::move(allocator);
        return S_OK;
    }
    case BlockStorageType::BasicTemp: {
        auto file = std::make_shared<FileIO>();
        // Widened before multiplying: 65536 blocks of 65536 bytes are 2^32 bytes, which would wrap
        // to 0 in 32 bits.
        KV_RETURN_IF_FAILED_EXPECTED(file->Initialize(1, blockSize, static_cast<UINT64>(blockSize) * blockCount));
        auto manager = std::make_shared<FIFOManager>(cachedCount);
        auto allocator = std::make_shared<DynMemoryAlloc>(type);
        KV_RETURN_IF_FAILED_EXPECTED(allocator->Initialize(blockSize, blockCount, std::move(file), std::move(manager)));
        *out = std::move(allocator);
        return S_OK;
    }
    case BlockStorageType::CompressedTemp: {
        auto compressor = std::make_shared<CompressIO>();
        // No total size is passed, unlike for FileIO, since compressed blocks have no fixed length
        // and the store grows as slots are added.
        KV_RETURN_IF_FAILED_EXPECTED(compressor->Initialize(blockSize));
        auto manager = std::make_shared<LRUManager>(cachedCount);
        auto allocator = std::make_shared<DynMemoryAlloc>(type);
        KV_RETURN_IF_FAILED_EXPECTED(
            allocator->Initialize(blockSize, blockCount, std::move(compressor), std::move(manager)));
        *out = std::move(allocator);
        return S_OK;
    }
    case BlockStorageType::MappedSysEx: {
        auto allocator = std::make_shared<FileMappingAlloc>(type);
        // No manager is passed, so cachedCount has no effect for this kind.
        KV_RETURN_IF_FAILED_EXPECTED(allocator->Initialize(false, blockSize, blockCount, nullptr));
        *out = std::move(allocator);
        return S_OK;
    }
    }
    return E_INVALIDARG;
}

bool IsKnownType(BlockStorageType type) {
    // An enum value can be cast from any integer, so the range is checked here. The test relies on
    // HeapMemory and MappedSysEx being the lowest and highest enumerators, with no gaps between
    // them.
    const int value = static_cast<int>(type);
    return value >= static_cast<int>(BlockStorageType::HeapMemory) &&
           value <= static_cast<int>(BlockStorageType::MappedSysEx);
}

}  // namespace

HRESULT CreateBlockStorage(BlockStorageType type, UINT blockSize, UINT blockCount, UINT cachedCount,
                           IBlockStorage** out) {
    KV_FUNCTION_NAME("KVWICKERNEL::BlockStorageImplFactory::CreateBlockStorage");
    if (out == nullptr || !IsKnownType(type)) {
        return E_INVALIDARG;
    }
    try {
        std::shared_ptr<IMemoryAlloc> allocator;
        KV_RETURN_IF_FAILED(MakeAllocator(type, blockSize, blockCount, cachedCount, &allocator));
        auto storage = std::make_unique<BlockStorageImpl>(std::move(allocator));
        // Fails when either size is 0; the unique_ptr still owns the storage then and deletes it,
        // and *out is untouched.
        KV_RETURN_IF_FAILED(storage->Initialize(blockSize, blockCount));
        *out = storage.release();
        return S_OK;
    } catch (const std::bad_alloc&) {
        KV_RETURN_HR(E_OUTOFMEMORY);
    }
}

}  // namespace KVWICKERNEL::BlockStorageImplFactory
