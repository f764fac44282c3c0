/*
 * Hands out blocks as views of one file mapping, backed by a temporary file or by the system
 * paging file. Depending on Initialize, GetData either points into a single view of everything or
 * keeps one view per block in the memory manager, mapping on a miss. The contents belong to the
 * section rather than to a view, so eviction and Flush just unmap and write nothing back. A
 * non-null m_section is what marks the object as initialized.
 */
#include <limits>
#include <new>

#include "kernel/MemoryAlloc.h"
#include "kernel/Result.h"
#include "platform/win32/mapping.h"

namespace KVWICKERNEL {

namespace {

// An error code of 0 would otherwise convert to S_OK and hide the failure.
HRESULT HResultFromError(DWORD error) { return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error); }

}  // namespace

FileMappingAlloc::FileMappingAlloc(BlockStorageType kind)
    : m_manager(std::make_shared<NormalManager>()), m_kind(kind) {}

// Goes from the views to the section to the file, each resting on the next. A view that cannot be
// unmapped is logged and stays counted as used memory.
FileMappingAlloc::~FileMappingAlloc() {
    KV_FUNCTION_NAME("KVWICKERNEL::FileMappingAlloc::~FileMappingAlloc");
    if (m_manager) {
        std::vector<MemoryBlockEntry> entries;
        try {
            m_manager->TakeAllBlocks(entries);
        } catch (const std::bad_alloc&) {
            KV_LOG_ERROR(E_OUTOFMEMORY);
        }
        for (const MemoryBlockEntry& e : entries) {
            if (!UnmapViewOfFile(e.data)) {
                KV_LOG_ERROR(HResultFromError(GetLastError()));
                continue;
            }
            KVWICKERNEL_TRACE::UpdateMemoryUsage(m_kind, MemoryAction::Release, m_blockSize);
        }
    }
    if (m_wholeView != nullptr) {
        if (UnmapViewOfFile(m_wholeView)) {
            KVWICKERNEL_TRACE::UpdateMemoryUsage(m_kind, MemoryAction::Release, m_totalSize);
        } else {
            KV_LOG_ERROR(HResultFromError(GetLastError()));
        }
        m_wholeView = nullptr;
    }
    if (m_section != nullptr) {
        CloseHandle(m_section);
        m_section = nullptr;
    }
    m_file.reset();  // closing the temporary file deletes it
    m_manager.reset();
}

// The block size is rounded up to the allocation granularity, because a view may start only at a
// multiple of it. With a granularity of 65536, a request for 100000 bytes gives blocks of 131072.
// The members are set only once the section exists, so a failure before that allows another call.
HRESULT FileMappingAlloc::Initialize(bool useTempFile, UINT blockSize, UINT blockCount,
                                     std::shared_ptr<IMemoryManager> manager) {
    KV_FUNCTION_NAME("KVWICKERNEL::FileMappingAlloc::Initialize");
    if (m_section != nullptr) {
        return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
    }
    if (blockSize == 0 || blockCount == 0) {
        return E_INVALIDARG;
    }
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    const UINT64 granularity = info.dwAllocationGranularity;
    if (granularity == 0) {
        return E_UNEXPECTED;
    }
    // Rounded in 64 bits: near 4 GiB the rounded size would wrap in 32.
    const UINT64 rounded = (static_cast<UINT64>(blockSize) + granularity - 1) / granularity * granularity;
    // Block sizes are kept in 32 bits: a request for 4294967295 bytes rounds up to 4294967296 and
    // is refused.
    if (rounded > std::numeric_limits<UINT>::max()) {
        return E_INVALIDARG;
    }
    // Both factors fit in 32 bits, so the product cannot overflow 64.
    const UINT64 totalSize = rounded * blockCount;

    auto file = std::unique_ptr<FileIO>(new (std::nothrow) FileIO);
    KV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, file.get());
    // Mode 0 makes no file; the object then only records the block size.
    KV_RETURN_IF_FAILED(file->Initialize(useTempFile ? 1 : 0, static_cast<UINT>(rounded), totalSize));

    // INVALID_HANDLE_VALUE asks for a section backed by the paging file. The size is passed as two
    // 32-bit halves, high half first.
    HANDLE section = CreateFileMapping(useTempFile ? file->GetFileHandle() : INVALID_HANDLE_VALUE, nullptr,
                                       PAGE_READWRITE | SEC_COMMIT, static_cast<DWORD>(totalSize >> 32),
                                       static_cast<DWORD>(totalSize), nullptr);
    if (section == nullptr) {
        const DWORD error = GetLastError();
        return error == ERROR_NOT_ENOUGH_MEMORY ? E_OUTOFMEMORY : HResultFromError(error);
    }
    m_section = section;
    m_blockSize = static_cast<UINT>(rounded);
    m_blockCount = blockCount;
    m_totalSize = totalSize;
    m_file = std::move(file);
    // Noted before the move below, which leaves manager empty and would make this test true in
    // every case.
    const bool ownManager = !manager;
    if (manager) {
        m_manager = std::move(manager);
    }
    // With the one-view policy a pointer kept after taking another block would read
    // another tile; where the address space allows, map everything once instead.
    if (ownManager && sizeof(void*) >= 8) {
        // A length of 0 maps the section from the offset to its end, here all of it. If that
        // fails, Initialize still succeeds and blocks are mapped one at a time.
        m_wholeView = static_cast<BYTE*>(MapViewOfFile(m_section, FILE_MAP_WRITE, 0, 0, 0));
        if (m_wholeView != nullptr) {
            KVWICKERNEL_TRACE::UpdateMemoryUsage(m_kind, MemoryAction::Allocate, m_totalSize);
        } else {
            KV_LOG_MESSAGE("Cannot map %llu bytes at once; one block at a time",
                           static_cast<unsigned long long>(m_totalSize));
        }
    }
    return S_OK;
}

// Mode 1 marks the block as modified in the manager but does not clear it: the caller sees the
// section's present content in either mode.
HRESULT FileMappingAlloc::GetData(UINT index, BYTE** data, int mode) {
    KV_TRACE_SCOPE("KVWICKERNEL::FileMappingAlloc::GetData", 0xFE);
    if (m_section == nullptr) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    if (data == nullptr || index >= m_blockCount) {
        return E_INVALIDARG;
    }
    // With the whole view the manager is bypassed, and pointers stay valid until the object is
    // destroyed. Block 3 of 131072-byte blocks is at offset 393216.
    if (m_wholeView != nullptr) {
        *data = m_wholeView + static_cast<size_t>(m_blockSize) * index;
        return S_OK;
    }
    MemoryBlockEntry entry{nullptr, kNoBlock, mode == 1 ? 1 : 0};
    m_manager->FindBlock(index, entry);
    if (entry.data != nullptr) {
        *data = entry.data;
        return S_OK;
    }
    return GetDataCore(index, data, mode);
}

HRESULT FileMappingAlloc::GetDataCore(UINT index, BYTE** data, int mode) {
    KV_FUNCTION_NAME("KVWICKERNEL::FileMappingAlloc::GetDataCore");
    *data = nullptr;
    // Computed in 64 bits, since a section may exceed 4 GiB; the two halves are passed separately
    // below.
    const UINT64 offset = static_cast<UINT64>(m_blockSize) * index;
    BYTE* view = nullptr;
    for (;;) {
        view = static_cast<BYTE*>(MapViewOfFile(m_section, FILE_MAP_WRITE, static_cast<DWORD>(offset >> 32),
                                                static_cast<DWORD>(offset), m_blockSize));
        if (view != nullptr) {
            break;
        }
        const DWORD error = GetLastError();
        // Only a shortage of memory can be cured by unmapping other views, so other errors are
        // returned at once.
        if (error != ERROR_NOT_ENOUGH_MEMORY) {
            return HResultFromError(error);
        }
        // Address space is short: give up cached views until this one fits.
        KV_RETURN_IF_FAILED(FreeDataCore());
    }
    KVWICKERNEL_TRACE::UpdateMemoryUsage(m_kind, MemoryAction::Allocate, m_blockSize);
    const HRESULT hr = CacheData(MemoryBlockEntry{view, index, mode == 1 ? 1 : 0});
    // The manager did not take the view, so nobody else would unmap it; the usage counted above is
    // taken back with it.
    if (FAILED(hr)) {
        UnmapViewOfFile(view);
        KVWICKERNEL_TRACE::UpdateMemoryUsage(m_kind, MemoryAction::Release, m_blockSize);
        return hr;
    }
    *data = view;
    return S_OK;
}

// Passes FreeDataCore along as the step that makes room in the manager.
HRESULT FileMappingAlloc::CacheData(const MemoryBlockEntry& entry) {
    KV_FUNCTION_NAME("KVWICKERNEL::FileMappingAlloc::CacheData");
    KV_RETURN_IF_FAILED(AddBlockEvicting(*m_manager, entry, [this] { return FreeDataCore(); }));
    return S_OK;
}

// Gives up one unused view. The dirty mark is not looked at, because changes made through the view
// are already part of the section. E_UNEXPECTED means that no unused view was left, which ends the
// loop in GetDataCore.
HRESULT FileMappingAlloc::FreeDataCore() {
    KV_FUNCTION_NAME("KVWICKERNEL::FileMappingAlloc::FreeDataCore");
    MemoryBlockEntry victim;
    if (!m_manager->PopUnused(victim)) {
        return E_UNEXPECTED;
    }
    if (!UnmapViewOfFile(victim.data)) {
        KV_LOG_ERROR(HResultFromError(GetLastError()));
        return S_OK;
    }
    KVWICKERNEL_TRACE::UpdateMemoryUsage(m_kind, MemoryAction::Release, m_blockSize);
    return S_OK;
}

HRESULT FileMappingAlloc::FreeData(UINT index) {
    KV_TRACE_SCOPE("KVWICKERNEL::FileMappingAlloc::FreeData", 0xFE);
    if (m_section == nullptr) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    if (index >= m_blockCount) {
        return E_INVALIDARG;
    }
    // Nothing was recorded per block, so there is nothing to give back, and ReleaseBlock would not
    // know the index.
    if (m_wholeView != nullptr) {
        return S_OK;
    }
    return m_manager->ReleaseBlock(index);
}

// Unmaps the cached views that are not in use; those in use remain mapped. With the whole view the
// manager holds no blocks, and the call changes nothing.
HRESULT FileMappingAlloc::Flush() {
    KV_FUNCTION_NAME("KVWICKERNEL::FileMappingAlloc::Flush");
    if (m_section == nullptr) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    std::vector<MemoryBlockEntry> entries;
    try {
        m_manager->TakeUnusedBlocks(entries);
    } catch (const std::bad_alloc&) {
        KV_RETURN_HR(E_OUTOFMEMORY);
    }
    for (const MemoryBlockEntry& e : entries) {
        if (!UnmapViewOfFile(e.data)) {
            KV_LOG_ERROR(HResultFromError(GetLastError()));
            // The remaining views are still unmapped, and the failed one stays in the usage count.
            continue;
        }
        KVWICKERNEL_TRACE::UpdateMemoryUsage(m_kind, MemoryAction::Release, m_blockSize);
    }
    return S_OK;
}

}  // namespace KVWICKERNEL
