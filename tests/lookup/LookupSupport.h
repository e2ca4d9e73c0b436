#pragma once
// Helpers of the lookup-action tests: one request through the built host, and the exact answer bytes
// expected for a result or an error.
#include "tests/support/TestEnv.h"

#include <json/value.h>

#include <map>
#include <string>

namespace lookup_test {

// The host's answer bytes (length prefix included) to one framed request; `extraEnv` is added to the
// host's environment.
std::string answerTo(const Json::Value& request, const std::map<std::string, std::string>& extraEnv = {});

// The bytes the host writes for {"result": value} and {"error": value}.
std::string resultAnswer(const Json::Value& value);
std::string errorAnswer(const Json::Value& value);

// {"id": id, "message": message}
Json::Value errorObject(const std::string& id, const std::string& message);

// Writes a file, making its folders first.
void writeNew(const std::string& path, const std::string& text);

// Fails the test (naming the package) when a program is missing.
void requireTool(const std::string& program, const std::string& package);

} // namespace lookup_test
