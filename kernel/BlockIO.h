// Block back ends: where a block storage keeps the blocks that its allocator does not
// hold in memory. One thread at a time; owners hold them by shared ownership.
#pragma once

#include <map>

#include "platform/com/comptr.h"
#include "platform/com/stream.h"

namespace KVWICKERNEL {

class IBlockIO {
public:
    // Fills blockSize bytes at data.
    virtual HRESULT ReadBlock(UINT index, BYTE* data) = 0;
    // Stores blockSize bytes from data.
    virtual HRESULT WriteBlock(UINT index, const BYTE* data) = 0;
    virtual ~IBlockIO() = default;
};

// Keeps nothing: each call writes a warning line and leaves data as it is.
class EmptyIO : public IBlockIO {
public:
    HRESULT ReadBlock(UINT index, BYTE* data) override;
    HRESULT WriteBlock(UINT index, const BYTE* data) override;
};

// Blocks at index x blockSize of a delete-on-close temporary file (mode 1), or no file
// at all (mode 0: only a handle holder for the file-mapping allocator).
class FileIO : public IBlockIO {
public:
    FileIO() = default;
    ~FileIO() override;
    FileIO(const FileIO&) = delete;
    FileIO& operator=(const FileIO&) = delete;

    HRESULT Initialize(UINT mode, UINT blockSize, UINT64 fileSize);
    // A read past the end of the file gives zeros for the missing bytes (warned). A
    // write that cannot complete (a full disk) fails with the Win32 error.
    HRESULT ReadBlock(UINT index, BYTE* data) override;
    HRESULT WriteBlock(UINT index, const BYTE* data) override;
    // The temporary file, or INVALID_HANDLE_VALUE.
    HANDLE GetFileHandle() const { return m_file; }

private:
    HRESULT Seek(UINT index);
    HRESULT CreateTempFile();
    HRESULT SetFileHandleSize(UINT64 size);
    void CloseFile();

    bool m_initialized = false;
    HANDLE m_file = INVALID_HANDLE_VALUE;
    UINT m_blockSize = 0;
};

// Each block deflate-compressed (zlib format) in a slot of one spooled stream; freed
// slots are reused by later writes of any block, and the store never shrinks.
class CompressIO : public IBlockIO {
public:
    struct Slot {
        UINT64 offset;
        UINT length;  // bytes reserved; may exceed the zlib stream it holds
    };
    // Makes the store and the per-write temporary streams; null: spooled write streams.
    using StreamCreator = HRESULT (*)(IStream** out);

    explicit CompressIO(StreamCreator creator = nullptr);
    ~CompressIO() override;
    CompressIO(const CompressIO&) = delete;
    CompressIO& operator=(const CompressIO&) = delete;

    HRESULT Initialize(UINT blockSize);
    // A block never written reads as zeros.
    HRESULT ReadBlock(UINT index, BYTE* data) override;
    HRESULT WriteBlock(UINT index, const BYTE* data) override;

    // Places length bytes of source (from its current position) in a slot for the block:
    // its own slot when the bytes are strictly shorter, else the shortest free slot that
    // fits (the earliest freed among equals), else a new slot at the end of the store.
    // Internal to WriteBlock; public so that the slot rules can be checked.
    HRESULT WriteVarLength(UINT index, IStream* source, UINT length);
    bool GetSlot(UINT index, Slot* slot) const;
    size_t GetFreeSlotCount() const { return m_freeSlots.size(); }

private:
    bool m_initialized = false;
    UINT m_blockSize = 0;
    KvComPtr<IStream> m_store;
    std::map<UINT, Slot> m_slots;
    // Length -> offset; equal lengths stay in the order they were freed.
    std::multimap<UINT, UINT64> m_freeSlots;
    StreamCreator m_creator;
};

}  // namespace KVWICKERNEL
