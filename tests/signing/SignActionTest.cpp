// The "sign" action through the built host: personal-store keys, a SoftHSM2 token and a vault entry;
// every signature checked by openssl (and NSS cmsutil for one of each kind).
#include "signer/ArchiveRepository.h"
#include "signer/OpenSslSetup.h"
#include "signer/ext/OrvalisRepository.h"
#include "tests/signing/SigningSupport.h"

#include <openssl/evp.h>

#include <sstream>

namespace {

using namespace signing_test;
using orvalis_test::errorAnswer;
using orvalis_test::runShell;

// Dialog reply that presses OK with PIN 1234, which the token accepts in the PIN test below.
const std::string kOkReply = R"({"result":{"pin":"1234","pressButton":"IDOK"}})";

// Builds an OK reply carrying the given PIN. The PIN is pasted into the JSON text unescaped, so it
// must contain no quote or backslash.
std::string pinReply(const std::string& pin)
{
    return R"({"result":{"pin":")" + pin + R"(","pressButton":"IDOK"}})";
}

// Raw digest of the bytes under an OpenSSL digest name such as "sha256" or "sha1". The length
// comes from EVP_Digest: 32 or 20 bytes for those two.
std::string sha(const std::string& name, const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_get_digestbyname(name.c_str()), nullptr);
    return std::string(reinterpret_cast<const char*>(digest), size);
}

class SignActionTest : public SigningTest {
protected:
    void SetUp() override
    {
        SigningTest::SetUp();
        // Every test in this fixture starts with the authorities seeded and the person's key in
        // the personal store, which CAPI requests find by serial or fingerprint.
        seedAuthorities();
        seedPersonalKey(pki().person, "pessoa");
    }

    // Checks one CMS answer value: verifies with openssl, gives back the signed content and the digest
    // algorithm the structure names.
    void expectVerifies(const Json::Value& value, const std::string& content, bool detached,
                        const std::string& digestName)
    {
        // The answer value is the Base64 of the DER structure.
        const std::string der = unbase64(value.asString());
        // A detached structure needs the content to verify. An attached one carries its content,
        // and openssl hands it back for the comparison below.
        const Verified verified = opensslVerify(der, detached ? &content : nullptr);
        EXPECT_TRUE(verified.ok) << verified.detail;
        if (!detached) {
            EXPECT_EQ(verified.content, content);
        }
        const std::string printed = cmsPrint(der);
        // The printed structure names the digest in lower case, such as "algorithm: sha256", which
        // is why callers pass the mapped lower-case name.
        EXPECT_NE(printed.find("algorithm: " + digestName), std::string::npos) << printed;
        // The content must be absent exactly when the request was detached.
        EXPECT_EQ(printed.find("eContent: <ABSENT>") != std::string::npos, detached) << printed;
        // A changed content no longer verifies.
        const std::string tampered = content + "x";
        // Only the detached case is checked, since an attached structure verifies against its own
        // embedded content.
        if (detached) {
            EXPECT_FALSE(opensslVerify(der, &tampered).ok);
        }
    }
};

TEST_F(SignActionTest, ParameterChecksInOrderAndTheirCodes)
{
    const std::string serial = serialDecimal(pki().person);
    // Copies a request without one member; nesting two calls removes two members.
    auto without = [](Json::Value request, const char* member) {
        request.removeMember(member);
        return request;
    };
    // A complete text request; each case below changes one or two of its members.
    const Json::Value full = signRequest("CAPI", "text", "attached", "SHA256", serialCriteria(serial), {{"abc", "1"}});
    Json::Value rsaText = full;
    rsaText["signType"] = "RSA";
    Json::Value cmsNoHash = without(full, "hash");
    cmsNoHash["signType"] = "CMS";
    Json::Value badBase64 = full;
    badBase64["encoding"] = "base64";
    badBase64["content"][0]["value"] = "abc";
    Json::Value otherType = full;
    otherType["type"] = "enveloped";
    Json::Value noMatch = full;
    noMatch["criteria"] = serialCriteria("999");
    Json::Value spacedFingerprint = full;
    // The fingerprint is upper-cased here, and the case below expects this capital form to find no
    // certificate.
    std::string upper = pki().person.sha1Hex();
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    spacedFingerprint["criteria"] = fingerprintCriteria(upper);
    Json::Value emptyContent = full;
    emptyContent["content"] = Json::Value(Json::arrayValue);
    Json::Value textContent = full;
    textContent["content"] = "abc";
    Json::Value unknownKind = full;
    unknownKind["repository"] = "DISK";

    // Cases that remove two members pin the order of checks. Without type and repository, type is
    // reported. Without repository and hash, repository is reported. Without hash and criteria,
    // hash is reported. So each of these members is checked before the next.
    const struct {
        const char* what;
        Json::Value request;
        Json::Value expected;
    } cases[] = {
        {"no encoding", without(full, "encoding"), errorAnswer("6", "Trasacao sign - Parametro(encoding) e obrigatario")},
        {"no type", without(without(full, "type"), "repository"), errorAnswer("6", "Trasacao sign - Parametro(type) e obrigatario")},
        {"no repository", without(without(full, "repository"), "hash"), errorAnswer("6", "Trasacao sign - Parametro(repository) e obrigatario")},
        {"CMS without hash", without(without(full, "hash"), "criteria"), errorAnswer("6", "Trasacao sign - Parametro(hash) e obrigatario com CMS")},
        {"CMS named without hash", cmsNoHash, errorAnswer("6", "Trasacao sign - Parametro(hash) e obrigatario com CMS")},
        {"no criteria member", without(rsaText, "criteria"), Json::Value()},
        {"empty criteria", [&] { Json::Value r = full; r["criteria"] = Json::Value(Json::objectValue); return r; }(),
         errorAnswer("6", "Critério deve conter um parâmetro (FingerPrint ou Serial Number) de pesquisa")},
        {"no certificate", noMatch, errorAnswer("2", "Certificado não encontrado")},
        {"fingerprint in capitals", spacedFingerprint, errorAnswer("2", "Certificado não encontrado")},
        {"content []", emptyContent, errorAnswer("5", "Lista de conteúdo contida na mensagem mal formatado.")},
        {"content absent", without(full, "content"), errorAnswer("5", "Lista de conteúdo contida na mensagem mal formatado.")},
        {"content not an array", textContent, errorAnswer("5", "Lista de conteúdo contida na mensagem mal formatado.")},
        {"Base64 of length 3", badBase64, errorAnswer("11", "Base64 inválida")},
        {"other type", otherType, errorAnswer("4", "Type(Attached/Detached) invalido")},
        {"RSA over text", rsaText, errorAnswer("3", "Encoding field deve estar em base64")},
        {"unknown kind", unknownKind, errorAnswer("1", "std::exception")},
    };
    // Each request runs the host afresh with only that request.
    for (const auto& c : cases) {
        const Json::Value answer = runHost(c.request);
        // A null expected value marks the one case checked loosely, by code and a non-empty
        // message.
        if (c.expected.isNull()) {
            // Indexing the missing criteria fails in the JSON library.
            EXPECT_EQ(answer["error"]["id"], "1") << c.what << ": " << compact(answer);
            EXPECT_FALSE(answer["error"]["message"].asString().empty()) << c.what;
        } else {
            EXPECT_EQ(compact(answer), compact(c.expected)) << c.what;
        }
    }
    // None of these asked anything of the user: the personal store needs no PIN.
    EXPECT_TRUE(dialogCalls().empty());
}

TEST_F(SignActionTest, PersonalStoreAttachedAndDetachedOverTextAndBinaryContent)
{
    const std::string serial = serialDecimal(pki().person);
    const std::string text = "Olá, contrato nº 7";
    const std::string binary = binaryBytes();
    for (const std::string hash : {"SHA256", "SHA-1"}) {
        // Both "SHA256" and "SHA-1" are accepted. digestName is the lower-case form that cmsPrint
        // shows for each.
        const std::string digestName = hash == "SHA256" ? "sha256" : "sha1";
        for (const std::string type : {"attached", "detached"}) {
            // Each pass signs two text items and two Base64 items and checks every one with
            // openssl.
            const bool detached = type == "detached";
            // Text items: the bytes as sent; an empty item signs empty content.
            Json::Value answer = runHost(signRequest("CAPI", "text", type, hash, serialCriteria(serial),
                                                     {{text, "a"}, {"", "b"}}));
            ASSERT_TRUE(answer["result"].isArray()) << compact(answer);
            // One answer per item, in the order the items were sent.
            ASSERT_EQ(answer["result"].size(), 2u);
            expectVerifies(answer["result"][0]["value"], text, detached, digestName);
            expectVerifies(answer["result"][1]["value"], "", detached, digestName);

            // Base64 items: the decoded bytes, unchanged (not text: invalid UTF-8 survives).
            answer = runHost(signRequest("CAPI", "base64", type, hash, serialCriteria(serial),
                                         {{base64(binary), "bin"}, {"", "empty"}}));
            ASSERT_TRUE(answer["result"].isArray()) << compact(answer);
            expectVerifies(answer["result"][0]["value"], binary, detached, digestName);
            expectVerifies(answer["result"][1]["value"], "", detached, digestName);
        }
    }
    // Found by fingerprint as well; NSS accepts both forms.
    const Json::Value answer = runHost(signRequest("CAPI", "base64", "attached", "SHA-256",
                                                   fingerprintCriteria(pki().person.sha1Hex()), {{base64(binary), "x"}}));
    // A third spelling, "SHA-256", works too. NSS must verify the attached structure and return
    // the binary bytes unchanged.
    const Verified nss = nssVerify(unbase64(answer["result"][0]["value"].asString()));
    EXPECT_TRUE(nss.ok) << nss.detail;
    EXPECT_EQ(nss.content, binary);
    const Json::Value detachedAnswer = runHost(signRequest("CAPI", "text", "detached", "SHA256",
                                                           serialCriteria(serial), {{text, "x"}}));
    const std::string der = unbase64(detachedAnswer["result"][0]["value"].asString());
    // NSS accepts the detached structure with the original text and rejects it once one character
    // changes.
    EXPECT_TRUE(nssVerify(der, &text).ok);
    const std::string tampered = "Olá, contrato nº 8";
    EXPECT_FALSE(nssVerify(der, &tampered).ok);
    // No PIN was asked for in any of these runs.
    EXPECT_TRUE(dialogCalls().empty());
}

TEST_F(SignActionTest, ItemsAnswerInOrderWithTheirIds)
{
    Json::Value request = signRequest("CAPI", "text", "detached", "SHA256", serialCriteria(serialDecimal(pki().person)),
                                      {{"um", "id-1"}, {"dois", "id-2"}, {"três", "id-3"}});
    // Removing the middle item's id shows that a missing id answers as an empty string and the
    // item is not dropped.
    request["content"][1].removeMember("id");
    const Json::Value answer = runHost(request);
    ASSERT_EQ(answer["result"].size(), 3u) << compact(answer);
    const std::vector<std::pair<std::string, std::string>> expected = {{"um", "id-1"}, {"dois", ""}, {"três", "id-3"}};
    for (Json::ArrayIndex i = 0; i < 3; ++i) {
        EXPECT_EQ(answer["result"][i]["id"].asString(), expected[i].second);
        // Each answer object holds exactly the two members id and value.
        EXPECT_EQ(answer["result"][i].getMemberNames(), (std::vector<std::string>{"id", "value"}));
        expectVerifies(answer["result"][i]["value"], expected[i].first, true, "sha256");
    }
    // A signature kind that is neither CMS nor RSA answers the ids alone.
    request["signType"] = "XML";
    // Apart from the signature kind, the request is unchanged, so the ids keep their order and the
    // missing one stays empty.
    EXPECT_EQ(compact(runHost(request)), R"({"result":[{"id":"id-1"},{"id":""},{"id":"id-3"}]})");
}

TEST_F(SignActionTest, DetachedOverAReadyDigestAndRawRsa)
{
    const std::string serial = serialDecimal(pki().person);
    const std::string content = binaryBytes();
    // Both "SHA256" and "SHA1" are tried. digestName maps each to the OpenSSL name used for
    // hashing here and for the printed algorithm.
    for (const std::string hash : {"SHA256", "SHA1"}) {
        const std::string digestName = hash == "SHA256" ? "sha256" : "sha1";
        // "applayDigest" "false": the decoded bytes are the digest itself.
        Json::Value request = signRequest("CAPI", "base64", "detached", hash, serialCriteria(serial),
                                          {{base64(sha(digestName, content)), "d"}});
        // The content sent is only the 32- or 20-byte digest. The result still verifies against
        // the whole content, because that digest becomes messageDigest.
        request["applayDigest"] = "false";
        Json::Value answer = runHost(request);
        ASSERT_TRUE(answer["result"].isArray()) << compact(answer);
        expectVerifies(answer["result"][0]["value"], content, true, digestName);

        // Any other value digests them first.
        request["applayDigest"] = "true";
        // Now the whole content is sent and the host digests it; the same verification applies.
        request["content"][0]["value"] = base64(content);
        answer = runHost(request);
        expectVerifies(answer["result"][0]["value"], content, true, digestName);

        // Raw RSA: PKCS#1 v1.5 over the digest of the decoded bytes.
        Json::Value rsa = signRequest("CAPI", "base64", "attached", hash, serialCriteria(serial), {{base64(content), "r"}});
        rsa["signType"] = "RSA";
        answer = runHost(rsa);
        ASSERT_TRUE(answer["result"].isArray()) << compact(answer);
        // The raw signature and the public key are written to files for the openssl command line.
        const std::string signature = writeTemp("raw.sig", unbase64(answer["result"][0]["value"].asString()));
        const std::string key = writeTemp("public.pem", pki().person.testKey().publicPem());
        // The real content must verify and a changed one must not. With a digest option, pkeyutl
        // expects the digest wrapped for that algorithm, so the signature must name it.
        for (const auto& [bytes, good] : {std::pair<std::string, bool>{content, true}, {content + "!", false}}) {
            const auto verified = runShell("openssl pkeyutl -verify -pubin -inkey '" + key + "' -sigfile '" + signature +
                                           "' -pkeyopt digest:" + digestName + " -in '" +
                                           writeTemp("digest.bin", sha(digestName, bytes)) + "'");
            EXPECT_EQ(verified.exitCode == 0, good) << verified.out << verified.err;
        }
    }
    // Raw RSA without "hash": the decoded bytes are signed as given (already a digest or a whole value).
    Json::Value rsaNoHash = signRequest("CAPI", "base64", "attached", "", serialCriteria(serial),
                                        {{base64(sha("sha256", content)), "r"}});
    rsaNoHash["signType"] = "RSA";
    const Json::Value raw = runHost(rsaNoHash);
    ASSERT_TRUE(raw["result"].isArray()) << compact(raw);
    // No digest option here: the signed block must equal the sent bytes themselves, with no
    // algorithm wrapper around them.
    const auto rawVerified = runShell("openssl pkeyutl -verify -pubin -inkey '" +
                                      writeTemp("public.pem", pki().person.testKey().publicPem()) + "' -sigfile '" +
                                      writeTemp("raw.sig", unbase64(raw["result"][0]["value"].asString())) +
                                      "' -in '" + writeTemp("value.bin", sha("sha256", content)) + "'");
    EXPECT_EQ(rawVerified.exitCode, 0) << rawVerified.out << rawVerified.err;

    // A ready digest of the wrong size would verify nowhere: refused.
    Json::Value shortDigest = signRequest("CAPI", "base64", "detached", "SHA256", serialCriteria(serial),
                                          {{base64(sha("sha1", content)), "d"}});
    // A 20-byte SHA-1 digest sent while SHA256 is declared.
    shortDigest["applayDigest"] = "false";
    const Json::Value answer = runHost(shortDigest);
    EXPECT_EQ(answer["error"]["id"], "1") << compact(answer);
    // rfind from position 0 checks that the message starts with this prefix; the rest of the
    // message is not pinned.
    EXPECT_EQ(answer["error"]["message"].asString().rfind("Error at signing: CMS: Tamanho do hash", 0), 0u)
        << compact(answer);
}

TEST_F(SignActionTest, TwoCertificatesWithTheSameSerialSignWithTheFirstOnly)
{
    // Two certificates sharing one serial are both in the store, A seeded before B.
    seedPersonalKey(pki().sameSerialA, "a");
    seedPersonalKey(pki().sameSerialB, "b");
    const Json::Value answer = runHost(signRequest("CAPI", "text", "attached", "SHA256",
                                                   serialCriteria(serialDecimal(pki().sameSerialA)), {{"x", "1"}}));
    ASSERT_EQ(answer["result"].size(), 1u) << compact(answer);
    const std::string der = unbase64(answer["result"][0]["value"].asString());
    const Verified verified = opensslVerify(der);
    EXPECT_TRUE(verified.ok) << verified.detail;
    // The first one visited (A) signed: its certificate is the one carried.
    EXPECT_NE(der.find(pki().sameSerialA.der()), std::string::npos);
    EXPECT_EQ(der.find(pki().sameSerialB.der()), std::string::npos);
}

class TokenSignTest : public SignActionTest {
protected:
    void SetUp() override
    {
        SignActionTest::SetUp();
        // Adds a token holding the company's key, reached through the module path kModule.
        makeToken(pki().company);
    }

    Json::Value tokenRequest(const std::string& type)
    {
        // Binary content in Base64, signed with SHA256 on the token and found by the company
        // certificate's serial. provider names the module to load.
        Json::Value request = signRequest("PKCS11", "base64", type, "SHA256",
                                          serialCriteria(serialDecimal(pki().company)), {{base64(binaryBytes()), "t"}});
        request["provider"] = kModule;
        return request;
    }
};

TEST_F(TokenSignTest, PinFromTheDialogSignsOnTheToken)
{
    for (const std::string type : {"attached", "detached"}) {
        const Json::Value request = tokenRequest(type);
        // The single reply is the dialog's answer carrying the PIN.
        const Json::Value answer = runHost(request, {kOkReply});
        ASSERT_TRUE(answer["result"].isArray()) << compact(answer);
        const std::string der = unbase64(answer["result"][0]["value"].asString());
        const std::string content = binaryBytes();
        const bool detached = type == "detached";
        expectVerifies(answer["result"][0]["value"], content, detached, "sha256");
        const Verified nss = nssVerify(der, detached ? &content : nullptr);
        EXPECT_TRUE(nss.ok) << nss.detail;

        // One dialog request, with the record's texts and the browser's whole request.
        const auto calls = dialogCalls();
        // The dialog record is not cleared between iterations, so the second pass finds two calls;
        // the last one belongs to this signing.
        ASSERT_EQ(calls.size(), detached ? 2u : 1u);
        const std::string sent = calls.back()["request"].asString();
        // The expected dialog text holds the getPin action, the default parameters for the PKCS11
        // repository and module, and the whole request as originalMessage, compacted and ended by
        // a newline.
        const std::string expected = [&] {
            Json::Value params(Json::objectValue);
            params["applyPasswordPolicy"] = "false";
            params["passwordPolicy"] = "";
            params["validatePassword"] = "true";
            params["messageValidate"] = "Senha incorreta";
            params["hideCancel"] = "false";
            params["repository"] = "PKCS11";
            params["provider"] = kModule;
            params["showConfirmation"] = "false";
            params["messageShowConfirmation"] = "Deseja realmente executar esta operação";
            params["messageLabel"] = "Entre com a senha atual do certificado";
            params["pfxFile"] = "";
            Json::Value text(Json::objectValue);
            text["messageParams"]["action"] = "getPin";
            text["messageParams"]["commandParams"] = params;
            text["originalMessage"] = request;
            return compact(text) + "\n";
        }();
        EXPECT_EQ(sent, expected);
    }
}

TEST_F(TokenSignTest, DialogTextsFollowTheRequest)
{
    Json::Value request = tokenRequest("attached");
    // Values from the request replace the defaults, "true" and the default validation message,
    // seen in the previous test.
    request["validatePassword"] = "false";
    request["messageValidate"] = "PIN inválido, tente de novo";
    ASSERT_TRUE(runHost(request, {kOkReply})["result"].isArray());
    const std::string sent = dialogCalls().back()["request"].asString();
    EXPECT_NE(sent.find(R"("validatePassword":"false")"), std::string::npos) << sent;
    EXPECT_NE(sent.find(R"("messageValidate":"PIN inválido, tente de novo")"), std::string::npos) << sent;
}

// Every way the dialog step can end without a PIN is a cancel, and no repository is opened: the module
// path here is not allowed, so opening one would answer "Module not loaded".
TEST_F(TokenSignTest, CancelsAndDialogErrorsOpenNoRepository)
{
    const struct {
        const char* what;
        std::vector<std::string> answers;
        bool withDialogs;
        Json::Value expected;
    } cases[] = {
        {"cancel button", {R"({"result":{"pin":"","pressButton":"IDCANCEL"}})"}, true, errorAnswer("10", "Operação Cancelada.")},
        {"no dialog library", {}, false, errorAnswer("10", "Operação Cancelada.")},
        {"no reply block", {"<null>"}, true, errorAnswer("10", "Operação Cancelada.")},
        {"empty reply", {""}, true, errorAnswer("10", "Operação Cancelada.")},
        {"empty PIN with OK", {pinReply("")}, true, errorAnswer("10", "Operação Cancelada.")},
        {"dialog error", {R"({"error":{"id":"1002","message":"Cancelamento da operação"}})"}, true,
         errorAnswer("1002", "Cancelamento da operação")},
        {"dialog code not a number", {R"({"error":{"id":"x1","message":"m"}})"}, true,
         errorAnswer("1", "invalid stoi argument")},
    };
    for (const auto& c : cases) {
        Json::Value request = tokenRequest("attached");
        // A module path outside the allowed ones: opening a repository would produce a different
        // answer from every expected one.
        request["provider"] = env.path("not-allowed.so");
        // Each case supplies its dialog replies, or none when withDialogs is false. A dialog error
        // keeps its own id and message, while an id that is not a number fails in stoi with code
        // 1.
        EXPECT_EQ(compact(runHost(request, c.answers, c.withDialogs)), compact(c.expected)) << c.what;
    }
    // The same for the vault: no vault or key pieces were made.
    Json::Value vault = tokenRequest("attached");
    vault["repository"] = "REPO";
    EXPECT_EQ(compact(runHost(vault, {R"({"result":{"pin":"","pressButton":"IDCANCEL"}})"})),
              compact(errorAnswer("10", "Operação Cancelada.")));
    // No vault directory appears under the home directory after the cancel.
    EXPECT_FALSE(orvalis_test::pathExists(env.home() + "/.Orvalis"));
}

TEST_F(TokenSignTest, WrongPinAndTheHardwareKind)
{
    const Json::Value wrong = runHost(tokenRequest("attached"), {pinReply("9999")});
    EXPECT_EQ(wrong["error"]["id"], "1") << compact(wrong);
    // With a wrong PIN the token's own error name appears in the message, under code 1.
    EXPECT_NE(wrong["error"]["message"].asString().find("CKR_PIN_INCORRECT"), std::string::npos) << compact(wrong);

    // "HARDWARE" asks for no PIN and does not log in: the token's key stays out of reach.
    orvalis_test::writeFile(env.path("dialog-record"), "");
    // The dialog record was emptied just before, so the final check covers only this request.
    Json::Value hardware = tokenRequest("attached");
    hardware["repository"] = "HARDWARE";
    const Json::Value answer = runHost(hardware, {kOkReply});
    // Without a login the signing fails with code 1.
    EXPECT_EQ(answer["error"]["id"], "1") << compact(answer);
    EXPECT_TRUE(dialogCalls().empty());
}

TEST_F(SignActionTest, VaultEntrySignsWithItsPassword)
{
    kestro::signer::initOpenSslOnce();
    {
        // The block destroys the vault and archive objects before the host runs, leaving only the
        // stored entry.
        kestro::signer::ext::OrvalisRepository vault;
        // The printable person's PKCS#12, opened with password p12, is stored as a vault entry
        // under a password containing a non-ASCII character.
        std::istringstream in(pki().personPrintable.pkcs12("p12", orvalis_test::P12Style::Modern, true));
        kestro::signer::ArchiveRepository archive(in, L"");
        archive.login(L"p12");
        vault.addPkcs12Entry(archive, L"senha da entrada ç", 1);
    }
    // Logging stays on for every run below, so the final log check covers both the successful and
    // the failed signings.
    enableLog();
    const std::string content = binaryBytes();
    for (const std::string type : {"attached", "detached"}) {
        Json::Value request = signRequest("REPO", "base64", type, "SHA256",
                                          serialCriteria(serialDecimal(pki().personPrintable)), {{base64(content), "v"}});
        // The dialog reply supplies the entry's password, which unlocks its key in the vault.
        const Json::Value answer = runHost(request, {pinReply("senha da entrada ç")});
        ASSERT_TRUE(answer["result"].isArray()) << compact(answer);
        const bool detached = type == "detached";
        expectVerifies(answer["result"][0]["value"], content, detached, "sha256");
        const Verified nss = nssVerify(unbase64(answer["result"][0]["value"].asString()), detached ? &content : nullptr);
        EXPECT_TRUE(nss.ok) << nss.detail;
        // The dialog request names the vault repository.
        EXPECT_NE(dialogCalls().back()["request"].asString().find(R"("repository":"REPO")"), std::string::npos);
    }
    const Json::Value wrong = runHost(signRequest("REPO", "text", "attached", "SHA256",
                                                  serialCriteria(serialDecimal(pki().personPrintable)), {{"x", "1"}}),
                                      {pinReply("senha errada")});
    // A wrong entry password fails with code 1.
    EXPECT_EQ(wrong["error"]["id"], "1") << compact(wrong);
    // The log was on: no password reached it.
    const std::string log = hostLog();
    EXPECT_FALSE(log.empty());
    EXPECT_EQ(log.find("senha da entrada"), std::string::npos) << log;
    EXPECT_EQ(log.find("senha errada"), std::string::npos) << log;
}

} // namespace
