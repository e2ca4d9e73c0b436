#pragma once
// Once-per-process OpenSSL set-up and digests by name.
#include <cstddef>
#include <vector>

namespace kestro {
namespace signer {

// Loads the error strings, all ciphers and digests, and the "default" and "legacy" providers;
// later calls do nothing.
void initOpenSslOnce();

// The digest of the bytes. Throws SignatureException "Invalid option for hash" for an empty or unknown
// name, or the text of a failing step.
std::vector<unsigned char> digestByName(const unsigned char* data, std::size_t length, const char* digestName);

} // namespace signer
} // namespace kestro
