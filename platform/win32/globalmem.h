// Global-memory handles with the Win32 meanings, as packed DIBs travel in them.
//
// A GMEM_MOVEABLE block is known by an opaque handle and reached through
// GlobalLock, which counts its locks; a GMEM_FIXED block's handle is its address
// (locking it returns that address and counts nothing). Handles are checked
// against the live blocks, so a stale or foreign handle fails cleanly with
// ERROR_INVALID_HANDLE. Every failure sets a non-zero last error. All functions are
// thread-safe; the bytes of a block are the caller's to synchronise.
#pragma once

#include "platform/com/types.h"
#include "platform/win32/error.h"

inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_NOCOMPACT = 0x0010;
inline constexpr UINT GMEM_NODISCARD = 0x0020;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GMEM_MODIFY = 0x0080;
inline constexpr UINT GMEM_DISCARDABLE = 0x0100;
inline constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
inline constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;

// GlobalFlags results.
inline constexpr UINT GMEM_LOCKCOUNT = 0x00FF;
inline constexpr UINT GMEM_DISCARDED = 0x4000;
inline constexpr UINT GMEM_INVALID_HANDLE = 0x8000;

inline constexpr DWORD ERROR_DISCARDED = 157;
inline constexpr DWORD ERROR_NOT_LOCKED = 158;

// Null on failure (ERROR_NOT_ENOUGH_MEMORY, or ERROR_INVALID_PARAMETER for flags
// outside GMEM_MOVEABLE | GMEM_ZEROINIT and the ignored hints). A movable block of
// 0 bytes is created discarded: GlobalSize 0 and GlobalLock null (ERROR_DISCARDED).
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);

// The block's address. A movable block's lock count rises by one (up to
// GMEM_LOCKCOUNT, where it stays).
void* GlobalLock(HGLOBAL mem);

// Lowers a movable block's lock count. TRUE while still locked; FALSE with last
// error NO_ERROR once unlocked (and for a fixed block); FALSE with ERROR_NOT_LOCKED
// for a block that was not locked, ERROR_INVALID_HANDLE for a bad handle.
BOOL GlobalUnlock(HGLOBAL mem);

// Frees the block, locked or not. Null on success (and for a null handle); the
// handle itself on failure (ERROR_INVALID_HANDLE).
HGLOBAL GlobalFree(HGLOBAL mem);

// The block's size in bytes; 0 for a bad handle (ERROR_INVALID_HANDLE) and for a
// discarded block (last error unchanged).
SIZE_T GlobalSize(HGLOBAL mem);

// Resizes a block (GMEM_ZEROINIT zeroes the bytes it adds), or with GMEM_MODIFY
// only changes it between fixed and movable (GMEM_MOVEABLE given or not). A locked
// or fixed block is resized in place only, unless GMEM_MOVEABLE allows a fixed one
// to move. Returns the (possibly new) handle, or null on failure with the block
// unchanged.
HGLOBAL GlobalReAlloc(HGLOBAL mem, SIZE_T bytes, UINT flags);

// Lock count in the low byte, GMEM_DISCARDED for a discarded block;
// GMEM_INVALID_HANDLE (ERROR_INVALID_HANDLE) for a bad handle.
UINT GlobalFlags(HGLOBAL mem);

// The handle of the block whose address is given; null (ERROR_INVALID_HANDLE) when
// it is none.
HGLOBAL GlobalHandle(const void* address);

// For tests: the calling thread's next GlobalAlloc (or GlobalLock) fails and sets
// the last error to the given value, 0 included (a failure that reports no code).
void KvTestHook_FailNextGlobalAlloc(DWORD lastError);
void KvTestHook_FailNextGlobalLock(DWORD lastError);
