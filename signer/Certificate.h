#pragma once
// A parsed X.509 certificate, shared by reference between copies; immutable after construction.
#include "signer/CertificateDetail.h"
#include "signer/CertificateText.h"
#include "signer/DistinguishedName.h"
#include "signer/RsaPublicKey.h"

#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace kestro {
namespace signer {

class Certificate {
public:
    class CertificateImpl;

    // DER bytes. Throws std::invalid_argument when they do not parse.
    Certificate(const unsigned char* der, long length);

    // A PEM "CERTIFICATE" block, the raw DER bytes, or Base64 of the DER. Base64 text with a character
    // outside the alphabet throws the Base64 decoder's exception; bytes that do not parse throw
    // std::invalid_argument "Base64 passado [<text>] n\uFFFDo \uFFFD v\uFFFDlido".
    explicit Certificate(const std::string& text);

    // Duplicates the object; the caller keeps its own.
    explicit Certificate(const X509* x509);

    // Shares the object (takes a reference, copies nothing); it must not be changed afterwards.
    // Throws std::invalid_argument for null.
    static Certificate sharing(X509* x509);

    DistinguishedName subject() const;
    DistinguishedName issuer() const;

    // Lower-case hexadecimal byte pairs separated by one blank ("0a 1b c2").
    std::string serialNumber() const;
    // SHA-1 of the DER in the same form (59 characters); "" when it cannot be computed.
    std::string fingerprint() const;

    std::vector<unsigned char> toDer() const;
    std::string toPem() const;

    // Throws BaseException "Error unpacking public key" (or the RSA conversion's own texts).
    RsaPublicKey publicKey() const;

    std::vector<unsigned char> subjectDer() const;

    // The first commonName of the subject; throws BaseException "Name Entry Not Found".
    std::string commonName() const;

    // 1 to 4 for the ICP-Brasil policy arcs 2.16.76.1.2.1 to .4 (text prefix), else 0.
    int certificateType() const;

    // A new snapshot owned by the caller.
    std::unique_ptr<CertificateDetail> detail() const;

    // Same object, or equal fingerprints.
    bool operator==(const Certificate& other) const;
    bool operator!=(const Certificate& other) const { return !(*this == other); }

    // The shared OpenSSL object for the library's own OpenSSL calls; never free it.
    X509* x509() const;

    bool isLegacyRoot() const;
    bool isRoot() const;
    bool isCa() const;
    bool mayIssueCaCertificates() const;
    bool isLastCa() const;

private:
    explicit Certificate(std::shared_ptr<CertificateImpl> impl);

    std::shared_ptr<CertificateImpl> impl_;
};

} // namespace signer
} // namespace kestro
