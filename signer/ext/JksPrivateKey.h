#pragma once
// Conversions between unencrypted PKCS#8 PEM text and the DER PKCS#8 the key store protects.
#include "signer/ext/JksDataStream.h"

#include <optional>
#include <string>

namespace kestro {
namespace signer {
namespace ext {

// DER PKCS#8 of the key in a PEM text ("PRIVATE KEY" or a traditional key block); nothing when it is none.
std::optional<Bytes> pkcs8FromPem(const std::string& pem);
// Unencrypted PKCS#8 PEM ("PRIVATE KEY") of a DER PKCS#8 key; empty when it is none.
std::string pkcs8ToPem(const Bytes& pkcs8);

} // namespace ext
} // namespace signer
} // namespace kestro
