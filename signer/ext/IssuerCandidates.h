#pragma once
// Where the vault looks for the issuers of a new entry's certificate: the "ROOT" and "CA" stores.
#include "signer/ext/JksCertificate.h"

#include <vector>

namespace kestro {
namespace signer {
namespace ext {

// The certificates of the "ROOT" and "CA" stores; a store that cannot be opened adds none.
std::vector<JksCertificate> storeIssuerCandidates();

} // namespace ext
} // namespace signer
} // namespace kestro
