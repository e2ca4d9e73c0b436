#pragma once
// The Java KeyStore's own protection of private keys: a SHA-1 keystream over the password (UTF-16BE) and a
// random 20-byte salt, XORed with the PKCS#8 key, followed by SHA-1(password + key) as a check value,
// wrapped as an EncryptedPrivateKeyInfo with the algorithm 1.3.6.1.4.1.42.2.17.1.1 and NULL parameters.
#include "signer/ext/JksDataStream.h"

#include <optional>
#include <string>

namespace kestro {
namespace signer {
namespace ext {

// The DER EncryptedPrivateKeyInfo of a DER PKCS#8 PrivateKeyInfo under the password (UTF-8).
// Throws JksFormatError when the password is not UTF-8 or no random salt can be drawn.
Bytes protectPrivateKey(const Bytes& pkcs8, const std::string& password);

// The DER PKCS#8 key, or std::nullopt when the password is wrong.
// Throws JksFormatError for data that is not a key protected this way.
std::optional<Bytes> recoverPrivateKey(const Bytes& encryptedKeyInfo, const std::string& password);

} // namespace ext
} // namespace signer
} // namespace kestro
