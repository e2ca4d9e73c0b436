#pragma once
// A copy of the built host in a folder of the test's own, with chosen neighbours (a dialog library, a
// getmac), run with one framed request.
#include "tests/support/JsonAnswer.h"
#include "tests/support/TestEnv.h"

#include <json/value.h>

#include <map>
#include <string>

namespace fingerprint_test {

class HostCopy {
public:
    explicit HostCopy(const std::string& folder);
    // Places `source` beside the host under `name` (executable).
    void place(const std::string& source, const std::string& name) const;
    // Writes an executable shell script beside the host under `name`.
    void placeScript(const std::string& name, const std::string& body) const;
    // The parsed answer to one request; the exit code must be 0.
    Json::Value run(const Json::Value& request, const std::map<std::string, std::string>& extraEnv = {}) const;
    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
};

using orvalis_test::compact;

} // namespace fingerprint_test
