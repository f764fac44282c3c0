/*
 * Forwards block access to a shared allocator and turns its HRESULT failures into log lines and
 * null pointers. ReadAccess and ModifyAccess differ only in the last argument they pass to
 * GetData, and a block taken through either is given back with Unaccess. ReadBlock and WriteBlock
 * do the take, the copy and the give-back in one call.
 */
#include <cstring>

#include "kernel/BlockStorage.h"
#include "kernel/Result.h"

namespace KVWICKERNEL {

BlockStorageImpl::BlockStorageImpl(std::shared_ptr<IMemoryAlloc> allocator) : m_allocator(std::move(allocator)) {}

BlockStorageImpl::~BlockStorageImpl() { Release(); }

// Only records the two sizes. The allocator has to be initialized with the same values beforehand,
// because ReadBlock and WriteBlock copy m_blockSize bytes through the pointer it returns.
HRESULT BlockStorageImpl::Initialize(UINT blockSize, UINT blockCount) {
    if (blockSize == 0 || blockCount == 0) {
        return E_INVALIDARG;
    }
    m_blockSize = blockSize;
    m_blockCount = blockCount;
    return S_OK;
}

HRESULT BlockStorageImpl::Release() {
    // Gives up this storage's share only. The destructor calls Release again, which is harmless
    // because resetting an empty pointer does nothing.
    m_allocator.reset();
    m_blockSize = 0;
    m_blockCount = 0;
    return S_OK;
}

BYTE* BlockStorageImpl::ReadAccess(UINT index) {
    KV_FUNCTION_NAME("KVWICKERNEL::BlockStorageImpl::ReadAccess");
    BYTE* data = nullptr;
    const HRESULT hr = m_allocator ? m_allocator->GetData(index, &data, 0) : WINCODEC_ERR_NOTINITIALIZED;
    if (FAILED(hr)) {
        KV_LOG_ERROR(hr);
        return nullptr;
    }
    return data;
}

BYTE* BlockStorageImpl::ModifyAccess(UINT index) {
    KV_FUNCTION_NAME("KVWICKERNEL::BlockStorageImpl::ModifyAccess");
    BYTE* data = nullptr;
    const HRESULT hr = m_allocator ? m_allocator->GetData(index, &data, 1) : WINCODEC_ERR_NOTINITIALIZED;
    if (FAILED(hr)) {
        KV_LOG_ERROR(hr);
        return nullptr;
    }
    return data;
}

void BlockStorageImpl::Unaccess(UINT index) {
    KV_FUNCTION_NAME("KVWICKERNEL::BlockStorageImpl::Unaccess");
    const HRESULT hr = m_allocator ? m_allocator->FreeData(index) : WINCODEC_ERR_NOTINITIALIZED;
    if (FAILED(hr)) {
        KV_LOG_ERROR(hr);
    }
}

void BlockStorageImpl::ReadBlock(UINT index, BYTE* destination, UINT size) {
    // The zero test matters after Release, when m_blockSize is 0 and a size of 0 would otherwise
    // match it.
    if (destination == nullptr || size != m_blockSize || size == 0) {
        return;
    }
    const BYTE* block = ReadAccess(index);
    if (block == nullptr) {
        return;
    }
    std::memcpy(destination, block, m_blockSize);
    Unaccess(index);
}

void BlockStorageImpl::WriteBlock(UINT index, const BYTE* source, UINT size) {
    if (source == nullptr || size != m_blockSize || size == 0) {
        return;
    }
    BYTE* block = ModifyAccess(index);
    // The failure is already logged and no block was taken, so there is nothing to give back.
    if (block == nullptr) {
        return;
    }
    std::memcpy(block, source, m_blockSize);
    Unaccess(index);
}

}  // namespace KVWICKERNEL
