// The HTTP downloader on the WinINet stand-in, against the loopback HTTP and HTTPS server.
#include "commands/net/HostNotFoundException.h"
#include "commands/net/HttpClientDownloader.h"
#include "commands/net/HttpClientDownloaderImpl.h"
#include "host/base/TextConversion.h"
#include "platform/StandInHooks.h"
#include "tests/net/LoopbackServer.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

using OrvalisLibrary::net::HostNotFoundException;
using OrvalisLibrary::net::HttpClientDownloader;
using Port = net_test::LoopbackServer::Port;

namespace {

// Byte by byte, as signFiles widens a URL.
std::wstring wide(const std::string& text)
{
    return OrvalisLibrary::widenBytes(text);
}

std::string readAll(std::istream& in)
{
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The downloader's failure text, or "" when the download (headers and whole body) worked.
std::string downloadFailure(const std::string& url, std::string* body = nullptr)
{
    try {
        HttpClientDownloader downloader(wide(url));
        std::string bytes = readAll(*downloader.openStream());
        if (body)
            *body = bytes;
        return std::string();
    } catch (const HostNotFoundException& e) {
        return e.what();
    }
}

class DownloaderTest : public orvalis_test::TempEnvTest {
protected:
    void SetUp() override
    {
        kplatform::standin::reset();
        server = std::make_unique<net_test::LoopbackServer>(env.root());
        orvalis_test::writeFile(server->filesFolder() + "/sig.p7s", signature);
    }
    std::string url(Port port, const std::string& path) const { return server->url(port, path); }
    std::string hostPort(Port port) const
    {
        return (port == Port::Http ? "127.0.0.1:" : "localhost:") + std::to_string(server->port(port));
    }

    const std::string signature = std::string("\x30\x80signature bytes\0\xff", 19);
    std::unique_ptr<net_test::LoopbackServer> server;
};

TEST_F(DownloaderTest, PlainHttpBodyAndResponseInfo)
{
    HttpClientDownloader downloader(wide(url(Port::Http, "/files/sig.p7s")));
    std::istream* stream = downloader.openStream();
    EXPECT_EQ(readAll(*stream), signature);
    const auto info = downloader.responseInfo();
    EXPECT_EQ(info.statusCode, 200);
    EXPECT_EQ(info.contentLength, signature.size());
    EXPECT_EQ(info.lastModified, L"Tue, 01 Dec 2026 10:00:00 GMT");
    EXPECT_EQ(info.cacheControl, L"no-cache");
    EXPECT_EQ(info.location, L"");
    // The same stream again: no second request.
    EXPECT_EQ(downloader.openStream(), stream);
    EXPECT_EQ(kplatform::standin::callCount("HttpSendRequestW"), 1);

    std::string agent;
    EXPECT_EQ(downloadFailure(url(Port::Http, "/agent"), &agent), "");
    EXPECT_EQ(agent, "KestroNextProvider");
}

TEST_F(DownloaderTest, StatusesAndRedirects)
{
    std::string body;
    EXPECT_EQ(downloadFailure(url(Port::Http, "/redirect?to=/files/sig.p7s"), &body), "");
    EXPECT_EQ(body, signature);
    // 300 is inside the accepted range 200-307 and is not followed.
    EXPECT_EQ(downloadFailure(url(Port::Http, "/status/300"), &body), "");
    EXPECT_EQ(body, "status body");
    EXPECT_EQ(downloadFailure(url(Port::Http, "/status/404")),
              "127.0.0.1:(404) " + std::to_string(server->port(Port::Http)) + "/status/404: Http Error");
    EXPECT_EQ(downloadFailure(url(Port::Http, "/status/500")),
              "127.0.0.1:(500) " + std::to_string(server->port(Port::Http)) + "/status/500: Http Error");
    EXPECT_EQ(downloadFailure(url(Port::Http, "/status/407")),
              "127.0.0.1:(407) " + std::to_string(server->port(Port::Http)) + "/status/407: Http Error");
    EXPECT_EQ(downloadFailure(url(Port::Http, "/redirect-loop")),
              hostPort(Port::Http) + "/redirect-loop | (12156) : Http Error");
}

TEST_F(DownloaderTest, HttpsRedirectsNeverGoDownToHttp)
{
    net_test::addToRootStore(orvalis_test::standardPki().root);
    std::string body;
    const std::string toHttps = url(Port::Trusted, "/files/sig.p7s");
    EXPECT_EQ(downloadFailure(url(Port::Http, "/redirect?to=" + toHttps), &body), "");
    EXPECT_EQ(body, signature);
    const std::string toHttp = url(Port::Http, "/files/sig.p7s");
    EXPECT_EQ(downloadFailure(url(Port::Trusted, "/redirect?to=" + toHttp)),
              hostPort(Port::Trusted) + "/redirect?to=" + toHttp + " | (12040) : Http Error");
    EXPECT_NE(downloadFailure(url(Port::Trusted, "/redirect?to=ftp://127.0.0.1/x")).find("| (12156) "),
              std::string::npos);
}

TEST_F(DownloaderTest, TransportFailuresCarryWinInetCodes)
{
    // A label longer than 63 characters: the resolver refuses it without sending any query.
    const std::string unresolvable = std::string(64, 'a') + ".invalid";
    EXPECT_EQ(downloadFailure("http://" + unresolvable + "/x.p7s"), unresolvable + ":80/x.p7s | (12007) : Http Error");
    const int closed = net_test::closedPort();
    EXPECT_EQ(downloadFailure("http://127.0.0.1:" + std::to_string(closed) + "/x"),
              "127.0.0.1:" + std::to_string(closed) + "/x | (12029) : Http Error");
    // No host: the connection handle is null, so the request cannot be opened.
    EXPECT_EQ(downloadFailure(""), ":80 | (6) The handle is invalid.\r\n: Http Error");
}

// Wide URL characters are bytes: one above 255 came from no byte and is refused, not sent as UTF-8.
TEST_F(DownloaderTest, WideCharactersAboveAByteAreRefused)
{
    try {
        HttpClientDownloader downloader(wide(url(Port::Http, "/files/")) + L"\u0107.p7s");
        downloader.openStream();
        ADD_FAILURE() << "no failure";
    } catch (const HostNotFoundException& e) {
        EXPECT_EQ(std::string(e.what()), hostPort(Port::Http) + "/files/\xC4\x87.p7s | (12005) : Http Error");
    }
}

// What reaches the server for a path: letters outside ASCII as their UTF-8 bytes percent-encoded in upper
// case, in the path and in the query, and escapes the URL brought as it wrote them; "." and ".." segments
// resolved as libcurl resolves them in a URL text; no fragment. A blank is refused before sending.
TEST_F(DownloaderTest, RequestLinesOfPathsAndQueries)
{
    orvalis_test::writeFile(server->filesFolder() + "/assinatura-ção.p7s", signature);
    const auto notFound = [this](const std::string& path) {
        return "127.0.0.1:(404) " + std::to_string(server->port(Port::Http)) + path + ": Http Error";
    };
    struct Case {
        std::string path;
        std::string requestLine;  // empty: nothing sent
        std::string failure;
    } cases[] = {
        {"/files/assinatura-ção.p7s", "GET /files/assinatura-%C3%A7%C3%A3o.p7s HTTP/1.1", ""},
        {"/files/sig.p7s?nome=ção&x=%41", "GET /files/sig.p7s?nome=%C3%A7%C3%A3o&x=%41 HTTP/1.1", ""},
        {"/files/assinatura-%C3%a7%c3%A3o.p7s?a=%2F&b=%2f",
         "GET /files/assinatura-%C3%a7%c3%A3o.p7s?a=%2F&b=%2f HTTP/1.1", ""},
        {"/x/../files/./sig.p7s#parte", "GET /files/sig.p7s HTTP/1.1", ""},
        {"/../../files/sig.p7s", "GET /files/sig.p7s HTTP/1.1", ""},
        {"/files/sig.p7s?", "GET /files/sig.p7s? HTTP/1.1", ""},
        {"/a/b/../c", "GET /a/c HTTP/1.1", notFound("/a/b/../c")},
        {"/a/.", "GET /a/ HTTP/1.1", notFound("/a/.")},
        {"/a/..", "GET / HTTP/1.1", notFound("/a/..")},
        {"/a//../b", "GET /a/b HTTP/1.1", notFound("/a//../b")},
        {"/a/b/..?q=/../x", "GET /a/?q=/../x HTTP/1.1", notFound("/a/b/..?q=/../x")},
        {"/mid/content=5/../6", "GET /mid/6 HTTP/1.1", notFound("/mid/content=5/../6")},
        {"/.../x/..b/.c", "GET /.../x/..b/.c HTTP/1.1", notFound("/.../x/..b/.c")},
        {"/files/a b.p7s", "", hostPort(Port::Http) + "/files/a b.p7s | (12005) : Http Error"},
    };
    for (const Case& c : cases) {
        const std::string before = server->requestLines();
        std::string body;
        EXPECT_EQ(downloadFailure(url(Port::Http, c.path), &body), c.failure) << c.path;
        if (c.failure.empty()) {
            EXPECT_EQ(body, signature) << c.path;
        }
        EXPECT_EQ(server->requestLines().substr(before.size()), c.requestLine.empty() ? "" : c.requestLine + "\n")
            << c.path;
    }
}

// Port 0 (which libcurl's URL handle cannot hold) fails as a connection that nothing answers.
TEST_F(DownloaderTest, PortZeroCannotConnect)
{
    EXPECT_EQ(downloadFailure("http://127.0.0.1:0/x.p7s"), "127.0.0.1:0/x.p7s | (12029) : Http Error");
    EXPECT_EQ(downloadFailure("http://[::1]:0/x.p7s"), "[::1]:0/x.p7s | (12029) : Http Error");
}

// A control character anywhere in the URL (a NUL in the path included) is an irregular URL: nothing is
// fetched, not even the part before it.
TEST_F(DownloaderTest, ControlCharactersFetchNothing)
{
    for (const std::string& tail : {std::string("\0.txt", 5), std::string("\t"), std::string("\x7f"), std::string("\x1b")}) {
        try {
            HttpClientDownloader downloader(wide(url(Port::Http, "/files/sig.p7s") + tail));
            downloader.openStream();
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Irregular URL");
        }
    }
    EXPECT_EQ(server->requestLines(), "");
}

// A bracketed IPv6 literal is the host. With a port, straight to the server on ::1; without one (port 80,
// where no test server can listen), through a proxy on ::1, which is asked for the URL with that host.
// What follows the host and port is the path, never another host.
TEST_F(DownloaderTest, BracketedIpv6Hosts)
{
    ASSERT_NE(server->port(Port::Http6), 0) << "this machine has no IPv6 loopback address (::1)";
    const std::string port6 = std::to_string(server->port(Port::Http6));
    std::string body;
    EXPECT_EQ(downloadFailure(url(Port::Http6, "/files/sig.p7s"), &body), "");
    EXPECT_EQ(body, signature);
    EXPECT_EQ(downloadFailure(url(Port::Http6, "/files/missing.p7s")),
              "[::1]:(404) " + port6 + "/files/missing.p7s: Http Error");
    EXPECT_EQ(downloadFailure("http://[::1]:" + port6 + "@files.test/x.p7s"),
              "[::1]:(404) " + port6 + "@files.test/x.p7s: Http Error");

    const std::string proxy = url(Port::Http6, "");
    ::setenv("http_proxy", proxy.c_str(), 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    body.clear();
    const std::string withoutPort = downloadFailure("http://[::1]/files/sig.p7s", &body);
    ::unsetenv("http_proxy");
    EXPECT_EQ(withoutPort, "");
    EXPECT_EQ(body, signature);
    const std::string sent = "GET /files/sig.p7s HTTP/1.1\n"
                             "GET /files/missing.p7s HTTP/1.1\n"
                             "GET /@files.test/x.p7s HTTP/1.1\n"
                             "GET http://[::1]/files/sig.p7s HTTP/1.1\n";
    EXPECT_EQ(server->requestLines(), sent);

    // Brackets around anything but an IPv6 address: an invalid URL, and nothing is sent.
    for (const std::string host : {"[::g]", "[1:2:3:4:5:6:7:8:9]", "[::1%25lo]", "[]"}) {
        EXPECT_EQ(downloadFailure("http://" + host + ":" + port6 + "/x"),
                  host + ":" + port6 + "/x | (12005) : Http Error");
    }
    EXPECT_EQ(server->requestLines(), sent);
}

TEST_F(DownloaderTest, TlsPeersAreVerified)
{
    const auto& certs = net_test::serverCerts();
    const std::string trusted = url(Port::Trusted, "/files/sig.p7s");
    const std::string selfSigned = url(Port::SelfSigned, "/files/sig.p7s");
    EXPECT_EQ(downloadFailure(trusted), hostPort(Port::Trusted) + "/files/sig.p7s | (12045) : Http Error");
    EXPECT_EQ(downloadFailure(selfSigned), hostPort(Port::SelfSigned) + "/files/sig.p7s | (12045) : Http Error");

    net_test::addToRootStore(orvalis_test::standardPki().root);
    std::string body;
    EXPECT_EQ(downloadFailure(trusted, &body), "");
    EXPECT_EQ(body, signature);
    EXPECT_NE(downloadFailure(selfSigned), "");

    net_test::addToRootStore(certs.selfSigned);
    EXPECT_EQ(downloadFailure(selfSigned, &body), "");
    EXPECT_EQ(body, signature);

    // Trusted chain, wrong name: other.test served to a client asking for localhost.
    EXPECT_EQ(downloadFailure(url(Port::OtherName, "/files/sig.p7s")),
              hostPort(Port::OtherName) + "/files/sig.p7s | (12038) : Http Error");
    // Trusted chain for localhost, asked for by address.
    EXPECT_EQ(downloadFailure("https://127.0.0.1:" + std::to_string(server->port(Port::Trusted)) + "/files/sig.p7s"),
              "127.0.0.1:" + std::to_string(server->port(Port::Trusted)) + "/files/sig.p7s | (12038) : Http Error");
}

TEST_F(DownloaderTest, ProxyAskingForLoginIsAFailure)
{
    // Proxies come from the environment; the loopback server plays a proxy that wants a login.
    const std::string proxy = "http://127.0.0.1:" + std::to_string(server->port(Port::Http));
    ::setenv("http_proxy", proxy.c_str(), 1);
    ::setenv("https_proxy", proxy.c_str(), 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    const std::string overHttp = downloadFailure("http://files.test/sig.p7s");
    const std::string overHttps = downloadFailure("https://files.test/sig.p7s");
    ::unsetenv("http_proxy");
    ::unsetenv("https_proxy");
    EXPECT_EQ(overHttp, "files.test:(407) 80/sig.p7s: Http Error");
    EXPECT_EQ(overHttps, "files.test:(407) 443/sig.p7s: Http Error");
}

TEST_F(DownloaderTest, TruncatedBodyFailsTheRead)
{
    HttpClientDownloader downloader(wide(url(Port::Http, "/truncated")));
    std::istream* stream = downloader.openStream();
    EXPECT_EQ(downloader.responseInfo().contentLength, 1000u);
    try {
        readAll(*stream);
        ADD_FAILURE() << "a body cut short was read as complete";
    } catch (const HostNotFoundException& e) {
        EXPECT_EQ(std::string(e.what()), hostPort(Port::Http) + "/truncated | (12030) : Http Error");
    }
}

TEST_F(DownloaderTest, SilentTransferTimesOut)
{
    // A receive time-out of one second: the server goes quiet after the first bytes.
    HttpClientDownloader::HttpClientDownloaderImpl impl(wide(url(Port::Http, "/stall")), 1000, true, 0);
    std::istream* stream = impl.openStream(L"");
    try {
        readAll(*stream);
        ADD_FAILURE() << "a silent server was read to the end";
    } catch (const HostNotFoundException& e) {
        EXPECT_EQ(std::string(e.what()), hostPort(Port::Http) + "/stall | (12002) : Http Error");
    }
}

TEST_F(DownloaderTest, BodiesAreCapped)
{
    using Impl = HttpClientDownloader::HttpClientDownloaderImpl;
    const DWORD limit = 300000;  // above the stand-in's pause threshold, so paused transfers are covered
    for (const std::string kind : {"bytes", "stream"}) {
        for (const DWORD size : {limit, limit + 1}) {
            const std::string path = "/" + kind + "?size=" + std::to_string(size);
            Impl impl(wide(url(Port::Http, path)), 60000, true, limit);
            std::string body;
            std::string failure;
            try {
                body = readAll(*impl.openStream(L""));
            } catch (const HostNotFoundException& e) {
                failure = e.what();
            }
            if (size == limit) {
                EXPECT_EQ(failure, "") << path;
                EXPECT_EQ(body, std::string(size, 'x')) << path;
            } else {
                EXPECT_EQ(failure, hostPort(Port::Http) + path + " | (223) : Http Error")
                    << path;
            }
        }
    }
    // The public downloader holds a signature to 64 MiB.
    const std::string over = "/stream?size=" + std::to_string(HttpClientDownloader::kSignatureBodyLimit + 1);
    EXPECT_NE(downloadFailure(url(Port::Http, over)).find("| (223) "), std::string::npos);
}

TEST_F(DownloaderTest, LoginFailuresAreRetriedThreeTimesAtMost)
{
    for (int failures : {2, 3}) {
        kplatform::standin::reset();
        for (int i = 0; i < failures; ++i)
            kplatform::standin::failNext("HttpSendRequestW", 12015);
        const std::string result = downloadFailure(url(Port::Http, "/files/sig.p7s"));
        EXPECT_EQ(kplatform::standin::callCount("HttpSendRequestW"), 3) << failures;
        if (failures < 3)
            EXPECT_EQ(result, "") << failures;
        else
            EXPECT_EQ(result, hostPort(Port::Http) + "/files/sig.p7s | (12015) : Http Error");
    }
}

} // namespace
