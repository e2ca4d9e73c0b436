#pragma once
// Issuing certificates for the host's requests with openssl, and reading what the host left behind.
#include "tests/csr/CsrHostFixture.h"
#include "tests/support/JsonAnswer.h"

#include <json/value.h>

#include <string>
#include <vector>

namespace repocsr_test {

struct Issued {
    std::string base64;         // Base64 of the certificate's DER, as the page sends it
    std::string der;
    std::string serialDecimal;
    std::string publicKeyPem;   // the request's public key (`openssl req -pubkey`)
};

class IssuingHostTest : public csr_test::CsrHostTest {
protected:
    // A certificate for the Base64 request, issued by `openssl x509 -req` from the test PKI's issuing CA.
    Issued issue(const std::string& requestBase64);
    // The calls the scripted library recorded during the last run.
    std::vector<Json::Value> recordedCalls() const;
    // The public key (PEM) of a key file, or "" when openssl cannot read it.
    std::string publicKeyOf(const std::string& keyFile, const std::string& arguments = "") const;

private:
    int issued = 0;
};

// The "ID:" value of the first object listed under a header of `pkcs11-tool -O`; "" when there is none.
std::string idAfter(const std::string& objects, const std::string& header);

using orvalis_test::compact;
using orvalis_test::errorAnswer;

} // namespace repocsr_test
