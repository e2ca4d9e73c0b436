// "repoChangePassword" through the built host: the entries the criteria name are re-protected (each
// checked by signing or opening it with the new password), every other entry stays byte for byte.
#include "tests/vaultactions/VaultActionsSupport.h"

namespace {

using namespace vault_actions_test;
using signing_test::compact;
using signing_test::pki;

Json::Value criterion(const std::string& key, const std::string& value)
{
    Json::Value criteria(Json::objectValue);
    criteria[key] = value;
    return criteria;
}

class RepoChangePasswordTest : public VaultActionsTest {
protected:
    void SetUp() override
    {
        VaultActionsTest::SetUp();
        seedAuthorities();
    }
};

TEST_F(RepoChangePasswordTest, ChangesTheMatchingEntryAndItSignsWithTheNewPassword)
{
    addVaultEntry(pki().person, L"Antiga123");
    addVaultEntry(pki().company, L"Antiga123");
    const auto before = vaultEntries();
    enableLog();

    const Json::Value request =
        criteriaRequest("repoChangePassword", criterion("serialNumber", signing_test::serialDecimal(pki().person)));
    EXPECT_EQ(compact(runHost(request, {pinReply("Antiga123"), "Nova1234"})), R"({"result":true})");

    // The current password is proved by the dialog against the vault entry; the new one is typed twice
    // under the password policy.
    const std::vector<Json::Value> params = getPinParams();
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(params[0]["repository"], "REPO");
    EXPECT_EQ(params[0]["validatePassword"], "true");
    EXPECT_EQ(params[0]["messageValidate"], "Senha incorreta");
    EXPECT_EQ(params[0]["applyPasswordPolicy"], "false");
    EXPECT_EQ(params[0]["passwordPolicy"], "(?=.*[[:lower:]])(?=.*[[:upper:]])(?=.*[[:digit:]]).{8,12}");
    EXPECT_EQ(params[0]["showConfirmation"], "false");
    EXPECT_EQ(params[0]["messageShowConfirmation"], "Deseja realmente executar esta operação");
    EXPECT_EQ(params[0]["messageLabel"], "Entre com a senha atual do certificado");
    EXPECT_EQ(params[0]["hideCancel"], "false");
    const std::vector<Json::Value> calls = dialogCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1]["call"], "SetPasswordPolicy");
    EXPECT_EQ(calls[1]["policy"], 1);
    EXPECT_EQ(calls[2]["label"], "Entre com a nova senha do certificado");
    EXPECT_EQ(calls[2]["secondLabel"], "Confirme a senha");

    EXPECT_TRUE(signsWithVaultEntry(pki().person, "Nova1234"));
    EXPECT_FALSE(signsWithVaultEntry(pki().person, "Antiga123"));

    // Only the changed entry differs.
    const auto after = vaultEntries();
    ASSERT_EQ(after.size(), 2u);
    int changed = 0;
    for (const auto& [alias, bytes] : before) {
        ASSERT_EQ(after.count(alias), 1u) << alias;
        changed += after.at(alias) != bytes;
    }
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(entryOpensWith(pki().company, L"Antiga123"));

    const std::string log = hostLog();
    EXPECT_EQ(log.find("Antiga123"), std::string::npos) << log;
    EXPECT_EQ(log.find("Nova1234"), std::string::npos) << log;
}

TEST_F(RepoChangePasswordTest, BothEntriesWithTheSerialNumberChange)
{
    // The same serial number from two issuers: two entries, two certificates.
    addVaultEntry(pki().sameSerialA, L"Antiga123", false);
    addVaultEntry(pki().sameSerialB, L"Antiga123", false);
    addVaultEntry(pki().person, L"Antiga123");
    const auto before = vaultEntries();

    const Json::Value request =
        criteriaRequest("repoChangePassword", criterion("serialNumber", signing_test::serialDecimal(pki().sameSerialA)));
    EXPECT_EQ(compact(runHost(request, {pinReply("Antiga123"), "Nova1234"})), R"({"result":true})");

    EXPECT_TRUE(entryOpensWith(pki().sameSerialA, L"Nova1234"));
    EXPECT_TRUE(entryOpensWith(pki().sameSerialB, L"Nova1234"));
    EXPECT_TRUE(signsWithVaultEntry(pki().sameSerialA, "Nova1234"));
    EXPECT_TRUE(entryOpensWith(pki().person, L"Antiga123"));
    const auto after = vaultEntries();
    int unchanged = 0;
    for (const auto& [alias, bytes] : before)
        unchanged += after.at(alias) == bytes;
    EXPECT_EQ(unchanged, 1);

    // By fingerprint only the one certificate.
    const Json::Value one =
        criteriaRequest("repoChangePassword", criterion("fingerprint", pki().sameSerialB.sha1Hex()));
    EXPECT_EQ(compact(runHost(one, {pinReply("Nova1234"), "Terceira1"})), R"({"result":true})");
    EXPECT_TRUE(entryOpensWith(pki().sameSerialA, L"Nova1234"));
    EXPECT_TRUE(entryOpensWith(pki().sameSerialB, L"Terceira1"));
}

TEST_F(RepoChangePasswordTest, OtherOutcomesLeaveTheVaultByteIdentical)
{
    addVaultEntry(pki().person, L"Antiga123");
    const std::string before = vaultFileBytes();
    std::string upper = pki().person.sha1Hex();
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string compactFingerprint = pki().person.sha1Hex();
    compactFingerprint.erase(std::remove(compactFingerprint.begin(), compactFingerprint.end(), ' '),
                             compactFingerprint.end());
    const std::string serial = signing_test::serialDecimal(pki().person);

    Json::Value notAnObject = criteriaRequest("repoChangePassword", Json::Value("05"));
    Json::Value numberCriterion(Json::objectValue);
    numberCriterion["serialNumber"] = 5;
    Json::Value emptyCriteria(Json::objectValue);
    emptyCriteria["fingerprint"] = "";

    const Json::Value noCriterion =
        errorAnswer("6", "Critério deve conter um parâmetro (FingerPrint ou Serial Number) de pesquisa");
    const Json::Value cancelled = errorAnswer("10", "Operação Cancelada.");
    const Json::Value ok = Json::Value(Json::objectValue);
    struct Case {
        const char* what;
        Json::Value request;
        std::vector<std::string> answers;
        std::string expected;
        std::vector<std::string> calls;
    };
    const std::vector<std::string> bothDialogs = {"executeCommand", "SetPasswordPolicy", "GetUserPinConf"};
    const Case cases[] = {
        {"fingerprint in upper case", criteriaRequest("repoChangePassword", criterion("fingerprint", upper)),
         {pinReply("Antiga123"), "Nova1234"}, R"({"result":true})", bothDialogs},
        {"fingerprint without blanks", criteriaRequest("repoChangePassword", criterion("fingerprint", compactFingerprint)),
         {pinReply("Antiga123"), "Nova1234"}, R"({"result":true})", bothDialogs},
        {"serial number in hexadecimal", criteriaRequest("repoChangePassword", criterion("serialNumber", "05")),
         {pinReply("Antiga123"), "Nova1234"}, R"({"result":true})", bothDialogs},
        {"no criteria", criteriaRequest("repoChangePassword", Json::Value()), {}, compact(noCriterion), {}},
        {"empty criteria", criteriaRequest("repoChangePassword", emptyCriteria), {}, compact(noCriterion), {}},
        {"criteria not an object", notAnObject, {}, R"({"error":"error"})", {}},
        {"criterion not a text", criteriaRequest("repoChangePassword", numberCriterion), {}, R"({"error":"error"})",
         {}},
        {"current password cancelled", criteriaRequest("repoChangePassword", criterion("serialNumber", serial)),
         {kCancelReply, "Nova1234"}, compact(cancelled), {"executeCommand"}},
        {"no reply from the dialog", criteriaRequest("repoChangePassword", criterion("serialNumber", serial)),
         {"<null>", "Nova1234"}, compact(cancelled), {"executeCommand"}},
        {"new password cancelled", criteriaRequest("repoChangePassword", criterion("serialNumber", serial)),
         {pinReply("Antiga123")}, compact(cancelled), bothDialogs},
        {"dialog error", criteriaRequest("repoChangePassword", criterion("serialNumber", serial)),
         {dialogErrorReply("1001", "Erro genérico do diálogo")},
         compact(errorAnswer("1001", "Erro genérico do diálogo")), {"executeCommand"}},
        {"dialog error code not a number", criteriaRequest("repoChangePassword", criterion("serialNumber", serial)),
         {dialogErrorReply("x1", "?")}, R"({"error":"error"})", {"executeCommand"}},
        {"wrong current password", criteriaRequest("repoChangePassword", criterion("serialNumber", serial)),
         {pinReply("Errada123"), "Nova1234"}, R"({"error":"error"})", bothDialogs},
    };
    for (const Case& c : cases) {
        clearDialogRecord();
        EXPECT_EQ(compact(runHost(c.request, c.answers)), c.expected) << c.what;
        EXPECT_EQ(dialogCallNames(), c.calls) << c.what;
        EXPECT_EQ(vaultFileBytes(), before) << c.what;
    }
    EXPECT_EQ(runHost(criteriaRequest("repoChangePassword", criterion("serialNumber", serial)), {}, false), cancelled);
    EXPECT_EQ(vaultFileBytes(), before);
    EXPECT_TRUE(entryOpensWith(pki().person, L"Antiga123"));
}

} // namespace
