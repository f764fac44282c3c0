// COM runtime services: apartments, task memory, GUID creation and formatting.
// Class creation (CoCreateInstance) is provided by the imaging layer, whose factory
// is the only creatable class on this platform.
#pragma once

#include "platform/com/bstr.h"
#include "platform/com/exports.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"

enum COINIT : DWORD {
    COINIT_MULTITHREADED = 0x0,
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8,
};
inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;

// S_OK on a thread's first call, S_FALSE on later ones with the same model,
// RPC_E_CHANGED_MODE when the model differs. Apartments have no other effect here:
// every object of this platform is free-threaded.
HRESULT CoInitializeEx(void* pvReserved, DWORD dwCoInit);
void CoUninitialize();

// C linkage: C callers free what a stream's Stat hands out and allocate the name of
// their own Stat.
extern "C" KVI_API void* CoTaskMemAlloc(SIZE_T cb);
void* CoTaskMemRealloc(void* pv, SIZE_T cb);
extern "C" KVI_API void CoTaskMemFree(void* pv);

// A random (version 4) GUID.
HRESULT CoCreateGuid(GUID* pguid);
// Writes "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper-case hex) and its terminator;
// returns the characters written including the terminator (39), or 0 when cchMax is short.
int StringFromGUID2(REFGUID rguid, char* lpsz, int cchMax);
