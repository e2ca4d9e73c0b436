#pragma once
// Helpers of the listing tests: the host run with one framed request, and what the openssl tool says
// about a certificate, written as the listing writes it.
#include "tests/support/TestEnv.h"
#include "tests/support/TestPki.h"

#include <json/value.h>

#include <string>
#include <vector>

namespace listing_test {

// The host's answer bytes to one framed request (the length prefix included).
std::string hostAnswer(const std::string& request);
// The answer text without its prefix, parsed; fails the test when it is not JSON.
Json::Value parsedAnswer(const std::string& answerBytes);
// The exact bytes the host writes for an answer object: prefix, compact text, line feed.
std::string framedAnswer(const Json::Value& answer);

// A listing request for a kind (and provider); `withKind` false leaves "repository" out.
std::string listRequest(const std::string& kind, const std::string& provider = std::string(), bool withKind = true);

// The fields of one certificate as the openssl tool reads them.
struct OpensslView {
    std::string commonName;        // the subject's commonName
    std::string issuerName;        // the issuer's commonName, else OU, else O
    std::string fingerprint;       // SHA-1, lower-case pairs separated by blanks
    std::string serialDecimal;
    std::string notBefore;         // "DD/MM/YYYY HH:MM:SS"
    std::string notAfter;
    std::string email;             // the first address openssl prints, or ""
    std::vector<std::string> keyUsage;  // key usages then extended key usages, in the listing's names
};
OpensslView opensslView(const orvalis_test::TestCert& certificate, const std::string& folder);

// The object the listing must give for a certificate, from openssl's view: chain issuer names as given
// (none: no "Chain" member), holder texts and kinds as given.
struct Holder {
    std::string birthDate, cpf, pis, rg, issuingBody, state;
    int kind = 0;
};
Json::Value expectedObject(const OpensslView& view, const std::vector<std::string>& chain, const Holder& holder,
                           int certificateType);

} // namespace listing_test
