#pragma once
// A certificate chain read from a DER PKCS#7 (".p7b"), its certificates in issuer order.
#include "signer/Certificate.h"

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <istream>
#include <list>
#include <string>
#include <vector>

namespace kestro {
namespace signer {

class CertificateChain {
public:
    // The whole stream, or the bytes, as DER PKCS#7. Throws std::runtime_error "Not a PKCS#7 chain file"
    // when they are not one, std::length_error for a PKCS#7 that is neither signed nor signed and
    // enveloped, std::out_of_range when it holds no certificate.
    explicit CertificateChain(std::istream& in);
    explicit CertificateChain(const std::string& der);

    // 0 in order, 1 a break the ordering could not mend, 2 a certificate has expired.
    int status() const { return status_; }
    const std::list<Certificate>& certificates() const { return certificates_; }
    Certificate first() const { return certificates_.front(); }

    void setStatus(int status) { status_ = status; }

private:
    int status_ = 999;
    std::list<Certificate> certificates_;
};

// The certificate set of a signed or signed-and-enveloped PKCS#7 (pointers owned by it). Throws
// std::length_error for any other type.
std::vector<X509*> pkcs7Certificates(PKCS7* pkcs7);

// Puts each certificate's issuer right behind it where the vector allows, and sets the chain's status.
// Throws std::out_of_range for an empty vector.
void orderCertificateChain(std::vector<X509*>& certificates, CertificateChain& chain);

} // namespace signer
} // namespace kestro
