#pragma once
// The text form of a certificate request for an answer.
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace kestro {
namespace signer {

// Base64 (padding, no line breaks) of the request's DER. Throws KeyPairGenerationException when the
// request cannot be encoded.
std::string certificateRequestToBase64(const std::shared_ptr<X509_REQ>& request);

} // namespace signer
} // namespace kestro
