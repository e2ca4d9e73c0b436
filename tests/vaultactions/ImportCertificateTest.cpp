// "importCertificate" through the built host: PKCS#12 files made by openssl pkcs12 -export go into the
// vault (checked with keytool and by signing with the new password) or into the personal store.
#include "tests/vaultactions/VaultActionsSupport.h"

#include "platform/StandInHooks.h"

#include <sys/stat.h>

namespace {

using namespace vault_actions_test;
using signing_test::compact;
using signing_test::pki;

Json::Value importRequest(const std::string& repository = std::string(), const char* requireCompleteChain = nullptr)
{
    Json::Value request(Json::objectValue);
    request["action"] = "importCertificate";
    if (!repository.empty())
        request["repository"] = repository;
    if (requireCompleteChain != nullptr)
        request["requireCompleteChain"] = requireCompleteChain;
    return request;
}

class ImportCertificateTest : public VaultActionsTest {};

TEST_F(ImportCertificateTest, GoesIntoTheVaultUnderTheNewPasswordAndOnlyOnce)
{
    seedAuthorities();
    const std::string p12 = opensslPkcs12(pki().person, "senha do arquivo", false);
    enableLog();
    EXPECT_EQ(compact(runHost(importRequest(), {p12 + "\tsenha do arquivo", "Nova1234"})), R"({"result":"true"})");

    const std::vector<Json::Value> calls = dialogCalls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0]["call"], "SetPasswordPolicy");
    EXPECT_EQ(calls[0]["policy"], 0);
    EXPECT_EQ(calls[1]["call"], "GetFileWithPassword");
    EXPECT_EQ(calls[2]["policy"], 1);
    EXPECT_EQ(calls[3]["call"], "GetUserPinConf");
    EXPECT_EQ(calls[3]["label"], "Defina a senha para o seu certificado");
    EXPECT_EQ(calls[3]["secondLabel"], "Confirme a senha");

    // The chain was completed from the stores; the entry opens with the new password only.
    const std::string list = keytoolList();
    EXPECT_NE(list.find("Your keystore contains 1 entry"), std::string::npos) << list;
    EXPECT_NE(list.find("Certificate chain length: 4"), std::string::npos);
    EXPECT_TRUE(signsWithVaultEntry(pki().person, "Nova1234"));
    EXPECT_FALSE(entryOpensWith(pki().person, L"senha do arquivo"));

    // The same file again, into the vault named explicitly: the duplicate is found before the new password.
    const std::string before = vaultFileBytes();
    clearDialogRecord();
    EXPECT_EQ(runHost(importRequest("REPO"), {p12 + "\tsenha do arquivo", "Outra123"}),
              errorAnswer("8", "Certificado já existe"));
    EXPECT_EQ(dialogCallNames(), (std::vector<std::string>{"SetPasswordPolicy", "GetFileWithPassword"}));
    EXPECT_EQ(vaultFileBytes(), before);

    // Another certificate joins the first.
    const std::string company = opensslPkcs12(pki().company, "outra senha", true);
    EXPECT_EQ(compact(runHost(importRequest("REPO"), {company + "\toutra senha", "Empresa99"})), R"({"result":"true"})");
    EXPECT_NE(keytoolList().find("Your keystore contains 2 entries"), std::string::npos);
    EXPECT_TRUE(entryOpensWith(pki().company, L"Empresa99"));

    const std::string log = hostLog();
    for (const char* secret : {"senha do arquivo", "Nova1234", "Outra123", "outra senha", "Empresa99"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
}

TEST_F(ImportCertificateTest, AnIncompleteChainNeedsRequireCompleteChainFalse)
{
    // No authorities in the stores and none in the file: the chain ends at the certificate.
    const std::string p12 = opensslPkcs12(pki().personPrintable, "senha", false);
    for (const char* flag : {static_cast<const char*>(nullptr), "true", "FALSE"}) {
        const Json::Value answer = runHost(importRequest("", flag), {p12 + "\tsenha", "Nova1234"});
        EXPECT_EQ(answer["error"]["id"], "1") << compact(answer);
        EXPECT_EQ(answer["error"]["message"].asString().rfind("Error at adding certificate: ", 0), 0u)
            << compact(answer);
        EXPECT_EQ(vaultFileBytes(), "") << (flag ? flag : "absent");
    }
    EXPECT_EQ(compact(runHost(importRequest("", "false"), {p12 + "\tsenha", "Nova1234"})), R"({"result":"true"})");
    const std::string list = keytoolList();
    EXPECT_NE(list.find("Your keystore contains 1 entry"), std::string::npos) << list;
    EXPECT_NE(list.find("Certificate chain length: 1"), std::string::npos) << list;
    EXPECT_TRUE(entryOpensWith(pki().personPrintable, L"Nova1234"));
}

TEST_F(ImportCertificateTest, FailuresLeaveTheVaultAsItWas)
{
    seedAuthorities();
    addVaultEntry(pki().company, L"Empresa99");
    const std::string before = vaultFileBytes();
    const std::string p12 = opensslPkcs12(pki().person, "senha", true);
    const std::string notPkcs12 = writeTemp("not.p12", "-----BEGIN CERTIFICATE-----\nnada\n");

    const std::vector<std::string> fileDialog = {"SetPasswordPolicy", "GetFileWithPassword"};
    const std::vector<std::string> bothDialogs = {"SetPasswordPolicy", "GetFileWithPassword", "SetPasswordPolicy",
                                                  "GetUserPinConf"};
    struct Case {
        const char* what;
        std::string repository;
        std::vector<std::string> answers;
        std::string id;
        std::string message;  // the whole message, or its beginning when it ends with ": "
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"wrong password", "", {p12 + "\tsenha errada", "Nova1234"}, "7", "Error while doing login at repository: ",
         fileDialog},
        {"not a PKCS#12", "", {notPkcs12 + "\tsenha", "Nova1234"}, "1", "Error during initialization: ", fileDialog},
        {"missing file", "", {env.path("nao-existe.p12") + "\tsenha"}, "1", "Error during initialization: ",
         fileDialog},
        {"file dialog cancelled", "", {}, "6", "User cancelled operation.", fileDialog},
        {"no password typed", "", {p12 + "\t"}, "6", "User cancelled operation.", fileDialog},
        {"no file chosen", "", {"\tsenha"}, "6", "User cancelled operation.", fileDialog},
        {"new password cancelled", "", {p12 + "\tsenha"}, "10", "Operação Cancelada.", bothDialogs},
        {"token kind", "PKCS11", {p12 + "\tsenha", "Nova1234"}, "12", "Repositório não suportado", {}},
        {"archive kind", "SOFTWARE", {p12 + "\tsenha", "Nova1234"}, "12", "Repositório não suportado", {}},
        {"hardware kind", "HARDWARE", {p12 + "\tsenha", "Nova1234"}, "12", "Repositório não suportado", {}},
        {"kind in lower case", "capi", {p12 + "\tsenha", "Nova1234"}, "12", "Repositório não suportado", {}},
    };
    for (const Case& c : cases) {
        clearDialogRecord();
        const Json::Value answer = runHost(importRequest(c.repository), c.answers);
        EXPECT_EQ(answer["error"]["id"], c.id) << c.what << ": " << compact(answer);
        const std::string message = answer["error"]["message"].asString();
        if (c.message.size() > 2 && c.message.compare(c.message.size() - 2, 2, ": ") == 0)
            EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.what << ": " << message;
        else
            EXPECT_EQ(message, c.message) << c.what;
        EXPECT_EQ(dialogCallNames(), c.calls) << c.what;
        EXPECT_EQ(vaultFileBytes(), before) << c.what;
    }

    // Without the dialog library nothing can be chosen: a cancel.
    EXPECT_EQ(runHost(importRequest(), {}, false), errorAnswer("6", "User cancelled operation."));
    EXPECT_EQ(vaultFileBytes(), before);
}

TEST_F(ImportCertificateTest, GoesIntoThePersonalStoreWhenAsked)
{
    seedAuthorities();
    const std::string p12 = opensslPkcs12(pki().person, "senha do arquivo", true);
    EXPECT_EQ(compact(runHost(importRequest("CAPI"), {p12 + "\tsenha do arquivo", "Nova1234"})), R"({"result":"true"})");
    // The new password is asked for, though the store does not use it; the vault is not touched.
    EXPECT_EQ(dialogCallNames().back(), "GetUserPinConf");
    EXPECT_EQ(vaultFileBytes(), "");

    Json::Value hasKey(Json::objectValue);
    hasKey["action"] = "hasPrivateKey";
    hasKey["fingerprint"] = pki().person.sha1Hex();
    EXPECT_EQ(compact(runHost(hasKey)), R"({"result":true})");
    Json::Value criteria(Json::objectValue);
    criteria["fingerprint"] = pki().person.sha1Hex();
    const Json::Value signature =
        runHost(signing_test::signRequest("CAPI", "text", "attached", "SHA256", criteria, {{"no armazém", "1"}}));
    ASSERT_TRUE(signature["result"].isArray()) << compact(signature);
    const Verified verified = opensslVerify(signing_test::unbase64(signature["result"][0]["value"].asString()));
    EXPECT_TRUE(verified.ok) << verified.detail;

    // The store already holds it now.
    EXPECT_EQ(runHost(importRequest("CAPI"), {p12 + "\tsenha do arquivo", "Nova1234"}),
              errorAnswer("8", "Certificado já existe"));
}

TEST_F(ImportCertificateTest, AFailedPersonalStoreImportLeavesNoKey)
{
    namespace si = kplatform::standin;
    seedAuthorities();
    seedPersonalKey(pki().company, "anterior");
    const std::map<std::string, std::string> containersBefore = si::keyContainerFiles();
    ASSERT_EQ(containersBefore.size(), 1u);
    const auto storeBefore = si::storeContents("MY");
    const std::string p12 = opensslPkcs12(pki().person, "senha do arquivo", true);

    // The personal store's folder is read-only: the import fails after its key container was filled.
    const std::string my = si::rootFolder() + "/SystemCertificates/MY";
    ASSERT_EQ(::chmod(my.c_str(), 0500), 0);
    Json::Value refused;
    {
        orvalis_test::ModesBindPrograms readOnly;
        refused = runHost(importRequest("CAPI"), {p12 + "\tsenha do arquivo", "Nova1234"});
    }
    ASSERT_EQ(::chmod(my.c_str(), 0700), 0);
    EXPECT_EQ(refused["error"]["id"], "1") << compact(refused);
    EXPECT_EQ(refused["error"]["message"].asString().rfind("Error at adding certificate: ", 0), 0u) << compact(refused);
    EXPECT_EQ(si::keyContainerFiles(), containersBefore) << "no new key, the earlier one as it was";
    EXPECT_EQ(si::storeContents("MY"), storeBefore);

    // Writable again: both certificates reach their keys.
    EXPECT_EQ(compact(runHost(importRequest("CAPI"), {p12 + "\tsenha do arquivo", "Nova1234"})), R"({"result":"true"})");
    EXPECT_EQ(si::keyContainerFiles().size(), 2u);
    for (const orvalis_test::TestCert* certificate : {&pki().company, &pki().person}) {
        Json::Value hasKey(Json::objectValue);
        hasKey["action"] = "hasPrivateKey";
        hasKey["fingerprint"] = certificate->sha1Hex();
        EXPECT_EQ(compact(runHost(hasKey)), R"({"result":true})");
    }
}

} // namespace
