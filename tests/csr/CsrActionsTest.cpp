// createCsr, createCsrWithSubjectAndSan, createCsrWithVaultCertificate and
// createCsrWithVaultCertificateAndSubjectAndSan through the built host: requests read back with openssl,
// pending key-pair files opened with the typed password, envelopes opened with the vault key, tokens
// listed with pkcs11-tool, and the parameter and error table.
#include "tests/csr/CsrHostFixture.h"
#include "tests/pkcs11/Pkcs11TestSupport.h"
#include "tests/requests/RequestCheck.h"
#include "tests/support/JsonAnswer.h"
#include "tests/support/TestPki.h"

#include <gtest/gtest.h>
#include <json/writer.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

namespace {

using namespace csr_test;
using orvalis_test::compact;
using orvalis_test::runShell;
using request_test::CheckedRequest;
using request_test::sectionAfter;

// The request of a "csr" text, checked with openssl.
CheckedRequest checkCsr(const orvalis_test::TempEnv& env, const std::string& base64, const std::string& name)
{
    const std::string der = base64Decode(base64);
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    std::shared_ptr<X509_REQ> request(d2i_X509_REQ(nullptr, &bytes, static_cast<long>(der.size())), X509_REQ_free);
    EXPECT_TRUE(request) << "not a DER request: " << name;
    if (!request)
        return {};
    const CheckedRequest checked = request_test::checkRequest(env, request, name);
    EXPECT_EQ(checked.verifyExit, 0) << name << ": " << checked.verifyErr;
    return checked;
}

Json::Value subjectAndSan()
{
    Json::Value request(Json::objectValue);
    const char* subject[][2] = {{"C", "BR"}, {"O", "ICP-Brasil"}, {"OU", "AC Teste"}, {"CN", "JOÃO DA SILVA:12345678909"}};
    for (const auto& entry : subject) {
        Json::Value element(Json::objectValue);
        element["field"] = entry[0];
        element["type"] = "MBSTRING_ASC";
        element["content"] = entry[1];
        request["subject"].append(element);
    }
    auto san = [](const char* type, const char* content, const char* oid = "") {
        Json::Value element(Json::objectValue);
        element["field"] = "subjectAltName";
        element["type"] = type;
        element["OIDContent"] = oid;
        element["content"] = content;
        return element;
    };
    Json::Value first(Json::objectValue);
    first["san"].append(san("1", "joao@exemplo.com.br"));
    first["san"].append(san("0", "15031980123456789091098765432100000001234567DETRRJ", "2.16.76.1.3.1"));
    Json::Value directory = san("4", "");
    Json::Value name(Json::objectValue);
    name["field"] = "CN";
    name["content"] = "Diretório";
    directory["directoryNameList"].append(name);
    Json::Value second(Json::objectValue);
    second["san"].append(san("2", "www.exemplo.com.br"));
    second["san"].append(directory);
    request["certificateExtension"].append(first);
    request["certificateExtension"].append(Json::Value(Json::objectValue));   // no "san": adds nothing
    request["certificateExtension"].append(second);
    return request;
}

const char* const kSanText =
    "email:joao@exemplo.com.br, othername: 2.16.76.1.3.1::15031980123456789091098765432100000001234567DETRRJ, "
    "DNS:www.exemplo.com.br, DirName:/CN=Diret\\xC3\\xB3rio\n";

class CsrActionsTest : public CsrHostTest {
protected:
    // The public key of a pending file opened with the password, or "" when it does not open.
    std::string pendingPublicKey(const std::string& alias, const std::string& password = kPassword)
    {
        const auto r = runShell("openssl pkey -in '" + pendingFile(alias) + "' -passin pass:" + password + " -pubout");
        return r.exitCode == 0 ? r.out : std::string();
    }

    void expectSoftwareKeyPair(const std::string& alias, const CheckedRequest& request)
    {
        ASSERT_TRUE(orvalis_test::pathExists(pendingFile(alias))) << alias;
        EXPECT_EQ(orvalis_test::modeOf(pendingFile(alias)), 0600u);
        const std::string pem = orvalis_test::readFile(pendingFile(alias));
        EXPECT_EQ(pem.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
        EXPECT_NE(pem.find("-----BEGIN ENCRYPTED PRIVATE KEY-----\n"), std::string::npos);
        EXPECT_EQ(pendingPublicKey(alias), request.publicKeyPem) << alias;
        EXPECT_EQ(pendingPublicKey(alias, "Errada123"), "") << "opened with another password";
    }

    // The request text the dialog library got for the single dialog of a run.
    static Json::Value onlyDialog(const HostAnswer& run)
    {
        EXPECT_EQ(run.dialogs.size(), 1u);
        return run.dialogs.empty() ? Json::Value() : run.dialogs[0];
    }
};

TEST_F(CsrActionsTest, SoftwareRequestsKeepTheirKeyPairUnderTheTypedPassword)
{
    const HostAnswer byDefault =
        run(requestOf({{"action", "createCsr"}, {"issuingType", "SOFTWARE"}, {"alias", "abc"}, {"keyLength", "2048"}}));
    ASSERT_TRUE(byDefault.answer["result"].isString()) << byDefault.answer;
    const CheckedRequest request = checkCsr(env, byDefault.answer["result"].asString(), "default");
    EXPECT_EQ(request.subject, "subject=C=BR, ST=Sao Paulo, O=orvaliser.com.br, OU=Produtos, CN=Orvaliser Tecnologia Ltda\n");
    EXPECT_NE(request.text.find("Public-Key: (2048 bit)"), std::string::npos);
    expectSoftwareKeyPair("abc", request);

    // The confirmation dialog, with the texts of a new password.
    const Json::Value dialog = onlyDialog(byDefault);
    EXPECT_EQ(dialog["messageParams"]["action"], "getPinWithConfirmation");
    EXPECT_EQ(dialog["messageParams"]["commandParams"],
              requestOf({{"applyPasswordPolicy", "false"},
                         {"msgApplyPasswordPolicy", ""},
                         {"passwordPolicy", "(?=.*[[:lower:]])(?=.*[[:upper:]])(?=.*[[:digit:]]).{8,12}"},
                         {"hideCancel", "false"},
                         {"messageLabel", "Cadastre a senha de seu certificado:"},
                         {"messageLabel2", "Confirme o Senha:"}}));
    EXPECT_EQ(dialog["originalMessage"]["alias"], "abc");

    // With subject and alternative names: entries in order; the same alias replaces the earlier file.
    const std::string earlierKey = pendingPublicKey("abc");
    Json::Value withSubject = subjectAndSan();
    withSubject["action"] = "createCsrWithSubjectAndSan";
    withSubject["issuingType"] = "SOFTWARE";
    withSubject["alias"] = "abc";
    withSubject["keyLength"] = "1024";
    const HostAnswer subjectRun = run(withSubject);
    ASSERT_TRUE(subjectRun.answer["result"].isString()) << subjectRun.answer;
    const CheckedRequest second = checkCsr(env, subjectRun.answer["result"].asString(), "subject");
    EXPECT_EQ(second.subject, "subject=C=BR, O=ICP-Brasil, OU=AC Teste, CN=JOÃO DA SILVA:12345678909\n");
    EXPECT_EQ(sectionAfter(second.text, "X509v3 Subject Alternative Name"), kSanText);
    EXPECT_EQ(sectionAfter(second.text, "X509v3 Key Usage: critical"), "Digital Signature, Key Encipherment\n");
    expectSoftwareKeyPair("abc", second);
    EXPECT_NE(pendingPublicKey("abc"), earlierKey);
}

TEST_F(CsrActionsTest, VaultCertificateVariantsEnvelopeThePrivateKey)
{
    const orvalis_test::TestCert& vault = orvalis_test::standardPki().company;
    file("vault.pem", vault.pem());
    file("vault.key", vault.keyPem());
    const std::string vaultBase64 = request_test::pemBody(vault.pem());

    struct Case {
        const char* action;
        const char* cipher;      // "" = the default
        const char* cipherShown;
    };
    for (const Case& c : {Case{"createCsrWithVaultCertificate", "", "aes-128-cbc"},
                          Case{"createCsrWithVaultCertificateAndSubjectAndSan", "aes-256-cbc", "aes-256-cbc"}}) {
        SCOPED_TRACE(c.action);
        const bool withSubject = std::string(c.action).find("Subject") != std::string::npos;
        Json::Value request = withSubject ? subjectAndSan() : Json::Value(Json::objectValue);
        request["action"] = c.action;
        request["alias"] = c.action;
        request["keyLength"] = "2048";
        request["vaultCertificateBase64"] = vaultBase64;
        if (*c.cipher)
            request["cipherAlgorithm"] = c.cipher;
        const HostAnswer answer = run(request);
        ASSERT_TRUE(answer.answer["result"].isObject()) << answer.answer;
        EXPECT_EQ(onlyDialog(answer)["messageParams"]["action"], "getPinWithConfirmation");
        const Json::Value& result = answer.answer["result"];
        EXPECT_EQ(result.getMemberNames(), (std::vector<std::string>{"csr", "encryptDocument"}));
        const CheckedRequest csr = checkCsr(env, result["csr"].asString(), c.action);
        if (withSubject)
            EXPECT_EQ(sectionAfter(csr.text, "X509v3 Subject Alternative Name"), kSanText);
        else
            EXPECT_NE(csr.subject.find("OU=Produtos"), std::string::npos);
        expectSoftwareKeyPair(c.action, csr);

        // The envelope opens with the vault's key and holds the DER of the request's private key.
        const std::string envelope = file("envelope.p7m", base64Decode(result["encryptDocument"].asString()));
        const auto printed = runShell("openssl cms -cmsout -print -inform DER -in " + envelope);
        EXPECT_NE(printed.out.find(std::string("algorithm: ") + c.cipherShown), std::string::npos) << printed.out;
        const auto opened = runShell("openssl cms -decrypt -binary -inform DER -in " + envelope + " -recip " +
                                     env.path("vault.pem") + " -inkey " + env.path("vault.key") + " -out " +
                                     env.path("key.der"));
        ASSERT_EQ(opened.exitCode, 0) << opened.err;
        const auto fromEnvelope = runShell("openssl pkey -inform DER -in " + env.path("key.der") + " -pubout");
        EXPECT_EQ(fromEnvelope.out, csr.publicKeyPem);
        const auto fromFile = runShell("openssl pkey -in '" + pendingFile(c.action) + "' -passin pass:" +
                                       kPassword + " -outform DER -out " + env.path("file-key.der"));
        ASSERT_EQ(fromFile.exitCode, 0) << fromFile.err;
        const auto same = runShell("openssl pkey -inform DER -in " + env.path("key.der") + " -outform DER | cmp - " +
                                   env.path("file-key.der"));
        EXPECT_EQ(same.exitCode, 0) << "the enveloped key is not the pending file's key";
    }
}

class CsrTokenTest : public CsrActionsTest {
protected:
    void SetUp() override
    {
        CsrActionsTest::SetUp();
        ASSERT_TRUE(pkcs11_test::SoftHsm::installed());
        pkcs11_test::SoftHsm::initToken();
    }
};

TEST_F(CsrTokenTest, HardwareRequestsMakeTheKeyOnTheToken)
{
    Json::Value withSubject = subjectAndSan();
    withSubject["action"] = "createCsrWithSubjectAndSan";
    withSubject["issuingType"] = "HARDWARE";
    withSubject["provider"] = pkcs11_test::kSoftHsmModule;
    withSubject["alias"] = "Chave do Pedido";
    withSubject["keyLength"] = "2048";
    withSubject["messageValidate"] = "PIN errado";
    const HostAnswer answer = run(withSubject, {okReply("1234")});
    ASSERT_TRUE(answer.answer["result"].isString()) << answer.answer;
    const CheckedRequest csr = checkCsr(env, answer.answer["result"].asString(), "token");
    EXPECT_EQ(sectionAfter(csr.text, "X509v3 Subject Alternative Name"), kSanText);
    EXPECT_FALSE(orvalis_test::pathExists(pendingFile("Chave do Pedido")));

    // The PIN dialog proves the PIN on the token named by the request.
    const Json::Value dialog = onlyDialog(answer);
    EXPECT_EQ(dialog["messageParams"]["action"], "getPin");
    EXPECT_EQ(dialog["messageParams"]["commandParams"],
              requestOf({{"applyPasswordPolicy", "false"},
                         {"passwordPolicy", ""},
                         {"validatePassword", "true"},
                         {"messageValidate", "PIN errado"},
                         {"hideCancel", "false"},
                         {"repository", "PKCS11"},
                         {"provider", pkcs11_test::kSoftHsmModule},
                         {"showConfirmation", "false"},
                         {"messageShowConfirmation", ""},
                         {"messageLabel", "Entre com o Senha:"},
                         {"pfxFile", ""}}));

    // The key pair is on the token under the alias, and its public half is the request's.
    const std::string objects = pkcs11_test::SoftHsm::objects();
    EXPECT_NE(objects.find("label:      Chave do Pedido"), std::string::npos) << objects;
    pkcs11_test::SoftHsm::tool("--read-object --type pubkey --label 'Chave do Pedido' -o " + env.path("pub.der"), false);
    EXPECT_EQ(runShell("openssl pkey -pubin -inform DER -in " + env.path("pub.der") + " -pubout").out, csr.publicKeyPem);

    // createCsr on the token; the default message for a wrong PIN; a wrong PIN is refused by the login.
    const HostAnswer byDefault = run(requestOf({{"action", "createCsr"}, {"issuingType", "HARDWARE"},
                                                {"provider", pkcs11_test::kSoftHsmModule}, {"alias", "Padrão"},
                                                {"keyLength", "1024"}}),
                                     {okReply("1234")});
    ASSERT_TRUE(byDefault.answer["result"].isString()) << byDefault.answer;
    checkCsr(env, byDefault.answer["result"].asString(), "token-default");
    EXPECT_EQ(onlyDialog(byDefault)["messageParams"]["commandParams"]["messageValidate"], "Senha incorreta");
    const HostAnswer wrongPin = run(requestOf({{"action", "createCsr"}, {"issuingType", "HARDWARE"},
                                               {"provider", pkcs11_test::kSoftHsmModule}, {"alias", "x"},
                                               {"keyLength", "1024"}}),
                                    {okReply("9999")});
    EXPECT_EQ(wrongPin.answer["error"], "Invalid password");
}

// A fake token whose RSA mechanism stops at 1024 bits, or that runs out of memory.
TEST_F(CsrActionsTest, TokenLimitsAndMemory)
{
    const std::string module = env.path("fake-token.so");
    runShell("cp '" FAKE_PKCS11_MODULE "' '" + module + "'");
    pkcs11_test::allowModule(module);
    auto request = [&](const char* keyLength) {
        return requestOf({{"action", "createCsr"}, {"issuingType", "HARDWARE"}, {"provider", module.c_str()},
                          {"alias", "limitado"}, {"keyLength", keyLength}});
    };
    const HostAnswer tooLong = run(request("2048"), {okReply("1234")}, true, {{"FAKE_P11_SETTINGS", "maxKeySize=1024"}});
    EXPECT_EQ(tooLong.answer["error"], "Invalid Key Length");
    EXPECT_EQ(tooLong.dialogs.size(), 1u) << "the PIN is asked first";
    const HostAnswer fits = run(request("1024"), {okReply("1234")}, true, {{"FAKE_P11_SETTINGS", "maxKeySize=1024"}});
    EXPECT_TRUE(fits.answer["result"].isString()) << fits.answer;
    const HostAnswer full =
        run(request("2048"), {okReply("1234")}, true, {{"FAKE_P11_SETTINGS", "rv:C_GenerateKeyPair=0x31"}});
    EXPECT_EQ(full.answer["error"], "O dispositivo criptográfico não possui memória suficiente para efetuar a operação.");
}

// One row per request: the answer, whether a dialog was shown, whether the pending file exists after.
TEST_F(CsrActionsTest, ParameterAndErrorTable)
{
    const std::string vaultBase64 = request_test::pemBody(orvalis_test::standardPki().company.pem());
    const std::string cancelled = "Operação cancelada.";
    const std::string badLength = "Invalid Key Length";
    struct Row {
        const char* what;
        std::vector<std::pair<std::string, std::string>> members;   // besides "alias": "pedido"
        std::vector<std::string> replies;
        std::string error;          // "" = a result is expected
        std::size_t dialogs;
        bool fileAfter;
        bool withLibrary = true;
    };
    const std::string csr = "createCsr";
    const std::vector<Row> rows = {
        {"issuingType absent", {{"action", csr}, {"keyLength", "2048"}}, {okReply()}, cancelled, 0, false},
        {"issuingType lower case", {{"action", csr}, {"issuingType", "software"}, {"keyLength", "2048"}}, {okReply()}, cancelled, 0, false},
        {"keyLength abc", {{"action", csr}, {"issuingType", "SOFTWARE"}, {"keyLength", "abc"}}, {okReply()}, badLength, 0, false},
        {"keyLength absent", {{"action", csr}, {"issuingType", "SOFTWARE"}}, {okReply()}, badLength, 0, false},
        {"keyLength huge", {{"action", csr}, {"issuingType", "SOFTWARE"}, {"keyLength", "99999999999999999999"}}, {okReply()},
         "stoul argument out of range", 0, false},
        {"keyLength 2^32", {{"action", csr}, {"issuingType", "SOFTWARE"}, {"keyLength", "4294967296"}}, {okReply()},
         "stoul argument out of range", 0, false},
        {"keyLength 2^32-1", {{"action", csr}, {"issuingType", "SOFTWARE"}, {"keyLength", "4294967295"}}, {okReply()}, badLength, 0, false},
        {"keyLength 16385", {{"action", csr}, {"issuingType", "SOFTWARE"}, {"keyLength", "16385"}}, {okReply()}, badLength, 0, false},
        {"keyLength negative", {{"action", csr}, {"issuingType", "SOFTWARE"}, {"keyLength", "-1"}}, {okReply()}, badLength, 0, false},
        {"keyLength 2048xyz", {{"action", csr}, {"issuingType", "SOFTWARE"}, {"keyLength", " 1024xyz"}}, {okReply()}, "", 1, true},
        {"alias with a slash", {{"action", csr}, {"issuingType", "SOFTWARE"}, {"keyLength", "1024"}, {"alias", "../pedido"}},
         {okReply()}, "Invalid alias for a key pair file", 0, false},
        {"cancel", {{"action", csr}, {"issuingType", "SOFTWARE"}, {"keyLength", "1024"}}, {cancelReply()}, cancelled, 1, false},
        {"no dialog library", {{"action", csr}, {"issuingType", "SOFTWARE"}, {"keyLength", "1024"}}, {okReply()}, cancelled, 0, false, false},
        {"no reply", {{"action", csr}, {"issuingType", "SOFTWARE"}, {"keyLength", "1024"}}, {"<null>"}, cancelled, 1, false},
        {"empty reply", {{"action", csr}, {"issuingType", "SOFTWARE"}, {"keyLength", "1024"}}, {""}, cancelled, 1, false},
        {"OK with an empty PIN", {{"action", csr}, {"issuingType", "SOFTWARE"}, {"keyLength", "1024"}}, {okReply("")}, cancelled, 1, false},
        {"dialog error", {{"action", csr}, {"issuingType", "SOFTWARE"}, {"keyLength", "1024"}},
         {"{\"error\":{\"id\":\"1001\",\"message\":\"Erro genérico do diálogo\"}}"}, cancelled, 1, false},
        {"dialog error id not a number", {{"action", csr}, {"issuingType", "SOFTWARE"}, {"keyLength", "1024"}},
         {"{\"error\":{\"id\":\"x1\",\"message\":\"?\"}}"}, "bad lexical cast: source type value could not be interpreted as target", 1, false},
        {"reply not an object", {{"action", csr}, {"issuingType", "SOFTWARE"}, {"keyLength", "1024"}}, {"[1,2]"}, "error", 1, false},
        {"keyLength 0", {{"action", csr}, {"issuingType", "SOFTWARE"}, {"keyLength", "0"}}, {okReply()},
         "Error during key pair generation: ", 1, false},
        {"HARDWARE without provider", {{"action", csr}, {"issuingType", "HARDWARE"}, {"keyLength", "1024"}}, {okReply("1234")}, badLength, 1, false},
        {"subject absent", {{"action", "createCsrWithSubjectAndSan"}, {"issuingType", "SOFTWARE"}, {"keyLength", "1024"}},
         {okReply()}, badLength, 1, false},
        {"vault certificate absent", {{"action", "createCsrWithVaultCertificate"}, {"keyLength", "1024"}}, {okReply()}, badLength, 0, false},
        {"vault certificate not a certificate",
         {{"action", "createCsrWithVaultCertificate"}, {"keyLength", "1024"}, {"vaultCertificateBase64", "bm8gY2VydGlmaWNhdGU="}},
         {okReply()}, badLength, 1, false},
        {"vault cancel", {{"action", "createCsrWithVaultCertificate"}, {"keyLength", "1024"}, {"vaultCertificateBase64", vaultBase64}},
         {cancelReply()}, cancelled, 1, false},
        {"vault legacy cipher",
         {{"action", "createCsrWithVaultCertificate"}, {"keyLength", "1024"}, {"vaultCertificateBase64", vaultBase64}, {"cipherAlgorithm", "rc2-40-cbc"}},
         {okReply()}, "Error at encrypting: Algoritmo de cifragem desconhecida", 1, true},
        {"vault subject absent",
         {{"action", "createCsrWithVaultCertificateAndSubjectAndSan"}, {"keyLength", "1024"}, {"vaultCertificateBase64", vaultBase64}},
         {okReply()}, badLength, 1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        runShell("rm -f '" + pendingFile("pedido") + "'");
        Json::Value request(Json::objectValue);
        request["alias"] = "pedido";
        for (const auto& member : row.members)
            request[member.first] = member.second;
        const HostAnswer answer = run(request, row.replies, row.withLibrary);
        if (row.error.empty()) {
            EXPECT_TRUE(answer.answer["result"].isString()) << answer.answer;
        } else if (row.error.back() == ' ') {
            EXPECT_EQ(answer.answer["error"].asString().rfind(row.error, 0), 0u) << answer.answer;
        } else {
            EXPECT_EQ(answer.answer["error"], row.error) << answer.answer;
        }
        EXPECT_EQ(answer.answer.size(), 1u);
        EXPECT_EQ(answer.dialogs.size(), row.dialogs);
        EXPECT_EQ(orvalis_test::pathExists(pendingFile("pedido")), row.fileAfter);
    }
}

// An alias that would become a file name holding a control character, or a value that is no text (read as
// its JSON text and a line feed), is refused as "../x" is: before any dialog, with no file written.
TEST_F(CsrActionsTest, AliasesThatAreNoPlainFileNamesAreRefused)
{
    const std::string vaultBase64 = request_test::pemBody(orvalis_test::standardPki().company.pem());
    Json::Value object(Json::objectValue);
    Json::Value array(Json::arrayValue);
    array.append("pedido");
    const Json::Value aliases[] = {"../x", "linha\nnova", "tab\there", "sino\x07", "del\x7f", "\x1b[31m",
                                   object, array};
    const std::string before = runShell("ls -A '" + env.home() + "'").out;
    for (const char* action : {"createCsr", "createCsrWithVaultCertificate"}) {
        for (const Json::Value& alias : aliases) {
            SCOPED_TRACE(std::string(action) + " " + compact(alias));
            Json::Value request = requestOf({{"action", action}, {"issuingType", "SOFTWARE"}, {"keyLength", "1024"},
                                             {"vaultCertificateBase64", vaultBase64.c_str()}});
            request["alias"] = alias;
            const HostAnswer answer = run(request, {okReply()});
            EXPECT_EQ(compact(answer.answer), "{\"error\":\"Invalid alias for a key pair file\"}");
            EXPECT_TRUE(answer.dialogs.empty());
        }
    }
    EXPECT_EQ(runShell("ls -A '" + env.home() + "'").out, before);
}

TEST_F(CsrActionsTest, ListsThatAreNotArrays)
{
    for (const char* member : {"subject", "certificateExtension"}) {
        SCOPED_TRACE(member);
        Json::Value request = subjectAndSan();
        request["action"] = "createCsrWithSubjectAndSan";
        request["issuingType"] = "SOFTWARE";
        request["alias"] = "lista";
        request["keyLength"] = "1024";
        request[member] = Json::Value(Json::objectValue);
        request[member]["a"] = "b";
        const HostAnswer answer = run(request);
        EXPECT_NE(answer.answer["error"].asString().find("requires arrayValue"), std::string::npos) << answer.answer;
        EXPECT_FALSE(orvalis_test::pathExists(pendingFile("lista")));
    }
}

} // namespace
