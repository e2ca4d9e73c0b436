#pragma once
// CMS EnvelopedData for one recipient certificate.
#include "signer/Certificate.h"

#include <istream>
#include <ostream>

namespace kestro {
namespace signer {

// Encrypts everything `in` yields, unchanged (binary: line ends and zero bytes pass as they are), for
// the recipient's public key with a fresh content key of the named cipher, and writes the DER
// ContentInfo to `out`. The cipher is one of the default provider's ("aes-128-cbc", "aes-256-cbc",
// "des-ede3-cbc", ...). Throws EncryptionException; nothing is written before the last step.
void encryptToCertificate(const Certificate& recipient, std::istream& in, std::ostream& out, const char* cipherName);

} // namespace signer
} // namespace kestro
