#pragma once
// Decoded certificates of the stand-in's stores, for callers that would otherwise decode the same
// bytes again: the certificate behind a context, and issuer candidates found by subject.
#include "platform/WinCrypt.h"

#include <openssl/x509.h>

#include <memory>
#include <vector>

namespace kplatform {

// The decoded certificate behind a context, shared and never copied; null for an unknown context or
// bytes that do not decode.
std::shared_ptr<X509> decodedCertificate(PCCERT_CONTEXT context);

// The certificates of "MY", "AddressBook", "CA" and "ROOT" (in that order, each in its own order)
// whose subject may equal `name` attribute by attribute: every certificate whose subject attributes
// are all among `name`'s is included, others may be. Only these are decoded; certificates that do not
// decode are left out. Throws std::runtime_error when a store cannot be read.
std::vector<std::shared_ptr<X509>> subjectCandidates(const X509_NAME* name);

} // namespace kplatform
