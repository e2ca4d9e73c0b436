#pragma once
// JSON as the tests write requests and read the host's answers.
#include "tests/support/TestEnv.h"

#include <json/value.h>

#include <string>

namespace orvalis_test {

// Compact JSON text, written by the host's own writer.
std::string compact(const Json::Value& value);

// The JSON of one framed answer (4-byte length, then the text) of a host run that exited 0; a run
// that did not is reported as a test failure and gives a null value.
Json::Value framedJson(const ProcessResult& result);

// {"error":{"id":<id>,"message":<message>}}
Json::Value errorAnswer(const std::string& id, const std::string& message);

} // namespace orvalis_test
