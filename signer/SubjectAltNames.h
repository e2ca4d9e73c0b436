#pragma once
// Subject and subject-alternative-name parts of a certificate request, built from the request entries.
#include "signer/RequestEntries.h"

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <vector>

namespace kestro {
namespace signer {

struct GeneralNamesFree {
    void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
};
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, GeneralNamesFree>;

// The fixed subject of a default request: C, ST, O, OU, CN.
void addDefaultSubject(X509_NAME* name);

// One entry per element, in order; a field OpenSSL does not know becomes "OU". Values are UTF-8.
// Throws KeyPairGenerationException when OpenSSL refuses a value for its field.
void addSubjectEntries(X509_NAME* name, const std::vector<SubjectEntry>& entries);

// The general names of the entries that name subjectAltName, in order; skipped kinds and e-mail
// addresses of another form leave no trace. Throws KeyPairGenerationException, or the address parser's
// exception for an iPAddress part that is not a dotted IPv4 address.
GeneralNamesPtr buildSubjectAltNames(const std::vector<SanEntry>& entries);

} // namespace signer
} // namespace kestro
