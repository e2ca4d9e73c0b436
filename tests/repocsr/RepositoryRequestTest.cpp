// repoGenarateCsr and repoInstallCertificate through the built host: a key pair in the key vault joined
// to its issued certificate (listed by keytool, signing verified by openssl cms), a key container for
// "CAPI", a SoftHSM2 token, and the parameter and error tables.
#include "host/base/Base64.h"
#include "platform/StandInHooks.h"
#include "signer/ext/VaultStorage.h"
#include "tests/pkcs11/Pkcs11TestSupport.h"
#include "tests/repocsr/IssuedCertificateSupport.h"
#include "tests/support/TestPki.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace csr_test;
using namespace repocsr_test;
using orvalis_test::runShell;

// Two lowercase hex digits per byte, high nibble first: {0x0f, 0xa0} gives "0fa0"; used for the -K
// and -iv arguments of `openssl enc`.
std::string hex(const std::vector<unsigned char>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

Json::Value generate(const std::string& repository, const std::string& alias)
{
    // The request asks for "SHA1", while expectSha256Request demands sha256WithRSAEncryption, so
    // the tests expect SHA-256 requests whatever this field says.
    return requestOf({{"action", "repoGenarateCsr"}, {"repository", repository.c_str()}, {"hash", "SHA1"},
                      {"alias", alias.c_str()}, {"keyLength", "2048"}});
}

Json::Value install(const std::string& repository, const std::string& certificate)
{
    // Base64 DER goes in the certificatePem field; the alias is fixed, and requireCompleteChain
    // "false" lets a certificate through without its full chain.
    return requestOf({{"action", "repoInstallCertificate"}, {"repository", repository.c_str()},
                      {"certificatePem", certificate.c_str()}, {"alias", "qualquer"}, {"requireCompleteChain", "false"}});
}

// Base64 broken into lines of 64 characters with line feeds, as the page may send it.
std::string wrapped(const std::string& base64, const std::string& lineEnd = "\n")
{
    std::string out;
    // Every chunk, the last included, gets a line end: 100 characters become 64, lineEnd, 36,
    // lineEnd; empty input stays empty.
    for (std::size_t i = 0; i < base64.size(); i += 64)
        out += base64.substr(i, 64) + lineEnd;
    return out;
}

class RepositoryRequestTest : public IssuingHostTest {
protected:
    // The request of a "result", checked with openssl: signed with SHA-256 and verified.
    void expectSha256Request(const Json::Value& answer)
    {
        // ASSERT here returns only from this helper; the calling test goes on with its next
        // statement.
        ASSERT_TRUE(answer["result"].isString()) << compact(answer);
        const std::string der = file("checked.der", base64Decode(answer["result"].asString()));
        // -verify checks the request's own signature, so a nonzero exit means the signature does
        // not match the embedded key.
        const auto text = runShell("openssl req -inform DER -in '" + der + "' -verify -noout -text");
        EXPECT_EQ(text.exitCode, 0) << text.err;
        EXPECT_NE(text.out.find("Signature Algorithm: sha256WithRSAEncryption"), std::string::npos) << text.out;
        EXPECT_NE(text.out.find("CN = Orvaliser Tecnologia Ltda"), std::string::npos) << text.out;
    }

    std::string decryptedVault()
    {
        namespace ext = kestro::signer::ext;
        const std::string out = env.path("vault-plain.jks");
        // The vault key and IV come from the library itself; -nopad stops openssl from checking or
        // stripping padding, so every decrypted byte lands in the plain file keytool reads.
        const auto r = runShell("openssl enc -d -aes-128-cbc -nopad -K " + hex(ext::vaultKeyBytes()) + " -iv " +
                                hex(ext::vaultInitVector) + " -in '" + ext::vaultFilePath() + "' -out '" + out + "'");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return out;
    }
};

TEST_F(RepositoryRequestTest, VaultKeyPairBecomesASigningEntry)
{
    ASSERT_TRUE(orvalis_test::installed("keytool", "default-jdk-headless"));
    // No replies are scripted; generating in the vault must open no dialog at all.
    const HostAnswer made = run(generate("REPO", "cofre"), {});
    expectSha256Request(made.answer);
    EXPECT_TRUE(made.dialogs.empty()) << "the vault's key pair needs no password";
    const Issued certificate = issue(made.answer["result"].asString());

    // Line feeds every 64 characters are taken; the new password is defined under the policy, no Cancel.
    const HostAnswer installed = run(install("REPO", wrapped(certificate.base64)), {okReply("Senha123")});
    EXPECT_EQ(compact(installed.answer), "{\"result\":true}");
    ASSERT_EQ(installed.dialogs.size(), 1u);
    EXPECT_EQ(installed.dialogs[0]["messageParams"]["action"], "getPinWithConfirmation");
    EXPECT_EQ(installed.dialogs[0]["messageParams"]["commandParams"],
              requestOf({{"applyPasswordPolicy", "true"},
                         {"msgApplyPasswordPolicy",
                          "A senha deve conter de 8 a 12 caracteres com letras \nmaiúsculas, minúsculas e números. "
                          "O componente diferencia letras\nmaiúsculas de minúsculas para acessar o certificado."},
                         {"passwordPolicy", "(?=.*[[:lower:]])(?=.*[[:upper:]])(?=.*[[:digit:]]).{8,12}"},
                         {"hideCancel", "true"},
                         {"messageLabel", "Defina a senha para o seu certificado"},
                         {"messageLabel2", "Confirme o Senha:"}}));

    // keytool lists one entry whose certificate is the issued one.
    const std::string vaultPassword = kestro::signer::ext::vaultPassword();
    // LC_ALL=C.UTF-8 keeps keytool's messages in the English the finds below match; 2>&1 puts
    // errors into the text printed on failure.
    const auto list = runShell("LC_ALL=C.UTF-8 keytool -list -rfc -storetype JKS -keystore '" + decryptedVault() +
                               "' -storepass '" + vaultPassword + "' 2>&1");
    ASSERT_EQ(list.exitCode, 0) << list.out;
    EXPECT_NE(list.out.find("Your keystore contains 1 entry"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("Entry type: PrivateKeyEntry"), std::string::npos) << list.out;
    // Without -in openssl reads the first PEM certificate of its input, here the listing from
    // "-----BEGIN" on, and prints it as DER despite the variable's name.
    const std::string listedPem = runShell("openssl x509 -outform DER", list.out.substr(list.out.find("-----BEGIN"))).out;
    EXPECT_EQ(listedPem, certificate.der);

    // The entry signs with its password, and openssl checks the signature against the issuing chain.
    const std::string content = "conteúdo assinado";
    Json::Value sign(Json::objectValue);
    sign["action"] = "sign";
    sign["repository"] = "REPO";
    sign["encoding"] = "base64";
    sign["type"] = "attached";
    sign["hash"] = "SHA256";
    // The decimal serial of the issued certificate selects the entry just installed.
    sign["criteria"]["serialNumber"] = certificate.serialDecimal;
    Json::Value item(Json::objectValue);
    item["value"] = OrvalisLibrary::base64Encode(reinterpret_cast<const unsigned char*>(content.data()),
                                                 static_cast<unsigned>(content.size()));
    item["id"] = "1";
    sign["content"].append(item);
    const HostAnswer signedAnswer = run(sign, {okReply("Senha123")});
    ASSERT_TRUE(signedAnswer.answer["result"].isArray()) << compact(signedAnswer.answer);
    const orvalis_test::StandardPki& pki = orvalis_test::standardPki();
    // Root, intermediate and issuing CA together make the whole chain; -no-CApath keeps system
    // authorities out of the check.
    const std::string authorities = file("authorities.pem", pki.root.pem() + pki.intermediate.pem() + pki.issuingCa.pem());
    const std::string signature = file("signature.p7s", base64Decode(signedAnswer.answer["result"][0]["value"].asString()));
    const auto verified = runShell("openssl cms -verify -binary -inform DER -in '" + signature + "' -CAfile '" +
                                   authorities + "' -no-CApath -out '" + env.path("verified") + "'");
    EXPECT_EQ(verified.exitCode, 0) << verified.err;
    // The signature is attached, so the content extracted by verification must equal the original
    // bytes.
    EXPECT_EQ(orvalis_test::readFile(env.path("verified")), content);

    // The same certificate again, with the same password: already there.
    const std::string vaultBefore = orvalis_test::readFile(kestro::signer::ext::vaultFilePath());
    EXPECT_EQ(compact(run(install("REPO", certificate.base64), {okReply("Senha123")}).answer),
              compact(errorAnswer("8", "Certificado já existe.")));

    // A certificate whose key pair is not waiting in the vault: an error, the vault unchanged.
    runShell("openssl req -new -newkey rsa:1024 -nodes -keyout '" + env.path("other.key") + "' -subj /CN=outro -outform DER -out '" +
             env.path("other.csr") + "'");
    const std::string otherRequest = orvalis_test::readFile(env.path("other.csr"));
    const Issued other = issue(OrvalisLibrary::base64Encode(reinterpret_cast<const unsigned char*>(otherRequest.data()),
                                                            static_cast<unsigned>(otherRequest.size())));
    EXPECT_EQ(compact(run(install("REPO", other.base64), {okReply("Senha123")}).answer),
              compact(errorAnswer("1", "CSR não encontrada.")));
    EXPECT_EQ(orvalis_test::readFile(kestro::signer::ext::vaultFilePath()), vaultBefore);
}

TEST_F(RepositoryRequestTest, KeyContainerHoldsTheRequestKey)
{
    // The alias holds a space and a slash, yet exactly one key file must come of it.
    const HostAnswer made = run(generate("CAPI", "Meu Par/1"), {});
    expectSha256Request(made.answer);
    EXPECT_TRUE(made.dialogs.empty());
    const Issued certificate = issue(made.answer["result"].asString());

    // One key file was made in the key-container folders: private, and the request's key.
    const auto found = runShell("find '" + env.path("data") + "' -type f -path '*/Crypto/RSA/*'");
    std::vector<std::string> files;
    std::istringstream lines(found.out);
    for (std::string line; std::getline(lines, line);)
        files.push_back(line);
    ASSERT_EQ(files.size(), 1u) << found.out;
    // Owner read and write only.
    EXPECT_EQ(orvalis_test::modeOf(files[0]), 0600u);
    // The container's DER key must carry the same public key as the request that was issued.
    EXPECT_EQ(publicKeyOf(files[0], "-inform DER"), certificate.publicKeyPem);

    // The key containers take no certificate through this action.
    const HostAnswer refused = run(install("CAPI", certificate.base64), {});
    EXPECT_EQ(compact(refused.answer), compact(errorAnswer("12", "Repositório não suportado")));
    EXPECT_TRUE(refused.dialogs.empty());
}

TEST_F(RepositoryRequestTest, KeyContainerTakesANewKeyUntilACertificateUsesIt)
{
    namespace si = kplatform::standin;
    const std::string alias = "Par Reusado";
    // The key file the container of this alias is expected to use.
    const std::string keyFile = si::keyFile(si::KeyKind::CryptoApi, alias, 2);
    const HostAnswer first = run(generate("CAPI", alias), {});
    expectSha256Request(first.answer);
    const Issued firstRequest = issue(first.answer["result"].asString());

    // The same alias again: the container gets a new key, and the request carries it.
    const HostAnswer second = run(generate("CAPI", alias), {});
    expectSha256Request(second.answer);
    const Issued certificate = issue(second.answer["result"].asString());
    ASSERT_FALSE(certificate.publicKeyPem.empty());
    // A second generate with the same alias must yield a different key, not the first one again.
    EXPECT_NE(certificate.publicKeyPem, firstRequest.publicKeyPem);
    EXPECT_EQ(publicKeyOf(keyFile, "-inform DER"), certificate.publicKeyPem);
    // Still one file under Crypto: the new key replaced the old one, none was added.
    EXPECT_EQ(runShell("find '" + env.path("data") + "' -type f -path '*/Crypto/*' | wc -l").out, "1\n");

    // A certificate in the personal store links to the container now: its key is never replaced.
    si::SeedKey link;
    link.kind = si::KeyKind::CryptoApi;
    link.container = alias;
    // Seeding the issued certificate into the "MY" store with a link to the container makes the
    // key belong to an installed certificate.
    si::seedStore("MY", std::vector<unsigned char>(certificate.der.begin(), certificate.der.end()), "", link);
    const std::string keyBefore = orvalis_test::readFile(keyFile);
    const HostAnswer refused = run(generate("CAPI", alias), {});
    EXPECT_EQ(compact(refused.answer),
              compact(errorAnswer("1", "Error during key pair generation: The key container holds the key of an "
                                       "installed certificate")));
    // The refused generation leaves the key file byte for byte as before.
    EXPECT_EQ(orvalis_test::readFile(keyFile), keyBefore);
    const std::string fingerprint =
        runShell("openssl x509 -inform DER -in '" + file("installed.der", certificate.der) + "' -noout -fingerprint -sha1")
            .out;
    ASSERT_NE(fingerprint.find('='), std::string::npos) << fingerprint;
    const HostAnswer hasKey = run(requestOf({{"action", "hasPrivateKey"},
                                             {"fingerprint", fingerprint.substr(fingerprint.find('=') + 1, 59).c_str()}}),
                                  {});
    EXPECT_EQ(compact(hasKey.answer), "{\"result\":true}");
}

class RepositoryTokenTest : public RepositoryRequestTest {
protected:
    void SetUp() override
    {
        // The base setup runs first; an ASSERT failing in SetUp skips the test body.
        RepositoryRequestTest::SetUp();
        ASSERT_TRUE(pkcs11_test::SoftHsm::installed());
        pkcs11_test::SoftHsm::initToken();
    }
};

TEST_F(RepositoryTokenTest, CertificateJoinsItsKeyOnTheToken)
{
    Json::Value generateRequest = generate("PKCS11", "Par do Token");
    generateRequest["provider"] = pkcs11_test::kSoftHsmModule;
    generateRequest["validatePassword"] = "false";
    // The token asks for its PIN once; "1234" is the reply for that dialog.
    const HostAnswer made = run(generateRequest, {okReply("1234")});
    expectSha256Request(made.answer);
    ASSERT_EQ(made.dialogs.size(), 1u);
    EXPECT_EQ(made.dialogs[0]["messageParams"]["action"], "getPin");
    EXPECT_EQ(made.dialogs[0]["messageParams"]["commandParams"],
              requestOf({{"applyPasswordPolicy", "false"},
                         {"passwordPolicy", ""},
                         {"validatePassword", "false"},
                         {"messageValidate", "Senha incorreta"},
                         {"hideCancel", "false"},
                         {"repository", "PKCS11"},
                         {"provider", pkcs11_test::kSoftHsmModule},
                         {"showConfirmation", "false"},
                         {"messageShowConfirmation", ""},
                         {"messageLabel", "Entre com o Senha:"},
                         {"pfxFile", ""}}));
    const Issued certificate = issue(made.answer["result"].asString());

    Json::Value installRequest = install("PKCS11", certificate.base64);
    installRequest["provider"] = pkcs11_test::kSoftHsmModule;
    const HostAnswer installed = run(installRequest, {okReply("1234")});
    EXPECT_EQ(compact(installed.answer), "{\"result\":true}");
    ASSERT_EQ(installed.dialogs.size(), 1u);
    // The install dialog asks for password validation even though the install request sets no
    // validatePassword.
    EXPECT_EQ(installed.dialogs[0]["messageParams"]["commandParams"]["validatePassword"], "true");

    // The certificate object sits beside the key pair: the same ID, and the issued bytes.
    const std::string objects = pkcs11_test::SoftHsm::objects();
    // The certificate object must share the private key's ID, which is how the token ties the two
    // together.
    const std::string keyId = idAfter(objects, "Private Key Object");
    ASSERT_FALSE(keyId.empty()) << objects;
    EXPECT_EQ(idAfter(objects, "Certificate Object"), keyId) << objects;
    // Reading the certificate back by that ID proves the object holds exactly the issued bytes.
    pkcs11_test::SoftHsm::tool("--read-object --type cert --id " + keyId + " -o '" + env.path("token-cert.der") + "'");
    EXPECT_EQ(orvalis_test::readFile(env.path("token-cert.der")), certificate.der);

    // Again: the token holds it already. A wrong PIN fails at the login.
    EXPECT_EQ(compact(run(installRequest, {okReply("1234")}).answer),
              compact(errorAnswer("8", "Certificado já existe.")));
    const HostAnswer wrongPin = run(installRequest, {okReply("9999")});
    EXPECT_EQ(wrongPin.answer["error"]["id"], "1") << compact(wrongPin.answer);
    // rfind from position 0 returns 0 only when the message starts with the prefix.
    EXPECT_EQ(wrongPin.answer["error"]["message"].asString().rfind("Error while doing login at repository: ", 0), 0u)
        << compact(wrongPin.answer);
}

TEST_F(RepositoryRequestTest, GenerateParameterAndErrorTable)
{
    // `replies` is the scripted dialog answers; each case expects exactly that many dialogs to
    // have opened.
    const struct {
        const char* what;
        Json::Value request;
        std::vector<std::string> replies;
        Json::Value expected;
    } cases[] = {
        {"no repository nor hash", requestOf({{"action", "repoGenarateCsr"}, {"alias", "a"}}), {},
         errorAnswer("6", "Trasação GenerateCSRCommand - Parâmetro(repository) é obrigatório")},
        {"only hash missing", requestOf({{"action", "repoGenarateCsr"}, {"repository", "REPO"}, {"alias", "a"}}), {},
         errorAnswer("6", "Trasação GenerateCSRCommand - Parâmetro(hash) é obrigatório")},
        {"alias missing", requestOf({{"action", "repoGenarateCsr"}, {"repository", "REPO"}, {"hash", "SHA256"}}), {},
         errorAnswer("6", "Trasação GenerateCSRCommand - Parâmetro(alias) é obrigatório")},
        {"in-memory kind", generate("SOFTWARE", "a"), {}, errorAnswer("12", "Repositório não suportado")},
        {"lower-case kind", generate("software", "a"), {}, errorAnswer("1", "std::exception")},
        {"key length not a number",
         requestOf({{"action", "repoGenarateCsr"}, {"repository", "REPO"}, {"hash", "SHA256"}, {"alias", "a"},
                    {"keyLength", "dois mil"}}),
         {}, errorAnswer("1", "invalid stoul argument")},
        {"cancelled PIN", generate("PKCS11", "a"), {cancelReply()}, errorAnswer("10", "Operação Cancelada.")},
        {"dialog error", generate("PKCS11", "a"), {R"({"error":{"id":"1002","message":"Falha no diálogo"}})"},
         errorAnswer("1002", "Falha no diálogo")},
        {"empty reply", generate("PKCS11", "a"), {""}, errorAnswer("10", "Operação Cancelada.")},
        {"no provider", generate("PKCS11", "a"), {okReply("1234")},
         errorAnswer("1", "Invalid argument in PCKS11 provider")},
        {"alias not UTF-8", generate("CAPI", "\xff\xfe"), {}, errorAnswer("1", "bad conversion")},
    };
    // Each case is run separately and labelled with `what`, so one failing case does not hide the
    // others.
    for (const auto& c : cases) {
        const HostAnswer answer = run(c.request, c.replies);
        EXPECT_EQ(compact(answer.answer), compact(c.expected)) << c.what;
        EXPECT_EQ(answer.dialogs.size(), c.replies.size()) << c.what;
    }
    // The third argument false runs without the dialog library, which ends like a cancel.
    EXPECT_EQ(compact(run(generate("PKCS11", "a"), {}, false).answer), compact(errorAnswer("10", "Operação Cancelada.")))
        << "no dialog library";
    // None of the cases above may leave a pending key pair behind.
    EXPECT_FALSE(orvalis_test::pathExists(env.home() + "/.Orvalis/pending")) << "no key pair was made";
}

TEST_F(RepositoryRequestTest, InstallParameterAndErrorTable)
{
    // A certificate from the test PKI that the host never requested, used wherever the content is
    // valid Base64 of a certificate.
    const std::string base64 = OrvalisLibrary::base64Encode(
        reinterpret_cast<const unsigned char*>(orvalis_test::standardPki().person.der().data()),
        static_cast<unsigned>(orvalis_test::standardPki().person.der().size()));
    const struct {
        const char* what;
        Json::Value request;
        Json::Value expected;
    } cases[] = {
        {"no certificate nor repository", requestOf({{"action", "repoInstallCertificate"}, {"alias", "a"}}),
         errorAnswer("6", "Trasação RepoInstallCertificateCommand - Parâmetro(certificatePem) é obrigatório")},
        {"repository missing",
         requestOf({{"action", "repoInstallCertificate"}, {"certificatePem", base64.c_str()}, {"alias", "a"}}),
         errorAnswer("6", "Trasação RepoInstallCertificateCommand  - Parâmetro(repository) é obrigatório")},
        {"alias missing",
         requestOf({{"action", "repoInstallCertificate"}, {"certificatePem", base64.c_str()}, {"repository", "REPO"}}),
         errorAnswer("6", "Trasação RepoInstallCertificateCommande      - Parâmetro(alias) é obrigatório")},
        {"carriage returns", install("REPO", wrapped(base64, "\r\n")), errorAnswer("11", "Base64 do certificado inválida")},
        {"PEM armour", install("REPO", orvalis_test::standardPki().person.pem()),
         errorAnswer("11", "Base64 do certificado inválida")},
        {"key containers", install("CAPI", base64), errorAnswer("12", "Repositório não suportado")},
        {"in-memory kind", install("SOFTWARE", base64), errorAnswer("12", "Repositório não suportado")},
    };
    for (const auto& c : cases) {
        // Every case offers a reply, yet none may open a dialog: these checks all come before the
        // password prompt.
        const HostAnswer answer = run(c.request, {okReply("Senha123")});
        EXPECT_EQ(compact(answer.answer), compact(c.expected)) << c.what;
        EXPECT_TRUE(answer.dialogs.empty()) << c.what;
    }

    // After the dialog: a cancel, no dialog library, Base64 that is no certificate.
    EXPECT_EQ(compact(run(install("REPO", base64), {cancelReply()}).answer),
              compact(errorAnswer("10", "Operação Cancelada.")));
    EXPECT_EQ(compact(run(install("REPO", base64), {}, false).answer), compact(errorAnswer("10", "Operação Cancelada.")));
    // "AAAAAAAA" is valid Base64 but not a certificate, so it fails only after the dialog, with
    // the generic id "1".
    const HostAnswer notCertificate = run(install("REPO", "AAAAAAAA"), {okReply("Senha123")});
    EXPECT_EQ(notCertificate.answer["error"]["id"], "1") << compact(notCertificate.answer);
    // PKCS11 without a provider gets past the dialog and then fails on the provider argument.
    Json::Value noProvider = install("PKCS11", base64);
    EXPECT_EQ(compact(run(noProvider, {okReply("1234")}).answer),
              compact(errorAnswer("1", "Invalid argument in PCKS11 provider")));
}

} // namespace
