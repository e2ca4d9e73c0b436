// The downloader's URL split and path join.
#include "commands/net/UrlSplit.h"

#include <gtest/gtest.h>

#include <stdexcept>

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
        const wchar_t* url;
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
    };
    for (const Case& c : cases) {
        try {
            splitUrl(c.url);
            ADD_FAILURE() << "accepted";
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
