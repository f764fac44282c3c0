// GUIDs and interface identifiers. KV_IID_OF(T) stands in for __uuidof(T): every
// interface declares its id once with KV_DECLARE_IID.
#pragma once

#include <cstring>
#include <functional>

#include "platform/com/types.h"

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) {
        return false;
    }
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i]) {
            return false;
        }
    }
    return true;
}
constexpr bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }
// Orders GUIDs by their bytes, for sorted tables and maps.
inline bool operator<(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }

namespace kvguid_detail {
constexpr uint32_t Hex(char c) {
    return (c >= '0' && c <= '9') ? uint32_t(c - '0')
         : (c >= 'a' && c <= 'f') ? uint32_t(c - 'a' + 10)
         : (c >= 'A' && c <= 'F') ? uint32_t(c - 'A' + 10)
                                  : throw "bad hex digit in GUID text";
}
constexpr uint32_t HexN(const char* s, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        v = (v << 4) | Hex(s[i]);
    }
    return v;
}
}  // namespace kvguid_detail

// Parses "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (no braces) at compile time.
constexpr GUID KvMakeGuid(const char (&s)[37]) {
    using namespace kvguid_detail;
    if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') {
        throw "bad GUID text";
    }
    GUID g{HexN(s, 8), uint16_t(HexN(s + 9, 4)), uint16_t(HexN(s + 14, 4)), {}};
    g.Data4[0] = uint8_t(HexN(s + 19, 2));
    g.Data4[1] = uint8_t(HexN(s + 21, 2));
    for (int i = 0; i < 6; ++i) {
        g.Data4[2 + i] = uint8_t(HexN(s + 24 + 2 * i, 2));
    }
    return g;
}

inline constexpr GUID GUID_NULL{};
inline constexpr IID IID_NULL{};

// Interface ids are found by argument-dependent lookup on a tag of the exact type,
// so an interface may be declared in any namespace and never inherits its base's id.
template <class T>
struct KvIidTag {};

#define KV_IID_OF(T) (KvIidOfType(::KvIidTag<T>{}))

// Declares the id of an interface that was declared before; also defines IID_<Itf>.
// Use it in the interface's own namespace.
#define KV_DECLARE_IID(Itf, text)                                               \
    constexpr IID KvIidOfType(::KvIidTag<Itf>) { return ::KvMakeGuid(text); }   \
    inline constexpr IID IID_##Itf = ::KvMakeGuid(text)

template <>
struct std::hash<GUID> {
    size_t operator()(const GUID& g) const noexcept {
        uint64_t a, b;
        std::memcpy(&a, &g, 8);
        std::memcpy(&b, reinterpret_cast<const char*>(&g) + 8, 8);
        return std::hash<uint64_t>()(a * 0x9E3779B97F4A7C15ull ^ b);
    }
};
