// Placeholder until the factory is in: the one creatable class is the imaging factory.
#include "platform/wic/wincodec.h"

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD, REFIID, LPVOID* ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (pUnkOuter != nullptr) {
        return CLASS_E_NOAGGREGATION;
    }
    (void)rclsid;
    return REGDB_E_CLASSNOTREG;
}
