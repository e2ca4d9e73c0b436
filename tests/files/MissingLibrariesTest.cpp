// signFiles when libcurl or NSS cannot be opened: the answers stay those of a failed download and of a
// signature NSS cannot take, and the host's log says which library failed, with the loader's reason, once.
// The host runs from a folder of the test's own with its log on; the loader's path (LD_LIBRARY_PATH) finds
// a broken library of that name before the system's.
#include "tests/files/FilesSupport.h"
#include "tests/host/HostRun.h"
#include "tests/net/LoopbackServer.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

namespace {

using files_test::base64;
using files_test::item;
using files_test::list;
using files_test::request;
using orvalis_test::errorAnswer;
using orvalis_test::readFile;
using orvalis_test::runShell;
using orvalis_test::writeFile;

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

class MissingLibrariesTest : public orvalis_test::TempEnvTest {
protected:
    void SetUp() override
    {
        host = env.path("host/OrvaliserHost");
        ASSERT_EQ(0, runShell("mkdir -p '" + env.path("host") + "' '" + env.path("work") + "' && cp '" ORVALIS_HOST_BIN
                              "' '" + host + "'").exitCode);
        writeFile(host + ".ini", "[CertLog]\nLogLevel=1\n");
        signer = std::make_unique<files_test::Signer>(env.path("pki"));
        data = env.path("work/documento.pdf");
        writeFile(data, files_test::randomBytes(5000, 3));
        signature = signer->detachedSignature(data);
    }

    // A folder for the loader's path holding an empty file of that name: the loader stops there.
    std::string brokenLibrary(const std::string& fileName)
    {
        const std::string folder = env.path("broken-" + fileName);
        runShell("mkdir -p '" + folder + "'");
        writeFile(folder + "/" + fileName, "");
        return folder;
    }

    Json::Value ask(const Json::Value& r, const std::string& libraryPath)
    {
        return orvalis_test::framedJson(
            orvalis_test::runProcess({host, "chrome-extension://orvaliserextensionid/"},
                                     host_test::frame(orvalis_test::compact(r)), {{"LD_LIBRARY_PATH", libraryPath}}));
    }

    std::string log() const { return orvalis_test::pathExists(host + ".log") ? readFile(host + ".log") : ""; }

    std::string host, data, signature;
    std::unique_ptr<files_test::Signer> signer;
};

TEST_F(MissingLibrariesTest, WithoutLibcurlTheDownloadFails)
{
    net_test::LoopbackServer server(env.root());
    writeFile(server.filesFolder() + "/sig.p7s", signature);
    const std::string out = env.path("work/out.p7s");
    Json::Value r = request(list(item(data, "detached", "aWdub3JlZA==", "", out)));
    r["urlDownloadp7s"] = server.url(net_test::LoopbackServer::Http, "/files/sig.p7s");
    const std::string port = std::to_string(server.port(net_test::LoopbackServer::Http));
    const Json::Value failed = errorAnswer("15", "127.0.0.1:" + port + "/files/sig.p7s | (12004) : Http Error");

    const std::string missing = brokenLibrary("libcurl.so.4");
    EXPECT_EQ(files_test::compact(ask(r, missing)), files_test::compact(failed));
    EXPECT_EQ(occurrences(log(), "Could not open libcurl: " + missing + "/libcurl.so.4: file too short\n"), 1u)
        << log();

    // A libcurl that loads but cannot start (curl_global_init fails) is not used either.
    EXPECT_EQ(files_test::compact(ask(r, FAILING_CURL_FOLDER)), files_test::compact(failed));
    EXPECT_EQ(occurrences(log(), "Could not open libcurl: curl_global_init answered 2\n"), 1u) << log();

    EXPECT_EQ(server.requestLines(), "");
    EXPECT_FALSE(orvalis_test::pathExists(out));
}

TEST_F(MissingLibrariesTest, WithoutNssAttachedOutputsFail)
{
    const std::string missing = brokenLibrary("libsmime3.so");
    // A detached item needs no NSS; the attached one after it fails the whole action. NSS was asked for
    // twice (at the start of the action, then for the attached item's signature): logged once.
    Json::Value items(Json::arrayValue);
    items.append(item(data, "detached", base64(signature), "", env.path("work/out.detached")));
    items.append(item(data, "attached", base64(signature), "", env.path("work/out.attached")));
    EXPECT_EQ(files_test::compact(ask(request(items), missing)),
              files_test::compact(errorAnswer("3", "falha create signed data.")));
    EXPECT_EQ(readFile(env.path("work/out.detached")), signature);
    EXPECT_FALSE(orvalis_test::pathExists(env.path("work/out.attached")));
    EXPECT_EQ(occurrences(log(), "Could not open NSS: " + missing + "/libsmime3.so: file too short\n"), 1u) << log();
}

} // namespace
