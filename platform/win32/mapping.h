// File-mapping sections and views with the Win32 meanings the engine relies on.
//
// A section over INVALID_HANDLE_VALUE ("the paging file") is an anonymous memory file
// (memfd, close-on-exec), zero-filled; a section over a file handle maps that file,
// which is grown to the section's size when it is shorter. Views are placed at
// offsets that are multiples of the allocation granularity (65536), given as 64-bit
// offsets in two halves, and are unmapped by their base address. A view keeps its
// section's memory alive after the section handle is closed, as on Windows.
//
// Commit policy of memory-backed sections. Windows charges a SEC_COMMIT section
// against the commit limit when it is created and fails at once with
// ERROR_NOT_ENOUGH_MEMORY; a memory file only takes pages when they are first touched,
// so running out would come later as a fatal signal. To fail early the same way,
// creating a memory-backed section checks, under a process-wide lock:
//   1. size + the untouched part of every live memory section of the process
//      <= MemAvailable + SwapFree (/proc/meminfo), or what the memory cgroup still
//      allows (memory.max - memory.current) when that is less, and
//   2. when a cap is set: size + the sizes of all live memory sections <= the cap.
// The cap comes from the environment variable KVWICUTIL_SECTION_COMMIT_LIMIT (read once:
// a byte count with an optional K, M or G suffix, or "unchecked" to turn both checks
// off), or from KvSetSectionCommitLimit, which overrides it. Failing either check sets
// ERROR_NOT_ENOUGH_MEMORY. File-backed sections are not checked: growing their file
// reserves its disk blocks, and a full disk fails with ERROR_DISK_FULL.
#pragma once

#include "platform/win32/error.h"
#include "platform/win32/handle.h"

inline constexpr DWORD PAGE_NOACCESS = 0x01;
inline constexpr DWORD PAGE_READONLY = 0x02;
inline constexpr DWORD PAGE_READWRITE = 0x04;
inline constexpr DWORD PAGE_WRITECOPY = 0x08;
inline constexpr DWORD SEC_RESERVE = 0x04000000;
inline constexpr DWORD SEC_COMMIT = 0x08000000;

inline constexpr DWORD FILE_MAP_COPY = 0x0001;
inline constexpr DWORD FILE_MAP_WRITE = 0x0002;
inline constexpr DWORD FILE_MAP_READ = 0x0004;
inline constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001F;

inline constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
inline constexpr DWORD PROCESSOR_AMD_X8664 = 8664;

struct SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    ULONG_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
};

// A byte count as the environment gives limits: decimal digits with an optional K, M or G
// suffix (powers of 1024: "256M" is 2^28), or "unchecked"/"off" for
// KV_SECTION_COMMIT_UNCHECKED (UINT64_MAX). 0 for a missing, empty, zero or malformed text.
UINT64 KvParseByteCount(const char* text);

// Page size from the system, allocation granularity 65536 (or the page size if larger).
void GetSystemInfo(SYSTEM_INFO* info);

// protect: PAGE_READONLY, PAGE_WRITECOPY or PAGE_READWRITE, optionally with SEC_COMMIT or
// SEC_RESERVE (both commit here). The maximum size is sizeHigh:sizeLow; 0 takes the
// file's size (a memory section or an empty file then fails with
// ERROR_INVALID_PARAMETER). Named sections are not supported (ERROR_NOT_SUPPORTED).
// `security` is ignored. Returns null on failure.
HANDLE CreateFileMapping(HANDLE file, void* security, DWORD protect, DWORD sizeHigh, DWORD sizeLow,
                         const char* name);
// access: FILE_MAP_READ, FILE_MAP_WRITE (read and write), FILE_MAP_ALL_ACCESS or
// FILE_MAP_COPY (private copy-on-write). The offset must be a multiple of the allocation
// granularity (else ERROR_MAPPED_ALIGNMENT); bytes 0 maps to the end of the section; a
// range past the end fails with ERROR_INVALID_PARAMETER, write access to a read-only
// section with ERROR_ACCESS_DENIED, exhausted address space with ERROR_NOT_ENOUGH_MEMORY.
LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
// As MapViewOfFile at baseAddress (null: anywhere). Views are page-aligned here, not
// aligned to the granularity, so baseAddress need only be on a page; an occupied or
// unaligned address fails with ERROR_INVALID_PARAMETER.
LPVOID MapViewOfFileEx(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes,
                       LPVOID baseAddress);
// baseAddress must be a view's base as returned by MapViewOfFile(Ex); anything else
// fails with ERROR_INVALID_PARAMETER and unmaps nothing.
BOOL UnmapViewOfFile(LPCVOID baseAddress);
// Writes the changed pages of [base, base + bytes) of a view (bytes 0: to the view's
// end) to its file; a no-op success for memory sections.
BOOL FlushViewOfFile(LPCVOID baseAddress, SIZE_T bytes);

// The commit cap of memory-backed sections (see above): 0 restores the default (the
// environment variable, or no cap), KV_SECTION_COMMIT_UNCHECKED turns all checks off
// (sparse sections, for tests). Returns the previous setting.
inline constexpr UINT64 KV_SECTION_COMMIT_UNCHECKED = ~static_cast<UINT64>(0);
UINT64 KvSetSectionCommitLimit(UINT64 limit);
// Replaces the reading of MemAvailable + SwapFree (null restores it), so that tests
// can make a section fail to commit.
using KvAvailableMemoryProbe = UINT64 (*)();
KvAvailableMemoryProbe KvSetAvailableMemoryProbe(KvAvailableMemoryProbe probe);
// Memory that the system can still give: MemAvailable + SwapFree from /proc/meminfo
// (sysinfo's free RAM and swap when that cannot be read), at most what the memory
// cgroup still allows.
UINT64 KvGetAvailableMemory();
// Fault injection for tests: the next `count` MapViewOfFile(Ex) calls fail with
// ERROR_NOT_ENOUGH_MEMORY as if the address space were exhausted.
void KvInjectMapViewFailures(int count);
