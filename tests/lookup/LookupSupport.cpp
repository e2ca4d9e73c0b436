#include "tests/lookup/LookupSupport.h"

#include "tests/host/HostRun.h"
#include "tests/listing/ListingSupport.h"
#include "tests/support/JsonAnswer.h"

#include <boost/filesystem.hpp>

namespace lookup_test {

std::string answerTo(const Json::Value& request, const std::map<std::string, std::string>& extraEnv)
{
    const auto result = orvalis_test::runProcess({ORVALIS_HOST_BIN, "chrome-extension://orvaliserextensionid/"},
                                                 host_test::frame(orvalis_test::compact(request)), extraEnv);
    EXPECT_EQ(0, result.exitCode) << result.err;
    return result.out;
}

std::string resultAnswer(const Json::Value& value)
{
    Json::Value answer(Json::objectValue);
    answer["result"] = value;
    return listing_test::framedAnswer(answer);
}

std::string errorAnswer(const Json::Value& value)
{
    Json::Value answer(Json::objectValue);
    answer["error"] = value;
    return listing_test::framedAnswer(answer);
}

Json::Value errorObject(const std::string& id, const std::string& message)
{
    Json::Value object(Json::objectValue);
    object["id"] = id;
    object["message"] = message;
    return object;
}

void writeNew(const std::string& path, const std::string& text)
{
    boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
    orvalis_test::writeFile(path, text);
}

void requireTool(const std::string& program, const std::string& package)
{
    if (!orvalis_test::toolAvailable(program))
        FAIL() << program << " is missing: install the package " << package;
}

} // namespace lookup_test
