// Pixel blocks: the memory an in-memory bitmap keeps its rows in.
//
// Blocks of 2 MiB or more are advised to the kernel for transparent huge pages, so
// that the first touch of a large result faults in 2 MiB at a time instead of
// 4 KiB; blocks of kDirectMapBytes or more are mapped on their own at a 2 MiB
// boundary, so that every page of them can be huge. Smaller large blocks come from
// the heap, which reuses them from one image to the next, and only their 2 MiB
// aligned interior is advised. A kernel that refuses the advice changes nothing but
// speed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/types.h"

namespace KvPixelMemory {

constexpr uint64_t kHugePageBytes = uint64_t{1} << 21;
constexpr uint64_t kDirectMapBytes = uint64_t{32} << 20;

// A block of size bytes, 16-byte aligned (2 MiB aligned from kDirectMapBytes on);
// zero-filled when zeroed is true, else holding whatever the memory held. Null when
// size is 0, does not fit the address space, or cannot be had.
BYTE* Allocate(uint64_t size, bool zeroed);

// Frees a block from Allocate, given the same size; null does nothing.
void Free(BYTE* block, uint64_t size);

// Asks for huge pages on the whole 2 MiB pages inside [start, start + size).
void AdviseHugePages(void* start, uint64_t size);

}  // namespace KvPixelMemory
