/*
 * Checks how a URI text is split into scheme, host and local path, and which texts are refused for
 * not being absolute.
 */
#include <gtest/gtest.h>

#include "platform/dotnet/Exception.h"
#include "platform/dotnet/Uri.h"

namespace {

using System::Uri;

TEST(DotNetUri, FileUrisPathsAndOtherSchemes) {
    // Escapes are decoded once only: %2541 becomes %41 and not A. A file URI that names a server
    // other than localhost does not count as a local file.
    const struct {
        const char* text;
        bool isFile;
        const char* localPath;
    } cases[] = {
        {"file:///data/a%20b.tif", true, "/data/a b.tif"},
        {"/data/a%20b.tif", true, "/data/a%20b.tif"},  // a path stays as given
        {"FILE://localhost/data/x.tif", true, "/data/x.tif"},
        {"file:///data/x.tif?q=1#page", true, "/data/x.tif"},
        {"file:///data/%2541%00%zz", true, "/data/%41%00%zz"},  // %00 and bad escapes stay
        {"file://server/share/x.tif", false, "/share/x.tif"},
        {"http://host/x", false, "/x"},
        {"http://user@Host:8080/a%2Fb", false, "/a/b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Uri uri(c.text);
        EXPECT_EQ(uri.IsFile(), c.isFile);
        EXPECT_EQ(uri.LocalPath(), c.localPath);
        // The text comes back unchanged, even where the local path was decoded.
        EXPECT_EQ(uri.ToString(), c.text);
    }
    // The host leaves out user and port.
    EXPECT_EQ(Uri("http://user@Host:8080/").Host(), "host");
    EXPECT_EQ(Uri("HTTP://h/").Scheme(), "http");
}

TEST(DotNetUri, RelativeOrEmptyTextRaises) {
    // A scheme has to begin with a letter, and a path without a leading slash is relative.
    for (const char* text : {"", "data/a.tif", "a.tif", "1http://x", "://x"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(Uri{text}, System::UriFormatException);
    }
}

}  // namespace
