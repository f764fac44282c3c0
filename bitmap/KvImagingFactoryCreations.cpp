// The factory's own creations. Until the engine's standalone bitmap and converter
// resolver take these over, both are the system factory's objects, reached through
// the vendor operations with the system's vendor.
#include "bitmap/KvImagingFactoryCreations.h"

#include "bitmap/KestravaImagingFactory.h"
#include "platform/com/comptr.h"

namespace {

HRESULT GetVendorFactory(IWICVendorImagingFactory** out) {
    KvComPtr<IWICImagingFactory> factory;
    const HRESULT hr = KVWICKERNEL_UTILITY::GetImagingFactory(factory.put());
    if (FAILED(hr)) {
        return hr;
    }
    return factory.QueryInterface(out);
}

}  // namespace

HRESULT KvCreateEngineBitmap(UINT width, UINT height, REFWICPixelFormatGUID format, IWICBitmap** out) {
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    KvComPtr<IWICVendorImagingFactory> factory;
    const HRESULT hr = GetVendorFactory(factory.put());
    if (FAILED(hr)) {
        return hr;
    }
    return factory->CreateVendorBitmap(&GUID_VendorMicrosoftBuiltIn, width, height, format, WICBitmapCacheOnLoad,
                                       out);
}

HRESULT KvCreateEngineFormatConverter(IWICFormatConverter** out) {
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    KvComPtr<IWICVendorImagingFactory> factory;
    const HRESULT hr = GetVendorFactory(factory.put());
    if (FAILED(hr)) {
        return hr;
    }
    return factory->CreateVendorFormatConverter(&GUID_VendorMicrosoftBuiltIn, out);
}
