#pragma once
// Chain completion for new key-store entries, and the check that a key belongs to its certificate.
#include "signer/ext/JksCertificate.h"

#include <vector>

namespace kestro {
namespace signer {
namespace ext {

struct ChainResult {
    std::vector<JksCertificate> certificates;   // the certificate first, then each issuer found
    bool complete = false;                      // ends in a self-signed root whose signature verifies
};

// Walks from `cert` through `candidates`: the next link is the first candidate whose subject is the
// current certificate's issuer and whose key verifies the current certificate's signature.
ChainResult completeChain(const JksCertificate& cert, const std::vector<JksCertificate>& candidates);

// True when the DER PKCS#8 key is the private half of the certificate's public key.
bool privateKeyMatches(const JksCertificate& cert, const Bytes& pkcs8);

} // namespace ext
} // namespace signer
} // namespace kestro
