/*
 * Keeps an apartment model and a call count for each thread, hands out task memory from the C heap
 * and builds GUIDs from the kernel's random bytes. CoInitializeEx and CoUninitialize share the two
 * thread-local variables, so their calls must pair up on the same thread.
 */
#include "platform/com/com.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
thread_local int t_apartment = -1;  // COINIT model of the thread, -1 before CoInitializeEx
thread_local int t_initCount = 0;
}  // namespace

HRESULT CoInitializeEx(void* /*pvReserved*/, DWORD dwCoInit) {
    const int model = (dwCoInit & COINIT_APARTMENTTHREADED) ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED;
    // A refused call leaves the count alone, so it must not be matched by a CoUninitialize.
    if (t_apartment >= 0 && t_apartment != model) {
        return RPC_E_CHANGED_MODE;
    }
    t_apartment = model;
    return t_initCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    if (t_initCount > 0 && --t_initCount == 0) {
        t_apartment = -1;
    }
}

// Asking for at least one byte means null can only signal failure, even for cb == 0.
void* CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb == 0 ? 1 : cb); }
void* CoTaskMemRealloc(void* pv, SIZE_T cb) { return std::realloc(pv, cb == 0 ? 1 : cb); }
void CoTaskMemFree(void* pv) { std::free(pv); }

HRESULT CoCreateGuid(GUID* pguid) {
    if (pguid == nullptr) {
        return E_INVALIDARG;
    }
    unsigned char bytes[16];
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop runs
    // until all 16 are in.
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return E_FAIL;
        }
        got += static_cast<size_t>(n);
    }
    std::memcpy(pguid, bytes, sizeof bytes);
    // Only the top four bits change: 0xABCD becomes 0x4BCD.
    pguid->Data3 = static_cast<uint16_t>((pguid->Data3 & 0x0FFF) | 0x4000);          // version 4
    pguid->Data4[0] = static_cast<uint8_t>((pguid->Data4[0] & 0x3F) | 0x80);        // RFC 4122 variant
    return S_OK;
}

int StringFromGUID2(REFGUID g, char* lpsz, int cchMax) {
    if (lpsz == nullptr || cchMax < 39) {
        return 0;
    }
    std::snprintf(lpsz, 39, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return 39;
}
