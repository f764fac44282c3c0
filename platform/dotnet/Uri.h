// System::Uri, as a value: an absolute URI ("scheme:...") or an absolute path
// ("/..."). Anything else raises UriFormatException.
//
// IsFile() holds for the file scheme with an empty or "localhost" host, and for a
// path. LocalPath() is the URI's path percent-decoded (without query or fragment),
// or the path given, unchanged. ToString() is the text as given.
#pragma once

#include <string>

#include "platform/dotnet/KestravaApi.h"

namespace System {

class KESTRAVA_API Uri {
public:
    explicit Uri(std::string uriString);

    bool IsFile() const noexcept { return m_isFile; }
    const std::string& LocalPath() const noexcept { return m_localPath; }
    // Lower case; "file" for a path.
    const std::string& Scheme() const noexcept { return m_scheme; }
    const std::string& Host() const noexcept { return m_host; }
    const std::string& OriginalString() const noexcept { return m_text; }
    std::string ToString() const { return m_text; }

    friend bool operator==(const Uri& a, const Uri& b) { return a.m_text == b.m_text; }

private:
    std::string m_text;
    std::string m_scheme;
    std::string m_host;
    std::string m_localPath;
    bool m_isFile = false;
};

}  // namespace System
