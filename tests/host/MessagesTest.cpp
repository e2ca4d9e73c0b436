#include "host/JsonMessage.h"
#include "host/ResponseJsonMessage.h"
#include "host/Translator.h"
#include "host/base/JsonWrapper.h"
#include "host/base/ParseException.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <string>

using namespace OrvalisLibrary;

namespace {

std::string parseError(const std::string& text)
{
    try {
        JsonWrapper().parse(text);
    } catch (const ParseException& e) {
        return e.what();
    }
    return "<parsed>";
}

} // namespace

TEST(JsonWrapperTest, ScalarMembersReadAsText)
{
    const JsonMessage request(
        R"({"action":"x","five":5,"neg":-7,"big":18446744073709551615,"yes":true,"no":false,)"
        R"("nothing":null,"half":0.5,"tenth":0.1,"text":"ação"})");
    const struct {
        const char* key;
        const char* expected;
    } cases[] = {
        {"five", "5"},       {"neg", "-7"},   {"big", "18446744073709551615"},
        {"yes", "true"},     {"no", "false"}, {"nothing", ""},
        {"missing", ""},     {"half", "0.5"}, {"tenth", "0.1"},
        {"text", "ação"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(request.getParam(c.key), c.expected) << c.key;
}

TEST(JsonWrapperTest, ObjectOrArrayMemberOfRequestGivesCompactText)
{
    const JsonMessage request(R"({"action":"x","criteria":{"z": 1, "a" : [1, 2, "é"]}})");
    EXPECT_EQ(request.getParam("criteria"), "{\"a\":[1,2,\"é\"],\"z\":1}\n");
}

TEST(JsonWrapperTest, ParseFailures)
{
    EXPECT_EQ(parseError("[1,2]"), "Error while parsing request: [1,2]\n");
    EXPECT_EQ(parseError("\"text\""), "Error while parsing request: \"text\"\n");
    const std::string broken = parseError("hello");
    EXPECT_EQ(broken.rfind("Error while parsing request: hello\n", 0), 0u) << broken;
    EXPECT_GT(broken.size(), std::string("Error while parsing request: hello\n").size()) << "reader errors missing";
    // Deep nesting is refused, not a stack overflow.
    const std::string deep = "{\"a\":" + std::string(100000, '[');
    EXPECT_EQ(parseError(deep).rfind("Error while parsing request: ", 0), 0u);
}

TEST(JsonWrapperTest, TrailingBytesAndCommentsAreIgnored)
{
    std::string withNuls = R"({"action":"a","k":"v"})";
    withNuls.append(100, '\0');
    const JsonWrapper wrapper;
    for (const std::string& text : {withNuls, std::string(R"({"k":"v"}          )"),
                                    std::string("{\"k\": /* note */ \"v\"} // end\n"),
                                    std::string(R"({"k":"v"} trailing garbage)")}) {
        const Json::Value root = wrapper.parse(text);
        EXPECT_EQ(wrapper.getString(root, "k"), "v");
    }
}

TEST(JsonWrapperTest, GetValueDefaultsToEmptyString)
{
    const JsonWrapper wrapper;
    const Json::Value root = wrapper.parse(R"({"n":null,"o":{"x":1}})");
    EXPECT_EQ(wrapper.getValue(root, "missing"), Json::Value(""));
    EXPECT_TRUE(wrapper.getValue(root, "n").isNull());
    EXPECT_EQ(wrapper.getValue(root, "o")["x"].asInt(), 1);
}

TEST(ParseExceptionTest, EmptyTextHasDefaultMessage)
{
    EXPECT_STREQ(ParseException().what(), "Error parsing request.");
    EXPECT_STREQ(ParseException("boom").what(), "boom");
}

TEST(TranslatorTest, ActionMarkerChoosesTheKind)
{
    const JsonTranslator translator;
    const auto request = translator.translate(R"({"action":"sign","criteria":{"b":2}})");
    ASSERT_NE(dynamic_cast<JsonMessage*>(request.get()), nullptr);
    EXPECT_EQ(request->getParam("criteria"), "{\"b\":2}\n");
    EXPECT_EQ(request->getKind(), 0);

    // A blank before the colon is not the marker: an answer message, whose object members throw.
    const std::string spaced = R"({"action" :"sign","name":"n","criteria":{"b":2}})";
    const auto answer = translator.translate(spaced);
    ASSERT_NE(dynamic_cast<ResponseJsonMessage*>(answer.get()), nullptr);
    EXPECT_EQ(answer->getParam("name"), "n");
    EXPECT_EQ(answer->getParam("action"), "sign");
    EXPECT_THROW(answer->getParam("criteria"), Json::Exception);
    EXPECT_EQ(answer->getText(), spaced);
}

TEST(TranslatorTest, NotAnObjectThrowsFromEitherKind)
{
    const JsonTranslator translator;
    EXPECT_THROW(translator.translate("{\"action\":"), ParseException);
    EXPECT_THROW(translator.translate("[\"action\":1]"), ParseException);
    EXPECT_THROW(translator.translate(""), ParseException);
    EXPECT_THROW(translator.translate("42"), ParseException);
}

TEST(MessageTest, ToStringIsSortedCompactUtf8WithLineFeed)
{
    const std::string text = "{ \"result\" : { \"zeta\" : \"Operação\", \"alpha\" : [ 1, 2.5, null ] } }";
    const ResponseJsonMessage answer(text);
    EXPECT_EQ(answer.toString(), "{\"result\":{\"alpha\":[1,2.5,null],\"zeta\":\"Operação\"}}\n");
    EXPECT_EQ(answer.getText(), text);
    Json::Value copy = answer.getJson();
    copy["result"] = 1;   // a copy: the message is unchanged
    EXPECT_EQ(answer.getJson()["result"]["zeta"].asString(), "Operação");
    EXPECT_EQ(JsonMessage(text).toString(), answer.toString());
}
