/*
 * Keeps metadata readers in the order they were added and answers count, index and format queries
 * from that list; the container format is GUID_NULL until Initialize sets it.
 */
#include "tiff/CMetadataReaderCollection.h"

HRESULT CMetadataReaderCollection::GetContainerFormat(GUID* format) {
    if (format == nullptr) {
        return E_POINTER;
    }
    *format = m_container;
    return S_OK;
}

HRESULT CMetadataReaderCollection::GetCount(UINT* count) {
    if (count == nullptr) {
        return E_POINTER;
    }
    *count = static_cast<UINT>(m_readers.size());
    return S_OK;
}

HRESULT CMetadataReaderCollection::GetReaderByIndex(UINT index, IWICMetadataReader** reader) {
    if (reader == nullptr) {
        return E_POINTER;
    }
    *reader = nullptr;
    if (index >= m_readers.size()) {
        return WINCODEC_ERR_VALUEOUTOFRANGE;
    }
    // QueryInterface adds a reference for the caller, who must release it; the list's own entry is
    // not given away.
    return m_readers[index]->QueryInterface(KV_IID_OF(IWICMetadataReader), reinterpret_cast<void**>(reader));
}

HRESULT CMetadataReaderCollection::Initialize(const GUID& container) {
    m_container = container;
    return S_OK;
}

HRESULT CMetadataReaderCollection::AddReader(IWICMetadataReader* reader) {
    if (reader == nullptr) {
        return E_INVALIDARG;
    }
    m_readers.emplace_back(reader);
    return S_OK;
}
