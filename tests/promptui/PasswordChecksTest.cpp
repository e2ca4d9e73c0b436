// The password checks against real objects: PKCS#12 files made by openssl (also with -legacy), a pending
// key-pair file made by openssl, a SoftHSM2 token and an entry of the key vault.
#include "tests/promptui/UiLibrary.h"

#include "signer/ArchiveRepository.h"
#include "signer/Certificate.h"
#include "signer/ext/OrvalisRepository.h"
#include "tests/support/TestPki.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <sstream>
#include <vector>

using namespace promptui_test;
using orvalis_test::CertSpec;
using orvalis_test::TestCert;

namespace {

// Compared verbatim with what a refused or cancelled getPin returns: an empty pin, IDCANCEL and a
// closing newline.
const std::string kCancelReply = "{\"result\":{\"pin\":\"\",\"pressButton\":\"IDCANCEL\"}}\n";

std::string okReply(const std::string& pin)
{
    // The pin goes in as typed with no JSON escaping, so the tests only use passwords without
    // quotes or backslashes.
    return "{\"result\":{\"pin\":\"" + pin + "\",\"pressButton\":\"IDOK\"}}\n";
}

void requireTool(const std::string& tool, const std::string& package)
{
    ASSERT_TRUE(orvalis_test::toolAvailable(tool)) << tool << " is missing: install the Debian package " << package;
}

void run(const std::string& commandLine)
{
    const auto r = orvalis_test::runShell(commandLine);
    // A failure shows the command line together with its output and errors.
    ASSERT_EQ(r.exitCode, 0) << commandLine << "\n" << r.out << r.err;
}

class PasswordChecksTest : public ScriptedTest {
protected:
    // A getPin request that proves the password; the reply for the typed password, after which a refused
    // password is followed by an OK on its box and a cancel.
    std::string getPinFor(const std::string& params, const std::string& original, const std::string& typed)
    {
        // Emptying the record first limits recordText and messages to this one call.
        orvalis_test::writeFile(recordPath, "");
        // An accepted password ends the dialog after the first step; a refused one needs the OK on
        // its box and the cancel, which turns the answer into kCancelReply.
        script({step("pin", "ok", {{"text", typed}}), boxOk(), step("pin", "cancel")});
        const std::string reply = execute(getPinRequest(params, original)).text;
        // Steps left unused after an accepted password are discarded so they cannot answer the
        // next call.
        orvalis_test::writeFile(scriptPath, "");
        // The typed secret must never reach the record of shown dialogs.
        EXPECT_EQ(recordText().find(typed), std::string::npos);
        return reply;
    }
};

// ---- PKCS#12 files through GetFileWithPassword ----

class ArchivePasswordTest : public PasswordChecksTest {
protected:
    void SetUp() override
    {
        PasswordChecksTest::SetUp();
        requireTool("openssl", "openssl");
        const TestCert& person = orvalis_test::standardPki().person;
        orvalis_test::writeFile(env.path("cert.pem"), person.pem());
        orvalis_test::writeFile(env.path("key.pem"), person.keyPem());
        const std::string base = "openssl pkcs12 -export -in " + env.path("cert.pem") + " -inkey " + env.path("key.pem") +
                                 " -passout pass:Arquivo123 -out ";
        run(base + env.path("modern.p12"));
        run(base + env.path("legacy.p12") + " -legacy");
        orvalis_test::writeFile(env.path("texto.p12"), "isto não é um PKCS#12\n");
    }

    struct Chosen {
        int code = -1;
        std::string path;
        std::string password;
    };
    Chosen fileWithPassword()
    {
        // The buffers are filled with letters rather than zeros, so an empty result proves the
        // library wrote the terminator itself.
        std::vector<char> path(2048, 'p');
        std::vector<char> password(2048, 'w');
        Chosen c;
        c.code = ui().GetFileWithPassword(path.data(), password.data());
        c.path = path.data();
        c.password = password.data();
        return c;
    }
};

TEST_F(ArchivePasswordTest, FileWithPasswordOpensTheChosenFile)
{
    struct Case {
        std::string file;
        std::string password;
        const char* refusal;
    };
    // A null refusal means the pair is accepted; wrong password, wrong case, a missing file and a
    // file that is not PKCS#12 all share "Senha incorreta", while an empty password and no file
    // have their own messages.
    const std::vector<Case> cases = {
        {env.path("modern.p12"), "Arquivo123", nullptr},
        {env.path("legacy.p12"), "Arquivo123", nullptr},
        {env.path("modern.p12"), "Arquivo124", "Senha incorreta"},
        {env.path("legacy.p12"), "arquivo123", "Senha incorreta"},
        {env.path("nao-existe.p12"), "Arquivo123", "Senha incorreta"},
        {env.path("texto.p12"), "Arquivo123", "Senha incorreta"},
        {env.path("modern.p12"), "", "A senha deve ser preenchida."},
        {"", "Arquivo123", "Um arquivo deve ser escolhido."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " / " + c.password);
        orvalis_test::writeFile(recordPath, "");
        std::vector<std::pair<std::string, std::string>> typed = {{"password", c.password}};
        // Without a path key the dialog returns no file, which is the "Um arquivo deve ser
        // escolhido." case.
        if (!c.file.empty())
            typed.push_back({"path", c.file});
        const std::string attempt = step("fileWithPassword", "ok", typed);
        if (c.refusal)
            script({attempt, boxOk(), step("fileWithPassword", "cancel")});
        else
            script({attempt});
        const Chosen chosen = fileWithPassword();
        // The return code is 0 whether the pair was accepted or the dialog ended in a cancel after
        // a refusal.
        EXPECT_EQ(chosen.code, 0);
        if (c.refusal) {
            EXPECT_EQ(chosen.path, "");
            EXPECT_EQ(chosen.password, "");
            EXPECT_EQ(messages(), std::vector<std::string>{c.refusal});
        } else {
            EXPECT_EQ(chosen.path, c.file);
            EXPECT_EQ(chosen.password, c.password);
            EXPECT_TRUE(messages().empty());
        }
        EXPECT_EQ(scriptLeft(), "");
        // The empty password is skipped because find("") returns 0 on any text.
        if (!c.password.empty()) {
            EXPECT_EQ(recordText().find(c.password), std::string::npos);
        }
    }
}

TEST_F(ArchivePasswordTest, PolicyComesBeforeTheFileCheck)
{
    // With policy 1, "arquivo" has 7 characters and fails the 8 to 12 length rule before the file
    // is opened; the second step gives no path at all.
    ui().SetPasswordPolicy(1);
    script({step("fileWithPassword", "ok", {{"path", env.path("modern.p12")}, {"password", "arquivo"}}), boxOk(),
            step("fileWithPassword", "ok", {{"password", "Arquivo123"}})});
    const Chosen chosen = fileWithPassword();
    // The file chosen on the first attempt is kept for the second.
    EXPECT_EQ(chosen.path, env.path("modern.p12"));
    EXPECT_EQ(chosen.password, "Arquivo123");
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_NE(messages()[0].find("A senha deve conter de 8 a 12 caracteres"), std::string::npos);
    const auto shown = records();
    ASSERT_FALSE(shown.empty());
    // The first dialog's record shows the policy and the browse button.
    EXPECT_TRUE(shown[0]["policy"].asBool());
    EXPECT_TRUE(shown[0]["browse"].asBool());
}

// A second "Procurar..." opens the Save chooser at the first choice; what it gives back replaces the first
// choice, while a choice treated as a cancel (a path of 260 bytes) leaves the first one in force.
TEST_F(ArchivePasswordTest, SecondChoiceReplacesTheFirstUnlessItIsCancelled)
{
    const std::string first = env.path("modern.p12");
    // The second case's path is 1 + 250 + 11 = 262 bytes long.
    const struct {
        std::string secondChoice;
        std::string expected;
    } cases[] = {
        {env.path("legacy.p12"), env.path("legacy.p12")},
        {"/" + std::string(250, 'd') + "/legacy.p12", first},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secondChoice);
        orvalis_test::writeFile(recordPath, "");
        // The first attempt chooses a file and is refused for its empty password.
        script({step("fileWithPassword", "ok", {{"path", first}, {"password", ""}}), boxOk(),
                step("fileWithPassword", "ok", {{"path", c.secondChoice}, {"password", "Arquivo123"}})});
        const Chosen chosen = fileWithPassword();
        EXPECT_EQ(chosen.code, 0);
        EXPECT_EQ(chosen.path, c.expected);
        EXPECT_EQ(chosen.password, "Arquivo123");
        EXPECT_EQ(messages(), std::vector<std::string>{"A senha deve ser preenchida."});
        EXPECT_EQ(scriptLeft(), "");
        std::vector<std::string> proposed;
        for (const Json::Value& shown : records())
            if (shown["dialog"].asString() == "saveFile")
                proposed.push_back(shown["proposed"].asString());
        // The Save chooser appears once in each case, always proposing the first choice.
        EXPECT_EQ(proposed, std::vector<std::string>{first});
    }
}

TEST_F(ArchivePasswordTest, WideFileWithPasswordAndNoSecretLeft)
{
    script({step("fileWithPassword", "ok", {{"path", env.path("modern.p12")}, {"password", "Arquivo123"}})});
    std::vector<wchar_t> path(2048, L'p');
    std::vector<wchar_t> password(2048, L'w');
    const std::string file = env.path("modern.p12");
    // Widening byte by byte matches the library's answer only because the temporary path is ASCII.
    const std::wstring expected(file.begin(), file.end());
    // The wide variant returns the length of the chosen path, not 0.
    EXPECT_EQ(ui().GetFileWithPasswordW(path.data(), password.data()), static_cast<int>(expected.size()));
    EXPECT_EQ(std::wstring(path.data()), expected);
    EXPECT_EQ(std::wstring(password.data()), L"Arquivo123");
    // After the call the password must no longer be found in the library's memory.
    EXPECT_FALSE(inLibraryMemory("Arquivo123"));
}

// ---- the pending key-pair file of a certificate request ----

TEST_F(PasswordChecksTest, PendingKeyPairFileProvesItsPassword)
{
    requireTool("openssl", "openssl");
    const auto key = orvalis_test::TestKey::pooled(orvalis_test::KeyType::Rsa2048, "pending-pair");
    orvalis_test::writeFile(env.path("key.pem"), key.privatePem());
    // The pair file is the public key in PEM followed, through >>, by the private key as encrypted
    // PKCS#8 under "Pedido123".
    const std::string pair = env.home() + "/pedido.pfxk";
    run("openssl pkey -in " + env.path("key.pem") + " -pubout > " + pair);
    run("openssl pkcs8 -topk8 -in " + env.path("key.pem") +
        " -v2 aes-128-cbc -v2prf hmacWithSHA1 -iter 2048 -passout pass:Pedido123 >> " + pair);

    const std::string params = R"({"validatePassword":"true","repository":"CAPI","pfxFile":")" + pair +
                               R"(","messageValidate":"Senha do pedido incorreta"})";
    EXPECT_EQ(getPinFor(params, "{}", "Pedido123"), okReply("Pedido123"));
    EXPECT_EQ(getPinFor(params, "{}", "Pedido124"), kCancelReply);
    // Only the refusal of the second call is seen, because each getPinFor empties the record
    // first.
    EXPECT_EQ(messages(), std::vector<std::string>{"Senha do pedido incorreta"});

    // A missing file refuses any password; without messageValidate the box has no text.
    const std::string missing = R"({"validatePassword":"true","repository":"CAPI","pfxFile":")" + env.home() +
                                R"(/outro.pfxk"})";
    EXPECT_EQ(getPinFor(missing, "{}", "Pedido123"), kCancelReply);
    // With no messageValidate the refusal box still appears, with an empty text.
    EXPECT_EQ(messages(), std::vector<std::string>{""});
}

// ---- a SoftHSM2 token ----

TEST_F(PasswordChecksTest, TokenPinThroughAnAllowedModule)
{
    requireTool("softhsm2-util", "softhsm2");
    const std::string module = "/usr/lib/softhsm/libsofthsm2.so";
    // The token's user PIN 1234 is the right PIN below; 9999 must be refused.
    run("softhsm2-util --init-token --free --label orvalis --so-pin 0000 --pin 1234");
    const auto params = [](const std::string& provider) {
        return R"({"validatePassword":"true","repository":"PKCS11","provider":")" + provider +
               R"(","messageValidate":"PIN incorreto"})";
    };
    EXPECT_EQ(getPinFor(params(module), "{}", "1234"), okReply("1234"));
    EXPECT_EQ(getPinFor(params(module), "{}", "9999"), kCancelReply);
    EXPECT_EQ(messages(), std::vector<std::string>{"PIN incorreto"});

    // A copy of the same library is not an allowed module: never loaded, so even the right PIN is refused.
    const std::string copy = env.path("libcopia.so");
    boost::filesystem::copy_file(module, copy);
    // The copy is refused with the right PIN, and so is a module path where no file exists.
    EXPECT_EQ(getPinFor(params(copy), "{}", "1234"), kCancelReply);
    EXPECT_EQ(getPinFor(params(env.path("nao-existe.so")), "{}", "1234"), kCancelReply);
    // Listed in the host's settings file, the copy is allowed.
    boost::filesystem::create_directories(env.path("config/Orvaliser"));
    // The settings file lists allowed module paths, one per line.
    orvalis_test::writeFile(env.path("config/Orvaliser/pkcs11-modules"), copy + "\n");
    EXPECT_EQ(getPinFor(params(copy), "{}", "1234"), okReply("1234"));
}

// ---- the key vault ----

class VaultPasswordTest : public PasswordChecksTest {
protected:
    void SetUp() override
    {
        PasswordChecksTest::SetUp();
        // Serial 0x0a is 10 in decimal, which is why the serial criteria below use "10".
        holder = CertSpec().commonName("TITULAR DO COFRE:12345678909").serialHex("0a").issue(
            orvalis_test::standardPki().issuingCa);
        std::istringstream in(holder.pkcs12("p12"));
        kestro::signer::ArchiveRepository archive(in, L"");
        archive.login(L"p12");
        kestro::signer::ext::OrvalisRepository vault;
        vault.addPkcs12Entry(archive, L"Cofre123", 0);
        fingerprint = kestro::signer::Certificate(holder.pem()).fingerprint();
    }

    std::string vaultParams() const
    {
        return R"({"validatePassword":"true","repository":"REPO","messageValidate":"Senha do cofre incorreta"})";
    }

    TestCert holder;
    std::string fingerprint;
};

TEST_F(VaultPasswordTest, EntryChosenByFingerprintOrDecimalSerial)
{
    // The capitalised fingerprint is used to show that fingerprint matching does not ignore case.
    std::string upper = fingerprint;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* name;
        std::string original;
        std::string typed;
        bool accepted;
    };
    // Accepted means the typed text comes back unchecked: when the criteria match no entry no
    // password is proved; the two "outside criteria" cases show a top-level fingerprint or
    // serialNumber still selects the entry and refuses a wrong password.
    const std::vector<Case> cases = {
        {"fingerprint, right password", R"({"criteria":{"fingerprint":")" + fingerprint + R"("}})", "Cofre123", true},
        {"fingerprint, wrong password", R"({"criteria":{"fingerprint":")" + fingerprint + R"("}})", "Cofre124", false},
        {"decimal serial, wrong password", R"({"criteria":{"serialNumber":"10"}})", "Cofre124", false},
        {"decimal serial, right password", R"({"criteria":{"serialNumber":"10"}})", "Cofre123", true},
        {"hexadecimal serial matches nothing", R"({"criteria":{"serialNumber":"0a"}})", "Cofre124", true},
        {"fingerprint in capitals matches nothing", R"({"criteria":{"fingerprint":")" + upper + R"("}})", "x", true},
        {"fingerprint outside criteria", R"({"criteria":{"fingerprint":""},"fingerprint":")" + fingerprint + R"("})",
         "Cofre124", false},
        {"serial outside criteria", R"({"serialNumber":"10"})", "Cofre124", false},
        {"another certificate", R"({"criteria":{"serialNumber":"999"}})", "qualquer", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reply = getPinFor(vaultParams(), c.original, c.typed);
        if (c.accepted) {
            EXPECT_EQ(reply, okReply(c.typed));
            EXPECT_TRUE(messages().empty());
        } else {
            EXPECT_EQ(reply, kCancelReply);
            EXPECT_EQ(messages(), std::vector<std::string>{"Senha do cofre incorreta"});
        }
    }
}

TEST_F(VaultPasswordTest, VaultThatCannotBeOpenedRefuses)
{
    // With the vault file replaced by bytes that do not decrypt, even the right password is
    // refused.
    orvalis_test::writeFile(env.home() + "/.Orvalis/repo.jks", "lixo que não decifra");
    EXPECT_EQ(getPinFor(vaultParams(), R"({"criteria":{"serialNumber":"10"}})", "Cofre123"), kCancelReply);
    EXPECT_EQ(messages(), std::vector<std::string>{"Senha do cofre incorreta"});
}

TEST_F(VaultPasswordTest, ExportMarkerChecksTheStoredCertificateForOneDialog)
{
    std::vector<char> pin(2048);
    // The certificate set here is checked only by a dialog whose label carries ";EXPREPO"; the
    // text before the marker is the label shown.
    ui().SetFingerPrintAndSerial(fingerprint.c_str(), "");
    script({step("pin", "ok", {{"text", "Cofre124"}}), boxOk(), step("pin", "ok", {{"text", "Cofre123"}})});
    ui().GetUserPin(pin.data(), "Senha do cofre;EXPREPO");
    EXPECT_EQ(std::string(pin.data()), "Cofre123");
    EXPECT_EQ(messages(), std::vector<std::string>{"Senha incorreta"});
    EXPECT_EQ(records()[0]["label"].asString(), "Senha do cofre");

    // GetUserPin forgot the certificate: the marker alone checks nothing.
    orvalis_test::writeFile(recordPath, "");
    // The second call, with no certificate set again, accepts a wrong password without any box.
    script({step("pin", "ok", {{"text", "Cofre124"}})});
    ui().GetUserPin(pin.data(), "Senha do cofre;EXPREPO");
    EXPECT_EQ(std::string(pin.data()), "Cofre124");

    // The check belongs to the dialog with the marker only.
    ui().SetFingerPrintAndSerial("", "10");
    script({step("pin", "ok", {{"text", "Cofre124"}})});
    ui().GetUserPin(pin.data(), "Senha");
    EXPECT_EQ(std::string(pin.data()), "Cofre124");
    ui().SetFingerPrintAndSerial("", "10");
    script({step("pin", "ok", {{"text", "Cofre124"}}), boxOk(), step("pin", "cancel")});
    // An empty label with the marker still checks serial 10; after the refusal and the cancel the
    // pin buffer is left empty.
    ui().GetUserPin(pin.data(), ";EXPREPO");
    EXPECT_EQ(std::string(pin.data()), "");
    EXPECT_TRUE(messages().size() == 1 && messages()[0] == "Senha incorreta");
}

} // namespace
