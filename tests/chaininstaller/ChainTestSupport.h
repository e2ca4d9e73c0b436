#pragma once
// Shared by the chain installer's tests: small CA chains of the test PKI, chain files made by openssl,
// and the stand-in's store folders.
#include "tests/support/TestPki.h"

#include <string>
#include <vector>

namespace chain_test {

// root -> intermediate -> issuing CA, named after `name`.
struct Chain {
    orvalis_test::TestCert root, intermediate, issuing;
};
Chain makeChain(const std::string& name);

// A DER PKCS#7 of the certificates in this order, made with `openssl crl2pkcs7 -nocrl -certfile`.
std::string p7b(const std::vector<orvalis_test::TestCert>& certificates, const std::string& workFolder);

// Adds a certificate to a store of the current user ("ROOT", "CA", "AddressBook").
void addToStore(const char* store, const orvalis_test::TestCert& certificate);

// The store's folder and the number of certificate files in it.
std::string storeFolder(const std::string& store);
int certificateFiles(const std::string& store);

// `openssl verify` of the certificate with ROOT's certificates trusted and CA's untrusted; "" when it
// verifies, else openssl's output.
std::string verifyAgainstStores(const orvalis_test::TestCert& certificate, const std::string& workFolder);

} // namespace chain_test
