// The installer's downloader against the loopback server: only 2xx answers are bodies, bodies are
// bounded, TLS is verified, redirects keep their rules.
#include "chaininstaller/detection/ChainDetection.h"
#include "chaininstaller/net/HostNotFoundException.h"
#include "chaininstaller/net/HttpClientDownloader.h"
#include "host/base/TextConversion.h"
#include "tests/net/LoopbackServer.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using Port = net_test::LoopbackServer::Port;

// Each test gets its own loopback server in the temporary environment. The trusted port's last
// issuer is added to the root store, so only certificates chaining to it can verify.
class DownloaderVariantTest : public orvalis_test::TempEnvTest {
protected:
    void SetUp() override
    {
        server = std::make_unique<net_test::LoopbackServer>(env.root());
        net_test::addToRootStore(net_test::serverCerts().trusted.issuers().back());
    }

    // The body, or "failed: " + the failure's text.
    std::string fetch(Port port, const std::string& path)
    {
        try {
            // The URL is converted from UTF-8 to a wide string. Only HostNotFoundException is
            // turned into text; any other exception escapes and fails the test.
            const auto downloader = kestro::net::makeDownloader(
                OrvalisLibrary::wideStringConverter.from_bytes(server->url(port, path)));
            EXPECT_TRUE(downloader->connected());
            return kestro::detection::readWholeStream(*downloader->openStream(L""));
        } catch (const kestro::net::HostNotFoundException& e) {
            return std::string("failed: ") + e.what();
        }
    }

    std::string hostPort(Port port) const
    {
        return "localhost:" + std::to_string(server->port(port));
    }

    std::unique_ptr<net_test::LoopbackServer> server;
};

TEST_F(DownloaderVariantTest, OnlySuccessfulAnswersAreBodies)
{
    orvalis_test::writeFile(server->filesFolder() + "/a.cer", "conteudo");
    // A failure reads "host:(status) port" followed by the path and ": Unreachable". A 204 is a
    // success with an empty body, while 301, 404, 407 and 500 are all failures.
    const std::string port = std::to_string(server->port(Port::Trusted));
    EXPECT_EQ(fetch(Port::Trusted, "/PelvaFiles/certificados/a.cer"), "conteudo");
    EXPECT_EQ(fetch(Port::Trusted, "/status/204"), "");
    for (const char* status : {"301", "404", "407", "500"})
        EXPECT_EQ(fetch(Port::Trusted, std::string("/status/") + status),
                  std::string("failed: localhost:(") + status + ") " + port + "/status/" + status + ": Unreachable");
}

TEST_F(DownloaderVariantTest, BodiesAreBoundedAndPeersVerified)
{
    // A body of exactly 4 MiB is accepted and one byte more is refused, whether it comes from
    // /bytes or /stream. These failures, like the truncated body and the two unverifiable servers,
    // carry no status in parentheses.
    const int limit = 4 * 1024 * 1024;
    EXPECT_EQ(fetch(Port::Trusted, "/bytes?size=" + std::to_string(limit)).size(), std::size_t(limit));
    const std::string over = "/bytes?size=" + std::to_string(limit + 1);
    EXPECT_EQ(fetch(Port::Trusted, over), "failed: " + hostPort(Port::Trusted) + over + ": Unreachable");
    const std::string streamed = "/stream?size=" + std::to_string(limit + 1);
    EXPECT_EQ(fetch(Port::Trusted, streamed), "failed: " + hostPort(Port::Trusted) + streamed + ": Unreachable");
    EXPECT_EQ(fetch(Port::Trusted, "/truncated"), "failed: " + hostPort(Port::Trusted) + "/truncated: Unreachable");
    for (Port port : {Port::SelfSigned, Port::OtherName})
        EXPECT_EQ(fetch(port, "/bytes?size=1"), "failed: " + hostPort(port) + "/bytes?size=1: Unreachable");
}

TEST_F(DownloaderVariantTest, ProxyAskingForLoginIsAFailure)
{
    // The loopback server plays a proxy that wants a login; nothing asks the user.
    const std::string proxy = "http://127.0.0.1:" + std::to_string(server->port(Port::Http));
    ::setenv("https_proxy", proxy.c_str(), 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    std::string failure;
    try {
        kestro::net::makeDownloader(L"https://files.test/PelvaFiles/certificados/Chains.xml")->openStream(L"");
    } catch (const kestro::net::HostNotFoundException& e) {
        failure = e.what();
    }
    ::unsetenv("https_proxy");
    // The port shows as 443, the https default, because the URL names none; 407 is the proxy's
    // answer.
    EXPECT_EQ(failure, "files.test:(407) 443/PelvaFiles/certificados/Chains.xml: Unreachable");
}

TEST_F(DownloaderVariantTest, RedirectsNeverLeaveHttps)
{
    orvalis_test::writeFile(server->filesFolder() + "/a.cer", "conteudo");
    // A redirect to HTTPS on the trusted port is followed. Redirects to plain HTTP and redirect
    // loops must fail, and only the "failed: " prefix of their text is checked.
    const std::string toHttps = "/redirect?to=" + server->url(Port::Trusted, "/files/a.cer");
    EXPECT_EQ(fetch(Port::Trusted, toHttps), "conteudo");
    const std::string toHttp = "/redirect?to=" + server->url(Port::Http, "/files/a.cer");
    EXPECT_EQ(fetch(Port::Trusted, toHttp).compare(0, 8, "failed: "), 0);
    EXPECT_EQ(fetch(Port::Trusted, "/redirect-loop").compare(0, 8, "failed: "), 0);
}

} // namespace
