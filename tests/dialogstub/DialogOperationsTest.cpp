// The application's dialog operations, run by a driver program copied into a folder of its own beside
// the scripted dialog library, a library with only some of the functions, or no library.
#include "tests/support/JsonAnswer.h"
#include "tests/support/TestEnv.h"

#include <json/reader.h>
#include <json/value.h>

#include <memory>
#include <string>
#include <vector>

using namespace orvalis_test;

namespace {

// A line that is not JSON is recorded as a non-fatal failure that quotes the line.
Json::Value parseLine(const std::string& line)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    EXPECT_TRUE(reader->parse(line.data(), line.data() + line.size(), &value, &errors)) << line;
    return value;
}

// A trailing newline adds no empty entry, because start then reaches the end; for example,
// "a\nb\n" yields two values. Text without a final newline takes its last piece up to the end,
// since end - start with npos reaches past the size.
std::vector<Json::Value> parseLines(const std::string& text)
{
    std::vector<Json::Value> values;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        values.push_back(parseLine(text.substr(start, end - start)));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return values;
}

// Each run copies the driver into the environment's program folder and chooses which dialog
// library file, if any, sits beside it.
class DialogOperationsTest : public TempEnvTest {
protected:
    // Scripted is the full test library, Half is the stub with only some of the functions, and
    // None means no library file at all.
    enum class Library { Scripted, Half, None };

    // Runs the operations (one JSON object each) with the scripted answers; returns one output each.
    std::vector<Json::Value> run(const std::vector<std::string>& ops, const std::vector<std::string>& answers = {},
                                 Library library = Library::Scripted)
    {
        const std::string folder = env.path("program");
        runShell("mkdir -p '" + folder + "' && cp '" TEST_DIALOG_DRIVER "' '" + folder + "/driver'");
        // The library and record left by an earlier run in the same test are removed first.
        // Without this, a later Library::None run would still find a library, and calls() would
        // mix in the earlier run's calls.
        runShell("rm -f '" + folder + "/libOrvaliserHostUI.so' '" + env.path("record") + "'");
        if (library != Library::None) {
            const std::string source = library == Library::Scripted ? TEST_DIALOG_LIBRARY : TEST_DIALOG_HALF_STUB;
            runShell("cp '" + source + "' '" + folder + "/libOrvaliserHostUI.so'");
        }
        // The answers file is handed out one line per dialog in order; running out of lines acts
        // as a closed dialog, as the "no answer left" checks show.
        std::string answerText;
        for (const std::string& answer : answers)
            answerText += answer + "\n";
        writeFile(env.path("answers"), answerText);
        std::string input;
        for (const std::string& op : ops)
            input += op + "\n";
        const ProcessResult result =
            runProcess({folder + "/driver"}, input,
                       {{"ORVALIS_TEST_DIALOG_ANSWERS", env.path("answers")},
                        {"ORVALIS_TEST_DIALOG_RECORD", env.path("record")}});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        std::vector<Json::Value> outputs = parseLines(result.out);
        EXPECT_EQ(outputs.size(), ops.size()) << result.out << result.err;
        // Resizing to the op count keeps out[i] indexable after a size mismatch has been reported,
        // padding with null values or dropping extras.
        outputs.resize(ops.size());
        return outputs;
    }

    // The calls the dialog library recorded.
    std::vector<Json::Value> calls() const
    {
        // A missing record file means nothing was recorded, as with Library::None, and gives an
        // empty list.
        return pathExists(env.path("record")) ? parseLines(readFile(env.path("record"))) : std::vector<Json::Value>();
    }
};

// Each pin op records SetPasswordPolicy with its own policy before the pin call, so two ops give
// four records. With confirm set the call is GetUserPinConf and carries both labels; a non-ASCII
// answer comes back byte for byte.
TEST_F(DialogOperationsTest, PinDialogsGetThePolicyFirstAndTheirOwnLabels)
{
    const auto out = run({R"({"op":"pin","confirm":false,"label":"Entre com a senha","secondLabel":"S","policy":1})",
                          R"({"op":"pin","confirm":true,"label":"Nova senha","secondLabel":"Confirme","policy":0})"},
                         {"1234", "çã-5678"});
    EXPECT_EQ(out[0]["value"], "1234");
    EXPECT_EQ(out[1]["value"], "çã-5678");
    const auto recorded = calls();
    ASSERT_EQ(recorded.size(), 4u);
    EXPECT_EQ(compact(recorded[0]), R"({"call":"SetPasswordPolicy","policy":1})");
    EXPECT_EQ(compact(recorded[1]), R"({"call":"GetUserPin","label":"Entre com a senha"})");
    EXPECT_EQ(compact(recorded[2]), R"({"call":"SetPasswordPolicy","policy":0})");
    EXPECT_EQ(compact(recorded[3]), R"({"call":"GetUserPinConf","label":"Nova senha","secondLabel":"Confirme"})");
}

TEST_F(DialogOperationsTest, PinAnswersThatDoNotFitOrAreCancelledAreEmpty)
{
    // 2047 bytes plus the terminating zero make 2048, the longest answer accepted. The "<fill>"
    // answer stands for one without a terminating zero, as the check on out[1] states.
    const std::string longest(2047, 'p');
    const auto out = run({R"({"op":"pin","confirm":false,"label":null,"policy":0})",
                          R"({"op":"pin","confirm":false,"label":"a","policy":0})",
                          R"({"op":"pin","confirm":true,"label":"a","secondLabel":"b","policy":0})",
                          R"({"op":"pin","confirm":false,"label":"a","policy":0})"},
                         {longest, "<fill>", ""});
    EXPECT_EQ(out[0]["value"], longest);  // 2047 bytes and the terminating zero fill the buffer
    EXPECT_EQ(out[1]["value"], "");       // no terminating zero: refused, not cut
    EXPECT_EQ(out[2]["value"], "");       // the user cancelled (empty PIN)
    EXPECT_EQ(out[3]["value"], "");       // no answer left: the dialog was closed
    // The first op's GetUserPin is record 1 because its SetPasswordPolicy record comes first; its
    // null label arrives as null.
    EXPECT_TRUE(calls()[1]["label"].isNull());
}

TEST_F(DialogOperationsTest, FilePathProposalsAndAnswersAreBoundedBy259Bytes)
{
    // at259 is "/" plus 258 characters, so 259 bytes; at260 adds one more character.
    const std::string at259 = "/" + std::string(258, 'd');
    const std::string at260 = at259 + "e";
    const auto out = run({R"({"op":"path","proposed":""})", R"({"op":"path","proposed":"/home/u/a.p7s"})",
                          R"({"op":"path","proposed":")" + at259 + R"("})",
                          R"({"op":"path","proposed":")" + at260 + R"("})", R"({"op":"path","proposed":""})",
                          R"({"op":"path","proposed":"/x"})"},
                         {"/home/u/chosen.pdf", "", at259, at260});
    EXPECT_EQ(out[0]["value"], "/home/u/chosen.pdf");
    EXPECT_EQ(out[1]["value"], "");     // cancelled Save dialog
    EXPECT_EQ(out[2]["value"], at259);  // the longest path in and out
    EXPECT_EQ(out[3]["value"], "");     // a longer proposal is refused before any dialog
    EXPECT_EQ(out[4]["value"], "");     // a longer answer is refused
    EXPECT_EQ(out[5]["value"], "");     // no answer left
    const auto recorded = calls();
    // Five records for six ops: the 260-byte proposal of op 3 opens no dialog. Record 3 therefore
    // belongs to op 4, whose proposal is empty, and op 4's 260-byte answer is refused afterwards.
    ASSERT_EQ(recorded.size(), 5u);
    EXPECT_EQ(recorded[0]["proposed"], "");
    EXPECT_EQ(recorded[1]["proposed"], "/home/u/a.p7s");
    EXPECT_EQ(recorded[2]["proposed"], at259);
    EXPECT_EQ(recorded[3]["proposed"], "");
}

TEST_F(DialogOperationsTest, FileWithPasswordMultiplePathsPolicyAndFingerprint)
{
    // The scripted answers give path and password, or folder and names, separated by a tab. The
    // empty second answer yields true with both strings empty. The second multiple has no answer
    // left and gets 0 with null names.
    const auto out = run({R"({"op":"fileWithPassword","policy":1})", R"({"op":"fileWithPassword","policy":0})",
                          R"({"op":"multiple"})", R"({"op":"multiple"})", R"({"op":"policy","value":7})",
                          R"({"op":"fingerprint","fingerprint":"aa bb","serialNumber":"01 00"})"},
                         {"/home/u/a.pfx\tsegredo", "", "/docs/\ta.txt|b.txt|"});
    EXPECT_EQ(compact(out[0]), R"({"password":"segredo","path":"/home/u/a.pfx","value":true})");
    EXPECT_EQ(compact(out[1]), R"({"password":"","path":"","value":true})");
    EXPECT_EQ(compact(out[2]), R"({"folder":"/docs/","names":"a.txt|b.txt|","value":0})");
    EXPECT_EQ(compact(out[3]), R"({"folder":"","names":null,"value":0})");
    EXPECT_EQ(out[4]["value"], 7);
    EXPECT_EQ(out[5]["value"], 41);
    const auto recorded = calls();
    // Eight records: each fileWithPassword gives a policy call plus its own call (four), each
    // multiple gives one (two), and the policy and fingerprint ops give one each. So the
    // fingerprint call is last.
    ASSERT_EQ(recorded.size(), 8u);
    EXPECT_EQ(compact(recorded[0]), R"({"call":"SetPasswordPolicy","policy":1})");
    EXPECT_EQ(recorded[1]["call"], "GetFileWithPassword");
    EXPECT_EQ(compact(recorded[7]), R"({"call":"SetFingerPrintAndSerial","fingerprint":"aa bb","serialNumber":"01 00"})");
}

TEST_F(DialogOperationsTest, Md5AndTheFileNameStubNeedNoDialog)
{
    // Run with no library at all, so these values come from the application without any dialog.
    const auto out = run({R"({"op":"md5","text":"abc"})", R"({"op":"md5","text":""})", R"({"op":"stub"})"}, {},
                         Library::None);
    // Expected digests of "abc" and of the empty text, in the lowercase hex the driver's hex()
    // produces.
    EXPECT_EQ(out[0]["value"], "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(out[1]["value"], "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(out[2]["value"], "");
}

// Without the library, or without the function, every operation gives its fallback value.
TEST_F(DialogOperationsTest, MissingLibraryOrFunctionGivesTheFallbacks)
{
    const std::vector<std::string> ops = {
        R"({"op":"pin","confirm":false,"label":"a","policy":1})",
        R"({"op":"path","proposed":"/home/u/proposed.p7s"})",
        R"({"op":"policy","value":5})",
        R"({"op":"ui","record":"pin","fields":["getPin"],"incoming":{"action":"sign"},"result":"unchanged"})",
    };
    // Both the missing library and the half stub must give the same fallbacks: an empty PIN, the
    // proposed path unchanged, 0 for the policy, and the ui result left at its start value.
    for (Library library : {Library::None, Library::Half}) {
        const auto out = run(ops, {}, library);
        EXPECT_EQ(out[0]["value"], "");
        EXPECT_EQ(out[1]["value"], "/home/u/proposed.p7s");
        EXPECT_EQ(out[2]["value"], 0);
        EXPECT_EQ(out[3]["value"], "unchanged");
    }
    // Checked with no library only: fileWithPassword returns false and keeps the driver's sentinel
    // strings, multiple returns 0 with null names, and the confirmed pin is empty.
    const auto none = run({R"({"op":"fileWithPassword","policy":0})", R"({"op":"multiple"})",
                           R"({"op":"fingerprint","fingerprint":"f","serialNumber":"s"})",
                           R"({"op":"pin","confirm":true,"label":"a","secondLabel":"b","policy":0})"},
                          {}, Library::None);
    EXPECT_EQ(compact(none[0]), R"({"password":"unchanged-password","path":"unchanged-path","value":false})");
    EXPECT_EQ(compact(none[1]), R"({"folder":"","names":null,"value":0})");
    EXPECT_EQ(none[2]["value"], 0);
    EXPECT_EQ(none[3]["value"], "");
}

TEST_F(DialogOperationsTest, JsonDialogRequestsCarryTheirRecordAndTheIncomingRequest)
{
    const std::string incoming = R"({"action":"sign","criteria":{"serialNumber":"256"},"provider":"/m.so"})";
    // Field 0 becomes the action and the rest fill the pin record by position; the second op's
    // digits show the order, for example 1 to applyPasswordPolicy, 2 to passwordPolicy, 10 to
    // messageLabel and 11 to pfxFile.
    const std::string pinFields =
        R"(["getPin","false","","true","Senha incorreta","false","PKCS11","/m.so","false","Deseja?","Entre","f.pfx"])";
    const auto out = run(
        {R"({"op":"ui","record":"pin","fields":)" + pinFields + R"(,"incoming":)" + incoming + R"(,"result":null})",
         R"({"op":"ui","record":"pin","fields":["getPin","1","2","3","4","5","6","7","8","9","10","11"],"incoming":{"a":1},"result":null})",
         R"({"op":"ui","record":"confirmation","fields":["getPinWithConfirmation","true","msg","pol","false","L1","L2"],"incoming":{},"result":null})"},
        {R"({"result":{"pin":"1234","pressButton":"IDOK"}})", R"({"error":{"id":"1001","message":"Senha incorreta"}})",
         R"({"result":{"pin":"nova"}})"});
    EXPECT_EQ(compact(out[0]["value"]), R"({"result":{"pin":"1234","pressButton":"IDOK"}})");
    EXPECT_EQ(compact(out[1]["value"]), R"({"error":{"id":"1001","message":"Senha incorreta"}})");
    EXPECT_EQ(compact(out[2]["value"]), R"({"result":{"pin":"nova"}})");

    const auto recorded = calls();
    ASSERT_EQ(recorded.size(), 3u);
    // The recorded request has sorted keys and a trailing newline, and it embeds the incoming
    // request whole as originalMessage.
    const std::string first = recorded[0]["request"].asString();
    EXPECT_EQ(first,
              R"({"messageParams":{"action":"getPin","commandParams":{"applyPasswordPolicy":"false","hideCancel":"false",)"
              R"("messageLabel":"Entre","messageShowConfirmation":"Deseja?","messageValidate":"Senha incorreta",)"
              R"("passwordPolicy":"","pfxFile":"f.pfx","provider":"/m.so","repository":"PKCS11",)"
              R"("showConfirmation":"false","validatePassword":"true"}},"originalMessage":)" +
                  incoming + "}\n");
    // The second request is built afresh: only its own record and incoming request.
    EXPECT_EQ(recorded[1]["request"].asString(),
              R"({"messageParams":{"action":"getPin","commandParams":{"applyPasswordPolicy":"1","hideCancel":"5",)"
              R"("messageLabel":"10","messageShowConfirmation":"9","messageValidate":"4","passwordPolicy":"2",)"
              R"("pfxFile":"11","provider":"7","repository":"6","showConfirmation":"8","validatePassword":"3"}},)"
              R"("originalMessage":{"a":1}})"
              "\n");
    // The confirmation fields map, after the action, to applyPasswordPolicy,
    // msgApplyPasswordPolicy, passwordPolicy, hideCancel, messageLabel and messageLabel2, in that
    // order.
    EXPECT_EQ(recorded[2]["request"].asString(),
              R"({"messageParams":{"action":"getPinWithConfirmation","commandParams":{"applyPasswordPolicy":"true",)"
              R"("hideCancel":"false","messageLabel":"L1","messageLabel2":"L2","msgApplyPasswordPolicy":"msg",)"
              R"("passwordPolicy":"pol"}},"originalMessage":{}})"
              "\n");
}

TEST_F(DialogOperationsTest, RepliesThatAreAbsentEmptyOrNotObjects)
{
    const std::string op =
        R"({"op":"ui","record":"pin","fields":["getPin"],"incoming":{},"result":{"kept":true}})";
    // "<null>" stands for a reply with no block, as the comment on its check says. Absent or empty
    // replies leave the start value in place; text that is not JSON, or JSON that is not an
    // object, raises a ParseException that the driver reports as exception.
    const auto out = run({op, op, op, op, op}, {"<null>", "", "not json {\"pin\":\"4321\"}", "[1,2]"});
    EXPECT_EQ(compact(out[0]["value"]), R"({"kept":true})");  // no reply block
    EXPECT_EQ(compact(out[1]["value"]), R"({"kept":true})");  // an empty reply
    for (int i : {2, 3}) {
        ASSERT_TRUE(out[i].isMember("exception")) << compact(out[i]);
        // The failure does not quote the reply, which may hold a PIN.
        EXPECT_EQ(out[i]["exception"].asString().find("4321"), std::string::npos);
    }
    EXPECT_EQ(compact(out[4]["value"]), R"({"kept":true})");  // no answer left
}

} // namespace
