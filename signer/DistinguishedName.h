#pragma once
// An X.509 subject or issuer name by value: its entries in encoded order and its DER bytes.
#include <openssl/x509.h>

#include <string>
#include <utility>
#include <vector>

namespace kestro {
namespace signer {

class DistinguishedName {
public:
    // (numeric dotted OID, value bytes as a NUL-terminated string, no character-set conversion)
    using Entry = std::pair<std::string, std::string>;

    DistinguishedName();  // empty name
    explicit DistinguishedName(const X509_NAME* name);

    const std::vector<Entry>& entries() const { return entries_; }
    const std::vector<unsigned char>& der() const { return der_; }

    // "/" + short name + "=" + value per entry, nothing between; "" for an empty name.
    std::string toString() const;

    // Same number of entries and every entry of this name occurs in the other; order does not matter.
    bool operator==(const DistinguishedName& other) const;
    bool operator!=(const DistinguishedName& other) const { return !(*this == other); }

private:
    std::vector<Entry> entries_;
    std::vector<unsigned char> der_;
};

} // namespace signer
} // namespace kestro
