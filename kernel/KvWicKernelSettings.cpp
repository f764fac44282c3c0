// The diagnostics settings, read once per process from the registry.
#include "kernel/KvWicKernelSettings.h"

#include <emmintrin.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/win32/process.h"
#include "platform/win32/registry.h"
#include "platform/win32/sync.h"

namespace KVWICKERNEL_TRACE {

std::atomic<DWORD> TraceType{0};
std::atomic<DWORD> TraceLevel{0};
std::atomic<DWORD> TraceInfoType{0};
std::atomic<int> SettingsDone{0};

namespace {

constexpr const char* kBaseKeyName = "Software\\Kestrava\\KvWicUtil";
constexpr size_t kMaxExecutableKeyName = 293;
constexpr int kMaxSeeAlsoHops = 10;
constexpr REGSAM kAccessMasks[] = {KEY_READ, KEY_READ | KEY_WOW64_32KEY, KEY_READ | KEY_WOW64_64KEY};

volatile LONG g_started = 0;

// The shutdown runs when the module's static data is destroyed (exit or dlclose).
[[maybe_unused]] const int g_shutdownRegistered = atexit(ShutdownTrace);

LONG OpenWithMasks(const std::string& name, HKEY* key, REGSAM* access) {
    LONG rc = ERROR_FILE_NOT_FOUND;
    for (REGSAM mask : kAccessMasks) {
        rc = RegOpenKeyEx(HKEY_LOCAL_MACHINE, name.c_str(), 0, mask, key);
        if (rc == ERROR_SUCCESS) {
            *access = mask;
            return rc;
        }
        SetLastError(static_cast<DWORD>(rc));
    }
    return rc;
}

}  // namespace

LONG RegistryKey::Open(HKEY root, const std::string& name, REGSAM access) {
    Close();
    return RegOpenKeyEx(root, name.c_str(), 0, access, &m_key);
}

void RegistryKey::Close() {
    if (m_key != nullptr) {
        RegCloseKey(m_key);
        m_key = nullptr;
    }
}

LONG RegistryKey::QueryStringValue(const char* name, std::string& out) const {
    DWORD type = REG_NONE;
    DWORD size = 0;
    LONG rc = RegQueryValueEx(m_key, name, nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
        return ERROR_INVALID_DATATYPE;
    }
    out.clear();
    if (size == 0) {
        return ERROR_SUCCESS;
    }
    std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');
    DWORD got = size;
    rc = RegQueryValueEx(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &got);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
        return ERROR_INVALID_DATATYPE;
    }
    std::string raw(buffer.data(), got);
    if (type == REG_EXPAND_SZ && strlen(buffer.data()) > 2) {
        const DWORD needed = ExpandEnvironmentStrings(buffer.data(), nullptr, 0);
        if (needed > 0) {
            std::vector<char> expanded(needed, '\0');
            const DWORD written = ExpandEnvironmentStrings(buffer.data(), expanded.data(), needed);
            if (written > 0 && written <= needed) {
                out.assign(expanded.data(), written - 1);
                return ERROR_SUCCESS;
            }
        }
    }
    if (!raw.empty() && raw.back() == '\0') {
        raw.pop_back();
    }
    out = std::move(raw);
    return ERROR_SUCCESS;
}

LONG RegistryKey::QueryDWORDValue(const char* name, DWORD& out) const {
    DWORD type = REG_NONE;
    BYTE data[4] = {};
    DWORD size = sizeof data;
    const LONG rc = RegQueryValueEx(m_key, name, nullptr, &type, data, &size);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    if (type != REG_DWORD) {
        return ERROR_INVALID_DATATYPE;
    }
    out = static_cast<DWORD>(data[0]) | (static_cast<DWORD>(data[1]) << 8) | (static_cast<DWORD>(data[2]) << 16) |
          (static_cast<DWORD>(data[3]) << 24);
    return ERROR_SUCCESS;
}

std::string GetBaseKeyName() { return kBaseKeyName; }

std::string GetExecutableKeyName() {
    char path[PATH_MAX + 1];
    if (GetModuleFileName(nullptr, path, sizeof path) == 0) {
        return {};
    }
    const char* slash = strrchr(path, '/');
    if (slash == nullptr || slash[1] == '\0') {
        return {};
    }
    std::string name = GetBaseKeyName() + "\\" + (slash + 1);
    if (name.size() > kMaxExecutableKeyName) {
        size_t cut = kMaxExecutableKeyName;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        name.resize(cut);
    }
    return name;
}

std::string GetSeeAlsoKeyName(const std::string& value) {
    return value.empty() ? GetBaseKeyName() : GetBaseKeyName() + "\\" + value;
}

LONG OpenSettingsKey(HKEY* key, REGSAM* access) {
    *key = nullptr;
    const std::string executableKey = GetExecutableKeyName();
    if (!executableKey.empty() && OpenWithMasks(executableKey, key, access) == ERROR_SUCCESS) {
        return ERROR_SUCCESS;
    }
    return OpenWithMasks(GetBaseKeyName(), key, access);
}

void ReadSettingsValues(HKEY* key, const REGSAM* access) {
    TraceType.store(0, std::memory_order_relaxed);
    TraceInfoType.store(0, std::memory_order_relaxed);
    TraceLevel.store(0, std::memory_order_relaxed);

    RegistryKey current(*key);
    *key = nullptr;
    // Each SeeAlso names a sibling under the base key. A hop to a missing key
    // leaves no key open, so every read below fails and everything stays off.
    for (int hops = 0; hops < kMaxSeeAlsoHops; ++hops) {
        std::string seeAlso;
        if (current.QueryStringValue("SeeAlso", seeAlso) != ERROR_SUCCESS || seeAlso.empty()) {
            break;
        }
        current.Open(HKEY_LOCAL_MACHINE, GetSeeAlsoKeyName(seeAlso), *access);
    }

    std::string logFile;
    if (current.QueryStringValue("LogFile", logFile) == ERROR_SUCCESS && !logFile.empty()) {
        bool pairStored = false;
        DWORD type = 0;
        DWORD level = 0;
        if (current.QueryDWORDValue("TraceType", type) == ERROR_SUCCESS && type != 0 &&
            current.QueryDWORDValue("TraceLevel", level) == ERROR_SUCCESS && level != 0) {
            TraceType.store(type, std::memory_order_relaxed);
            TraceLevel.store(level, std::memory_order_relaxed);
            pairStored = true;
        }
        bool infoStored = false;
        DWORD info = 0;
        if (current.QueryDWORDValue("TraceInfoType", info) == ERROR_SUCCESS && info != 0) {
            TraceInfoType.store(info, std::memory_order_relaxed);
            infoStored = true;
        }
        if (pairStored || infoStored) {
            OpenLogFile(logFile.c_str());
        }
    }
    current.Close();
}

void ReadSettings() {
    HKEY key = nullptr;
    REGSAM access = 0;
    if (OpenSettingsKey(&key, &access) == ERROR_SUCCESS) {
        ReadSettingsValues(&key, &access);
    }
}

void InitializeSettings() {
    if (SettingsDone.load(std::memory_order_acquire) != 0) {
        return;
    }
    if (InterlockedCompareExchange(&g_started, 1, 0) == 0) {
        try {
            ReadSettings();
        } catch (...) {
            // Reading the settings never fails its caller; what was read stays.
        }
        SettingsDone.store(1, std::memory_order_seq_cst);
        return;
    }
    // Others wait until the settings are complete: pause, and sleep every 100th round.
    for (unsigned round = 1; SettingsDone.load(std::memory_order_acquire) == 0; ++round) {
        if (round % 100 == 0) {
            Sleep(1);
        } else {
            _mm_pause();
        }
    }
}

void ShutdownTrace() {
    TraceType.store(0, std::memory_order_relaxed);
    TraceInfoType.store(0, std::memory_order_relaxed);
    TraceLevel.store(0, std::memory_order_relaxed);
    ShutdownLog();
}

void ShutdownSettings() { ShutdownTrace(); }

}  // namespace KVWICKERNEL_TRACE
