// "repoExportCertificate" through the built host: the PKCS#12 written opens in openssl with the export
// password and holds one certificate, its key and the common name as friendly name; nothing is written
// without a save dialog, and a failed write is an error.
#include "commands/RepoExportCertiCommand.h"
#include "platform/Folders.h"
#include "tests/vault/VaultTestUtil.h"
#include "tests/vaultactions/VaultActionsSupport.h"

namespace {

using namespace vault_actions_test;
using signing_test::compact;
using signing_test::pki;
using vault_test::shellQuoted;

Json::Value exportRequest(const std::string& key, const std::string& value)
{
    Json::Value criteria(Json::objectValue);
    criteria[key] = value;
    return criteriaRequest("repoExportCertificate", criteria);
}

std::size_t occurrences(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

class RepoExportCertificateTest : public VaultActionsTest {
protected:
    void SetUp() override
    {
        VaultActionsTest::SetUp();
        seedAuthorities();
        addVaultEntry(pki().person, L"Pessoa123");
    }

    // openssl pkcs12 -info of the file with the password, keys printed.
    orvalis_test::ProcessResult pkcs12Info(const std::string& path, const std::string& password)
    {
        return orvalis_test::runShell("openssl pkcs12 -info -nodes -in " + shellQuoted(path) + " -passin " +
                                      shellQuoted("pass:" + password) + " 2>&1");
    }
};

TEST_F(RepoExportCertificateTest, WritesOneCertificateAndItsKeyUnderTheExportPassword)
{
    const std::string desktop = kplatform::desktopFolder();
    kplatform::makeFolders(desktop);
    const std::string proposed = desktop + "/FULANO DE TAL_12345678909.pfx";
    enableLog();

    // The proposal is a usable file name on the desktop (the common name's ":" replaced); the user keeps it.
    EXPECT_EQ(compact(runHost(exportRequest("fingerprint", pki().person.sha1Hex()),
                              {pinReply("Pessoa123"), "exporta", proposed})),
              R"({"result":true})");
    const std::vector<Json::Value> calls = dialogCalls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0]["call"], "executeCommand");
    EXPECT_EQ(calls[1]["policy"], 0);  // no policy on the export password
    EXPECT_EQ(calls[2]["label"], "Entre com a senha do arquivo de exportação");
    EXPECT_EQ(calls[2]["secondLabel"], "Confirme a senha");
    EXPECT_EQ(calls[3]["call"], "GetFilePath");
    EXPECT_EQ(calls[3]["proposed"], proposed);
    EXPECT_EQ(getPinParams().at(0)["showConfirmation"], "false");

    ASSERT_TRUE(orvalis_test::pathExists(proposed));
    EXPECT_EQ(orvalis_test::modeOf(proposed), 0600u);
    const auto info = pkcs12Info(proposed, "exporta");
    ASSERT_EQ(info.exitCode, 0) << info.out;
    EXPECT_EQ(occurrences(info.out, "-----BEGIN CERTIFICATE-----"), 1u) << info.out;
    EXPECT_EQ(occurrences(info.out, "-----BEGIN PRIVATE KEY-----"), 1u) << info.out;
    EXPECT_NE(info.out.find("friendlyName: FULANO DE TAL:12345678909"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("subject=C = BR, O = ICP-Brasil Teste"), std::string::npos) << info.out;
    // The key is the certificate's.
    const std::string pem = writeTemp("exported.pem", info.out);
    const auto certKey = orvalis_test::runShell("openssl x509 -noout -pubkey -in " + shellQuoted(pem));
    const auto privateKey = orvalis_test::runShell("openssl pkey -pubout -in " + shellQuoted(pem));
    EXPECT_EQ(certKey.out, privateKey.out);
    EXPECT_FALSE(certKey.out.empty());
    EXPECT_NE(pkcs12Info(proposed, "Pessoa123").exitCode, 0);

    // A second export to the same file replaces it, under another password.
    EXPECT_EQ(compact(runHost(exportRequest("serialNumber", signing_test::serialDecimal(pki().person)),
                              {pinReply("Pessoa123"), "outra", proposed})),
              R"({"result":true})");
    EXPECT_EQ(pkcs12Info(proposed, "outra").exitCode, 0);
    EXPECT_NE(pkcs12Info(proposed, "exporta").exitCode, 0);
    const std::string log = hostLog();
    EXPECT_EQ(log.find("exporta"), std::string::npos) << log;
    EXPECT_EQ(log.find("Pessoa123"), std::string::npos) << log;
}

TEST_F(RepoExportCertificateTest, TheCommonNameCannotLeaveTheFolder)
{
    const orvalis_test::TestCert sneaky =
        orvalis_test::CertSpec().commonName("../../.ssh/id").serialHex("77").issue(pki().issuingCa);
    addVaultEntry(sneaky, L"Sneaky123");
    const std::string chosen = env.path("escolhido.pfx");
    EXPECT_EQ(compact(runHost(exportRequest("fingerprint", sneaky.sha1Hex()), {pinReply("Sneaky123"), "x", chosen})),
              R"({"result":true})");
    EXPECT_EQ(dialogCalls().back()["proposed"], kplatform::desktopFolder() + "/sshid.pfx");

    const std::pair<std::string, std::string> names[] = {
        {"FULANO DE TAL:123", "FULANO DE TAL_123.pfx"},
        {"a<b>c\"d\\e|f", "a_b_c_d_e_f.pfx"},
        {"linha\tnova\x1f", "linha_nova_.pfx"},
        {" . nome ", "nome .pfx"},
        {"a/b/c", "abc.pfx"},
        {"..", ".pfx"},
        {".oculto", "oculto.pfx"},
        {"../x", "x.pfx"},
        {std::string("a\0b", 3), "ab.pfx"},
        {"meio.ponto", "meio.ponto.pfx"},
        {"José da Conceição", "José da Conceição.pfx"},
    };
    for (const auto& [commonName, file] : names)
        EXPECT_EQ(OrvalisLibrary::RepoExportCertiCommand::proposedFileName(commonName), file) << commonName;
}

TEST_F(RepoExportCertificateTest, NothingIsWrittenUnasked)
{
    const std::string target = env.path("saida.pfx");
    const std::string fingerprint = pki().person.sha1Hex();
    struct Case {
        const char* what;
        Json::Value request;
        std::vector<std::string> answers;
        std::string expected;
        std::vector<std::string> calls;
    };
    const std::vector<std::string> passwords = {"executeCommand", "SetPasswordPolicy", "GetUserPinConf"};
    std::vector<std::string> withSave = passwords;
    withSave.push_back("GetFilePath");
    const std::string cancelled = compact(errorAnswer("10", "Operação Cancelada."));
    const Case cases[] = {
        {"save dialog cancelled", exportRequest("fingerprint", fingerprint), {pinReply("Pessoa123"), "exporta"},
         cancelled, withSave},
        {"export password cancelled", exportRequest("fingerprint", fingerprint), {pinReply("Pessoa123")}, cancelled,
         passwords},
        {"current password cancelled", exportRequest("fingerprint", fingerprint), {kCancelReply}, cancelled,
         {"executeCommand"}},
        {"nothing matches", exportRequest("fingerprint", "00 11"), {pinReply("Pessoa123"), "exporta", target},
         R"({"result":true})", passwords},
        {"wrong current password", exportRequest("fingerprint", fingerprint),
         {pinReply("Errada123"), "exporta", target}, R"({"error":"error"})", passwords},
        {"no criterion", criteriaRequest("repoExportCertificate", Json::Value()), {},
         compact(errorAnswer("6", "Critério deve conter um parâmetro (FingerPrint ou Serial Number) de pesquisa")),
         {}},
        {"folder missing", exportRequest("fingerprint", fingerprint),
         {pinReply("Pessoa123"), "exporta", env.path("nao/existe/saida.pfx")}, R"({"error":"error"})", withSave},
    };
    for (const Case& c : cases) {
        clearDialogRecord();
        EXPECT_EQ(compact(runHost(c.request, c.answers)), c.expected) << c.what;
        EXPECT_EQ(dialogCallNames(), c.calls) << c.what;
        EXPECT_FALSE(orvalis_test::pathExists(target)) << c.what;
    }
    EXPECT_FALSE(orvalis_test::pathExists(env.path("nao")));

    // Without the dialog library no dialog runs, so the proposal is never taken as a choice.
    EXPECT_EQ(compact(runHost(exportRequest("fingerprint", fingerprint), {}, false)), cancelled);
    EXPECT_FALSE(orvalis_test::pathExists(kplatform::desktopFolder() + "/FULANO DE TAL_12345678909.pfx"));

    // A name that cannot be replaced (a folder holding a file) is reported, and stays as it was.
    const std::string folder = env.path("pasta.pfx");
    kplatform::makeFolders(folder);
    orvalis_test::writeFile(folder + "/dentro", "anterior");
    EXPECT_EQ(compact(runHost(exportRequest("fingerprint", fingerprint), {pinReply("Pessoa123"), "exporta", folder})),
              R"({"error":"error"})");
    EXPECT_EQ(orvalis_test::readFile(folder + "/dentro"), "anterior");
}

} // namespace
