// The process-wide imaging factory through which the engine makes every WIC object.
//
// It wraps the system imaging factory, which is created once, on first use, on a
// dedicated thread that enters a single-threaded apartment and then stays blocked
// for the life of the process. Every creation is the system factory's except two:
// CreateBitmap gives the engine's own bitmap and CreateFormatConverter the engine's
// own converter. The vendor operations let a caller still ask for the system's
// (GUID_VendorMicrosoftBuiltIn) or name the engine's explicitly (null or
// KV_GUID_VendorKestrava).
#pragma once

#include "platform/com/guid.h"
#include "platform/com/unknown.h"
#include "platform/wic/wincodec.h"

struct IWICVendorImagingFactory : IWICComponentFactory {
    using KvBase = IWICComponentFactory;
    virtual HRESULT CreateVendorFormatConverter(const GUID* vendor, IWICFormatConverter** out) = 0;
    virtual HRESULT CreateVendorBitmap(const GUID* vendor, UINT width, UINT height, REFWICPixelFormatGUID format,
                                       WICBitmapCreateCacheOption option, IWICBitmap** out) = 0;

protected:
    ~IWICVendorImagingFactory() = default;
};
KV_DECLARE_IID(IWICVendorImagingFactory, "e1d14bbb-a238-4db1-8e91-755793c16b47");
KV_ASSERT_COM_LAYOUT(IWICVendorImagingFactory);

// The engine's vendor: a vendor argument that is null or equal to it selects the
// engine's own objects.
inline constexpr GUID KV_GUID_VendorKestrava = KvMakeGuid("88eb9ee1-ae51-4976-bb29-182559fd3e41");

namespace KVWICKERNEL_UTILITY {

// One reference to the wrapping factory (E_POINTER for a null out). When the system
// factory could not be created, reports the failure on every call and gives E_FAIL;
// creation is tried once per process only.
HRESULT GetImagingFactory(IWICImagingFactory** out);

// The once-only set-up, the body of the apartment thread, and the failure message
// ("KvWicUtil.DLL factory object initialization failed. Caller thread: %d.
// Apartment thread: %d.\n", to the debugger output and to stdout).
void InitializeImagingFactory();
void ImagingFactoryApartmentThread();
void ReportImagingFactoryFailure();

// For tests, in a process of their own; both take effect only before the first
// GetImagingFactory of the process. The first makes the apartment thread behave as
// if the system factory could not be created; the second lets it create the system
// factory with the given function instead of CoCreateInstance.
void KvTestHook_FailImagingFactoryCreation();
using KvSystemFactoryCreator = HRESULT (*)(IWICImagingFactory** out);
void KvTestHook_SetSystemFactoryCreator(KvSystemFactoryCreator creator);

}  // namespace KVWICKERNEL_UTILITY

using KVWICKERNEL_UTILITY::GetImagingFactory;

// Created before and destroyed after using the factory; it has no effect.
class ImagingFactoryGuard {
public:
    ImagingFactoryGuard() = default;
    ~ImagingFactoryGuard() = default;
    ImagingFactoryGuard(const ImagingFactoryGuard&) = delete;
    ImagingFactoryGuard& operator=(const ImagingFactoryGuard&) = delete;
};
