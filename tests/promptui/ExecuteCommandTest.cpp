// executeCommand through dlopen with the scripted backend: the getPin and getPinWithConfirmation
// requests, their error replies, and requests no command can take.
#include "tests/promptui/UiLibrary.h"

#include <gtest/gtest.h>

#include <vector>

using namespace promptui_test;

namespace {

// The reply for every request that no command accepts, and for a policy pattern that cannot
// compile. It is compared byte for byte, so the trailing newline is part of it.
const char* const kGeneric = "{\"error\":{\"id\":\"1001\",\"message\":\"Erro genérico do diálogo\"}}\n";
// The three lookaheads each need one lowercase letter, one uppercase letter and one digit, and
// .{8,12} needs a length of 8 to 12. "fraca" fails: five characters, no uppercase letter and no
// digit. "nova1234" fails because it has no uppercase letter. "Forte123" passes: eight characters,
// F uppercase, "orte" lowercase and "123" digits.
const char* const kFixedPattern = "(?=.*[[:lower:]])(?=.*[[:upper:]])(?=.*[[:digit:]]).{8,12}";

// The PIN is spliced into the JSON text unescaped, so the expected text is valid only for PINs
// without quotes or backslashes. For example, okReply("12345") gives
// {"result":{"pin":"12345","pressButton":"IDOK"}} followed by a newline.
std::string okReply(const std::string& pin)
{
    return "{\"result\":{\"pin\":\"" + pin + "\",\"pressButton\":\"IDOK\"}}\n";
}
// Cancel and close answer this result, with an empty pin, rather than an error. A refused
// confirmation answers the 1002 error instead.
const std::string kCancelReply = "{\"result\":{\"pin\":\"\",\"pressButton\":\"IDCANCEL\"}}\n";

// Each check runs a request against the scripted backend. It then reads back the dialogs that
// backend recorded and the script lines it did not use.
class ExecuteCommandTest : public ScriptedTest {
protected:
    // Runs the request and checks the reply text, its length, and which dialogs were shown.
    void expectReply(const std::string& request, const std::string& reply, const std::vector<std::string>& dialogs)
    {
        const Reply r = execute(request);
        EXPECT_EQ(r.text, reply);
        // The length is checked apart from the text and against the byte count. In "sênha" the ê
        // takes two UTF-8 bytes, which adds one to the expected length.
        EXPECT_EQ(r.length, static_cast<int>(reply.size()));
        std::vector<std::string> shown;
        // Only each record's dialog kind is kept, so the order of confirm, pin and message dialogs
        // is what gets compared.
        for (const Json::Value& entry : records())
            shown.push_back(entry["dialog"].asString());
        EXPECT_EQ(shown, dialogs);
        // An empty remainder means the command used every scripted step. A case that scripts more
        // steps than dialogs are shown fails here.
        EXPECT_EQ(scriptLeft(), "");
    }
};

TEST_F(ExecuteCommandTest, RequestsNoCommandTakesAnswerTheGenericError)
{
    // The requests run from empty or non-JSON text, through a non-object top level, a missing or
    // non-object messageParams, and an action in the wrong case, to an action of another command
    // and a numeric action. Each must give kGeneric and show no dialog.
    const std::vector<std::string> requests = {
        "",
        "não é JSON",
        "[1,2]",
        "{}",
        R"({"messageParams":"getPin"})",
        R"({"messageParams":["getPin"]})",
        R"({"messageParams":{"action":"getPIN"}})",
        R"({"messageParams":{"action":"GetFileWithPassword"}})",
        R"({"messageParams":{"action":7}})",
    };
    for (const std::string& request : requests) {
        // All requests share one test, so the trace names the request that failed.
        SCOPED_TRACE(request);
        expectReply(request, kGeneric, {});
    }
}

TEST_F(ExecuteCommandTest, MemberThatIsNotTextAnswersError)
{
    for (const char* label : {R"({"a":1})", "[1]"}) {
        SCOPED_TRACE(label);
        // The label is spliced in as a raw JSON value, here an object or an array. Such a value
        // answers the short {"error":"error"}, which is not kGeneric's shape, and shows no dialog.
        expectReply(getPinRequest(std::string(R"({"messageLabel":)") + label + "}"), "{\"error\":\"error\"}\n", {});
        expectReply(getPinConfirmationRequest(std::string(R"({"messageLabel2":)") + label + "}"),
                    "{\"error\":\"error\"}\n", {});
    }
}

TEST_F(ExecuteCommandTest, GetPinAnswersAndErrors)
{
    // The original field goes to getPinRequest as a second argument and carries the request's
    // criteria. The script field lists the backend's button presses in the order the dialogs take
    // them.
    struct Case {
        const char* name;
        std::string params;
        std::string original;
        std::vector<std::string> script;
        std::string reply;
        std::vector<std::string> dialogs;
    };
    const std::string missingCriteria = "{\"error\":{\"id\":\"1000\",\"message\":\"Mensagem pede para validar a senha "
                                        "mas fingerprint ou serialnumber não foram informados\"}}\n";
    const std::string missingProvider = "{\"error\":{\"id\":\"1000\",\"message\":\"Validar a senha em Hardware exige "
                                        "que o provider seja fornecido\"}}\n";
    const std::string cancelled = "{\"error\":{\"id\":\"1002\",\"message\":\"Cancelamento da operação\"}}\n";
    // "cancel after a refusal" shows a message box after OK with no text, then asks again. With
    // hideCancel, close and cancel re-show the dialog until OK. The password is checked only when
    // validatePassword is exactly "true". REPO, or another repository with empty criteria, then
    // fails before any dialog. A serialNumber lets it through unchecked, and PKCS11 needs a
    // provider. The confirmation comes before the criteria check. "(a" does not compile. A 30-x
    // PIN against (x+x+)+y is refused rather than accepted.
    const std::vector<Case> cases = {
        {"typed PIN", R"({"messageLabel":"Entre com a senha atual do certificado"})", "{}",
         {step("pin", "ok", {{"text", "12345"}})}, okReply("12345"), {"pin"}},
        {"accented PIN", "{}", "{}", {step("pin", "ok", {{"text", "sênha"}})}, okReply("sênha"), {"pin"}},
        {"cancel", "{}", "{}", {step("pin", "cancel")}, kCancelReply, {"pin"}},
        {"close box", "{}", "{}", {step("pin", "close")}, kCancelReply, {"pin"}},
        {"cancel after a refusal", "{}", "{}", {step("pin", "ok"), boxOk(), step("pin", "cancel")}, kCancelReply,
         {"pin", "message", "pin"}},
        {"hidden cancel", R"({"hideCancel":"true"})", "{}",
         {step("pin", "close"), step("pin", "cancel"), step("pin", "ok", {{"text", "x"}})}, okReply("x"),
         {"pin", "pin", "pin"}},
        {"vault check without criteria", R"({"validatePassword":"true","repository":"REPO"})", "{}", {},
         missingCriteria, {}},
        {"any other repository needs criteria too", R"({"validatePassword":"true","repository":"XYZ"})",
         R"({"criteria":{}})", {}, missingCriteria, {}},
        {"other repository with criteria: no check", R"({"validatePassword":"true","repository":"XYZ"})",
         R"({"criteria":{"serialNumber":"5"}})", {step("pin", "ok", {{"text", "qualquer"}})}, okReply("qualquer"),
         {"pin"}},
        {"token check without provider", R"({"validatePassword":"true","repository":"PKCS11"})", "{}", {},
         missingProvider, {}},
        {"token without check needs no provider", R"({"validatePassword":"false","repository":"PKCS11"})", "{}",
         {step("pin", "ok", {{"text", "1234"}})}, okReply("1234"), {"pin"}},
        {"validatePassword other than true", R"({"validatePassword":"TRUE","repository":"REPO"})", "{}",
         {step("pin", "ok", {{"text", "1234"}})}, okReply("1234"), {"pin"}},
        {"confirmation refused", R"({"showConfirmation":"true","messageShowConfirmation":"Outra pergunta"})", "{}",
         {step("confirm", "cancel")}, cancelled, {"confirm"}},
        {"confirmation closed", R"({"showConfirmation":"true"})", "{}", {step("confirm", "close")}, cancelled,
         {"confirm"}},
        {"confirmation accepted", R"({"showConfirmation":"true"})", "{}",
         {step("confirm", "ok"), step("pin", "ok", {{"text", "1234"}})}, okReply("1234"), {"confirm", "pin"}},
        {"confirmation before the criteria check",
         R"({"showConfirmation":"true","validatePassword":"true","repository":"REPO"})", "{}",
         {step("confirm", "ok")}, missingCriteria, {"confirm"}},
        {"policy refuses, then accepts",
         std::string(R"({"applyPasswordPolicy":"true","passwordPolicy":")") + kFixedPattern + "\"}", "{}",
         {step("pin", "ok", {{"text", "fraca"}}), boxOk(), step("pin", "ok", {{"text", "Forte123"}})},
         okReply("Forte123"), {"pin", "message", "pin"}},
        {"policy needs exactly true",
         std::string(R"({"applyPasswordPolicy":"True","passwordPolicy":")") + kFixedPattern + "\"}", "{}",
         {step("pin", "ok", {{"text", "fraca"}})}, okReply("fraca"), {"pin"}},
        {"invalid pattern: no dialog", R"({"applyPasswordPolicy":"true","passwordPolicy":"(a"})", "{}", {},
         kGeneric, {}},
        {"pattern too complex to match refuses",
         R"({"applyPasswordPolicy":"true","passwordPolicy":"(x+x+)+y"})", "{}",
         {step("pin", "ok", {{"text", std::string(30, 'x')}}), boxOk(), step("pin", "ok", {{"text", "xxy"}})},
         okReply("xxy"), {"pin", "message", "pin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptying the record file makes records() hold only this case's dialogs, because the
        // fixture is not set up again between loop passes.
        orvalis_test::writeFile(recordPath, "");
        script(c.script);
        expectReply(getPinRequest(c.params, c.original), c.reply, c.dialogs);
    }
}

TEST_F(ExecuteCommandTest, GetPinShowsItsTextsAndFlags)
{
    // The confirmation is accepted. Then "abc" is refused by [0-9]+ because it has no digit, the
    // error box is acknowledged, and the second PIN dialog is cancelled. That makes four records
    // and the cancel reply.
    script({step("confirm", "ok"), step("pin", "ok", {{"text", "abc"}}), boxOk(), step("pin", "cancel")});
    const std::string params = R"({"showConfirmation":"true","hideCancel":"false","applyPasswordPolicy":"true",)"
                               R"("passwordPolicy":"[0-9]+","messageLabel":"Senha do token;HIDE_CANCEL"})";
    EXPECT_EQ(execute(getPinRequest(params)).text, kCancelReply);
    const auto shown = records();
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0]["caption"].asString(), "Aviso");
    EXPECT_EQ(shown[0]["text"].asString(), "Deseja realmente executar esta operação");
    // The confirmation box's style value is checked as a fixed number.
    EXPECT_EQ(shown[0]["style"].asUInt(), 0x21u);
    // The label is shown as it stands: the command has no markers.
    EXPECT_EQ(shown[1]["label"].asString(), "Senha do token;HIDE_CANCEL");
    // Neither hideCancel "false" nor the ";HIDE_CANCEL" text in the label hides the cancel button.
    EXPECT_FALSE(shown[1]["hideCancel"].asBool());
    EXPECT_TRUE(shown[1]["policy"].asBool());
    // The request has no msgApplyPasswordPolicy, so the refusal shows this fixed text whatever the
    // pattern is, even for [0-9]+.
    EXPECT_EQ(shown[2]["caption"].asString(), "Erro");
    EXPECT_EQ(shown[2]["text"].asString(),
              "A senha deve conter de 8 a 12 caracteres com letras \nmaiúsculas, minúsculas e números. O componente "
              "diferencia letras\nmaiúsculas de minúsculas para acessar o certificado.");
    // recordText() is the raw record, so the typed PIN must appear in no field of any dialog
    // record.
    EXPECT_EQ(recordText().find("abc"), std::string::npos);
}

TEST_F(ExecuteCommandTest, GetPinWithConfirmation)
{
    struct Case {
        const char* name;
        std::string params;
        std::vector<std::string> script;
        std::string reply;
        std::vector<std::string> messages;
    };
    // msgApplyPasswordPolicy supplies the text of the refusal box. The "policy message from the
    // request" case expects exactly that text.
    const std::string policy = std::string(R"("applyPasswordPolicy":"true","passwordPolicy":")") + kFixedPattern +
                               R"(","msgApplyPasswordPolicy":"Senha fora da política")";
    // Builds one pinConfirmation step that carries both the typed text and the confirmation text.
    auto typed = [](const std::string& a, const std::string& b) {
        return step("pinConfirmation", "ok", {{"text", a}, {"confirmation", b}});
    };
    // Mismatched texts and an empty confirmation each show their message box and ask again.
    // "nova1234" has no uppercase letter, so the request's policy message appears. With
    // hideCancel, cancel and close both re-show the dialog until OK.
    const std::vector<Case> cases = {
        {"same text twice", "{}", {typed("Nova1234", "Nova1234")}, okReply("Nova1234"), {}},
        {"mismatch then match", "{}",
         {typed("Nova1234", "Nova1235"), boxOk(), typed("Nova1234", "Nova1234")}, okReply("Nova1234"),
         {"Senhas não conferem."}},
        {"empty confirmation", "{}", {typed("Nova1234", ""), boxOk(), step("pinConfirmation", "cancel")},
         kCancelReply, {"A senha de confirmação deve ser preenchida."}},
        {"policy message from the request", "{" + policy + "}",
         {typed("nova1234", "nova1234"), boxOk(), typed("Nova1234", "Nova1234")}, okReply("Nova1234"),
         {"Senha fora da política"}},
        {"close box", "{}", {step("pinConfirmation", "close")}, kCancelReply, {}},
        {"hidden cancel", R"({"hideCancel":"true"})",
         {step("pinConfirmation", "cancel"), step("pinConfirmation", "close"), typed("a", "a")}, okReply("a"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        orvalis_test::writeFile(recordPath, "");
        script(c.script);
        const Reply r = execute(getPinConfirmationRequest(c.params));
        EXPECT_EQ(r.text, c.reply);
        // Only the texts of the message boxes are compared here, in order. The dialog kinds are
        // not compared.
        EXPECT_EQ(messages(), c.messages);
        EXPECT_EQ(scriptLeft(), "");
    }
}

TEST_F(ExecuteCommandTest, GetPinWithConfirmationShowsBothLabels)
{
    // A single cancel step ends the command right after the dialog records its labels.
    script({step("pinConfirmation", "cancel")});
    execute(getPinConfirmationRequest(
        R"({"messageLabel":"Nova senha","messageLabel2":"Repita a nova senha","hideCancel":"false"})"));
    const auto shown = records();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]["label"].asString(), "Nova senha");
    EXPECT_EQ(shown[0]["label2"].asString(), "Repita a nova senha");
    // The request has no applyPasswordPolicy, so the dialog records that no policy applies.
    EXPECT_FALSE(shown[0]["policy"].asBool());
}

TEST_F(ExecuteCommandTest, NoDisplayAnswersThatTheDialogCannotBeCreated)
{
    ::unsetenv("ORVALIS_DIALOG_SCRIPT");
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    // With no script variable and no display variable, the command answers the 1400 error instead
    // of showing a dialog.
    EXPECT_EQ(execute(getPinRequest("{}")).text,
              "{\"error\":{\"id\":\"1400\",\"message\":\"Erro ao criar diálogo de senhas\"}}\n");
    std::vector<char> pin(2048, 0);
    pin[0] = 'k';
    // GetUserPin returns the same 1400 and writes nothing: the 'k' placed in the buffer stays.
    EXPECT_EQ(ui().GetUserPin(pin.data(), "PIN"), 1400);
    EXPECT_EQ(pin[0], 'k');
    std::vector<char> path(2048, 0);
    ui().GetFilePath(path.data());
    // GetFilePath leaves the path empty. ShowMessage still returns 1 without a display.
    EXPECT_EQ(path[0], 0);
    EXPECT_EQ(ui().ShowMessage("Aviso", "Certificado já existe.", 0x40), 1);
}

} // namespace
