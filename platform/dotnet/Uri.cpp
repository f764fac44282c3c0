#include "platform/dotnet/Uri.h"

#include <utility>

#include "platform/dotnet/Exception.h"

namespace System {

namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
    if (IsDigit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Length of the scheme before ':' (RFC 3986: a letter, then letters, digits, '+',
// '-' or '.'), or 0 when the text does not begin with one.
size_t SchemeLength(const std::string& text) {
    if (text.empty() || !IsAlpha(text[0])) {
        return 0;
    }
    for (size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':') {
            return i;
        }
        if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') {
            return 0;
        }
    }
    return 0;
}

// %XX sequences become their bytes; a malformed escape stays as it is. %00 stays
// too: a NUL would cut the path short where it is handed to open().
std::string PercentDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Needs two characters after the '%', so a trailing "%4" is copied as text. "%41" gives 4
        // * 16 + 1 = 65, 'A'. The result is not decoded again: "%2541" becomes "%41".
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = HexValue(text[i + 1]);
            const int lo = HexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0 && (hi | lo) != 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string ToLower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

}  // namespace

Uri::Uri(std::string uriString) : m_text(std::move(uriString)) {
    if (m_text.empty()) {
        throw UriFormatException("Invalid URI: The URI is empty.");
    }
    // '%', '?' and '#' can be ordinary characters in a file name, so a plain path is neither
    // decoded nor cut.
    if (m_text[0] == '/') {
        m_scheme = "file";
        m_localPath = m_text;
        m_isFile = true;
        return;
    }
    const size_t schemeLength = SchemeLength(m_text);
    if (schemeLength == 0) {
        throw UriFormatException("Invalid URI: The format of the URI could not be determined.");
    }
    m_scheme = ToLower(m_text.substr(0, schemeLength));
    std::string rest = m_text.substr(schemeLength + 1);
    // Query and fragment are not part of the path.
    const size_t end = rest.find_first_of("?#");
    if (end != std::string::npos) {
        rest.resize(end);
    }
    std::string path = rest;
    // For "//host/a" the authority is "host" and the path "/a". With no further '/' the whole
    // remainder is authority and the path is empty.
    if (rest.compare(0, 2, "//") == 0) {
        const size_t pathStart = rest.find('/', 2);
        std::string authority = rest.substr(2, pathStart == std::string::npos ? std::string::npos : pathStart - 2);
        path = pathStart == std::string::npos ? std::string() : rest.substr(pathStart);
        const size_t at = authority.rfind('@');
        if (at != std::string::npos) {
            authority.erase(0, at + 1);
        }
        // A bracketed IPv6 address has colons of its own, so the cut at the first colon applies
        // only to other hosts.
        if (authority.empty() || authority[0] != '[') {
            const size_t colon = authority.find(':');
            if (colon != std::string::npos) {
                authority.resize(colon);
            }
        }
        m_host = ToLower(authority);
    }
    // Decoding waits until the split is done, so that an escaped '/', '?' or '#' stays part of the
    // path.
    m_localPath = PercentDecode(path);
    m_isFile = m_scheme == "file" && (m_host.empty() || m_host == "localhost");
}

}  // namespace System
