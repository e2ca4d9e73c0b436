#pragma once
// What a store needs to know of a DER certificate without decoding it fully (a full decode also
// decodes the public key, which costs far more): whether its outer structure is a certificate, its
// serial number, issuer and subject fields, and whether it may act as an authority.
#include <cstddef>
#include <string>
#include <vector>

namespace kplatform {
namespace standin {
namespace detail {

struct CertDerFacts {
    bool wellFormed = false;        // Certificate ::= SEQUENCE { tbs SEQUENCE, algorithm SEQUENCE, BIT STRING }
    std::string serial;             // the serial number's content bytes
    std::string issuer;             // the issuer Name, whole encoding
    std::string subject;            // the subject Name, whole encoding
    bool basicConstraints = false;  // holds a basicConstraints extension
    bool caFlag = false;            // whose cA is TRUE
    // An authority or a certificate that might be one: anything but a certificate whose basic
    // constraints say it is no authority.
    bool mayBeAuthority() const { return wellFormed && (!basicConstraints || caFlag); }
};

CertDerFacts certDerFacts(const unsigned char* der, std::size_t length);

// The attributes of a Name encoding, each as its type's OID bytes, a zero byte, and its value's
// content bytes up to the first zero byte (how the certificate model compares names). A value that is
// not a primitive string gives "*". Empty for bytes that are not a Name.
std::vector<std::string> nameAttributes(const unsigned char* der, std::size_t length);

} // namespace detail
} // namespace standin
} // namespace kplatform
