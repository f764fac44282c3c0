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
        m_block = other.m_block;
        other.data = nullptr;
        other.size = 0;
        other.m_block = nullptr;
    }
    return *this;
}

void AlignedBuffer::Free() {
    std::free(m_block);
    m_block = nullptr;
    data = nullptr;
    size = 0;
}

void AlignedBuffer::Reset(UINT newSize) { Allocate(newSize, 0); }

void AlignedBuffer::ResetOffCacheLine(UINT newSize) { Allocate(newSize, 16); }

// lead: 0 for any 16-byte-aligned start, 16 for a start 16 bytes past a 32-byte one.
void AlignedBuffer::Allocate(UINT newSize, UINT lead) {
    Free();
    if (newSize == 0) {
        return;
    }
    const size_t total = size_t{newSize} + lead;
    // calloc hands out large blocks as fresh zero pages without writing them, which
    // matters for image-sized buffers; its blocks are 16-byte aligned on this platform,
    // and the aligned path stays for any that are not.
    void* block = std::calloc(1, total);
    if (block != nullptr && reinterpret_cast<uintptr_t>(block) % 16 != 0) {
        std::free(block);
        block = nullptr;
        if (posix_memalign(&block, 32, total) != 0) {
            return;
        }
        std::memset(block, 0, total);
    }
    if (block == nullptr) {
        return;
    }
    m_block = block;
    BYTE* start = static_cast<BYTE*>(block);
    if (lead != 0 && reinterpret_cast<uintptr_t>(start) % 32 == 0) {
        start += lead;
    }
    data = start;
    size = newSize;
}

}  // namespace KVWICKERNEL
