#include "tests/fingerprint/HostCopy.h"

#include "tests/host/HostRun.h"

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

Json::Value HostCopy::run(const Json::Value& request, const std::map<std::string, std::string>& extraEnv) const
{
    const auto result = orvalis_test::runProcess({folder_ + "/OrvaliserHost", "chrome-extension://test/"},
                                                 host_test::frame(compact(request)), extraEnv);
    return orvalis_test::framedJson(result);
}

} // namespace fingerprint_test
