#pragma once
// Base64 over the standard alphabet with "=" padding and no line breaks.
// The strict pair rejects anything that is not well-formed Base64; the lenient pair decodes what it
// can and stops at the first character that does not belong.
#include <string>
#include <vector>

namespace OrvalisLibrary {

std::string vectorToBase64(std::vector<unsigned char> bytes);

// Throws boost::archive::iterators::dataflow_exception ("attempt to decode a value not in base64 char
// set") for a character outside the alphabet, a "=" that is not trailing padding, too much padding,
// or a length that leaves a lone character in the final group.
std::vector<unsigned char> base64ToVector(std::string text);

std::string base64Encode(const unsigned char* data, unsigned int length);

std::vector<unsigned char> base64Decode(const std::string& text);

} // namespace OrvalisLibrary

namespace OrvalisLibrary {

// Whether the whole text is padded Base64: one or more groups of four alphabet characters, the last of
// which may end in "=" or "==". A linear scan (no regular expression), for request-sized input.
bool isPaddedBase64(const std::string& text);

} // namespace OrvalisLibrary
