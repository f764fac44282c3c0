// A 16-byte-aligned, zero-filled work buffer that owns its block.
#pragma once

#include "platform/com/types.h"

namespace KVWICKERNEL {

class AlignedBuffer {
public:
    AlignedBuffer() = default;
    // Allocates size bytes (none for 0); data stays null when the allocation fails,
    // and callers report E_OUTOFMEMORY themselves.
    explicit AlignedBuffer(UINT size) { Reset(size); }
    ~AlignedBuffer() { Free(); }
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    AlignedBuffer(AlignedBuffer&& other) noexcept : data(other.data), size(other.size), m_block(other.m_block) {
        other.data = nullptr;
        other.size = 0;
        other.m_block = nullptr;
    }
    AlignedBuffer& operator=(AlignedBuffer&& other) noexcept;

    void Free();
    // Frees, then allocates size zeroed bytes anew.
    void Reset(UINT size);
    // Reset, with data 16 bytes past a 32-byte boundary: for blocks libtiff decodes
    // JPEG data into that are read again at once. libjpeg-turbo writes rows that
    // start on a 32-byte boundary with non-temporal stores, which leave the caches:
    // the reads after them come from memory, and the stores themselves slow down
    // where the block is still cached from the band before.
    void ResetOffCacheLine(UINT size);

    BYTE* data = nullptr;
    UINT size = 0;

private:
    void Allocate(UINT size, UINT lead);
    void* m_block = nullptr;  // what was allocated: data, or 16 bytes before it
};

}  // namespace KVWICKERNEL
