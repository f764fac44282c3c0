// Windows base types on an LP64 platform: every Win32 32-bit type is 32-bit here
// too (never `long`), so records keep their published sizes.
#pragma once

#include <cstddef>
#include <cstdint>

using BYTE = uint8_t;
using BOOLEAN = uint8_t;
using CHAR = char;
using UCHAR = uint8_t;
using SHORT = int16_t;
using USHORT = uint16_t;
using WORD = uint16_t;
using INT = int32_t;
using UINT = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using DWORD = uint32_t;
using BOOL = int32_t;
using FLOAT = float;
using DOUBLE = double;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using INT64 = int64_t;
using UINT64 = uint64_t;
using DWORD64 = uint64_t;
using INT_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using ULONG_PTR = uintptr_t;
using SIZE_T = size_t;
using HRESULT = int32_t;
using SCODE = int32_t;
using LCID = uint32_t;
using REGSAM = uint32_t;

// Text is UTF-8 throughout the engine.
using LPSTR = char*;
using LPCSTR = const char*;
using LPOLESTR = char*;
using LPCOLESTR = const char*;
using OLECHAR = char;
using LPVOID = void*;
using LPCVOID = const void*;

using HANDLE = void*;
using HGLOBAL = void*;
using HMODULE = void*;
using HKEY = void*;

#ifndef TRUE
// Guarded because another header may already define these macros. BOOL is a 32-bit integer, so
// test a BOOL against zero rather than for equality with TRUE.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// All bits set, not null, so a null test does not detect it. It is const rather than constexpr
// because reinterpret_cast is not allowed in a constant expression.
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// Both views share the same eight bytes. On a little-endian machine a QuadPart of
// 0x0000000100000002 reads as HighPart 1 and LowPart 2; HighPart is signed because it carries the
// sign of the whole value.
union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};

union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};

// Two 32-bit halves need only 4-byte alignment, so combine them as (high << 32) | low in 64-bit
// arithmetic rather than casting a pointer to a 64-bit integer.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

// Blue comes first in memory, the reverse of the A, R, G, B member order of the Color type.
struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

struct POINT {
    LONG x;
    LONG y;
};

struct SIZE {
    LONG cx;
    LONG cy;
};

static_assert(sizeof(LONG) == 4 && sizeof(ULONG) == 4 && sizeof(DWORD) == 4 && sizeof(HRESULT) == 4);
static_assert(sizeof(LARGE_INTEGER) == 8 && sizeof(ULARGE_INTEGER) == 8 && sizeof(FILETIME) == 8);
static_assert(sizeof(SYSTEMTIME) == 16 && sizeof(RGBQUAD) == 4 && sizeof(RECT) == 16);
