#include "signer/ext/JksChain.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace kestro {
namespace signer {
namespace ext {
namespace {

bool signedBy(X509* cert, X509* issuer)
{
    if (X509_NAME_cmp(X509_get_issuer_name(cert), X509_get_subject_name(issuer)) != 0)
        return false;
    EVP_PKEY* key = X509_get0_pubkey(issuer);
    bool ok = key && X509_verify(cert, key) == 1;
    ERR_clear_error();
    return ok;
}

bool contains(const std::vector<JksCertificate>& list, const JksCertificate& c)
{
    for (const JksCertificate& x : list)
        if (x.encoded() == c.encoded())
            return true;
    return false;
}

} // namespace

ChainResult completeChain(const JksCertificate& cert, const std::vector<JksCertificate>& candidates)
{
    ChainResult result;
    result.certificates.push_back(cert);
    for (;;) {
        X509* last = result.certificates.back().x509();
        if (!last)
            return result;
        if (signedBy(last, last)) {
            result.complete = true;
            return result;
        }
        const JksCertificate* next = nullptr;
        for (const JksCertificate& c : candidates) {
            if (c.x509() && !contains(result.certificates, c) && signedBy(last, c.x509())) {
                next = &c;
                break;
            }
        }
        if (!next)
            return result;
        result.certificates.push_back(*next);
    }
}

bool privateKeyMatches(const JksCertificate& cert, const Bytes& pkcs8)
{
    if (!cert.x509())
        return false;
    const unsigned char* p = pkcs8.data();
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, long(pkcs8.size())), PKCS8_PRIV_KEY_INFO_free);
    if (!info) {
        ERR_clear_error();
        return false;
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKCS82PKEY(info.get()), EVP_PKEY_free);
    bool ok = key && X509_check_private_key(cert.x509(), key.get()) == 1;
    ERR_clear_error();
    return ok;
}

} // namespace ext
} // namespace signer
} // namespace kestro
