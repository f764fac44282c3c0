#include "kernel/AlignedBuffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace KVWICKERNEL {

AlignedBuffer& AlignedBuffer::operator=(AlignedBuffer&& other) noexcept {
    if (this != &other) {
        Free();
        data = other.data;
        size = other.size;
        other.data = nullptr;
        other.size = 0;
    }
    return *this;
}

void AlignedBuffer::Free() {
    std::free(data);
    data = nullptr;
    size = 0;
}

void AlignedBuffer::Reset(UINT newSize) {
    Free();
    if (newSize == 0) {
        return;
    }
    // calloc hands out large blocks as fresh zero pages without writing them, which
    // matters for image-sized buffers; its blocks are 16-byte aligned on this platform,
    // and the aligned path stays for any that are not.
    void* block = std::calloc(1, newSize);
    if (block != nullptr && reinterpret_cast<uintptr_t>(block) % 16 != 0) {
        std::free(block);
        block = nullptr;
        if (posix_memalign(&block, 16, newSize) != 0) {
            return;
        }
        std::memset(block, 0, newSize);
    }
    if (block == nullptr) {
        return;
    }
    data = static_cast<BYTE*>(block);
    size = newSize;
}

}  // namespace KVWICKERNEL
