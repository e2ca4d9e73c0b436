#include "signer/CertificateDetail.h"

namespace kestro {
namespace signer {

std::shared_ptr<CertificateDetail::PersonDescription> CertificateDetail::person() const {
    return holderKind == 1 ? std::static_pointer_cast<PersonDescription>(holder) : nullptr;
}

std::shared_ptr<CertificateDetail::CompanyDescription> CertificateDetail::company() const {
    return holderKind == 2 ? std::static_pointer_cast<CompanyDescription>(holder) : nullptr;
}

} // namespace signer
} // namespace kestro
