#include "tests/fingerprint/HostCopy.h"

#include "tests/host/HostRun.h"

#include <json/reader.h>
#include <json/writer.h>

#include <sstream>

namespace fingerprint_test {

using orvalis_test::runShell;

HostCopy::HostCopy(const std::string& folder) : folder_(folder)
{
    const auto made = runShell("mkdir -p '" + folder + "' && cp '" ORVALIS_HOST_BIN "' '" + folder + "/OrvaliserHost'");
    EXPECT_EQ(made.exitCode, 0) << made.err;
}

void HostCopy::place(const std::string& source, const std::string& name) const
{
    const auto copied = runShell("cp '" + source + "' '" + folder_ + "/" + name + "' && chmod 755 '" + folder_ +
                                 "/" + name + "'");
    EXPECT_EQ(copied.exitCode, 0) << copied.err;
}

void HostCopy::placeScript(const std::string& name, const std::string& body) const
{
    const std::string path = folder_ + "/" + name;
    orvalis_test::writeFile(path, "#!/bin/sh\n" + body);
    EXPECT_EQ(runShell("chmod 755 '" + path + "'").exitCode, 0);
}

std::string compact(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

Json::Value HostCopy::run(const Json::Value& request, const std::map<std::string, std::string>& extraEnv) const
{
    const auto result = orvalis_test::runProcess({folder_ + "/OrvaliserHost", "chrome-extension://test/"},
                                                 host_test::frame(compact(request)), extraEnv);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    Json::Value answer;
    if (result.out.size() < 4) {
        ADD_FAILURE() << "no answer: " << result.err;
        return answer;
    }
    Json::CharReaderBuilder builder;
    std::istringstream in(result.out.substr(4));
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(builder, in, &answer, &errors)) << errors << result.out;
    return answer;
}

} // namespace fingerprint_test
