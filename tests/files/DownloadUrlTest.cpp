// signFiles' "urlDownloadp7s" through the built host: a host given as a bracketed IPv6 address is reached,
// and a URL with a control character (a NUL included) is refused whole: nothing fetched, nothing written.
#include "tests/files/FilesSupport.h"
#include "tests/net/LoopbackServer.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

namespace {

using files_test::ask;
using files_test::item;
using files_test::list;
using files_test::request;
using orvalis_test::errorAnswer;
using orvalis_test::readFile;
using orvalis_test::writeFile;

class DownloadUrlTest : public orvalis_test::TempEnvTest {
protected:
    void SetUp() override
    {
        signer = std::make_unique<files_test::Signer>(env.path("pki"));
        data = env.path("documento.pdf");
        writeFile(data, files_test::randomBytes(3000, 5));
        signature = signer->detachedSignature(data);
        server = std::make_unique<net_test::LoopbackServer>(env.root());
        writeFile(server->filesFolder() + "/sig.p7s", signature);
    }

    // One detached item written to `out`, its own "value" replaced by the download.
    Json::Value downloadRequest(const std::string& url, const std::string& out) const
    {
        Json::Value r = request(list(item(data, "detached", "aWdub3JlZA==", "", out)));
        r["urlDownloadp7s"] = url;
        return r;
    }

    std::string data, signature;
    std::unique_ptr<files_test::Signer> signer;
    std::unique_ptr<net_test::LoopbackServer> server;
};

TEST_F(DownloadUrlTest, Ipv6HostWithItsPort)
{
    ASSERT_NE(server->port(net_test::LoopbackServer::Http6), 0) << "this machine has no IPv6 loopback (::1)";
    const std::string out = env.path("v6.detached");
    const Json::Value answer = ask(downloadRequest(server->url(net_test::LoopbackServer::Http6, "/files/sig.p7s"), out));
    EXPECT_TRUE(answer["result"][0]["status"].asBool()) << files_test::compact(answer);
    EXPECT_EQ(readFile(out), signature);
    EXPECT_EQ(server->requestLines(), "GET /files/sig.p7s HTTP/1.1\n");
}

TEST_F(DownloadUrlTest, ControlCharactersRefuseTheWholeUrl)
{
    const std::string out = env.path("nul.detached");
    const std::string base = server->url(net_test::LoopbackServer::Http, "/files/sig.p7s");
    for (const std::string& url : {base + std::string("\0.txt", 5), base + "\x01", base + "\x7f"}) {
        EXPECT_EQ(files_test::compact(ask(downloadRequest(url, out))),
                  files_test::compact(errorAnswer("1", "Irregular URL")));
    }
    EXPECT_EQ(server->requestLines(), "");
    EXPECT_FALSE(orvalis_test::pathExists(out));
}

} // namespace
