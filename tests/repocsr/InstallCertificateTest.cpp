// installCertificate through the built host: a "SOFTWARE" request completed into a desktop ".pfx" and
// the personal store, a SoftHSM2 token that gets the certificate beside its key (and a message box the
// second time), and the parameter and error table with what becomes of the pending file.
#include "host/base/Base64.h"
#include "platform/Folders.h"
#include "platform/StandInHooks.h"
#include "tests/pkcs11/Pkcs11TestSupport.h"
#include "tests/repocsr/IssuedCertificateSupport.h"
#include "tests/support/TestPki.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

using namespace csr_test;
using namespace repocsr_test;
using orvalis_test::runShell;

Json::Value createCsr(const std::string& issuingType, const std::string& alias)
{
    Json::Value request = requestOf({{"action", "createCsr"}, {"issuingType", issuingType.c_str()},
                                     {"alias", alias.c_str()}, {"keyLength", "2048"}});
    if (issuingType == "HARDWARE")
        request["provider"] = pkcs11_test::kSoftHsmModule;
    return request;
}

Json::Value installCertificate(const std::string& issuingType, const std::string& alias, const std::string& certificate)
{
    return requestOf({{"action", "installCertificate"}, {"issuingType", issuingType.c_str()}, {"alias", alias.c_str()},
                      {"certificatePem", certificate.c_str()}});
}

Json::Value errorText(const std::string& text)
{
    Json::Value answer(Json::objectValue);
    answer["error"] = text;
    return answer;
}

class InstallCertificateTest : public IssuingHostTest {
protected:
    std::string desktopFile(const std::string& alias) const { return kplatform::desktopFolder() + "/" + alias + "_out.pfx"; }

    // A pending file for the alias under kPassword and a certificate issued for it.
    Issued softwareRequest(const std::string& alias)
    {
        const HostAnswer made = run(createCsr("SOFTWARE", alias), {okReply()});
        EXPECT_TRUE(made.answer["result"].isString()) << compact(made.answer);
        return issue(made.answer["result"].asString());
    }

    // The personal store's certificates as the host lists them, by fingerprint.
    std::map<std::string, Json::Value> personalStore()
    {
        std::map<std::string, Json::Value> out;
        const HostAnswer listed = run(requestOf({{"action", "listCertificates"}}), {});
        for (const Json::Value& object : listed.answer["result"])
            out[object["fingerprint"].asString()] = object;
        return out;
    }
};

TEST_F(InstallCertificateTest, SoftwareRequestEndsInTheDesktopFileAndThePersonalStore)
{
    const std::string alias = "Meu Certificado ç";
    const Issued certificate = softwareRequest(alias);
    ASSERT_TRUE(orvalis_test::pathExists(pendingFile(alias)));

    // Blanks and line feeds in the text are dropped.
    std::string spaced = certificate.base64;
    spaced.insert(64, "\n");
    spaced.insert(10, " ");
    const HostAnswer installed = run(installCertificate("SOFTWARE", alias, spaced), {okReply()});
    EXPECT_EQ(compact(installed.answer), "{\"result\":true}");
    ASSERT_EQ(installed.dialogs.size(), 1u);
    EXPECT_EQ(installed.dialogs[0]["messageParams"]["action"], "getPin");
    EXPECT_EQ(installed.dialogs[0]["messageParams"]["commandParams"],
              requestOf({{"applyPasswordPolicy", "false"},
                         {"passwordPolicy", ""},
                         {"validatePassword", "true"},
                         {"messageValidate", "Senha incorreta"},
                         {"hideCancel", "false"},
                         {"repository", "CAPI"},
                         {"provider", ""},
                         {"showConfirmation", "false"},
                         {"messageShowConfirmation", ""},
                         {"messageLabel", "Confirme novamente a senha de seu certificado:"},
                         {"pfxFile", pendingFile(alias).c_str()}}));

    // The desktop file: private, one certificate and the request's key, under the same password.
    const std::string pfx = desktopFile(alias);
    ASSERT_TRUE(orvalis_test::pathExists(pfx));
    EXPECT_EQ(orvalis_test::modeOf(pfx), 0600u);
    const auto info = runShell("openssl pkcs12 -info -in '" + pfx + "' -passin pass:" + kPassword + " -nodes");
    ASSERT_EQ(info.exitCode, 0) << info.err;
    std::size_t certificates = 0;
    for (std::size_t at = info.out.find("-----BEGIN CERTIFICATE-----"); at != std::string::npos;
         at = info.out.find("-----BEGIN CERTIFICATE-----", at + 1))
        ++certificates;
    EXPECT_EQ(certificates, 1u);
    EXPECT_EQ(runShell("openssl x509 -outform DER", info.out.substr(info.out.find("-----BEGIN CERTIFICATE-----"))).out,
              certificate.der);
    EXPECT_EQ(runShell("openssl pkey -pubout", info.out.substr(info.out.find("-----BEGIN PRIVATE KEY-----"))).out,
              certificate.publicKeyPem);
    EXPECT_FALSE(orvalis_test::pathExists(pendingFile(alias)));

    // The personal store lists it, with its private key.
    const std::map<std::string, Json::Value> store = personalStore();
    ASSERT_EQ(store.size(), 1u);
    const std::string fingerprint = store.begin()->first;
    Json::Value hasKey = requestOf({{"action", "hasPrivateKey"}});
    hasKey["fingerprint"] = fingerprint;
    EXPECT_EQ(compact(run(hasKey, {}).answer), "{\"result\":true}");

    // The pending file is gone: a second install has nothing to complete.
    EXPECT_EQ(compact(run(installCertificate("SOFTWARE", alias, certificate.base64), {okReply()}).answer),
              compact(errorText("CSR não encontrada.")));
}

TEST_F(InstallCertificateTest, FailuresKeepThePendingFile)
{
    const std::string alias = "pedido";
    const Issued certificate = softwareRequest(alias);
    const std::string pending = orvalis_test::readFile(pendingFile(alias));
    const std::string other = OrvalisLibrary::base64Encode(
        reinterpret_cast<const unsigned char*>(orvalis_test::standardPki().person.der().data()),
        static_cast<unsigned>(orvalis_test::standardPki().person.der().size()));

    const struct {
        const char* what;
        Json::Value request;
        std::vector<std::string> replies;
        bool withLibrary;
        Json::Value expected;
        std::size_t dialogs;
    } cases[] = {
        {"no certificate", requestOf({{"action", "installCertificate"}, {"issuingType", "SOFTWARE"}, {"alias", alias.c_str()}}),
         {okReply()}, true, errorText(" Trasação installCertificate - Parámetro(certificatePem) é obrigatório"), 0},
        {"no issuing type",
         requestOf({{"action", "installCertificate"}, {"certificatePem", certificate.base64.c_str()}, {"alias", alias.c_str()}}),
         {okReply()}, true, errorText(" Trasação installCertificate - Parámetro(issuingType) é obrigatório"), 0},
        {"no alias",
         requestOf({{"action", "installCertificate"}, {"certificatePem", certificate.base64.c_str()}, {"issuingType", "SOFTWARE"}}),
         {okReply()}, true, errorText(" Trasação installCertificate - Parámetro(alias) é obrigatório"), 0},
        {"no pending file", installCertificate("SOFTWARE", "outro", certificate.base64), {okReply()}, true,
         errorText("CSR não encontrada."), 0},
        {"alias naming another folder", installCertificate("SOFTWARE", "../pedido", certificate.base64), {okReply()},
         true, errorText("Invalid alias for a key pair file"), 0},
        {"cancelled", installCertificate("SOFTWARE", alias, certificate.base64), {cancelReply()}, true,
         errorText("Operação cancelada."), 1},
        {"dialog error", installCertificate("SOFTWARE", alias, certificate.base64),
         {R"({"error":{"id":"1002","message":"Falha"}})"}, true, errorText("Operação cancelada."), 1},
        {"no dialog library", installCertificate("SOFTWARE", alias, certificate.base64), {}, false,
         errorText("Operação cancelada."), 0},
        {"token without provider", installCertificate("HARDWARE", alias, certificate.base64), {okReply("1234")}, true,
         errorText(" Trasação installCertificate - Parâmetro(provider) é obrigatório"), 1},
        {"lower-case kind", installCertificate("software", alias, certificate.base64), {okReply()}, true,
         Json::Value(), 1},
    };
    for (const auto& c : cases) {
        const HostAnswer answer = run(c.request, c.replies, c.withLibrary);
        if (c.expected.isNull())
            EXPECT_EQ(compact(answer.answer), "{\"result\":false}") << c.what;
        else
            EXPECT_EQ(compact(answer.answer), compact(c.expected)) << c.what;
        EXPECT_EQ(answer.dialogs.size(), c.dialogs) << c.what;
        EXPECT_EQ(orvalis_test::readFile(pendingFile(alias)), pending) << c.what;
    }

    // A certificate of another key pair: the save refuses it; nothing reaches the desktop or the store.
    const HostAnswer mismatch = run(installCertificate("SOFTWARE", alias, other), {okReply()});
    EXPECT_EQ(mismatch.answer["error"].asString().rfind("Error while serializing: ", 0), 0u) << compact(mismatch.answer);
    EXPECT_FALSE(orvalis_test::pathExists(desktopFile(alias)));
    // A desktop file that cannot be replaced (a folder of that name): the failed write is reported.
    kplatform::makeFolders(desktopFile(alias), 0755);
    const HostAnswer unwritable = run(installCertificate("SOFTWARE", alias, certificate.base64), {okReply()});
    EXPECT_TRUE(unwritable.answer["error"].isString()) << compact(unwritable.answer);
    EXPECT_EQ(runShell("ls -A '" + desktopFile(alias) + "'").out, "") << "nothing was left in its place";
    EXPECT_EQ(orvalis_test::readFile(pendingFile(alias)), pending);
    EXPECT_TRUE(personalStore().empty());
    // A wrong password that slipped past the dialog.
    EXPECT_FALSE(run(installCertificate("SOFTWARE", alias, certificate.base64), {okReply("Errada123")})
                     .answer["error"]
                     .asString()
                     .empty());
    EXPECT_EQ(orvalis_test::readFile(pendingFile(alias)), pending);
}

TEST_F(InstallCertificateTest, AFailedImportLeavesNoKeyBehind)
{
    namespace si = kplatform::standin;
    const Issued earlier = softwareRequest("Anterior");
    ASSERT_EQ(compact(run(installCertificate("SOFTWARE", "Anterior", earlier.base64), {okReply()}).answer),
              "{\"result\":true}");
    const std::map<std::string, Json::Value> storeBefore = personalStore();
    const std::map<std::string, std::string> containersBefore = si::keyContainerFiles();
    ASSERT_EQ(containersBefore.size(), 1u);

    // The personal store's folder is read-only: the import fails after its key container was filled.
    const std::string alias = "Negado";
    const Issued certificate = softwareRequest(alias);
    const std::string pending = orvalis_test::readFile(pendingFile(alias));
    const std::string my = si::rootFolder() + "/SystemCertificates/MY";
    ASSERT_EQ(::chmod(my.c_str(), 0500), 0);
    HostAnswer refused;
    {
        orvalis_test::ModesBindPrograms readOnly;
        refused = run(installCertificate("SOFTWARE", alias, certificate.base64), {okReply()});
    }
    ASSERT_EQ(::chmod(my.c_str(), 0700), 0);
    EXPECT_EQ(refused.answer["error"].asString().rfind("Error at adding certificate: ", 0), 0u)
        << compact(refused.answer);
    EXPECT_EQ(si::keyContainerFiles(), containersBefore) << "no new key, the earlier one as it was";
    EXPECT_EQ(personalStore().size(), storeBefore.size());
    EXPECT_EQ(orvalis_test::readFile(pendingFile(alias)), pending);

    // Writable again: the same request completes, with its key.
    EXPECT_EQ(compact(run(installCertificate("SOFTWARE", alias, certificate.base64), {okReply()}).answer),
              "{\"result\":true}");
    EXPECT_EQ(si::keyContainerFiles().size(), 2u);
    for (const auto& [fingerprint, listed] : personalStore()) {
        Json::Value hasKey = requestOf({{"action", "hasPrivateKey"}});
        hasKey["fingerprint"] = fingerprint;
        EXPECT_EQ(compact(run(hasKey, {}).answer), "{\"result\":true}") << compact(listed);
    }
}

// An alias holding a control character, or one that is no text, names no pending file: refused as "../x" is,
// before any dialog.
TEST_F(InstallCertificateTest, AliasesThatAreNoPlainFileNamesAreRefused)
{
    const Issued certificate = softwareRequest("pedido");
    Json::Value object(Json::objectValue);
    Json::Value array(Json::arrayValue);
    array.append("pedido");
    const Json::Value aliases[] = {"../pedido", "pedido\n", "ped\rido", "\x01pedido", object, array};
    for (const Json::Value& alias : aliases) {
        Json::Value request = installCertificate("SOFTWARE", "", certificate.base64);
        request["alias"] = alias;
        const HostAnswer answer = run(request, {okReply()});
        EXPECT_EQ(compact(answer.answer), compact(errorText("Invalid alias for a key pair file"))) << compact(alias);
        EXPECT_TRUE(answer.dialogs.empty()) << compact(alias);
    }
    EXPECT_TRUE(orvalis_test::pathExists(pendingFile("pedido")));
    EXPECT_TRUE(personalStore().empty());
}

class InstallOnTokenTest : public InstallCertificateTest {
protected:
    void SetUp() override
    {
        InstallCertificateTest::SetUp();
        ASSERT_TRUE(pkcs11_test::SoftHsm::installed());
        pkcs11_test::SoftHsm::initToken();
    }

    // A token request made with the alias, the certificate issued for it and the installCertificate request.
    Json::Value tokenInstallRequest(const std::string& alias, Issued& certificate)
    {
        const HostAnswer made = run(createCsr("HARDWARE", alias), {okReply("1234")});
        EXPECT_TRUE(made.answer["result"].isString()) << compact(made.answer);
        certificate = issue(made.answer["result"].asString());
        Json::Value request = installCertificate("HARDWARE", alias, certificate.base64);
        request["provider"] = pkcs11_test::kSoftHsmModule;
        return request;
    }

    // The token holds the certificate under the id of its (only) private key.
    void expectBesideItsKey(const Issued& certificate)
    {
        const std::string objects = pkcs11_test::SoftHsm::objects();
        EXPECT_NE(objects.find("Certificate Object"), std::string::npos) << objects;
        const std::string keyId = idAfter(objects, "Private Key Object");
        ASSERT_FALSE(keyId.empty()) << objects;
        EXPECT_EQ(idAfter(objects, "Certificate Object"), keyId) << objects;
        pkcs11_test::SoftHsm::tool("--read-object --type cert --id " + keyId + " -o '" + env.path("cert.der") + "'");
        EXPECT_EQ(orvalis_test::readFile(env.path("cert.der")), certificate.der);
    }
};

TEST_F(InstallOnTokenTest, CertificateGoesBesideItsKeyOnce)
{
    Issued certificate;
    const Json::Value request = tokenInstallRequest("Chave", certificate);
    const HostAnswer installed = run(request, {okReply("1234")});
    EXPECT_EQ(compact(installed.answer), "{\"result\":true}");
    ASSERT_EQ(installed.dialogs.size(), 1u);
    const Json::Value& params = installed.dialogs[0]["messageParams"]["commandParams"];
    EXPECT_EQ(params["repository"], "PKCS11");
    EXPECT_EQ(params["messageLabel"], "Entre com o Senha:");
    EXPECT_EQ(params["provider"], pkcs11_test::kSoftHsmModule);
    EXPECT_EQ(params["validatePassword"], "true");
    expectBesideItsKey(certificate);

    // The second time a message box tells the user, then the answer fails.
    const HostAnswer again = run(request, {okReply("1234")});
    EXPECT_EQ(compact(again.answer), compact(errorText("Certificado já existe")));
    std::vector<Json::Value> boxes;
    for (const Json::Value& call : recordedCalls()) {
        if (call["call"] == "ShowMessage")
            boxes.push_back(call);
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]["caption"], "Aviso");
    EXPECT_EQ(boxes[0]["text"], "Certificado já existe.");
    EXPECT_EQ(boxes[0]["style"], 0x40);

    // Without the dialog library there is no box and no PIN: a cancel.
    EXPECT_EQ(compact(run(request, {}, false).answer), compact(errorText("Operação cancelada.")));
    // A wrong PIN fails at the login.
    EXPECT_EQ(run(request, {okReply("9999")}).answer["error"].asString().rfind("Error while doing login at repository: ", 0),
              0u);
}

// On a token the alias is the key's label, not a file name: a request made with "tok/key" is installed.
TEST_F(InstallOnTokenTest, TokenAliasIsALabelNotAFileName)
{
    Issued certificate;
    const HostAnswer installed = run(tokenInstallRequest("tok/key", certificate), {okReply("1234")});
    EXPECT_EQ(compact(installed.answer), "{\"result\":true}");
    EXPECT_EQ(installed.dialogs.size(), 1u);
    EXPECT_NE(pkcs11_test::SoftHsm::objects().find("tok/key"), std::string::npos);
    expectBesideItsKey(certificate);
}

} // namespace
