// The registry, read-only, from one text file in the .reg syntax.
//
// The file is named by the environment variable KVWICUTIL_REGISTRY (read with
// secure_getenv, so a set-user-id process ignores it), else /etc/kestrava/KvWicUtil.reg.
// It is read again at every RegOpenKeyEx; an open key keeps the values it had then.
//
//   Windows Registry Editor Version 5.00          (optional; also REGEDIT4)
//   ; comment
//   [HKEY_LOCAL_MACHINE\Software\Kestrava\KvWicUtil]
//   "LogFile"="/var/log/kestrava/kv"              REG_SZ; escapes \\ and \"
//   "TraceInfoType"=dword:00000003                REG_DWORD, hexadecimal
//   "SeeAlso"=hex(2):44,00,65,00,62,00,75,00,67,00,00,00
//                                                 REG_EXPAND_SZ as regedit writes it
//                                                 (UTF-16LE, given back as UTF-8)
//   "Other"=hex:01,02,\                           REG_BINARY (hex(N): type N); a trailing
//     03                                          backslash continues the line
//   "Gone"=-                                      deletes a value; [-Key] deletes a key
//
// A section is a key that exists, even without values (and so do its parents).
// Key and value names match without regard to ASCII case; HKLM stands for
// HKEY_LOCAL_MACHINE. CRLF line ends, a UTF-8 byte-order mark and UTF-16LE files
// (with their mark, as regedit exports) are accepted; lines that cannot be parsed
// are skipped. Nothing here reports to the log.
#pragma once

#include <string>

#include "platform/com/types.h"
#include "platform/win32/error.h"

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u));
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003u));

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM KEY_READ = 0x20019;

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

inline constexpr DWORD ERROR_INVALID_DATATYPE = 1804;

// Opens root\subKey (a null or empty subKey opens root again). Options and access
// are accepted and ignored (the registry is read-only; the WOW64 views are one).
// ERROR_FILE_NOT_FOUND when the key does not exist; *result is null on failure.
LONG RegOpenKeyEx(HKEY root, const char* subKey, DWORD options, REGSAM access, HKEY* result);
// Win32 meanings: a null or empty name reads the key's default value (@); with a
// null data only the type and *cbData (the size, strings with their terminator)
// are given; a short *cbData gives ERROR_MORE_DATA and the size needed.
// REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ data are UTF-8.
LONG RegQueryValueEx(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* cbData);
LONG RegCloseKey(HKEY key);

// The file the registry is read from.
std::string KvGetRegistryFilePath();
