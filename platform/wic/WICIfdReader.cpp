#include "platform/wic/WICCodecs.h"

#include "platform/com/hresult.h"

HRESULT KvWicCreateMetadataReader(REFGUID, DWORD, IStream*, IWICMetadataReader** out) {
    if (out != nullptr) {
        *out = nullptr;
    }
    return WINCODEC_ERR_COMPONENTNOTFOUND;
}
