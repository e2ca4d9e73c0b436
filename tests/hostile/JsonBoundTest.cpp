// The value pre-scan that bounds what the JSON reader builds: exact counts against the reader's own tree,
// the texts that could hide values from a careless scan, and the bound through the built host.
#include "host/JsonMessage.h"
#include "host/Translator.h"
#include "host/base/JsonValueCount.h"
#include "host/base/ParseException.h"
#include "tests/host/HostRun.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <memory>
#include <string>
#include <vector>

using namespace OrvalisLibrary;

namespace {

// The number of values in the tree the reader builds (the root included, member names not).
std::size_t treeValues(const Json::Value& v)
{
    std::size_t n = 1;
    if (v.isArray() || v.isObject()) {
        for (const Json::Value& child : v)
            n += treeValues(child);
    }
    return n;
}

std::size_t readerValues(const std::string& text)
{
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, &errors)) << text << errors;
    return treeValues(root);
}

// {"action":"getVersion","pad":[0,0,...]}: 3 values plus `zeros`.
std::string requestWithZeros(std::size_t zeros)
{
    std::string text = "{\"action\":\"getVersion\",\"pad\":[";
    for (std::size_t i = 0; i < zeros; ++i)
        text += i == 0 ? "0" : ",0";
    return text + "]}";
}

} // namespace

TEST(JsonValueCountTest, CountEqualsTheReadersTree)
{
    const std::vector<std::string> texts = {
        R"({})",
        R"({"action":"getVersion"})",
        R"({"a":1,"b":[1,2,{}],"c":{"d":{"e":"f"}},"g":[[],[[]],true,false,null,-1.5e3]})",
        R"({"quoted":"x\"[[[,,{{","slash":"\\","braces":"}]"})",
        "{\"a\":/* [1,2,3] \"x */ 1, // [4,5] \"\n \"b\":2}",
        "[1/*\"*/,2,3,\"x\"]",
        R"(["a","b",{"a":"b","c":["d"]}])",
        "{\"a\" : [ 1 , 2 ]\r\n\t}",
        "{\"pending\":[1,2]} [3,4,5]",
    };
    for (const std::string& text : texts) {
        // The trailing text after the first value is ignored by the reader but counted by the scan.
        const std::size_t expected =
            text.find("} [") != std::string::npos ? readerValues(text) + 4 : readerValues(text);
        EXPECT_TRUE(jsonValueCountWithin(text, expected)) << text;
        EXPECT_FALSE(jsonValueCountWithin(text, expected - 1)) << text;
    }
}

TEST(JsonValueCountTest, EveryShapeOfManyValuesIsCaught)
{
    // Tiny elements, empty objects, deep nesting, strings, and values after a comment holding a quote.
    const std::size_t n = 1000;
    std::string zeros = "[", objects = "[", deep, strings = "[", commented = "[/*\"*/";
    for (std::size_t i = 0; i < n; ++i) {
        zeros += "0,";
        objects += "{},";
        deep += "[";
        strings += "\"\",";
        commented += "2,";
    }
    for (const std::string& text : {zeros, objects, deep, strings, commented}) {
        EXPECT_FALSE(jsonValueCountWithin(text, n - 1)) << text.substr(0, 20);
        EXPECT_TRUE(jsonValueCountWithin(text, n + 1)) << text.substr(0, 20);
    }
    // Texts that are not JSON still count their tokens; nothing reads past the end.
    for (const std::string& text : {std::string("\"unterminated [0,0"), std::string("/* open"), std::string("1/"),
                                    std::string("[1,/"), std::string("\"\\"), std::string("{,,:,}")})
        EXPECT_TRUE(jsonValueCountWithin(text, 3)) << text;
}

TEST(JsonValueCountTest, RequestsAboveTheBoundAreNotJsonObjects)
{
    EXPECT_EQ(kMaxJsonValues, 1000000u);
    const JsonTranslator translator;
    const std::unique_ptr<Message> atBound = translator.translate(requestWithZeros(kMaxJsonValues - 3));
    EXPECT_EQ(atBound->getParam("action"), "getVersion");
    EXPECT_THROW(translator.translate(requestWithZeros(kMaxJsonValues - 2)), ParseException);
    // An answer text (no "action") goes through the same reader.
    std::string answer = "{\"result\":[0";
    for (std::size_t i = 1; i < kMaxJsonValues; ++i)
        answer += ",0";
    EXPECT_THROW(translator.translate(answer + "]}"), ParseException);
}

TEST(JsonValueCountTest, HostRefusesTooManyValuesAndAnswersAtTheBound)
{
    using namespace host_test;
    orvalis_test::TempEnv env;
    const std::string origin = "chrome-extension://orvaliserextensionid/";
    const auto refused = runHost(ORVALIS_HOST_BIN, {origin}, frame(requestWithZeros(kMaxJsonValues - 2)));
    EXPECT_EQ(refused.exitCode, kFailedExit);
    EXPECT_EQ(refused.out, "");
    const auto answered = runHost(ORVALIS_HOST_BIN, {origin}, frame(requestWithZeros(kMaxJsonValues - 3)));
    EXPECT_EQ(answered.exitCode, 0);
    EXPECT_EQ(answered.out, frame("{\"result\":\"1.2.6.2\"}\n"));
}
