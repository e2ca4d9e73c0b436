#pragma once
// Reading a certificate request back with the openssl tool.
#include "tests/support/TestEnv.h"

#include <openssl/x509.h>

#include <memory>
#include <string>

namespace request_test {

struct CheckedRequest {
    std::string der;
    int verifyExit = -1;      // exit code of `openssl req -verify`
    std::string verifyErr;
    std::string text;         // `openssl req -text -nameopt utf8` (UTF-8 subject and names)
    std::string subject;      // the subject line, RFC 2253 order reversed as openssl prints it
    std::string publicKeyPem; // `openssl req -pubkey`
    std::string asn1;         // `openssl asn1parse -i` of the whole request
    std::string sanAsn1;      // `asn1parse -i -dump` of the subjectAltName value ("" when absent)
};

// Writes the request's DER into the test's folder and reads it with openssl.
CheckedRequest checkRequest(const orvalis_test::TempEnv& env, const std::shared_ptr<X509_REQ>& request,
                            const std::string& name = "request");

// The lines of `text` between the line holding `header` and the next extension header or section.
std::string sectionAfter(const std::string& text, const std::string& header);

// The body of a PEM text without its armour lines and line breaks.
std::string pemBody(const std::string& pem);

} // namespace request_test
