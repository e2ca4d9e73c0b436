#pragma once
// The one writer of compact JSON text: no indentation, non-ASCII text kept as UTF-8.
#include <json/value.h>

#include <string>

namespace OrvalisLibrary {

// Compact JSON text of `value`, without a trailing line feed.
std::string toCompactJson(const Json::Value& value);

} // namespace OrvalisLibrary
