#include "kernel/AlignedBuffer.h"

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
    void* block = nullptr;
    if (posix_memalign(&block, 16, newSize) != 0) {
        return;
    }
    std::memset(block, 0, newSize);
    data = static_cast<BYTE*>(block);
    size = newSize;
}

}  // namespace KVWICKERNEL
