/*
 * Feeds text in regedit's file format to the registry calls and checks the result codes, types and
 * bytes that come back. KVWICUTIL_REGISTRY names the file to read; a scoped guard writes a
 * temporary file, points the variable at it and later restores the old setting, so each test
 * brings its own registry. Values are mostly read by the usual sequence of open, size query, data
 * query and close. The last test covers the expansion of %NAME% references, which works on the
 * environment alone.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win32/process.h"
#include "platform/win32/registry.h"

namespace {

// Points KVWICUTIL_REGISTRY at a temporary file with the given bytes for one test.
class RegistryFile {
public:
    explicit RegistryFile(const std::string& bytes) {
        // mkstemp writes the final name over the X's, so this must be a writable array, and it is
        // copied to m_path only after the call.
        char name[] = "/tmp/kvregXXXXXX";
        const int fd = mkstemp(name);
        // EXPECT rather than ASSERT, because a failed ASSERT returns and GoogleTest does not allow
        // that in a constructor.
        EXPECT_GE(fd, 0);
        // The length comes from the string's size, so UTF-16 text with zero bytes in it is written
        // whole.
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
        m_path = name;
        const char* old = getenv("KVWICUTIL_REGISTRY");
        m_hadOld = old != nullptr;
        // Copied before setenv, which may invalidate the pointer that getenv returned.
        if (m_hadOld) m_old = old;
        setenv("KVWICUTIL_REGISTRY", m_path.c_str(), 1);
    }
    // An unset variable is not the same as an empty one, so the flag and not the saved text
    // decides how to restore it.
    ~RegistryFile() {
        unlink(m_path.c_str());
        if (m_hadOld) {
            setenv("KVWICUTIL_REGISTRY", m_old.c_str(), 1);
        } else {
            unsetenv("KVWICUTIL_REGISTRY");
        }
    }

private:
    std::string m_path;
    std::string m_old;
    bool m_hadOld = false;
};

// The starting rc is not ERROR_SUCCESS and the starting type is no REG_ type, so a field that was
// not filled in cannot pass for a result.
struct Read {
    LONG rc = -1;
    DWORD type = 0xFFFF;
    std::vector<BYTE> data;
};

Read ReadValue(const char* key, const char* name) {
    Read r;
    HKEY h = nullptr;
    r.rc = RegOpenKeyEx(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h);
    if (r.rc != ERROR_SUCCESS) {
        EXPECT_EQ(h, nullptr);
        return r;
    }
    DWORD size = 0;
    // A null data pointer asks for the type and size only; the second query then fills a buffer of
    // just that size.
    r.rc = RegQueryValueEx(h, name, nullptr, &r.type, nullptr, &size);
    if (r.rc == ERROR_SUCCESS) {
        r.data.resize(size);
        // The call writes the size back, so it gets a copy that can be compared with the size
        // announced first.
        DWORD got = size;
        r.rc = RegQueryValueEx(h, name, nullptr, &r.type, r.data.data(), &got);
        EXPECT_EQ(got, size);
    }
    EXPECT_EQ(RegCloseKey(h), ERROR_SUCCESS);
    return r;
}

// Stored strings count their terminator as data: "" becomes one zero byte, not an empty vector.
std::vector<BYTE> Bytes(const std::string& s, bool terminator) {
    std::vector<BYTE> v(s.begin(), s.end());
    if (terminator) v.push_back(0);
    return v;
}

constexpr const char* kKey = "Software\\Kestrava\\KvWicUtil";

}  // namespace

TEST(Registry, ParsesValueTypesFromTable) {
    // "%TEMP%\kv" in UTF-16LE with its terminator, as regedit writes REG_EXPAND_SZ.
    const std::string text =
        "Windows Registry Editor Version 5.00\r\n"
        "\r\n"
        "; a comment\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Kestrava\\KvWicUtil]\r\n"
        "\"Plain\"=\"/var/log/kv\"\r\n"
        "\"Escaped\"=\"a\\\\b\\\"c\"\r\n"
        "\"Empty\"=\"\"\r\n"
        "\"Number\"=dword:0000000f\r\n"
        "\"Big\"=dword:FFFFFFFE\r\n"
        "\"Expand\"=hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,5c,00,6b,00,76,00,00,00\r\n"
        "\"Wrapped\"=hex(2):e9,00,\\\r\n"
        "  ac,20,00,00\r\n"
        "\"Binary\"=hex:01,02,ff\r\n"
        "\"Qword\"=hex(b):01,00,00,00,00,00,00,00\r\n"
        "\"BadDword\"=dword:xyz\r\n"
        "\"LongDword\"=dword:123456789\r\n"
        "\"Unknown\"=qword:5\r\n"
        "@=\"default\"\r\n"
        "\"Gone\"=\"x\"\r\n"
        "\"Gone\"=-\r\n"
        "\"Twice\"=\"first\"\r\n"
        "[hklm\\software\\kestrava\\kvwicutil]\r\n"
        "\"twice\"=\"second\"\r\n";
    RegistryFile file(text);
    struct Case {
        const char* name;
        LONG rc;
        DWORD type;
        std::vector<BYTE> data;
    };
    // Names match without regard to case, and a later line replaces an earlier one, even from a
    // second section for the same key: "twice" overrides "Twice". A malformed line loses its own
    // value and leaves its neighbours readable. Numbers come back low byte first, so 0000000f
    // gives 15, 0, 0, 0. Expandable strings are UTF-16 in the file and UTF-8 when read:
    // e9,00,ac,20 becomes C3 A9 E2 82 AC.
    const std::vector<Case> cases = {
        {"Plain", ERROR_SUCCESS, REG_SZ, Bytes("/var/log/kv", true)},
        {"plain", ERROR_SUCCESS, REG_SZ, Bytes("/var/log/kv", true)},
        {"Escaped", ERROR_SUCCESS, REG_SZ, Bytes("a\\b\"c", true)},
        {"Empty", ERROR_SUCCESS, REG_SZ, Bytes("", true)},
        {"Number", ERROR_SUCCESS, REG_DWORD, {15, 0, 0, 0}},
        {"Big", ERROR_SUCCESS, REG_DWORD, {0xFE, 0xFF, 0xFF, 0xFF}},
        {"Expand", ERROR_SUCCESS, REG_EXPAND_SZ, Bytes("%TEMP%\\kv", true)},
        {"Wrapped", ERROR_SUCCESS, REG_EXPAND_SZ, Bytes("\xC3\xA9\xE2\x82\xAC", true)},
        {"Binary", ERROR_SUCCESS, REG_BINARY, {1, 2, 0xFF}},
        {"Qword", ERROR_SUCCESS, REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"BadDword", ERROR_FILE_NOT_FOUND, 0, {}},
        {"LongDword", ERROR_FILE_NOT_FOUND, 0, {}},
        {"Unknown", ERROR_FILE_NOT_FOUND, 0, {}},
        {"", ERROR_SUCCESS, REG_SZ, Bytes("default", true)},
        {"Gone", ERROR_FILE_NOT_FOUND, 0, {}},
        {"Twice", ERROR_SUCCESS, REG_SZ, Bytes("second", true)},
        {"Missing", ERROR_FILE_NOT_FOUND, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Read r = ReadValue(kKey, c.name);
        ASSERT_EQ(r.rc, c.rc);
        // For a missing value the table's type and data are placeholders, so only the result code
        // is compared.
        if (c.rc == ERROR_SUCCESS) {
            EXPECT_EQ(r.type, c.type);
            EXPECT_EQ(r.data, c.data);
        }
    }
}

TEST(Registry, KeysExistBySectionOrSubsection) {
    RegistryFile file(
        "REGEDIT4\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Kestrava\\KvWicUtil\\app]\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Kestrava\\KvWicUtil\\Deep\\Er]\n"
        "\"V\"=dword:1\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Kestrava\\KvWicUtil\\Removed]\n"
        "[-HKEY_LOCAL_MACHINE\\Software\\Kestrava\\KvWicUtil\\Removed]\n"
        "[HKEY_CURRENT_USER\\Software\\Other]\n");
    struct Case {
        const char* key;
        LONG rc;
    };
    // Paths match by whole components: "Deep" exists because "Deep\Er" has a section, while "ap"
    // is a mere prefix of "app" and is not found.
    const Case cases[] = {
        {"Software\\Kestrava\\KvWicUtil\\app", ERROR_SUCCESS},  // no values, still a key
        {"SOFTWARE\\kestrava\\KVWICUTIL\\APP", ERROR_SUCCESS},
        {"Software\\Kestrava\\KvWicUtil", ERROR_SUCCESS},  // a parent of a section
        {"Software\\Kestrava\\KvWicUtil\\Deep", ERROR_SUCCESS},
        {"Software\\Kestrava\\KvWicUtil\\ap", ERROR_FILE_NOT_FOUND},
        {"Software\\Kestrava\\KvWicUtil\\app\\x", ERROR_FILE_NOT_FOUND},
        {"Software\\Kestrava\\KvWicUtil\\Removed", ERROR_FILE_NOT_FOUND},
        {"Software\\Other", ERROR_FILE_NOT_FOUND},  // another root
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Starts as a non-null value, so the null check below proves that a failed open cleared
        // it.
        HKEY h = reinterpret_cast<HKEY>(1);
        EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, c.key, 0, KEY_READ | KEY_WOW64_64KEY, &h), c.rc);
        if (c.rc == ERROR_SUCCESS) {
            EXPECT_EQ(RegCloseKey(h), ERROR_SUCCESS);
        } else {
            EXPECT_EQ(h, nullptr);
        }
    }
    // Relative to an open key.
    HKEY parent = nullptr;
    // No section names this key itself; it opens as the parent of others, and the next call takes
    // its path from there.
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Kestrava", 0, KEY_READ, &parent), ERROR_SUCCESS);
    HKEY child = nullptr;
    ASSERT_EQ(RegOpenKeyEx(parent, "KvWicUtil\\Deep\\Er", 0, KEY_READ, &child), ERROR_SUCCESS);
    DWORD value = 0;
    DWORD size = sizeof value;
    DWORD type = 0;
    // The lower-case name finds "V", and dword:1 is read without its leading zeros.
    EXPECT_EQ(RegQueryValueEx(child, "v", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
    EXPECT_EQ(value, 1u);
    RegCloseKey(child);
    RegCloseKey(parent);
}

TEST(Registry, QuerySizeProtocol) {
    RegistryFile file("[HKEY_LOCAL_MACHINE\\Software\\Kestrava\\KvWicUtil]\n\"S\"=\"abcd\"\n");
    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &h), ERROR_SUCCESS);
    DWORD type = 0;
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueEx(h, "S", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 5u);  // with the terminator
    EXPECT_EQ(type, REG_SZ);

    char buffer[8] = "zzzzzzz";
    // The buffer has room for 8 bytes but only 4 are declared. The value needs 5, so the call must
    // go by the declared size and report the one required.
    size = 4;
    EXPECT_EQ(RegQueryValueEx(h, "S", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 5u);
    size = 5;
    EXPECT_EQ(RegQueryValueEx(h, "S", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size), ERROR_SUCCESS);
    EXPECT_STREQ(buffer, "abcd");

    // A buffer without a size is refused, since the call could not know how much fits.
    EXPECT_EQ(RegQueryValueEx(h, "S", nullptr, &type, reinterpret_cast<BYTE*>(buffer), nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueEx(nullptr, "S", nullptr, &type, nullptr, &size), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(h), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
}

TEST(Registry, ReadsUtf16FileAndMissingFile) {
    // regedit exports UTF-16LE with a byte-order mark.
    const std::u16string text = u"Windows Registry Editor Version 5.00\r\n"
                                u"[HKEY_LOCAL_MACHINE\\Software\\Kestrava\\KvWicUtil]\r\n\"N\"=\"\u00e9\u20ac\"\r\n";
    std::string bytes = "\xFF\xFE";
    // Low byte first, to match the FF FE mark: U+20AC is written as AC 20.
    for (char16_t u : text) {
        bytes += static_cast<char>(u & 0xFF);
        bytes += static_cast<char>(u >> 8);
    }
    {
        // The guard's scope ends before the variable is set by hand below; its destructor would
        // otherwise undo that setting.
        RegistryFile file(bytes);
        const Read r = ReadValue(kKey, "N");
        ASSERT_EQ(r.rc, ERROR_SUCCESS);
        EXPECT_EQ(r.data, Bytes("\xC3\xA9\xE2\x82\xAC", true));
    }
    setenv("KVWICUTIL_REGISTRY", "/nonexistent/kv.reg", 1);
    // A missing file acts like an empty registry: the key is not found, and no separate file error
    // appears.
    EXPECT_EQ(ReadValue(kKey, "N").rc, ERROR_FILE_NOT_FOUND);
    // A folder is not a registry file.
    setenv("KVWICUTIL_REGISTRY", "/tmp", 1);
    EXPECT_EQ(ReadValue(kKey, "N").rc, ERROR_FILE_NOT_FOUND);
    unsetenv("KVWICUTIL_REGISTRY");
    EXPECT_EQ(KvGetRegistryFilePath(), "/etc/kestrava/KvWicUtil.reg");
}

TEST(Registry, ExpandEnvironmentStrings) {
    setenv("KV_EXPAND_A", "alpha", 1);
    unsetenv("KV_EXPAND_UNSET");
    struct Case {
        const char* source;
        const char* expanded;
    };
    // A name that is not set stays as written, percent signs included. In "50%%KV_EXPAND_A%" the
    // first percent sign opens no name and is kept, and the second starts the reference, which
    // gives "50%alpha".
    const Case cases[] = {
        {"%KV_EXPAND_A%/kv", "alpha/kv"},
        {"x%KV_EXPAND_A%%KV_EXPAND_A%y", "xalphaalphay"},
        {"%KV_EXPAND_UNSET%/kv", "%KV_EXPAND_UNSET%/kv"},
        {"100% sure", "100% sure"},
        {"50%%KV_EXPAND_A%", "50%alpha"},
        {"%%", "%%"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // The count includes the terminator: "alpha/kv" has 8 characters and needs 9.
        const DWORD needed = ExpandEnvironmentStrings(c.source, nullptr, 0);
        ASSERT_EQ(needed, strlen(c.expanded) + 1);
        std::string out(needed, '#');
        // One byte short: the size is given, the buffer left alone.
        EXPECT_EQ(ExpandEnvironmentStrings(c.source, out.data(), needed - 1), needed);
        EXPECT_EQ(out, std::string(needed, '#'));
        EXPECT_EQ(ExpandEnvironmentStrings(c.source, out.data(), needed), needed);
        EXPECT_STREQ(out.c_str(), c.expanded);
    }
    // TEMP falls back to the temporary folder when it is not set.
    const char* temp = getenv("TEMP");
    // The text is copied because the changes to the environment below may invalidate the pointer.
    // Afterwards the pointer itself only tells whether the variable was set.
    const std::string savedTemp = temp != nullptr ? temp : "";
    const char* tmpdir = getenv("TMPDIR");
    const std::string savedTmpdir = tmpdir != nullptr ? tmpdir : "";
    unsetenv("TEMP");
    setenv("TMPDIR", "/var/tmp/kv", 1);
    char out[64];
    ExpandEnvironmentStrings("%TEMP%/x", out, sizeof out);
    EXPECT_STREQ(out, "/var/tmp/kv/x");
    if (tmpdir != nullptr) {
        setenv("TMPDIR", savedTmpdir.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    if (temp != nullptr) setenv("TEMP", savedTemp.c_str(), 1);
}
