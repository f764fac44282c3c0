// Block storage: a fixed number of equally sized blocks of bytes, addressed by index,
// for data too large for one heap block (the tiles of very large bitmaps). A caller
// takes a block for reading or modifying, uses the pointer, and gives it back with
// Unaccess; where the bytes live meanwhile is the allocator's business. No locks: one
// thread at a time.
#pragma once

#include <memory>

#include "kernel/MemoryAlloc.h"
#include "kernel/Trace.h"

namespace KVWICKERNEL {

class IBlockStorage {
public:
    virtual ~IBlockStorage() = default;
    virtual HRESULT Initialize(UINT blockSize, UINT blockCount) = 0;
    virtual HRESULT Release() = 0;
    virtual UINT GetBlockSize() = 0;
    virtual UINT GetBlockCount() = 0;
    // The block's current content; null on failure (logged).
    virtual BYTE* ReadAccess(UINT index) = 0;
    // A pointer for changing the block, which is then written back. Kinds 4 and 5 do
    // not read a block that is not cached (it starts as zeros); the other kinds keep
    // the content.
    virtual BYTE* ModifyAccess(UINT index) = 0;
    virtual void Unaccess(UINT index) = 0;
    // Whole-block copies; nothing happens unless size is the block size.
    virtual void ReadBlock(UINT index, BYTE* destination, UINT size) = 0;
    virtual void WriteBlock(UINT index, const BYTE* source, UINT size) = 0;
    // True when a pointer from ReadAccess or ModifyAccess stays valid while other
    // blocks are taken (the allocator keeps every block mapped); false when taking
    // another block may unmap or reuse it.
    virtual bool BlocksStayAddressable() { return false; }
};

class BlockStorageImpl : public IBlockStorage {
public:
    explicit BlockStorageImpl(std::shared_ptr<IMemoryAlloc> allocator);
    ~BlockStorageImpl() override;

    HRESULT Initialize(UINT blockSize, UINT blockCount) override;
    // Drops the allocator (which writes back and frees); only the destructor may follow.
    HRESULT Release() override;
    UINT GetBlockSize() override { return m_blockSize; }
    UINT GetBlockCount() override { return m_blockCount; }
    BYTE* ReadAccess(UINT index) override;
    BYTE* ModifyAccess(UINT index) override;
    void Unaccess(UINT index) override;
    void ReadBlock(UINT index, BYTE* destination, UINT size) override;
    void WriteBlock(UINT index, const BYTE* source, UINT size) override;
    bool BlocksStayAddressable() override { return m_allocator && m_allocator->BlocksStayAddressable(); }

private:
    UINT m_blockSize = 0;
    UINT m_blockCount = 0;
    std::shared_ptr<IMemoryAlloc> m_allocator;
};

namespace BlockStorageImplFactory {

// Builds a storage of one of the six kinds; cachedCount is the cache capacity of
// kinds 2 to 5. On success *out receives a storage that the caller deletes; on failure
// *out is left as it was.
HRESULT CreateBlockStorage(BlockStorageType type, UINT blockSize, UINT blockCount, UINT cachedCount,
                           IBlockStorage** out);

}  // namespace BlockStorageImplFactory

}  // namespace KVWICKERNEL
