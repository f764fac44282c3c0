// Block allocators: the memory behind a block storage. GetData hands out a block's
// bytes for reading (mode 0) or modifying (mode 1), FreeData takes the block back,
// Flush writes back and drops what the cache no longer needs. Each allocator accounts
// the memory it holds in the process total under the storage kind it was made for.
// No locks: one thread at a time.
#pragma once

#include <memory>
#include <vector>

#include "kernel/BlockIO.h"
#include "kernel/MemoryManager.h"
#include "kernel/Trace.h"

namespace KVWICKERNEL {

class IMemoryAlloc {
public:
    virtual ~IMemoryAlloc() = default;
    virtual HRESULT GetData(UINT index, BYTE** data, int mode) = 0;
    virtual HRESULT FreeData(UINT index) = 0;
    virtual HRESULT Flush() = 0;
    // True when a block's address, once handed out, stays valid for the allocator's
    // life whatever other blocks are taken meanwhile.
    virtual bool BlocksStayAddressable() const { return false; }
};

// One zero-filled heap block holding all blocks (storage kind 1).
class FixMemoryAlloc : public IMemoryAlloc {
public:
    explicit FixMemoryAlloc(BlockStorageType kind = BlockStorageType::HeapMemory);
    ~FixMemoryAlloc() override;
    FixMemoryAlloc(const FixMemoryAlloc&) = delete;
    FixMemoryAlloc& operator=(const FixMemoryAlloc&) = delete;

    // An empty back end keeps the EmptyIO. blockSize x blockCount must fit in 32 bits.
    HRESULT Initialize(UINT blockSize, UINT blockCount, std::shared_ptr<IBlockIO> io);
    HRESULT GetData(UINT index, BYTE** data, int mode) override;
    HRESULT FreeData(UINT index) override;
    HRESULT Flush() override;
    bool BlocksStayAddressable() const override { return m_buffer != nullptr; }

private:
    BYTE* m_buffer = nullptr;
    UINT m_blockSize = 0;
    UINT m_blockCount = 0;
    std::vector<bool> m_taken;
    std::vector<INT> m_dirty;
    std::shared_ptr<IBlockIO> m_io;
    BlockStorageType m_kind;
};

// One heap block per cached block; the manager picks the victims and the back end
// keeps the blocks that are not cached (storage kinds 4 and 5).
//
// A block taken for reading is read from the back end before it is cached; a failed
// read fails GetData. A block taken for modifying that is not cached is not read and
// starts as zeros. A victim whose write-back fails stays cached as the next victim and
// the failure is returned, so no change is ever dropped.
class DynMemoryAlloc : public IMemoryAlloc {
public:
    explicit DynMemoryAlloc(BlockStorageType kind = BlockStorageType::BasicTemp);
    ~DynMemoryAlloc() override;
    DynMemoryAlloc(const DynMemoryAlloc&) = delete;
    DynMemoryAlloc& operator=(const DynMemoryAlloc&) = delete;

    // Empty arguments keep the defaults (EmptyIO, NormalManager).
    HRESULT Initialize(UINT blockSize, UINT blockCount, std::shared_ptr<IBlockIO> io,
                       std::shared_ptr<IMemoryManager> manager);
    HRESULT GetData(UINT index, BYTE** data, int mode) override;
    HRESULT FreeData(UINT index) override;
    // Writes back and frees the unused blocks; one whose write-back fails stays cached
    // and the first failure is returned.
    HRESULT Flush() override;

private:
    HRESULT GetDataCore(UINT index, BYTE** data, int mode);
    HRESULT FreeDataCore();
    HRESULT CacheData(const MemoryBlockEntry& entry);
    void FreeBlock(BYTE* block);

    bool m_initialized = false;
    UINT m_blockSize = 0;
    UINT m_blockCount = 0;
    std::shared_ptr<IBlockIO> m_io;
    std::shared_ptr<IMemoryManager> m_manager;
    BlockStorageType m_kind;
};

// Blocks as pieces of one file-mapping section, backed by memory (kinds 2 and 6) or by
// a delete-on-close temporary file (kind 3). The block size is rounded up to the
// allocation granularity; block i lies at i x blockSize in the section.
//
// With a manager (kinds 2 and 3) each block is one view, kept while the manager allows.
// Without one (kind 6) the whole section is mapped once and every block's address stays
// valid for the allocator's life; the memory total then counts the whole section from
// Initialize to destruction. When the whole section cannot be mapped, the allocator
// keeps one view at a time (its NormalManager), as a 32-bit process must; taking a
// block then unmaps the one taken before, so no pointer may be kept across takes.
class FileMappingAlloc : public IMemoryAlloc {
public:
    explicit FileMappingAlloc(BlockStorageType kind = BlockStorageType::MappedSysEx);
    ~FileMappingAlloc() override;
    FileMappingAlloc(const FileMappingAlloc&) = delete;
    FileMappingAlloc& operator=(const FileMappingAlloc&) = delete;

    // A block size that does not fit 32 bits once rounded gives E_INVALIDARG; a section
    // that cannot be committed gives E_OUTOFMEMORY.
    HRESULT Initialize(bool useTempFile, UINT blockSize, UINT blockCount, std::shared_ptr<IMemoryManager> manager);
    HRESULT GetData(UINT index, BYTE** data, int mode) override;
    HRESULT FreeData(UINT index) override;
    HRESULT Flush() override;

    // The rounded block size (0 before Initialize).
    UINT GetMappedBlockSize() const { return m_blockSize; }
    // True when the whole section is mapped at once.
    bool IsWholeSectionMapped() const { return m_wholeView != nullptr; }
    bool BlocksStayAddressable() const override { return IsWholeSectionMapped(); }

private:
    HRESULT GetDataCore(UINT index, BYTE** data, int mode);
    HRESULT FreeDataCore();
    HRESULT CacheData(const MemoryBlockEntry& entry);

    HANDLE m_section = nullptr;
    UINT m_blockSize = 0;
    UINT m_blockCount = 0;
    UINT64 m_totalSize = 0;
    std::unique_ptr<FileIO> m_file;
    std::shared_ptr<IMemoryManager> m_manager;
    BlockStorageType m_kind;
    BYTE* m_wholeView = nullptr;
};

}  // namespace KVWICKERNEL
