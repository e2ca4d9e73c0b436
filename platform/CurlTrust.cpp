#include "platform/CurlTrust.h"

#include "platform/CurlLibrary.h"
#include "platform/WinCrypt.h"
#include "platform/WinInet.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace kplatform {
namespace inet {
namespace {

// Called by libcurl on each new TLS context, after the system's trust is loaded.
CURLcode addRootStore(CURL*, void* sslContext, void*)
{
    X509_STORE* trust = curl().ssl_ctx_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    HCERTSTORE root = CertOpenSystemStoreW(0, L"ROOT");
    if (!root)
        return CURLE_OK;  // no ROOT store: the system's trust alone
    PCCERT_CONTEXT cert = nullptr;
    while ((cert = CertEnumCertificatesInStore(root, cert)) != nullptr) {
        const unsigned char* der = cert->pbCertEncoded;
        X509* parsed = d2i_X509(nullptr, &der, long(cert->cbCertEncoded));
        if (parsed) {
            X509_STORE_add_cert(trust, parsed);  // takes its own reference; a duplicate is refused harmlessly
            X509_free(parsed);
        }
    }
    CertCloseStore(root, 0);
    return CURLE_OK;
}

} // namespace

void configureTrust(CURL* easy)
{
    curl().easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl().easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
#if LIBCURL_VERSION_NUM >= 0x075700
    curl().easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);  // each transfer sees the ROOT store as it is now
#endif
    curl().easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, addRootStore);
    curl().easy_setopt(easy, CURLOPT_SSL_CTX_DATA, nullptr);
}

DWORD verificationFailure(CURL* easy)
{
    long result = X509_V_OK;
    curl().easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &result);
    switch (result) {
    case X509_V_OK:
    case X509_V_ERR_UNSPECIFIED:  // what libcurl's own host-name check leaves behind
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return ERROR_INTERNET_SEC_CERT_CN_INVALID;  // the chain was fine: the name did not match
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
    default:
        return ERROR_INTERNET_INVALID_CA;
    }
}

} // namespace inet
} // namespace kplatform
