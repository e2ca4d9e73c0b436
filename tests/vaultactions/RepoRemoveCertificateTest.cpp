// "repoRemoveCertificate" through the built host: the entry goes (keytool lists the rest), every other
// entry stays byte for byte, and any failure leaves the vault file as it was.
#include "tests/vaultactions/VaultActionsSupport.h"

#include <algorithm>

namespace {

using namespace vault_actions_test;
using signing_test::compact;
using signing_test::pki;

Json::Value removeRequest(const std::string& fingerprint)
{
    Json::Value request(Json::objectValue);
    request["action"] = "repoRemoveCertificate";
    if (!fingerprint.empty())
        request["fingerprint"] = fingerprint;
    return request;
}

// Upper case with colons between the pairs.
std::string colonUpper(const std::string& fingerprint)
{
    std::string out;
    for (char c : fingerprint)
        out += c == ' ' ? ':' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

class RepoRemoveCertificateTest : public VaultActionsTest {
protected:
    void SetUp() override
    {
        VaultActionsTest::SetUp();
        seedAuthorities();
        addVaultEntry(pki().person, L"Pessoa123");
        addVaultEntry(pki().company, L"Empresa123");
        addVaultEntry(pki().personPrintable, L"Beltrano1");
    }
};

TEST_F(RepoRemoveCertificateTest, RemovesOneEntryAndLeavesTheOthersByteIdentical)
{
    const auto before = vaultEntries();
    ASSERT_EQ(before.size(), 3u);
    enableLog();

    EXPECT_EQ(compact(runHost(removeRequest(colonUpper(pki().company.sha1Hex())), {pinReply("Empresa123")})),
              R"({"result":true})");
    // The dialog asks for a confirmation, then the password it proves against the named entry.
    const std::vector<Json::Value> params = getPinParams();
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(params[0]["showConfirmation"], "true");
    EXPECT_EQ(params[0]["repository"], "REPO");
    EXPECT_EQ(params[0]["validatePassword"], "true");

    const std::string list = keytoolList();
    EXPECT_NE(list.find("Your keystore contains 2 entries"), std::string::npos) << list;
    EXPECT_EQ(list.find("EMPRESA DE TESTE"), std::string::npos) << list;
    EXPECT_NE(list.find("FULANO DE TAL"), std::string::npos) << list;
    EXPECT_NE(list.find("BELTRANO DE TAL"), std::string::npos) << list;
    const auto after = vaultEntries();
    ASSERT_EQ(after.size(), 2u);
    for (const auto& [alias, bytes] : after) {
        ASSERT_EQ(before.count(alias), 1u) << alias;
        EXPECT_EQ(bytes, before.at(alias)) << alias;
    }
    EXPECT_TRUE(signsWithVaultEntry(pki().person, "Pessoa123"));

    // listCertificates no longer shows it; a second removal, in lower case with blanks, finds nothing.
    Json::Value list2(Json::objectValue);
    list2["action"] = "listCertificates";
    list2["repository"] = "REPO";
    const std::string listed = compact(runHost(list2));
    EXPECT_EQ(listed.find("EMPRESA DE TESTE"), std::string::npos) << listed;
    EXPECT_NE(listed.find("FULANO DE TAL"), std::string::npos) << listed;
    const std::string fileBefore = vaultFileBytes();
    clearDialogRecord();
    EXPECT_EQ(compact(runHost(removeRequest(pki().company.sha1Hex()), {pinReply("Empresa123")})), R"({"error":"error"})");
    // The password was asked for before the lookup.
    EXPECT_EQ(dialogCallNames(), std::vector<std::string>{"executeCommand"});
    EXPECT_EQ(vaultFileBytes(), fileBefore);
    EXPECT_EQ(hostLog().find("Empresa123"), std::string::npos);
}

TEST_F(RepoRemoveCertificateTest, FailuresLeaveTheVaultFileAsItWas)
{
    const std::string before = vaultFileBytes();
    const std::string fingerprint = pki().person.sha1Hex();
    struct Case {
        const char* what;
        Json::Value request;
        std::vector<std::string> answers;
        Json::Value expected;
        std::size_t dialogs;
    };
    const Case cases[] = {
        {"no fingerprint", removeRequest(""), {pinReply("Pessoa123")},
         errorAnswer("6", "Critério deve conter um parâmetro (FingerPrint) de pesquisa"), 0},
        {"cancelled or confirmation refused", removeRequest(fingerprint), {kCancelReply},
         errorAnswer("10", "Operação Cancelada."), 1},
        {"dialog error", removeRequest(fingerprint), {dialogErrorReply("1000", "Erro ao criar diálogo de senhas")},
         errorAnswer("1000", "Erro ao criar diálogo de senhas"), 1},
        {"wrong password", removeRequest(fingerprint), {pinReply("Errada123")}, Json::Value("error"), 1},
        {"unknown fingerprint", removeRequest(pki().serial16.sha1Hex()), {pinReply("Pessoa123")},
         Json::Value("error"), 1},
    };
    for (const Case& c : cases) {
        clearDialogRecord();
        const Json::Value answer = runHost(c.request, c.answers);
        if (c.expected.isString())
            EXPECT_EQ(answer["error"], c.expected) << c.what << ": " << compact(answer);
        else
            EXPECT_EQ(answer, c.expected) << c.what << ": " << compact(answer);
        EXPECT_EQ(dialogCalls().size(), c.dialogs) << c.what;
        EXPECT_EQ(vaultFileBytes(), before) << c.what;
    }
    EXPECT_EQ(runHost(removeRequest(fingerprint), {}, false), errorAnswer("10", "Operação Cancelada."));
    EXPECT_EQ(vaultFileBytes(), before);
}

} // namespace
