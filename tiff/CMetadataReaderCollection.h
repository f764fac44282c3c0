// A minimal metadata block reader over an ordered list of metadata readers: the TIFF
// class hands a page's IFD reader out in one of these, with container format TIFF.
#pragma once

#include <vector>

#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/wic/wincodec.h"

class CMetadataReaderCollection final : public KvComObject<IWICMetadataBlockReader> {
public:
    HRESULT GetContainerFormat(GUID* format) override;
    HRESULT GetCount(UINT* count) override;
    HRESULT GetReaderByIndex(UINT index, IWICMetadataReader** reader) override;
    HRESULT GetEnumerator(IEnumUnknown**) override { return E_NOTIMPL; }

    virtual HRESULT Initialize(const GUID& container);
    virtual HRESULT AddReader(IWICMetadataReader* reader);

private:
    GUID m_container = GUID_NULL;
    std::vector<KvComPtr<IWICMetadataReader>> m_readers;
};
