#include "platform/win32/pixelmemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace KvPixelMemory {

namespace {

// A fresh anonymous mapping of size bytes starting at a 2 MiB boundary: a larger
// range is mapped and the parts before the boundary and after the block are given
// back. Its pages read as zero until written.
BYTE* MapAligned(uint64_t size) {
    const uint64_t reserve = size + kHugePageBytes;
    if (reserve < size || reserve > SIZE_MAX) {
        return nullptr;
    }
    void* mapped = mmap(nullptr, size_t(reserve), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        return nullptr;
    }
    const uintptr_t base = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t start = (base + kHugePageBytes - 1) & ~uintptr_t(kHugePageBytes - 1);
    const uintptr_t end = base + uintptr_t(reserve);
    // The block's end on a page boundary; the mapping's own size is a multiple of pages.
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t blockEnd = (start + uintptr_t(size) + page - 1) & ~(page - 1);
    if (start > base) {
        munmap(mapped, start - base);
    }
    if (end > blockEnd) {
        munmap(reinterpret_cast<void*>(blockEnd), end - blockEnd);
    }
    BYTE* block = reinterpret_cast<BYTE*>(start);
    AdviseHugePages(block, size);
    return block;
}

BYTE* FromHeap(uint64_t size, bool zeroed) {
    void* p = zeroed ? std::calloc(1, size_t(size)) : std::malloc(size_t(size));
    if (p != nullptr && reinterpret_cast<uintptr_t>(p) % 16 != 0) {
        std::free(p);
        p = nullptr;
        if (posix_memalign(&p, 16, size_t(size)) != 0) {
            return nullptr;
        }
        if (zeroed) {
            std::memset(p, 0, size_t(size));
        }
    }
    return static_cast<BYTE*>(p);
}

}  // namespace

void AdviseHugePages(void* start, uint64_t size) {
    const uintptr_t begin = reinterpret_cast<uintptr_t>(start);
    const uintptr_t first = (begin + kHugePageBytes - 1) & ~uintptr_t(kHugePageBytes - 1);
    const uintptr_t last = (begin + uintptr_t(size)) & ~uintptr_t(kHugePageBytes - 1);
    if (last > first) {
        (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
}

BYTE* Allocate(uint64_t size, bool zeroed) {
    if (size == 0 || size > SIZE_MAX) {
        return nullptr;
    }
    if (size >= kDirectMapBytes) {
        return MapAligned(size);  // zero either way
    }
    BYTE* block = FromHeap(size, zeroed);
    if (block != nullptr && size >= kHugePageBytes) {
        AdviseHugePages(block, size);
    }
    return block;
}

void Free(BYTE* block, uint64_t size) {
    if (block == nullptr) {
        return;
    }
    if (size >= kDirectMapBytes) {
        munmap(block, size_t(size));
    } else {
        std::free(block);
    }
}

}  // namespace KvPixelMemory
