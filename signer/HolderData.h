#pragma once
// The ICP-Brasil holder data carried in otherName entries (arc 2.16.76.1.3) of the
// subject alternative name.
#include "signer/CertificateDetail.h"

#include <openssl/x509.h>

namespace kestro {
namespace signer {

// Fills detail.holderKind and detail.holder; kind 0 and no holder when nothing applies.
void readHolderData(const X509* certificate, CertificateDetail& detail);

} // namespace signer
} // namespace kestro
