#pragma once
// The "keyLength" parameter of the certificate-request actions.
#include <string>

namespace OrvalisLibrary {

// The largest RSA modulus a request may ask for; larger ones take minutes to generate.
constexpr unsigned long kMaxRequestKeyLength = 16384;

// Read like std::stoul on a 32-bit unsigned long: leading blanks skipped, optional sign, decimal
// digits, anything after them ignored; a negative number wraps around. Throws std::invalid_argument
// ("invalid stoul argument") when no digit starts the text, std::out_of_range ("stoul argument out of
// range") above 4294967295, and std::invalid_argument ("Invalid Key Length") above kMaxRequestKeyLength.
unsigned long parseKeyLength(const std::string& text);

} // namespace OrvalisLibrary
