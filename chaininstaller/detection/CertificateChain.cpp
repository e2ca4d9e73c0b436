#include "chaininstaller/detection/CertificateChain.h"

#include "chaininstaller/detection/ChainDetection.h"
#include "signer/OpenSslSetup.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace kestro {
namespace signer {
namespace {

struct Pkcs7Free {
    void operator()(PKCS7* p) const { PKCS7_free(p); }
};

bool sameName(const X509_NAME* a, const X509_NAME* b)
{
    return X509_NAME_cmp(a, b) == 0;
}

} // namespace

CertificateChain::CertificateChain(std::istream& in) : CertificateChain(detection::readWholeStream(in)) {}

CertificateChain::CertificateChain(const std::string& der)
{
    initOpenSslOnce();
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<PKCS7, Pkcs7Free> pkcs7(d2i_PKCS7(nullptr, &bytes, long(der.size())));
    if (!pkcs7)
        throw std::runtime_error("Not a PKCS#7 chain file");
    std::vector<X509*> certificates = pkcs7Certificates(pkcs7.get());
    orderCertificateChain(certificates, *this);
    for (X509* certificate : certificates)
        certificates_.push_back(Certificate::sharing(certificate));   // the chain keeps the parsed certificates
}

std::vector<X509*> pkcs7Certificates(PKCS7* pkcs7)
{
    STACK_OF(X509)* set = nullptr;
    if (PKCS7_type_is_signed(pkcs7) && pkcs7->d.sign)
        set = pkcs7->d.sign->cert;
    else if (PKCS7_type_is_signedAndEnveloped(pkcs7) && pkcs7->d.signed_and_enveloped)
        set = pkcs7->d.signed_and_enveloped->cert;
    else
        throw std::length_error("PKCS#7 without a certificate set");
    std::vector<X509*> certificates;
    for (int i = 0; i < sk_X509_num(set); ++i)
        certificates.push_back(sk_X509_value(set, i));
    return certificates;
}

void orderCertificateChain(std::vector<X509*>& v, CertificateChain& chain)
{
    if (v.empty())
        throw std::out_of_range("Empty certificate chain");
    const std::size_t n = v.size();
    int status = 0;
    const auto subject = [&](std::size_t at) { return X509_get_subject_name(v[at]); };
    const auto issuer = [&](std::size_t at) { return X509_get_issuer_name(v[at]); };
    if (n > 1) {
        std::size_t i = 0, j = 1, saved = 0;   // saved 0: no break kept (position 0 is never kept)
        while (i < n - 1) {
            bool found = false;
            for (std::size_t k = j; k < n; ++k) {
                if (sameName(subject(k), issuer(i))) {
                    std::swap(v[j], v[k]);
                    found = true;
                    break;
                }
            }
            if (!found) {
                if (saved == 0) {
                    saved = i;
                } else {
                    // A second break: move the part after the first break in front.
                    if (!sameName(issuer(i), subject(0)))
                        status = 1;
                    std::rotate(v.begin(), v.begin() + long(saved) + 1, v.begin() + long(i) + 1);
                    --i;
                    --j;
                    saved = 0;
                }
            }
            ++i;
            ++j;
        }
        if (saved != 0) {
            if (!sameName(issuer(n - 1), subject(0)))
                status = 1;
            std::rotate(v.begin(), v.begin() + long(saved) + 1, v.end());
        }
    }
    for (X509* certificate : v) {
        if (X509_cmp_time(X509_get0_notAfter(certificate), nullptr) < 0)
            status = 2;
    }
    chain.setStatus(status);
}

} // namespace signer
} // namespace kestro
