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
    AlignedBuffer(AlignedBuffer&& other) noexcept : data(other.data), size(other.size) {
        other.data = nullptr;
        other.size = 0;
    }
    AlignedBuffer& operator=(AlignedBuffer&& other) noexcept;

    void Free();
    // Frees, then allocates size zeroed bytes anew.
    void Reset(UINT size);

    BYTE* data = nullptr;
    UINT size = 0;
};

}  // namespace KVWICKERNEL
