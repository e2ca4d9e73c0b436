/*
 * Moves JSON between the tests and the host. compact uses the host's own writer, framedJson skips
 * the 4-byte length on stdout and parses the rest, and errorAnswer builds the nested error object.
 */
#include "tests/support/JsonAnswer.h"

#include "host/base/JsonText.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <sstream>

namespace orvalis_test {

std::string compact(const Json::Value& value)
{
    return OrvalisLibrary::toCompactJson(value);
}

Json::Value framedJson(const ProcessResult& result)
{
    EXPECT_EQ(result.exitCode, 0) << result.err;
    Json::Value answer;
    if (result.out.size() < 4) {
        ADD_FAILURE() << "no answer: " << result.err;
        return answer;
    }
    Json::CharReaderBuilder builder;
    // The length prefix is not compared with the text; parsing reads from byte 4 to the end of the
    // output.
    std::istringstream in(result.out.substr(4));
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(builder, in, &answer, &errors)) << errors << result.out;
    return answer;
}

Json::Value errorAnswer(const std::string& id, const std::string& message)
{
    Json::Value answer(Json::objectValue);
    answer["error"]["id"] = id;
    answer["error"]["message"] = message;
    return answer;
}

} // namespace orvalis_test
