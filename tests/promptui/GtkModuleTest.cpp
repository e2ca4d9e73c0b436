// GTK is loaded only when a window is shown: the built host with the real dialog library beside it maps no
// GTK library for a request without a dialog (the loader's own record, LD_DEBUG=files), opens the GTK module
// from the library's folder for a dialog, and without the module fails as without a display. A module that
// cannot be opened is named in the host's log with the loader's reason.
#include "tests/host/HostRun.h"
#include "tests/support/JsonAnswer.h"
#include "tests/support/TestPki.h"

#include "host/base/JsonText.h"
#include "platform/StandInHooks.h"
#include "signer/Certificate.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <sstream>
#include <string>
#include <vector>

namespace {

namespace si = kplatform::standin;

const std::string kHostFolder = boost::filesystem::path(ORVALIS_HOST_BIN).parent_path().string();

std::vector<unsigned char> bytesOf(const std::string& text)
{
    return std::vector<unsigned char>(text.begin(), text.end());
}

class GtkModuleTest : public orvalis_test::TempEnvTest {
protected:
    struct Run {
        Json::Value answer;
        std::string loaded;  // the dynamic loader's record of every object it opened
    };

    // One request through the host at `program`, the loader recording into the test's folder.
    Run run(const std::string& program, const Json::Value& request)
    {
        const std::string folder = env.path("loader-" + std::to_string(++runs_));
        boost::filesystem::create_directories(folder);
        const orvalis_test::ProcessResult result =
            orvalis_test::runProcess({program, "chrome-extension://teste/"},
                                     host_test::frame(OrvalisLibrary::toCompactJson(request)),
                                     {{"LD_DEBUG", "files"}, {"LD_DEBUG_OUTPUT", folder + "/ld"}});
        Run out;
        EXPECT_EQ(result.exitCode, 0) << result.err;
        out.answer = orvalis_test::framedJson(result);
        for (const auto& entry : boost::filesystem::directory_iterator(folder))
            out.loaded += orvalis_test::readFile(entry.path().string());
        return out;
    }

    // A copy of the host and of the dialog library, without the GTK module, in a folder of the test's own.
    std::string hostWithoutModule()
    {
        const std::string folder = env.path("without-module");
        boost::filesystem::create_directories(folder);
        for (const char* file : {"OrvaliserHost", "libOrvaliserHostUI.so"})
            boost::filesystem::copy_file(kHostFolder + "/" + file, folder + "/" + file);
        return folder + "/OrvaliserHost";
    }

    static Json::Value action(const std::string& name)
    {
        Json::Value request(Json::objectValue);
        request["action"] = name;
        return request;
    }

private:
    int runs_ = 0;
};

// Whether the loader's record shows an object of that name mapped (a failed attempt is not).
bool mentions(const std::string& record, const std::string& name)
{
    std::istringstream lines(record);
    for (std::string line; std::getline(lines, line);)
        if (line.find(name) != std::string::npos && line.find("generating link map") != std::string::npos)
            return true;
    return false;
}

// The dialog library is bound; GTK, and what else is opened on first use (the library's regex module with
// ICU, libcurl, NSS), is not.
void expectNoGtk(const std::string& record)
{
    EXPECT_TRUE(mentions(record, "/libOrvaliserHostUI.so")) << "the dialog library was not mapped:\n" << record;
    for (const char* name : {"libOrvaliserHostUIGtk.so", "libgtk-3.so", "libgdk-3.so", "libglib-2.0.so",
                             "libOrvaliserHostUIRegex.so", "libicuuc.so", "libcurl.so", "libnss3.so"})
        EXPECT_FALSE(mentions(record, name)) << name << " was loaded:\n" << record;
}

TEST_F(GtkModuleTest, GetVersionLoadsNoGtk)
{
    const Run r = run(ORVALIS_HOST_BIN, action("getVersion"));
    EXPECT_TRUE(r.answer["result"].isString()) << r.answer.toStyledString();
    expectNoGtk(r.loaded);
}

TEST_F(GtkModuleTest, SignWithAPersonalStoreKeyLoadsNoGtk)
{
    const orvalis_test::StandardPki& pki = orvalis_test::standardPki();
    si::seedStore("ROOT", bytesOf(pki.root.der()));
    si::seedStore("CA", bytesOf(pki.intermediate.der()));
    si::seedStore("CA", bytesOf(pki.issuingCa.der()));
    si::SeedKey key;
    key.kind = si::KeyKind::CryptoApi;
    key.container = "pessoa";
    key.pkcs8 = bytesOf(pki.person.keyDer());
    si::seedStore("MY", bytesOf(pki.person.der()), "", key);

    Json::Value request = action("sign");
    request["repository"] = "CAPI";
    request["encoding"] = "text";
    request["type"] = "attached";
    request["hash"] = "SHA256";
    request["criteria"]["fingerprint"] = kestro::signer::Certificate(pki.person.pem()).fingerprint();
    request["content"][0]["value"] = "conteúdo";
    request["content"][0]["id"] = "1";
    const Run r = run(ORVALIS_HOST_BIN, request);
    ASSERT_TRUE(r.answer["result"].isArray()) << r.answer.toStyledString();
    EXPECT_EQ(r.answer["result"][0]["id"].asString(), "1");
    expectNoGtk(r.loaded);
}

// Without a display the chooser cannot be shown; the module is opened from the library's folder all the same.
TEST_F(GtkModuleTest, AFileDialogOpensTheModuleBesideTheLibrary)
{
    const Run r = run(ORVALIS_HOST_BIN, action("getFilePath"));
    EXPECT_EQ(orvalis_test::compact(r.answer), R"({"error":"Operação cancelada."})");
    EXPECT_TRUE(mentions(r.loaded, kHostFolder + "/libOrvaliserHostUIGtk.so")) << r.loaded;
    EXPECT_TRUE(mentions(r.loaded, "libgtk-3.so")) << r.loaded;
}

TEST_F(GtkModuleTest, WithoutTheModuleDialogsFailAsWithoutADisplay)
{
    const std::string program = hostWithoutModule();
    orvalis_test::writeFile(program + ".ini", "[CertLog]\nLogLevel=1\n");
    const Run r = run(program, action("getFilePath"));
    EXPECT_EQ(orvalis_test::compact(r.answer), R"({"error":"Operação cancelada."})");
    expectNoGtk(r.loaded);
    EXPECT_TRUE(mentions(r.loaded, "without-module/libOrvaliserHostUI.so")) << r.loaded;
    // The host's log says which module and why, once.
    const std::string log = orvalis_test::readFile(program + ".log");
    const std::string line = "Could not open the GTK module: " + env.path("without-module") +
                             "/libOrvaliserHostUIGtk.so: cannot open shared object file: No such file or directory\n";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;
}

// The vault's new password is asked with the password policy: without the regex module no pattern
// compiles, the library answers its generic error before any dialog, and the host's log says why.
TEST_F(GtkModuleTest, WithoutTheRegexModuleNoPolicyCompiles)
{
    const std::string program = hostWithoutModule();
    orvalis_test::writeFile(program + ".ini", "[CertLog]\nLogLevel=1\n");
    std::string certificate;
    std::istringstream pem(orvalis_test::standardPki().person.pem());
    for (std::string line; std::getline(pem, line);)
        if (line.compare(0, 5, "-----") != 0)
            certificate += line;
    Json::Value request = action("repoInstallCertificate");
    request["repository"] = "REPO";
    request["alias"] = "pessoa";
    request["certificatePem"] = certificate;
    const Run r = run(program, request);
    EXPECT_EQ(orvalis_test::compact(r.answer), R"({"error":{"id":"1001","message":"Erro genérico do diálogo"}})");
    expectNoGtk(r.loaded);
    const std::string log = orvalis_test::readFile(program + ".log");
    const std::string line = "Could not open the regex module: " + env.path("without-module") +
                             "/libOrvaliserHostUIRegex.so: cannot open shared object file: No such file or directory\n";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;
}

} // namespace
