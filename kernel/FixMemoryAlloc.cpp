#include <cstdlib>
#include <limits>
#include <new>

#include "kernel/MemoryAlloc.h"
#include "kernel/Result.h"
#include "platform/win32/error.h"

namespace KVWICKERNEL {

FixMemoryAlloc::FixMemoryAlloc(BlockStorageType kind) : m_io(std::make_shared<EmptyIO>()), m_kind(kind) {}

FixMemoryAlloc::~FixMemoryAlloc() {
    KV_FUNCTION_NAME("KVWICKERNEL::FixMemoryAlloc::~FixMemoryAlloc");
    if (m_buffer == nullptr) {
        return;
    }
    for (UINT i = 0; i < m_blockCount; ++i) {
        if (m_dirty[i] == 1) {
            KV_LOG_IF_FAILED(m_io->WriteBlock(i, m_buffer + static_cast<size_t>(m_blockSize) * i));
        }
    }
    std::free(m_buffer);
    m_buffer = nullptr;
    KVWICKERNEL_TRACE::UpdateMemoryUsage(m_kind, MemoryAction::Release,
                                         static_cast<UINT64>(m_blockSize) * m_blockCount);
}

HRESULT FixMemoryAlloc::Initialize(UINT blockSize, UINT blockCount, std::shared_ptr<IBlockIO> io) {
    if (m_buffer != nullptr) {
        return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
    }
    if (blockSize == 0 || blockCount == 0) {
        return E_INVALIDARG;
    }
    const UINT64 size = static_cast<UINT64>(blockSize) * blockCount;
    if (size > std::numeric_limits<UINT>::max()) {
        return E_OUTOFMEMORY;
    }
    try {
        m_taken.assign(blockCount, false);
        m_dirty.assign(blockCount, 0);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    m_buffer = static_cast<BYTE*>(std::calloc(1, static_cast<size_t>(size)));
    if (m_buffer == nullptr) {
        return E_OUTOFMEMORY;
    }
    m_blockSize = blockSize;
    m_blockCount = blockCount;
    KVWICKERNEL_TRACE::UpdateMemoryUsage(m_kind, MemoryAction::Allocate, size);
    if (io) {
        m_io = std::move(io);
    }
    return S_OK;
}

HRESULT FixMemoryAlloc::GetData(UINT index, BYTE** data, int mode) {
    KV_TRACE_SCOPE("KVWICKERNEL::FixMemoryAlloc::GetData", 0xFE);
    if (m_buffer == nullptr) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    if (data == nullptr || index >= m_blockCount) {
        return E_INVALIDARG;
    }
    BYTE* block = m_buffer + static_cast<size_t>(m_blockSize) * index;
    *data = block;
    if (mode == 1) {
        m_dirty[index] = 1;
    }
    if (!m_taken[index]) {
        m_taken[index] = true;
        if (mode == 0) {
            // The heap block is the data; a back end only mirrors it.
            KV_LOG_IF_FAILED(m_io->ReadBlock(index, block));
        }
    }
    return S_OK;
}

HRESULT FixMemoryAlloc::FreeData(UINT index) {
    KV_TRACE_SCOPE("KVWICKERNEL::FixMemoryAlloc::FreeData", 0xFE);
    if (m_buffer == nullptr) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    if (index >= m_blockCount) {
        return E_INVALIDARG;
    }
    if (!m_taken[index]) {
        return E_UNEXPECTED;
    }
    m_taken[index] = false;
    if (m_dirty[index] == 1) {
        KV_LOG_IF_FAILED(m_io->WriteBlock(index, m_buffer + static_cast<size_t>(m_blockSize) * index));
    }
    return S_OK;
}

HRESULT FixMemoryAlloc::Flush() { return S_OK; }

}  // namespace KVWICKERNEL
