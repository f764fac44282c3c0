#include "platform/win32/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kDefaultRegistryFile = "/etc/kestrava/KvWicUtil.reg";
// Settings files are small; a larger one is not read at all.
constexpr off_t kMaxRegistryFileBytes = 16 * 1024 * 1024;
constexpr uint32_t kKeyMagic = 0x4B76526Bu;

struct Value {
    std::string name;  // as written
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// Keys by normalised path (lower case, "hkey_local_machine\software\...").
using Hive = std::map<std::string, std::vector<Value>>;

struct KeyObject {
    uint32_t magic = kKeyMagic;
    std::string path;
    std::vector<Value> values;
};

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) {
            return false;
        }
    }
    return true;
}

void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// UTF-16LE bytes to UTF-8 (an odd last byte is dropped; lone surrogates become U+FFFD).
std::string Utf16LeToUtf8(const BYTE* bytes, size_t count) {
    std::string out;
    const size_t units = count / 2;
    for (size_t i = 0; i < units; ++i) {
        uint32_t u = bytes[2 * i] | (static_cast<uint32_t>(bytes[2 * i + 1]) << 8);
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
            const uint32_t next = bytes[2 * i + 2] | (static_cast<uint32_t>(bytes[2 * i + 3]) << 8);
            if (next >= 0xDC00 && next < 0xE000) {
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
        }
        if (u >= 0xD800 && u < 0xE000) {
            u = 0xFFFD;
        }
        AppendUtf8(out, u);
    }
    return out;
}

// "HKLM\\Software\\\\X\\" -> "hkey_local_machine\software\x"; empty components are dropped.
std::string NormalizePath(std::string_view path) {
    std::string out;
    size_t i = 0;
    bool first = true;
    while (i <= path.size()) {
        size_t end = path.find('\\', i);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        std::string_view part = path.substr(i, end - i);
        if (!part.empty()) {
            if (!out.empty()) {
                out += '\\';
            }
            if (first && EqualNoCase(part, "HKLM")) {
                part = "HKEY_LOCAL_MACHINE";
            } else if (first && EqualNoCase(part, "HKCU")) {
                part = "HKEY_CURRENT_USER";
            }
            for (char c : part) {
                out += Lower(c);
            }
            first = false;
        }
        i = end + 1;
    }
    return out;
}

void TrimLeft(std::string_view& s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
}

void TrimRight(std::string_view& s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
}

// A quoted string at the start of s (s[0] == '"'); consumes it. \\ and \" are escapes,
// any other backslash is kept as written.
bool ParseQuoted(std::string_view& s, std::string& out) {
    out.clear();
    for (size_t i = 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            s.remove_prefix(i + 1);
            return true;
        }
        if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
            out += s[++i];
        } else {
            out += c;
        }
    }
    return false;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// 1 to `maxDigits` hexadecimal digits making up all of s.
bool ParseHexNumber(std::string_view s, size_t maxDigits, uint32_t& out) {
    if (s.empty() || s.size() > maxDigits) {
        return false;
    }
    out = 0;
    for (char c : s) {
        const int d = HexDigit(c);
        if (d < 0) {
            return false;
        }
        out = (out << 4) | static_cast<uint32_t>(d);
    }
    return true;
}

// "01,02, ff" -> bytes; an empty list is no bytes.
bool ParseHexBytes(std::string_view s, std::vector<BYTE>& out) {
    out.clear();
    TrimLeft(s);
    TrimRight(s);
    if (s.empty()) {
        return true;
    }
    size_t i = 0;
    for (;;) {
        size_t end = s.find(',', i);
        if (end == std::string_view::npos) {
            end = s.size();
        }
        std::string_view item = s.substr(i, end - i);
        TrimLeft(item);
        TrimRight(item);
        uint32_t byte = 0;
        if (!ParseHexNumber(item, 2, byte)) {
            return false;
        }
        out.push_back(static_cast<BYTE>(byte));
        if (end == s.size()) {
            return true;
        }
        i = end + 1;
    }
}

enum class LineResult { Value, Delete, Skip };

// Parses `"Name"=data` or `@=data`.
LineResult ParseValueLine(std::string_view line, Value& value) {
    if (line.front() == '@') {
        value.name.clear();
        line.remove_prefix(1);
    } else if (!ParseQuoted(line, value.name)) {
        return LineResult::Skip;
    }
    TrimLeft(line);
    if (line.empty() || line.front() != '=') {
        return LineResult::Skip;
    }
    line.remove_prefix(1);
    TrimLeft(line);
    TrimRight(line);
    if (line == "-") {
        return LineResult::Delete;
    }
    if (!line.empty() && line.front() == '"') {
        std::string text;
        if (!ParseQuoted(line, text)) {
            return LineResult::Skip;
        }
        value.type = REG_SZ;
        value.data.assign(text.begin(), text.end());
        value.data.push_back(0);
        return LineResult::Value;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return LineResult::Skip;
    }
    std::string_view kind = line.substr(0, colon);
    std::string_view rest = line.substr(colon + 1);
    TrimRight(kind);
    if (EqualNoCase(kind, "dword")) {
        uint32_t number = 0;
        TrimLeft(rest);
        if (!ParseHexNumber(rest, 8, number)) {
            return LineResult::Skip;
        }
        value.type = REG_DWORD;
        value.data = {static_cast<BYTE>(number), static_cast<BYTE>(number >> 8), static_cast<BYTE>(number >> 16),
                      static_cast<BYTE>(number >> 24)};
        return LineResult::Value;
    }
    uint32_t type = REG_BINARY;
    if (kind.size() > 5 && EqualNoCase(kind.substr(0, 4), "hex(") && kind.back() == ')') {
        if (!ParseHexNumber(kind.substr(4, kind.size() - 5), 8, type)) {
            return LineResult::Skip;
        }
    } else if (!EqualNoCase(kind, "hex")) {
        return LineResult::Skip;
    }
    std::vector<BYTE> bytes;
    if (!ParseHexBytes(rest, bytes)) {
        return LineResult::Skip;
    }
    value.type = type;
    if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
        // regedit writes string types in hex as UTF-16LE; the engine reads UTF-8.
        const std::string text = Utf16LeToUtf8(bytes.data(), bytes.size());
        value.data.assign(text.begin(), text.end());
    } else {
        value.data = std::move(bytes);
    }
    return LineResult::Value;
}

void EraseKeyTree(Hive& hive, const std::string& path) {
    hive.erase(path);
    const std::string prefix = path + '\\';
    for (auto it = hive.lower_bound(prefix); it != hive.end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
        it = hive.erase(it);
    }
}

void ParseText(std::string_view text, Hive& hive) {
    std::vector<Value>* current = nullptr;
    std::string logical;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view physical = text.substr(pos, end - pos);
        pos = end + 1;
        TrimRight(physical);
        TrimLeft(physical);
        // A trailing backslash continues a value's data on the next line.
        const bool continues = !physical.empty() && physical.back() == '\\' && physical.front() != '[' &&
                               physical.front() != ';';
        if (continues) {
            physical.remove_suffix(1);
            logical.append(physical);
            if (pos < text.size()) {
                continue;
            }
        } else {
            logical.append(physical);
        }
        std::string_view line = logical;
        if (line.empty() || line.front() == ';' || line == "Windows Registry Editor Version 5.00" ||
            line == "REGEDIT4") {
            logical.clear();
            continue;
        }
        if (line.front() == '[') {
            const size_t close = line.rfind(']');
            current = nullptr;
            if (close != std::string_view::npos) {
                std::string_view path = line.substr(1, close - 1);
                if (!path.empty() && path.front() == '-') {
                    EraseKeyTree(hive, NormalizePath(path.substr(1)));
                } else {
                    const std::string normalized = NormalizePath(path);
                    if (!normalized.empty()) {
                        current = &hive[normalized];
                    }
                }
            }
            logical.clear();
            continue;
        }
        if (current != nullptr) {
            Value value;
            const LineResult result = ParseValueLine(line, value);
            auto existing = current->begin();
            while (existing != current->end() && !EqualNoCase(existing->name, value.name)) {
                ++existing;
            }
            if (result == LineResult::Value) {
                if (existing != current->end()) {
                    *existing = std::move(value);
                } else {
                    current->push_back(std::move(value));
                }
            } else if (result == LineResult::Delete && existing != current->end()) {
                current->erase(existing);
            }
        }
        logical.clear();
    }
}

// The file's text as UTF-8; empty when it cannot be read.
std::string ReadRegistryText() {
    const std::string path = KvGetRegistryFilePath();
    // O_NONBLOCK: a FIFO named by the environment must not hang the reader.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return {};
    }
    std::string text;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxRegistryFileBytes) {
        text.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            got += static_cast<size_t>(n);
        }
        text.resize(got);
    }
    close(fd);
    if (text.size() >= 2 && static_cast<BYTE>(text[0]) == 0xFF && static_cast<BYTE>(text[1]) == 0xFE) {
        return Utf16LeToUtf8(reinterpret_cast<const BYTE*>(text.data()) + 2, text.size() - 2);
    }
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        text.erase(0, 3);
    }
    return text;
}

const char* PredefinedRootName(HKEY key) {
    if (key == HKEY_LOCAL_MACHINE) return "hkey_local_machine";
    if (key == HKEY_CURRENT_USER) return "hkey_current_user";
    if (key == HKEY_CLASSES_ROOT) return "hkey_classes_root";
    if (key == HKEY_USERS) return "hkey_users";
    return nullptr;
}

KeyObject* AsKey(HKEY key) {
    auto* object = static_cast<KeyObject*>(key);
    return (object != nullptr && object->magic == kKeyMagic) ? object : nullptr;
}

// The key at `path`: true when it exists, with its values.
bool LoadKey(const std::string& path, std::vector<Value>& values) {
    Hive hive;
    ParseText(ReadRegistryText(), hive);
    auto it = hive.lower_bound(path);
    if (it == hive.end()) {
        return false;
    }
    if (it->first == path) {
        values = std::move(it->second);
        return true;
    }
    // A subkey's section makes its parents exist.
    return it->first.size() > path.size() && it->first.compare(0, path.size(), path) == 0 &&
           it->first[path.size()] == '\\';
}

}  // namespace

std::string KvGetRegistryFilePath() {
    const char* path = secure_getenv("KVWICUTIL_REGISTRY");
    return (path != nullptr && path[0] != '\0') ? path : kDefaultRegistryFile;
}

LONG RegOpenKeyEx(HKEY root, const char* subKey, DWORD, REGSAM, HKEY* result) {
    if (result == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *result = nullptr;
    try {
        std::string base;
        if (const char* rootName = PredefinedRootName(root)) {
            base = rootName;
        } else if (KeyObject* parent = AsKey(root)) {
            base = parent->path;
        } else {
            return ERROR_INVALID_HANDLE;
        }
        const std::string path = NormalizePath(base + '\\' + (subKey != nullptr ? subKey : ""));
        auto key = std::make_unique<KeyObject>();
        key->path = path;
        if (!LoadKey(path, key->values)) {
            return ERROR_FILE_NOT_FOUND;
        }
        *result = key.release();
        return ERROR_SUCCESS;
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    } catch (...) {
        return ERROR_INVALID_FUNCTION;
    }
}

LONG RegQueryValueEx(HKEY key, const char* valueName, DWORD*, DWORD* type, BYTE* data, DWORD* cbData) {
    if (data != nullptr && cbData == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    try {
        std::vector<Value> rootValues;
        const std::vector<Value>* values = nullptr;
        if (const char* rootName = PredefinedRootName(key)) {
            LoadKey(rootName, rootValues);
            values = &rootValues;
        } else if (KeyObject* object = AsKey(key)) {
            values = &object->values;
        } else {
            return ERROR_INVALID_HANDLE;
        }
        const std::string_view name = valueName != nullptr ? valueName : "";
        for (const Value& value : *values) {
            if (!EqualNoCase(value.name, name)) {
                continue;
            }
            if (type != nullptr) {
                *type = value.type;
            }
            const auto size = static_cast<DWORD>(value.data.size());
            if (data == nullptr) {
                if (cbData != nullptr) {
                    *cbData = size;
                }
                return ERROR_SUCCESS;
            }
            if (*cbData < size) {
                *cbData = size;
                return ERROR_MORE_DATA;
            }
            if (size != 0) {
                memcpy(data, value.data.data(), size);
            }
            *cbData = size;
            return ERROR_SUCCESS;
        }
        return ERROR_FILE_NOT_FOUND;
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    } catch (...) {
        return ERROR_INVALID_FUNCTION;
    }
}

LONG RegCloseKey(HKEY key) {
    if (PredefinedRootName(key) != nullptr) {
        return ERROR_SUCCESS;
    }
    KeyObject* object = AsKey(key);
    if (object == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    object->magic = 0;
    delete object;
    return ERROR_SUCCESS;
}
