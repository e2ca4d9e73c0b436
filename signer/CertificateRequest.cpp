#include "signer/Exceptions.h"
#include "signer/Repository.h"

namespace kestro {
namespace signer {

// Certificate requests are assembled by their own module; until it is built, asking for one fails
// cleanly instead of producing an unsigned request.
std::shared_ptr<X509_REQ> Repository::createCertificateRequest(const std::wstring&, const std::vector<SubjectEntry>&,
                                                               const std::vector<SanEntry>&, int) {
    throw KeyPairGenerationException("Certificate requests are not available");
}

std::shared_ptr<X509_REQ> Repository::createDefaultCertificateRequest(const std::wstring&, int) {
    throw KeyPairGenerationException("Certificate requests are not available");
}

} // namespace signer
} // namespace kestro
