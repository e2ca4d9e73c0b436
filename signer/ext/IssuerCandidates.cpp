#include "signer/ext/IssuerCandidates.h"

#include "platform/WinCrypt.h"

namespace kestro {
namespace signer {
namespace ext {

std::vector<JksCertificate> storeIssuerCandidates()
{
    std::vector<JksCertificate> out;
    for (const wchar_t* name : {L"ROOT", L"CA"}) {
        HCERTSTORE store = CertOpenSystemStoreW(0, name);
        if (!store)
            continue;
        PCCERT_CONTEXT context = nullptr;
        while ((context = CertEnumCertificatesInStore(store, context)) != nullptr) {
            JksCertificate cert("X.509", Bytes(context->pbCertEncoded, context->pbCertEncoded + context->cbCertEncoded));
            if (cert.x509())
                out.push_back(std::move(cert));
        }
        CertCloseStore(store, 0);
    }
    return out;
}

} // namespace ext
} // namespace signer
} // namespace kestro
