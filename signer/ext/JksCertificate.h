#pragma once
// A certificate as the key store holds it: its type name ("X.509") and encoded bytes, parsed on demand.
#include "signer/ext/JksDataStream.h"

#include <openssl/x509.h>

#include <memory>
#include <optional>
#include <string>

namespace kestro {
namespace signer {
namespace ext {

class JksCertificate {
public:
    JksCertificate(std::string type, Bytes encoded);

    // An X.509 certificate from PEM text (or Base64 of DER); std::nullopt when it is none.
    static std::optional<JksCertificate> fromPem(const std::string& text);
    static std::optional<JksCertificate> fromX509(X509* cert);

    const std::string& type() const { return type_; }
    const Bytes& encoded() const { return encoded_; }
    X509* x509() const { return x509_.get(); }      // null when the bytes are not an X.509 certificate
    std::string pem() const;                         // empty when not X.509
    std::string serialNumberHex() const;             // upper-case hexadecimal of the serial's bytes

private:
    std::string type_;
    Bytes encoded_;
    std::shared_ptr<X509> x509_;
};

} // namespace ext
} // namespace signer
} // namespace kestro
