#pragma once
// A linear pre-scan of a JSON text that counts its values before a parser builds them.
#include <cstddef>
#include <string>

namespace OrvalisLibrary {

// More values than any real request holds; a text above it is refused before parsing.
constexpr std::size_t kMaxJsonValues = 1000000;

// True when `text` holds at most `limit` JSON values. Counts every object, array and scalar (a string,
// or a bare token such as a number, true, false or null); member names are not values. Strings,
// escapes and comments are skipped as the reader skips them. Stops as soon as the limit is passed.
// Time is linear in the text; memory is one bit per open object or array.
bool jsonValueCountWithin(const std::string& text, std::size_t limit = kMaxJsonValues);

} // namespace OrvalisLibrary
