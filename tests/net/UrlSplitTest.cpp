// The downloader's URL split and path join.
#include "commands/net/UrlSplit.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using OrvalisLibrary::net::joinUrlPath;
using OrvalisLibrary::net::splitUrl;

TEST(UrlSplit, SchemesPortsHostsAndPaths)
{
    struct Case {
        const wchar_t* url;
        const wchar_t* host;
        unsigned port;
        const wchar_t* path;
        bool secure;
    } cases[] = {
        {L"https://files.example/x/y.p7s", L"files.example", 443, L"/x/y.p7s", true},
        {L"HTTP://files.example:8080", L"files.example", 8080, L"", false},
        {L"HtTpS://h:8443/a?b=c", L"h", 8443, L"/a?b=c", true},
        {L"files.example/a", L"files.example", 80, L"/a", false},
        {L"", L"", 80, L"", false},
        {L"http://h:65535/", L"h", 65535, L"/", false},
        {L"http://h:00080/p", L"h", 80, L"/p", false},
        {L"http://h:abc/x", L"h", 80, L":abc/x", false},     // no digits: ":" stays in the path
        {L"http://h:/x", L"h", 80, L":/x", false},
        {L"http://user@h/p", L"user@h", 80, L"/p", false},
        {L"http://h/a://b", L"h", 80, L"/a://b", false},       // only the first "://" ends the scheme
        // UTF-8 bytes widened one per character ("\u0101" is C4 81): 0x80 to 0x9F are no control characters.
        {L"http://h/\u00c4\u0081.p7s", L"h", 80, L"/\u00c4\u0081.p7s", false},
        // User information is not taken apart: the host ends at the first ":".
        {L"http://user:senha@host/", L"user", 80, L":senha@host/", false},
        // A host starting with "[" runs to its "]", colons included, when that comes before any "/".
        {L"http://[::1]:8080/x.p7s", L"[::1]", 8080, L"/x.p7s", false},
        {L"https://[::1]/x.p7s", L"[::1]", 443, L"/x.p7s", true},
        {L"[2001:db8::7]:81?q", L"[2001:db8::7]", 81, L"?q", false},
        {L"http://[::1]", L"[::1]", 80, L"", false},
        {L"http://[::1]:/x", L"[::1]", 80, L":/x", false},
        {L"http://[::1]x/y", L"[::1]", 80, L"x/y", false},
        {L"http://[::1]@evil.test/", L"[::1]", 80, L"@evil.test/", false},
        // Otherwise the plain split: no "]", a "]" after the first "/", a "[" that does not come first.
        {L"http://[::1/x", L"[", 80, L"::1/x", false},
        {L"http://[::1/x]", L"[", 80, L"::1/x]", false},
        {L"http://[v/x]:81", L"[v", 80, L"/x]:81", false},
        {L"http://h[::1]:81/x", L"h[", 80, L"::1]:81/x", false},
    };
    for (const Case& c : cases) {
        const auto parts = splitUrl(c.url);
        EXPECT_EQ(parts.host, c.host) << c.url;
        EXPECT_EQ(parts.port, c.port) << c.url;
        EXPECT_EQ(parts.basePath, c.path) << c.url;
        EXPECT_EQ(parts.secure, c.secure) << c.url;
    }
}

TEST(UrlSplit, RefusedUrls)
{
    struct Case {
        std::wstring url;
        const char* message;
    } cases[] = {
        {L"ftp://h/x", "Only http or https supported"},
        {L"a://b://c", "Only http or https supported"},
        {L"://h/x", "Only http or https supported"},
        {L"http://h:65536/x", "Irregular URL"},
        {L"http://h:99999999999999999999/x", "Irregular URL"},
        {L"http://h/a\nb", "Irregular URL"},
        {L"http://h/a\rb", "Irregular URL"},
        {L"http://h/a\x2028", "Irregular URL"},
        // Any control character, in any part, before the scheme is looked at.
        {std::wstring(L"http://h/a\0b.p7s", 17), "Irregular URL"},
        {L"http://h/a\tb", "Irregular URL"},
        {L"http://h/a\x7f", "Irregular URL"},
        {L"http://h\x1f/a", "Irregular URL"},
        {L"http://[::1\x01]/a", "Irregular URL"},
        {L"ht\x01tp://h/a", "Irregular URL"},
        {L"ftp://h/\x1b", "Irregular URL"},
    };
    for (const Case& c : cases) {
        try {
            splitUrl(c.url);
            ADD_FAILURE() << "accepted: " << std::string(c.url.begin(), c.url.end());
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(UrlSplit, LongUrlsSplitInLinearTime)
{
    std::wstring url = L"http://h/" + std::wstring(4 * 1024 * 1024, L'a');
    EXPECT_EQ(splitUrl(url).basePath.size(), url.size() - 8);
    EXPECT_EQ(splitUrl(std::wstring(1024 * 1024, L':')).host, L"");
}

TEST(UrlSplit, JoinPath)
{
    EXPECT_EQ(joinUrlPath(L"/a/", L"b"), L"/a/b");
    EXPECT_EQ(joinUrlPath(L"/a", L"b"), L"/a/b");
    EXPECT_EQ(joinUrlPath(L"/a", L""), L"/a");
    EXPECT_EQ(joinUrlPath(L"", L"b"), L"b");
}
