#pragma once
// Text forms shared by certificates, commands and repositories.
#include <openssl/x509.h>

#include <array>
#include <optional>
#include <string>

namespace kestro {
namespace signer {

// Drops blanks and ":", lower-cases, and puts one blank after every two characters except at the
// end: "AB:CD:EF", "ab cd ef" and "ABCDEF" all give "ab cd ef".
std::string normalizeHexString(const std::string& text);

// The 20 bytes of a SHA-1 fingerprint written as 20 hexadecimal numbers separated by white space
// (the low byte of each is kept). Any other text gives no value.
std::optional<std::array<unsigned char, 20>> fingerprintToBytes(const std::string& text);

// The value of the name's last commonName when not empty, else of its last organizationalUnitName
// when not empty, else of its last organizationName, else "".
std::string displayName(const X509_NAME* name);

} // namespace signer
} // namespace kestro
