// The sign action through the built host with the real dialog library beside it and the scripted
// backend: the PIN comes from the library's getPin dialog, is proved against the token or the vault entry,
// and the signature is checked with openssl cms -verify.
#include "tests/host/HostRun.h"
#include "tests/promptui/UiLibrary.h"

#include "host/base/Base64.h"
#include "host/base/JsonText.h"
#include "platform/Folders.h"
#include "signer/ArchiveRepository.h"
#include "signer/Certificate.h"
#include "signer/ext/OrvalisRepository.h"
#include "tests/support/TestPki.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <sstream>

using namespace promptui_test;

namespace {

// SoftHSM2 module path, used both as the provider of the PKCS11 sign requests and as the module
// pkcs11-tool writes the signer's objects through.
const char* const kModule = "/usr/lib/softhsm/libsofthsm2.so";
// The content is compared byte for byte with what openssl extracts from the signature, so its
// non-ASCII letters must come back unchanged through the text encoding of the request.
const std::string kContent = "conteúdo assinado pelo titular";

// Every request made here selects the signer by the fingerprint computed in SetUp, so each
// subclass only has to put that certificate in a token or in the vault.
class HostSignTest : public ScriptedTest {
protected:
    void SetUp() override
    {
        ScriptedTest::SetUp();
        ASSERT_TRUE(orvalis_test::toolAvailable("openssl")) << "openssl is missing: install the Debian package openssl";
        signer = orvalis_test::standardPki().person;
        // The fingerprint is taken from the signer's own PEM through Certificate, the same form
        // the host compares against its stored certificates.
        fingerprint = kestro::signer::Certificate(signer.pem()).fingerprint();
    }

    // The host's answer to a sign request for the repository kind, parsed.
    Json::Value sign(const std::string& repository, const std::string& provider = std::string())
    {
        Json::Value request(Json::objectValue);
        request["action"] = "sign";
        request["encoding"] = "text";
        request["type"] = "attached";
        request["repository"] = repository;
        request["hash"] = "SHA256";
        // REPO requests leave the provider key out entirely instead of sending an empty string.
        if (!provider.empty())
            request["provider"] = provider;
        request["criteria"]["fingerprint"] = fingerprint;
        request["content"][0]["value"] = kContent;
        request["content"][0]["id"] = "item-1";
        // The message is framed and sent with the extension origin; the process must exit with 0
        // even when the answer is an error such as a cancel.
        const auto r = host_test::runHost(ORVALIS_HOST_BIN, {"chrome-extension://teste/"},
                                          host_test::frame(OrvalisLibrary::toCompactJson(request)));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // The answer starts with a 4-byte frame header; anything shorter carries no answer, and
        // the empty value makes the isArray assertion of expectVerifiedSignature fail.
        if (r.out.size() < 4)
            return Json::Value();
        return Reply{r.out.substr(4), 0}.json();
    }

    // The signature verifies against the test PKI and carries the content.
    void expectVerifiedSignature(const Json::Value& answer)
    {
        ASSERT_TRUE(answer["result"].isArray()) << answer.toStyledString();
        ASSERT_EQ(answer["result"].size(), 1u);
        EXPECT_EQ(answer["result"][0]["id"].asString(), "item-1");
        // The result value is a base64 DER CMS structure, written out so openssl can read it with
        // -inform DER.
        const std::vector<unsigned char> der = OrvalisLibrary::base64Decode(answer["result"][0]["value"].asString());
        orvalis_test::writeFile(env.path("sig.der"), std::string(der.begin(), der.end()));
        // openssl cms builds the chain from its trust file only: the authorities go in with the roots.
        orvalis_test::writeFile(env.path("authorities.pem"),
                                orvalis_test::standardPki().trustedRootsPem() + signer.chainPem(false));
        // -binary keeps the content's bytes unconverted, -no-CApath limits trust to
        // authorities.pem, and -out writes the encapsulated content so it can be compared with
        // kContent.
        const auto r = orvalis_test::runShell("openssl cms -verify -binary -inform DER -in " + env.path("sig.der") +
                                              " -CAfile " + env.path("authorities.pem") + " -no-CApath -out " +
                                              env.path("out.txt"));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(orvalis_test::readFile(env.path("out.txt")), kContent);
    }

    // Dialog names in the order they were recorded, so a comparison checks both which dialogs
    // appeared and how many times.
    std::vector<std::string> dialogs() const
    {
        std::vector<std::string> shown;
        for (const Json::Value& r : records())
            shown.push_back(r["dialog"].asString());
        return shown;
    }

    orvalis_test::TestCert signer;
    std::string fingerprint;
};

// The exact compact answer expected whenever the PIN dialog is cancelled or closed.
const char* const kCancelled = R"({"error":{"id":"10","message":"Operação Cancelada."}})";

class TokenSignTest : public HostSignTest {
protected:
    void SetUp() override
    {
        HostSignTest::SetUp();
        for (const char* tool : {"softhsm2-util", "pkcs11-tool"})
            ASSERT_TRUE(orvalis_test::toolAvailable(tool)) << tool << " is missing: install softhsm2 and opensc";
        // The token folder has to exist before softhsm2-util can create a token in it.
        boost::filesystem::create_directories(env.softhsmTokens());
        // --free takes the first free slot; the user PIN 1234 is the one the scripted dialogs
        // treat as right.
        const auto init =
            orvalis_test::runShell("softhsm2-util --init-token --free --label assinatura --so-pin 0000 --pin 1234");
        ASSERT_EQ(init.exitCode, 0) << init.err;
        orvalis_test::writeFile(env.path("cert.der"), signer.der());
        orvalis_test::writeFile(env.path("key.der"), signer.keyDer());
        // Each string closes the quote opened before the path and adds the object type, giving for
        // example '<dir>cert.der' --type cert, where env.path("") plus the file name is the path
        // the file was written to.
        for (const char* object : {"cert.der' --type cert", "key.der' --type privkey"}) {
            const auto r = orvalis_test::runShell(std::string("pkcs11-tool --module ") + kModule +
                                                  " --login --pin 1234 --write-object '" + env.path("") + object +
                                                  " --id 01 --label titular");
            ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
        }
    }
};

TEST_F(TokenSignTest, RightPinSigns)
{
    // One scripted PIN step; the checks below prove exactly one dialog was shown and which label
    // it had.
    script({step("pin", "ok", {{"text", "1234"}})});
    expectVerifiedSignature(sign("PKCS11", kModule));
    EXPECT_EQ(dialogs(), std::vector<std::string>{"pin"});
    EXPECT_EQ(records()[0]["label"].asString(), "Entre com a senha atual do certificado");
}

TEST_F(TokenSignTest, WrongPinThenRightPinSigns)
{
    // Wrong PIN, then an OK that dismisses the error box, then the right PIN; an empty scriptLeft
    // proves all three steps were consumed.
    script({step("pin", "ok", {{"text", "9999"}}), boxOk(), step("pin", "ok", {{"text", "1234"}})});
    expectVerifiedSignature(sign("PKCS11", kModule));
    EXPECT_EQ(messages(), std::vector<std::string>{"Senha incorreta"});
    EXPECT_EQ(scriptLeft(), "");
}

TEST_F(TokenSignTest, CancelAnswersCode10)
{
    script({step("pin", "cancel")});
    EXPECT_EQ(OrvalisLibrary::toCompactJson(sign("PKCS11", kModule)), kCancelled);
}

class VaultSignTest : public HostSignTest {
protected:
    void SetUp() override
    {
        HostSignTest::SetUp();
        // The PKCS#12 is protected by "p12" and opened with it, then stored in the vault under
        // "Cofre123", the password the PIN dialog must prove.
        std::istringstream in(signer.pkcs12("p12", orvalis_test::P12Style::Modern, true));
        kestro::signer::ArchiveRepository archive(in, L"");
        archive.login(L"p12");
        kestro::signer::ext::OrvalisRepository vault;
        vault.addPkcs12Entry(archive, L"Cofre123", 0);
    }
};

TEST_F(VaultSignTest, RightPasswordSigns)
{
    script({step("pin", "ok", {{"text", "Cofre123"}})});
    expectVerifiedSignature(sign("REPO"));
}

TEST_F(VaultSignTest, WrongPasswordThenRightPasswordSigns)
{
    script({step("pin", "ok", {{"text", "Cofre124"}}), boxOk(), step("pin", "ok", {{"text", "Cofre123"}})});
    expectVerifiedSignature(sign("REPO"));
    EXPECT_EQ(messages(), std::vector<std::string>{"Senha incorreta"});
}

// repoExportCertificate with the library's own Save dialog: an ICP-Brasil common name ("NAME:CPF") is
// proposed as a usable file name on the desktop.
TEST_F(VaultSignTest, ExportProposesAUsableNameOnTheDesktop)
{
    const std::string desktop = kplatform::desktopFolder();
    kplatform::makeFolders(desktop);
    const std::string chosen = env.path("exportado.pfx");
    // Three dialogs in order: the vault password, the new export password typed twice, and the
    // save location.
    script({step("pin", "ok", {{"text", "Cofre123"}}),
            step("pinConfirmation", "ok", {{"text", "Exporta1"}, {"confirmation", "Exporta1"}}),
            step("saveFile", "ok", {{"path", chosen}})});
    Json::Value request(Json::objectValue);
    request["action"] = "repoExportCertificate";
    request["criteria"]["fingerprint"] = fingerprint;
    const auto r = host_test::runHost(ORVALIS_HOST_BIN, {"chrome-extension://teste/"},
                                      host_test::frame(OrvalisLibrary::toCompactJson(request)));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_GE(r.out.size(), 4u);
    EXPECT_EQ(OrvalisLibrary::toCompactJson(Reply{r.out.substr(4), 0}.json()), R"({"result":true})");
    EXPECT_EQ(dialogs(), (std::vector<std::string>{"pin", "pinConfirmation", "saveFile"}));
    // The proposal replaces the ":" of the common name, so "FULANO DE TAL:12345678909" becomes
    // "FULANO DE TAL_12345678909.pfx" inside the desktop folder.
    EXPECT_EQ(records().back()["proposed"].asString(), desktop + "/FULANO DE TAL_12345678909.pfx");
    // The file is written at the path the Save dialog returned, not at the proposed one.
    EXPECT_TRUE(orvalis_test::pathExists(chosen));
}

TEST_F(VaultSignTest, CancelAnswersCode10)
{
    // Closing the dialog answers the same as pressing cancel.
    script({step("pin", "close")});
    EXPECT_EQ(OrvalisLibrary::toCompactJson(sign("REPO")), kCancelled);
}

} // namespace
