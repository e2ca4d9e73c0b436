// The PIN exports through dlopen with the scripted backend: prompt markers and flags, labels, length
// limits, the password policy, the confirmation rules, cancel and close, wide results, and that no typed
// secret stays in the library or reaches the record.
#include "tests/promptui/UiLibrary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace promptui_test;

namespace {

const char* const kPolicyMessage =
    "A senha deve conter de 8 a 12 caracteres com letras \nmaiúsculas, minúsculas e números. O componente "
    "diferencia letras\nmaiúsculas de minúsculas para acessar o certificado.";

std::string userPin(const char* label)
{
    std::vector<char> buffer(2048, 'x');
    EXPECT_EQ(ui().GetUserPin(buffer.data(), label), 0);
    return buffer.data();
}

std::string userPinConf(const char* label, const char* label2)
{
    std::vector<char> buffer(2048, 'x');
    EXPECT_EQ(ui().GetUserPinConf(buffer.data(), label, label2), 0);
    return buffer.data();
}

class PinExportsTest : public ScriptedTest {
protected:
    // No typed text of the test may appear in the record.
    void expectNoSecretRecorded(const std::vector<std::string>& secrets)
    {
        const std::string record = recordText();
        for (const std::string& secret : secrets) {
            if (!secret.empty()) {
                EXPECT_EQ(record.find(secret), std::string::npos) << "recorded: " << secret;
            }
        }
    }
};

TEST_F(PinExportsTest, PromptMarkersHideCancelOnlyInThePinDialog)
{
    // Cancel and the close box do nothing while Cancel is hidden; markers are removed from the label.
    script({step("pin", "cancel"), step("pin", "close"), step("pin", "ok", {{"text", "s3gredo"}})});
    EXPECT_EQ(userPin("Digite a senha;HIDE_CANCEL;EXPREPO;HIDE_CANCEL"), "s3gredo");
    const auto shown = records();
    ASSERT_EQ(shown.size(), 3u);
    for (const Json::Value& r : shown) {
        EXPECT_EQ(r["dialog"].asString(), "pin");
        EXPECT_EQ(r["label"].asString(), "Digite a senha");
        EXPECT_TRUE(r["hideCancel"].asBool());
    }
    EXPECT_EQ(shown[1]["button"].asString(), "close");

    // The confirmation dialog shows the same label as it stands, and its Cancel works.
    script({step("pinConfirmation", "cancel")});
    EXPECT_EQ(userPinConf("Digite a senha;HIDE_CANCEL", "De novo"), "");
    const Json::Value conf = records().back();
    EXPECT_EQ(conf["label"].asString(), "Digite a senha;HIDE_CANCEL");
    EXPECT_EQ(conf["label2"].asString(), "De novo");
    EXPECT_FALSE(conf["hideCancel"].asBool());
    expectNoSecretRecorded({"s3gredo"});
}

TEST_F(PinExportsTest, NullLabelShowsTheLastLabelGiven)
{
    script({step("pin", "ok", {{"text", "a"}}), step("pinConfirmation", "cancel"), step("pin", "ok", {{"text", "b"}}),
            step("pin", "ok", {{"text", "c"}}), step("pinConfirmation", "cancel")});
    EXPECT_EQ(userPin(nullptr), "a");
    userPinConf(nullptr, nullptr);
    EXPECT_EQ(userPin("Primeiro rótulo"), "b");
    EXPECT_EQ(userPin(nullptr), "c");
    userPinConf(nullptr, "Segundo");
    const auto shown = records();
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown[0]["label"].asString(), "Entre com a Senha:");
    EXPECT_EQ(shown[1]["label"].asString(), "Entre com a Senha:");
    EXPECT_EQ(shown[1]["label2"].asString(), "Confirme a Senha:");
    EXPECT_EQ(shown[3]["label"].asString(), "Primeiro rótulo");
    EXPECT_EQ(shown[4]["label"].asString(), "Primeiro rótulo");
    EXPECT_EQ(shown[4]["label2"].asString(), "Segundo");
}

TEST_F(PinExportsTest, LengthLimitsCountBytes)
{
    struct Case {
        std::string pin;
        const char* refusal;  // null: accepted
    };
    std::string accented;  // 1023 characters of two bytes each
    for (int i = 0; i < 1023; ++i)
        accented += "é";
    const std::vector<Case> cases = {
        {textOfLength(2047), nullptr},
        {textOfLength(2048), "Senha deve ser menor."},
        {textOfLength(5000), "Senha deve ser menor."},
        {"", "A senha deve ser preenchida."},
        {accented + "1", nullptr},                    // 2047 bytes
        {accented + "12", "Senha deve ser menor."},   // 2048 bytes in 1025 characters
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pin.size());
        orvalis_test::writeFile(recordPath, "");
        if (c.refusal) {
            script({step("pin", "ok", {{"text", c.pin}}), boxOk(), step("pin", "cancel")});
            EXPECT_EQ(userPin("PIN"), "");
            EXPECT_EQ(messages(), std::vector<std::string>{c.refusal});
        } else {
            script({step("pin", "ok", {{"text", c.pin}})});
            EXPECT_EQ(userPin("PIN"), c.pin);
            EXPECT_TRUE(messages().empty());
        }
        EXPECT_EQ(scriptLeft(), "");
    }
}

TEST_F(PinExportsTest, PasswordPolicyCountsWholeCharacters)
{
    struct Case {
        std::string password;
        bool passesPolicy;
    };
    const std::vector<Case> cases = {
        {"Abcdef1", false},         // 7 characters
        {"Abcdefg1", true},         // 8
        {"Abcdefghij12", true},     // 12
        {"Abcdefghij123", false},   // 13
        {"Abcdefgh", false},        // no digit
        {"abcdefg1", false},        // no upper-case letter
        {"ABCDEFG1", false},        // no lower-case letter
        {"Ábcdéfg1", true},         // 8 characters in 10 bytes
        {"Çãéíõúàâ1234", true},     // 12 characters in 20 bytes: upper, lower, digit
        {"ÁÉÍÓÚÇÃ1", false},        // accented upper-case only
        {"Abc def1", true},         // a blank is a character like any other
    };
    for (int policy : {1, 0}) {
        EXPECT_EQ(ui().SetPasswordPolicy(policy == 1 ? 0x101 : 0x100), policy == 1 ? 0x101 : 0x100);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.password + (policy ? " policy on" : " policy off"));
            orvalis_test::writeFile(recordPath, "");
            const bool accepted = !policy || c.passesPolicy;
            if (accepted) {
                script({step("pin", "ok", {{"text", c.password}})});
                EXPECT_EQ(userPin("Nova senha"), c.password);
            } else {
                script({step("pin", "ok", {{"text", c.password}}), boxOk(), step("pin", "cancel")});
                EXPECT_EQ(userPin("Nova senha"), "");
                EXPECT_EQ(messages(), std::vector<std::string>{kPolicyMessage});
            }
            EXPECT_EQ(records().front()["policy"].asBool(), policy == 1);
            expectNoSecretRecorded({c.password});
        }
    }
}

TEST_F(PinExportsTest, ConfirmationDialogChecksInOrder)
{
    struct Case {
        std::string pin;
        std::string confirmation;
        const char* refusal;
    };
    const std::vector<Case> cases = {
        {"Abcdefg1", "Abcdefg2", "Senhas não conferem."},
        {"Abcdefg1", "Abcdefg", "Senhas não conferem."},
        {"Abcdefg1", "", "A senha de confirmação deve ser preenchida."},
        {"", "", "A senha deve ser preenchida."},
        {textOfLength(2048), "", "Senha deve ser menor."},
        {"", textOfLength(2048), "A senha deve ser preenchida."},
        {"Abcdefg1", textOfLength(2048), "Senha de confirmação deve ser menor."},
        {"abcdefg1", "abcdefg1", kPolicyMessage},
        {"Abcdefg1", "Abcdefg1", nullptr},
    };
    ui().SetPasswordPolicy(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pin.substr(0, 20) + "/" + c.confirmation.substr(0, 20));
        orvalis_test::writeFile(recordPath, "");
        const std::string typed = step("pinConfirmation", "ok", {{"text", c.pin}, {"confirmation", c.confirmation}});
        if (c.refusal) {
            // Cancel after a refusal still answers an empty PIN.
            script({typed, boxOk(), step("pinConfirmation", "cancel")});
            EXPECT_EQ(userPinConf("Senha", "Confirme"), "");
            EXPECT_EQ(messages(), std::vector<std::string>{c.refusal});
        } else {
            script({typed});
            EXPECT_EQ(userPinConf("Senha", "Confirme"), c.pin);
        }
        expectNoSecretRecorded({c.pin, c.confirmation});
    }
}

TEST_F(PinExportsTest, CloseBoxAndMissingAnswersCancel)
{
    script({step("pin", "ok"), boxOk(), step("pin", "close")});
    EXPECT_EQ(userPin("PIN"), "");
    EXPECT_EQ(messages(), std::vector<std::string>{"A senha deve ser preenchida."});

    // No line left, or a line for another dialog: a cancel, recorded as such.
    orvalis_test::writeFile(recordPath, "");
    EXPECT_EQ(userPin("PIN"), "");
    script({step("pinConfirmation", "ok", {{"text", "x"}, {"confirmation", "x"}})});
    EXPECT_EQ(userPin("PIN;HIDE_CANCEL"), "");
    const auto shown = records();
    ASSERT_EQ(shown.size(), 2u);
    for (const Json::Value& r : shown) {
        EXPECT_EQ(r["button"].asString(), "cancel");
        EXPECT_EQ(r["script"].asString(), "no matching line");
    }
    EXPECT_EQ(scriptLeft(), "");
}

TEST_F(PinExportsTest, ScriptLinesThatAreNotJsonObjectsCancel)
{
    const std::vector<std::string> badLines = {"não é JSON", "{\"dialog\":\"pin\",", "[\"pin\",\"ok\"]", "42", "\"pin\""};
    for (const std::string& line : badLines) {
        SCOPED_TRACE(line);
        orvalis_test::writeFile(recordPath, "");
        // One bad line per dialog, then an answer that must not be reached.
        script({line, line, line, line, step("pin", "ok", {{"text", "Nunca123"}})});
        EXPECT_EQ(userPin("PIN"), "");
        EXPECT_EQ(userPinConf("PIN", "Confirme"), "");
        std::vector<char> path(2048, 'p');
        std::vector<char> password(2048, 's');
        EXPECT_EQ(ui().GetFileWithPassword(path.data(), password.data()), 0);
        EXPECT_EQ(std::string(path.data()), "");
        EXPECT_EQ(std::string(password.data()), "");
        EXPECT_EQ(ui().ShowMessage("Orvalis", "Continuar?", 0x1), 2);  // OK/Cancel: Cancel
        const auto shown = records();
        ASSERT_EQ(shown.size(), 4u);
        for (const Json::Value& r : shown) {
            EXPECT_EQ(r["button"].asString(), "cancel");
            EXPECT_EQ(r["script"].asString(), "no matching line");
        }
        EXPECT_EQ(scriptLeft(), step("pin", "ok", {{"text", "Nunca123"}}) + "\n");
        orvalis_test::writeFile(scriptPath, "");
    }
    // An empty script: every dialog a cancel.
    EXPECT_EQ(userPin("PIN"), "");
    std::vector<char> save(2048, 0);
    const std::string proposed = env.home() + "/a.pfx";
    std::copy(proposed.begin(), proposed.end(), save.begin());
    ui().GetFilePath(save.data());
    EXPECT_EQ(save[0], '\0');
}

TEST_F(PinExportsTest, WideExportsConvertWholeCharacters)
{
    const std::string pin = "sênha€𝄞1";  // 2-, 3- and 4-byte sequences
    ui().SetPasswordPolicy(0);
    script({step("pin", "ok", {{"text", pin}}), step("pinConfirmation", "ok", {{"text", pin}, {"confirmation", pin}}),
            step("pin", "cancel")});
    std::vector<wchar_t> wide(2048, L'x');
    EXPECT_EQ(ui().GetUserPinW(wide.data(), "PIN"), 8);
    EXPECT_EQ(std::wstring(wide.data()), L"sênha€\U0001D11E1");
    std::fill(wide.begin(), wide.end(), L'x');
    EXPECT_EQ(ui().GetUserPinConfW(wide.data(), "PIN", "PIN"), 8);
    EXPECT_EQ(std::wstring(wide.data()), L"sênha€\U0001D11E1");
    EXPECT_EQ(ui().GetUserPinW(wide.data(), "PIN"), 0);
    EXPECT_EQ(wide[0], L'\0');
}

TEST_F(PinExportsTest, NoTypedSecretStaysInTheLibrary)
{
    // A short text lives in the library's static memory as written: the search finds it.
    ui().SetFingerPrintAndSerial("fp-controle-77", "");
    ASSERT_TRUE(inLibraryMemory("fp-controle-77"));

    const std::string pin = "Pq7-unico-3141";
    const std::string other = "Zr8-outro-2718";
    script({step("pin", "ok", {{"text", pin}}), step("pinConfirmation", "ok", {{"text", other}, {"confirmation", other}}),
            step("pin", "ok", {{"text", other}}), step("pinConfirmation", "ok", {{"text", pin}, {"confirmation", pin}})});
    std::vector<wchar_t> wide(2048);
    std::vector<char> narrow(2048);
    ui().GetUserPinW(wide.data(), "PIN");
    EXPECT_FALSE(inLibraryMemory(pin));
    ui().GetUserPinConfW(wide.data(), "PIN", "PIN");
    EXPECT_FALSE(inLibraryMemory(other));
    ui().GetUserPin(narrow.data(), "PIN");
    ui().GetUserPinConf(narrow.data(), "PIN", "PIN");
    EXPECT_FALSE(inLibraryMemory(pin));
    EXPECT_FALSE(inLibraryMemory(other));
    expectNoSecretRecorded({pin, other});
}

TEST_F(PinExportsTest, ShowMessageAnswersTheButton)
{
    struct Case {
        unsigned style;
        std::string script;   // "" = no line
        int answer;
        const char* kind;
    };
    const std::vector<Case> cases = {
        {0x40, step("message", "ok"), 1, "message"},
        {0x40, "", 1, "message"},                      // never shown: as if closed
        {0x40, step("message", "close"), 1, "message"},
        {0x21, step("confirm", "ok"), 1, "confirm"},
        {0x21, step("confirm", "cancel"), 2, "confirm"},
        {0x21, step("confirm", "close"), 2, "confirm"},
        {0x24, step("confirm", "ok"), 6, "confirm"},
        {0x24, step("confirm", "cancel"), 7, "confirm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script + " style " + std::to_string(c.style));
        orvalis_test::writeFile(recordPath, "");
        if (!c.script.empty())
            script({c.script});
        EXPECT_EQ(ui().ShowMessage("Aviso", "Certificado já existe.", c.style), c.answer);
        const auto shown = records();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0]["dialog"].asString(), c.kind);
        EXPECT_EQ(shown[0]["caption"].asString(), "Aviso");
        EXPECT_EQ(shown[0]["text"].asString(), "Certificado já existe.");
        EXPECT_EQ(shown[0]["style"].asUInt(), c.style);
    }
}

} // namespace
