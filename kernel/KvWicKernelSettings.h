// The settings reader's parts: the registry key names, the steps of the read,
// and the key wrapper they use. Trace.h holds what the engine calls.
#pragma once

#include <string>

#include "kernel/Trace.h"
#include "platform/com/types.h"

namespace KVWICKERNEL_TRACE {

// An open registry key, closed by its destructor. The queries return Win32 codes.
class RegistryKey {
public:
    RegistryKey() = default;
    explicit RegistryKey(HKEY key) : m_key(key) {}
    ~RegistryKey() { Close(); }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    LONG Open(HKEY root, const std::string& name, REGSAM access);
    // REG_SZ or REG_EXPAND_SZ (expanded), without its terminator; other types give
    // ERROR_INVALID_DATATYPE.
    LONG QueryStringValue(const char* name, std::string& out) const;
    // REG_DWORD only; other types give ERROR_INVALID_DATATYPE.
    LONG QueryDWORDValue(const char* name, DWORD& out) const;
    void Close();
    bool IsOpen() const { return m_key != nullptr; }

private:
    HKEY m_key = nullptr;
};

// "Software\Kestrava\KvWicUtil".
std::string GetBaseKeyName();
// The base key's subkey named after the executable's file name; empty when the
// module path has no '/' or ends with one.
std::string GetExecutableKeyName();
// base + "\" + value, or the base key name for an empty value.
std::string GetSeeAlsoKeyName(const std::string& value);

// The body of the once-only read: opens the settings key and reads its values.
void ReadSettings();
// Opens the executable's key, else the base key; access receives the mask used.
LONG OpenSettingsKey(HKEY* key, REGSAM* access);
// Follows SeeAlso, reads the values, opens the log; closes the key (*key becomes null).
void ReadSettingsValues(HKEY* key, const REGSAM* access);

// The log writer's part of the shutdown: clears the name prefix and closes the file.
void ShutdownLog();

}  // namespace KVWICKERNEL_TRACE
